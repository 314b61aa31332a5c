/*
 * Shows a row of equal-width segments with at most one selected. The control draws the track,
 * separators and thumb itself, while each segment is a subview holding a label and an image view,
 * of which the setters show one and hide the other. Taps at a point are turned into an index and
 * go through tapSegment, which sends ValueChanged; setting the index from code sends nothing.
 * Layout, hit testing and drawing each divide the width by the segment count and must stay in
 * step.
 */
#include "platform/ui/SegmentedControl.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/GraphicsContext.h"

namespace platform::ui {

namespace {
// The platform's own colours for the parts of the control.
Color trackColor() { return Color::dynamic({118 / 255.0, 118 / 255.0, 128 / 255.0, 0.12}, {118 / 255.0, 118 / 255.0, 128 / 255.0, 0.24}); }
Color thumbColor() { return Color::dynamic({1, 1, 1, 1}, {99 / 255.0, 99 / 255.0, 102 / 255.0, 1}); }
Color separatorColor() { return Color::dynamic({60 / 255.0, 60 / 255.0, 67 / 255.0, 0.29}, {84 / 255.0, 84 / 255.0, 88 / 255.0, 0.6}); }
}  // namespace

SegmentedControl::SegmentedControl(std::vector<std::string> titles, Rect frame) : Control(frame) {
  overridesDrawRect = true;
  for (std::size_t i = 0; i < titles.size(); ++i) insertSegment(titles[i], i);
}

SegmentedControl::Segment SegmentedControl::makeSegment() {
  Segment s{std::make_shared<View>(), std::make_shared<ImageView>(), std::make_shared<Label>()};
  s.label->textAlignment = TextAlignment::Center;
  s.label->font = Font::systemFont(13, FontWeight::Medium);
  s.imageView->contentMode = ContentMode::Center;
  s.view->addSubview(s.imageView);
  s.view->addSubview(s.label);
  return s;
}

void SegmentedControl::insertSegment(const std::string& title, std::size_t index) {
  index = std::min(index, segments_.size());
  Segment s = makeSegment();
  s.label->setText(title);
  s.imageView->setHidden(true);
  // The segment's view goes in at the same index as its entry in segments_, so the two orders
  // match.
  insertSubview(s.view, index);
  segments_.insert(segments_.begin() + static_cast<std::ptrdiff_t>(index), s);
  // The selection follows its segment: with 1 selected, inserting at 0 makes it 2, while inserting
  // at 2 leaves it at 1.
  if (selected_ >= static_cast<int>(index)) ++selected_;
  setNeedsLayout();
  setNeedsDisplay();
}

void SegmentedControl::insertSegment(std::shared_ptr<const Image> image, std::size_t index) {
  insertSegment(std::string(), index);
  // The index is clamped again to find where the segment landed: index 9 with three segments goes
  // in at 3, and the size is now 4, so this also gives 3.
  setImage(std::move(image), std::min(index, segments_.size() - 1));
}

void SegmentedControl::setTitle(const std::string& title, std::size_t segment) {
  if (segment >= segments_.size()) return;
  segments_[segment].label->setText(title);
  segments_[segment].label->setHidden(false);
  // Clearing the image matters beyond hiding it, since intrinsicContentSize measures the image
  // whenever one is set.
  segments_[segment].imageView->image = nullptr;
  segments_[segment].imageView->setHidden(true);
}

void SegmentedControl::setImage(std::shared_ptr<const Image> image, std::size_t segment) {
  if (segment >= segments_.size()) return;
  segments_[segment].imageView->image = std::move(image);
  segments_[segment].imageView->setHidden(false);
  segments_[segment].label->setText("");
  segments_[segment].label->setHidden(true);
}

void SegmentedControl::setSelectedSegmentIndex(int index) {
  // An index out of range clears the selection instead of being clamped to the nearest segment.
  selected_ = index >= 0 && index < static_cast<int>(segments_.size()) ? index : kNoSegment;
  setNeedsDisplay();
}

bool SegmentedControl::tapSegment(std::size_t segment) {
  if (!acceptsTouches() || segment >= segments_.size()) return false;
  // The selection is stored before the actions go out, so a handler that reads it gets the new
  // one.
  selected_ = static_cast<int>(segment);
  setNeedsDisplay();
  sendActions(ControlEvent::ValueChanged);
  return true;
}

bool SegmentedControl::tapAt(Point point) {
  if (segments_.empty() || bounds().width() <= 0) return false;
  // Segments share the width equally, as the layout places them.
  const double width = bounds().width() / static_cast<double>(segments_.size());
  // Rounding down before the range check matters: a point just left of the control gives -1 and is
  // rejected, where a plain cast would make it 0. With three segments over 300 points, 150 gives 1
  // and 300 gives 3, which is also rejected.
  const double index = std::floor((point.x - bounds().x()) / width);
  if (index < 0 || index >= static_cast<double>(segments_.size())) return false;
  return tapSegment(static_cast<std::size_t>(index));
}

void SegmentedControl::layoutSubviews() {
  if (segments_.empty()) return;
  double w = bounds().width() / static_cast<double>(segments_.size());
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    auto& s = segments_[i];
    Rect r{w * static_cast<double>(i), 0, w, bounds().height()};
    s.view->setFrame(r);
    Rect inner{0, 0, w, r.height()};
    s.label->setFrame(inner);
    Size img = s.imageView->image ? s.imageView->image->size() : Size{};
    // By default the image keeps its own size and is centred, so one 20 wide in a segment 100 wide
    // starts at 40. ScaleAspectFit gives the image view the whole segment less a margin of 4
    // instead.
    s.imageView->setFrame(s.imageView->contentMode == ContentMode::ScaleAspectFit
                              ? inner.insetBy(4, 4)
                              : Rect{inner.midX() - img.width / 2, inner.midY() - img.height / 2, img.width, img.height});
  }
}

