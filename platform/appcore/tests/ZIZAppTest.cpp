#include "platform/appcore/ZIZApp.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/Console.h"

namespace platform::appcore {
namespace {

class ZIZAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ZIZApp::resetForTesting(); }
  void TearDown() override { ZIZApp::resetForTesting(); }
};

TEST_F(ZIZAppTest, ConfigureRunsComponentsOnceInOrder) {
  std::vector<std::string> ran;
  bool configuredWhileStarting = false;
  ZIZApp::registerComponent("first", [&] {
    ran.push_back("first");
    configuredWhileStarting = ZIZApp::isConfigured();
  });
  ZIZApp::registerComponent("second", [&] { ran.push_back("second"); });
  EXPECT_FALSE(ZIZApp::isConfigured());
  EXPECT_TRUE(ran.empty());

  ConsoleCapture console;
  ZIZApp::configure();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(configuredWhileStarting);
  EXPECT_TRUE(ZIZApp::isConfigured());
  EXPECT_TRUE(ZIZApp::isDefaultAppConfigured());
  EXPECT_TRUE(console.lines().empty());

  ZIZApp::configure();
  EXPECT_EQ(ran.size(), 2u);
  ASSERT_EQ(console.lines().size(), 1u);
  EXPECT_TRUE(console.contains("already configured"));
}

TEST_F(ZIZAppTest, LateComponentStartsAtOnceAndAThrowingOneDoesNotStopTheRest) {
  std::vector<std::string> ran;
  ZIZApp::registerComponent("broken", [] { throw std::runtime_error("no disk"); });
  ZIZApp::registerComponent("sound", [&] { ran.push_back("sound"); });
  ConsoleCapture console;
  ZIZApp::configure();
  EXPECT_EQ(ran, (std::vector<std::string>{"sound"}));
  EXPECT_TRUE(console.contains("broken failed to start: no disk"));

  ZIZApp::registerComponent("late", [&] { ran.push_back("late"); });
  EXPECT_EQ(ran, (std::vector<std::string>{"sound", "late"}));
}

TEST_F(ZIZAppTest, ResetForgetsConfigurationAndComponents) {
  int runs = 0;
  ZIZApp::registerComponent("counted", [&] { ++runs; });
  ZIZApp::resetForTesting();
  ZIZApp::configure();
  EXPECT_EQ(runs, 0);
  ZIZApp::resetForTesting();
  EXPECT_FALSE(ZIZApp::isConfigured());
}

}  // namespace
}  // namespace platform::appcore
