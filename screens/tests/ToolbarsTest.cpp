/*
 * Builds the toolbar and tab bar controllers around empty view controllers, makes each load its
 * view, and then reads colours, texts, frames and insets from the live objects without rendering
 * anything. Colours pass through expectRgb, which allows for rounding. The interface style is
 * global and the palette takes it in when it is made, so the dark case sets the style first and
 * relaunches before it builds a controller.
 */
#include "screens/Toolbars.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ScreensFixture.h"
#include "platform/ui/InterfaceStyle.h"
#include "screenkit/AppColor.h"

namespace screens {
namespace {

namespace ui = platform::ui;
namespace material = platform::material;

// Alpha is left out of the comparison. The tolerance absorbs rounding in channels that come from a
// division, such as 0xEC / 255.0.
void expectRgb(const ui::Color& color, double red, double green, double blue) {
  const auto rgba = color.rgba();
  EXPECT_NEAR(rgba.r, red, 1e-9);
  EXPECT_NEAR(rgba.g, green, 1e-9);
  EXPECT_NEAR(rgba.b, blue, 1e-9);
}

using ToolbarsTest = ScreensFixture;

TEST_F(ToolbarsTest, EveryToolbarIsFlatYellowWithDarkLeftAlignedTitles) {
  auto controller = ui::ViewController::make<BasicToolbarController>(ui::ViewController::make());
  // Called for its effect alone: the toolbar is dereferenced right after the view has been asked
  // for.
  controller->view();
  const material::Toolbar& bar = *controller->toolbar();
  EXPECT_EQ(bar.depthPreset, material::DepthPreset::None);
  expectRgb(*bar.backgroundColor(), 1.0, 0.87, 0.29);
  EXPECT_EQ(bar.titleLabel()->textColor, AppColor::darkText());
  EXPECT_EQ(bar.detailLabel()->textColor, AppColor::darkText());
  EXPECT_EQ(bar.titleLabel()->textAlignment, ui::TextAlignment::Left);
  EXPECT_EQ(bar.detailLabel()->textAlignment, ui::TextAlignment::Left);
  EXPECT_FALSE(controller->statusBar()->isHidden());
}

TEST_F(ToolbarsTest, InTheDarkStyleTheYellowIsDimmedOnceAtItsFirstUse) {
  ui::setCurrentInterfaceStyle(ui::InterfaceStyle::Dark);
  relaunch();  // the palette is made anew in this style
  auto controller = ui::ViewController::make<BasicToolbarController>(ui::ViewController::make());
  controller->view();
  // The light yellow times 0.7, once: 0.87 * 0.7 = 0.609 and 0.29 * 0.7 = 0.203. Dimming it a
  // second time would bring red down to 0.49.
  expectRgb(*controller->toolbar()->backgroundColor(), 0.7, 0.609, 0.203);
}

TEST_F(ToolbarsTest, TheMenuToolbarIsTallDarkAmberAndNamesTheApplication) {
  auto controller = ui::ViewController::make<MenuToolbarController>(ui::ViewController::make());
  controller->view()->setFrame({0, 0, 280, 844});
  controller->layoutView();
  const material::Toolbar& bar = *controller->toolbar();
  EXPECT_EQ(bar.title(), "  Pellor  ");
  EXPECT_TRUE(bar.titleLabel()->adjustsFontSizeToFitWidth);
  EXPECT_EQ(bar.frame().height(), 90);
  // The top inset takes 57 of the bar's 90 points and leaves 33 for its content.
  EXPECT_EQ(bar.insets, (ui::EdgeInsets{57, 0, 0, 0}));
  expectRgb(*bar.backgroundColor(), 0.78, 0.49, 0.0);
  EXPECT_TRUE(controller->statusBar()->isHidden());
  EXPECT_EQ(bar.frame().y(), 0);
  // The side menu starts under the bar.
  EXPECT_EQ(controller->container()->frame().y(), 90);
}

TEST_F(ToolbarsTest, TheTabBarSitsOnTopInAmberWithAPinkLine) {
  auto tabs = ui::ViewController::make<AppPageTabBarController>(
      std::vector<std::shared_ptr<ui::ViewController>>{ui::ViewController::make(), ui::ViewController::make()});
  tabs->view()->setFrame({0, 0, 390, 700});
  tabs->view()->layoutIfNeeded();
  EXPECT_EQ(tabs->selectedIndex(), 0);
  EXPECT_EQ(tabs->tabBarAlignment, material::TabBarAlignment::Top);
  EXPECT_EQ(tabs->tabBar()->frame().y(), 0);
  // The controller is its own delegate. The cast gives both sides the same pointer type, as the
  // delegate is a base class of the controller.
  EXPECT_EQ(tabs->delegate.lock().get(), static_cast<material::TabsControllerDelegate*>(tabs.get()));
  const material::TabBar& bar = *tabs->tabBar();
  EXPECT_FALSE(bar.dividerColor);
  expectRgb(bar.lineColor, 0.93, 0.25, 0.48);
  EXPECT_EQ(bar.lineAlignment, material::TabBarLineAlignment::Bottom);
  expectRgb(*bar.backgroundColor(), 1.0, 0.67, 0.0);
  expectRgb(*tabs->view()->backgroundColor(), 0xEC / 255.0, 0xEF / 255.0, 0xF1 / 255.0);
}

}  // namespace
}  // namespace screens
