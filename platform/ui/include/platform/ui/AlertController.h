#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Image.h"
#include "platform/ui/ViewController.h"

namespace platform::ui {

enum class AlertActionStyle { Default, Cancel, Destructive };
enum class AlertControllerStyle { ActionSheet, Alert };

struct AlertAction {
  std::string title;
  AlertActionStyle style = AlertActionStyle::Default;
  std::function<void(const AlertAction&)> handler;
};

// A system alert with buttons. A button tap dismisses the alert and then
// runs the action's handler on the main queue.
class AlertController : public ViewController {
 public:
  AlertController(std::optional<std::string> title, std::optional<std::string> message,
                  AlertControllerStyle style = AlertControllerStyle::Alert);
  std::string className() const override { return "UIAlertController"; }

  const std::optional<std::string>& alertTitle() const { return title_; }
  const std::optional<std::string>& message() const { return message_; }
  AlertControllerStyle preferredStyle() const { return style_; }
  void addAction(AlertAction action) { actions_.push_back(std::move(action)); }
  const std::vector<AlertAction>& actions() const { return actions_; }
  std::vector<std::string> actionTitles() const;

  // A finger tap on the button with that title (the first such). False when
  // there is none or the alert is not presented.
  bool tap(const std::string& actionTitle);

  void loadView() override;

 private:
  std::optional<std::string> title_;
  std::optional<std::string> message_;
  AlertControllerStyle style_;
  std::vector<AlertAction> actions_;
};

// The system share sheet for a list of items. Once on screen it hands its
// items to the application's share handler, once.
class ActivityViewController : public ViewController {
 public:
  // Presented as a popover on a pad (the caller anchors it), else as a sheet.
  explicit ActivityViewController(std::vector<std::shared_ptr<const Image>> items);
  std::string className() const override { return "UIActivityViewController"; }
  const std::vector<std::shared_ptr<const Image>>& activityItems() const { return items_; }
  void loadView() override;
  void viewDidAppear(bool animated) override;

 private:
  std::vector<std::shared_ptr<const Image>> items_;
  bool handedOn_ = false;
};

}  // namespace platform::ui
