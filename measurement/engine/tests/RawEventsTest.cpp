/*
 * Exercises APMDatabase against a database file, following data from raw events and their shared
 * metadata to queued bundles, upload claims and stale deletion. The fixture tests write through
 * the database's own methods, then inspect or plant rows through RawConnection or the store, so
 * that states those methods would not produce can be tested too. The fixture's clock, settings and
 * printed message codes drive expiry, caps and logging checks. Many expectations name literal row
 * ids, so the order of inserts within a test matters. The claimant test needs no database: it
 * forks processes into separate PID namespaces and compares the names they produce.
 */
#include "DatabaseFixture.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include "platform/foundation/Gzip.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

class RawEventsTest : public DatabaseFixture {
 protected:
  // A constructor cannot use ASSERT macros to stop a test, so each fixture test begins by
  // asserting on the pointer.
  RawEventsTest() : database(openOrFail()) {}

  // Stamps the event with the fixture clock, so a test that moves the clock decides how old its
  // events are. The previous timestamp is 0. ASSERT macros need a void function, hence the EXPECT
  // here.
  APMEvent event(std::string name, RawParameters parameters = {}) {
    auto made = APMEvent::initWithOrigin("app", false, name, clock.now(), 0, parameters);
    EXPECT_TRUE(made) << name;
    return *made;
  }

  // Stores an event the way the storage transaction does: the cap first.
  void log(std::string name, std::int64_t fingerprint = 7) {
    // Capping first leaves room for the row about to be added: with a cap of 3 and a, b, c stored,
    // logging d removes a and then inserts d. A failed ASSERT here leaves this helper, not the
    // calling test.
    ASSERT_TRUE(database->deleteRawEventsOverAbsoluteLimit(nullptr).has_value());
    ASSERT_TRUE(database->insertRawEvent(event(std::move(name)), fingerprint, false, nullptr));
  }

  std::string storedNames() {
    // The aggregate gives a single row, dumped as text such as names='a,b,c', so one comparison
    // covers both which events remain and their order.
    return RawConnection(databasePath())
        .dump("SELECT group_concat(name, ',') AS names FROM raw_events");
  }

  // A bundle whose encoding is `size` bytes (at least its base size, 10).
  APMPBMeasurementBundle bundleOfSize(std::size_t size,
                                      std::int64_t endMillis = 1'700'000'000'000) {
    // The two mandatory fields come to 10 bytes with the default end time: 3 for the one-letter
    // app id and 7 for the timestamp. Padding adds a tag byte, a length byte and the text, so size
    // 20 takes 20 - 10 - 2 = 8 letters. A size of base + 1 cannot be built.
    APMPBMeasurementBundle bundle;
    apmProtoSetString(bundle, APMPBMeasurementBundle::kAppId, "a");
    apmProtoSetInt64(bundle, APMPBMeasurementBundle::kEndTimestampMillis, endMillis);
    const std::size_t base = bundle.protoBuffer()->size();
    if (size > base) {
      EXPECT_GE(size, base + 2) << "a padding field takes two bytes at least";
      apmProtoSetString(bundle, APMPBMeasurementBundle::kPlatform,
                        std::string(size - base - 2, 'p'));
    }
    // Catches sizes for which the padding sum does not hold, for instance text of 128 bytes or
    // more, whose length needs a second byte.
    EXPECT_EQ(bundle.protoBuffer()->size(), size);
    return bundle;
  }

  // Keeps the order of the result, so comparisons against a list of ids check the sequence as well
  // as the membership.
  std::vector<std::int64_t> rowIDsOf(const std::vector<QueuedBundle>& bundles) {
    std::vector<std::int64_t> ids;
    for (const auto& bundle : bundles) ids.push_back(bundle.rowID);
    return ids;
  }

  // Replaced in the middle of the claim test, which drops it, alters the file and opens it again.
  std::shared_ptr<APMDatabase> database;
};

