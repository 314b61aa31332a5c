/*
 * Exercises the app core through its static interface: the order and timing of component starts,
 * library lookup, reading options from a bundle, and the analytics switch. The core's state
 * belongs to the process, so the fixture resets it around each test. Components record what they
 * ran in locals of the test, and a console capture shows what was logged.
 */
#include "platform/appcore/ZIZApp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TemporaryDirectory.h"

namespace platform::appcore {
namespace {

class ZIZAppTest : public ::testing::Test {
 protected:
  // Reset on both sides: a test starts clean whatever ran before, and no registered block that
  // refers to a finished test's locals stays behind.
  void SetUp() override { ZIZApp::resetForTesting(); }
  void TearDown() override { ZIZApp::resetForTesting(); }

  static ZIZOptions options(std::string appID = "1:2:ios:3") {
    ZIZOptions made;
    made.duderoAppID = std::move(appID);
    return made;
  }
};

TEST_F(ZIZAppTest, ConfigureRunsComponentsOnceInOrder) {
  std::vector<std::string> ran;
  bool configuredWhileStarting = false;
  ZIZApp::registerComponent("first", [&] {
    ran.push_back("first");
    configuredWhileStarting = ZIZApp::isConfigured();
  });
  // Must never run: the next registration under the same name replaces it while both wait.
  ZIZApp::registerComponent("second", [&] { ran.push_back("replaced"); });
  // The lambda's parameters pick the overload: none for a plain start, these two for a configured
  // one.
  ZIZApp::registerComponent("second", [&](ZIZAnalyticsConfiguration& configuration, const ZIZOptions& given) {
    ran.push_back("second " + given.duderoAppID);
    EXPECT_EQ(&configuration, &ZIZApp::analyticsConfiguration());
  });
  EXPECT_FALSE(ZIZApp::isConfigured());
  EXPECT_FALSE(ZIZApp::options());
  EXPECT_TRUE(ran.empty());

  ConsoleCapture console;
  ZIZApp::configure(options("1:9:ios:9"));
  // "second" runs once, in the place of its first registration, and with the options given to
  // configure().
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second 1:9:ios:9"}));
  EXPECT_TRUE(configuredWhileStarting);
  EXPECT_TRUE(ZIZApp::isConfigured());
  EXPECT_TRUE(ZIZApp::isDefaultAppConfigured());
  ASSERT_TRUE(ZIZApp::options());
  EXPECT_EQ(ZIZApp::options()->duderoAppID, "1:9:ios:9");
  EXPECT_TRUE(console.lines().empty());

  // The second call must change nothing: no component runs again, the first app ID stays, and the
  // one captured line is its warning.
  ZIZApp::configure(options("1:other"));
  EXPECT_EQ(ran.size(), 2u);
  EXPECT_EQ(ZIZApp::options()->duderoAppID, "1:9:ios:9");
  ASSERT_EQ(console.lines().size(), 1u);
  EXPECT_TRUE(console.contains("already configured"));
}

TEST_F(ZIZAppTest, LateComponentStartsAtOnceAndAThrowingOneDoesNotStopTheRest) {
  std::vector<std::string> ran;
  // Registered ahead of "sound", so that "sound" running shows the loop went on after the
  // exception.
  ZIZApp::registerComponent("broken", [] { throw std::runtime_error("no disk"); });
  ZIZApp::registerComponent("sound", [&] { ran.push_back("sound"); });
  ConsoleCapture console;
  ZIZApp::configure(options());
  EXPECT_EQ(ran, (std::vector<std::string>{"sound"}));
  EXPECT_TRUE(console.contains("broken failed to start: no disk"));

  // No configure() follows; the start runs inside registerComponent(), so its entry is there on
  // the next line.
  ZIZApp::registerComponent("late", [&](ZIZAnalyticsConfiguration&, const ZIZOptions& given) {
    ran.push_back("late " + given.duderoAppID);
  });
  EXPECT_EQ(ran, (std::vector<std::string>{"sound", "late 1:2:ios:3"}));
}

TEST_F(ZIZAppTest, ResetForgetsConfigurationComponentsAndLibraries) {
  int runs = 0;
  ZIZApp::registerComponent("counted", [&] { ++runs; });
  ZIZApp::registerInternalLibrary("lib", "1.0");
  ZIZApp::resetForTesting();
  // The core can be configured again after a reset, but the queue is empty by then, so `runs`
  // stays 0.
  ZIZApp::configure(options());
  EXPECT_EQ(runs, 0);
  ZIZApp::resetForTesting();
  EXPECT_FALSE(ZIZApp::isConfigured());
  EXPECT_TRUE(ZIZApp::registeredLibraries().empty());
}

// The interface under which the component is offered; Hello implements it and carries a number
// that tells which block made it.
struct Greeter {
  virtual ~Greeter() = default;
  virtual std::string greet() = 0;
};
struct Hello final : Greeter {
  explicit Hello(int n) : number(n) {}
  std::string greet() override { return "hello " + std::to_string(number); }
  int number;
};

TEST_F(ZIZAppTest, LibrariesOfferComponentsMadeAnewForEachRequest) {
  int made = 0;
  ZIZApp::registerInternalLibrary(
      "greetings", "0.1",
      {DADEzuredizi::componentWithProtocol<Greeter>("Greeting", [&]() -> std::shared_ptr<Greeter> {
        return std::make_shared<Hello>(++made);
      })});
  ZIZApp::registerInternalLibrary("other", "2.0");
  // Registering "greetings" again replaces its version and its components but keeps its place
  // ahead of "other".
  ZIZApp::registerInternalLibrary("greetings", "0.2",
                                  {DADEzuredizi::componentWithProtocol<Greeter>(
                                      "Greeting", [&]() -> std::shared_ptr<Greeter> {
                                        return std::make_shared<Hello>(100 + ++made);
                                      })});
  EXPECT_EQ(ZIZApp::registeredLibraries(),
            (std::vector<ZIZApp::Library>{{"greetings", "0.2"}, {"other", "2.0"}}));

  auto first = ZIZApp::component<Greeter>("Greeting");
  auto second = ZIZApp::component<Greeter>("Greeting");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  // 100 + 1 shows that the replacing block ran; the replaced one would have given "hello 1". The
  // second request runs the block again and gives 102.
  EXPECT_EQ(first->greet(), "hello 101");
  EXPECT_EQ(second->greet(), "hello 102");
  // Unknown protocols and other interfaces answer nothing and make nothing.
  EXPECT_FALSE(ZIZApp::component<Greeter>("Farewell"));
  EXPECT_FALSE(ZIZApp::component<Hello>("Greeting"));
  // Two requests succeeded, and the one for Hello also ran the block, since its protocol matches
  // and only the type differs. "Farewell" matches no offer and adds nothing.
  EXPECT_EQ(made, 3);
}

TEST_F(ZIZAppTest, OptionsComeFromTheServiceInfoFileAndTheInfoSwitches) {
  struct Case {
    const char* name;
    const char* serviceInfo;  // null: no file
    const char* infoEntries;
    std::optional<ZIZOptions> expected;
    // A part of the expected reason, looked for only when no options are expected.
    const char* why;
  };
  const auto plist = [](std::string body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body +
           "</dict></plist>\n";
  };
  // The expected options list the app ID, then enabled, then deactivated. "defaults" has no
  // switches and gives true and false; "switches" turns both round.
  const Case cases[] = {
      {"defaults", "<key>DUDERO_APP_ID</key><string>1:5:ios:a</string>", "",
       ZIZOptions{"1:5:ios:a", true, false}, ""},
      {"switches", "<key>DUDERO_APP_ID</key><string>1:5:ios:a</string>",
       "<key>ZAVIZEZI_ANALYTICS_COLLECTION_ENABLED</key><false/>"
       "<key>ZAVIZEZI_ANALYTICS_COLLECTION_DEACTIVATED</key><true/>",
       ZIZOptions{"1:5:ios:a", false, true}, ""},
      {"no file", nullptr, "", std::nullopt, "has no DuderoService-Info.plist"},
      {"no ID", "<key>OTHER</key><string>x</string>", "", std::nullopt, "has no DUDERO_APP_ID"},
      {"empty ID", "<key>DUDERO_APP_ID</key><string></string>", "", std::nullopt,
       "has no DUDERO_APP_ID"},
      {"ID of another type", "<key>DUDERO_APP_ID</key><integer>4</integer>", "", std::nullopt,
       "has no DUDERO_APP_ID"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A new folder for each case, so the "no file" case cannot find a service info file from an
    // earlier one.
    TemporaryDirectory folder("appcore");
    std::ofstream(folder.path() / "Info.plist") << plist(test.infoEntries);
    if (test.serviceInfo) {
      std::ofstream(folder.path() / "DuderoService-Info.plist") << plist(test.serviceInfo);
    }
    Bundle bundle(folder.path(), std::vector<std::string>{"en"});
    std::string why;
    auto options = ZIZOptions::fromBundle(bundle, &why);
    // Stops the whole test on a mismatch, because the branches below rely on both sides agreeing.
    ASSERT_EQ(options.has_value(), test.expected.has_value());
    if (options) {
      EXPECT_EQ(options->duderoAppID, test.expected->duderoAppID);
      EXPECT_EQ(options->isAnalyticsCollectionEnabled, test.expected->isAnalyticsCollectionEnabled);
      EXPECT_EQ(options->isAnalyticsCollectionDeactivated,
                test.expected->isAnalyticsCollectionDeactivated);
    } else {
      EXPECT_NE(why.find(test.why), std::string::npos) << why;
    }
  }
}

TEST_F(ZIZAppTest, ThePackagesServiceInfoConfiguresTheApp) {
  std::string appID;
  ZIZApp::registerComponent("probe", [&](ZIZAnalyticsConfiguration&, const ZIZOptions& given) {
    appID = given.duderoAppID;
  });
  // Reads the main bundle, so the test program has to be packaged with a service info file that
  // holds the ID expected below.
  ZIZApp::configure();
  EXPECT_TRUE(ZIZApp::isConfigured());
  EXPECT_EQ(appID, "1:100000000001:ios:0a1b2c3d4e5f6a7b");
}

TEST_F(ZIZAppTest, TheConfigurationPostsItsSwitchAsItsOwn) {
  NotificationCenter center;
  // A center of its own keeps the post away from the default one and from other observers.
  ZIZAnalyticsConfiguration configuration(&center);
  std::vector<Notification> seen;
  int owner = 0;
  center.addObserver(&owner, std::string(ZIZAnalyticsConfiguration::kSetEnabledNotification),
                     [&](const Notification& notification) { seen.push_back(notification); });
  configuration.setAnalyticsCollectionEnabled(false);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].sender, &configuration);
  ASSERT_TRUE(seen[0].userInfo);
  // The value sits under the notification's own name; at() throws if the key is missing.
  EXPECT_EQ(seen[0].userInfo->at(std::string(ZIZAnalyticsConfiguration::kSetEnabledNotification))
                .boolean(),
            false);
}

}  // namespace
}  // namespace platform::appcore
