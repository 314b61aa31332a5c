/*
 * Checks typed settings kept in a property list file for one suite, with one setting held in the
 * application's shared preferences instead. The tests set values through one instance, then read
 * them back through the same instance, a second one open alongside it, or a fresh one opened after
 * the first is destroyed. Time comes from the fixture's clock, so a delayed write happens when a
 * test advances that clock and then waits for the queues. A spy on the suite's file counts the
 * writes.
 */
#include "measurement/foundation/APMPersistedConfig.h"

#include "measurement/foundation/APMFileUtil.h"
#include "WriteSpy.h"
#include "measurement/foundation/testing/FoundationFixture.h"
#include "platform/foundation/Files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <type_traits>

namespace measurement {
namespace {

using platform::plist::Data;
using platform::plist::Dictionary;
using platform::plist::Value;
using testing::WriteSpy;

constexpr const char* kSuiteName = "org.pellor.measurement.test";
// The suite name plus ".plist"; the spy watches for writes by this name, so it has to follow
// kSuiteName.
constexpr const char* kFileName = "org.pellor.measurement.test.plist";

class APMPersistedConfigTest : public testing::FoundationFixture {
 protected:
  APMPersistedConfigTest() {
    installMonitor();
    sharedPreferences = openPreferences("");
  }

  // Each call builds another instance over the same suite file and the same shared preferences,
  // which lets two of them stand in for two processes.
  std::unique_ptr<APMPersistedConfig> open() { return openPersistedConfig(kSuiteName, sharedPreferences); }
};

// A distinct sample value for each setting, by its type.
template <class T>
auto sampleFor(std::size_t index) {
  if constexpr (std::is_same_v<T, double>) {
    // The quarter is exact in binary, so equality holds after a round trip, and a setting cut to
    // an integer would show.
    return 1000.25 + static_cast<double>(index);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    // The shift binds tighter than the OR, so index 3 gives 2^40 + 3, a value that would not
    // survive a 32-bit step.
    return std::int64_t{1} << 40 | static_cast<std::int64_t>(index);
  } else if constexpr (std::is_same_v<T, bool>) {
    // Booleans share one sample: true, because false is also what an absent setting reads as.
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return std::optional<std::string>("value " + std::to_string(index));
  } else if constexpr (std::is_same_v<T, NumberValue>) {
    return std::optional<NumberValue>(Value(static_cast<std::int64_t>(index)));
  } else if constexpr (std::is_same_v<T, Dictionary>) {
    return std::optional<Dictionary>(Dictionary{{"currency", Value("EUR")}, {"n", Value(2.5)}});
  } else {
    // The leading zero byte would expose data handled as a C string.
    return std::optional<Data>(Data{0, 1, static_cast<std::uint8_t>(index)});
  }
}

// Declared without a body because it is used inside decltype alone, where it deduces T from the
// setting's type.
template <class T>
T valueTypeOf(const Setting<T>&);

TEST_F(APMPersistedConfigTest, EverySettingRoundTripsThroughAFreshInstance) {
  {
    // Nothing here advances the clock, so the test relies on the end of this scope to get the
    // values written before the next instance reads them.
    auto config = open();
    ASSERT_TRUE(config);
    for (std::size_t i = 0; i < std::size(settings::kAll); ++i) {
      std::visit(
          [&](const auto* setting) {
            using T = decltype(valueTypeOf(*setting));
            config->set(*setting, sampleFor<T>(i));
          },
          settings::kAll[i]);
    }
  }
  auto config = open();
  for (std::size_t i = 0; i < std::size(settings::kAll); ++i) {
    std::visit(
        [&](const auto* setting) {
          using T = decltype(valueTypeOf(*setting));
          SCOPED_TRACE(setting->name);
          EXPECT_EQ(config->get(*setting), sampleFor<T>(i));
        },
        settings::kAll[i]);
  }
  // The enablement state lives in the application's own preferences.
  EXPECT_TRUE(sharedPreferences->objectForKey(settings::measurementEnabledState.key));
  EXPECT_FALSE(config->store().objectForKey(settings::measurementEnabledState.key));
}

TEST_F(APMPersistedConfigTest, AbsentValuesAndStoredForms) {
  auto config = open();
  EXPECT_EQ(config->get(settings::sessionNumber), 0);
  EXPECT_EQ(config->get(settings::lastBackoffTimestamp), 0);
  EXPECT_FALSE(config->get(settings::unmatchedFirstOpenWithoutIDFA));
  EXPECT_FALSE(config->get(settings::appInstanceID));
  EXPECT_FALSE(config->get(settings::loadTimestampValue));

  config->set(settings::shouldSetLastAdvertisingIDResetUserProperty, true);
  EXPECT_EQ(config->store().objectForKey(settings::shouldSetLastAdvertisingIDResetUserProperty.key), Value(1));
  // A number other than 1 put straight into the store still reads as true.
  config->store().setObject(Value(7), settings::shouldSetLastAdvertisingIDResetUserProperty.key);
  EXPECT_TRUE(config->get(settings::shouldSetLastAdvertisingIDResetUserProperty));

  config->set(settings::searchAdCampaignValue, Value(1));
  // A string is not accepted for a number setting, so the earlier 1 stays.
  config->set(settings::searchAdCampaignValue, Value("yes"));
  EXPECT_EQ(config->get(settings::searchAdCampaignValue), Value(1));

  config->set(settings::defaultEventParameters, Dictionary{{"a", Value(1)}});
  // Setting nullopt removes the value.
  config->set(settings::defaultEventParameters, std::nullopt);
  EXPECT_FALSE(config->get(settings::defaultEventParameters));

  // A dictionary that cannot be written is refused and logged; the old one
  // stays and the file stays writable.
  config->set(settings::defaultEventParameters, Dictionary{{"a", Value(1)}});
  config->set(settings::defaultEventParameters, Dictionary{{"bad", Value(std::string("\xff"))}});
  EXPECT_EQ(config->get(settings::defaultEventParameters), (Dictionary{{"a", Value(1)}}));
  currentMonitor()->flush();
  EXPECT_TRUE(logged("I-MEA027002"));

  EXPECT_FALSE(APMPersistedConfig::make("", {}));
}

TEST_F(APMPersistedConfigTest, BurstOfSettersWritesOnce) {
  WriteSpy spy(kFileName);
  auto config = open();
  for (int i = 0; i < 50; ++i) config->set(settings::sessionNumber, i);
  // Just short of the one-second write delay; the later 0.2 brings the total to 1.1 seconds and
  // lets the single write through.
  clock.advance(0.9);
  // The config's queue is drained before the store's, so that a write handed from one to the other
  // is waited for too.
  config->waitForQueuedWork();
  config->store().waitForQueuedWrites();
  EXPECT_EQ(spy.writes(), 0);
  clock.advance(0.2);
  config->waitForQueuedWork();
  config->store().waitForQueuedWrites();
  EXPECT_EQ(spy.writes(), 1);
  // The loop ends at 49, so the one write must carry the last value, not the first.
  EXPECT_EQ(open()->get(settings::sessionNumber), 49);
}

TEST_F(APMPersistedConfigTest, SynchronizeToDiskOffTheMainThreadWritesNow) {
  WriteSpy spy(kFileName);
  auto config = open();
  config->set(settings::appVersion, std::string("1.2"));
  // The clock stands still and join() returns after the call has finished, so the write counted
  // next was made within the call itself.
  std::thread([&] { config->synchronizeToDisk(); }).join();
  EXPECT_EQ(spy.writes(), 1);
  // On the main thread it only schedules.
  config->set(settings::appVersion, std::string("1.3"));
  config->synchronizeToDisk();
  EXPECT_EQ(spy.writes(), 1);
  clock.advance(1.0);
  config->waitForQueuedWork();
  config->store().waitForQueuedWrites();
  EXPECT_EQ(spy.writes(), 2);
}

TEST_F(APMPersistedConfigTest, ClearValuesKeepsTheEnabledStateAndRedrawsTheMidnightOffset) {
  auto config = open();
  // Another process's settings, made before the draw: the days of both end
  // together.
  auto other = open();
  config->set(settings::measurementEnabledState, 2);
  config->set(settings::appInstanceID, std::string("ABC"));
  // The first call draws the offset, in seconds within a day of 86,400, and later calls return the
  // same one. The other instance sees it with no clock advance between.
  double offset = config->midnightOffset();
  EXPECT_GE(offset, 0);
  EXPECT_LT(offset, 86'400);
  EXPECT_EQ(config->midnightOffset(), offset);
  EXPECT_EQ(other->midnightOffset(), offset);
  // Destroyed before reopening, so the offset has to come from what was stored, not from this
  // instance's memory.
  config.reset();
  config = open();
  EXPECT_EQ(config->midnightOffset(), offset);

  config->clearValues();
  EXPECT_FALSE(config->get(settings::appInstanceID));
  // Survives the clear because it is held in the shared preferences, outside the store.
  EXPECT_EQ(config->get(settings::measurementEnabledState), 2);
  double redrawn = config->midnightOffset();
  EXPECT_NE(redrawn, offset);
  EXPECT_EQ(config->midnightOffset(), redrawn);
}

TEST_F(APMPersistedConfigTest, MovesTheLegacySuiteFile) {
  std::filesystem::path legacy = preferencesSuiteFilePath(kSuiteName, container);
  // Has to exist before open(), since opening is what moves it; afterwards the value reads through
  // the setting and the old file is gone.
  ASSERT_TRUE(platform::files::writeFileAtomically(
      legacy, "<plist><dict><key>/dudero/measurement/app_version</key><string>0.9</string></dict></plist>"));
  auto config = open();
  EXPECT_EQ(config->get(settings::appVersion), "0.9");
  EXPECT_FALSE(std::filesystem::exists(legacy));
}

}  // namespace
}  // namespace measurement
