// The measurement database's long-lived state: event aggregates and their
// snapshot, user attributes, audience filters and results, the stored
// configuration, purchase and subscription de-duplication, conditional user
// properties and complex events.

#include "measurement/engine/APMDatabase.h"

#include "measurement/foundation/APMDataTypeValidator.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/FoundationHooks.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include "platform/foundation/Clock.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string>
#include <utility>

namespace measurement {

namespace {

// The three kMax limits go to upsertDataType together with each aggregate, attribute or
// conditional property that is written. The kKept limits trim purchases and subscriptions by
// rowid, and kReadLimit bounds reads.
constexpr std::int64_t kMaxEventNames = 1000;
constexpr std::int64_t kMaxUserAttributes = 1000;
constexpr std::int64_t kMaxConditionalProperties = 1000;
// Applied on every new purchase insert by insertIfNotDuplicate, while kKeptSubscriptions takes
// effect when deleteSubscriptionsOverLimit is called.
constexpr std::int64_t kKeptPurchases = 1000;
constexpr std::int64_t kKeptSubscriptions = 1000;
constexpr std::int64_t kReadLimit = 1000;
// An OR chain of this many terms stays far from SQLite's expression depth
// limit (1000).
constexpr std::size_t kFilterTermsPerStatement = 500;

// Configuration updates address the app_metadata row by this rowid. The reads of that table use
// LIMIT 1 without naming a row, so both sides agree as long as the table holds this one row.
const SqliteValue kAppMetadataRowID("1");
// The first-open event.

const SqliteValue* column(const SqliteRecord& row, std::string_view name) {
  // An absent column and a stored null both come back as nullptr, so the readers below need a
  // single test and treat the two alike.
  auto it = row.find(name);
  return it == row.end() || it->second.isNull() ? nullptr : &it->second;
}

// The fallback covers three cases: no such column, a null, and a value that int64Value cannot give
// as an integer.
std::int64_t integerOr(const SqliteRecord& row, std::string_view name, std::int64_t fallback) {
  const SqliteValue* value = column(row, name);
  return value ? value->int64Value().value_or(fallback) : fallback;
}

// Clamps before narrowing, so an oversized stored number saturates instead of wrapping: 3000000000
// reads as 2147483647, where a plain cast would give -1294967296.
std::int32_t int32Or(const SqliteRecord& row, std::string_view name, std::int32_t fallback) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(integerOr(row, name, fallback), INT32_MIN, INT32_MAX));
}

double realOr(const SqliteRecord& row, std::string_view name, double fallback) {
  const SqliteValue* value = column(row, name);
  return value ? value->doubleValue().value_or(fallback) : fallback;
}

// A missing or null column reads as an empty string, so a caller that must tell absent from empty
// has to ask column() itself, as conditionalPropertyFromRow does for the trigger event name.
std::string textOr(const SqliteRecord& row, std::string_view name) {
  const SqliteValue* value = column(row, name);
  return value && value->text() ? *value->text() : std::string();
}

// Missing and null blobs read as empty vectors. The filter result readers rely on this, because
// updateFilterResults stores empty previous results as null.
std::vector<std::uint8_t> dataOr(const SqliteRecord& row, std::string_view name) {
  const SqliteValue* value = column(row, name);
  return value && value->data() ? *value->data() : std::vector<std::uint8_t>();
}

// A string value is stored as text, a double as a real, anything else as
// its 64-bit integer.
SqliteValue storedForm(const APMValue& value) {
  // The kind written here decides what valueFromStored rebuilds, so a double must go in as a real:
  // sent through int64Value, 2.5 would lose its fraction.
  if (const std::string* text = value.stringValue()) return SqliteValue(*text);
  if (value.isDouble()) return SqliteValue(value.doubleValue());
  return SqliteValue(value.int64Value());
}

// The inverse of storedForm, going by the kind SQLite returned and not by a declared type. The
// result is empty for a null pointer, for a stored null, and when valueFromObject yields nothing.
std::optional<APMValue> valueFromStored(const SqliteValue* stored) {
  if (!stored) return std::nullopt;
  switch (stored->kind()) {
    case SqliteValue::Kind::Integer:
      return APMValue::valueFromObject(RawValue(platform::plist::Value(*stored->integer())));
    case SqliteValue::Kind::Real:
      return APMValue::valueFromObject(RawValue(platform::plist::Value(*stored->real())));
    case SqliteValue::Kind::Text:
      return APMValue::valueFromObject(RawValue(platform::plist::Value(*stored->text())));
    case SqliteValue::Kind::Blob:
      return APMValue::valueFromObject(RawValue(platform::plist::Value(*stored->data())));
    // Listed by name instead of under a default label, so compilers that check enum switches can
    // point here when a new kind is added.
    case SqliteValue::Kind::Null:
      break;
  }
  return std::nullopt;
}

// An empty encoding counts as a failure, which keeps zero-length event blobs out of the tables.
// The callers differ in response: a conditional property is saved without that event, while a
// complex event is refused.
std::optional<std::vector<std::uint8_t>> encodedEvent(const APMEvent& event) {
  auto encoded = event.protoEvent().protoBuffer();
  if (!encoded || encoded->empty()) return std::nullopt;
  return encoded;
}

// The column names here must match those aggregatesFromRow reads. A name changed on one side alone
// would not fail there; the reader would quietly use its fallback.
SqliteRecord aggregatesRow(const APMEventAggregates& aggregates) {
  SqliteRecord row{{"name", SqliteValue(aggregates.name())},
                   {"lifetime_count", aggregates.lifetimeCount()},
                   {"current_bundle_count", aggregates.currentBundleCount()},
                   {"current_session_count", aggregates.currentSessionCount()},
                   {"last_fire_timestamp", aggregates.lastFireTimestamp()},
                   {"last_bundled_timestamp", aggregates.lastBundledTimestamp()},
                   {"last_sampling_rate", aggregates.lastSamplingRate()},
                   {"last_exempt_from_sampling", aggregates.lastExemptFromSampling() ? 1 : 0},
                   {"last_bundled_day", aggregates.lastBundledDay()}};
  // Without an ID the column is left out of the row altogether, so no placeholder such as 0 can be
  // mistaken for a real event ID.
  if (auto id = aggregates.lastSampledComplexEventID())
    row.emplace("last_sampled_complex_event_id", *id);
  return row;
}

