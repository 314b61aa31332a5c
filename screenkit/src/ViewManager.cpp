/*
 * Puts a loading overlay and short-lived toasts on screen, and corrects image scaling inside
 * segmented controls. The overlay goes on the window from keyWindow and no pointer to it is kept:
 * its tag is how a later call finds it, both to avoid adding a second one and to remove it. A
 * toast goes on the root controller's view instead and then runs by itself, from a delayed
 * main-queue block through a fade to its removal. Without a window, or a root view for the toast,
 * these calls do nothing.
 */
#include "screenkit/ViewManager.h"

#include "content/Names.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Font.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/InterfaceStyle.h"
#include "platform/ui/Label.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/StackView.h"
#include "platform/ui/ViewController.h"
#include "screenkit/AppColor.h"

namespace screens {

namespace ui = platform::ui;

namespace {

constexpr double kOverlayAlpha = 0.7;
constexpr double kToastWidthShare = 0.9;
constexpr double kToastHeight = 40;
// Measured up to the toast's top edge, so with a height of 40 there are 80 left free below it.
constexpr double kToastDistanceFromBottom = 120;
constexpr double kToastBackgroundAlpha = 0.8;
constexpr double kToastCornerRadius = 10;

}  // namespace

std::shared_ptr<ui::Window> ViewManager::keyWindow() {
  const auto& scenes = ui::Application::shared().connectedScenes();
  if (scenes.empty() || !scenes.front() || scenes.front()->windows().empty()) return nullptr;
  return scenes.front()->windows().front();
}

void ViewManager::showLoadingOverlay() {
  const std::shared_ptr<ui::Window> window = keyWindow();
  if (!window || window->viewWithTag(shell::tags::kLoadingOverlay)) return;

  auto overlay = ui::View::make(window->frame());
  overlay->tag = shell::tags::kLoadingOverlay;
  overlay->setBackgroundColor(ui::Color::white(0, kOverlayAlpha));
  window->addSubview(overlay);

  auto indicator = ui::View::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::Large);
  indicator->setCenter(overlay->center());
  indicator->color = ui::isDarkStyle() ? AppColor::lightText() : AppColor::groupedBackground();
  indicator->startAnimating();
  overlay->addSubview(indicator);
}

void ViewManager::removeLoadingOverlay() {
  const std::shared_ptr<ui::Window> window = keyWindow();
  if (!window) return;
  if (std::shared_ptr<ui::View> overlay = window->viewWithTag(shell::tags::kLoadingOverlay)) {
    overlay->removeFromSuperview();
  }
}

// Nothing shows until the main queue runs the block, even when the caller is already on that
// queue.
void ViewManager::showLoadingOverlayAsync() { ui::mainQueue().async([] { showLoadingOverlay(); }); }

void ViewManager::removeLoadingOverlayAsync() { ui::mainQueue().async([] { removeLoadingOverlay(); }); }

void ViewManager::showToast(const std::string& message) {
  const std::shared_ptr<ui::Window> window = keyWindow();
  const std::shared_ptr<ui::ViewController> root = window ? window->rootViewController() : nullptr;
  if (!root) return;
  const std::shared_ptr<ui::View>& host = root->view();
  if (!host) return;

  const ui::Size size = host->frame().size;
  const double width = size.width * kToastWidthShare;
  // Centres the toast: on a host of 400 by 800 the width is 400 * 0.9 = 360, x is 200 - 180 = 20
  // and y is 800 - 120 = 680.
  auto toast = ui::View::make<ui::Label>(ui::Rect{size.width * 0.5 - width * 0.5,
                                                  size.height - kToastDistanceFromBottom, width, kToastHeight});
  toast->setBackgroundColor(AppColor::label().withAlpha(kToastBackgroundAlpha));
  toast->textColor = AppColor::groupedBackground();
  if (auto font = ui::Font::named(shell::fonts::kAvenirBook, shell::fonts::kToastSize)) toast->font = *font;
  toast->textAlignment = ui::TextAlignment::Center;
  toast->setText(message);
  toast->setAlpha(1.0);
  toast->layer().cornerRadius = kToastCornerRadius;
  toast->setClipsToBounds(true);
  toast->numberOfLines = 2;
  toast->tag = shell::tags::kToast;
  host->addSubview(toast);

  // The block shares ownership of the toast, so the pointer stays valid even if the view has left
  // the screen before the time is up.
  ui::mainQueue().asyncAfter(kToastVisibleSeconds, [toast] { fadeOutAndRemove(toast); });
}

void ViewManager::fadeOutAndRemove(const std::shared_ptr<ui::View>& view) {
  // Removal waits for the completion block, since taking the view away sooner would cut the fade
  // short. It happens whatever the completion flag says.
  ui::View::animate(
      kFadeOutSeconds, 0, ui::AnimationCurve::EaseOut, [view] { view->setAlpha(0); },
      [view](bool) { view->removeFromSuperview(); });
}

void ViewManager::fixSegmentedControlImages(ui::View& view) {
  for (const std::shared_ptr<ui::View>& subview : view.subviews()) {
    // Only exact plain views and stack views are descended into. Subclasses and other views, such
    // as labels, are passed over with all they contain.
    const bool container = ui::isExactly<ui::View>(*subview) || ui::isExactly<ui::StackView>(*subview);
    if (container && !subview->subviews().empty()) {
      fixSegmentedControlImages(*subview);
    } else if (ui::isExactly<ui::SegmentedControl>(*subview)) {
      // Images are looked for exactly two levels below the control, among the direct children of
      // its segments.
      for (const std::shared_ptr<ui::View>& segment : subview->subviews()) {
        for (const std::shared_ptr<ui::View>& part : segment->subviews()) {
          if (auto image = ui::viewCast<ui::ImageView>(part)) image->contentMode = ui::ContentMode::ScaleAspectFit;
        }
      }
    }
  }
}

}  // namespace screens
