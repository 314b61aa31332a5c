#pragma once

#include <memory>

namespace platform {

namespace detail {
struct DelayedItem;
}

// Handle to one block queued with `asyncAfter`. Copies share the block.
// A default-made token refers to nothing.
class CancelToken {
 public:
  CancelToken() = default;

  // Stops the block from running. Answers true when the block will never
  // run (it had not started, or was already cancelled) and false when it has
  // started or finished. Safe from any thread, including the block's queue.
  bool cancel();
  bool isCancelled() const;
  // Whether the token refers to a block.
  bool valid() const { return item_ != nullptr; }

 private:
  friend class DispatchQueue;
  explicit CancelToken(std::shared_ptr<detail::DelayedItem> item) : item_(std::move(item)) {}

  std::shared_ptr<detail::DelayedItem> item_;
};

}  // namespace platform
