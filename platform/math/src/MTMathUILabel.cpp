/*
 * Shows one LaTeX formula as a view. Setting the text or the size runs typeset, which leaves a
 * laid-out box_, an error_, or neither when the text is empty; sizing and drawing only read that
 * result. drawRect converts the box, whose heights count up from the baseline, to view coordinates
 * that count down. It settles the rules on pixels first, because some glyphs have to follow them.
 */
#include "platform/math/MTMathUILabel.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/ui/GraphicsContext.h"
#include "platform/ui/TextMeasurer.h"

namespace platform::math {

MTMathUILabel::MTMathUILabel(ui::Rect frame) : ui::View(frame) {
  overridesDrawRect = true;
  userInteractionEnabled = false;
}

void MTMathUILabel::setLatex(std::string latex) {
  latex_ = std::move(latex);
  typeset();
}

void MTMathUILabel::setFontSize(double size) {
  fontSize_ = size;
  typeset();
}

void MTMathUILabel::typeset() {
  error_.reset();
  box_.reset();
  // Asked for before the early returns, so a label that becomes empty or fails also redraws and is
  // laid out again.
  setNeedsDisplay();
  setNeedsLayout();
  if (latex_.empty()) return;
  auto typesetter = Typesetter::create();
  if (!typesetter) {
    error_ = "math font not installed";
    return;
  }
  auto result = typesetter->typeset(latex_, fontSize_, mode_ == MTMathUILabelMode::Display ? MathStyle::Display : MathStyle::Text);
  if (auto* e = std::get_if<ParseError>(&result)) error_ = e->message;
  else box_ = std::get<MathBox>(result);
}

ui::Size MTMathUILabel::intrinsicContentSize() const {
  // Stays empty without a formula, or when an error is not shown inline; only the insets count
  // then.
  ui::Size content;
  if (box_) content = {box_->width, box_->height()};
  else if (error_ && displayErrorInline) content = ui::textMeasurer().measure(*error_, ui::Font::systemFont(fontSize_), 0, 1);
  return {content.width + contentInsets.left + contentInsets.right,
          content.height + contentInsets.top + contentInsets.bottom};
}

ui::Size MTMathUILabel::sizeThatFits(ui::Size) const { return intrinsicContentSize(); }

// Gives the left end of the baseline, not a corner of the box. With no insets, bounds of 100 by 40
// and a centred box 60 wide and 16 high with ascent 12, x is 20, top is 12 and y is 24.
ui::Point MTMathUILabel::formulaOrigin() const {
  if (!box_) return {};
  ui::Rect b = bounds();
  double available = b.width() - contentInsets.left - contentInsets.right;
  double x = contentInsets.left;
  if (textAlignment == MTTextAlignment::Center) x += (available - box_->width) / 2;
  else if (textAlignment == MTTextAlignment::Right) x += available - box_->width;
  // Vertically centred between the insets.
  double inner = b.height() - contentInsets.top - contentInsets.bottom;
  double top = contentInsets.top + (inner - box_->height()) / 2;
  return {x, top + box_->ascent};
}

void MTMathUILabel::drawRect(const ui::Rect&) {
  ui::GraphicsContext* gc = ui::GraphicsContext::current();
  if (!gc) return;
  if (error_) {
    if (!displayErrorInline) return;
    ui::Size s = ui::textMeasurer().measure(*error_, ui::Font::systemFont(fontSize_), 0, 1);
    ui::Rect r{contentInsets.left, (bounds().height() - s.height) / 2, std::max(s.width, bounds().width()), s.height};
    gc->drawText(*error_, r, ui::Font::systemFont(fontSize_), ui::Color::rgb(1, 0, 0), ui::TextAlignment::Left);
    return;
  }
  if (!box_) return;
  ui::Point o = formulaOrigin();
  ui::Rgba base = textColor.rgba();
  // Rules go onto the device's pixel grid; a glyph joined to a rule (a
  // radical sign to its overbar) moves up or down with it.
  std::vector<ui::Rect> rules;
  rules.reserve(box_->rules.size());
  for (const auto& rule : box_->rules)
    rules.push_back(gc->pixelAligned({o.x + rule.x, o.y - rule.y - rule.height, rule.width, rule.height}));
  // Bars of one glyph that rounding brought together ("=" at a few pixels
  // a point) move apart by whole pixels until a blank one lies between.
  const double pixel = gc->pixelAligned({0, 0, 1e-3, 1e-3}).height();
  for (std::size_t i = 1; i < rules.size(); ++i) {
    if (!box_->rules[i].sameGlyphAsPrevious) continue;
    // The pair is ordered by position on screen, because the order in the list need not run from
    // top to bottom.
    ui::Rect& upper = rules[i - 1].minY() <= rules[i].minY() ? rules[i - 1] : rules[i];
    ui::Rect& lower = &upper == &rules[i] ? rules[i - 1] : rules[i];
    // Whole pixels by which the gap falls short of one pixel. With 0.5-point pixels and touching
    // bars, missing is 1, up is 0 and the lower bar drops 0.5. With missing 3, the upper bar rises
    // one pixel and the lower drops two.
    const double missing = std::round((upper.maxY() + pixel - lower.minY()) / pixel);
    if (missing <= 0) continue;
    const double up = std::floor(missing / 2) * pixel;
    upper = {upper.x(), upper.y() - up, upper.width(), upper.height()};
    lower = {lower.x(), lower.y() + missing * pixel - up, lower.width(), lower.height()};
  }
  auto shiftOf = [&](const PlacedGlyph& g) {
    // Zero for a glyph tied to no rule. Otherwise the result is how far the rule's centre moved
    // from its exact place, through alignment and separation together.
    if (!g.rule || *g.rule >= rules.size()) return 0.0;
    const PlacedRule& r = box_->rules[*g.rule];
    return rules[*g.rule].midY() - (o.y - r.y - r.height / 2);
  };
  // One draw call per size and colour.
  std::map<std::tuple<double, double, double, double, double>, std::vector<ui::GraphicsContext::PositionedGlyph>> runs;
  for (const auto& g : box_->glyphs) {
    ui::Rgba c = g.color.value_or(base);
    // The map sorts by its key, so glyphs are drawn in order of size and colour, not in formula
    // order.
    runs[{g.size, c.r, c.g, c.b, c.a}].push_back({g.glyph, {o.x + g.x, o.y - g.y + shiftOf(g)}});
  }
  auto typesetter = Typesetter::create();
  for (const auto& [key, glyphs] : runs) {
    auto [size, r, g, b, a] = key;
    gc->drawGlyphs(typesetter->fontFile(), size, glyphs, ui::Color::rgb(r, g, b, a));
  }
  for (std::size_t i = 0; i < rules.size(); ++i) {
    ui::Rgba c = box_->rules[i].color.value_or(base);
    gc->setFillColor(ui::Color::rgb(c.r, c.g, c.b, c.a));
    const ui::Rect& r = rules[i];
    if (box_->rules[i].roundEnds) gc->fillPath(ui::BezierPath::roundedRect(r, std::min(r.width(), r.height()) / 2));
    else gc->fillRect(r);
  }
}

std::string MTMathUILabel::describeState() const {
  std::string s = " latex=\"" + latex_ + "\"";
  // Reported even when displayErrorInline is off and the view draws nothing.
  if (error_) s += " error=\"" + *error_ + "\"";
  return s;
}

}  // namespace platform::math
