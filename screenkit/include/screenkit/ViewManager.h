#pragma once

#include <memory>
#include <string>

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace screens {

// Window-level helpers: the key window, the loading overlay, toasts and
// fades. Main thread only, except the asynchronous overlay forms.
class ViewManager {
 public:
  static constexpr double kToastVisibleSeconds = 3.0;
  static constexpr double kFadeOutSeconds = 2.0;

  // The first window of the application's first scene, or none.
  static std::shared_ptr<platform::ui::Window> keyWindow();

  // A dimmed view over the first window with a spinning indicator; at most
  // one at a time.
  static void showLoadingOverlay();
  static void removeLoadingOverlay();
  // The same, queued on the main queue; callable from any thread.
  static void showLoadingOverlayAsync();
  static void removeLoadingOverlayAsync();

  // A message near the bottom of the key window's root view, tagged
  // tags::kToast, faded out after three seconds and gone two seconds later.
  // Nothing without a key window or root controller.
  static void showToast(const std::string& message);
  // Fades the view out, then removes it from its superview.
  static void fadeOutAndRemove(const std::shared_ptr<platform::ui::View>& view);
  // Image views inside segmented controls under `view` keep their aspect.
  static void fixSegmentedControlImages(platform::ui::View& view);
};

}  // namespace screens
