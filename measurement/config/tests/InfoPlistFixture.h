/*
 * Replaces the process-wide main bundle with one rooted in a temporary directory, and puts the
 * earlier bundle back when the object goes out of scope.
 */
#pragma once

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/PlistXml.h"
#include "platform/foundation/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace measurement::testing {

// The application's package replaced by one whose Info.plist holds `info`.
class ScopedInfoPlist {
 public:
  // The current bundle is saved in the initializer, before setMain() replaces it.
  explicit ScopedInfoPlist(platform::plist::Dictionary info) : previous_(platform::Bundle::main()) {
    EXPECT_TRUE(platform::plist::writeXmlFile(directory_.path() / "Info.plist",
                                              platform::plist::Value(std::move(info))));
    platform::Bundle::setMain(std::make_shared<platform::Bundle>(
        directory_.path(), std::vector<std::string>{"en"}, [](std::string_view) {}));
  }
  ~ScopedInfoPlist() { platform::Bundle::setMain(previous_); }
  ScopedInfoPlist(const ScopedInfoPlist&) = delete;
  ScopedInfoPlist& operator=(const ScopedInfoPlist&) = delete;

 private:
  // Members outlive the destructor's body, so the earlier bundle is back in place before this
  // directory is destroyed.
  platform::TemporaryDirectory directory_;
  std::shared_ptr<const platform::Bundle> previous_;
};

}  // namespace measurement::testing
