#pragma once

// Stand-ins for the material-style control library the screens are written
// against: buttons, the icon set, toolbar, tabs and navigation-drawer controllers.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"

namespace platform::material {

using ui::Color;
using ui::Rect;

enum class DepthPreset { None, Depth1, Depth2, Depth3, Depth4, Depth5 };

// The library's palette entries the application names.
namespace palette {
inline Color blueGreyLighten5() { return Color::rgb(0xEC / 255.0, 0xEF / 255.0, 0xF1 / 255.0); }
}  // namespace palette

// The icon set, by name. Each icon is a template image tinted by its view.
class Icon {
 public:
  static std::shared_ptr<const ui::Image> named(const std::string& name);  // none when unknown
  static std::shared_ptr<const ui::Image> menu() { return named("menu"); }
  static std::shared_ptr<const ui::Image> edit() { return named("edit"); }
  static std::shared_ptr<const ui::Image> clear() { return named("clear"); }
  static std::shared_ptr<const ui::Image> arrowBack() { return named("arrowBack"); }
  static std::shared_ptr<const ui::Image> check() { return named("check"); }
  static std::shared_ptr<const ui::Image> close() { return named("close"); }
  static std::shared_ptr<const ui::Image> add() { return named("add"); }
  static std::shared_ptr<const ui::Image> share() { return named("share"); }
};

// The library's button family: Button > FlatButton > IconButton, Button > FABButton.
class Button : public ui::Button {
 public:
  explicit Button(Rect frame = {}) : ui::Button(frame, ui::ButtonType::Custom) { titleLabel()->textColor = Color::label(); }
  explicit Button(std::shared_ptr<const ui::Image> image, std::optional<Color> tint = std::nullopt);
  std::string className() const override { return "Button"; }
  DepthPreset depthPreset = DepthPreset::None;
};

class FlatButton : public Button {
 public:
  using Button::Button;
  std::string className() const override { return "FlatButton"; }
};

class IconButton : public FlatButton {
 public:
  using FlatButton::FlatButton;
  std::string className() const override { return "IconButton"; }
};

// A round floating action button.
class FABButton : public Button {
 public:
  explicit FABButton(Rect frame = {0, 0, 56, 56});
  explicit FABButton(std::shared_ptr<const ui::Image> image, std::optional<Color> tint = std::nullopt);
  std::string className() const override { return "FABButton"; }
  void layoutSubviews() override;
};

// The bar at the top of a toolbar controller: a title and detail between
// left and right views.
class Toolbar : public ui::View {
 public:
  Toolbar();
  std::string className() const override { return "Toolbar"; }

  std::string title() const { return titleLabel_->text(); }
  void setTitle(const std::string& title) { titleLabel_->setText(title); }
  std::string detail() const { return detailLabel_->text(); }
  void setDetail(const std::string& detail) { detailLabel_->setText(detail); }
  const std::shared_ptr<ui::Label>& titleLabel() const { return titleLabel_; }
  const std::shared_ptr<ui::Label>& detailLabel() const { return detailLabel_; }
  const std::vector<std::shared_ptr<ui::View>>& leftViews() const { return left_; }
  void setLeftViews(std::vector<std::shared_ptr<ui::View>> views);
  const std::vector<std::shared_ptr<ui::View>>& rightViews() const { return right_; }
  void setRightViews(std::vector<std::shared_ptr<ui::View>> views);
  DepthPreset depthPreset = DepthPreset::Depth1;
  // Space kept free inside the bar on each side.
  ui::EdgeInsets insets;

  void layoutSubviews() override;

