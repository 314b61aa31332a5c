/*
 * Sets colours, fonts and layout for the toolbars and the tab bar. Each prepare runs the one it
 * inherits first and then puts its own settings on top, so what a later step sets replaces what an
 * earlier one did. The shared colours are reached through palette, which asks for the current
 * screens state before it hands them out.
 */
#include "screens/Toolbars.h"

#include "content/Names.h"
#include "engine/LocalizedString.h"
#include "engine/QuexColor.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Font.h"
#include "screenkit/AppColor.h"
#include "screenkit/ScreensState.h"

namespace screens {

namespace ui = platform::ui;
namespace material = platform::material;

namespace {

engine::QuexColor& palette() {
  ScreensState::current();  // the palette follows this context's interface style
  return engine::QuexColor::shared();
}

// The padding around the menu toolbar's title.
constexpr const char* kTitlePadding = "  ";

}  // namespace

void BasicToolbarController::prepare() {
  ToolbarController::prepare();
  styleToolbar();
}

void BasicToolbarController::styleToolbar() {
  material::Toolbar& bar = *toolbar();
  bar.depthPreset = material::DepthPreset::None;
  bar.setBackgroundColor(uiColor(palette().yellow()));
  bar.titleLabel()->textColor = AppColor::darkText();
  bar.detailLabel()->textColor = AppColor::darkText();
  bar.titleLabel()->textAlignment = ui::TextAlignment::Left;
  // If the font cannot be loaded, the label keeps the one it has.
  if (auto font = ui::Font::named(shell::fonts::kAvenirHeavy, shell::fonts::kToolbarTitleSize)) {
    bar.titleLabel()->font = *font;
  }
  bar.detailLabel()->textAlignment = ui::TextAlignment::Left;
}

void MenuToolbarController::prepare() {
  BasicToolbarController::prepare();
  statusBar()->setHidden(true);
  // Has to follow the basic styling, which paints the bar yellow; this step paints it dark amber.
  styleMenuToolbar();
}

void MenuToolbarController::styleMenuToolbar() {
  material::Toolbar& bar = *toolbar();
  bar.insets = {kTopInset, 0, 0, 0};
  bar.setBackgroundColor(uiColor(palette().darkAmber()));
  const std::string name =
      platform::Bundle::main()->localizedString(engine::LocalizedString::appTitle());
  bar.setTitle(kTitlePadding + name + kTitlePadding);
  bar.titleLabel()->adjustsFontSizeToFitWidth = true;
  const ui::Rect frame = bar.frame();
  bar.setFrame({frame.origin, {frame.width(), kHeight}});
  // Called by hand so that the layout step runs with the new height at once.
  viewDidLayoutSubviews();
}

void AppPageTabBarController::prepare() {
  TabsController::prepare();
  view()->setBackgroundColor(material::palette::blueGreyLighten5());
  // The controller is its own delegate; shared_from_this needs it to be owned by a shared_ptr by
  // the time prepare runs.
  delegate = std::static_pointer_cast<AppPageTabBarController>(shared_from_this());
  tabBarAlignment = material::TabBarAlignment::Top;
  material::TabBar& bar = *tabBar();
  bar.dividerColor.reset();
  bar.lineColor = uiColor(palette().pink());
  bar.lineAlignment = material::TabBarLineAlignment::Bottom;
  bar.setBackgroundColor(uiColor(palette().amber()));
}

}  // namespace screens