TEST_F(RawEventsTest, RawEventRoundTripsWithoutItsNameInTheData) {
  ASSERT_TRUE(database);
  APMParameters item{{"item_id", APMValue::initWithInt64(3)},
                     {"item_name", *APMValue::initWithString("pen")}};
  // The fractions .25 and .5 are exact in binary and in whole milliseconds, so the timestamps can
  // be compared for strict equality after the round trip.
  auto logged = *APMEvent::initWithOrigin(
      "zcm", false, "purchase", 1'700'000'123.25, 1'699'999'000.5,
      RawParameters{{"count", APMValue::initWithInt64(2)},
                    {"value", APMValue::initWithDouble(9.5)},
                    {"currency", *APMValue::initWithString("EUR")},
                    {"items", APMValue::initWithArray(APMValue::Array{item, item})}});
  // A negative fingerprint checks that the full signed range survives, since fingerprints are 64
  // bits of a hash read as a signed number.
  ASSERT_TRUE(database->insertRawEvent(logged, -42, true, nullptr));

  auto events = database->rawEventsWithMetadataFingerprint(
      -42, nullptr, [](std::size_t, const SqliteRecord&) { return true; });
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  const APMRawEventData& read = events->front();
  EXPECT_EQ(read.rowID(), 1);
  EXPECT_EQ(read.metadataFingerprint(), -42);
  EXPECT_EQ(read.rawEvent().origin(), "zcm");
  EXPECT_EQ(read.rawEvent().name(), "purchase");
  EXPECT_EQ(read.rawEvent().timestamp(), 1'700'000'123.25);
  EXPECT_EQ(read.rawEvent().previousTimestamp(), 1'699'999'000.5);
  EXPECT_EQ(read.rawEvent().parameters(), logged.parameters());

  // Reads the stored bytes directly. The event read above had its name, so the name must be
  // restored from outside this blob.
  auto rows =
      database->store()->recordsForQuery("SELECT data, is_realtime FROM raw_events", {}, nullptr);
  ASSERT_TRUE(rows);
  auto data = APMPBEvent::initWithBuffer(*rows->front().at("data").data());
  ASSERT_TRUE(data);
  EXPECT_FALSE(apmProtoHasField(*data, APMPBEvent::kName));
  EXPECT_EQ(rows->front().at("is_realtime"), SqliteValue(1));
  EXPECT_EQ(database->containsRealtimeRawEventsWithError(nullptr), true);
  EXPECT_EQ(database->queryLatestRawEventTime(nullptr), 1'700'000'123.25);
}

// Values whose wire form is unusual: each event must come back whole, or it
// would be dropped at bundling without ever being sent.
TEST_F(RawEventsTest, EveryLoggableValueReadsBack) {
  ASSERT_TRUE(database);
  const struct {
    std::string_view name;
    RawParameters parameters;
  } fixtures[] = {
      {"an empty items list", {{"items", APMValue::initWithArray(APMValue::Array{})}}},
      {"an item without parameters", {{"items", APMValue::initWithArray(APMValue::Array{APMParameters{}})}}},
      {"an empty string", {{"note", *APMValue::initWithString("")}}},
      {"zeros", {{"count", APMValue::initWithInt64(0)}, {"value", APMValue::initWithDouble(0)}}},
  };
  std::int64_t fingerprint = 0;
  for (const auto& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    auto logged = APMEvent::initWithOrigin("app", false, "add_to_cart", clock.now(), 0,
                                           fixture.parameters);
    ASSERT_TRUE(logged);
    // A fresh fingerprint for each fixture, 1 to 4, keeps the rows apart: the table is not emptied
    // between rounds, yet each read must return exactly one event.
    ASSERT_TRUE(database->insertRawEvent(*logged, ++fingerprint, false, nullptr));
    Error error;
    auto events = database->rawEventsWithMetadataFingerprint(
        fingerprint, &error, [](std::size_t, const SqliteRecord&) { return true; });
    ASSERT_TRUE(events) << error.debugDescription();
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->front().rawEvent().parameters(), logged->parameters());
  }
}

TEST_F(RawEventsTest, MetadataIsStoredOnceUnderItsFingerprint) {
  ASSERT_TRUE(database);
  const std::vector<std::uint8_t> abc = {'a', 'b', 'c'};
  // The digest of "abc" ends in d6963f7d28e17f72. Its top bit is set, so as a signed 64-bit number
  // it is negative. Pinning the value matters because fingerprints are stored and link events to
  // their metadata.
  EXPECT_EQ(APMDatabase::metadataFingerprint(abc), -2984127896297046158)
      << "low 64 bits of MD5(\"abc\")";

  auto metadata = bundleOfSize(20);
  const std::int64_t fingerprint = APMDatabase::metadataFingerprint(*metadata.protoBuffer());
  ASSERT_TRUE(database->insertIfNotExistsRawEventMetadata(metadata, nullptr));
  // The repeat must succeed without adding a row. The insert takes no fingerprint, so it derives
  // the key from the bundle, and the lookup below finds it under the hash of the same bytes.
  ASSERT_TRUE(database->insertIfNotExistsRawEventMetadata(metadata, nullptr));
  EXPECT_EQ(database->store()->rowCountForTableWithName(kRawEventsMetadataTable, nullptr), 1);
  auto read = database->queryRawEventsMetadataWithFingerprint(fingerprint, nullptr);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->protoBuffer(), metadata.protoBuffer());

  Error error;
  // The lookup gives no result both for a missing row and for a bad one; the error code tells them
  // apart, staying 0 when the row is simply absent.
  EXPECT_FALSE(database->queryRawEventsMetadataWithFingerprint(fingerprint + 1, &error));
  EXPECT_EQ(error.code, 0) << "an unknown fingerprint is no error";
  // Planted directly because the insert method derives the fingerprint from the content and could
  // not store empty data under a chosen key.
  RawConnection(databasePath()).run("INSERT INTO raw_events_metadata VALUES (5, x'')");
  EXPECT_FALSE(database->queryRawEventsMetadataWithFingerprint(5, &error));
  EXPECT_EQ(error.code, 3);
  EXPECT_EQ(error.description, "Event metadata should not be empty for getting measurement bundle");

  // Metadata no raw event uses goes with the next stale deletion.
  log("a", fingerprint);
  // The one event has row id 1, so this removes the last user of the metadata. The count of 0
  // below covers the planted row 5 as well, which no event ever used.
  ASSERT_TRUE(database->deleteRawEventsWithMaxRowID(1, nullptr));
  ASSERT_TRUE(database->deleteUnusedRawEventsMetadata(nullptr));
  EXPECT_EQ(database->store()->rowCountForTableWithName(kRawEventsMetadataTable, nullptr), 0);
}

TEST_F(RawEventsTest, CapKeepsTheNewestEvents) {
  ASSERT_TRUE(database);
  // Before each insert the cap keeps one row fewer than the limit. With a limit of 3 and five
  // events, d pushes out a and e pushes out b, leaving c, d, e. With a limit of 1, each event
  // replaces the one before it.
  const struct {
    std::string maxEventsStored;
    int logged;
    std::string_view kept;
  } cases[] = {
      {"3", 3, "names='a,b,c'"},
      {"3", 5, "names='c,d,e'"},
      {"1", 3, "names='c'"},
      {"0", 3, "names='c'"},  // an offset of -1 counts as 0: one event is kept
  };
  for (const auto& c : cases) {
    setSetting("measurement.store.max_stored_events_per_app", c.maxEventsStored);
    // Empties the table between cases, so events left from the previous limit cannot appear among
    // the kept names.
    ASSERT_TRUE(database->reset(nullptr));
    for (int i = 0; i < c.logged; ++i) log(std::string(1, static_cast<char>('a' + i)));
    EXPECT_EQ(storedNames(), c.kept) << c.maxEventsStored << " " << c.logged;
  }
}

TEST_F(RawEventsTest, KeptCountFollowsRolledBackTransactions) {
  ASSERT_TRUE(database);
  setSetting("measurement.store.max_stored_events_per_app", "3");
  log("a");
  log("b");
  // Starting from a and b with a cap of 3, x fills the table and y makes the cap delete a.
  // Returning false must undo that deletion along with both inserts, which is why a is still
  // expected below.
  EXPECT_FALSE(database->performTransaction([&] {
    log("x");
    log("y");
    return false;
  }));
  // An exception must roll back just as a false result does, and must still reach the caller.
  EXPECT_THROW(database->performTransaction([&]() -> bool {
    log("z");
    throw std::runtime_error("failed");
  }),
               std::runtime_error);
  EXPECT_EQ(storedNames(), "names='a,b'");
  // The count has to be back at 2 here: c then fits without displacing anything, and d, arriving
  // at 3, displaces exactly one row.
  log("c");
  EXPECT_EQ(storedNames(), "names='a,b,c'") << "a count left at 4 would have deleted two rows";
  log("d");
  EXPECT_EQ(storedNames(), "names='b,c,d'");
}

TEST_F(RawEventsTest, UnreadableRowsAreSkippedByTheFilteredRead) {
  ASSERT_TRUE(database);
  log("first");
  // The event has a parameter but no origin, so its data is neither empty nor malformed and the
  // missing origin alone makes it unreadable.
  APMPBEvent withoutOrigin;
  APMPBEventParam parameter;
  apmProtoSetString(parameter, APMPBEventParam::kName, "p");
  apmProtoSetInt64(parameter, APMPBEventParam::kIntValue, 1);
  apmProtoAddMessage(withoutOrigin, APMPBEvent::kParams, parameter);
  // Bypasses insertRawEvent, which takes a complete APMEvent. Fingerprint 7 is the default of
  // log(), so one read covers all three rows, with this one as row 2.
  ASSERT_TRUE(database->insertDataType({{"name", "orphan"},
                                        {"timestamp", 1.0},
                                        {"metadata_fingerprint", 7},
                                        {"data", SqliteValue(*withoutOrigin.protoBuffer())}},
                                       kRawEventsTable, nullptr));
  log("last");

  Error error;
  // SELECT * leaves out an implicit rowid, so it is named explicitly for the conversion to an
  // event.
  auto orphanRow = database->store()->recordsForQuery(
      "SELECT rowid, * FROM raw_events WHERE rowid = 2", {}, nullptr);
  EXPECT_FALSE(database->rawEventDataFromDictionary(orphanRow->front(), &error));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(error.description, "Cannot create an event from database. Missing origin parameter");

  auto events = database->rawEventsWithMetadataFingerprint(
      7, nullptr, [](std::size_t, const SqliteRecord&) { return true; });
  ASSERT_TRUE(events);
  // The direct conversion above reports the bad row as an error, while the filtered read leaves it
  // out and goes on to the readable row after it.
  ASSERT_EQ(events->size(), 2u);
  EXPECT_EQ((*events)[1].rawEvent().name(), "last");

  // The filter accepts index 0 and refuses index 1, so only the first event is returned. A refusal
  // ends the read, unlike an unreadable row.
  auto stopped = database->rawEventsWithMetadataFingerprint(
      7, nullptr, [](std::size_t index, const SqliteRecord&) { return index < 1; });
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->size(), 1u) << "reading stops at the first refused row";

  EXPECT_EQ(database->nextMetadataFingerprintToProcess(nullptr), 7);
  // Row 3 is the last one, so this empties the table, unreadable row included, and no fingerprint
  // remains to process.
  ASSERT_TRUE(database->deleteRawEventsWithMaxRowID(3, nullptr));
  EXPECT_FALSE(database->nextMetadataFingerprintToProcess(&error));
  EXPECT_EQ(database->isRawEventsTableEmpty(nullptr), true);
}