// Row mapper for both the live events table and its snapshot. Missing or null columns take
// fallbacks, so a sparse row still gives an aggregate provided that initWithName accepts it.
std::optional<APMEventAggregates> aggregatesFromRow(const SqliteRecord& row, Error* error) {
  if (!apmRequireTrue(!row.empty(), error, 3,
                      "Received empty dictionary for getting event aggregates")) {
    return std::nullopt;
  }
  auto aggregates = APMEventAggregates::initWithName(
      textOr(row, "name"), int32Or(row, "lifetime_count", 0),
      int32Or(row, "current_bundle_count", 0), int32Or(row, "current_session_count", 0),
      realOr(row, "last_fire_timestamp", 0));
  if (!aggregates) return std::nullopt;
  aggregates->setLastBundledTimestamp(realOr(row, "last_bundled_timestamp", 0.0));
  // The ID is set only from a non-null column, which keeps "no sampled complex event" distinct
  // from an event whose ID is 0.
  if (const SqliteValue* id = column(row, "last_sampled_complex_event_id")) {
    aggregates->setLastSampledComplexEventID(id->int64Value());
  }
  // The one numeric column here whose fallback is 1: a row with no stored rate reads as rate 1,
  // not 0.
  aggregates->setLastSamplingRate(int32Or(row, "last_sampling_rate", 1));
  aggregates->setLastExemptFromSampling(integerOr(row, "last_exempt_from_sampling", 0) != 0);
  aggregates->setLastBundledDay(int32Or(row, "last_bundled_day", 0));
  return aggregates;
}

// An unreadable value drops the attribute without setting the error here. Callers that need a
// reason must add their own, as allLifetimeValueUserAttributes does.
std::optional<APMUserAttribute> userAttributeFromRow(const SqliteRecord& row, Error* error) {
  if (!apmRequireTrue(!row.empty(), error, 3,
                      "Received empty dictionary for getting user property")) {
    return std::nullopt;
  }
  auto value = valueFromStored(column(row, "value"));
  if (!value) return std::nullopt;
  return APMUserAttribute::initWithOrigin(textOr(row, "origin"), textOr(row, "name"), *value,
                                          realOr(row, "set_timestamp", 0));
}

// An attribute from the values of the columns name, set_timestamp, value
// and origin, in this order, read as userAttributeFromRow reads them by name.
std::optional<APMUserAttribute> userAttributeFromValues(const SqliteValues& row) {
  // The fixed indexes below are valid only for exactly four columns. Their order is tied to the
  // SELECT in userAttributesIncludingInternal, so the two must change together.
  if (row.size() != 4) return std::nullopt;
  auto value = valueFromStored(row[2].isNull() ? nullptr : &row[2]);
  if (!value) return std::nullopt;
  auto text = [](const SqliteValue& stored) {
    return stored.text() ? *stored.text() : std::string();
  };
  // The initializer takes the origin first although it is the last column selected, hence index 3
  // before index 0. A time that cannot be read as a number becomes 0, as in the by-name reader.
  return APMUserAttribute::initWithOrigin(text(row[3]), text(row[0]), *value,
                                          row[1].doubleValue().value_or(0));
}

// The session-scoped, dynamic and sequence flags of a stored filter, from
// its message; all false when it does not parse.
template <class Message>
std::array<bool, 3> filterFlags(const std::vector<std::uint8_t>& data) {
  // The flags come from the message bytes and not from the session_scoped column, which exists so
  // that allSessionScopedFilters can select in SQL without parsing each blob.
  auto message = Message::initWithBuffer(data);
  if (!message) return {false, false, false};
  return {apmProtoGetBool(*message, Message::kSessionScoped),
          apmProtoGetBool(*message, Message::kDynamic),
          apmProtoGetBool(*message, Message::kSequence)};
}

// An empty result has two meanings, and the failed flag separates them: a null or missing column
// leaves it untouched, while a non-blob value, unparsable bytes or a rejected event sets it along
// with error code 2.
std::optional<APMEvent> eventFromColumn(const SqliteRecord& row, std::string_view name,
                                        bool& failed, Error* error) {
  auto it = row.find(name);
  if (it == row.end() || it->second.isNull()) return std::nullopt;
  const auto* data = it->second.data();
  if (!apmRequireTrue(data != nullptr, error, 2,
                      "Failed to convert data to an event. Data must be a NSData instance")) {
    failed = true;
    return std::nullopt;
  }
  auto proto = APMPBEvent::initWithBuffer(*data);
  if (!apmRequireTrue(proto.has_value(), error, 2, "Failed to parse event from data")) {
    failed = true;
    return std::nullopt;
  }
  auto event = APMEvent::initWithEventProto(*proto);
  if (!apmRequireTrue(event.has_value(), error, 2, "Failed to initialize event from proto data")) {
    failed = true;
    return std::nullopt;
  }
  return event;
}

// Turns one conditional property row into a struct. Missing scalars get defaults, but an event
// blob that is present and cannot be decoded rejects the whole property.
std::optional<APMConditionalUserProperty> conditionalPropertyFromRow(const SqliteRecord& row,
                                                                     Error* error) {
  if (!apmRequireTrue(!row.empty(), error, 3,
                      "Received empty dictionary for getting conditional user property")) {
    return std::nullopt;
  }
  APMConditionalUserProperty property;
  property.name = textOr(row, "name");
  property.origin = textOr(row, "origin");
  // May stay empty: a null value does not reject the row here, whereas
  // updateConditionalUserProperty refuses to write a property without a value.
  property.value = valueFromStored(column(row, "value"));
  property.creationTimestamp = realOr(row, "creation_timestamp", 0);
  property.active = integerOr(row, "active", 0) != 0;
  property.triggerTimeout = realOr(row, "trigger_timeout", 0);
  property.triggeredTimestamp = realOr(row, "triggered_timestamp", 0);
  property.timeToLive = realOr(row, "time_to_live", 0);
  // Kept optional instead of using textOr, so a property without a trigger event differs from one
  // whose trigger name is an empty string.
  if (const SqliteValue* trigger = column(row, "trigger_event_name"); trigger && trigger->text()) {
    property.triggerEventName = *trigger->text();
  }
  // One flag is shared by the three decodes. After the first failure the later ones are skipped,
  // so the error still describes the column that failed first.
  bool failed = false;
  property.triggeredEvent = eventFromColumn(row, "triggered_event", failed, error);
  if (!failed) property.timedOutEvent = eventFromColumn(row, "timed_out_event", failed, error);
  if (!failed) property.expiredEvent = eventFromColumn(row, "expired_event", failed, error);
  if (failed) return std::nullopt;
  return property;
}

// Builds the inside of an SQL IN list. The set sorts and removes duplicates, so 7, 3, 7 gives
// "3,7". The items are formatted integers, so they need no quoting; an empty set gives an empty
// string.
std::string formattedIDs(const std::set<std::int32_t>& ids) {
  std::string list;
  for (std::int32_t id : ids) {
    if (!list.empty()) list += ",";
    list += std::to_string(id);
  }
  return list;
}

}  // namespace

// --- Event aggregates ---

