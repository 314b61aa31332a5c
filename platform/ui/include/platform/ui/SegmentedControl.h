#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Control.h"
#include "platform/ui/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"

namespace platform::ui {

// A row of segments, each with a title or an image. Each segment is a plain
// subview holding an image view and a label (the application walks them).
// The control draws its own track (unless it has a background colour), a
// rounded thumb behind the selected segment and separators between the
// other segments, in colours that follow the interface style.
class SegmentedControl : public Control {
 public:
  static constexpr int kNoSegment = -1;
  explicit SegmentedControl(std::vector<std::string> titles = {}, Rect frame = {});
  std::string className() const override { return "UISegmentedControl"; }

  std::size_t numberOfSegments() const { return segments_.size(); }
  void insertSegment(const std::string& title, std::size_t index);
  void insertSegment(std::shared_ptr<const Image> image, std::size_t index);
  void setTitle(const std::string& title, std::size_t segment);
  void setImage(std::shared_ptr<const Image> image, std::size_t segment);

  int selectedSegmentIndex() const { return selected_; }
  // Programmatic selection sends no action; out-of-range selects none.
  void setSelectedSegmentIndex(int index);
  // A finger tap on a segment: selects it and sends value-changed.
  bool tapSegment(std::size_t segment);
  // The segment under the point.
  bool tapAt(Point point) override;

  std::optional<Color> selectedSegmentTintColor;  // none: the thumb colour of the style

  static constexpr double kDefaultCornerRadius = 8;
  static constexpr double kThumbInset = 2;
  // The thumb's frame, in the control's coordinates; empty without a selection.
  Rect thumbRect() const;

  void layoutSubviews() override;
  Size intrinsicContentSize() const override;
  std::string describeState() const override;
  void drawRect(const Rect& rect) override;

 private:
  struct Segment {
    std::shared_ptr<View> view;
    std::shared_ptr<ImageView> imageView;
    std::shared_ptr<Label> label;
  };
  Segment makeSegment();
  std::vector<Segment> segments_;
  int selected_ = kNoSegment;
};

}  // namespace platform::ui