TEST_F(RawEventsTest, QueueReadTakesTheOldestBundlesWithinBothLimits) {
  ASSERT_TRUE(database);
  // Bundles of 40, 50 and 10 units with a limit of 80: only the first; the
  // 10 is not tried once the 50 failed.
  const std::size_t unit = 10;
  for (std::size_t size : {4 * unit, 5 * unit, unit})
    ASSERT_TRUE(database->insertBundle(bundleOfSize(size), false, nullptr));

  // The running sizes are 40, 90 and 100, and a total equal to the limit still fits: 90 admits two
  // bundles and 100 all three. With a count limit of 2 the third is left out although its bytes
  // would fit. Sizes are those of the plain encoding, not of the compressed data in the table.
  const struct {
    std::int64_t countLimit;
    std::int64_t sizeLimit;
    std::vector<std::int64_t> rowIDs;
  } cases[] = {
      {100, 8 * unit, {1}},   {100, 9 * unit, {1, 2}}, {100, 10 * unit, {1, 2, 3}},
      {2, 10 * unit, {1, 2}}, {100, 1, {1}},  // a first bundle over the limit is taken alone
  };
  for (const auto& c : cases) {
    auto bundles = database->queryBundlesWithCountLimit(c.countLimit, c.sizeLimit, nullptr);
    ASSERT_TRUE(bundles);
    EXPECT_EQ(rowIDsOf(*bundles), c.rowIDs) << c.countLimit << " " << c.sizeLimit;
  }
  // A bundle that was never retried comes back byte for byte, with no field added by the read.
  auto bundles = database->queryBundlesWithCountLimit(1, 1000, nullptr);
  EXPECT_EQ(bundles->front().bundle.protoBuffer(), bundleOfSize(4 * unit).protoBuffer());

  ASSERT_TRUE(database->deleteBundlesWithRowIDs({1, 2, 3}, nullptr));
  auto empty = database->queryBundlesWithCountLimit(100, 1000, nullptr);
  ASSERT_TRUE(empty) << "an empty queue answers an empty list";
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(database->isQueuedBundleTableEmpty(nullptr), true);
}

