/*
 * Checks the values the foundation layer reads through its hooks, first with nothing bound and
 * then with some hooks replaced. Each set is installed by a scoped object, and the free functions
 * consult whichever set is current.
 */
#include "measurement/foundation/FoundationHooks.h"

#include "measurement/foundation/APMMonitor.h"

#include <gtest/gtest.h>

namespace measurement {
namespace {

TEST(FoundationHooks, DefaultsUntilTheEngineBindsThem) {
  {
    // Installs an empty set, so the defaults are tested whatever was bound before; the block ends
    // its scope before the second set is installed.
    ScopedFoundationHooks hooks(FoundationHooks{});
    EXPECT_EQ(maxPublicEventParameterValueLength(), 500);
    EXPECT_EQ(maxInternalEventParameterValueLength(), 500);
    EXPECT_EQ(maxPublicEventParams(), 100);
    EXPECT_TRUE(itemScopedCustomParameterEnabled());
    EXPECT_EQ(maxItemScopedCustomParameters(), 27);
    EXPECT_EQ(adIDCacheTime(), 1);
    EXPECT_FALSE(gateIDFAOnATTMASEnabled());
    EXPECT_FALSE(isAnalyticsStorageDenied());
    EXPECT_FALSE(isAdStorageDenied());
    EXPECT_EQ(controllerIdentity(), nullptr);
    // With no hook bound, logging an event must simply return.
    logInternalEvent("auto", "_err", {{"_err", std::int64_t{4}}});
  }

  std::vector<std::string> logged;
  FoundationHooks bound;
  bound.maxPublicEventParameterValueLength = [] { return 200; };
  bound.isAdStorageDenied = [] { return true; };
  // Captures the list by reference; it is declared before the scoped hooks and so outlives them.
  bound.logInternalEvent = [&](std::string_view origin, std::string_view name, const InternalEventParameters& p) {
    logged.push_back(std::string(origin) + " " + std::string(name) + " " + std::to_string(p.size()));
  };
  ScopedFoundationHooks hooks(std::move(bound));
  EXPECT_EQ(maxPublicEventParameterValueLength(), 200);
  // The internal maximum never goes below 256.
  EXPECT_EQ(maxInternalEventParameterValueLength(), 256);
  EXPECT_TRUE(isAdStorageDenied());
  logInternalEvent("auto", "_err", {{"_err", std::int64_t{4}}, {"_ev", std::string("name")}});
  EXPECT_EQ(logged, std::vector<std::string>{"auto _err 2"});
}

}  // namespace
}  // namespace measurement