Size SegmentedControl::intrinsicContentSize() const {
  double w = 0;
  for (const auto& s : segments_) {
    Size t = s.imageView->image ? s.imageView->image->size() : s.label->intrinsicContentSize();
    // The widest segment sets the width for all, with 16 added as padding: contents 30 and 50 wide
    // give 66 each and 132 in total.
    w = std::max(w, t.width + 16);
  }
  return {w * static_cast<double>(segments_.size()), 32};
}

Rect SegmentedControl::thumbRect() const {
  // With nothing selected the rect is empty, which drawRect takes as no thumb to draw.
  if (selected_ == kNoSegment || segments_.empty()) return {};
  double w = bounds().width() / static_cast<double>(segments_.size());
  // With three segments over 300 points and index 1 selected, the thumb covers 100 to 200 before
  // the inset trims each side.
  return Rect{w * selected_, 0, w, bounds().height()}.insetBy(kThumbInset, kThumbInset);
}

void SegmentedControl::drawRect(const Rect&) {
  GraphicsContext* gc = GraphicsContext::current();
  if (!gc || segments_.empty()) return;
  Rect b{0, 0, bounds().width(), bounds().height()};
  double radius = layer().cornerRadius > 0 ? layer().cornerRadius : kDefaultCornerRadius;
  // A background colour set by the caller stands in for the track.
  if (!backgroundColor()) {
    gc->setFillColor(trackColor());
    gc->fillPath(BezierPath::roundedRect(b, radius));
  }
  // Separators stand only between two segments that are not selected: the
  // thumb needs none beside it.
  double w = b.width() / static_cast<double>(segments_.size());
  gc->setFillColor(separatorColor());
  for (int i = 1; i < static_cast<int>(segments_.size()); ++i) {
    if (i == selected_ || i - 1 == selected_) continue;
    // The line is one point wide, centred on the boundary, and covers the middle half of the
    // height: 8 to 24 in a control 32 high.
    gc->fillRect(gc->pixelAligned({w * i - 0.5, b.height() / 4, 1, b.height() / 2}));
  }
  Rect thumb = thumbRect();
  if (thumb.isEmpty()) return;
  gc->setFillColor(selectedSegmentTintColor.value_or(thumbColor()));
  // Taking the inset off the radius keeps the thumb's corners concentric with the track's; the
  // floor covers a radius smaller than the inset.
  gc->fillPath(BezierPath::roundedRect(thumb, std::max(0.0, radius - kThumbInset)));
}

std::string SegmentedControl::describeState() const {
  return Control::describeState() + " segments=" + std::to_string(segments_.size()) +
         " selected=" + std::to_string(selected_);
}

}  // namespace platform::ui