TEST_F(RawEventsTest, UnreadableQueueRowsAreDeletedWhenMet) {
  ASSERT_TRUE(database);
  // Valid gzip around bytes that are no message: 'g' is 0x67, whose low three bits give wire type
  // 7, which protobuf does not define. The other bad row, {1, 2, 3}, already fails as gzip, so
  // both stages of decoding are met.
  auto garbage = platform::dul_dataByGzippingData(
      std::vector<std::uint8_t>{'g', 'a', 'r', 'b', 'a', 'g', 'e'});
  ASSERT_TRUE(garbage);
  // insertBundle runs this deletion itself when it is due. Running it now starts the interval, so
  // the rows missing later were removed by the read and not by age.
  ASSERT_TRUE(database->maybeDeleteStaleData(nullptr));  // not again while the test runs
  ASSERT_TRUE(
      database->store()->upsertRecord({{"data", SqliteValue(std::vector<std::uint8_t>{1, 2, 3})},
                                       {"bundle_end_timestamp", clock.now()}},
                                      kQueueTable, nullptr));
  ASSERT_TRUE(database->store()->upsertRecord(
      {{"data", SqliteValue(garbage.value())}, {"bundle_end_timestamp", clock.now()}}, kQueueTable,
      nullptr));
  ASSERT_TRUE(database->insertBundle(bundleOfSize(20), false, nullptr));

  auto bundles = database->queryBundlesWithCountLimit(100, 1000, nullptr);
  ASSERT_TRUE(bundles);
  // The good bundle is returned although two bad rows come before it, and the row count of 1 shows
  // that those were deleted and not merely passed over.
  EXPECT_EQ(rowIDsOf(*bundles), std::vector<std::int64_t>{3});
  EXPECT_EQ(database->store()->rowCountForTableWithName(kQueueTable, nullptr), 1);
  EXPECT_TRUE(printed(12060));
}

