#pragma once

#include "platform/ui/ViewController.h"

#include <string>
#include <utility>

namespace measurement::testing {

// A page of the application, named by the test.
class Page : public platform::ui::ViewController {
 public:
  explicit Page(std::string name) : name_(std::move(name)) {}
  std::string className() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace measurement::testing
