/*
 * Shows a distribution function as a typeset formula with a brace and three cases: 0 below 0, the
 * given value from 0 up to 1, and 1 from there on. The constructor loads the interface file, which
 * connects the labels to the view, and then writes their texts. layoutSubviews later sizes and
 * centres the row of labels. If loading leaves any part unconnected, contentView is cleared, and
 * layout takes that as the sign to do nothing.
 */
#include "screens/DistributionFunctionPresentationView.h"

#include <algorithm>
#include <utility>

#include "engine/LatexFormat.h"
#include "platform/ui/Nib.h"
#include "screenkit/AppColor.h"

namespace screens {

namespace math = platform::math;
namespace ui = platform::ui;

namespace {

// Applies to the brace label alone, which stands beside three rows; the other labels keep their
// default size.
constexpr double kBraceFontSize = 46;
constexpr double kColumnSpacing = 4;
constexpr double kRowSpacing = 6;

std::shared_ptr<math::MTMathUILabel> formulaLabel() {
  return ui::View::make<math::MTMathUILabel>();
}

// Used for values and conditions alike, so both columns get the same spacing and row rule.
std::shared_ptr<ui::StackView> column(std::vector<std::shared_ptr<ui::View>> labels) {
  auto stack = ui::View::make<ui::StackView>(std::move(labels));
  stack->axis = ui::LayoutAxis::Vertical;
  // Equal rows keep each value level with its condition.
  stack->distribution = ui::StackDistribution::FillEqually;
  stack->spacing = kRowSpacing;
  return stack;
}

// The interface file: "F(X) = ", the brace, the values' column and the
// conditions' column in one row.
std::shared_ptr<ui::View> buildPresentationNib(ui::Object* owner) {
  auto content = ui::View::make(ui::Rect{0, 0, 360, 180});
  content->setBackgroundColor(AppColor::background());
  auto left = formulaLabel(), mid = formulaLabel();
  std::shared_ptr<math::MTMathUILabel> values[3], conditions[3];
  for (auto& label : values) label = formulaLabel();
  for (auto& label : conditions) label = formulaLabel();

  auto stack = ui::View::make<ui::StackView>(std::vector<std::shared_ptr<ui::View>>{
      left, mid, column({values[0], values[1], values[2]}),
      column({conditions[0], conditions[1], conditions[2]})});
  stack->axis = ui::LayoutAxis::Horizontal;
  stack->alignment = ui::StackAlignment::Fill;
  stack->spacing = kColumnSpacing;
  content->addSubview(stack);

  // Only an owner of this class is connected. Values go to labels 1 to 3 and conditions to 4 to 6,
  // so label n shares its row with label n + 3; the texts set in the constructor depend on this
  // pairing.
  if (auto* view = dynamic_cast<DistributionFunctionPresentationView*>(owner)) {
    view->contentView = content;
    view->stackView = stack;
    view->labelLeft = left;
    view->labelMid = mid;
    view->label1 = values[0];
    view->label2 = values[1];
    view->label3 = values[2];
    view->label4 = conditions[0];
    view->label5 = conditions[1];
    view->label6 = conditions[2];
  }
  return content;
}

}  // namespace

DistributionFunctionPresentationView::DistributionFunctionPresentationView(ui::Rect frame,
                                                                           double value)
    : ui::View(frame) {
  // Registers the default builder only when the name is free, so one registered earlier is used
  // instead.
  if (!ui::Nib::exists(kNibName)) registerNib();
  ui::Nib::instantiate(kNibName, this);
  // The labels are dereferenced below without further checks, so a single missing one must stop
  // the setup here.
  if (!contentView || !stackView || !labelLeft || !labelMid || !label1 || !label2 || !label3 ||
      !label4 || !label5 || !label6) {
    // A builder registered under the name that connects nothing: show nothing.
    contentView = nullptr;
    return;
  }
  contentView->setFrame(bounds());
  contentView->autoresizingMask = ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight;
  addSubview(contentView);

  labelLeft->setLatex("F(X) = ");
  labelMid->setFontSize(kBraceFontSize);
  // The C++ escape yields the LaTeX command \{, a literal brace; an unescaped brace would open a
  // group.
  labelMid->setLatex("\\{");
  label1->setLatex("0;");
  // The one text that depends on the record; the remaining labels are fixed.
  label2->setLatex(engine::formatNumberLatex(value, "", {}, "", 10, true, false) + ";");
  label3->setLatex("1;");
  label4->setLatex("\\quad x<0");
  label5->setLatex("\\quad 0 \\le x < 1");
  label6->setLatex("\\quad 1 \\le x");
}

void DistributionFunctionPresentationView::registerNib() {
  ui::Nib::registerNib(kNibName, buildPresentationNib);
}

// Places the stack by hand on each layout pass, since the builder gives it no frame or resizing
// mask.
void DistributionFunctionPresentationView::layoutSubviews() {
  ui::View::layoutSubviews();
  if (!contentView || !stackView) return;
  // The formula keeps its natural size, centred in the content.
  const ui::Rect area = contentView->bounds();
  ui::Size natural = stackView->intrinsicContentSize();
  // A negative dimension means the stack reports no natural size, so the whole area is used
  // instead.
  if (natural.width < 0 || natural.height < 0) natural = area.size;
  // Clamped to the area so that a long value cannot make the frame larger than the content.
  const ui::Size size{std::min(natural.width, area.width()), std::min(natural.height, area.height())};
  // In an area of 360 by 180, a stack of 200 by 100 is placed at x 80, y 40.
  stackView->setFrame({area.midX() - size.width / 2, area.midY() - size.height / 2, size.width,
                       size.height});
}

}  // namespace screens