TEST_F(RawEventsTest, RetryCounterGrowsForTheListedBundlesOnly) {
  ASSERT_TRUE(database);
  // Separates a bundle with no counter from one whose counter is set to 0; the two must read back
  // differently when they are not incremented.
  auto withRetries = [&](std::optional<std::int32_t> retries) {
    auto bundle = bundleOfSize(20);
    if (retries) apmProtoSetInt32(bundle, APMPBMeasurementBundle::kRetryCount, *retries);
    ASSERT_TRUE(database->insertBundle(bundle, false, nullptr));
  };
  withRetries(std::nullopt);  // 1
  withRetries(5);             // 2
  // The largest signed 32-bit value, which must stay where it is when incremented instead of
  // wrapping to a negative number.
  withRetries(2147483647);    // 3
  withRetries(0);             // 4

  Error error;
  EXPECT_FALSE(database->incrementRetryCounterForBundlesWithIDs({}, &error));
  EXPECT_EQ(error.code, 1);
  // Row 4 is left out on purpose, to show that unlisted bundles keep their counter.
  ASSERT_TRUE(database->incrementRetryCounterForBundlesWithIDs({1, 2, 3}, nullptr));
  EXPECT_TRUE(printed(12054));
  EXPECT_EQ(RawConnection(databasePath()).dump("SELECT rowid, retry_count FROM queue"),
            "rowid=1 retry_count=1\nrowid=2 retry_count=6\nrowid=3 "
            "retry_count=2147483647\nrowid=4 retry_count=0")
      << "a bundle stored without a counter counts from 0";

  // The increment is kept in the retry_count column, and reading merges it into the bundle: row 1
  // was stored without the field and now carries 1, row 2 carries 6 instead of its original 5.
  auto read = database->queryBundlesWithRowIDs({1, 2, 4}, nullptr);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 3u);
  EXPECT_EQ(apmProtoGetInt32((*read)[0].bundle, APMPBMeasurementBundle::kRetryCount), 1);
  EXPECT_EQ(apmProtoGetInt32((*read)[1].bundle, APMPBMeasurementBundle::kRetryCount), 6);
  EXPECT_TRUE(apmProtoHasField((*read)[2].bundle, APMPBMeasurementBundle::kRetryCount))
      << "0 stays as parsed";
  EXPECT_EQ(apmProtoGetInt32((*read)[2].bundle, APMPBMeasurementBundle::kRetryCount), 0);
  EXPECT_FALSE(database->queryBundlesWithRowIDs({}, &error));
  EXPECT_EQ(error.code, 3);
}

