/*
 * Lays out a data source's items in wrapping lines or one horizontal row, and holds cells only for
 * those that overlap the bounds. computeGeometry caches one frame per item in frames_;
 * updateVisibleCells compares these with bounds() and moves cells between visible_ and pool_. The
 * frames must be computed first, since the visible set is read from them. reloadData does both and
 * replaces the cells, while scrolling repeats only the second step.
 */
#include "platform/ui/CollectionView.h"

#include <algorithm>

#include "platform/ui/Nib.h"

namespace platform::ui {

CollectionViewCell::CollectionViewCell(Rect frame) : View(frame), contentView_(std::make_shared<View>(bounds())) {
  addSubview(contentView_);
}

void CollectionView::registerCell(const std::string& identifier, CellFactory factory) {
  pool_.registerFactory(identifier, std::move(factory));
}

void CollectionView::registerNib(const std::string& nibName, const std::string& identifier) {
  pool_.registerFactory(identifier, [nibName] {
    // The cast gives null when the nib's object is not a CollectionViewCell.
    return std::dynamic_pointer_cast<CollectionViewCell>(Nib::instantiate(nibName));
  });
}

std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableCell(const std::string& identifier) {
  // The identifier is written into the cell because it is the key under which the cell later goes
  // back to the pool.
  return pool_.dequeue(identifier, [](CollectionViewCell& cell, const std::string& id) { cell.reuseIdentifier_ = id; });
}

// Answers from the cached frames, not the data source, so it is 0 until the geometry has been
// computed.
int CollectionView::numberOfItems(int section) const {
  if (section < 0 || section >= static_cast<int>(frames_.size())) return 0;
  return static_cast<int>(frames_[static_cast<std::size_t>(section)].size());
}

void CollectionView::computeGeometry() {
  frames_.clear();
  auto ds = dataSource.lock();
  auto dg = delegate.lock();
  if (!ds) {
    contentSize = {};
    return;
  }
  bool horizontal = scrollDirection == ScrollDirection::Horizontal;
  // The position carries over between sections, so a section's first item follows the last item of
  // the one before.
  double x = sectionInset.left, y = sectionInset.top, lineExtent = 0, maxX = 0, maxY = 0;
  for (int s = 0; s < std::max(0, ds->numberOfSections(*this)); ++s) {
    std::vector<Rect> items;
    for (int i = 0; i < std::max(0, ds->numberOfItems(*this, s)); ++i) {
      Size size = dg ? dg->sizeForItem(*this, {s, i}).value_or(itemSize) : itemSize;
      if (horizontal) {
        items.push_back({x, y, size.width, size.height});
        x += size.width + minimumLineSpacing;
      } else {
        // Wraps when the item would cross the right inset. With width 100, insets and spacing of
        // 10 and items 30 wide, items start at 10 and 50, and the third, at 90, moves down. The
        // first test keeps an item wider than the line from wrapping again and leaving an empty
        // line.
        if (x > sectionInset.left && x + size.width > bounds().width() - sectionInset.right) {
          x = sectionInset.left;
          y += lineExtent + minimumLineSpacing;
          lineExtent = 0;
        }
        items.push_back({x, y, size.width, size.height});
        x += size.width + minimumInteritemSpacing;
        lineExtent = std::max(lineExtent, size.height);
      }
      maxX = std::max(maxX, items.back().maxX());
      maxY = std::max(maxY, items.back().maxY());
    }
    frames_.push_back(std::move(items));
  }
  // Only the scrolling direction grows with the items; the other takes the view's own extent.
  contentSize = horizontal ? Size{maxX + sectionInset.right, bounds().height()}
                           : Size{bounds().width(), maxY + sectionInset.bottom};
}

Rect CollectionView::rectForItem(IndexPath p) const {
  if (p.row < 0 || p.row >= numberOfItems(p.section)) return {};
  return frames_[static_cast<std::size_t>(p.section)][static_cast<std::size_t>(p.row)];
}

void CollectionView::updateVisibleCells() {
  if (!loaded_) return;
  Rect vis = bounds();
  std::vector<IndexPath> wanted;
  for (int s = 0; s < static_cast<int>(frames_.size()); ++s)
    for (int i = 0; i < numberOfItems(s); ++i)
      if (!rectForItem({s, i}).intersection(vis).isEmpty()) wanted.push_back({s, i});
  // Cells that left the view are returned before new ones are requested, so the data source can
  // reuse them in the same pass. The binary search depends on wanted being in ascending order,
  // which the section and row loops produce.
  for (auto it = visible_.begin(); it != visible_.end();) {
    if (!std::binary_search(wanted.begin(), wanted.end(), it->first)) {
      it->second->removeFromSuperview();
      pool_.give(it->second->reuseIdentifier_, it->second);
      it = visible_.erase(it);
    } else {
      ++it;
    }
  }
  auto ds = dataSource.lock();
  for (const auto& p : wanted) {
    auto& slot = visible_[p];
    if (!slot) {
      slot = ds ? ds->cellForItem(*this, p) : nullptr;
      // An empty slot is removed again, so visible_ holds no null cells and the next update asks
      // for this item once more.
      if (!slot) {
        visible_.erase(p);
        continue;
      }
      addSubview(slot);
    }
    // Applies to cells that stayed as well, since their frames may have moved.
    slot->setFrame(rectForItem(p));
    slot->layoutIfNeeded();
  }
}

void CollectionView::reloadData() {
  // Set first, because updateVisibleCells does nothing until it is true.
  loaded_ = true;
  for (auto& [p, c] : visible_) {
    c->removeFromSuperview();
    pool_.give(c->reuseIdentifier_, c);
  }
  visible_.clear();
  computeGeometry();
  updateVisibleCells();
}

std::shared_ptr<CollectionViewCell> CollectionView::cellForItem(IndexPath p) const {
  auto it = visible_.find(p);
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<CollectionViewCell>> CollectionView::visibleCells() const {
  std::vector<std::shared_ptr<CollectionViewCell>> out;
  for (const auto& [p, c] : visible_) out.push_back(c);
  return out;
}

bool CollectionView::tapItem(IndexPath p) {
  // Only an item that has a cell can be tapped. The result is true even when no delegate is there
  // to be told.
  if (!cellForItem(p)) return false;
  if (auto dg = delegate.lock()) dg->didSelectItem(*this, p);
  return true;
}

// The point is in the same coordinates as the item frames; if frames overlap, the earliest item
// wins.
std::optional<IndexPath> CollectionView::indexPathForItem(Point point) const {
  for (std::size_t s = 0; s < frames_.size(); ++s) {
    for (std::size_t i = 0; i < frames_[s].size(); ++i) {
      if (frames_[s][i].contains(point)) return IndexPath{static_cast<int>(s), static_cast<int>(i)};
    }
  }
  return std::nullopt;
}

bool CollectionView::tapAt(Point point) {
  const auto item = indexPathForItem(point);
  return item && tapItem(*item);
}

void CollectionView::setContentOffset(Point offset, bool animated) {
  // The offset must change before the cells are chosen for it.
  ScrollView::setContentOffset(offset, animated);
  updateVisibleCells();
}

void CollectionView::layoutSubviews() {
  if (!loaded_) {
    reloadData();
    return;
  }
  // The line breaks depend on the width of the bounds, so frames are recomputed on layout, while
  // cells still in view are kept.
  computeGeometry();
  updateVisibleCells();
}

std::string CollectionView::describeState() const {
  int n = 0;
  for (int s = 0; s < static_cast<int>(frames_.size()); ++s) n += numberOfItems(s);
  return ScrollView::describeState() + " items=" + std::to_string(n);
}

}  // namespace platform::ui