 private:
  std::shared_ptr<ui::Label> titleLabel_;
  std::shared_ptr<ui::Label> detailLabel_;
  std::vector<std::shared_ptr<ui::View>> left_;
  std::vector<std::shared_ptr<ui::View>> right_;
};

enum class StatusBarStyle { Default, LightContent, DarkContent };

// A controller hosting one root controller, which `transition` replaces.
// `prepare` runs once, when the view loads; overrides call the base first.
class TransitionController : public ui::ViewController {
 public:
  explicit TransitionController(std::shared_ptr<ui::ViewController> root);
  std::shared_ptr<ui::ViewController> rootViewController() const { return root_; }
  // Swaps the root; the completion gets true on the main queue once the
  // transition's animation (0.25 s) has run.
  void transition(std::shared_ptr<ui::ViewController> to, std::function<void(bool)> completion = nullptr);
  const std::shared_ptr<ui::View>& container() const { return container_; }
  // Shows its root as a navigation controller shows its visible one.
  ShownChild shownChild() const override { return {ContainerKind::Navigation, root_}; }

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  virtual void prepare();
  // Where the root's view goes inside this controller's view.
  virtual Rect containerFrame() const;

  static constexpr double kTransitionDuration = 0.25;

 private:
  void install(const std::shared_ptr<ui::ViewController>& vc);
  std::shared_ptr<ui::ViewController> root_;
  std::shared_ptr<ui::View> container_;
};

class ToolbarController : public TransitionController {
 public:
  explicit ToolbarController(std::shared_ptr<ui::ViewController> root);
  std::string className() const override { return "ToolbarController"; }
  const std::shared_ptr<Toolbar>& toolbar() const { return toolbar_; }
  const std::shared_ptr<ui::View>& statusBar() const { return statusBar_; }
  StatusBarStyle statusBarStyle = StatusBarStyle::Default;
  void prepare() override;
  Rect containerFrame() const override;
  void viewDidLayoutSubviews() override;

  static constexpr double kStatusBarHeight = 20;
  static constexpr double kToolbarHeight = 56;

 private:
  std::shared_ptr<Toolbar> toolbar_;
  std::shared_ptr<ui::View> statusBar_;
};

// A tab's button (a flat button with per-state colours).
class TabItem : public FlatButton {
 public:
  TabItem() = default;
  std::string className() const override { return "TabItem"; }
  void setTabItemColor(Color color, ui::ControlState state) { setTitleColor(color, state); }
};

enum class TabBarAlignment { Top, Bottom };
enum class TabBarLineAlignment { Top, Bottom };

class TabBar : public ui::View {
 public:
  TabBar() = default;
  std::string className() const override { return "TabBar"; }
  std::vector<std::shared_ptr<TabItem>> tabItems;
  std::optional<Color> dividerColor = Color::rgb(0.88, 0.88, 0.88);
  Color lineColor = Color::systemBlue();
  TabBarLineAlignment lineAlignment = TabBarLineAlignment::Bottom;
  int selectedIndex = 0;
  void layoutSubviews() override;

  static constexpr double kLineHeight = 3;
  // The line in `lineColor` along the selected tab's edge (made on the
  // first layout with tabs).
  const std::shared_ptr<ui::View>& line() const { return line_; }

 private:
  std::shared_ptr<ui::View> line_;
};

class TabsController;
class TabsControllerDelegate {
 public:
  virtual ~TabsControllerDelegate() = default;
  virtual bool shouldSelect(TabsController&, ui::ViewController&) { return true; }
  virtual void didSelect(TabsController&, ui::ViewController&) {}
};

// Pages with a tab bar. Each page's tab item is `tabItem(page)`.
class TabsController : public ui::ViewController {
 public:
  TabsController(std::vector<std::shared_ptr<ui::ViewController>> pages, int selectedIndex = 0);
  std::string className() const override { return "TabsController"; }

  const std::vector<std::shared_ptr<ui::ViewController>>& viewControllers() const { return pages_; }
  int selectedIndex() const { return selected_; }
  // The selected page, as a tab-bar controller shows it.
  ShownChild shownChild() const override;
  // Shows page `index` (out of range: nothing), sending the appearance calls.
  void select(int index);
  // A finger tap on a tab: only enabled tab items switch pages.
  bool tapTab(int index);
  const std::shared_ptr<TabBar>& tabBar() const { return tabBar_; }
  TabBarAlignment tabBarAlignment = TabBarAlignment::Bottom;
  std::weak_ptr<TabsControllerDelegate> delegate;

