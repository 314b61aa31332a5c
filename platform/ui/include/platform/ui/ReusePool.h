#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform::ui::detail {

// Cells waiting for reuse and the factories that make new ones, per reuse
// identifier. `Cell` has prepareForReuse(); `stamp` records the identifier on
// a new cell.
template <class Cell>
class ReusePool {
 public:
  using Factory = std::function<std::shared_ptr<Cell>()>;

  void registerFactory(const std::string& identifier, Factory factory) { factories_[identifier] = std::move(factory); }

  std::shared_ptr<Cell> dequeue(const std::string& identifier,
                                const std::function<void(Cell&, const std::string&)>& stamp) {
    auto& pool = pool_[identifier];
    if (!pool.empty()) {
      auto cell = pool.back();
      pool.pop_back();
      cell->prepareForReuse();
      return cell;
    }
    auto it = factories_.find(identifier);
    if (it == factories_.end()) return nullptr;
    auto cell = it->second();
    if (cell) stamp(*cell, identifier);
    return cell;
  }

  void give(const std::string& identifier, std::shared_ptr<Cell> cell) {
    if (!identifier.empty()) pool_[identifier].push_back(std::move(cell));
  }

  std::size_t count(const std::string& identifier) const {
    auto it = pool_.find(identifier);
    return it == pool_.end() ? 0 : it->second.size();
  }

 private:
  std::map<std::string, std::vector<std::shared_ptr<Cell>>> pool_;
  std::map<std::string, Factory> factories_;
};

}  // namespace platform::ui::detail