std::optional<std::int64_t> APMDatabase::publicEventCount(Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  // In LIKE a bare underscore matches any one character, so it is escaped with '!' to mean itself.
  // The doubled percent sign matches the same as a single one. A name "_x" is left out, while
  // "level_up" is counted.
  auto count = store_->numberForQuery(
      "SELECT count(1) FROM events WHERE name NOT LIKE '!_%%' ESCAPE '!'", {}, error);
  if (!count) return std::nullopt;
  return count->int64Value();
}

// Reads the live table through the shared row mapper, with kReadLimit passed as the bound on rows.
std::optional<std::vector<APMEventAggregates>> APMDatabase::allEventAggregates(Error* error) {
  return allDataTypesFromTableWithName<APMEventAggregates>(kEventsTable, kReadLimit, error,
                                                           aggregatesFromRow);
}

// The public lookup is fixed to the live table. Snapshot lookups go through
// eventAggregatesSnapshotWithName, which first checks that the table exists.
std::optional<APMEventAggregates> APMDatabase::eventAggregatesWithName(std::string_view name,
                                                                       Error* error) {
  return eventAggregatesWithName(name, kEventsTable, error);
}

std::optional<bool> APMDatabase::containsEventAggregatesWithName(std::string_view name,
                                                                 Error* error) {
  // Keeps three outcomes apart for the caller: found, not found, and an empty optional when no
  // answer could be had.
  return rowExists(kEventsTable, "name", SqliteValue(name), error);
}

std::optional<APMEventAggregates> APMDatabase::eventAggregatesSnapshotWithName(
    std::string_view name, Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  // The snapshot table is made on demand by createEventsSnapshotTable, so it may not exist yet.
  // Its absence returns nothing without an error being set here, instead of letting the query fail
  // on an unknown table.
  auto exists = store_->tableExists(kEventsSnapshotTable, error);
  if (!exists || !*exists) return std::nullopt;
  return eventAggregatesWithName(name, kEventsSnapshotTable, error);
}

// Shared by live and snapshot lookups. "No such event" and "query failed" both return nothing, so
// a caller that must tell them apart passes its own Error and checks the code, as
// restoreFromEventsSnapshotTable does.
std::optional<APMEventAggregates> APMDatabase::eventAggregatesWithName(std::string_view name,
                                                                       std::string_view tableName,
                                                                       Error* error) {
  auto rows = dataTypesFromTableWithName<APMEventAggregates>(tableName, "name", SqliteValue(name),
                                                             error, aggregatesFromRow);
  if (!rows || rows->empty()) return std::nullopt;
  return rows->front();
}

// The name is the key of the row, so an empty one is refused before anything is written. The other
// fields are stored as given.
bool APMDatabase::updateEventAggregates(const APMEventAggregates& aggregates, Error* error) {
  if (!apmRequireTrue(!aggregates.name().empty(), error, 1,
                      "Received event aggregates object with empty name for getting dictionary "
                      "representation")) {
    return false;
  }
  return upsertDataType(aggregatesRow(aggregates), kEventsTable, "name",
                        SqliteValue(aggregates.name()), kMaxEventNames, error);
}

// Resets the per-session count in every row of the live table; lifetime and bundle counts, and the
// snapshot, are left as they are.
bool APMDatabase::clearCurrentSessionCounts(Error* error) {
  return requireOpen(error) &&
         store_->updateAllRecordsInTableWithName(kEventsTable, "current_session_count", 0, error);
}

bool APMDatabase::deleteAllEventAggregates(Error* error) {
  return requireOpen(error) && store_->deleteAllRecordsFromTableWithName(kEventsTable, error);
}

bool APMDatabase::deleteAllEventAggregatesInSnapshot(Error* error) {
  return requireOpen(error) &&
         store_->deleteAllRecordsFromTableWithName(kEventsSnapshotTable, error);
}

// A failed step fails the operation whether or not the caller wants the
// error: carrying on would copy into a table that was not made.
bool APMDatabase::createEventsSnapshotTable(Error* error) {
  if (!requireOpen(error)) return false;
  auto exists = store_->tableExists(kEventsSnapshotTable, error);
  if (!exists) return false;
  // An old snapshot is dropped, not emptied, so the new table is built afresh from the live events
  // table and carries over neither old rows nor an old column layout.
  if (*exists && !store_->dropTableWithName(kEventsSnapshotTable, error)) return false;
  // A local error is used so the failure can be logged first and then copied out if the caller
  // passed a pointer.
  Error createError;
  if (!store_->createEmptyTable(kEventsSnapshotTable, kEventsTable, &createError)) {
    currentMonitor()->logWithLevel(4, 12058, "Failed to ensure event snapshot table");
    if (error) *error = createError;
    return false;
  }
  // Mind the argument order: this call takes the source first and the destination second, the
  // reverse of createEmptyTable above.
  return store_->copyContentsFromTable(kEventsTable, kEventsSnapshotTable, error);
}

// Replaces the live events with the snapshot, keeps a first open that the snapshot lacks, then
// empties the snapshot. With nothing to restore it reports success and leaves the live table
// alone.
bool APMDatabase::restoreFromEventsSnapshotTable(Error* error) {
  if (!requireOpen(error)) return false;
  auto exists = store_->tableExists(kEventsSnapshotTable, error);
  if (!exists) return false;
  if (!*exists) return true;
  auto rows = store_->rowCountForTableWithName(kEventsSnapshotTable, error);
  if (!rows) return false;
  // This exit must come before the delete below: restoring from an empty snapshot would otherwise
  // wipe the live events and put nothing back.
  if (*rows == 0) return true;

  // Needed even when the caller passes no error pointer, because the code in it is what tells a
  // missing first-open event from a failed read.
  Error queryError;
  // Must be read before the live table is cleared, since this copy is then the only trace of a
  // first open recorded after the snapshot.
  auto liveFirstOpen = eventAggregatesWithName(kEventFirstOpen, &queryError);
  if (!liveFirstOpen && queryError.code != 0) {
    if (error) *error = queryError;
    return false;
  }
  // The delete comes first so that the copied rows replace the live ones and do not mix with them.
  // No transaction spanning both steps is opened here, so undoing a partial restore rests with the
  // caller.
  if (!store_->deleteAllRecordsFromTableWithName(kEventsTable, error) ||
      !store_->copyContentsFromTable(kEventsSnapshotTable, kEventsTable, error)) {
    return false;
  }
  // Read from the snapshot to decide which row stands. With a live count of 1 and no snapshot row,
  // or one with count 0, the live row is written back; with a snapshot count of 1, the copied row
  // is kept.
  auto snapshotFirstOpen =
      eventAggregatesWithName(kEventFirstOpen, kEventsSnapshotTable, &queryError);
  if (!snapshotFirstOpen && queryError.code != 0) {
    if (error) *error = queryError;
    return false;
  }
  // A first open counted since the snapshot was taken is not lost.
  if (liveFirstOpen && (!snapshotFirstOpen || snapshotFirstOpen->lifetimeCount() == 0) &&
      !updateEventAggregates(*liveFirstOpen, error)) {
    return false;
  }
  // Emptying the snapshot makes the restore a one-time step: a second call finds zero rows,
  // returns true early and does not overwrite events recorded since.
  return store_->deleteAllRecordsFromTableWithName(kEventsSnapshotTable, error);
}

