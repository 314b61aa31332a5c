/*
 * Tests the state that the measurement database keeps beside the queued events: event aggregates
 * and their snapshot, user attributes, purchase and subscription records, conditional properties,
 * audience filters and results, the remote configuration and complex events. A test writes through
 * APMDatabase and reads back through it, while a RawConnection on the same file checks the stored
 * form or plants rows that the database has to cope with. Several tests rest on one convention: a
 * lookup that finds no row returns nothing with error code 0, whereas refused input and unreadable
 * data set a nonzero code.
 */
#include "DatabaseFixture.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include <string>
#include <vector>

namespace measurement::testing {
namespace {

class StateTest : public DatabaseFixture {
 protected:
  // Opening happens before the test body and may leave the pointer empty, so the tests assert on
  // database before they use it.
  StateTest() : database(openOrFail()) {}

  // The lifetime count is what tests vary to tell one write from another. The other two counts are
  // 1, so that a later reset to 0 can be seen.
  APMEventAggregates aggregates(std::string name, std::int32_t lifetime = 1) {
    auto made = APMEventAggregates::initWithName(name, lifetime, 1, 1, clock.now());
    EXPECT_TRUE(made) << name;
    return *made;
  }

  // A setTime of 0 stands for the clock's current time, so a test cannot ask for a set time of 0
  // itself.
  APMUserAttribute attribute(std::string name, APMValue value, double setTime = 0,
                             std::string origin = "app") {
    auto made =
        APMUserAttribute::initWithOrigin(origin, name, value, setTime ? setTime : clock.now());
    EXPECT_TRUE(made) << name;
    return *made;
  }

  APMEvent event(std::string name) {
    auto made = APMEvent::initWithOrigin("auto", false, name, clock.now(), 0,
                                         RawParameters{{"p", APMValue::initWithInt64(1)}});
    EXPECT_TRUE(made) << name;
    return *made;
  }

  // The numbers matter to the time queries: created now, the property may wait 100 for its trigger
  // and live for 50 once triggered. Tests then shift single timestamps past one of these limits.
  APMConditionalUserProperty property(std::string name, std::string origin = "ziam") {
    APMConditionalUserProperty property;
    property.name = std::move(name);
    property.origin = std::move(origin);
    property.value = *APMValue::initWithString("on");
    property.triggerEventName = "level_up";
    property.triggerTimeout = 100;
    property.timeToLive = 50;
    property.creationTimestamp = clock.now();
    property.triggeredEvent = event("_triggered");
    return property;
  }

  // Runs a batch of writes in one transaction, as callers do.
  void inTransaction(const std::function<bool()>& writes) {
    // A fatal assertion needs a function returning void, and it leaves only this helper: after a
    // failed batch the calling test is marked failed but runs on.
    ASSERT_TRUE(database->performTransaction(writes));
  }

  // A failed query arrives as nullopt and turns into an empty list, so it shows up as a mismatch
  // with the expected names instead of an access to a missing value.
  std::vector<std::string> names(const std::optional<std::vector<APMUserAttribute>>& attributes) {
    std::vector<std::string> names;
    for (const auto& attribute : attributes.value_or(std::vector<APMUserAttribute>{})) {
      names.push_back(attribute.name());
    }
    return names;
  }

  std::vector<std::string> names(
      const std::optional<std::vector<APMConditionalUserProperty>>& properties) {
    std::vector<std::string> names;
    for (const auto& property : properties.value_or(std::vector<APMConditionalUserProperty>{})) {
      names.push_back(property.name);
    }
    return names;
  }

