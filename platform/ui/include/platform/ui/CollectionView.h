/*
 * A scrolling view of items whose content comes from outside: a data source supplies the counts
 * and the cells, and a delegate may supply item sizes and hear about selection. Both are held
 * weakly, so their owner must keep them alive. Item rectangles are stored apart from the cells, so
 * an item can have a position without having a cell. Cells on show are keyed by index path, and
 * the pool holds those waiting for reuse.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/IndexPath.h"
#include "platform/ui/ReusePool.h"
#include "platform/ui/ScrollView.h"

namespace platform::ui {

class CollectionView;

class CollectionViewCell : public View {
 public:
  explicit CollectionViewCell(Rect frame = {0, 0, 50, 50});
  std::string className() const override { return "UICollectionViewCell"; }
  const std::string& reuseIdentifier() const { return reuseIdentifier_; }
  const std::shared_ptr<View>& contentView() const { return contentView_; }
  virtual void prepareForReuse() {}
  // contentView_ is dereferenced without a check, so it must be set before the first layout pass.
  // Using bounds rather than frame keeps the content at the cell's own origin wherever the cell is
  // placed.
  void layoutSubviews() override { contentView_->setFrame(bounds()); }

 private:
  // Outsiders can only read the identifier; friendship lets the collection view write it.
  friend class CollectionView;
  std::string reuseIdentifier_;
  std::shared_ptr<View> contentView_;
};

class CollectionViewDataSource {
 public:
  virtual ~CollectionViewDataSource() = default;
  virtual int numberOfSections(CollectionView&) { return 1; }
  virtual int numberOfItems(CollectionView&, int section) = 0;
  virtual std::shared_ptr<CollectionViewCell> cellForItem(CollectionView&, IndexPath) = 0;
};

// The flow layout's delegate questions.
class CollectionViewDelegateFlowLayout {
 public:
  virtual ~CollectionViewDelegateFlowLayout() = default;
  // nullopt means the delegate has no size of its own for this item.
  virtual std::optional<Size> sizeForItem(CollectionView&, IndexPath) { return std::nullopt; }
  virtual void didSelectItem(CollectionView&, IndexPath) {}
};

enum class ScrollDirection { Vertical, Horizontal };

// Items in a single line (horizontal) or wrapping rows (vertical); only
// visible items have cells, others are pooled per identifier.
class CollectionView : public ScrollView {
 public:
  using CellFactory = std::function<std::shared_ptr<CollectionViewCell>()>;
  explicit CollectionView(Rect frame = {}) : ScrollView(frame) {}
  std::string className() const override { return "UICollectionView"; }

  std::weak_ptr<CollectionViewDataSource> dataSource;
  std::weak_ptr<CollectionViewDelegateFlowLayout> delegate;
  ScrollDirection scrollDirection = ScrollDirection::Vertical;
  Size itemSize{50, 50};
  double minimumLineSpacing = 10;
  double minimumInteritemSpacing = 10;
  EdgeInsets sectionInset;

  void registerCell(const std::string& identifier, CellFactory factory);
  void registerNib(const std::string& nibName, const std::string& identifier);
  std::shared_ptr<CollectionViewCell> dequeueReusableCell(const std::string& identifier);

  void reloadData();
  int numberOfItems(int section) const;
  Rect rectForItem(IndexPath indexPath) const;
  std::shared_ptr<CollectionViewCell> cellForItem(IndexPath indexPath) const;
  std::vector<std::shared_ptr<CollectionViewCell>> visibleCells() const;
  bool tapItem(IndexPath indexPath);
  // The item under the point (content coordinates), if any.
  std::optional<IndexPath> indexPathForItem(Point point) const;
  bool tapAt(Point point) override;

  // Overridden because the offset decides which items are visible, and so which need cells.
  void setContentOffset(Point offset, bool animated = false) override;
  void layoutSubviews() override;
  std::string describeState() const override;

 private:
  void computeGeometry();
  void updateVisibleCells();
  std::vector<std::vector<Rect>> frames_;
  // Ordered by section, then row, through IndexPath's defaulted comparison: [0,5] comes before
  // [1,0].
  std::map<IndexPath, std::shared_ptr<CollectionViewCell>> visible_;
  detail::ReusePool<CollectionViewCell> pool_;
  bool loaded_ = false;
};

}  // namespace platform::ui