// --- User attributes ---

std::optional<std::int64_t> APMDatabase::publicUserAttributeCount(Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  // The same underscore escape as in publicEventCount. This test is looser than the filter in
  // userAttributesIncludingInternal, which also drops reserved prefixes and known short names, so
  // the count can exceed the size of that public list.
  auto count = store_->numberForQuery(
      "SELECT count(1) FROM user_attributes WHERE name NOT LIKE '!_%%' ESCAPE '!'", {}, error);
  if (!count) return std::nullopt;
  return count->int64Value();
}

std::optional<std::int64_t> APMDatabase::userAttributeCountForOrigin(std::string_view origin,
                                                                     Error* error) {
  // The origin is tested before the database, so an empty one gives the argument error even when
  // the database is closed.
  if (!apmRequireTrue(!origin.empty(), error, 1,
                      "Received empty user property origin for count query") ||
      !requireOpen(error)) {
    return std::nullopt;
  }
  auto count = store_->numberForQuery("SELECT count(1) FROM user_attributes WHERE origin = ?",
                                      {origin}, error);
  if (!count) return std::nullopt;
  return count->int64Value();
}

std::optional<bool> APMDatabase::containsUserAttributeWithName(std::string_view name,
                                                               Error* error) {
  if (!apmRequireTrue(!name.empty(), error, 1,
                      "Received empty user property name for exists query")) {
    return std::nullopt;
  }
  // EXISTS yields a row holding 0 or 1 whether or not the name is present, so an empty result here
  // is not an answer of "no".
  return booleanForQuery("SELECT EXISTS (SELECT 1 FROM user_attributes WHERE name = ? LIMIT 1)",
                         {name}, error);
}

// Returns nothing both for an unknown name and for a failed read; the error is what tells them
// apart.
std::optional<APMUserAttribute> APMDatabase::userAttributeWithName(std::string_view name,
                                                                   Error* error) {
  auto rows = dataTypesFromTableWithName<APMUserAttribute>(
      kUserAttributesTable, "name", SqliteValue(name), error, userAttributeFromRow);
  if (!rows || rows->empty()) return std::nullopt;
  return rows->front();
}

std::optional<std::vector<APMUserAttribute>> APMDatabase::allLifetimeValueUserAttributes(
    Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  // Concatenation binds tighter than LIKE, so the bound prefix and the percent sign form one
  // pattern. The most recently set attribute comes first.
  auto rows = store_->recordsForQuery(
      "SELECT * FROM user_attributes WHERE name LIKE ? || '%' ORDER BY set_timestamp DESC",
      {"_ltv_"}, error);
  if (!rows) return std::nullopt;
  std::vector<APMUserAttribute> attributes;
  for (const SqliteRecord& row : *rows) {
    auto attribute = userAttributeFromRow(row, error);
    // One unreadable row fails the whole read, so a caller never takes a partial list for the full
    // one. userAttributesIncludingInternal makes the opposite choice and skips such rows.
    if (!apmRequireTrue(attribute.has_value(), error, 2,
                        "Failed to initialize data types from dictionaries")) {
      return std::nullopt;
    }
    attributes.push_back(std::move(*attribute));
  }
  return attributes;
}

std::optional<std::vector<APMUserAttribute>> APMDatabase::userAttributesIncludingInternal(
    bool includingInternal, Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  // Every stored event reads them all: by column position, not by name.
  auto rows = store_->valuesForQuery(
      "SELECT name, set_timestamp, value, origin FROM user_attributes ORDER BY rowid LIMIT ?",
      {kReadLimit}, error);
  if (!rows) return std::nullopt;
  // Constructed in place so the optional already holds an empty vector: a table without attributes
  // returns an empty list, and an empty optional is left to mean failure.
  std::optional<std::vector<APMUserAttribute>> attributes(std::in_place);
  attributes->reserve(rows->size());
  for (const SqliteValues& row : *rows) {
    // A row with no readable value is skipped and leaves the error untouched, so one bad attribute
    // does not cost the caller all the others.
    if (auto attribute = userAttributeFromValues(row)) attributes->push_back(std::move(*attribute));
  }
  if (includingInternal) return attributes;
  const auto& publicAliases = userPropertyShortNameMap();
  // Removes names with a leading underscore, names with reserved prefixes, and those that are keys
  // of the short name map. The row limit was applied before this step, so internal attributes use
  // up part of the 1000 rows read.
  std::erase_if(*attributes, [&](const APMUserAttribute& attribute) {
    const std::string& name = attribute.name();
    return name.starts_with('_') || APMDataTypeValidator::hasReservedPrefixes(name) ||
           publicAliases.contains(name);
  });
  return attributes;
}

bool APMDatabase::updateUserAttribute(const APMUserAttribute& attribute, Error* error) {
  // The pointer is null when the value is not a string, so the emptiness check below applies to
  // strings alone: a numeric 0 is accepted, "" is refused.
  const std::string* text = attribute.value().stringValue();
  if (!apmRequireTrue(
          !attribute.origin().empty(), error, 3,
          "Received user property with empty origin for getting dictionary representation") ||
      !apmRequireTrue(
          !attribute.name().empty(), error, 1,
          "Received user property with empty name for getting dictionary representation") ||
      !apmRequireTrue(!text || !text->empty(), error, 1,
                      "Received empty string value for user property")) {
    return false;
  }
  SqliteRecord row{{"origin", SqliteValue(attribute.origin())},
                   {"name", SqliteValue(attribute.name())},
                   {"value", storedForm(attribute.value())},
                   {"set_timestamp", attribute.lastSetTimestamp()}};
  // The key is the name by itself. The origin is stored as ordinary data and does not make two
  // attributes of the same name distinct.
  return upsertDataType(row, kUserAttributesTable, "name", SqliteValue(attribute.name()),
                        kMaxUserAttributes, error);
}

bool APMDatabase::deleteUserAttributeWithName(std::string_view name, Error* error) {
  return requireOpen(error) &&
         store_->deleteRecordFromTableWithName(kUserAttributesTable, "name", name, error);
}

// --- Audience filters and results ---

std::optional<std::map<std::int32_t, APMFilterResult>> APMDatabase::allFilterResults(Error* error) {
  auto results = allDataTypesFromTableWithName<APMFilterResult>(
      kAudienceFilterValuesTable, -1, error,
      [](const SqliteRecord& row, Error*) -> std::optional<APMFilterResult> {
        // The mapper reports no failure: missing results become empty vectors, and the audience ID
        // falls back to 0.
        return APMFilterResult(int32Or(row, "audience_id", 0), dataOr(row, "current_results"),
                               dataOr(row, "previous_results"));
      });
  if (!results) return std::nullopt;
  std::map<std::int32_t, APMFilterResult> byAudience;
  // If two rows carry the same audience ID, the later one read replaces the earlier, so the map
  // holds one result per audience.
  for (auto& result : *results) byAudience.insert_or_assign(result.audienceID(), std::move(result));
  return byAudience;
}

