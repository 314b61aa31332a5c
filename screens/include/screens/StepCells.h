#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Plist.h"
#include "platform/math/MTMathUILabel.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"

namespace screens {

// The step key of a plain message shown instead of a formula.
inline constexpr const char* kStepMessageString = "messageString";

// One solution step on the result page: the title on top, the formula below
// it in a horizontally scrolling view (a formula wider than the row scrolls
// sideways), or a plain message instead of the formula.
class SolutionStepTableViewCell : public platform::ui::TableViewCell {
 public:
  explicit SolutionStepTableViewCell(std::string reuseIdentifier = {});
  std::string className() const override { return "SolutionStepTableViewCell"; }

  // The result page's prototype cell as its interface file lays it out (the
  // title and the formula label connected, width 390, height 100), awoken.
  static std::shared_ptr<SolutionStepTableViewCell> makePrototype(const std::string& reuseIdentifier);
  // Registers the prototype with the table under "solutionStepCell".
  static void registerPrototype(platform::ui::TableView& table);

  // Sets up the views once the outlets are connected.
  void awakeFromNib() override;
  // Puts the scroll view under the title and a new formula label into it,
  // pinned from the title's x + 4 to 48 + that x before the right edge, and
  // adds the message label. Needs both outlets; without them it does nothing.
  void setupViews();

  // Shows a title; one ending in "#bold" loses every "#bold" and shows in
  // the heavy face.
  void configure(const std::string& title);
  // Shows the step's "messageString" when it has one (the formula stays
  // empty), else its "latexString" tidied by prettifyStepLatex. Values that
  // are not text count as absent; an empty step shows nothing.
  void configureFormula(const platform::plist::Dictionary& step);

  std::shared_ptr<platform::ui::ScrollView> scrollView;
  std::shared_ptr<platform::math::MTMathUILabel> mathLabel;
  std::shared_ptr<platform::ui::Label> stepTitleLabel;
  std::shared_ptr<platform::ui::Label> messageLabel;
};

// One entry of the calculation history: the task's formula.
class HistoryTableViewCell : public platform::ui::TableViewCell {
 public:
  explicit HistoryTableViewCell(std::string reuseIdentifier = {}) : TableViewCell(std::move(reuseIdentifier)) {}
  std::string className() const override { return "HistoryTableViewCell"; }

  // The history's prototype cell (the formula label connected, inset 16
  // from the sides and 8 from top and bottom), awoken.
  static std::shared_ptr<HistoryTableViewCell> makePrototype(const std::string& reuseIdentifier);
  // Registers the prototype with the table under "historyCell".
  static void registerPrototype(platform::ui::TableView& table);
  // The height a row needs to show the formula whole: the formula's own
  // height within the prototype's insets.
  static double rowHeight(const std::string& latex);

  // Gives the formula the label colour at alpha 0.9.
  void awakeFromNib() override;

  std::shared_ptr<platform::math::MTMathUILabel> mathLabel;
};

}  // namespace screens
