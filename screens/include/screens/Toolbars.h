#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/material/Material.h"

namespace screens {

// A toolbar controller with the look every toolbar of the application
// shares: flat, yellow, dark left-aligned titles.
class BasicToolbarController : public platform::material::ToolbarController {
 public:
  using ToolbarController::ToolbarController;
  std::string className() const override { return "BasicToolbarController"; }

  void prepare() override;
  // Flat, yellow, dark text; the title left-aligned in the heavy face.
  void styleToolbar();
};

// The toolbar above the side menu: no status bar, 57 points of air on top
// (the bar is 90 high), dark amber, the application's name as its title.
class MenuToolbarController : public BasicToolbarController {
 public:
  using BasicToolbarController::BasicToolbarController;
  std::string className() const override { return "MenuToolbarController"; }

  static constexpr double kTopInset = 57;
  static constexpr double kHeight = 90;

  void prepare() override;
  void styleMenuToolbar();
};

// The two pages (calculate, result) under an amber tab bar on top, with a
// pink line under the selected tab. The controller is its own tabs delegate.
class AppPageTabBarController : public platform::material::TabsController,
                                public platform::material::TabsControllerDelegate {
 public:
  using TabsController::TabsController;
  std::string className() const override { return "AppPageTabBarController"; }

  void prepare() override;
};

}  // namespace screens
