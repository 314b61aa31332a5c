#pragma once

#include "platform/foundation/Files.h"

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

namespace measurement::testing {

// Counts the atomic writes of files named `fileName` (any file when empty)
// while it lives; can make the next ones fail just before the rename.
class WriteSpy {
 public:
  explicit WriteSpy(std::string fileName = {})
      : fault_([this, fileName](platform::files::AtomicWriteStage stage,
                                const std::filesystem::path& target) -> std::optional<platform::Error> {
          if (stage != platform::files::AtomicWriteStage::TemporaryFlushed) return std::nullopt;
          if (!fileName.empty() && target.filename() != fileName) return std::nullopt;
          ++writes_;
          if (failing_) return platform::Error{"injected failure"};
          return std::nullopt;
        }) {}
  int writes() const { return writes_; }
  void failWrites(bool failing) { failing_ = failing; }

 private:
  std::atomic<int> writes_ = 0;
  std::atomic<bool> failing_ = false;
  platform::files::ScopedAtomicWriteFault fault_;
};

}  // namespace measurement::testing
