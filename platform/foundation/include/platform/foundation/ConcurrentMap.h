#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

namespace platform {

// A map that threads may read and write at once. Each operation holds the
// map's lock for its own length only: readers share it, writers hold it
// alone. Reads answer copies; a change that depends on what is there (read,
// decide, write) goes through `update`, which does all three under one lock.
// Keys compare with `Compare`, transparent by default, so std::string keys
// are found by std::string_view without a copy.
//
// The callbacks of `read`, `update` and `forEach` run under the lock: they
// must not reach this map again.
template <class Key, class Value, class Compare = std::less<>>
class ConcurrentMap {
 public:
  using Map = std::map<Key, Value, Compare>;

  ConcurrentMap() = default;
  explicit ConcurrentMap(Map values) : map_(std::move(values)) {}
  ConcurrentMap(const ConcurrentMap&) = delete;
  ConcurrentMap& operator=(const ConcurrentMap&) = delete;

  template <class K>
  std::optional<Value> get(const K& key) const {
    std::shared_lock lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
  }

  template <class K>
  bool contains(const K& key) const {
    std::shared_lock lock(mutex_);
    return map_.find(key) != map_.end();
  }

  // Answers what `reader` answers when called with the value under `key`, or
  // with null when there is none.
  template <class K, class Reader>
  decltype(auto) read(const K& key, Reader&& reader) const {
    std::shared_lock lock(mutex_);
    auto it = map_.find(key);
    return std::forward<Reader>(reader)(it == map_.end() ? nullptr : &it->second);
  }

  void set(Key key, Value value) {
    std::unique_lock lock(mutex_);
    map_.insert_or_assign(std::move(key), std::move(value));
  }

  // Whether there was a value to remove.
  template <class K>
  bool erase(const K& key) {
    std::unique_lock lock(mutex_);
    auto it = map_.find(key);
    if (it == map_.end()) return false;
    map_.erase(it);
    return true;
  }

  void clear() {
    std::unique_lock lock(mutex_);
    map_.clear();
  }

  // Replaces every entry at once.
  void assign(Map values) {
    std::unique_lock lock(mutex_);
    map_ = std::move(values);
  }

  // Calls `change` with the slot of `key` (empty when there is no value),
  // then keeps what the slot holds (an empty slot removes the key). Answers
  // what `change` answers. `Key` must be constructible from `K`.
  template <class K, class Change>
  decltype(auto) update(const K& key, Change&& change) {
    std::unique_lock lock(mutex_);
    auto it = map_.find(key);
    std::optional<Value> slot;
    if (it != map_.end()) slot.emplace(std::move(it->second));
    struct Store {
      Map& map;
      typename Map::iterator it;
      const K& key;
      std::optional<Value>& slot;
      ~Store() {
        if (slot) {
          if (it != map.end()) it->second = std::move(*slot);
          else map.emplace(Key(key), std::move(*slot));
        } else if (it != map.end()) {
          map.erase(it);
        }
      }
    } store{map_, it, key, slot};
    return std::forward<Change>(change)(slot);
  }

  // Calls `visit(key, value)` for each entry in key order.
  template <class Visitor>
  void forEach(Visitor&& visit) const {
    std::shared_lock lock(mutex_);
    for (const auto& [key, value] : map_) visit(key, value);
  }

  Map snapshot() const {
    std::shared_lock lock(mutex_);
    return map_;
  }

  std::size_t size() const {
    std::shared_lock lock(mutex_);
    return map_.size();
  }

  bool empty() const { return size() == 0; }

 private:
  mutable std::shared_mutex mutex_;
  Map map_;
};

}  // namespace platform