  std::shared_ptr<APMDatabase> database;
};

using Names = std::vector<std::string>;

TEST_F(StateTest, PublicCountsAndTheListingWithoutInternalNames) {
  ASSERT_TRUE(database);
  // Only "_x" is internal. "a_b" and "x" are there because an underscore is a wildcard in an SQL
  // LIKE pattern: unescaped, a pattern for a leading underscore would match all three names and
  // the counts would be 0 instead of 2.
  for (std::string name : {"_x", "a_b", "x"}) {
    ASSERT_TRUE(database->updateEventAggregates(aggregates(name), nullptr));
    ASSERT_TRUE(
        database->updateUserAttribute(attribute(name, APMValue::initWithInt64(1)), nullptr));
  }
  EXPECT_EQ(database->publicEventCount(nullptr), 2);
  EXPECT_EQ(database->publicUserAttributeCount(nullptr), 2);

  // Empties the tables, so the totals of six below count only the names stored next.
  ASSERT_TRUE(database->reset(nullptr));
  for (std::string name : {"_id", "zavizezi_a", "da_b", "dudero_c", "user_id", "score"}) {
    ASSERT_TRUE(
        database->updateUserAttribute(attribute(name, APMValue::initWithInt64(1)), nullptr));
  }
  // Five of the six names are treated as internal although only one starts with an underscore;
  // "score" alone is left. The count by origin further down makes no such distinction and gives 6.
  EXPECT_EQ(names(database->userAttributesIncludingInternal(false, nullptr)), Names{"score"});
  EXPECT_EQ(names(database->userAttributesIncludingInternal(true, nullptr)).size(), 6u);
  EXPECT_EQ(database->userAttributeCountForOrigin("app", nullptr), 6);
  Error error;
  // An empty origin is refused with an error rather than counted as an origin that has no
  // attributes.
  EXPECT_FALSE(database->userAttributeCountForOrigin("", &error));
  EXPECT_EQ(error.description, "Received empty user property origin for count query");

  ASSERT_TRUE(database->updateUserAttribute(attribute("_ltv_USD", APMValue::initWithInt64(5), 100),
                                            nullptr));
  ASSERT_TRUE(database->updateUserAttribute(attribute("_ltv_EUR", APMValue::initWithInt64(7), 300),
                                            nullptr));
  ASSERT_TRUE(database->updateUserAttribute(attribute("_ltv_JPY", APMValue::initWithInt64(9), 200),
                                            nullptr));
  // The newest set time comes first: 300, 200, 100. The attributes were stored in the order USD,
  // EUR, JPY, and the six stored earlier do not appear because they are not lifetime values.
  EXPECT_EQ(names(database->allLifetimeValueUserAttributes(nullptr)),
            (Names{"_ltv_EUR", "_ltv_JPY", "_ltv_USD"}));
}

TEST_F(StateTest, UserAttributeValuesKeepTheirStorageClass) {
  ASSERT_TRUE(database);
  // The integer is 0 to show that a zero value is not taken for a missing one. The fractions 0.25
  // and 1234.5 are exact in binary, so comparing for equality is sound.
  const struct {
    std::string name;
    APMValue value;
    std::string_view type;
  } cases[] = {
      {"text", *APMValue::initWithString("blue"), "text"},
      {"count", APMValue::initWithInt64(0), "integer"},
      {"ratio", APMValue::initWithDouble(0.25), "real"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(database->updateUserAttribute(attribute(c.name, c.value, 1234.5, "auto"), nullptr));
    auto read = database->userAttributeWithName(c.name, nullptr);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(*read, attribute(c.name, c.value, 1234.5, "auto"));
    // The typed read could hide a conversion on the way in or out, so a second connection asks for
    // the storage class of the value as it lies in the file.
    EXPECT_EQ(RawConnection(databasePath())
                  .dump("SELECT typeof(value) FROM user_attributes WHERE name = '" + c.name + "'"),
              "typeof(value)='" + std::string(c.type) + "'");
  }
  EXPECT_EQ(database->containsUserAttributeWithName("count", nullptr), true);
  ASSERT_TRUE(database->deleteUserAttributeWithName("count", nullptr));
  EXPECT_EQ(database->containsUserAttributeWithName("count", nullptr), false);
  Error error;
  EXPECT_FALSE(database->userAttributeWithName("count", &error));
  // Code 0 is how a caller tells an attribute that does not exist from a read that failed.
  EXPECT_EQ(error.code, 0);

  // A row whose value is not a string or number is left out of listings.
  RawConnection(databasePath()).run("INSERT INTO user_attributes VALUES ('blob', 1, x'00', 'app')");
  // "count" is absent because it was deleted above. Skipping the unreadable row keeps the others
  // available, unlike conditional properties, where one such row fails the whole query.
  EXPECT_EQ(names(database->userAttributesIncludingInternal(true, nullptr)),
            (Names{"text", "ratio"}));
}

TEST_F(StateTest, TablesOfAThousandNamesRefuseNewNamesOnly) {
  ASSERT_TRUE(database);
  // p0 to p999 fill the table to exactly its 1000 names. One transaction spares a commit for each
  // row, and returning false reports the first write that fails.
  inTransaction([&] {
    for (int i = 0; i < 1000; ++i) {
      if (!database->updateUserAttribute(
              attribute("p" + std::to_string(i), APMValue::initWithInt64(i)), nullptr)) {
        return false;
      }
    }
    return true;
  });
  Error error;
  EXPECT_FALSE(
      database->updateUserAttribute(attribute("p1000", APMValue::initWithInt64(1)), &error));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(error.description, "Failed to insert data type. Table is full");
  // A full table still accepts a name it already holds, since the row is replaced and the number
  // of names does not grow.
  EXPECT_TRUE(
      database->updateUserAttribute(attribute("p999", APMValue::initWithInt64(-1)), nullptr));
  EXPECT_EQ(database->userAttributeWithName("p999", nullptr)->value(), APMValue::initWithInt64(-1));
}

TEST_F(StateTest, AggregatesRoundTripWithTheirSamplingState) {
  ASSERT_TRUE(database);
  auto stored = aggregates("purchase", 3);
  stored.setLastBundledTimestamp(55.5);
  // A negative ID checks that the sign survives storage.
  stored.setLastSampledComplexEventID(-9);
  stored.setLastSamplingRate(10);
  stored.setLastExemptFromSampling(true);
  stored.setLastBundledDay(19700);
  ASSERT_TRUE(database->updateEventAggregates(stored, nullptr));
  EXPECT_EQ(database->eventAggregatesWithName("purchase", nullptr), stored);

  // Columns added by later releases read as their defaults when NULL.
  RawConnection(databasePath())
      .run(
          "INSERT INTO events (name, lifetime_count, current_bundle_count, "
          "last_fire_timestamp) VALUES ('old', 4, 2, 10)");
  auto old = database->eventAggregatesWithName("old", nullptr);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->currentSessionCount(), 0);
  EXPECT_EQ(old->lastBundledTimestamp(), 0.0);
  // The defaults differ by column: an unset event ID reads as no ID rather than 0, and an unset
  // sampling rate reads as 1.
  EXPECT_EQ(old->lastSampledComplexEventID(), std::nullopt);
  EXPECT_EQ(old->lastSamplingRate(), 1);
  EXPECT_FALSE(old->lastExemptFromSampling());

  ASSERT_TRUE(database->clearCurrentSessionCounts(nullptr));
  EXPECT_EQ(database->eventAggregatesWithName("purchase", nullptr)->currentSessionCount(), 0);
  // Clearing resets the session count but removes no rows, so both aggregates are still there.
  EXPECT_EQ(database->allEventAggregates(nullptr)->size(), 2u);
}

TEST_F(StateTest, SnapshotPutsTheAggregatesBackAndKeepsANewFirstOpen) {
  ASSERT_TRUE(database);
  // Restoring is allowed at any time: with no snapshot table it succeeds and does nothing, so
  // callers need not check first.
  EXPECT_TRUE(database->restoreFromEventsSnapshotTable(nullptr)) << "no snapshot table";
  EXPECT_FALSE(database->eventAggregatesSnapshotWithName("_f", nullptr));

  ASSERT_TRUE(database->updateEventAggregates(aggregates("_e", 5), nullptr));
  // The snapshot holds "_f" with a count of 0, and the live row later moves to 1. That is the case
  // in which restoring must not bring back the old value.
  ASSERT_TRUE(database->updateEventAggregates(aggregates("_f", 0), nullptr));
  ASSERT_TRUE(database->createEventsSnapshotTable(nullptr));
  EXPECT_EQ(database->eventAggregatesSnapshotWithName("_e", nullptr)->lifetimeCount(), 5);

  ASSERT_TRUE(database->updateEventAggregates(aggregates("_e", 9), nullptr));
  ASSERT_TRUE(database->updateEventAggregates(aggregates("_f", 1), nullptr));
  ASSERT_TRUE(database->updateEventAggregates(aggregates("other", 1), nullptr));

  // As a later process finds it.
  database.reset();
  // The earlier handle was dropped by resetting the pointer, not by the database's own reset,
  // which would empty the tables. The snapshot therefore has to be found in the file.
  database = openOrFail();
  ASSERT_TRUE(database->restoreFromEventsSnapshotTable(nullptr));
  // "_e" goes from 9 back to its snapshot value of 5, and "other", first stored after the
  // snapshot, disappears. "_f" is the one name whose live row wins.
  EXPECT_EQ(database->eventAggregatesWithName("_e", nullptr)->lifetimeCount(), 5);
  EXPECT_EQ(database->eventAggregatesWithName("_f", nullptr)->lifetimeCount(), 1)
      << "the live first open stays";
  EXPECT_FALSE(database->eventAggregatesWithName("other", nullptr));
  // A restore uses the snapshot up. Left filled, it would be applied again by the next restore and
  // undo whatever had been counted since, such as the 11 below.
  EXPECT_EQ(database->store()->rowCountForTableWithName(kEventsSnapshotTable, nullptr), 0);

  ASSERT_TRUE(database->updateEventAggregates(aggregates("_e", 11), nullptr));
  EXPECT_TRUE(database->restoreFromEventsSnapshotTable(nullptr))
      << "an empty snapshot changes nothing";
  EXPECT_EQ(database->eventAggregatesWithName("_e", nullptr)->lifetimeCount(), 11);
}

TEST_F(StateTest, PurchasesAndSubscriptionsAreDeduplicated) {
  ASSERT_TRUE(database);
  EXPECT_EQ(database->insertIfNotDuplicatePurchaseFingerprint("tx-0", nullptr), true);
  EXPECT_EQ(database->insertIfNotDuplicatePurchaseFingerprint("tx-0", nullptr), false);
  EXPECT_EQ(database->insertIfNotDuplicatePurchaseFingerprint("", nullptr), false);
  // Together with "tx-0" these make 1001 fingerprints against a limit of 1000. Inserting enforces
  // the limit itself, so the last insert pushes out "tx-0".
  inTransaction([&] {
    for (int i = 1; i <= 1000; ++i) {
      if (database->insertIfNotDuplicatePurchaseFingerprint("tx-" + std::to_string(i), nullptr) !=
          true)
        return false;
    }
    return true;
  });
  EXPECT_EQ(database->store()->rowCountForTableWithName(kPurchaseTransactionsTable, nullptr), 1000);
  // A fingerprint that was pushed out counts as new again: duplicates are recognised only among
  // the latest 1000. This insert makes room in the same way, while "tx-1000" is recent enough to
  // remain.
  EXPECT_EQ(database->insertIfNotDuplicatePurchaseFingerprint("tx-0", nullptr), true)
      << "the oldest went";
  EXPECT_EQ(database->insertIfNotDuplicatePurchaseFingerprint("tx-1000", nullptr), false);

  inTransaction([&] {
    for (int i = 0; i < 1005; ++i) {
      if (database->insertIfNotDuplicateSubscriptionID(std::to_string(i), nullptr) != true)
        return false;
    }
    return true;
  });
  // Unlike purchases, subscription IDs are not trimmed on insert: with 1005 stored, the early "3"
  // is still known.
  EXPECT_EQ(database->insertIfNotDuplicateSubscriptionID("3", nullptr), false);
  // The separate trim brings 1005 down to 1000 by removing "0" to "4". So "3" can be inserted
  // again afterwards, while "5", the oldest one kept, is still a duplicate.
  EXPECT_EQ(database->deleteSubscriptionsOverLimit(nullptr), 5);
  EXPECT_EQ(database->insertIfNotDuplicateSubscriptionID("3", nullptr), true)
      << "among the oldest five";
  EXPECT_EQ(database->insertIfNotDuplicateSubscriptionID("5", nullptr), false);
}

TEST_F(StateTest, ConditionalPropertiesByPrefixOriginAndTime) {
  ASSERT_TRUE(database);
  // This property also gets an expired event, so the full comparison below covers an optional
  // event along with the triggered one.
  auto stored = property("Level_Badge");
  stored.expiredEvent = event("_expired");
  ASSERT_TRUE(database->updateConditionalUserProperty(stored, nullptr));
  ASSERT_TRUE(database->updateConditionalUserProperty(property("my_level", "zcm"), nullptr));
  auto active = property("LEVEL_done");
  active.active = true;
  active.triggeredTimestamp = clock.now() + 60;  // in the future: counts by its distance
  ASSERT_TRUE(database->updateConditionalUserProperty(active, nullptr));
  auto later = property("later");
  later.creationTimestamp = clock.now() + 150;
  // With no trigger event, this property cannot appear in the query by event name, yet its trigger
  // timeout still applies.
  later.triggerEventName.reset();
  ASSERT_TRUE(database->updateConditionalUserProperty(later, nullptr));

  EXPECT_EQ(database->conditionalUserPropertyWithName("Level_Badge", nullptr), stored);
  // An empty prefix or origin does not filter. "my_level" contains "level" but does not start with
  // it, and the origin "ZIAM" finds rows stored as "ziam".
  const struct {
    std::string_view prefix;
    std::string_view origin;
    Names names;
  } queries[] = {
      {"level", "", {"Level_Badge", "LEVEL_done"}},  // without regard to case, never an infix
      {"level", "ZIAM", {"Level_Badge", "LEVEL_done"}},
      {"", "zcm", {"my_level"}},
      {"", "", {"Level_Badge", "my_level", "LEVEL_done", "later"}},
      {"Level_", "", {"Level_Badge", "LEVEL_done"}},
  };
  for (const auto& query : queries) {
    EXPECT_EQ(
        names(database->conditionalUserPropertiesWithPrefix(query.prefix, query.origin, nullptr)),
        query.names)
        << query.prefix << " / " << query.origin;
  }

  // "later" was created 150 ahead of the clock, and the distance counts in either direction: 150
  // exceeds its trigger timeout of 100. The others were created just now, at distance 0.
  EXPECT_EQ(names(database->timedOutConditionalUserPropertiesWithError(nullptr)), Names{"later"});
  // Expiry is measured from the trigger time of an active property: "LEVEL_done" is 60 away from
  // it and may live for 50.
  EXPECT_EQ(names(database->expiredConditionalUserPropertiesWithError(nullptr)),
            Names{"LEVEL_done"});
  // "LEVEL_done" names the same event but is already active, so it is not offered for triggering a
  // second time.
  EXPECT_EQ(names(database->triggeredConditionalUserPropertiesWithEventName("level_up", nullptr)),
            (Names{"Level_Badge", "my_level"}));
  Error error;
  EXPECT_FALSE(database->triggeredConditionalUserPropertiesWithEventName("", &error));
  EXPECT_EQ(error.code, 1);

  RawConnection(databasePath())
      .run("UPDATE conditional_properties SET expired_event = x'ff' WHERE name = 'later'");
  EXPECT_FALSE(database->conditionalUserPropertiesWithPrefix("", "", &error))
      << "one unreadable row fails all";
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(error.description, "Failed to parse event from data");

  auto withoutValue = property("novalue");
  withoutValue.value.reset();
  // A property without a value is refused before it can be stored, with a code of its own.
  EXPECT_FALSE(database->updateConditionalUserProperty(withoutValue, &error));
  EXPECT_EQ(error.code, 3);
  // Deleting goes by name and works on the row whose event cannot be read. Once it is gone, the
  // listing that failed above succeeds with the remaining three.
  ASSERT_TRUE(database->deleteConditionalUserPropertyWithName("later", nullptr));
  EXPECT_EQ(names(database->conditionalUserPropertiesWithPrefix("", "", nullptr)).size(), 3u);
}

TEST_F(StateTest, FiltersAreDeletedExactlyAndInAnyNumber) {
  ASSERT_TRUE(database);
  // Session scoped and sequence are set in the message, dynamic is not. The lambda below passes
  // the opposite for all three, so the checks on the filters read back show which source counts.
  APMPBEventFilter message;
  apmProtoSetBool(message, APMPBEventFilter::kSessionScoped, true);
  apmProtoSetBool(message, APMPBEventFilter::kSequence, true);
  const auto data = *message.protoBuffer();
  auto filter = [&](std::int32_t audience, std::int32_t id) {
    // The flags given here are not stored: they come from the message.
    return APMEventFilter(audience, id, "purchase", data, false, true, false);
  };
  ASSERT_TRUE(database->updateEventFilters({filter(1, 1), filter(1, 2), filter(1, 3), filter(2, 2)},
                                           nullptr));
  // A filter is identified by audience and ID together. Filter 2 of audience 2 shares its ID with
  // a deleted one of audience 1 and has to stay; matching on the ID alone would remove it.
  ASSERT_TRUE(database->deleteEventFilters({filter(1, 2), filter(1, 3)}, nullptr));
  auto left = database->eventFiltersForEventName("purchase", nullptr);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 2u);
  EXPECT_EQ((*left)[0].filterID(), 1);
  EXPECT_EQ((*left)[1].audienceID(), 2);
  EXPECT_TRUE((*left)[0].isSessionScoped());
  EXPECT_FALSE((*left)[0].isDynamic());
  EXPECT_TRUE((*left)[0].isSequence());

