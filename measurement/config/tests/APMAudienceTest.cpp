/*
 * Checks audience evaluation in two layers. The first tests call pure functions on hand-made
 * status and result words, where a status bit means a filter has been evaluated and the result bit
 * at the same position means it was true. The later tests run the evaluator over the fixture's
 * database: they store definitions, log events or set properties, then read the audience's row
 * back and decode it. Definitions have to be stored before the event that should match them.
 * Printed codes and sampled log text pile up between calls, so tests drain them just before the
 * step whose output they check.
 */
#include "AudienceFilterFixture.h"

#include "measurement/config/APMAudience.h"
#include "measurement/config/APMAudienceResults.h"
#include "measurement/config/APMAudienceTimestampsCache.h"

#include "measurement/engine/APMDatabase.h"
#include "measurement/engine/ConfigurationServices.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace measurement {

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of `AudienceResultData`. For the timestamps it prints just the list sizes: two values that
// differ solely inside a timestamp list of equal length look the same in a failure message.
void PrintTo(const AudienceResultData& data, std::ostream* out) {
  auto words = [&](const std::vector<std::uint64_t>& values) {
    *out << "[";
    // Hex makes single bits readable. Switching back to decimal after the value keeps the sizes
    // printed later in decimal, since the base is sticky on a stream.
    for (auto value : values) *out << " " << std::hex << value << std::dec;
    *out << " ]";
  };
  *out << "status ";
  words(data.status);
  *out << " results ";
  words(data.results);
  *out << " dynamic " << data.dynamicTimestamps.size() << " sequence " << data.sequenceTimestamps.size();
}

