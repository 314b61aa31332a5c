#include "dialogs/QuexAdsViewController.h"

#include "ControlActions.h"

#include <cstdint>
#include <utility>

#include "content/Lookups.h"
#include "content/Names.h"
#include "content/ProcessContext.h"
#include "engine/QuexColor.h"
#include "measurement/engine/RUZIzaverido.h"
#include "platform/foundation/Bundle.h"
#include "platform/preferences/UserDefaults.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"
#include "platform/ui/InterfaceStyle.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Screen.h"
#include "screenkit/AppColor.h"
#include "screenkit/ScreensState.h"

namespace shell {

namespace ui = platform::ui;

namespace {

// Looked up at each call and not cached, so the counter is read and written in whichever context
// is current at that moment.
platform::UserDefaults& defaults() {
  return ProcessContext::current().standardDefaults();
}

// The light style's small grey shadow under the buttons.
void castSmallShadow(ui::Layer& layer) {
  layer.masksToBounds = false;
  layer.shadowColor = screens::AppColor::secondaryGray();
  layer.shadowOpacity = 0.7;
  layer.shadowOffset = {0, 1};
  layer.shadowRadius = 1;
}

engine::QuexColor& palette() {
  screens::ScreensState::current();  // the palette follows this context's interface style
  return engine::QuexColor::shared();
}

}  // namespace

void QuexAdsViewController::registerScene() {
  // The registry gets a factory, not an instance, so each call of it makes a new controller with
  // no promotion set.
  ui::Storyboard::registerScene(scenes::kQuexAdsStoryboard, scenes::kQuexAdsViewController,
                                [] { return ui::ViewController::make<QuexAdsViewController>(); });
}

std::string QuexAdsViewController::discountTitle(std::string_view format,
                                                 std::string_view discountNumber) {
  const std::string_view mark = texts::kDiscountMark;
  const std::string replacement = std::string(discountNumber) + "%";
  std::string title;
  std::size_t from = 0;
  // `from` marks the start of the text not yet copied. For "Get § off" and "20", the loop appends
  // "Get " and "20%", and the append after it adds " off". A format without a mark is returned
  // unchanged.
  for (std::size_t at = format.find(mark); at != std::string_view::npos;
       at = format.find(mark, from)) {
    title.append(format.substr(from, at - from)).append(replacement);
    // Steps over the whole mark, which takes more than one byte in UTF-8; a step of one would
    // leave part of the character in the title.
    from = at + mark.size();
  }
  title.append(format.substr(from));
  return title;
}

// The scene's view: the picture fills the screen below the close button,
// the discount button runs along the bottom.
void QuexAdsViewController::loadView() {
  const ui::Rect screen = ui::Screen::main().bounds;
  const double width = screen.width(), height = screen.height();
  auto root = ui::View::make(screen);
  root->setBackgroundColor(ui::Color::systemBackground());
  root->autoresizingMask = ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight;

  // The picture keeps clear of both buttons: on a screen 800 high it runs from 72 to 704, below
  // the close button's end at 64 and above the discount button's start at 720.
  auto image = ui::View::make<ui::ImageView>(ui::Rect{16, 72, width - 32, height - 72 - 96});
  image->contentMode = ui::ContentMode::ScaleAspectFit;
  image->autoresizingMask = ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight;
  root->addSubview(image);

  // A round button, so its shadow is round too.
  auto close = ui::View::make<ui::Button>(ui::Rect{width - 60, 20, 44, 44});
  close->setImage(ui::Image::systemNamed(images::kClose), ui::ControlState::Normal);
  close->setBackgroundColor(ui::Color::systemBackground());
  // Half the side of 44, which turns the square into a circle.
  close->layer().cornerRadius = 22;
  close->autoresizingMask = ui::autoresizing::FlexibleLeftMargin;
  root->addSubview(close);

  auto discount = ui::View::make<ui::Button>(ui::Rect{24, height - 80, width - 48, 52});
  discount->titleLabel()->font =
      ui::Font::named(fonts::kAvenirHeavy, 20).value_or(ui::Font::boldSystemFont(20));
  discount->autoresizingMask =
      ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleTopMargin;
  root->addSubview(discount);

  // These outlets are weak. The views live on because the root view holds them as subviews, so
  // they have to be added before the local pointers go out of scope.
  closeButton = close;
  adImageView = image;
  discountButton = discount;
  auto self = std::static_pointer_cast<QuexAdsViewController>(shared_from_this());
  connectTap(*close, self, &QuexAdsViewController::tappedCloseButton);
  connectTap(*discount, self, &QuexAdsViewController::tappedDiscountButton);
  setView(root);
}

void QuexAdsViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  setup();
}

void QuexAdsViewController::setup() {
  // The style is read once, so shadows are not added or removed if it changes while the screen is
  // open.
  const bool light = !ui::isDarkStyle();
  if (auto close = closeButton.lock()) {
    close->setTintColor(screens::uiColor(palette().pink()));
    if (light) castSmallShadow(close->layer());
  }
  if (auto image = adImageView.lock(); image && currentAd) {
    // Each language needs its own picture: the name "promo" with the language code "de" asks for
    // "promo_de".
    image->image = ui::Image::named(currentAd->imageName + "_" + languageCode());
  }
  if (auto discount = discountButton.lock()) {
    discount->layer().cornerRadius = 2;
    if (currentAd) {
      const std::string format =
          platform::Bundle::main()->localizedString(texts::kGrabAdsDiscountForPercentage);
      discount->setTitle(discountTitle(format, currentAd->discountNumber),
                         ui::ControlState::Normal);
    }
    // Set outside the check for a promotion, so the button is coloured even when it has no title.
    discount->setBackgroundColor(screens::uiColor(palette().yellow()));
    discount->setTitleColor(screens::AppColor::darkText(), ui::ControlState::Normal);
    if (light) castSmallShadow(discount->layer());
  }
}

void QuexAdsViewController::viewDidAppear(bool animated) {
  ui::ViewController::viewDidAppear(animated);
  // Runs at each appearance, not just the first. The count is raised before the event is built, so
  // the event includes the current showing: a stored 2 is logged as 3.
  defaults().set(prefs::kCountQuexAdsPresented,
                 defaults().integer(prefs::kCountQuexAdsPresented) + 1);
  measurement::RUZIzaverido::logEventWithName(events::kQuexAdsPresented, eventParameters());
}

void QuexAdsViewController::tappedCloseButton() {
  measurement::RUZIzaverido::logEventWithName(events::kQuexAdsClosedAds, eventParameters());
  dismiss(true);
}

void QuexAdsViewController::tappedDiscountButton() {
  // Only the link depends on the promotion; the event is logged and the screen is dismissed either
  // way.
  if (currentAd) openLinkString(currentAd->linkingString);
  measurement::RUZIzaverido::logEventWithName(events::kQuexAdsOpenedAdProduct, eventParameters());
  dismiss(true);
}

platform::plist::Dictionary QuexAdsViewController::eventParameters() const {
  platform::plist::Dictionary parameters;
  parameters[events::kParamSendingApp] =
      platform::Bundle::main()->bundleIdentifier().value_or(events::kUnknownValue);
  parameters[events::kParamQuexAdId] =
      currentAd ? currentAd->imageName : std::string(events::kUnknownValue);
  // Read from the defaults each time, so closing or following reports the same number as the
  // showing did, unless the stored count changed in between.
  parameters[events::kParamCountQuexAdsPresented] =
      defaults().integer(prefs::kCountQuexAdsPresented);
  return parameters;
}

}  // namespace shell
