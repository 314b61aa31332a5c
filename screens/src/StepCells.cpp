/*
 * Builds the table cells that typeset a formula: one for a solution step with a title, and one for
 * a history row. Each makePrototype lays out the labels, stores them in the cell's fields and only
 * then runs awake, whose awakeFromNib calls finish the styling; the table gets the same function
 * as its cell factory. A step cell puts its formula into a sideways scroller at that moment, and
 * from then on configure and configureFormula refill the same labels whenever the cell is given
 * new content.
 */
#include "screens/StepCells.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "content/Names.h"
#include "engine/Keys.h"
#include "platform/ui/Font.h"
#include "screenkit/AppColor.h"
#include "screens/StepLatex.h"

namespace screens {

namespace ui = platform::ui;
namespace math = platform::math;
namespace plist = platform::plist;

namespace {

constexpr const char* kBoldMarkup = "#bold";
constexpr double kTitleSpacing = 8;
constexpr double kFormulaLeadingExtra = 4;
constexpr double kFormulaTrailingExtra = -48;
constexpr double kMessageIndent = 28;
constexpr double kMessageFontSize = 16;
constexpr double kHistoryFormulaAlpha = 0.9;

// The prototypes' sizes and insets, as their interface files hold them.
const ui::Rect kStepPrototypeFrame{0, 0, 390, 100};
constexpr double kStepTitleX = 16;
constexpr double kStepTitleY = 8;
constexpr double kStepTitleHeight = 21;
const ui::Rect kHistoryPrototypeFrame{0, 0, 390, 60};
constexpr double kHistoryInsetX = 16;
constexpr double kHistoryInsetY = 8;

// The constraints pin the formula between the row's margins; a formula wider
// than that keeps its natural width and the content grows with it, so the
// formula scrolls sideways instead of being cut off.
class FormulaScrollView final : public ui::ScrollView {
 public:
  // Weak, so this reference does not keep the label alive; layout leaves the label alone once it
  // is gone or sits in another view.
  std::weak_ptr<math::MTMathUILabel> formula;

