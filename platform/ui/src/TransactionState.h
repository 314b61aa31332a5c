#pragma once

#include <functional>
#include <memory>

namespace platform::ui::detail {

// One open or committed transaction: how many of its animations still run.
struct TransactionState {
  int pending = 0;
  bool committed = false;
  bool fired = false;
  std::function<void()> completion;

  void animationStarted();
  void animationStopped();
  void fire();
};

// The innermost open transaction, or none.
std::shared_ptr<TransactionState> currentTransaction();

}  // namespace platform::ui::detail