std::optional<APMFilterResult> APMDatabase::filterResultForAudienceID(std::int32_t audienceID,
                                                                      Error* error) {
  auto results = dataTypesFromTableWithName<APMFilterResult>(
      kAudienceFilterValuesTable, "audience_id", audienceID, error,
      [](const SqliteRecord& row, Error*) -> std::optional<APMFilterResult> {
        return APMFilterResult(int32Or(row, "audience_id", 0), dataOr(row, "current_results"),
                               dataOr(row, "previous_results"));
      });
  // An audience with no stored result and a failed read both return nothing; only the failure
  // comes with an error.
  if (!results || results->empty()) return std::nullopt;
  return results->front();
}

std::optional<std::vector<std::int32_t>> APMDatabase::allAudienceIDs(Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  // UNION, unlike UNION ALL, drops duplicates across and within both tables: event filters for
  // audiences 3, 3 and 5 with property filters for 5 and 8 give 3, 5 and 8 once each.
  auto rows = store_->recordsForQuery(
      "SELECT audience_id FROM event_filters UNION SELECT audience_id FROM property_filters", {},
      error);
  if (!rows) return std::nullopt;
  std::vector<std::int32_t> ids;
  for (const SqliteRecord& row : *rows) {
    // Checked ahead of int32Or, whose fallback would turn a null into audience 0 and pass it off
    // as a real one.
    if (!apmRequireTrue(column(row, "audience_id") != nullptr, error, 1,
                        "Received nil audience ID for querying all audience IDs")) {
      return std::nullopt;
    }
    ids.push_back(int32Or(row, "audience_id", 0));
  }
  return ids;
}

// Looks filters up by exact event name. An event that has no filters gives an empty list, which
// differs from the empty optional of a refused name or a failed read.
std::optional<std::vector<APMEventFilter>> APMDatabase::eventFiltersForEventName(
    std::string_view eventName, Error* error) {
  if (!apmRequireTrue(!eventName.empty(), error, 1,
                      "Received empty event name for getting event filters")) {
    return std::nullopt;
  }
  return dataTypesFromTableWithName<APMEventFilter>(
      kEventFiltersTable, "event_name", SqliteValue(eventName), error,
      [](const SqliteRecord& row, Error*) -> std::optional<APMEventFilter> {
        auto data = dataOr(row, "data");
        // The flags must be read before data is moved into the filter on the next statement. Bytes
        // that do not parse still produce a filter, with all three flags false and the raw data
        // kept.
        auto [sessionScoped, dynamic, sequence] = filterFlags<APMPBEventFilter>(data);
        return APMEventFilter(int32Or(row, "audience_id", 0), int32Or(row, "filter_id", 0),
                              textOr(row, "event_name"), std::move(data), sessionScoped, dynamic,
                              sequence);
      });
}

std::optional<std::vector<APMPropertyFilter>> APMDatabase::propertyFiltersForPropertyName(
    std::string_view propertyName, Error* error) {
  if (!apmRequireTrue(!propertyName.empty(), error, 1,
                      "Received empty property name for getting property filters")) {
    return std::nullopt;
  }
  // Works like eventFiltersForEventName, but against the property filter table and message type;
  // the two mappers should be kept in step.
  return dataTypesFromTableWithName<APMPropertyFilter>(
      kPropertyFiltersTable, "property_name", SqliteValue(propertyName), error,
      [](const SqliteRecord& row, Error*) -> std::optional<APMPropertyFilter> {
        auto data = dataOr(row, "data");
        auto [sessionScoped, dynamic, sequence] = filterFlags<APMPBPropertyFilter>(data);
        return APMPropertyFilter(int32Or(row, "audience_id", 0), int32Or(row, "filter_id", 0),
                                 textOr(row, "property_name"), std::move(data), sessionScoped,
                                 dynamic, sequence);
      });
}

std::optional<std::map<std::int32_t, std::vector<std::int32_t>>>
APMDatabase::allSessionScopedFilters(Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  // Selects on the stored session_scoped column, so it depends on the update methods writing
  // exactly 1 for such filters. UNION also merges an (audience, filter) pair that is found in both
  // tables into one.
  auto rows = store_->recordsForQuery(
      "SELECT audience_id, filter_id FROM event_filters WHERE session_scoped = 1 UNION SELECT "
      "audience_id, filter_id "
      "FROM property_filters WHERE session_scoped = 1",
      {}, error);
  if (!rows) return std::nullopt;
  std::map<std::int32_t, std::vector<std::int32_t>> filters;
  for (const SqliteRecord& row : *rows) {
    // Indexing creates the list the first time an audience appears. Rows (1,4), (1,9) and (2,3)
    // become 1 with filters 4 and 9, and 2 with filter 3.
    filters[int32Or(row, "audience_id", 0)].push_back(int32Or(row, "filter_id", 0));
  }
  return filters;
}

bool APMDatabase::updateEventFilters(const std::vector<APMEventFilter>& filters, Error* error) {
  if (!apmRequireTrue(!filters.empty(), error, 1, "Received empty event filters to update") ||
      !requireOpen(error)) {
    return false;
  }
  // Each filter is checked just before it is written, so a bad one in the middle stops the loop
  // with the earlier filters already stored. Callers that need all or nothing must wrap the call
  // in a transaction.
  for (const APMEventFilter& filter : filters) {
    if (!apmRequireTrue(
            !filter.eventName().empty(), error, 3,
            "Received event filter with empty event name for getting dictionary representation") ||
        !apmRequireTrue(
            !filter.data().empty(), error, 3,
            "Received event filter with empty data for getting dictionary representation")) {
      return false;
    }
    // Only the session flag gets a column of its own, because SQL selects on it. The dynamic and
    // sequence flags are not written here; readers recover them from the message bytes in data.
    SqliteRecord row{{"audience_id", filter.audienceID()},
                     {"filter_id", filter.filterID()},
                     {"event_name", SqliteValue(filter.eventName())},
                     {"data", SqliteValue(filter.data())},
                     {"session_scoped", filter.isSessionScoped() ? 1 : 0}};
    if (!store_->upsertRecord(row, kEventFiltersTable, error)) return false;
  }
  return true;
}