  void layoutSubviews() override {
    const std::shared_ptr<math::MTMathUILabel> label = formula.lock();
    if (!label || label->superviewPointer() != this) return;
    const ui::Rect pinned = label->frame();
    // The room right of the pinned label is kept when it grows. In a 390 wide row with the label
    // at 20 and pinned 306 wide, the margin is 64; a natural width of 500 stretches the label to
    // 520 and the content to 584.
    const double trailingMargin = bounds().width() - pinned.maxX();
    const double natural = label->intrinsicContentSize().width;
    if (natural > pinned.width()) label->setFrame({pinned.x(), pinned.y(), natural, pinned.height()});
    contentSize = {std::max(bounds().width(), label->frame().maxX() + trailingMargin), label->frame().maxY()};
  }
};

void awake(ui::View& view) {
  // Children wake before their parent, and the loop walks a copy because an awakeFromNib may add
  // subviews.
  for (const std::shared_ptr<ui::View>& child : std::vector(view.subviews())) awake(*child);
  view.awakeFromNib();
}

void pin(ui::View& holder, const std::shared_ptr<ui::LayoutConstraint>& constraint) { holder.addConstraint(constraint); }

const std::string* text(const plist::Dictionary& step, const char* key) {
  const auto found = step.find(key);
  return found == step.end() ? nullptr : found->second.string();
}

}  // namespace

SolutionStepTableViewCell::SolutionStepTableViewCell(std::string reuseIdentifier)
    : TableViewCell(std::move(reuseIdentifier)), scrollView(ui::View::make<FormulaScrollView>()) {}

std::shared_ptr<SolutionStepTableViewCell> SolutionStepTableViewCell::makePrototype(
    const std::string& reuseIdentifier) {
  auto cell = ui::View::make<SolutionStepTableViewCell>(reuseIdentifier);
  cell->setFrame(kStepPrototypeFrame);
  const std::shared_ptr<ui::View>& content = cell->contentView();
  content->setFrame(cell->bounds());

  auto title = ui::View::make<ui::Label>(
      ui::Rect{kStepTitleX, kStepTitleY, kStepPrototypeFrame.width() - 2 * kStepTitleX, kStepTitleHeight});
  title->translatesAutoresizingMaskIntoConstraints = false;
  title->numberOfLines = 0;
  content->addSubview(title);
  pin(*content, title->topAnchor().constraintEqualTo(content->topAnchor(), kStepTitleY));
  pin(*content, title->leadingAnchor().constraintEqualTo(content->leadingAnchor(), kStepTitleX));
  pin(*content, title->trailingAnchor().constraintEqualTo(content->trailingAnchor(), -kStepTitleX));

  // 8 + 21 + 8 puts the formula at 37, and its height of 100 - 37 - 8 = 55 leaves 8 points below
  // it.
  const double formulaY = kStepTitleY + kStepTitleHeight + kTitleSpacing;
  auto formula = ui::View::make<math::MTMathUILabel>(
      ui::Rect{kStepTitleX, formulaY, title->frame().width(), kStepPrototypeFrame.height() - formulaY - kTitleSpacing});
  content->addSubview(formula);

  // Both fields have to be set before awake, because setupViews returns at once when either label
  // is null.
  cell->stepTitleLabel = std::move(title);
  cell->mathLabel = std::move(formula);
  awake(*cell);
  return cell;
}

void SolutionStepTableViewCell::registerPrototype(ui::TableView& table) {
  table.registerCell(shell::scenes::kSolutionStepCellId,
                     [] { return makePrototype(shell::scenes::kSolutionStepCellId); });
}

void SolutionStepTableViewCell::awakeFromNib() {
  TableViewCell::awakeFromNib();
  setupViews();
}

void SolutionStepTableViewCell::setupViews() {
  // A scroll view that already has a parent means the views were set up before; a second run would
  // add every constraint twice.
  if (!stepTitleLabel || !mathLabel || scrollView->superviewPointer()) return;
  const std::shared_ptr<ui::View>& content = contentView();

  content->addSubview(scrollView);
  scrollView->showsHorizontalScrollIndicator = true;
  scrollView->isScrollEnabled = true;
  scrollView->translatesAutoresizingMaskIntoConstraints = false;
  pin(*content, scrollView->topAnchor().constraintEqualTo(stepTitleLabel->bottomAnchor(), kTitleSpacing));
  pin(*content, scrollView->leadingAnchor().constraintEqualTo(content->leadingAnchor()));
  pin(*content, scrollView->trailingAnchor().constraintEqualTo(content->trailingAnchor()));
  pin(*content, scrollView->bottomAnchor().constraintEqualTo(content->bottomAnchor()));

  // The prototype's label stays where the layout put it; a new one takes its
  // place inside the scroll view.
  auto formula = ui::View::make<math::MTMathUILabel>(mathLabel->bounds());
  // From here on the field names the new label, so configureFormula writes into the scroller.
  mathLabel = formula;
  scrollView->addSubview(formula);
  formula->translatesAutoresizingMaskIntoConstraints = false;
  // With the title at 16 the formula starts at 16 + 4 = 20 and ends 48 + 16 = 64 before the right
  // edge.
  const double titleX = stepTitleLabel->frame().x();
  pin(*scrollView, formula->topAnchor().constraintEqualTo(scrollView->topAnchor()));
  pin(*scrollView,
      formula->leadingAnchor().constraintEqualTo(scrollView->leadingAnchor(), titleX + kFormulaLeadingExtra));
  pin(*scrollView,
      formula->trailingAnchor().constraintEqualTo(scrollView->trailingAnchor(), kFormulaTrailingExtra - titleX));
  pin(*scrollView, formula->bottomAnchor().constraintEqualTo(scrollView->bottomAnchor()));
  pin(*scrollView, formula->centerYAnchor().constraintEqualTo(scrollView->centerYAnchor(), 1, 0));
  if (auto* scroller = dynamic_cast<FormulaScrollView*>(scrollView.get())) scroller->formula = formula;

  formula->textColor = AppColor::label();
  // A starting value; FormulaScrollView works out the content size again when it is laid out.
  scrollView->contentSize = formula->bounds().size;

  // The message sits on the cell itself rather than in the content view and shares the row with
  // the formula; configureFormula fills at most one of the two.
  if (!messageLabel) {
    const ui::Rect cell = bounds();
    messageLabel = ui::View::make<ui::Label>(
        ui::Rect{cell.x() + kMessageIndent, cell.y(), cell.width(), cell.height()});
    messageLabel->textAlignment = ui::TextAlignment::Left;
    messageLabel->font = ui::Font::systemFont(kMessageFontSize);
    addSubview(messageLabel);
  }
}

void SolutionStepTableViewCell::configure(const std::string& title) {
  if (!stepTitleLabel) return;
  // Only a marker at the very end switches to the heavy font; then the markers further in are
  // removed too, so "Step#bold 1#bold" shows as "Step 1".
  if (title.ends_with(kBoldMarkup)) {
    std::string plain = title;
    // The search goes on from the place of the last removal, as erasing shifts the rest to the
    // left.
    for (std::size_t at = plain.find(kBoldMarkup); at != std::string::npos; at = plain.find(kBoldMarkup, at)) {
      plain.erase(at, std::string_view(kBoldMarkup).size());
    }
    ui::AttributedString attributed(std::move(plain));
    if (auto heavy = ui::Font::named(shell::fonts::kAvenirHeavy, shell::fonts::kStepTitleSize)) {
      attributed.addFont(*heavy);
    }
    stepTitleLabel->setAttributedText(std::move(attributed));
    return;
  }
  stepTitleLabel->setText(title);
  if (auto book = ui::Font::named(shell::fonts::kAvenirBook, shell::fonts::kStepTitleSize)) {
    stepTitleLabel->font = *book;
  }
}

void SolutionStepTableViewCell::configureFormula(const plist::Dictionary& step) {
  // Cells are reused, so both labels are emptied first; otherwise a row with only a message would
  // still show the previous formula.
  if (messageLabel) messageLabel->setText({});
  if (mathLabel) mathLabel->setLatex({});
  if (step.empty()) return;
  // A message wins over a formula: when both are present the formula is left out.
  if (const std::string* message = text(step, kStepMessageString)) {
    if (messageLabel) messageLabel->setText(*message);
    return;
  }
  if (const std::string* latex = text(step, engine::keys::kStepLatexString); latex && mathLabel) {
    mathLabel->setLatex(prettifyStepLatex(*latex));
  }
}

std::shared_ptr<HistoryTableViewCell> HistoryTableViewCell::makePrototype(const std::string& reuseIdentifier) {
  auto cell = ui::View::make<HistoryTableViewCell>(reuseIdentifier);
  cell->setFrame(kHistoryPrototypeFrame);
  const std::shared_ptr<ui::View>& content = cell->contentView();
  content->setFrame(cell->bounds());

  // The 8 point insets leave 60 - 16 = 44 points of height, and the same insets are what rowHeight
  // adds around a measured formula.
  auto formula = ui::View::make<math::MTMathUILabel>(
      ui::Rect{kHistoryInsetX, kHistoryInsetY, kHistoryPrototypeFrame.width() - 2 * kHistoryInsetX,
               kHistoryPrototypeFrame.height() - 2 * kHistoryInsetY});
  formula->translatesAutoresizingMaskIntoConstraints = false;
  content->addSubview(formula);
  pin(*content, formula->topAnchor().constraintEqualTo(content->topAnchor(), kHistoryInsetY));
  pin(*content, formula->bottomAnchor().constraintEqualTo(content->bottomAnchor(), -kHistoryInsetY));
  pin(*content, formula->leadingAnchor().constraintEqualTo(content->leadingAnchor(), kHistoryInsetX));
  pin(*content, formula->trailingAnchor().constraintEqualTo(content->trailingAnchor(), -kHistoryInsetX));

  // Set before awake, since awakeFromNib colours the label through this field.
  cell->mathLabel = std::move(formula);
  awake(*cell);
  return cell;
}

void HistoryTableViewCell::registerPrototype(ui::TableView& table) {
  table.registerCell(shell::scenes::kHistoryCellId, [] { return makePrototype(shell::scenes::kHistoryCellId); });
}

double HistoryTableViewCell::rowHeight(const std::string& latex) {
  // Typeset as the prototype's label does, at its font size and mode.
  const auto measure = ui::View::make<math::MTMathUILabel>();
  measure->setLatex(latex);
  // Without a math box there is nothing to measure, and the row is just the two insets, 16 points.
  // A formula 23.2 high gives 24 + 16 = 40; rounding up keeps the label from being squeezed.
  const double formula = measure->mathBox() ? measure->intrinsicContentSize().height : 0;
  return std::ceil(formula) + 2 * kHistoryInsetY;
}

void HistoryTableViewCell::awakeFromNib() {
  TableViewCell::awakeFromNib();
  if (mathLabel) mathLabel->textColor = AppColor::label().withAlpha(kHistoryFormulaAlpha);
}

}  // namespace screens
