#pragma once

#include <memory>
#include <string>

#include "content/Names.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

namespace shell {

// One explanatory image of the package under the heading "Assistance", in a
// scroll view that pans and pinch-zooms it, with a close button. The
// presenter sets `imageName` before the view loads. The interface file
// "ManualViewController" is registered by the constructor when missing.
class ManualViewController : public platform::ui::ViewController,
                             public platform::ui::ScrollViewDelegate {
 public:
  static constexpr double kMinimumZoomScale = 1;
  static constexpr double kMaximumZoomScale = 4;

  explicit ManualViewController(std::string nibName = scenes::kManualViewController);
  std::string className() const override { return "ManualViewController"; }

  // Puts the builder of the default interface file in the kit's registry.
  static void registerNib();

  void viewDidLoad() override;
  std::shared_ptr<platform::ui::View> viewForZoomingInScrollView(
      platform::ui::ScrollView&) override;
  void closeButtonPressed();

  // Outlets, connected by the interface file.
  std::weak_ptr<platform::ui::Label> label;
  std::shared_ptr<platform::ui::ImageView> imageView;
  std::weak_ptr<platform::ui::ScrollView> scrollView;
  std::weak_ptr<platform::ui::Button> closeButton;

  // The package image to show; none when no image has this name.
  std::string imageName;
};

}  // namespace shell