bool APMDatabase::updatePropertyFilters(const std::vector<APMPropertyFilter>& filters,
                                        Error* error) {
  if (!apmRequireTrue(!filters.empty(), error, 1, "Received empty property filters to update") ||
      !requireOpen(error)) {
    return false;
  }
  // As in updateEventFilters, checking and writing go filter by filter, so a false return may
  // follow some successful writes.
  for (const APMPropertyFilter& filter : filters) {
    if (!apmRequireTrue(!filter.propertyName().empty(), error, 3,
                        "Received property filter with empty property name for getting dictionary "
                        "representation") ||
        !apmRequireTrue(
            !filter.data().empty(), error, 3,
            "Received property filter with empty data for getting dictionary representation")) {
      return false;
    }
    SqliteRecord row{{"audience_id", filter.audienceID()},
                     {"filter_id", filter.filterID()},
                     {"property_name", SqliteValue(filter.propertyName())},
                     {"data", SqliteValue(filter.data())},
                     {"session_scoped", filter.isSessionScoped() ? 1 : 0}};
    if (!store_->upsertRecord(row, kPropertyFiltersTable, error)) return false;
  }
  return true;
}

bool APMDatabase::updateFilterResults(const std::vector<APMFilterResult>& results, Error* error) {
  if (!apmRequireTrue(!results.empty(), error, 1, "Received empty filter results to update") ||
      !requireOpen(error)) {
    return false;
  }
  for (const APMFilterResult& result : results) {
    // Current results are mandatory, while previous results may be empty, as for an audience that
    // has just one set of results so far.
    if (!apmRequireTrue(
            !result.currentResults().empty(), error, 3,
            "Received filter result with empty data for getting dictionary representation")) {
      return false;
    }
    // Empty previous results are written as an explicit null, which dataOr turns back into an
    // empty vector on reading.
    SqliteRecord row{
        {"audience_id", result.audienceID()},
        {"current_results", SqliteValue(result.currentResults())},
        {"previous_results",
         result.previousResults().empty() ? SqliteValue() : SqliteValue(result.previousResults())}};
    if (!store_->upsertRecord(row, kAudienceFilterValuesTable, error)) return false;
  }
  return true;
}

namespace {

// Deletes the (audience, filter) pairs with "(audience_id=A AND
// filter_id=F) OR ..." conditions. One chain of a thousand terms is refused
// by SQLite as too deep, so the pairs go in chunks; inside the caller's
// transaction the effect is the same as one statement.
template <class Filter>
bool deleteFilterPairs(APMSqliteStore& store, std::string_view table,
                       const std::vector<Filter>& filters, Error* error) {
  // Steps through the list in blocks of 500: 1200 filters are deleted as 0 to 499, 500 to 999 and
  // 1000 to 1199. An empty list would run no statement and return true, but both callers refuse it
  // beforehand.
  for (std::size_t start = 0; start < filters.size(); start += kFilterTermsPerStatement) {
    const std::size_t end = std::min(filters.size(), start + kFilterTermsPerStatement);
    std::string condition;
    for (std::size_t i = start; i < end; ++i) {
      if (!condition.empty()) condition += " OR ";
      // IDs are placed straight into the text because they are formatted integers. Filters (3,1)
      // and (3,2) give "(audience_id=3 AND filter_id=1) OR (audience_id=3 AND filter_id=2)".
      condition += "(audience_id=" + std::to_string(filters[i].audienceID()) +
                   " AND filter_id=" + std::to_string(filters[i].filterID()) + ")";
    }
    // This tests whether the call gave a result, not how many rows went: deleting pairs that are
    // not stored still succeeds. On a failure the earlier blocks have already been executed.
    if (!store.deleteRecordsFromTableWithName(table, condition, {}, error)) return false;
  }
  return true;
}

}  // namespace

bool APMDatabase::deleteEventFilters(const std::vector<APMEventFilter>& filters, Error* error) {
  // The order of the three tests matters, because store_ may be dereferenced only after
  // requireOpen has succeeded.
  return apmRequireTrue(!filters.empty(), error, 1, "Received empty event filters to delete") &&
         requireOpen(error) && deleteFilterPairs(*store_, kEventFiltersTable, filters, error);
}

bool APMDatabase::deletePropertyFilters(const std::vector<APMPropertyFilter>& filters,
                                        Error* error) {
  return apmRequireTrue(!filters.empty(), error, 1, "Received empty property filters to delete") &&
         requireOpen(error) && deleteFilterPairs(*store_, kPropertyFiltersTable, filters, error);
}

// Deletes by audience alone; the result bytes in the arguments play no part in choosing rows.
bool APMDatabase::deleteFilterResults(const std::vector<APMFilterResult>& results, Error* error) {
  if (!apmRequireTrue(!results.empty(), error, 1, "Received empty filter results to delete") ||
      !requireOpen(error)) {
    return false;
  }
  // The set removes repeated audiences. It cannot be empty here, as the input was checked above. A
  // flat IN list does not nest the way an OR chain does, so this delete is not split into blocks.
  std::set<std::int32_t> audiences;
  for (const APMFilterResult& result : results) audiences.insert(result.audienceID());
  return store_
      ->deleteRecordsFromTableWithName(
          kAudienceFilterValuesTable, "audience_id IN (" + formattedIDs(audiences) + ")", {}, error)
      .has_value();
}

bool APMDatabase::deleteAllEventFilters(Error* error) {
  return requireOpen(error) && store_->deleteAllRecordsFromTableWithName(kEventFiltersTable, error);
}

bool APMDatabase::deleteAllPropertyFilters(Error* error) {
  return requireOpen(error) &&
         store_->deleteAllRecordsFromTableWithName(kPropertyFiltersTable, error);
}

// --- Stored configuration ---

bool APMDatabase::updateRemoteConfig(const APMPBMeasurementConfig& config, Error* error) {
  // Encoding and app ID are both checked before the write, so a refused configuration leaves the
  // previously stored one in place.
  auto encoded = config.protoBuffer();
  auto appID = apmProtoGetString(config, APMPBMeasurementConfig::kAppId);
  if (!apmRequireTrue(encoded && !encoded->empty(), error, 1, "Invalid measurement config data") ||
      !apmRequireTrue(appID && !appID->empty(), error, 1,
                      "Missing Dudero app ID in measurement configuration")) {
    return false;
  }
  // The bytes and the time go in one update, so the stored time belongs to the stored
  // configuration. The encoded buffer is moved from here and must not be used afterwards.
  return updateDataType({{"remote_config_data", SqliteValue(std::move(*encoded))},
                         {"remote_config_timestamp", clock_.now()}},
                        kAppMetadataTable, "rowid", kAppMetadataRowID, error);
}

// Changes the time and leaves the configuration bytes alone, so the time can be renewed without
// storing the configuration again.
bool APMDatabase::updateRemoteConfigSuccessfulTimestamp(double timestamp, Error* error) {
  return updateDataType({{"remote_config_timestamp", timestamp}}, kAppMetadataTable, "rowid",
                        kAppMetadataRowID, error);
}

