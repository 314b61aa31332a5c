#pragma once

#include <memory>
#include <string>

#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace shell {

// The base of the calculate and result pages: a place for a banner view,
// which nothing sets yet; the pages hide it when it is there.
class AdHandlingViewController : public platform::ui::ViewController {
 public:
  using platform::ui::ViewController::ViewController;
  std::string className() const override { return "AdHandlingViewController"; }

  std::shared_ptr<platform::ui::View> bannerView;
};

}  // namespace shell
