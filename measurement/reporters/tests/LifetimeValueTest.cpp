/*
 * Tests the running total per currency that purchases and refunds leave in the database as user
 * properties named "_ltv_" and the currency. Tests send events through record(), which calls the
 * recorder on an open database, and read the result back with stored(). The totals are in
 * millionths of the currency. The clock moves on before each write made through the fixture,
 * because the property set longest ago is the one that gives way to a new currency.
 */
#include "ReportersFixture.h"

#include "measurement/reporters/APMLifetimeValueRecorder.h"
#include "measurement/reporters/MeasurementReporterServices.h"

#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMUserAttribute.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <limits>
#include <map>
#include <string>

namespace measurement::testing {
namespace {

using ::testing::Contains;
using ::testing::IsEmpty;
using Totals = std::map<std::string, std::int64_t>;

class LifetimeValueTest : public ReportersFixture {
 protected:
  // Records one event a second after the one before.
  bool record(std::string_view name, const RawParameters& parameters) {
    // Gives the event a time of its own. Without it the properties would share one timestamp and
    // the tests could not tell which is the oldest.
    clock.advance(1);
    const auto event = APMEvent::initWithOrigin("auto", false, name, clock.now(), 0, parameters);
    EXPECT_TRUE(event);
    // An event that could not be built counts as a failure and is not dereferenced.
    return event && APMLifetimeValueRecorder::recordLifetimeValueToDatabase(
                        *database, *event, *configuration.defaultRemoteConfig(), clock.now());
  }

  // Every stored user property with an integer value.
  Totals stored() {
    Totals totals;
    const auto attributes = database->userAttributesIncludingInternal(true, nullptr);
    for (const auto& attribute : attributes.value()) {
      totals[attribute.name()] = attribute.value().int64Value();
    }
    return totals;
  }

  void setProperty(std::string_view name) {
    // The property gets a time of its own as well, so one set before the purchases is older than
    // their totals.
    clock.advance(1);
    ASSERT_TRUE(database->updateUserAttribute(
        *APMUserAttribute::initWithOrigin("app", name, APMValue::initWithInt64(1), clock.now()),
        nullptr));
  }