// A bundle claimed for one uploader's batch is left out of every other's
// until the claim is given back or runs out; a queue of an older layout
// gains the claim's columns and keeps its bundles.
TEST_F(RawEventsTest, AClaimedBundleGoesToOneUploaderAtATime) {
  ASSERT_TRUE(database);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(database->insertBundle(bundleOfSize(20), false, nullptr));
  // Lets go of the open database before its table is altered from another connection; opening it
  // again is what adds the missing columns.
  database.reset();
  RawConnection(databasePath()).run("ALTER TABLE queue DROP COLUMN claimed_until; ALTER TABLE queue DROP COLUMN claimed_by");
  database = openOrFail();
  ASSERT_TRUE(database);
  EXPECT_EQ(RawConnection(databasePath()).dump("SELECT group_concat(name, ' ') AS columns FROM pragma_table_info('queue')"),
            "columns='data bundle_end_timestamp is_realtime retry_count claimed_by claimed_until'");

  constexpr double kLease = 100;
  // The size limit of 1000 never interferes, as the three bundles total 60 bytes, so results
  // depend on the count and the claims alone. Finding nothing to claim gives an empty list, not a
  // failure.
  auto claim = [&](std::string_view claimant, std::int64_t count = 100) {
    auto bundles = database->claimBundlesWithCountLimit(count, 1000, claimant, kLease, nullptr);
    EXPECT_TRUE(bundles);
    return bundles ? rowIDsOf(*bundles) : std::vector<std::int64_t>{};
  };
  using IDs = std::vector<std::int64_t>;
  EXPECT_EQ(claim("a", 2), (IDs{1, 2}));
  EXPECT_EQ(claim("b"), (IDs{3}));
  EXPECT_EQ(claim("b"), (IDs{3})) << "its own claim is no obstacle";
  EXPECT_EQ(claim("c"), IDs{});
  // For c, the claims of both a and b count, 2 + 1 = 3. For a, its own two are left out and b's
  // single claim remains.
  EXPECT_EQ(database->bundlesClaimedElsewhere("c", kLease, nullptr), 3);
  EXPECT_EQ(database->bundlesClaimedElsewhere("a", kLease, nullptr), 1);

  // Bundle 3 is listed but belongs to b, so its claim must survive; releasing needs both the id
  // and the matching claimant.
  ASSERT_TRUE(database->releaseBundleClaims({1, 2, 3}, "a", nullptr));
  EXPECT_EQ(claim("c"), (IDs{1, 2})) << "a gave back only its own";

  // Advances by exactly one lease, so the claims end at this very moment: a claim whose end equals
  // the current time is already over.
  clock.advance(kLease);
  EXPECT_EQ(claim("d"), (IDs{1, 2, 3})) << "claims run out";
  // The claims of d end one lease after the old time, which is now twice the longest lease plus
  // 100 ahead. Without the upper bound, a clock set back would block these bundles for that whole
  // span.
  clock.setNow(clock.now() - 2 * APMDatabase::kLongestUploadClaimLease);
  EXPECT_EQ(claim("e"), (IDs{1, 2, 3})) << "a claim beyond any lease was made before the clock went back";
  // The rows read as an older program reads them.
  EXPECT_EQ(database->queryBundlesWithCountLimit(100, 1000, nullptr)->size(), 3u);
}

// A claim is live until its own end, however long the lease its process was
// served: a reader on the default lease respects one that ends further
// ahead than its own would. Only an end beyond the longest lease the
// settings allow counts as made before the clock went back. Claims written
// by an older program (PID.N) read alike.
TEST_F(RawEventsTest, AClaimIsLiveUntilItsOwnEndUpToTheLongestLease) {
  ASSERT_TRUE(database);
  ASSERT_TRUE(database->insertBundle(bundleOfSize(20), false, nullptr));
  constexpr double kDefaultLease = 60 + APMDatabase::kUploadClaimMargin;
  constexpr double kLongest = APMDatabase::kLongestUploadClaimLease;
  EXPECT_EQ(kLongest, 3600 + APMDatabase::kUploadClaimMargin);
  // The cases sit on both sides of each boundary: one second under the longest lease is live and
  // one second over is not, while an end at the present moment or in the past is over.
  const struct {
    double endsIn;
    bool live;
  } cases[] = {{200, true}, {kLongest - 1, true}, {kLongest + 1, false}, {0, false}, {-200, false}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.endsIn);
    // Each round overwrites the claim on the same row, including the one the reader may have taken
    // in the round before.
    RawConnection(databasePath())
        .run("UPDATE queue SET claimed_by = '4242.1', claimed_until = " + std::to_string(clock.now() + each.endsIn));
    // Has to come before the claim below, which would make the reader the owner and bring the
    // count to 0.
    EXPECT_EQ(database->bundlesClaimedElsewhere("reader", kDefaultLease, nullptr), each.live ? 1 : 0);
    auto claimed = database->claimBundlesWithCountLimit(100, 1000, "reader", kDefaultLease, nullptr);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->size(), each.live ? 0u : 1u);
  }
}