  void viewDidLoad() override;
  void viewDidLayoutSubviews() override;
  virtual void prepare();

  static constexpr double kTabBarHeight = 48;

 private:
  std::vector<std::shared_ptr<ui::ViewController>> pages_;
  int selected_;
  std::shared_ptr<TabBar> tabBar_;
};

class NavigationDrawerController;
class NavigationDrawerControllerDelegate {
 public:
  virtual ~NavigationDrawerControllerDelegate() = default;
  virtual void willOpen(NavigationDrawerController&) {}
  virtual void didOpen(NavigationDrawerController&) {}
  virtual void willClose(NavigationDrawerController&) {}
  virtual void didClose(NavigationDrawerController&) {}
  // A pan of the side panel, at the finger's position in the drawer's view.
  virtual void didBeginPan(NavigationDrawerController&, ui::Point) {}
  virtual void didChangePan(NavigationDrawerController&, ui::Point) {}
  virtual void didEndPan(NavigationDrawerController&, ui::Point) {}
  // A tap on the root while the panel is open (the drawer closes).
  virtual void didTap(NavigationDrawerController&, ui::Point) {}
  // The status bar hides as the panel starts to open and shows once it has closed.
  virtual void statusBar(NavigationDrawerController&, bool /*isHidden*/) {}
};

// A root controller with a side panel that slides in from the left.
class NavigationDrawerController : public TransitionController {
 public:
  NavigationDrawerController(std::shared_ptr<ui::ViewController> root, std::shared_ptr<ui::ViewController> left,
                             std::shared_ptr<ui::ViewController> right = nullptr);
  std::string className() const override { return "NavigationDrawerController"; }

  std::shared_ptr<ui::ViewController> leftViewController() const { return left_; }
  std::shared_ptr<ui::ViewController> rightViewController() const { return right_; }
  bool isLeftViewOpened() const { return leftOpen_; }
  double leftViewWidth = 280;
  std::weak_ptr<NavigationDrawerControllerDelegate> delegate;

  // Open and close take effect at once; the delegate's did-calls follow on
  // the main queue after the animation. Velocity is accepted and unused.
  // The panel's controller gets its appearance calls with the drawer's, not
  // at each opening: it is part of the drawer's tree all along.
  void openLeftView(double velocity = 0);
  void closeLeftView(double velocity = 0);
  void toggleLeftView(double velocity = 0);

  // Test gestures. A pan through the positions (at least one): the panel
  // follows the finger and, when the finger is let go, opens if more than
  // half of it shows, else closes. A tap at a position on the root while the
  // panel is open closes it. Answer whether the gesture did anything.
  bool pan(const std::vector<ui::Point>& positions);
  bool tapRoot(ui::Point position);
  // While the panel is open, a tap anywhere on the root closes it.
  bool interceptTap(ui::View& hit, ui::Point windowPoint) override;
  // The open side, over the content beside it.
  std::shared_ptr<ui::ViewController> tapCover(const ui::View& hit) const override;

  void prepare() override;
  void viewDidLayoutSubviews() override;

 private:
  std::shared_ptr<ui::ViewController> left_;
  std::shared_ptr<ui::ViewController> right_;
  bool leftOpen_ = false;
};

// The library's accessors from any page to what hosts it.
std::shared_ptr<TabItem> tabItem(ui::ViewController& page);
std::shared_ptr<ToolbarController> toolbarController(ui::ViewController& vc);
std::shared_ptr<TabsController> tabsController(ui::ViewController& vc);
std::shared_ptr<NavigationDrawerController> navigationDrawerController(ui::ViewController& vc);

}  // namespace platform::material
