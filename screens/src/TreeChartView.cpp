/*
 * Draws a tree of trials: circles joined by lines, the two probabilities near the top and a
 * percentage with its chain of events at each leaf. drawRect sets up the context and starts
 * drawNode at the root, which draws a node, then the line to each child, and calls itself for that
 * child until it reaches nodes without children. Marked nodes get the accent colour and the others
 * a faint grey.
 */
#include "screens/TreeChartView.h"

#include <charconv>
#include <cmath>

#include "engine/LatexFormat.h"
#include "engine/QuexColor.h"
#include "engine/QuexMathOperation.h"
#include "platform/ui/BezierPath.h"
#include "platform/ui/Font.h"
#include "platform/ui/TextMeasurer.h"
#include "screenkit/AppColor.h"

namespace screens {

namespace ui = platform::ui;

namespace {

constexpr double kFontSize = 12;
constexpr double kLineWidth = 2;
constexpr double kNodeSize = 30;
constexpr double kLevelStep = 50;
constexpr double kRootTop = 60;
constexpr double kProbabilityTop = 80;
constexpr double kProbabilityHeight = 30;
// Leaf texts run down to the left at 40°.
constexpr double kLeafTextAngle = -0.6981317007977318;

ui::Font textFont() { return ui::Font::systemFont(kFontSize); }

ui::Size measure(const std::string& text) {
  return ui::textMeasurer().measure(text, textFont(), 0, 1);
}

// The text's number, read the same in every locale; 0 when it is none.
double probabilityOf(const std::optional<std::string>& text) {
  if (!text) return 0;
  double value = 0;
  const char* end = text->data() + text->size();
  auto [stop, error] = std::from_chars(text->data(), end, value);
  // The whole text must be a number: "0.5 " with a trailing space counts as 0, as does an overflow
  // or an infinity.
  if (error != std::errc() || stop != end || !std::isfinite(value)) return 0;
  return value;
}

// Text drawn one point wider than measured, so the last glyph never wraps.
void drawTextAt(ui::GraphicsContext& context, const std::string& text, ui::Point origin,
                ui::Size size, const ui::Color& color) {
  context.drawText(text, ui::Rect{origin, {size.width + 1, size.height}}, textFont(), color);
}

}  // namespace

TreeChartView::TreeChartView(ui::Rect frame) : ui::View(frame) {
  overridesDrawRect = true;
  setBackgroundColor(AppColor::background());
}

ui::Color TreeChartView::accentColor() { return uiColor(engine::QuexColor::shared().pink()); }

ui::Color TreeChartView::faintColor() { return AppColor::gray().withAlpha(0.3); }

std::string TreeChartView::leafText(const TreeNode& leaf) const {
  // Starts at 100 and multiplies one factor per event: with both probabilities at 0.5, the chain
  // 0, 1, 1 gives 12.5. A tree of only the root stays at 100.
  double percent = 100;
  if (!leaf.chainOfEvents.empty()) {
    const double success = probabilityOf(probabilitySuccess);
    const double failure = probabilityOf(probabilityFailure);
    for (const std::string& event : leaf.chainOfEvents) percent *= event == "0" ? failure : success;
  }
  std::string text = engine::printfG(engine::roundedIfNearlyExact(2, percent).first) + "%   ";
  for (const std::string& event : leaf.chainOfEvents) text += event;
  return text;
}

void TreeChartView::drawRect(const ui::Rect& rect) {
  ui::View::drawRect(rect);
  ui::GraphicsContext* context = ui::GraphicsContext::current();
  if (!context) return;
  // The whole view is the drawing's frame, whatever part is asked for.
  const ui::Rect whole = bounds();
  const double midX = whole.midX(), width = whole.width();
  const ui::Color label = AppColor::label();
  if (probabilitySuccess)
    context->drawText(*probabilitySuccess,
                      ui::Rect{midX + 0.125 * width, kProbabilityTop, width, kProbabilityHeight},
                      textFont(), label);
  if (probabilityFailure) {
    // Measured so that the text ends an eighth of the width left of the middle, mirroring the
    // success text that begins an eighth to its right.
    const double w = measure(*probabilityFailure).width;
    context->drawText(*probabilityFailure,
                      ui::Rect{midX - 0.125 * width - w, kProbabilityTop, width, kProbabilityHeight},
                      textFont(), label);
  }
  if (!rootNode) return;
  context->setLineWidth(kLineWidth);
  // Taking 200 off leaves the width of the leaf row, as TreeChartManager adds the same 200 to its
  // 33 points per leaf.
  drawNode(*rootNode, context, midX, kRootTop, width - 200);
}

void TreeChartView::drawNode(const TreeNode& node, ui::GraphicsContext* context, double x, double y,
                             double spread) const {
  if (!context) return;
  context->setStrokeColor(node.isHighlighted ? accentColor() : faintColor());
  context->strokeEllipse(ui::Rect{x - kNodeSize / 2, y, kNodeSize, kNodeSize});

  const ui::Size valueSize = measure(node.value);
  drawTextAt(*context, node.value,
             {x - valueSize.width / 2, y + kNodeSize / 2 - valueSize.height / 2}, valueSize,
             ui::Color::black());

  if (node.children.empty()) {
    const std::string text = leafText(node);
    const ui::Size size = measure(text);
    const double depth = static_cast<double>(node.chainOfEvents.size());
    // The origin is moved to the middle of the text and turned there; the state is saved so that
    // nodes drawn later are not turned as well.
    context->saveState();
    context->translate(x - 0.36 * size.width, y + 48 + 2.2 * depth + size.height / 2);
    context->rotate(kLeafTextAngle);
    drawTextAt(*context, text, {-size.width / 2, -size.height / 2}, size,
               node.isHighlighted ? accentColor() : faintColor());
    context->restoreState();
    return;
  }

  const double count = static_cast<double>(node.children.size());
  const double step = spread / count;
  const double half = std::floor(count / 2);
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    const TreeNode& childNode = node.children[i];
    // For two children this is x - step / 2 and x + step / 2. With a spread of 264 they lie 66 to
    // each side, then 33, then 16.5, so eight leaves end up 33 apart.
    const double cx = x - step * (half - static_cast<double>(i)) + step / 2;
    const double cy = y + kLevelStep;
    // Set again for each child, because drawing the previous child's subtree may leave another
    // colour behind.
    context->setStrokeColor(childNode.isHighlighted ? accentColor() : faintColor());
    context->strokeLine({x, y + kNodeSize}, {cx, cy});
    drawNode(childNode, context, cx, cy, spread / 2);
  }
}

}  // namespace screens
