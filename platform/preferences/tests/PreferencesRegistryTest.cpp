/*
 * Checks the registry that hands out one shared UserDefaults for each domain name. Handles for the
 * same name must be the same object, so a change made through one shows in the other, and a second
 * registry must find the saved values in the files.
 */
#include "platform/preferences/Preferences.h"

#include <gtest/gtest.h>

#include <string>

#include "PreferencesFixture.h"

namespace platform {
namespace {

using PreferencesRegistryTest = PreferencesTest;

TEST_F(PreferencesRegistryTest, EveryUserOfADomainSharesOneObject) {
  Preferences preferences(container, "org.example.app", options());
  auto standard = preferences.standard();
  EXPECT_EQ(standard->domain(), "org.example.app");
  EXPECT_EQ(preferences.suite(""), standard);
  EXPECT_EQ(preferences.suite("org.example.app"), standard);

  auto suite = preferences.suite("APMAnalyticsSuiteName");
  ASSERT_NE(suite, nullptr);
  EXPECT_EQ(preferences.suite("APMAnalyticsSuiteName"), suite);
  EXPECT_NE(suite, standard);

  // A change through one handle is seen through another.
  preferences.suite("APMAnalyticsSuiteName")->set("k", 1);
  EXPECT_EQ(suite->integer("k"), 1);
  standard->set("s", 2);
  // The clock stands still here, so no planned write comes due. This call puts both domains on
  // disk for `later` to read.
  EXPECT_TRUE(preferences.synchronizeAll());

  Preferences later(container, "org.example.app", options());
  EXPECT_EQ(later.standard()->integer("s"), 2);
  EXPECT_EQ(later.suite("APMAnalyticsSuiteName")->integer("k"), 1);
}

TEST_F(PreferencesRegistryTest, ASuiteNameThatCannotNameAFileIsRefused) {
  Preferences preferences(container, "org.example.app", options());
  for (const char* name : {"..", "a/b", "."}) {
    SCOPED_TRACE(name);
    // Without this, the line logged for the previous name would satisfy the check below.
    capture.clear();
    EXPECT_EQ(preferences.suite(name), nullptr);
    EXPECT_TRUE(capture.contains("Refused the preferences suite name"));
  }
  EXPECT_THROW(Preferences(container, "", options()), std::invalid_argument);
}

}  // namespace
}  // namespace platform