namespace testing {
namespace {

using Words = std::vector<std::uint64_t>;

// Leaves both timestamp lists empty; tests that need timestamps fill them in on the returned
// value.
AudienceResultData bits(Words status, Words results) {
  AudienceResultData data;
  data.status = std::move(status);
  data.results = std::move(results);
  return data;
}

// The current state is encoded here, but the previous state is taken as raw bytes. That lets a
// test pass nothing for an audience that was not bundled yet, or bytes such as 0xFF that do not
// decode.
APMFilterResult stored(std::int32_t audienceID, const AudienceResultData& current,
                       std::vector<std::uint8_t> previous = {}) {
  return APMFilterResult(audienceID, current.encode(), std::move(previous));
}

// Takes the filter by value and returns the changed copy, so it can be nested in a definition
// list. The field number is a plain integer, so the caller has to pick a constant that belongs to
// the same message type as the filter.
template <class Filter>
Filter flagged(Filter filter, std::int32_t field) {
  apmProtoSetBool(filter, field, true);
  return filter;
}

APMValue text(const std::string& value) {
  return *APMValue::initWithString(value);
}

// --- The pure steps ---

TEST(AudienceResultsTest, BitsAreTestedOnlyWhereBothArraysReach) {
  // A filter ID maps to word ID / 64 and bit ID % 64, so ID 64 is bit 0 of word 1. A word missing
  // from either array reads as false instead of being indexed, and a negative ID is false even
  // when every stored bit is set.
  struct Case {
    const char* name;
    AudienceResultData data;
    std::int32_t filterID;
    bool isTrue;
  };
  const Case cases[] = {
      {"word 0 bit 3", bits({0b1000}, {0b1000}), 3, true},
      {"evaluated false", bits({0b1000}, {0}), 3, false},
      {"word 1 bit 0", bits({0, 1}, {0, 1}), 64, true},
      {"beyond both", bits({~0ULL}, {~0ULL}), 64, false},
      {"results shorter", bits({0, 1}, {0}), 64, false},
      {"status shorter", bits({0}, {0, 1}), 64, false},
      {"negative ID", bits({~0ULL}, {~0ULL}), -1, false},
  };
  for (const auto& c : cases) {
    // All rows share one expectation, so the trace is what names the failing row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isFilterTrue(c.data, c.filterID), c.isTrue);
  }
}

TEST(AudienceResultsTest, WritingPadsBothArraysFirst) {
  auto data = bits({0b1}, {0b1});
  // ID 64 needs a second word. Both arrays grow from {1} to {1, 0}, then bit 0 of word 1 is set in
  // each, giving {1, 1}.
  setFilterResult(data, 64, true);
  EXPECT_EQ(data.status, (Words{1, 1}));
  EXPECT_EQ(data.results, (Words{1, 1}));

  // Arrays of different lengths are both padded to the longer one.
  auto uneven = bits({0b1, 0, 0}, {0b1});
  // Evaluating ID 2 as false still marks it evaluated: status goes from 0b001 to 0b101, while the
  // results gain two zero words and no new bit.
  setFilterResult(uneven, 2, false);
  EXPECT_EQ(uneven.status, (Words{0b101, 0, 0}));
  EXPECT_EQ(uneven.results, (Words{0b1, 0, 0}));

  // A false result clears a true one; an ID without a bit changes nothing.
  setFilterResult(data, 0, false);
  EXPECT_EQ(data.results, (Words{0, 1}));
  // Comparing the whole value with a copy also catches padding: an oversized ID must not lengthen
  // the arrays before it is turned down.
  const auto before = data;
  setFilterResult(data, -5, true);
  setFilterResult(data, kMaxAudienceFilterID + 1, true);
  EXPECT_EQ(data, before);
}

TEST(AudienceResultsTest, SessionStartClearsScopedFiltersOnly) {
  // Filters 0 and 1 are both evaluated and true. Clearing filter 1 has to turn 0b11 into 0b01 in
  // both arrays and drop that filter's dynamic and sequence timestamps, leaving filter 0 as it
  // was.
  auto data = bits({0b11}, {0b11});
  data.dynamicTimestamps = {{0, 100}, {1, 200}};
  data.sequenceTimestamps = {{1, {5, 6}}};
  const auto row = stored(4, data, {9});
  const std::int32_t filter1[] = {1};

  auto clearing = clearedAtSessionStart(row, filter1);
  ASSERT_EQ(clearing.action, SessionClearing::Action::Store);
  auto cleared = AudienceResultData::decode(clearing.result->currentResults());
  auto expected = bits({0b01}, {0b01});
  expected.dynamicTimestamps = {{0, 100}};
  EXPECT_EQ(cleared, expected);
  // The old previous bytes {9} are replaced by the state from before the clearing, so a later
  // comparison sees what the session start changed.
  EXPECT_EQ(clearing.result->previousResults(), row.currentResults());

  const std::int32_t both[] = {0, 1};
  // With both bits cleared the status word is zero. Nothing evaluated remains, so the row is to be
  // deleted rather than stored empty.
  EXPECT_EQ(clearedAtSessionStart(row, both).action, SessionClearing::Action::Delete);
  // Beyond the stored words, or not decodable: left as it is.
  const std::int32_t beyond[] = {70};
  // ID 70 belongs to word 1, but this row has only word 0.
  EXPECT_EQ(clearedAtSessionStart(row, beyond).action, SessionClearing::Action::Keep);
  EXPECT_EQ(clearedAtSessionStart(APMFilterResult(4, {0xFF}, {}), both).action,
            SessionClearing::Action::Keep);
}

TEST(AudienceResultsTest, BundlingSendsPreviousDataOnlyWhenChanged) {
  auto data = bits({1}, {1});
  data.sequenceTimestamps = {{0, {1, 2, 3}}, {1, {7, 8}}};
  // Filled in when no audience is returned; the last two cases read it to tell the reasons for
  // skipping apart.
  BundleSkip skip = BundleSkip::None;

  auto first = bundledAudience(stored(2, data), &skip);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->newAudience);
  EXPECT_FALSE(first->previous);
  // The returned row carries the sent state as its previous state. Once it is stored, the next
  // bundling can tell whether anything changed since.
  EXPECT_EQ(first->stored.previousResults(), data.encode());

  // Unchanged: only the first sequence entry is cut to its last timestamp.
  auto unchanged = bundledAudience(stored(2, data, data.encode()), &skip);
  ASSERT_TRUE(unchanged);
  EXPECT_FALSE(unchanged->newAudience);
  EXPECT_FALSE(unchanged->previous);
  EXPECT_EQ(unchanged->current.sequenceTimestamps[0].evalTimestamps, (std::vector<std::int64_t>{3}));
  EXPECT_EQ(unchanged->current.sequenceTimestamps[1].evalTimestamps, (std::vector<std::int64_t>{7, 8}));
  // The cut is part of the row to store as well: its current bytes decode to the shortened
  // sequence, whereas the previous bytes keep the full {1, 2, 3}.
  EXPECT_EQ(AudienceResultData::decode(unchanged->stored.currentResults()), unchanged->current);
  EXPECT_EQ(unchanged->stored.previousResults(), data.encode());