  // 2000 filters, 100 for each of the audiences 3 to 22, are deleted in one call. SQLite limits
  // the bound values and the expression depth of a single statement, so a long list is a case of
  // its own.
  std::vector<APMEventFilter> many;
  for (int i = 0; i < 2000; ++i) many.push_back(filter(3 + i / 100, i));
  ASSERT_TRUE(database->updateEventFilters(many, nullptr));
  Error error;
  EXPECT_TRUE(database->deleteEventFilters(many, &error)) << error.debugDescription();
  // The large batch used the same event name as the first filters, so the two left over show that
  // the deletion went by key and not by event.
  EXPECT_EQ(database->eventFiltersForEventName("purchase", nullptr)->size(), 2u);

  APMPBPropertyFilter propertyMessage;
  apmProtoSetBool(propertyMessage, APMPBPropertyFilter::kDynamic, true);
  ASSERT_TRUE(database->updatePropertyFilters(
      {APMPropertyFilter(7, 1, "level", *propertyMessage.protoBuffer(), true, false, false)},
      nullptr));
  auto properties = database->propertyFiltersForPropertyName("level", nullptr);
  ASSERT_EQ(properties->size(), 1u);
  EXPECT_TRUE(properties->front().isDynamic());
  EXPECT_FALSE(properties->front().isSessionScoped()) << "from the message, not the column";
  // The IDs are gathered from event filters and property filters alike. Audience 7 has only a
  // property filter, and 3 to 22 are gone along with their filters.
  EXPECT_EQ(database->allAudienceIDs(nullptr), (std::vector<std::int32_t>{1, 2, 7}));
  // This listing does not follow the messages: the filter of audience 7 appears although its
  // message sets only the dynamic flag, and the event filters of audiences 1 and 2 do not,
  // although theirs are session scoped.
  EXPECT_EQ(database->allSessionScopedFilters(nullptr),
            (std::map<std::int32_t, std::vector<std::int32_t>>{{7, {1}}}));