std::optional<APMPBMeasurementConfig> APMDatabase::queryMeasurementConfigWithError(Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  auto rows =
      store_->recordsForQuery("SELECT remote_config_data FROM app_metadata LIMIT 1", {}, error);
  if (!rows || rows->empty()) return std::nullopt;
  const SqliteValue* stored = column(rows->front(), "remote_config_data");
  // A missing row, a null and an empty blob all count as "nothing stored" and set no error here.
  // Only bytes that are present but cannot be parsed are reported, with code 2.
  if (!stored || !stored->data() || stored->data()->empty()) return std::nullopt;
  auto config = APMPBMeasurementConfig::initWithBuffer(*stored->data());
  if (!apmRequireTrue(config.has_value(), error, 2, "Remote config data is corrupted"))
    return std::nullopt;
  return config;
}

std::optional<double> APMDatabase::lastRemoteConfigUpdateTimestamp(Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  auto timestamp =
      store_->numberForQuery("SELECT remote_config_timestamp FROM app_metadata LIMIT 1", {}, error);
  // Returns nothing when the query gives no number, so a caller cannot mistake that case for a
  // timestamp of 0.
  if (!timestamp) return std::nullopt;
  return timestamp->doubleValue();
}

// --- Purchases and subscriptions ---

std::optional<bool> APMDatabase::insertIfNotDuplicate(std::string_view table,
                                                      std::string_view columnName,
                                                      std::string_view value, bool capped,
                                                      Error* error) {
  // The three results are true for a newly stored value, false for a duplicate, and nothing for a
  // database failure. An empty value returns false at once, without a lookup, so false does not
  // prove that a row exists.
  if (value.empty()) return false;
  // SQL cannot bind identifiers, so the table and column are joined into the text and must come
  // from constants, as both callers do. The value, which comes from outside, is bound as a
  // parameter.
  auto exists = booleanForQuery("SELECT EXISTS (SELECT 1 FROM " + std::string(table) + " WHERE " +
                                    std::string(columnName) + " = ? LIMIT 1)",
                                {value}, error);
  if (!exists) return std::nullopt;
  if (*exists) return false;
  if (!store_->upsertRecord({{std::string(columnName), SqliteValue(value)}}, table, error))
    return std::nullopt;
  // Skips the newest 1000 rowids and deletes the rest; SQLite needs a LIMIT before OFFSET, and -1
  // means no limit. With 1001 rows, the one with the lowest rowid goes, and its value would then
  // be accepted as new again.
  if (capped &&
      !store_
           ->deleteRecordsFromTableWithName(table,
                                            "rowid IN (SELECT rowid FROM " + std::string(table) +
                                                " ORDER BY rowid DESC LIMIT -1 OFFSET ?)",
                                            {kKeptPurchases}, error)
           .has_value()) {
    // The new value has already been inserted at this point, so an empty result does not mean that
    // the value was left unstored.
    return std::nullopt;
  }
  return true;
}

std::optional<bool> APMDatabase::insertIfNotDuplicatePurchaseFingerprint(
    std::string_view fingerprint, Error* error) {
  // Capped, so each accepted fingerprint is followed by a trim and the table does not grow past
  // kKeptPurchases through this path.
  return insertIfNotDuplicate(kPurchaseTransactionsTable, "fingerprint", fingerprint, true, error);
}

std::optional<bool> APMDatabase::insertIfNotDuplicateSubscriptionID(std::string_view subscriptionID,
                                                                    Error* error) {
  // Not capped, so an insert removes no older subscription; trimming is the separate call
  // deleteSubscriptionsOverLimit.
  return insertIfNotDuplicate(kSubscriptionsTable, "subscription_id", subscriptionID, false, error);
}

std::optional<std::int64_t> APMDatabase::deleteSubscriptionsOverLimit(Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  // The same rowid trim as for purchases, run on request. With 1003 subscriptions the three with
  // the lowest rowids are deleted and 3 is returned; at or below the limit nothing matches and the
  // count is 0.
  auto deleted = store_->deleteRecordsFromTableWithName(
      kSubscriptionsTable,
      "rowid IN (SELECT rowid FROM subscriptions ORDER BY rowid DESC LIMIT -1 OFFSET ?)",
      {kKeptSubscriptions}, error);
  if (!deleted) return std::nullopt;
  return *deleted;
}

// --- Conditional user properties ---

std::optional<APMConditionalUserProperty> APMDatabase::conditionalUserPropertyWithName(
    std::string_view name, Error* error) {
  // The name is compared exactly, and the first match is returned. A stored property that cannot
  // be decoded also gives nothing, with the error set.
  auto properties = conditionalUserPropertiesWithCondition("name = ?", {name}, error);
  if (!properties || properties->empty()) return std::nullopt;
  return properties->front();
}

bool APMDatabase::updateConditionalUserProperty(const APMConditionalUserProperty& property,
                                                Error* error) {
  // Name, origin and value are required although the struct allows them to be empty, and
  // *property.value below is valid only because of the last of these checks.
  if (!apmRequireTrue(!property.name.empty(), error, 3,
                      "Received conditional user property with empty name for getting dictionary "
                      "representation") ||
      !apmRequireTrue(!property.origin.empty(), error, 3,
                      "Received conditional user property with empty origin for getting dictionary "
                      "representation") ||
      !apmRequireTrue(property.value.has_value(), error, 3,
                      "Received conditional user property with nil value for getting dictionary "
                      "representation")) {
    return false;
  }
  SqliteRecord row{{"name", SqliteValue(property.name)},
                   {"origin", SqliteValue(property.origin)},
                   {"value", storedForm(*property.value)},
                   {"creation_timestamp", property.creationTimestamp},
                   {"active", property.active ? 1 : 0},
                   {"trigger_timeout", property.triggerTimeout},
                   {"triggered_timestamp", property.triggeredTimestamp},
                   {"time_to_live", property.timeToLive}};
  // Optional parts that are not set are left out of the row instead of being written as empty text
  // or empty blobs, which matches how conditionalPropertyFromRow reads them back.
  if (property.triggerEventName)
    row.emplace("trigger_event_name", SqliteValue(*property.triggerEventName));
  // Pairs each column with a pointer to its optional event, so one loop handles all three without
  // copying any event.
  const std::pair<std::string_view, const std::optional<APMEvent>*> events[] = {
      {"triggered_event", &property.triggeredEvent},
      {"timed_out_event", &property.timedOutEvent},
      {"expired_event", &property.expiredEvent}};
  for (const auto& [name, event] : events) {
    if (!*event) continue;
    // An event that cannot be encoded is dropped without an error, and the rest of the property is
    // still saved.
    if (auto encoded = encodedEvent(**event))
      row.emplace(std::string(name), SqliteValue(std::move(*encoded)));
  }
  return upsertDataType(row, kConditionalPropertiesTable, "name", SqliteValue(property.name),
                        kMaxConditionalProperties, error);
}