  // Same status but a different result bit: the filter was false at the last bundling and is true
  // now. That difference is what makes the previous data go out.
  auto older = bits({1}, {0});
  auto changed = bundledAudience(stored(2, data, older.encode()), &skip);
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->previous, older);
  // A changed audience is sent whole; its first sequence keeps all three timestamps, unlike in the
  // unchanged case.
  EXPECT_EQ(changed->current, data);
  const auto leaf = changed->leafFilterResult();
  EXPECT_EQ(apmProtoGetInt32(leaf, APMPBAudienceLeafFilterResult::kAudienceId), 2);
  EXPECT_TRUE(apmProtoHasField(leaf, APMPBAudienceLeafFilterResult::kPreviousData));
  EXPECT_FALSE(apmProtoGetBool(leaf, APMPBAudienceLeafFilterResult::kNewAudience));

  // An undecodable previous state is not sent.
  auto damaged = bundledAudience(stored(2, data, {0xFF}), &skip);
  // Damaged previous bytes do not hold back the audience itself; its current data is still
  // bundled.
  ASSERT_TRUE(damaged);
  EXPECT_FALSE(damaged->previous);

  EXPECT_FALSE(bundledAudience(APMFilterResult(2, {}, {}), &skip));
  EXPECT_EQ(skip, BundleSkip::NoCurrentData);
  // A result bit without its status bit does not count. The status word is zero, so no filter has
  // been evaluated and there is nothing to send.
  EXPECT_FALSE(bundledAudience(stored(2, bits({0}, {1})), &skip));
  EXPECT_EQ(skip, BundleSkip::NoStatus);
}

