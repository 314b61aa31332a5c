/*
 * Shows one manual image that can be zoomed, under a heading and a close button. The constructor
 * makes sure a builder is registered; the builder lays out the views and hands them to the
 * controller that owns them, and viewDidLoad() then fills in the image, the heading and the scroll
 * view's delegate. As that delegate, the controller names the image as the view to zoom.
 */
#include "dialogs/ManualViewController.h"

#include "ControlActions.h"

#include "platform/foundation/Bundle.h"
#include "platform/ui/Font.h"
#include "platform/ui/Image.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Screen.h"

namespace shell {

namespace ui = platform::ui;

namespace {

// The heading and the close button in a row at the top, the zooming image
// below them, filling the rest.
std::shared_ptr<ui::View> buildManualView(ui::Object* owner) {
  const ui::Rect screen = ui::Screen::main().bounds;
  const double width = screen.width(), height = screen.height();
  auto root = ui::View::make(screen);
  root->setBackgroundColor(ui::Color::systemBackground());
  root->autoresizingMask = ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight;

  // The width leaves room for the close button: on a screen 390 wide the label runs from 20 to
  // 326, and the button starts at 334.
  auto label = ui::View::make<ui::Label>(ui::Rect{20, 16, width - 84, 40});
  label->font = ui::Font::named(fonts::kAvenirHeavy, 24).value_or(ui::Font::boldSystemFont(24));
  label->textColor = ui::Color::label();
  label->autoresizingMask = ui::autoresizing::FlexibleWidth;
  root->addSubview(label);

  auto close = ui::View::make<ui::Button>(ui::Rect{width - 56, 16, 40, 40});
  close->setImage(ui::Image::systemNamed(images::kClose), ui::ControlState::Normal);
  close->setTintColor(ui::Color::label());
  close->autoresizingMask = ui::autoresizing::FlexibleLeftMargin;
  root->addSubview(close);

  auto scroll = ui::View::make<ui::ScrollView>(ui::Rect{0, 68, width, height - 68});
  scroll->minimumZoomScale = ManualViewController::kMinimumZoomScale;
  scroll->maximumZoomScale = ManualViewController::kMaximumZoomScale;
  scroll->autoresizingMask = ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight;
  root->addSubview(scroll);

  auto image = ui::View::make<ui::ImageView>(ui::Rect{0, 0, width, height - 68});
  image->contentMode = ui::ContentMode::ScaleAspectFit;
  image->autoresizingMask = ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight;
  scroll->addSubview(image);
  // The content starts exactly as large as the scroll view, so there is nothing to scroll until
  // the image is zoomed in.
  scroll->contentSize = image->frame().size;

  // An owner of another type still gets the view, but no outlets are set and the close button has
  // no action.
  if (auto* manual = dynamic_cast<ManualViewController*>(owner)) {
    manual->label = label;
    manual->imageView = image;
    manual->scrollView = scroll;
    manual->closeButton = close;
    // The controller must already be owned by a shared pointer here, so its view cannot be built
    // while its constructor is still running.
    connectTap(*close, std::static_pointer_cast<ManualViewController>(manual->shared_from_this()),
               &ManualViewController::closeButtonPressed);
  }
  return root;
}

}  // namespace

ManualViewController::ManualViewController(std::string nibName)
    : ui::ViewController(std::move(nibName)) {
  // A builder already registered under this name is left in place.
  if (!ui::Nib::exists(scenes::kManualViewController)) registerNib();
}

void ManualViewController::registerNib() {
  ui::Nib::registerNib(scenes::kManualViewController, buildManualView);
}

void ManualViewController::viewDidLoad() {
  ui::ViewController::viewDidLoad();
  // The name is read once, so it has to be set before the view loads; this method does not pick up
  // a later change.
  if (imageView) imageView->image = ui::Image::named(imageName);
  if (auto scroll = scrollView.lock()) {
    scroll->delegate = std::static_pointer_cast<ManualViewController>(shared_from_this());
  }
  if (auto heading = label.lock())
    heading->setText(platform::Bundle::main()->localizedString(texts::kAssistance));
  if (auto close = closeButton.lock())
    close->accessibilityIdentifier = accessibility::kCloseManualButton;
}

std::shared_ptr<ui::View> ManualViewController::viewForZoomingInScrollView(ui::ScrollView&) {
  return imageView;
}

void ManualViewController::closeButtonPressed() {
  dismiss(true);
}

}  // namespace shell