  std::shared_ptr<APMDatabase> database = openDatabase();
};

TEST_F(LifetimeValueTest, PurchasesAndRefundsAddUpPerCurrency) {
  // A refund is subtracted even when nothing was bought before, so a total can be negative. The
  // currency is stored in upper case whatever the event has.
  EXPECT_TRUE(record("refund", {{"currency", "usd"}, {"value", 9.99}}));
  EXPECT_EQ(stored(), (Totals{{"_ltv_USD", -9'990'000}}));
  EXPECT_THAT(takeCodes(), Contains(22006));

  // An "_iap" value is in millionths already and is added as it is: -9990000 + 990000 = -9000000.
  // The other events give whole units, so 1.5 and 2 euros make 3500000.
  EXPECT_TRUE(record("_iap", {{"currency", "USD"}, {"value", 990'000}}));
  EXPECT_TRUE(record("purchase", {{"currency", "eur"}, {"value", 1.5}}));
  EXPECT_TRUE(record("ecommerce_purchase", {{"currency", "EUR"}, {"value", 2}}));
  // Halves round away from zero; an "_iap" double is truncated.
  EXPECT_TRUE(record("purchase", {{"currency", "GBP"}, {"value", 0.0000025}}));
  // The total for GBP shows both rules at once: 0.0000025 is 2.5 millionths and becomes 3, while
  // 1999.9 becomes 1999, which makes 2002.
  EXPECT_TRUE(record("_iap", {{"currency", "GBP"}, {"value", 1999.9}}));
  EXPECT_EQ(stored(),
            (Totals{{"_ltv_USD", -9'000'000}, {"_ltv_EUR", 3'500'000}, {"_ltv_GBP", 2002}}));

  const auto usd = database->userAttributeWithName("_ltv_USD", nullptr);
  EXPECT_EQ(usd->origin(), "auto");
  // The second record() wrote this total last. The three events after it were in other currencies
  // and must not touch its time.
  EXPECT_EQ(usd->lastSetTimestamp(), platform::ManualClock::kDefaultNow + 2);
}

TEST_F(LifetimeValueTest, MalformedPurchasesAreSkipped) {
  struct Case {
    std::string name;
    std::string event;
    RawParameters parameters;
    std::int64_t code;  // 0: none
  };
  // A currency needs three characters and has to give a valid property name: "$$$" has the length
  // but fails as a name.
  const Case cases[] = {
      {"not a purchase", "level_up", {{"currency", "USD"}, {"value", 5}}, 0},
      {"two-letter currency", "purchase", {{"currency", "US"}, {"value", 5}}, 22000},
      {"four-letter currency", "purchase", {{"currency", "USDX"}, {"value", 5}}, 22000},
      {"no currency", "purchase", {{"value", 5}}, 22000},
      {"numeric currency", "purchase", {{"currency", 840}, {"value", 5}}, 22000},
      {"currency making no property name", "purchase", {{"currency", "$$$"}, {"value", 5}}, 22000},
      {"no value", "refund", {{"currency", "USD"}}, 22001},
      {"text value", "_iap", {{"currency", "USD"}, {"value", "5"}}, 22001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Skipping is not a failure: the result stays true, in contrast to amounts out of range.
    EXPECT_TRUE(record(c.event, c.parameters));
    const auto codes = takeCodes();
    if (c.code) {
      EXPECT_THAT(codes, Contains(c.code));
    }
    // This is the code that came with a recorded purchase in the test above, so its absence, like
    // the empty store, shows that nothing was written.
    EXPECT_THAT(codes, ::testing::Not(Contains(22006)));
    EXPECT_THAT(stored(), IsEmpty());
  }
}

TEST_F(LifetimeValueTest, AmountsOutsideTheIntegerRangeFailAndChangeNothing) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  ASSERT_TRUE(record("_iap", {{"currency", "USD"}, {"value", kMax}}));
  // Drops the codes of the setup, because the loop expects exactly one code per case.
  takeCodes();
  struct Case {
    std::string name;
    std::string event;
    RawParameters parameters;
  };
  // 1e13 units are 1e19 millionths, more than the 9.22e18 a 64-bit integer holds. The "_iap" value
  // of 1e19 is too large without being multiplied. The last case has a small amount, but one more
  // on top of the largest integer would overflow the total.
  const Case cases[] = {
      {"ecommerce micros beyond the range", "purchase", {{"currency", "EUR"}, {"value", 1e13}}},
      {"refund micros beyond the range", "refund", {{"currency", "EUR"}, {"value", 1e13}}},
      {"in-app micros beyond the range", "_iap", {{"currency", "EUR"}, {"value", 1e19}}},
      {"total that would overflow", "_iap", {{"currency", "USD"}, {"value", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(record(c.event, c.parameters));
    EXPECT_EQ(takeCodes(), std::vector<std::int64_t>{22002});
    EXPECT_EQ(stored(), (Totals{{"_ltv_USD", kMax}}));
  }
}

TEST_F(LifetimeValueTest, ANewCurrencyBeyondTheLimitReplacesTheOldest) {
  for (const char* currency : {"USD", "EUR", "GBP", "JPY"}) {
    ASSERT_TRUE(record("purchase", {{"currency", currency}, {"value", 1}}));
  }
  // Adding to a currency renews its time, so USD, the first to be stored, is no longer the next to
  // go. CHF then takes the place of EUR and the count stays at four.
  ASSERT_TRUE(record("purchase", {{"currency", "USD"}, {"value", 1}}));  // EUR is now the oldest
  ASSERT_TRUE(record("purchase", {{"currency", "CHF"}, {"value", 1}}));
  EXPECT_EQ(stored(), (Totals{{"_ltv_USD", 2'000'000},
                              {"_ltv_GBP", 1'000'000},
                              {"_ltv_JPY", 1'000'000},
                              {"_ltv_CHF", 1'000'000}}));

  configuration.overrides().set("measurement.lifetimevalue.max_currency_tracked", "2");
  ASSERT_TRUE(record("purchase", {{"currency", "AUD"}, {"value", 1}}));
  // Lowering the limit to 2 does not trim the store to two: GBP, now the oldest, goes and AUD
  // comes, which leaves four.
  EXPECT_EQ(stored().size(), 4u) << "one property goes per new currency";
  EXPECT_FALSE(stored().contains("_ltv_GBP"));
}

// The database answers every name LIKE "_ltv_%", where "_" is any character:
// such a name of another property is neither counted nor deleted.
TEST_F(LifetimeValueTest, OnlyLifetimeValuesCountTowardTheLimit) {
  // Set first, so it is older than the currencies and would be the first to go if it were taken
  // for one of them. The name fits the pattern: "b" and "m" stand where the underscores are.
  setProperty("bltvmode");
  for (const char* currency : {"USD", "EUR", "GBP", "JPY"}) {
    ASSERT_TRUE(record("purchase", {{"currency", currency}, {"value", 1}}));
  }
  // Four currencies and the other property. Had that one been counted, JPY would already have
  // pushed something out.
  EXPECT_EQ(stored().size(), 5u);
  ASSERT_TRUE(record("purchase", {{"currency", "CHF"}, {"value", 1}}));
  EXPECT_TRUE(stored().contains("bltvmode"));
  EXPECT_FALSE(stored().contains("_ltv_USD"));
}

TEST_F(LifetimeValueTest, ReporterServicesRecordWithTheirClockAndConfiguration) {
  configuration.overrides().set("measurement.lifetimevalue.max_currency_tracked", "1");
  int versionChecks = 0;
  MeasurementReporterServices::Environment environment;
  environment.configuration = [this] { return configuration.defaultRemoteConfig(); };
  environment.clock = &clock;
  // True for the first call alone, so the two results at the end show that the services ask again
  // each time and do not keep the answer.
  environment.originalVersionMatch = [&] { return ++versionChecks == 1; };
  MeasurementReporterServices services(std::move(environment));
  const auto purchase = [&](const char* currency) {
    // The event carries time 0, so the stored time can equal the clock's only if the services take
    // it from there.
    return *APMEvent::initWithOrigin("auto", false, "purchase", 0, 0,
                                     {{"currency", currency}, {"value", 3}});
  };
  EXPECT_TRUE(services.isPurchaseEvent(purchase("USD")));
  EXPECT_TRUE(services.recordLifetimeValueToDatabase(*database, purchase("USD")));
  EXPECT_TRUE(services.recordLifetimeValueToDatabase(*database, purchase("EUR")));
  // With the limit at 1, EUR replaces USD, which shows that the override reaches the recorder
  // through the services' configuration.
  EXPECT_EQ(stored(), (Totals{{"_ltv_EUR", 3'000'000}}));
  EXPECT_EQ(database->userAttributeWithName("_ltv_EUR", nullptr)->lastSetTimestamp(), clock.now());
  EXPECT_TRUE(services.isVersionSameAsOriginalVersion());
  EXPECT_FALSE(services.isVersionSameAsOriginalVersion());
}

}  // namespace
}  // namespace measurement::testing