  ASSERT_TRUE(database->updateFilterResults(
      {APMFilterResult(1, {1}, {}), APMFilterResult(2, {2}, {3}), APMFilterResult(7, {4}, {})},
      nullptr));
  EXPECT_EQ(database->filterResultForAudienceID(2, nullptr), APMFilterResult(2, {2}, {3}));
  // Results are deleted by audience ID alone: the lists given here, {9}, match neither stored row,
  // and both rows go.
  ASSERT_TRUE(database->deleteFilterResults(
      {APMFilterResult(1, {9}, {}), APMFilterResult(7, {9}, {})}, nullptr));
  auto results = database->allFilterResults(nullptr);
  ASSERT_TRUE(results);
  EXPECT_EQ(results->size(), 1u);
  EXPECT_TRUE(results->contains(2));
  // A result with both lists empty is refused rather than stored as a blank row.
  EXPECT_FALSE(database->updateFilterResults({APMFilterResult(5, {}, {})}, &error));
  EXPECT_EQ(error.code, 3);
  // An empty list is an error here, not a deletion of nothing, so callers have to check for it
  // beforehand.
  EXPECT_FALSE(database->deleteEventFilters({}, &error));
  EXPECT_EQ(error.description, "Received empty event filters to delete");
}

TEST_F(StateTest, StoredConfiguration) {
  ASSERT_TRUE(database);
  Error error;
  EXPECT_FALSE(database->queryMeasurementConfigWithError(&error));
  EXPECT_EQ(error.code, 0) << "none stored is no error";
  EXPECT_FALSE(database->lastRemoteConfigUpdateTimestamp(&error));
  EXPECT_EQ(error.code, 0);

  APMPBMeasurementConfig config;
  apmProtoSetInt64(config, APMPBMeasurementConfig::kVersion, 12);
  // The app ID is required: a version alone is not enough for the configuration to be stored.
  EXPECT_FALSE(database->updateRemoteConfig(config, &error));
  EXPECT_EQ(error.description, "Missing Dudero app ID in measurement configuration");
  apmProtoSetString(config, APMPBMeasurementConfig::kAppId, "1:123:ios:abc");
  ASSERT_TRUE(database->updateRemoteConfig(config, nullptr));
  auto read = database->queryMeasurementConfigWithError(nullptr);
  ASSERT_TRUE(read);
  // Comparing the encoded bytes covers the whole message, including fields this test does not
  // name.
  EXPECT_EQ(read->protoBuffer(), config.protoBuffer());
  // Storing a configuration also stamps it with the current time. The timestamp can then be moved
  // by itself, as the next call does with 99.
  EXPECT_EQ(database->lastRemoteConfigUpdateTimestamp(nullptr), clock.now());
  ASSERT_TRUE(database->updateRemoteConfigSuccessfulTimestamp(99, nullptr));
  EXPECT_EQ(database->lastRemoteConfigUpdateTimestamp(nullptr), 99);

  // Bytes that do not parse are reported with code 2, distinct from the 0 for no configuration.
  // The read leaves them in place, so a failed read changes nothing in the store.
  RawConnection(databasePath()).run("UPDATE app_metadata SET remote_config_data = x'ffff'");
  EXPECT_FALSE(database->queryMeasurementConfigWithError(&error));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(error.description, "Remote config data is corrupted");
  EXPECT_EQ(RawConnection(databasePath())
                .dump("SELECT hex(remote_config_data) AS data FROM app_metadata"),
            "data='FFFF'")
      << "the bytes stay";
}

TEST_F(StateTest, ComplexEventsRoundTrip) {
  ASSERT_TRUE(database);
  auto main = event("purchase");
  // 42 is the event ID used for lookup and 3 the number of child events still to be processed;
  // both are stored beside the main event.
  ASSERT_TRUE(database->updateComplexEventForAudienceEvaluationWithEventID(42, 3, main, nullptr));
  auto read = database->mainEventAndChildCountPairWithEventID(42, nullptr);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->mainEvent, main);
  EXPECT_EQ(read->childrenToProcess, 3);
  Error error;
  EXPECT_FALSE(database->mainEventAndChildCountPairWithEventID(43, &error));
  EXPECT_EQ(error.code, 0) << "an unknown ID is no error";

  RawConnection(databasePath()).run("UPDATE main_event_params SET main_event = x'ff'");
  EXPECT_FALSE(database->mainEventAndChildCountPairWithEventID(42, &error));
  // The blob is present but cannot be parsed, and it is reported with the same text as a missing
  // one, so this description does not tell the two apart.
  EXPECT_EQ(error.description, "Main event blob is nil in database");
  // Deleting goes by ID without reading the event, so an unreadable row can still be removed.
  ASSERT_TRUE(database->deleteComplexEventForAudienceEvaluationWithEventID(42, nullptr));
  EXPECT_FALSE(database->mainEventAndChildCountPairWithEventID(42, nullptr));
}

}  // namespace
}  // namespace measurement::testing