// Fractions are cut toward zero, so -12.9 gives -12 and not -13. NaN and values outside the 64-bit
// range need their own handling because converting them directly to an integer is undefined in
// C++.
TEST(AudienceResultsTest, WholeSecondsSaturate) {
  EXPECT_EQ(wholeSeconds(12.9), 12);
  EXPECT_EQ(wholeSeconds(-12.9), -12);
  EXPECT_EQ(wholeSeconds(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(wholeSeconds(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(wholeSeconds(-1e300), std::numeric_limits<std::int64_t>::min());
}

// --- The evaluator over a real database ---

class AudienceTest : public StoreFixture {
 protected:
  // The evaluator gets a function that reads `config` when called, not the configuration itself.
  AudienceTest() : evaluator(std::make_unique<APMAudience>(database, [this] { return config; })) {}

  // The evaluator's own printed codes since the last call (the store and
  // the wire log lines of their own).
  std::vector<std::int64_t> audienceCodes() {
    // Taking the codes empties the fixture's list, including codes outside 6000 to 6999, which are
    // dropped here. Call it once before an action to discard old codes and once after it to see
    // the new ones.
    auto codes = takeCodes();
    std::erase_if(codes, [](std::int64_t code) { return code < 6000 || code >= 7000; });
    return codes;
  }

  // `config` shares this override object, so a setting can be changed after the evaluator has been
  // built.
  void setSetting(std::string_view key, std::string value) { overrides->set(key, std::move(value)); }

  // True does not prove that the definitions were stored: a list with too many audiences is
  // ignored and still returns true.
  bool define(std::vector<APMPBAudience> audiences) { return evaluator->updateAudiences(audiences); }

  // The aggregates are built anew with the same three values of 1, so repeated events differ just
  // in name, parameters and time. Without a cache, no timestamps are shared between calls.
  bool logEvent(const std::string& name, APMParameters parameters, double timestamp,
                APMAudienceTimestampsCache* cache = nullptr) {
    auto aggregates = *APMEventAggregates::initWithName(name, 1, 1, 1, timestamp);
    return evaluator->evaluateFiltersForEventName(name, parameters, aggregates, timestamp, cache);
  }

  bool setProperty(const std::string& name, const APMValue& value, double timestamp,
                   APMAudienceTimestampsCache* cache = nullptr) {
    auto property = APMUserAttribute::initWithOrigin("app", name, value, timestamp);
    EXPECT_TRUE(property);
    return evaluator->evaluateFiltersForUserProperty(*property, cache, timestamp);
  }

  std::optional<APMFilterResult> row(std::int32_t audienceID) {
    return database->filterResultForAudienceID(audienceID, nullptr);
  }
  // Empty both when there is no row and when the stored bytes do not decode; tests that care
  // whether the row exists use `row` instead.
  std::optional<AudienceResultData> current(std::int32_t audienceID) {
    auto result = row(audienceID);
    if (!result) return std::nullopt;
    return AudienceResultData::decode(result->currentResults());
  }
  bool isTrue(std::int32_t audienceID, std::int32_t filterID) {
    return APMAudience::isFilterResult(row(audienceID), filterID);
  }

  // Builds a filter that matches an event whose parameter "p" has the given text; `p` below makes
  // the parameters to go with it.
  static APMPBEventFilter parameterIs(std::int32_t id, const std::string& event, const std::string& value) {
    return eventFilter(id, event, {filterOf(stringFilter(5, value), "p")});
  }
  static APMPBPropertyFilter propertyIs(std::int32_t id, const std::string& name, const std::string& value) {
    return propertyFilter(id, name, filterOf(stringFilter(5, value)));
  }
  static APMParameters p(const std::string& value) { return {{"p", text(value)}}; }

  // Members are initialized in declaration order, so this must come before `config`, which takes
  // it as an argument. The evaluator is declared last and so is destroyed first, while the
  // configuration its function reads still exists.
  std::shared_ptr<SettingOverrides> overrides = std::make_shared<SettingOverrides>();
  std::shared_ptr<RemoteConfig> config =
      std::make_shared<DefaultRemoteConfig>(std::nullopt, overrides, MeasurementEndpoints{});
  std::unique_ptr<APMAudience> evaluator;
};

TEST_F(AudienceTest, FilterResultNeedsStatusAndResultWords) {
  EXPECT_FALSE(APMAudience::isFilterResult(std::nullopt, 0));
  EXPECT_FALSE(APMAudience::isFilterResult(APMFilterResult(1, {}, {}), 0));
  EXPECT_FALSE(APMAudience::isFilterResult(APMFilterResult(1, {0xFF}, {}), 0));
  EXPECT_TRUE(APMAudience::isFilterResult(stored(1, bits({1}, {1})), 0));
  // Discards earlier log text, so the message found below must come from the next call.
  takeSampled();
  EXPECT_FALSE(APMAudience::isFilterResult(stored(1, bits({1}, {})), 0));
  EXPECT_NE(takeSampled().find("missing status or results"), std::string::npos);
}

TEST_F(AudienceTest, PlainEventFilterStaysTrueAndIsNotEvaluatedAgain) {
  ASSERT_TRUE(define({audience(1, {parameterIs(0, "level_up", "a")})}));
  ASSERT_TRUE(logEvent("level_up", p("b"), 100));
  // A filter that did not match is recorded as evaluated and false. It stays open to evaluation,
  // which is how the next event can make it true.
  EXPECT_EQ(current(1), bits({1}, {0}));
  ASSERT_TRUE(logEvent("level_up", p("a"), 101));
  EXPECT_TRUE(isTrue(1, 0));
  ASSERT_TRUE(logEvent("level_up", p("b"), 102));
  EXPECT_TRUE(isTrue(1, 0));

  // Damage the stored filter: a true plain filter is not decoded again.
  ASSERT_TRUE(database->updateEventFilters({APMEventFilter(1, 0, "level_up", {0xFF}, false, false, false)}, nullptr));
  audienceCodes();
  ASSERT_TRUE(logEvent("level_up", p("b"), 103));
  EXPECT_EQ(audienceCodes(), std::vector<std::int64_t>{});
  ASSERT_TRUE(database->updateEventFilters({APMEventFilter(2, 0, "level_up", {0xFF}, false, false, false)}, nullptr));
  // Audience 2 has no true result yet, so its damaged filter does get decoded. The failure is
  // logged, but the call still succeeds.
  ASSERT_TRUE(logEvent("level_up", p("b"), 104));
  EXPECT_EQ(audienceCodes(), std::vector<std::int64_t>{6035});
}

TEST_F(AudienceTest, DynamicEventFilterKeepsItsTruthAndLatestTime) {
  ASSERT_TRUE(define({audience(1, {flagged(parameterIs(3, "level_up", "a"), APMPBEventFilter::kDynamic)})}));
  ASSERT_TRUE(logEvent("level_up", p("a"), 200.5));
  ASSERT_TRUE(logEvent("level_up", p("b"), 300));
  auto data = current(1);
  ASSERT_TRUE(data);
  EXPECT_TRUE(isFilterTrue(*data, 3));
  // 200.5 is stored as 200. The event at 300 did not match, so it changes neither the result nor
  // the time.
  EXPECT_EQ(data->dynamicTimestamps, (std::vector<DynamicFilterTimestamp>{{3, 200}}));
}

// Three audiences watch the same property with a dynamic, a session-scoped and a plain filter.
// Setting "gold" makes each true; setting "silver" afterwards shows which of them may go back to
// false.
TEST_F(AudienceTest, PropertyFiltersFollowTheirScope) {
  setSetting("measurement.audience.filter_max_count_per_audience", "100");
  ASSERT_TRUE(define({
      audience(1, {}, {flagged(propertyIs(0, "tier", "gold"), APMPBPropertyFilter::kDynamic)}),
      audience(2, {}, {flagged(propertyIs(0, "tier", "gold"), APMPBPropertyFilter::kSessionScoped)}),
      audience(3, {}, {propertyIs(0, "tier", "gold"), propertyIs(1, "tier", "gold"),
                       flagged(propertyIs(70, "rank", "x"), APMPBPropertyFilter::kSessionScoped)}),
  }));
  ASSERT_TRUE(setProperty("tier", text("gold"), 100));
  for (std::int32_t id : {1, 2, 3}) EXPECT_TRUE(isTrue(id, 0)) << id;

  ASSERT_TRUE(setProperty("tier", text("silver"), 101));
  EXPECT_FALSE(isTrue(1, 0));  // dynamic: follows the value back
  // The status bit stays set while the result drops, so the filter reads as evaluated and false,
  // not as one that was not evaluated.
  EXPECT_EQ(current(1)->status, Words{1});
  EXPECT_TRUE(isTrue(2, 0));  // session-scoped: stays until the session ends
  EXPECT_TRUE(isTrue(3, 0));  // plain: frozen

  const auto untouched = row(3);
  ASSERT_TRUE(evaluator->clearEvaluationResultsForSessionScopedFilters());
  EXPECT_FALSE(row(2));                 // no status bit left: the row goes
  EXPECT_EQ(row(3), untouched);         // its scoped filter 70 lies beyond the words
  EXPECT_EQ(current(1)->status, Words{1});
}

// One event makes both filters true, giving 0b11. The last argument marks filter 1 as
// session-scoped, so the session start leaves 0b01 and moves the old state into the previous
// bytes.
TEST_F(AudienceTest, SessionStartKeepsOtherFiltersAndRemembersThePreviousState) {
  ASSERT_TRUE(define({audience(4, {eventFilter(0, "level_up"), eventFilter(1, "level_up", {}, std::nullopt, true)})}));
  ASSERT_TRUE(logEvent("level_up", {}, 50));
  const auto before = row(4);
  ASSERT_TRUE(before);
  ASSERT_TRUE(evaluator->clearEvaluationResultsForSessionScopedFilters());
  auto after = row(4);
  ASSERT_TRUE(after);
  EXPECT_EQ(AudienceResultData::decode(after->currentResults()), bits({1}, {1}));
  EXPECT_EQ(after->previousResults(), before->currentResults());
}

TEST_F(AudienceTest, BundlingRunsSendNewChangedAndUnchangedAudiences) {
  ASSERT_TRUE(define({audience(5, {parameterIs(0, "level_up", "a"), parameterIs(1, "level_up", "b")})}));
  // Bundling also writes to the database: each run remembers what it sent, so the number and order
  // of these calls decide what counts as new, changed or unchanged. The lambda returns a value,
  // which rules out ASSERT macros, hence the empty list as a fallback.
  auto bundle = [&] {
    auto leaves = evaluator->resultsForBundling(nullptr);
    EXPECT_TRUE(leaves);
    return leaves.value_or(std::vector<APMPBAudienceLeafFilterResult>{});
  };
  EXPECT_TRUE(bundle().empty());

  // Parameter "a" makes filter 0 true and filter 1 evaluated but false: status 0b11, results 0b01.
  // This is the state that comes back as previous data in the third bundle.
  ASSERT_TRUE(logEvent("level_up", p("a"), 10));
  auto first = bundle();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(apmProtoGetInt32(first[0], APMPBAudienceLeafFilterResult::kAudienceId), 5);
  EXPECT_TRUE(apmProtoGetBool(first[0], APMPBAudienceLeafFilterResult::kNewAudience));
  EXPECT_FALSE(apmProtoHasField(first[0], APMPBAudienceLeafFilterResult::kPreviousData));

  auto unchanged = bundle();
  ASSERT_EQ(unchanged.size(), 1u);
  EXPECT_FALSE(apmProtoGetBool(unchanged[0], APMPBAudienceLeafFilterResult::kNewAudience));
  EXPECT_FALSE(apmProtoHasField(unchanged[0], APMPBAudienceLeafFilterResult::kPreviousData));

  // Now filter 1 matches too. Filter 0 does not match "b" but stays true because it is plain, so
  // the results become 0b11.
  ASSERT_TRUE(logEvent("level_up", p("b"), 11));
  auto changed = bundle();
  ASSERT_EQ(changed.size(), 1u);
  auto previous =
      apmProtoGetMessage<APMPBResultData>(changed[0], APMPBAudienceLeafFilterResult::kPreviousData);
  auto sent = apmProtoGetMessage<APMPBResultData>(changed[0], APMPBAudienceLeafFilterResult::kCurrentData);
  ASSERT_TRUE(previous && sent);
  EXPECT_EQ(AudienceResultData::fromMessage(*previous), bits({0b11}, {0b01}));
  EXPECT_EQ(AudienceResultData::fromMessage(*sent), bits({0b11}, {0b11}));
}

TEST_F(AudienceTest, UpdatingDefinitions) {
  setSetting("measurement.audience.max_count", "100");
  ASSERT_TRUE(define({audience(1, {eventFilter(0, "old_event")})}));

  std::vector<APMPBAudience> tooMany;
  // IDs 0 to 100 make 101 audiences, one above the limit of 100.
  for (std::int32_t id = 0; id < 101; ++id) tooMany.push_back(audience(id, {eventFilter(0, "new_event")}));
  takeSampled();
  EXPECT_TRUE(define(tooMany));
  EXPECT_NE(takeSampled().find("too many audiences"), std::string::npos);
  // The oversized list is ignored as a whole: the old definition survives and not even the first
  // 100 new audiences are stored.
  EXPECT_EQ(database->eventFiltersForEventName("old_event", nullptr)->size(), 1u);
  EXPECT_TRUE(database->eventFiltersForEventName("new_event", nullptr)->empty());

  // The invalid one (no filters) is skipped; the others are stored with
  // internal names.
  ASSERT_TRUE(define({
      audience(1, {eventFilter(0, "session_start", {filterOf(stringFilter(5, "x"), "ad_unit_id")})}),
      audience(2, {}),
      audience(3, {}, {propertyIs(2, "first_open_time", "1")}),
  }));
  // A successful update replaces the earlier definitions; audience 1 is defined again, but its old
  // event filter is gone.
  EXPECT_TRUE(database->eventFiltersForEventName("old_event", nullptr)->empty());
  auto events = database->eventFiltersForEventName("_s", nullptr);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  // The name is checked inside the stored bytes too, since the rewrite to internal names has to
  // reach the encoded filter and its parameters, not just the name used for lookup.
  auto decoded = APMPBEventFilter::initWithBuffer((*events)[0].data());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(apmProtoGetString(*decoded, APMPBEventFilter::kEventName), "_s");
  auto parameters = apmProtoGetMessageArray<APMPBFilter>(*decoded, APMPBEventFilter::kFilters);
  ASSERT_EQ(parameters.size(), 1u);
  EXPECT_EQ(apmProtoGetString(parameters[0], APMPBFilter::kParamName), "_ai");
  auto properties = database->propertyFiltersForPropertyName("_fot", nullptr);
  ASSERT_TRUE(properties);
  ASSERT_EQ(properties->size(), 1u);
  EXPECT_EQ((*properties)[0].audienceID(), 3);
  EXPECT_EQ((*properties)[0].filterID(), 2);
  // The IDs come from event and property filters together: 1 has just an event filter and 3 just a
  // property filter. The skipped audience 2 is absent.
  EXPECT_EQ(database->allAudienceIDs(nullptr), (std::vector<std::int32_t>{1, 3}));
}

TEST_F(AudienceTest, StaleResultsArePurgedAboveTheLimit) {
  setSetting("measurement.audience.filter_result_max_count", "2");
  ASSERT_TRUE(define({audience(1, {eventFilter(0, "e")}), audience(2, {eventFilter(0, "e")})}));
  ASSERT_TRUE(database->updateFilterResults({stored(1, bits({1}, {1})), stored(2, bits({1}, {1}))}, nullptr));
  // At the limit nothing is looked at.
  ASSERT_TRUE(evaluator->maybeDeleteStaleFilterResults({}));
  EXPECT_EQ(audienceCodes(), std::vector<std::int64_t>{});

  // Audiences 1 and 2 are stored, 3 is accepted, 4 is neither.
  ASSERT_TRUE(database->updateFilterResults({stored(3, bits({1}, {1})), stored(4, bits({1}, {1}))}, nullptr));
  // Four rows exceed the limit of 2, which starts the purge. The limit is a trigger and not a
  // target: three rows remain afterwards because each belongs to a stored or accepted audience.
  ASSERT_TRUE(evaluator->maybeDeleteStaleFilterResults({3}));
  EXPECT_EQ(audienceCodes(), std::vector<std::int64_t>{6016});
  auto left = database->allFilterResults(nullptr);
  ASSERT_TRUE(left);
  std::vector<std::int32_t> ids;
  for (const auto& [id, result] : *left) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3}));
}

TEST_F(AudienceTest, SequenceAndDynamicTimestamps) {
  ASSERT_TRUE(define({audience(6, {flagged(eventFilter(0, "tap"), APMPBEventFilter::kSequence),
                                   flagged(eventFilter(1, "tap"), APMPBEventFilter::kDynamic)})}));
  // Sharing one cache across the calls makes them a single run, in which sequence timestamps add
  // up.
  APMAudienceTimestampsCache cache;
  ASSERT_TRUE(logEvent("tap", {}, 1000.2, &cache));
  ASSERT_TRUE(logEvent("tap", {}, 1000.7, &cache));  // same whole second
  ASSERT_TRUE(logEvent("tap", {}, 1003.1, &cache));
  ASSERT_TRUE(logEvent("tap", {}, 900, &cache));  // earlier: the dynamic time stays

  auto data = current(6);
  ASSERT_TRUE(data);
  ASSERT_EQ(data->sequenceTimestamps.size(), 1u);
  // Four events leave three entries: 1000.2 and 1000.7 both become 1000 and are stored once, and
  // the late 900 is sorted to the front.
  EXPECT_EQ(data->sequenceTimestamps[0].evalTimestamps, (std::vector<std::int64_t>{900, 1000, 1003}));
  EXPECT_EQ(data->dynamicTimestamps, (std::vector<DynamicFilterTimestamp>{{1, 1003}}));

  // A new run starts from the stored timestamps: the latest per filter.
  APMAudienceTimestampsCache next;
  ASSERT_TRUE(logEvent("tap", {}, 1010, &next));
  // Of the stored 900, 1000 and 1003, the new cache takes over just 1003, then adds 1010.
  EXPECT_EQ(current(6)->sequenceTimestamps[0].evalTimestamps, (std::vector<std::int64_t>{1003, 1010}));
  EXPECT_EQ(current(6)->dynamicTimestamps, (std::vector<DynamicFilterTimestamp>{{1, 1010}}));
}

TEST_F(AudienceTest, DynamicTimestampsOnlyMoveForward) {
  APMAudienceTimestampsCache cache;
  const APMEventFilter dynamic(1, 2, "e", {1}, false, true, false);
  const APMEventFilter plain(1, 3, "e", {1}, false, false, false);
  cache.addEvaluationTimestamp(dynamic, 200);
  // This filter is neither dynamic nor a sequence, so its timestamp leaves no trace in the results
  // below.
  cache.addEvaluationTimestamp(plain, 300);
  takeSampled();
  // 150 is before the cached 200, so it is logged and the cached time stays.
  cache.addEvaluationTimestamp(dynamic, 150);
  EXPECT_NE(takeSampled().find("earlier than cached"), std::string::npos);
  EXPECT_EQ(cache.dynamicTimestampsForAudienceID(1), (std::vector<DynamicFilterTimestamp>{{2, 200}}));
  EXPECT_FALSE(cache.sequenceTimestampsForAudienceID(1));
}

TEST_F(AudienceTest, SequenceCacheOrdersAndReplaces) {
  APMSequenceTimestampsCache cache(7);
  EXPECT_EQ(cache.audienceID(), 7);
  EXPECT_FALSE(cache.sequenceTimestampsForFilterID(1));
  // Event timestamps are appended, so the raw list keeps arrival order, {20, 10}. The list built
  // for storing is sorted by filter ID and then by time, giving {10, 20}.
  cache.addEventFilterTimestamp(20, 1);
  cache.addEventFilterTimestamp(10, 1);  // earlier: logged, still kept
  cache.setUserPropertyTimestamp(30, 0);
  // A user property keeps one timestamp per filter: 40 replaces 30 instead of joining it.
  cache.setUserPropertyTimestamp(40, 0);
  EXPECT_EQ(cache.sequenceTimestampsForFilterID(1), (std::vector<double>{20, 10}));
  EXPECT_EQ(cache.sequenceFilterResultTimestamps(),
            (std::vector<SequenceFilterTimestamps>{{0, {40}}, {1, {10, 20}}}));
}

TEST_F(AudienceTest, WireUserPropertiesConvertOrAreRefused) {
  ASSERT_TRUE(define({audience(8, {}, {propertyIs(0, "tier", "gold")})}));
  auto attribute = [](std::optional<std::string> name) {
    APMPBUserAttribute wire;
    apmProtoSetInt64(wire, APMPBUserAttribute::kSetTimestampMillis, 5500);
    if (name) apmProtoSetString(wire, APMPBUserAttribute::kName, *name);
    return wire;
  };
  auto withString = attribute("tier");
  apmProtoSetString(withString, APMPBUserAttribute::kStringValue, "gold");
  apmProtoSetInt64(withString, APMPBUserAttribute::kIntValue, 3);  // the string wins
  // Has a name and a set time but no value field, so there is nothing to convert.
  auto valueless = attribute("tier");
  auto badName = attribute(std::string(30, 'n'));  // longer than a property name may be
  apmProtoSetDouble(badName, APMPBUserAttribute::kDoubleValue, 1.5);

  takeSampled();
  EXPECT_FALSE(evaluator->evaluateFiltersForNanoUserProperty(valueless, nullptr, std::nullopt));
  EXPECT_NE(takeSampled().find("Could not convert user property"), std::string::npos);
  EXPECT_FALSE(evaluator->evaluateFiltersForNanoUserProperty(badName, nullptr, std::nullopt));
  // Neither refused property got as far as evaluation, so the audience has no row yet.
  EXPECT_FALSE(row(8));

  APMAudienceTimestampsCache cache;
  ASSERT_TRUE(evaluator->evaluateFiltersForUserProperty(withString, &cache, std::nullopt));
  EXPECT_TRUE(isTrue(8, 0));
}

TEST_F(AudienceTest, DatabaseFailuresEndTheCall) {
  ASSERT_TRUE(define({audience(1, {eventFilter(0, "e")}, {propertyIs(1, "tier", "gold")})}));
  ASSERT_TRUE(logEvent("e", {}, 1));
  // Removes the stored results but keeps the definitions, so the calls below still find filters
  // and fail on the results.
  ASSERT_TRUE(database->store()->executeSQL("DROP TABLE audience_filter_values", nullptr));
  audienceCodes();

  EXPECT_FALSE(logEvent("e", {}, 2));
  EXPECT_FALSE(setProperty("tier", text("gold"), 2));
  Error error;
  EXPECT_FALSE(evaluator->resultsForBundling(&error));
  EXPECT_NE(error, Error{});
  EXPECT_FALSE(evaluator->clearEvaluationResultsForSessionScopedFilters());
  EXPECT_FALSE(define({audience(1, {eventFilter(0, "e")})}));
  // Codes are compared in the order they were printed, so a reordered call above means reordering
  // this list.
  EXPECT_EQ(audienceCodes(), (std::vector<std::int64_t>{6001, 6005, 6019, 6041, 6015}));

  ASSERT_TRUE(database->store()->executeSQL("DROP TABLE event_filters", nullptr));
  // With both tables gone just 6000 is printed: the event filters are read first, and that failure
  // ends the call before the results are touched.
  EXPECT_FALSE(logEvent("e", {}, 3));
  EXPECT_EQ(audienceCodes(), (std::vector<std::int64_t>{6000}));
}

TEST_F(AudienceTest, ServicesMakeTheEvaluatorOverTheDatabase) {
  auto base = std::make_shared<DefaultConfigurationServices>();
  AudienceConfigurationServices services(base);
  EXPECT_FALSE(services.makeAudience(nullptr));
  auto made = services.makeAudience(database);
  // The factory returns an interface, so the casts check which concrete evaluator and cache stand
  // behind it.
  ASSERT_TRUE(std::dynamic_pointer_cast<APMAudience>(made));
  EXPECT_TRUE(dynamic_cast<APMAudienceTimestampsCache*>(made->makeTimestampsCache().get()));
  // Compares addresses: the wrapper must hand out the base's own consent object, not a second one.
  EXPECT_EQ(&services.consent(), &base->consent());
}

}  // namespace
}  // namespace testing
}  // namespace measurement