bool APMDatabase::deleteConditionalUserPropertyWithName(std::string_view name, Error* error) {
  return requireOpen(error) &&
         store_->deleteRecordFromTableWithName(kConditionalPropertiesTable, "name", name, error);
}

std::optional<std::vector<APMConditionalUserProperty>>
APMDatabase::timedOutConditionalUserPropertiesWithError(Error* error) {
  // Applies to properties still waiting for their trigger. abs makes a clock that was set back
  // count too: created at 100 with a timeout of 50, a property times out at 151 and also at 40,
  // but not at 150.
  return conditionalUserPropertiesWithCondition(
      "active=0 and abs(? - creation_timestamp) > trigger_timeout", {clock_.now()}, error);
}

std::optional<std::vector<APMConditionalUserProperty>>
APMDatabase::expiredConditionalUserPropertiesWithError(Error* error) {
  // The counterpart for active properties: the lifetime runs from the moment of triggering, not
  // from creation, and a difference equal to time_to_live has not expired yet.
  return conditionalUserPropertiesWithCondition(
      "active=1 and abs(? - triggered_timestamp) > time_to_live", {clock_.now()}, error);
}

std::optional<std::vector<APMConditionalUserProperty>>
APMDatabase::triggeredConditionalUserPropertiesWithEventName(std::string_view eventName,
                                                             Error* error) {
  if (!apmRequireTrue(
          !eventName.empty(), error, 1,
          "Received nil/empty event name for querying triggered conditional user properties")) {
    return std::nullopt;
  }
  // The exact complement of the timed-out test: <= here, > there, so at a difference equal to the
  // timeout the property can still be triggered. The event name must be bound before the time,
  // following the order of the placeholders.
  return conditionalUserPropertiesWithCondition(
      "active=0 and trigger_event_name=? and abs(? - creation_timestamp) <= trigger_timeout",
      {eventName, clock_.now()}, error);
}

std::optional<std::vector<APMConditionalUserProperty>>
APMDatabase::conditionalUserPropertiesWithPrefix(std::string_view prefix, std::string_view origin,
                                                 Error* error) {
  // The condition text and the values grow side by side, so each placeholder lines up with its
  // value. Origin "app" and prefix "exp" give "origin LIKE ? AND name LIKE ? || '%'" with app
  // first and exp second.
  std::string condition;
  SqliteValues values;
  if (!origin.empty()) {
    // No wildcard is added, so the pattern has to cover the whole origin, though LIKE by default
    // ignores case for ASCII letters.
    condition = "origin LIKE ?";
    values.emplace_back(origin);
  }
  if (!prefix.empty()) {
    if (!condition.empty()) condition += " AND ";
    condition += "name LIKE ? || '%'";
    values.emplace_back(prefix);
  }
  // With neither filter given, an always-true condition selects every property, because the query
  // method below refuses an empty condition.
  if (condition.empty()) condition = "1 == 1";
  return conditionalUserPropertiesWithCondition(condition, values, error);
}

// All conditional property reads end here. The condition becomes part of the SQL text, so it must
// be written in code, and anything from a caller belongs in parameterValues.
std::optional<std::vector<APMConditionalUserProperty>>
APMDatabase::conditionalUserPropertiesWithCondition(std::string_view condition,
                                                    const SqliteValues& parameterValues,
                                                    Error* error) {
  if (!apmRequireTrue(!condition.empty(), error, 1,
                      "Received empty condition for querying a conditional user property") ||
      !requireOpen(error)) {
    return std::nullopt;
  }
  auto rows =
      store_->recordsForQuery("SELECT rowid, * FROM " + std::string(kConditionalPropertiesTable) +
                                  " WHERE " + std::string(condition),
                              parameterValues, error);
  if (!rows) return std::nullopt;
  std::vector<APMConditionalUserProperty> properties;
  for (const SqliteRecord& row : *rows) {
    auto property = conditionalPropertyFromRow(row, error);
    // One undecodable property fails the whole query, so callers act on the full set of matches or
    // on none.
    if (!property) return std::nullopt;
    properties.push_back(std::move(*property));
  }
  return properties;
}

// --- Complex events ---

bool APMDatabase::updateComplexEventForAudienceEvaluationWithEventID(std::int64_t eventID,
                                                                     std::int64_t childEventCount,
                                                                     const APMEvent& mainEvent,
                                                                     Error* error) {
  // Encoding comes first, so an event that cannot be stored is refused before the database is
  // touched.
  auto encoded = encodedEvent(mainEvent);
  if (!apmRequireTrue(encoded.has_value(), error, 1, "Cannot create the main event blob") ||
      !requireOpen(error)) {
    return false;
  }
  // The event and its count of children still to process share one row under the event ID, so they
  // are written and later read as a pair.
  return store_->upsertRecord({{"event_id", eventID},
                               {"children_to_process", childEventCount},
                               {"main_event", SqliteValue(std::move(*encoded))}},
                              kMainEventParamsTable, error);
}

std::optional<ComplexEvent> APMDatabase::mainEventAndChildCountPairWithEventID(std::int64_t eventID,
                                                                               Error* error) {
  if (!requireOpen(error)) return std::nullopt;
  auto rows = store_->recordsForQuery("SELECT * FROM main_event_params WHERE event_id=? LIMIT 1",
                                      {eventID}, error);
  // An unknown event ID returns nothing and sets no error here. A row that exists but lacks a
  // usable event or count is reported below with code 3.
  if (!rows || rows->empty()) return std::nullopt;
  const SqliteRecord& row = rows->front();
  std::optional<APMEvent> event;
  // A blob that does not parse leaves event empty, so it ends in the same error as a null blob;
  // the word "nil" in that message covers both cases.
  if (const SqliteValue* blob = column(row, "main_event"); blob && blob->data()) {
    if (auto proto = APMPBEvent::initWithBuffer(*blob->data()))
      event = APMEvent::initWithEventProto(*proto);
  }
  const SqliteValue* children = column(row, "children_to_process");
  // The children count is checked for presence and for being readable as an integer, which is what
  // makes the dereference in the return below valid.
  if (!apmRequireTrue(event.has_value(), error, 3, "Main event blob is nil in database") ||
      !apmRequireTrue(children != nullptr && children->int64Value().has_value(), error, 3,
                      "Complex event does not have children count in database")) {
    return std::nullopt;
  }
  return ComplexEvent{std::move(*event), *children->int64Value()};
}

bool APMDatabase::deleteComplexEventForAudienceEvaluationWithEventID(std::int64_t eventID,
                                                                     Error* error) {
  // Success means the statement ran: an event ID with no row deletes nothing and still returns
  // true, so the call can be repeated.
  return requireOpen(error) &&
         store_
             ->deleteRecordsFromTableWithName(kMainEventParamsTable, "event_id=?", {eventID}, error)
             .has_value();
}

}  // namespace measurement
