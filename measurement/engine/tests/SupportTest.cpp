/*
 * Checks the engine's small helpers one by one: bundle index wrapping, deep link expiry, hour
 * arithmetic, prewarm and scene manifest detection, and switching off an older library. Cases that
 * need stored preferences, a clock or sampled log text use the fixture; the others build what they
 * need locally. Expiry is tested by moving the fixture's clock, so each check depends on the
 * advances before it.
 */
#include "measurement/foundation/testing/MonitorFixture.h"

#include "measurement/engine/APMAppMetadata.h"
#include "measurement/engine/APMBackwardCompatibilityUtil.h"
#include "measurement/engine/APMEngineUtil.h"
#include "measurement/engine/ConfigurationServices.h"
#include "measurement/engine/ReporterServices.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/ProcessInfo.h"

#include <limits>
#include <optional>
#include <string>

namespace measurement::testing {
namespace {

class SupportTest : public MonitorFixture {
 protected:
  SupportTest() : MonitorFixture(6) {}
};

// A negative index is refused at creation, so the index must never wrap to a negative value. From
// 2147483646 the first increment reaches the largest 32-bit value without a warning, and the
// second gives 0 with one. The bundle timestamps are untouched by either.
TEST_F(SupportTest, BundleIndexWrapsToZeroAfterTheLargestIndex) {
  EXPECT_FALSE(APMAppMetadata::initWithLastBundleIndex(-1, 0, 0));
  EXPECT_EQ(
      takeSampled(),
      "1:1E_110100:Failed to create app metadata object. Received negative last bundle index.");

  auto metadata = APMAppMetadata::initWithLastBundleIndex(2147483646, 1.5, 2.5);
  ASSERT_TRUE(metadata);
  metadata->incrementLastBundleIndex();
  EXPECT_EQ(metadata->lastBundleIndex(), 2147483647);
  EXPECT_EQ(takeSampled().find("overflow"), std::string::npos);
  metadata->incrementLastBundleIndex();
  EXPECT_EQ(metadata->lastBundleIndex(), 0);
  EXPECT_EQ(takeSampled(), "1:1W_110100:Bundle index overflow. Bundle index reset to 0.");
  EXPECT_EQ(metadata->lastBundleStartTimestamp(), 1.5);
  EXPECT_EQ(metadata->lastBundleEndTimestamp(), 2.5);
}

// Age is the distance between now and the stored time, and it must exceed the time to live: with
// 10 seconds allowed, an age of 10 is kept and 11 is expired. Without a usable time the link does
// not count as expired.
TEST_F(SupportTest, StoredDeepLinkExpiresOnlyBeyondItsTimeToLive) {
  auto& links = *sharedPreferences;
  EXPECT_FALSE(isStoredDeepLinkExpired(links, 10, clock)) << "nothing stored";

  storeDeepLinkURL(links, "pellor://campaign?utm_source=x", clock);
  EXPECT_EQ(links.stringForKey(kStoredDeepLinkKey), "pellor://campaign?utm_source=x");
  clock.advance(10);
  EXPECT_FALSE(isStoredDeepLinkExpired(links, 10, clock)) << "exactly the time to live";
  clock.advance(1);
  EXPECT_TRUE(isStoredDeepLinkExpired(links, 10, clock));

  // A time in the future counts by its distance.
  links.setDouble(clock.now() + 11, kStoredDeepLinkTimestampKey);
  EXPECT_TRUE(isStoredDeepLinkExpired(links, 10, clock));

  links.setObject(platform::plist::Value(std::string("yesterday")), kStoredDeepLinkTimestampKey);
  EXPECT_FALSE(isStoredDeepLinkExpired(links, 10, clock)) << "a time that is not a number is none";
}

TEST_F(SupportTest, ClearingAnExpiredLinkUsesTheAttributionTimeToLive) {
  auto overrides = std::make_shared<SettingOverrides>();
  // The configuration shares the overrides object, so a value set later in the test takes effect
  // without building a new configuration.
  DefaultRemoteConfig configuration(std::nullopt, overrides, {});
  storeDeepLinkURL(*sharedPreferences, "pellor://a", clock);

  // Seven days pass with no override set, and the link is kept.
  clock.advance(604800);
  EXPECT_FALSE(clearExpiredStoredDeepLink(configuration, *sharedPreferences, clock));
  EXPECT_TRUE(sharedPreferences->stringForKey(kStoredDeepLinkKey));

  overrides->set("measurement.attribution.cache.ttl", "86400000");  // one day, in milliseconds
  // The clock has not moved since the last check. The override of 86,400,000 ms is 86,400 seconds,
  // and the age of 604,800 seconds is now beyond it, so both the link and its time are removed.
  EXPECT_TRUE(clearExpiredStoredDeepLink(configuration, *sharedPreferences, clock));
  EXPECT_FALSE(sharedPreferences->stringForKey(kStoredDeepLinkKey));
  EXPECT_FALSE(sharedPreferences->objectForKey(kStoredDeepLinkTimestampKey));
}

// The time is cut to a whole hour and one hour is taken off: 7199999 falls in hour 1 and gives 0,
// while 7200000 begins hour 2 and gives 3600000. Division truncates, so -1 falls in hour 0 and
// gives the same result as 0.
TEST(SupportUtilities, PreviousHourStartIsTheHourBeforeTheOneTheTimeFallsIn) {
  EXPECT_EQ(previousHourStartMillis(7200000), 3600000);
  EXPECT_EQ(previousHourStartMillis(7199999), 0);
  EXPECT_EQ(previousHourStartMillis(3600000), 0);
  EXPECT_EQ(previousHourStartMillis(0), -3600000);
  EXPECT_EQ(previousHourStartMillis(-1), -3600000) << "truncated toward zero";
  // Taking an hour off here would go below the 64-bit range, so the result stays at the minimum.
  EXPECT_EQ(previousHourStartMillis(std::numeric_limits<std::int64_t>::min()),
            std::numeric_limits<std::int64_t>::min());
}

// The value is read as a boolean in text form: " +012" is true despite its leading space, sign and
// zero. An empty value and an absent variable both mean not prewarmed.
TEST(SupportUtilities, PrewarmedProcessFollowsTheEnvironmentVariable) {
  const struct {
    std::optional<std::string> value;
    bool prewarmed;
  } cases[] = {{"1", true},   {"0", false}, {" +012", true},
               {"YES", true}, {"", false},  {std::nullopt, false}};
  for (const auto& c : cases) {
    platform::ProcessInfo process;
    std::map<std::string, std::string> environment{{"HOME", "/tmp"}};
    if (c.value) environment["ActivePrewarm"] = *c.value;
    process.setEnvironment(environment);
    EXPECT_EQ(isProcessPrewarmed(process), c.prewarmed) << c.value.value_or("(absent)");
  }
}

TEST_F(SupportTest, SceneManifestIsAnInfoPlistEntry) {
  auto root = directory.path() / "package";
  ASSERT_TRUE(platform::files::createDirectories(root));
  // Each call replaces the whole Info.plist, so the second body no longer has the identifier. A
  // new Bundle is built after each write to read the new content.
  auto write = [&](std::string_view body) {
    std::string plist = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)" +
                        std::string(body) + "</dict></plist>";
    ASSERT_TRUE(platform::files::writeFileAtomically(root / "Info.plist", plist));
  };
  write("<key>CFBundleIdentifier</key><string>org.pellor</string>");
  EXPECT_FALSE(hasSceneManifest(platform::Bundle(root, std::vector<std::string>{"en"})));
  // An empty dictionary is enough, as the presence of the key decides and not what it holds.
  write("<key>UIApplicationSceneManifest</key><dict/>");
  EXPECT_TRUE(hasSceneManifest(platform::Bundle(root, std::vector<std::string>{"en"})));
}

TEST(SupportUtilities, ApplicationIsActiveAsTheScreenViewReporterSays) {
  DefaultScreenViewReporter reporter;
  EXPECT_TRUE(isApplicationActive(reporter));
  EXPECT_TRUE(reporter.screenParameters().empty());
}

// Keeps the last value it was given. It starts enabled, so finding it false proves that the switch
// was called.
class OlderLibrary final : public APMBackwardCompatibilityUtil {
 public:
  void setIsEnabled(bool enabled) override { this->enabled = enabled; }
  bool enabled = true;
};

// Three states are tried in turn: no class, a class registered without a factory, and one whose
// factory gives an instance. Only the last returns true.
TEST(SupportUtilities, OlderLibraryIsSwitchedOffOnlyWhenPresent) {
  platform::ClassRegistry classes;
  EXPECT_FALSE(APMBackwardCompatibilityUtil::disableVIVOdavovuziru(classes));
  classes.registerClass(std::string(APMBackwardCompatibilityUtil::kOlderMeasurementClass));
  EXPECT_FALSE(APMBackwardCompatibilityUtil::disableVIVOdavovuziru(classes))
      << "a class without a shared instance";

  auto older = std::make_shared<OlderLibrary>();
  // The lambda captures the shared pointer, so the registry hands out the same object the test
  // inspects. The cast to the base type fixes the type that std::any holds.
  classes.registerClass(std::string(APMBackwardCompatibilityUtil::kOlderMeasurementClass), [older] {
    return std::any(std::static_pointer_cast<APMBackwardCompatibilityUtil>(older));
  });
  EXPECT_TRUE(APMBackwardCompatibilityUtil::disableVIVOdavovuziru(classes));
  EXPECT_FALSE(older->enabled);
}

}  // namespace
}  // namespace measurement::testing
