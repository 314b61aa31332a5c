#include "SessionsFixture.h"

#include "measurement/reporters/APMAdExposureReporter.h"
#include "measurement/reporters/APMScreenViewReporter.h"
#include "measurement/reporters/APMSessionReporter.h"

#include "platform/foundation/Files.h"
#include "platform/ui/Application.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace measurement::testing {
namespace {

using Events = std::vector<std::string>;

class ScreenViewReporterTest : public SessionsFixture {
 protected:
  std::shared_ptr<APMScreenViewReporter> makeReporter(bool screenReporting = true) {
    const std::filesystem::path root = directory.path() / (screenReporting ? "on" : "off");
    EXPECT_TRUE(platform::files::createDirectories(root));
    EXPECT_TRUE(platform::files::writeFileAtomically(
        root / "Info.plist",
        std::string(R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                    R"(<key>ZavizeziScreenReportingEnabled</key>)") +
            (screenReporting ? "<true/>" : "<integer>0</integer>") + "</dict></plist>"));
    auto bundle = std::make_shared<platform::Bundle>(root, std::vector<std::string>{"en"},
                                                     [](std::string_view) {});
    APMScreenViewReporter::Environment environment;
    environment.reporters = this->environment();
    environment.bundle = [bundle] { return bundle; };
    environment.sessionReporter = [this] { return session; };
    environment.adExposureReporter = &adExposure;
    environment.firstInstanceID = 100;
    environment.logInternalEventWithTimestamp = [this](std::string_view origin,
                                                       std::string_view name, double timestamp,
                                                       const RawParameters& parameters) {
      record(eventText(origin, name, parameters) + "@" +
             std::to_string(static_cast<std::int64_t>(timestamp)));
    };
    return std::make_shared<APMScreenViewReporter>(std::move(environment));
  }

  // A "screen_view" of the application, and the wait for its event.
  void track(APMScreenViewReporter& reporter, RawParameters parameters, double timestamp) {
    reporter.trackScreenWithParameters(parameters, timestamp);
    reporter.getScreenName(nullptr, nullptr);
  }

  void becomeActive() { notifications.post(platform::ui::kDidBecomeActiveNotification); }

  std::shared_ptr<APMSessionReporter> session;
  APMAdExposureReporter adExposure{environment()};
};

TEST_F(ScreenViewReporterTest, AScreenViewOffTheMainThreadWithReportingOff) {
  auto reporter = makeReporter(false);
  std::thread([&] {
    track(*reporter, {{"screen_name", "Basket"}, {"currency", "EUR"}}, 1'600'000'000);
  }).join();
  // No class, "_mst" marks it manual, at the given time.
  EXPECT_EQ(takeEvents(),
            Events{"app:_vs(_mst=1,_si=101,_sn=Basket,currency=EUR)@1600000000"});
  EXPECT_TRUE(tookCode(31014));
}

TEST_F(ScreenViewReporterTest, ActivityDecidesWhetherScreenViewsAreTaken) {
  auto reporter = makeReporter();
  // Before the first activation: taken.
  track(*reporter, {{"screen_name", "Intro"}, {"screen_class", "IntroPage"}}, 10);
  EXPECT_EQ(takeEvents(), Events{"app:_vs(_sc=IntroPage,_si=101,_sn=Intro)@10"});
  EXPECT_EQ(textOf(reporter->screenParameters().at("_sn")), "Intro");

  becomeActive();
  reporter->getScreenName(nullptr, nullptr);
  notifications.post(platform::ui::kDidEnterBackgroundNotification);
  track(*reporter, {{"screen_name", "Late"}}, 20);
  EXPECT_TRUE(tookCode(31026));
  EXPECT_EQ(takeEvents(), Events{});
  EXPECT_TRUE(reporter->screenParameters().empty());

  // Refused names change nothing.
  becomeActive();
  track(*reporter, {{"screen_name", std::string(501, 'n')}}, 30);
  track(*reporter, {{"screen_class", ""}}, 30);
  auto codes = takeCodes();
  EXPECT_NE(std::find(codes.begin(), codes.end(), 31027), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), 31028), codes.end());
  EXPECT_EQ(takeEvents(), Events{});
}

TEST_F(ScreenViewReporterTest, TheEventNamesThePreviousScreen) {
  auto reporter = makeReporter();
  becomeActive();
  track(*reporter, {{"screen_name", "Home"}, {"screen_class", "HomePage"}}, 10);
  track(*reporter, {{"screen_class", "ListPage"}}, 11);
  EXPECT_EQ(takeEvents(),
            (Events{"app:_vs(_sc=HomePage,_si=101,_sn=Home)@10",
                    "app:_vs(_pc=HomePage,_pi=101,_pn=Home,_sc=ListPage,_si=102)@11"}));
  std::optional<std::string> name, className;
  reporter->getScreenName(&name, &className);
  EXPECT_EQ(name, std::nullopt);
  EXPECT_EQ(className, "ListPage");
}

TEST_F(ScreenViewReporterTest, ScreenChangesAndActivityReachTheOtherReporters) {
  session = std::make_shared<APMSessionReporter>(*persistedConfig, environment());
  session->setReportingEnabled(true);
  persistedConfig->set(settings::lastSessionActivityClockTime, clock.now());
  auto reporter = makeReporter();
  becomeActive();
  track(*reporter, {{"screen_name", "Home"}, {"screen_class", "HomePage"}}, 10);
  adExposure.beginAdUnitExposure("banner");
  takeEvents();
  clock.advance(5);
  track(*reporter, {{"screen_class", "ListPage"}}, 15);
  // Engagement and exposure are credited to the screen left.
  EXPECT_EQ(takeEvents(),
            (Events{"auto:_e(_et=5000,_sc=HomePage,_si=101,_sn=Home)",
                    "am:_xu(_ai=banner,_sc=HomePage,_si=101,_sn=Home,_xt=5000)",
                    "am:_xa(_sc=HomePage,_si=101,_sn=Home,_xt=5000)",
                    "app:_vs(_pc=HomePage,_pi=101,_pn=Home,_sc=ListPage,_si=102)@15"}));
  clock.advance(2);
  notifications.post(platform::ui::kWillResignActiveNotification);
  EXPECT_EQ(takeEvents(), (Events{"auto:_e(_et=2000,_sc=ListPage,_si=102)",
                                  "am:_xu(_ai=banner,_sc=ListPage,_si=102,_xt=2000)",
                                  "am:_xa(_sc=ListPage,_si=102,_xt=2000)"}));
}

}  // namespace
}  // namespace measurement::testing
