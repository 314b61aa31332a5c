#pragma once

#include "measurement/foundation/APMConfigStore.h"

#include "platform/foundation/Plist.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace measurement::testing {

// Preferences that live in memory only: for programs that run a store's
// reader or writer many times a second (fuzz targets), where a file per
// change would cost more than the code under test. Not thread-safe.
class MemoryConfigStore final : public APMConfigStore {
 public:
  std::optional<platform::plist::Value> objectForKey(std::string_view key) override {
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }
  bool setObject(std::optional<platform::plist::Value> value, std::string_view key) override {
    if (value) {
      values_.insert_or_assign(std::string(key), std::move(*value));
    } else if (auto found = values_.find(key); found != values_.end()) {
      values_.erase(found);
    }
    return true;
  }
  void clearAllData() override { values_.clear(); }
  void synchronize() override {}

 private:
  std::map<std::string, platform::plist::Value, std::less<>> values_;
};

}  // namespace measurement::testing