// Processes of separate PID namespaces sharing one container may have the
// same PID and have made as many claimants; each still claims under a name
// of its own. Two children, each PID 1 of a namespace of its own, name their
// first claimant.
TEST(UploadClaimantTest, IsUniqueAcrossPIDNamespaces) {
  // Exit status for an environment that forbids namespaces, which skips the test. The other
  // nonzero statuses, 3 to 5, mark real failures and are caught by the check for 0.
  constexpr int kNoNamespace = 2;
  // The claimant named as PID 1 of a new PID namespace; nothing when no
  // namespace can be made here.
  auto nameInNewNamespace = []() -> std::optional<std::string> {
    int ends[2];
    // An empty string means the attempt broke down, whereas nullopt means that no namespace is
    // available; the caller fails on the former for the first name and skips on the latter.
    if (::pipe(ends) != 0) return std::string();
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ends[0]);
      // Unprivileged, a PID namespace takes a user namespace of its own.
      if (::unshare(CLONE_NEWPID) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWPID) != 0) ::_exit(kNoNamespace);
      // unshare does not move the calling process into the new PID namespace, only the children it
      // forks afterwards. The first of them becomes PID 1, hence this second fork. The children
      // leave through _exit, so they do not run the test program's exit handlers or flush output
      // buffers inherited from it.
      const pid_t first = ::fork();
      if (first == 0) {
        if (::getpid() != 1) ::_exit(3);
        const std::string name = APMDatabase::newUploadClaimant();
        ::_exit(::write(ends[1], name.data(), name.size()) == static_cast<ssize_t>(name.size()) ? 0 : 4);
      }
      // The middle process passes on the status of its child, since the test process can wait only
      // for the middle one. Status 5 covers a failed fork or wait and an abnormal end.
      int status = 0;
      ::_exit(first > 0 && ::waitpid(first, &status, 0) == first && WIFEXITED(status) ? WEXITSTATUS(status) : 5);
    }
    ::close(ends[1]);
    // The parent's write end is closed by now; otherwise the read loop would never see the end of
    // the pipe after both children have exited.
    std::string name;
    char buffer[256];
    for (ssize_t got; child > 0 && (got = ::read(ends[0], buffer, sizeof buffer)) > 0;) name.append(buffer, got);
    ::close(ends[0]);
    int status = 0;
    if (child <= 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return std::string();
    if (WEXITSTATUS(status) == kNoNamespace) return std::nullopt;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return name;
  };
  // Both calls fork from the same process, so the children start with the same claimant count as
  // well as the same PID. A name made from those two values alone would come out equal.
  const auto first = nameInNewNamespace();
  const auto second = nameInNewNamespace();
  if (!first || !second) GTEST_SKIP() << "no PID namespace can be made here";
  ASSERT_FALSE(first->empty());
  EXPECT_NE(*first, *second) << "both are PID 1 and named their claimant after as many others";
}

TEST_F(RawEventsTest, InsertedBundleIsCheckedAndStoredCompressed) {
  ASSERT_TRUE(database);
  // Each refusal spoils a valid bundle. The empty one also lacks an app id and a timestamp, so its
  // message shows that emptiness is checked first.
  const struct {
    std::function<void(APMPBMeasurementBundle&)> change;
    std::string_view description;
  } refusals[] = {
      {[](auto& b) { b = APMPBMeasurementBundle(); }, "Failed to insert nil bundle"},
      {[](auto& b) { apmProtoClearField(b, APMPBMeasurementBundle::kAppId); },
       "Failed to insert bundle without App ID"},
      {[](auto& b) { apmProtoSetInt64(b, APMPBMeasurementBundle::kEndTimestampMillis, 0); },
       "Failed to insert bundle without valid timestamp"},
  };
  for (const auto& refusal : refusals) {
    auto bundle = bundleOfSize(20);
    refusal.change(bundle);
    Error error;
    EXPECT_FALSE(database->insertBundle(bundle, false, &error));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.description, refusal.description);
  }

  auto bundle = bundleOfSize(30, static_cast<std::int64_t>(clock.now() * 1000));
  ASSERT_TRUE(database->insertBundle(bundle, true, nullptr));
  auto rows = database->store()->recordsForQuery("SELECT * FROM queue", {}, nullptr);
  ASSERT_EQ(rows->size(), 1u);
  auto inflated = platform::dul_dataByInflatingGzippedData(*rows->front().at("data").data());
  ASSERT_TRUE(inflated);
  EXPECT_EQ(inflated.value(), *bundle.protoBuffer());
  // The bundle holds its end time in milliseconds while the column holds seconds as a double:
  // 1700000000000 becomes 1700000000.0.
  EXPECT_EQ(rows->front().at("bundle_end_timestamp"),
            SqliteValue(static_cast<double>(
                            apmProtoGetInt64(bundle, APMPBMeasurementBundle::kEndTimestampMillis)) /
                        1000.0));
  EXPECT_EQ(database->containsRealtimeBundlesWithError(nullptr), true);
  EXPECT_TRUE(printed(12018));
}

