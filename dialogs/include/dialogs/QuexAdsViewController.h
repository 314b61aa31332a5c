#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "content/RemoteContent.h"
#include "platform/foundation/Plist.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ViewController.h"

namespace shell {

// A modal screen promoting one of the maker's products: its picture in the
// device's language, a close button and a discount button that opens the
// promotion's link. It counts its showings on this installation and logs
// one event when shown, closed or followed. Nothing in the application
// presents it yet; a presenter sets `currentAd` before the view loads.
//
// Made by the scene "QuexAdsViewController" of the storyboard of that name
// (registerScene()). Main thread only.
class QuexAdsViewController : public platform::ui::ViewController {
 public:
  QuexAdsViewController() = default;
  std::string className() const override { return "QuexAdsViewController"; }

  // Puts the scene in the kit's storyboard registry.
  static void registerScene();

  // The discount button's title: `format` with every mark ("§") replaced by
  // the discount and a percent sign.
  static std::string discountTitle(std::string_view format, std::string_view discountNumber);

  void loadView() override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void tappedCloseButton();
  void tappedDiscountButton();

  // Outlets, connected by the scene.
  std::weak_ptr<platform::ui::Button> closeButton;
  std::weak_ptr<platform::ui::ImageView> adImageView;
  std::weak_ptr<platform::ui::Button> discountButton;

  std::optional<QuexAdData> currentAd;

 private:
  void setup();
  // The three parameters every event of the screen carries.
  platform::plist::Dictionary eventParameters() const;
};

}  // namespace shell