TEST_F(RawEventsTest, StaleDataGoesOncePerIntervalInBothDirections) {
  ASSERT_TRUE(database);
  // 28 days of 86400 seconds, the age beyond which the bundles and events below are expected to
  // go.
  const double maxQueueTime = 2419200;
  // The first insert runs the deletion and starts its interval.
  auto current = static_cast<std::int64_t>(clock.now() * 1000);
  ASSERT_TRUE(database->insertBundle(bundleOfSize(20, current), false, nullptr));
  // Clears earlier messages, so the one checked below must come from inserting the old bundle.
  clearPrinted();
  // Ten seconds past the maximum age. The bundle still stays in the queue for now, because the
  // first insert has just started the interval.
  auto old = static_cast<std::int64_t>((clock.now() - maxQueueTime - 10) * 1000);
  ASSERT_TRUE(database->insertBundle(bundleOfSize(20, old), false, nullptr));
  EXPECT_TRUE(printed(12016)) << "stored anyway";
  auto metadata = bundleOfSize(25);
  ASSERT_TRUE(database->insertIfNotExistsRawEventMetadata(metadata, nullptr));
  const auto fingerprint = APMDatabase::metadataFingerprint(*metadata.protoBuffer());
  // Timed to be 5 seconds too far ahead even after the clock advances by 86401. It is also the
  // sole user of the metadata, which can therefore go once this event is gone.
  ASSERT_TRUE(database->insertRawEvent(
      *APMEvent::initWithOrigin("app", false, "future", clock.now() + 86401 + maxQueueTime + 5, 0,
                                {}),
      fingerprint, false, nullptr));
  log("today");

  EXPECT_EQ(database->maybeDeleteStaleData(nullptr), false) << "within the interval";
  EXPECT_EQ(database->store()->rowCountForTableWithName(kQueueTable, nullptr), 2);
  clock.advance(86401);
  // A deletion rolled back with its transaction has not happened: its time
  // is not kept, and the next call deletes.
  const double lastDeletion = persistedConfig->get(settings::lastDeleteStaleBundlesTimestamp);
  EXPECT_FALSE(database->performTransaction([&] {
    EXPECT_EQ(database->maybeDeleteStaleData(nullptr), true);
    return false;
  }));
  EXPECT_EQ(persistedConfig->get(settings::lastDeleteStaleBundlesTimestamp), lastDeletion);
  EXPECT_EQ(database->store()->rowCountForTableWithName(kQueueTable, nullptr), 2);
  // Returning true again shows that the time was put back; had the rolled-back run kept it, this
  // call would fall within the interval and delete nothing.
  EXPECT_EQ(database->maybeDeleteStaleData(nullptr), true);
  EXPECT_EQ(database->store()->rowCountForTableWithName(kQueueTable, nullptr), 1);
  EXPECT_EQ(storedNames(), "names='today'") << "an event too far in the future goes too";
  EXPECT_EQ(database->store()->rowCountForTableWithName(kRawEventsMetadataTable, nullptr), 0)
      << "metadata no raw event uses";
  EXPECT_EQ(persistedConfig->get(settings::lastDeleteStaleBundlesTimestamp), clock.now());

  Error error;
  // A negative age would place the cutoff in the future, so both deletions refuse it with an
  // error.
  EXPECT_FALSE(database->deleteStaleRawEventsDataOlderThanMaxAge(-1, &error));
  EXPECT_EQ(error.code, 1);
  EXPECT_FALSE(database->deleteStaleBundlesOlderThanMaxAge(-1, &error));
  EXPECT_EQ(error.description, "Cannot delete stale bundles after negative time period");
}

}  // namespace
}  // namespace measurement::testing
