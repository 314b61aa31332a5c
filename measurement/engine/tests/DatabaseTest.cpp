/*
 * Runs APMDatabase against real SQLite files: creating the schema, taking over old or unreadable
 * files, waiting on locks, row operations, transactions and reset. Most tests open the database
 * through the fixture and then look at or alter the same file through a RawConnection, so results
 * are checked in what was stored and not just in what the API answers. Where a file is prepared by
 * hand, it must be written before the open. The counting and day arithmetic is tested on plain
 * values, without a database. Failures are told apart by the code and description left in Error
 * and by the numbered messages that the fixture captures.
 */
#include "DatabaseFixture.h"

#include "platform/foundation/Files.h"

#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace measurement::testing {
namespace {

namespace fs = std::filesystem;

using DatabaseTest = DatabaseFixture;

// "name TYPE [notnull] [pk]" per column, as the file stores the table.
std::string storedColumns(RawConnection& connection, std::string_view table) {
  // The name notnull is quoted because NOTNULL is an SQLite keyword. The pk value is the column's
  // position in the primary key counted from 1, and 0 for a column outside it.
  return connection.dump("SELECT name, type, \"notnull\", pk FROM pragma_table_info('" +
                         std::string(table) + "')");
}

// The same lines from the declared lists.
std::string declaredColumns(const MeasurementTable& table) {
  // A key over two columns is declared as an entry named "PRIMARY KEY" among the columns. It has
  // to be found before the first add, because each column's pk depends on it.
  std::string primaryKey;
  for (const auto& [name, declaration] : table.elementaryColumns) {
    if (name == "PRIMARY KEY") primaryKey = declaration;
  }
  std::ostringstream out;
  auto add = [&](const std::string& name, const std::string& declaration) {
    if (name == "PRIMARY KEY") return;
    // The type is the first word of the declaration, or all of it when there is no space. So "TEXT
    // NOT NULL PRIMARY KEY" gives type='TEXT' notnull=1 pk=1.
    std::string type = declaration.substr(0, declaration.find(' '));
    bool notNull = declaration.find("NOT NULL") != std::string::npos;
    int pk = declaration.find("PRIMARY KEY") != std::string::npos ? 1 : 0;
    if (!primaryKey.empty()) {
      // "(audience_id, filter_id)": positions 1 and 2.
      if (primaryKey.find("(" + name + ",") == 0) pk = 1;
      // The two searches know only the first name after the bracket and the last one before it, so
      // a key of three columns would leave the middle one at pk=0.
      if (primaryKey.find(" " + name + ")") != std::string::npos) pk = 2;
    }
    if (out.tellp() > 0) out << "\n";
    out << "name='" << name << "' type='" << type << "' notnull=" << (notNull ? 1 : 0)
        << " pk=" << pk;
  };
  // The two texts are compared as whole strings, so order counts. A modified column keeps the
  // place of its elementary column and only takes the new declaration.
  for (const auto& [name, declaration] : table.elementaryColumns) {
    auto modified = table.modifiedColumns.find(name);
    add(name, modified == table.modifiedColumns.end() ? declaration : modified->second);
  }
  // Add-on columns come after the elementary ones, in list order, which is where the created table
  // is expected to have them.
  for (const auto& [name, declaration] : table.addOnColumns) add(name, declaration);
  return out.str();
}

TEST_F(DatabaseTest, FreshFileHasTheSchemaTheAppMetadataRowAndAWriteAheadLog) {
  auto database = openOrFail();
  ASSERT_TRUE(database);
  RawConnection connection(databasePath());
  EXPECT_EQ(connection.dump("SELECT count(*) FROM sqlite_master WHERE type = 'table'"),
            "count(*)=13");
  for (const auto& table : APMDatabase::schema()) {
    EXPECT_EQ(storedColumns(connection, table.name), declaredColumns(table)) << table.name;
  }
  // The row must already exist after the first open, because updateAppMetadata only updates and
  // fails when there is no row.
  EXPECT_EQ(
      connection.dump("SELECT rowid, last_bundle_index, last_bundle_start_timestamp, "
                      "last_bundle_end_timestamp FROM app_metadata"),
      "rowid=1 last_bundle_index=0 last_bundle_start_timestamp=0 last_bundle_end_timestamp=0");
  // WAL mode is recorded in the file itself, so a separate connection reports it too.
  EXPECT_EQ(connection.dump("PRAGMA journal_mode"), "journal_mode='wal'");

  auto metadata = database->queryAppMetadata(nullptr);
  ASSERT_TRUE(metadata);
  EXPECT_EQ(*metadata, *APMAppMetadata::initWithLastBundleIndex(0, 0, 0));
}

// Each fixture writes a file, opens the database on it and compares a query with the expected
// rows. Tables that can be brought to the declared schema keep their rows. Tables that contradict
// it cost the file its contents, and bytes that are no database are replaced by a new schema
// without message 12002.
TEST_F(DatabaseTest, FilesOfEarlierReleasesAndBrokenFiles) {
  const struct {
    std::string_view name;
    std::function<void(const fs::path&)> write;
    // Whether the file's tables contradict the declared ones, so that it
    // is given up and made anew.
    bool contradicts;
    // Checked on the file after the open.
    std::string_view query;
    std::string_view rows;
  } fixtures[] = {
      {"old raw events",
       [](const fs::path& path) {
         // This connection closes when the lambda returns, so the file is complete and unlocked
         // before the database opens it. The expected rows show the timestamps turned from INTEGER
         // to REAL, the rowids unchanged, and the added is_realtime column as NULL.
         RawConnection old(path);
         old.run(
             "CREATE TABLE raw_events (name TEXT NOT NULL, timestamp INTEGER NOT NULL, "
             "metadata_fingerprint INTEGER NOT NULL, data BLOB NOT NULL);"
             "INSERT INTO raw_events VALUES ('a', 100, 7, x'01'), ('b', 200, 7, x'02'), ('c', 300, "
             "8, x'03');");
       },
       false,
       "SELECT rowid, name, typeof(timestamp), timestamp, is_realtime FROM raw_events ORDER BY "
       "rowid",
       "rowid=1 name='a' typeof(timestamp)='real' timestamp=100 is_realtime=NULL\n"
       "rowid=2 name='b' typeof(timestamp)='real' timestamp=200 is_realtime=NULL\n"
       "rowid=3 name='c' typeof(timestamp)='real' timestamp=300 is_realtime=NULL"},
      {"random bytes",
       [](const fs::path& path) {
         // A generator with a fixed start gives the same 8192 bytes on each run. The bytes come
         // from bits 16 to 23 of the state, since the lowest bits of such a generator repeat after
         // very few steps.
         std::string noise(8192, '\0');
         std::uint32_t state = 12345;
         for (char& c : noise) {
           state = state * 1103515245 + 12345;
           c = static_cast<char>(state >> 16);
         }
         ASSERT_TRUE(platform::files::writeFileAtomically(path, noise));
       },
       false, "SELECT count(*) FROM sqlite_master WHERE type = 'table'", "count(*)=13"},
      {"events without a required column",
       [](const fs::path& path) {
         // This table has no lifetime_count, and the outcome is an empty events table: the old row
         // is not carried over.
         RawConnection old(path);
         old.run(
             "CREATE TABLE events (name TEXT NOT NULL PRIMARY KEY, current_bundle_count INTEGER "
             "NOT NULL, "
             "last_fire_timestamp REAL NOT NULL); INSERT INTO events VALUES ('_f', 1, 5);");
       },
       true, "SELECT count(*) FROM events", "count(*)=0"},
      {"events with an unknown required column",
       [](const fs::path& path) {
         // The extra column is NOT NULL and has no default, so an insert that does not name it
         // would fail. The table therefore counts as contradicting the schema.
         RawConnection old(path);
         old.run(
             "CREATE TABLE events (name TEXT NOT NULL PRIMARY KEY, lifetime_count INTEGER NOT "
             "NULL, "
             "current_bundle_count INTEGER NOT NULL, last_fire_timestamp REAL NOT NULL, "
             "colour TEXT NOT NULL); INSERT INTO events VALUES ('_f', 1, 1, 5, 'red');");
       },
       true, "SELECT count(*) FROM events", "count(*)=0"},
      {"events with an unknown optional column",
       [](const fs::path& path) {
         // Here the extra column accepts NULL, so inserts that leave it out still work. The column
         // and its value stay, and the missing last_bundled_day is added as NULL.
         RawConnection old(path);
         old.run(
             "CREATE TABLE events (name TEXT NOT NULL PRIMARY KEY, lifetime_count INTEGER NOT "
             "NULL, "
             "current_bundle_count INTEGER NOT NULL, last_fire_timestamp REAL NOT NULL, colour "
             "TEXT); "
             "INSERT INTO events VALUES ('_f', 1, 1, 5, 'red');");
       },
       false, "SELECT name, colour, last_bundled_day FROM events",
       "name='_f' colour='red' last_bundled_day=NULL"},
  };
  for (const auto& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    // On the first pass nothing has opened the database yet, so the folder has to be made before a
    // file can be written into it.
    ASSERT_TRUE(platform::files::createDirectories(databasePath().parent_path()));
    fixture.write(databasePath());
    // Forgets messages from the fixture before, which would otherwise count in the printed checks
    // below.
    clearPrinted();

    Error error;
    auto database = open(&error);
    ASSERT_TRUE(database) << error.debugDescription();
    EXPECT_EQ(printed(12002), fixture.contradicts);
    if (fixture.contradicts) {
      EXPECT_EQ(printedText(12002), "Failed to create or validate required database tables (Init)");
      EXPECT_TRUE(printed(12047));
    }
    RawConnection connection(databasePath());
    EXPECT_EQ(connection.dump(fixture.query), fixture.rows);
    database.reset();
    // The files SQLite keeps beside the database go as well, so the next fixture does not meet a
    // write-ahead log belonging to this one.
    ASSERT_TRUE(platform::files::removeFileAndSiblings(databasePath()));
  }
}

TEST_F(DatabaseTest, AFileThatCannotBeOpenedButIsNotDamagedKeepsItsRows) {
  {
    auto database = openOrFail();
    ASSERT_TRUE(database);
    ASSERT_TRUE(database->insertRawEvent(
        *APMEvent::initWithOrigin("app", false, "shop", clock.now(), 0, {}), 1, false, nullptr));
    ASSERT_TRUE(database->updateUserAttribute(
        *APMUserAttribute::initWithOrigin("auto", "_fot", APMValue::initWithInt64(3'600'000), clock.now()),
        nullptr));
  }
  const std::string rows = "name='shop'\nname='_fot'";
  // Reads through a new connection on each call, so it shows what the file holds whether or not a
  // database object is open.
  auto stored = [&] {
    RawConnection connection(databasePath());
    return connection.dump("SELECT name FROM raw_events UNION ALL SELECT name FROM user_attributes");
  };
  ASSERT_EQ(stored(), rows);

  // Another process holds the write lock for longer than the open waits.
  {
    // BEGIN EXCLUSIVE keeps the write lock until the COMMIT. The timeout is cut to 50 ms so that
    // the open gives up soon, and it must be set before open(), which copies it into the
    // environment.
    RawConnection other(databasePath());
    other.run("BEGIN EXCLUSIVE");
    busyTimeout = std::chrono::milliseconds(50);
    Error error;
    EXPECT_FALSE(open(&error));
    EXPECT_EQ(error.sqliteCode, SQLITE_BUSY) << error.debugDescription();
    other.run("COMMIT");
  }
  EXPECT_EQ(stored(), rows);
  // Message 12002 goes with giving a file up. A busy file must not be treated like one with
  // contradicting tables.
  EXPECT_FALSE(printed(12002));

  // The file belongs to another user, who lets this one read it: shown as
  // that other user, which only root can become.
  if (geteuid() == 0) {
    // Another user can reach the file only if each folder on the way lets others pass. The loop
    // climbs until it meets directory.path() and has no other end, so the database has to lie
    // below that directory.
    for (fs::path folder = databasePath().parent_path();; folder = folder.parent_path()) {
      fs::permissions(folder, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
      if (folder == directory.path()) break;
    }
    fs::permissions(databasePath(), fs::perms::others_read, fs::perm_options::add);
    // EXPECT_EXIT runs the block in a child process, so the test itself keeps its user. The group
    // is changed first, because after setuid the process would no longer have the right to do it.
    // Exit code 3 means the user could not be changed, 1 that the open gave another result than
    // SQLITE_READONLY.
    EXPECT_EXIT(
        {
          if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
          Error error;
          _exit(!open(&error) && error.sqliteCode == SQLITE_READONLY ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(stored(), rows);
  }

  // Opened again by its owner, nothing was lost and nothing is new: the
  // first-open property is still there.
  busyTimeout = APMSqliteStore::kDefaultBusyTimeout;
  auto database = openOrFail();
  ASSERT_TRUE(database);
  EXPECT_EQ(stored(), rows);
}

// The seven values are the day, then the counts of conversions, all events, public events, error
// events, real-time events and DCU real-time events. An increment for a day other than the stored
// one, earlier or later, first sets the six counts to 0. For example, a non-public conversion of
// count 5 on day 9 turns {10, 1, 2, 3, 4, 5, 6} into {9, 1, 5, 0, 0, 0, 0}: conversions rise by 1,
// all events by 5.
TEST(DailyCounts, IncrementsRollOverToTheGivenDay) {
  using Operation = std::function<void(APMDailyCounts&)>;
  const struct {
    std::string_view name;
    Operation apply;
    APMDailyCounts expected;
  } cases[] = {
      {"public event, same day",
       [](auto& c) { c.incrementCountsForCurrentDay(10, true, false); },
       {10, 1, 3, 4, 4, 5, 6}},
      {"internal event, same day",
       [](auto& c) { c.incrementCountsForCurrentDay(10, false, false); },
       {10, 1, 3, 3, 4, 5, 6}},
      {"conversion of count 5",
       [](auto& c) { c.incrementCountsForCurrentDay(10, true, true, 5); },
       {10, 2, 7, 8, 4, 5, 6}},
      {"public event, new day",
       [](auto& c) { c.incrementCountsForCurrentDay(11, true, false); },
       {11, 0, 1, 1, 0, 0, 0}},
      {"conversion of count 5, new day",
       [](auto& c) { c.incrementCountsForCurrentDay(9, false, true, 5); },
       {9, 1, 5, 0, 0, 0, 0}},
      {"error event",
       [](auto& c) { c.incrementErrorEventsCountForCurrentDay(10); },
       {10, 1, 3, 3, 5, 5, 6}},
      {"error event, new day",
       [](auto& c) { c.incrementErrorEventsCountForCurrentDay(11); },
       {11, 0, 1, 0, 1, 0, 0}},
      {"real-time event",
       [](auto& c) { c.incrementRealtimeCountsForCurrentDay(10); },
       {10, 1, 2, 3, 4, 6, 6}},
      {"DCU real-time event, new day",
       [](auto& c) { c.incrementDCURealtimeCountsForCurrentDay(12); },
       {12, 0, 0, 0, 0, 0, 1}},
      {"decrement", [](auto& c) { c.decrementAllEventsCount(); }, {10, 1, 1, 3, 4, 5, 6}},
      {"new day", [](auto& c) { c.resetWithNewDay(13); }, {13, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    // The start values all differ, so a change to the wrong counter cannot look like the right
    // one.
    APMDailyCounts counts(10, 1, 2, 3, 4, 5, 6);
    c.apply(counts);
    EXPECT_EQ(counts, c.expected) << c.name;
  }

  APMDailyCounts empty(10, 0, 0, 0, 0, 0, 0);
  empty.decrementAllEventsCount();
  EXPECT_EQ(empty.allEventsCount(), 0) << "never below 0";
  // Counts stop at the largest 32-bit value and do not wrap: 2147483646 + 3 stays at 2147483647,
  // while the public count goes from 0 to 3 as usual.
  APMDailyCounts full(10, 2147483647, 2147483646, 0, 0, 0, 0);
  full.incrementCountsForCurrentDay(10, true, true, 3);
  EXPECT_EQ(full.conversionsCount(), 2147483647);
  EXPECT_EQ(full.allEventsCount(), 2147483647);
  EXPECT_EQ(full.publicEventsCount(), 3);
}

TEST_F(DatabaseTest, DailyCountsNeverStoredReadAsTodayAndZero) {
  auto database = openOrFail();
  ASSERT_TRUE(database);
  const std::int32_t today = measurementDay(clock.now(), persistedConfig->midnightOffset());
  EXPECT_EQ(database->currentDay(), today);
  auto counts = database->dailyCounts(nullptr);
  ASSERT_TRUE(counts);
  EXPECT_EQ(*counts, APMDailyCounts(today, 0, 0, 0, 0, 0, 0));

  // The day differs from the one in counts, so they roll over to today - 3 before counting. The
  // conversion of count 2 then gives 1 conversion, 2 events and 2 public events, and the second
  // call adds 1 real-time event.
  counts->incrementCountsForCurrentDay(today - 3, true, true, 2);
  counts->incrementRealtimeCountsForCurrentDay(today - 3);
  ASSERT_TRUE(database->updateDailyCounts(*counts, nullptr));
  clock.advance(86400);
  EXPECT_EQ(database->dailyCounts(nullptr), APMDailyCounts(today - 3, 1, 2, 2, 0, 1, 0))
      << "the stored day is answered as it is";

  // NULL is replaced column by column: the day becomes the current one, which is today + 1 since
  // the clock moved on by 86400 seconds, and the event count becomes 0. The other counts keep
  // their stored values.
  RawConnection(databasePath())
      .run("UPDATE app_metadata SET day = NULL, daily_events_count = NULL");
  EXPECT_EQ(database->dailyCounts(nullptr), APMDailyCounts(today + 1, 1, 0, 2, 0, 1, 0));
}

TEST(MeasurementDay, StartsAtTheMidnightOffset) {
  // The offset is taken off before dividing by 86400. With offset 100, second 259300 is exactly 3
  // days and second 259299 still belongs to day 2. The division rounds down, so -1 falls on day -1
  // and not on day 0.
  EXPECT_EQ(measurementDay(86400 * 3 + 100, 100), 3);
  EXPECT_EQ(measurementDay(86400 * 3 + 99, 100), 2);
  EXPECT_EQ(measurementDay(-1, 0), -1);
}

TEST_F(DatabaseTest, AppMetadataIsWrittenToTheExistingRow) {
  auto database = openOrFail();
  ASSERT_TRUE(database);
  auto metadata = APMAppMetadata::initWithLastBundleIndex(41, 1'700'000'000.5, 1'700'000'100.25);
  ASSERT_TRUE(database->updateAppMetadata(*metadata, nullptr));
  EXPECT_EQ(database->queryAppMetadata(nullptr), metadata);

  RawConnection(databasePath()).run("UPDATE app_metadata SET last_bundle_start_timestamp = NULL");
  EXPECT_EQ(database->queryAppMetadata(nullptr)->lastBundleStartTimestamp(), 0.0);

  // Without the row the two calls differ. The query answers nothing and leaves the error at 0,
  // while the update fails with code 2 and does not insert a row.
  RawConnection(databasePath()).run("DELETE FROM app_metadata");
  Error error;
  EXPECT_FALSE(database->queryAppMetadata(&error));
  EXPECT_EQ(error.code, 0) << "no row is no error";
  EXPECT_FALSE(database->updateAppMetadata(*metadata, &error));
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(error.description, "Failed to update record. Item doesn't exist");
}

TEST_F(DatabaseTest, GenericRowOperations) {
  auto database = openOrFail();
  ASSERT_TRUE(database);
  auto row = [](std::string fingerprint) {
    return SqliteRecord{{"fingerprint", SqliteValue(fingerprint)}};
  };
  auto upsert = [&](std::string fingerprint, std::int64_t limit, Error* error) {
    return database->upsertDataType(row(fingerprint), kPurchaseTransactionsTable, "fingerprint",
                                    SqliteValue(fingerprint), limit, error);
  };
  using Fingerprints = std::vector<std::string>;
  auto fingerprintOf = [](const SqliteRecord& record, Error*) -> std::optional<std::string> {
    return *record.at("fingerprint").text();
  };
  auto stored = [&] {
    return database->allDataTypesFromTableWithName<std::string>(kPurchaseTransactionsTable, -1,
                                                                nullptr, fingerprintOf);
  };

  // The steps run in order on one table and build on each other. "a" and "b" fill it to the limit
  // of 2, so "c" is refused, but "b" is accepted again because replacing a row adds none. In these
  // steps code 1 marks an unusable argument and code 2 an operation the table's contents did not
  // allow.
  const struct {
    std::string_view name;
    std::function<bool(Error*)> operation;
    bool succeeds;
    std::int64_t code;
    std::string_view description;
  } steps[] = {
      {"upsert under the limit", [&](Error* e) { return upsert("a", 2, e); }, true, 0, ""},
      {"upsert up to the limit", [&](Error* e) { return upsert("b", 2, e); }, true, 0, ""},
      {"new key at the limit", [&](Error* e) { return upsert("c", 2, e); }, false, 2,
       "Failed to insert data type. Table is full"},
      {"replacing a key at the limit", [&](Error* e) { return upsert("b", 2, e); }, true, 0, ""},
      {"update of a missing row",
       [&](Error* e) {
         return database->updateDataType(row("z"), kPurchaseTransactionsTable, "fingerprint",
                                         SqliteValue("z"), e);
       },
       false, 2, "Failed to update record. Item doesn't exist"},
      {"upsert of an empty record",
       [&](Error* e) {
         return database->upsertDataType({}, kPurchaseTransactionsTable, "fingerprint",
                                         SqliteValue("a"), 5, e);
       },
       false, 1, "Received empty data type to upsert"},
      {"insert without a table",
       [&](Error* e) { return database->insertDataType(row("q"), "", e); }, false, 1,
       "Received empty table name for inserting"},
  };
  for (const auto& step : steps) {
    // A new Error for each step, so that a code of 0 after a success is not left over from an
    // earlier one.
    Error error;
    EXPECT_EQ(step.operation(&error), step.succeeds) << step.name;
    EXPECT_EQ(error.code, step.code) << step.name;
    if (!step.succeeds) {
      EXPECT_EQ(error.description, step.description) << step.name;
    }
  }
  // The refused steps left nothing behind, and replacing "b" did not store it twice.
  EXPECT_EQ(stored(), (Fingerprints{"a", "b"}));

  Error error;
  auto none = database->dataTypesFromTableWithName<std::string>(
      kPurchaseTransactionsTable, "fingerprint", SqliteValue("x"), &error, fingerprintOf);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty()) << "no row is an empty list";
  // The row for "a" exists, but the reader turns it down, and that fails the whole query. This is
  // how a caller tells unreadable rows from no rows.
  auto refused = database->dataTypesFromTableWithName<std::string>(
      kPurchaseTransactionsTable, "fingerprint", SqliteValue("a"), &error,
      [](const SqliteRecord&, Error*) { return std::optional<std::string>(); });
  EXPECT_FALSE(refused);
  EXPECT_EQ(error.code, 2);
  EXPECT_EQ(error.description, "Failed to initialize data types from dictionaries");
  EXPECT_FALSE(database->dataTypesFromTableWithName<std::string>(
      kPurchaseTransactionsTable, "fingerprint", SqliteValue(), &error, fingerprintOf));
  EXPECT_EQ(error.description, "Received nil column value to create data type from table");
}

TEST_F(DatabaseTest, TransactionRollsBackWhenTheBlockSaysNoOrThrows) {
  auto database = openOrFail();
  ASSERT_TRUE(database);
  auto insert = [&](std::string fingerprint) {
    return database->insertDataType({{"fingerprint", SqliteValue(fingerprint)}},
                                    kPurchaseTransactionsTable, nullptr);
  };
  auto count = [&] {
    return database->store()->rowCountForTableWithName(kPurchaseTransactionsTable, nullptr);
  };

  Error error;
  // The insert stands first so that it really runs before the block answers false. The count of 0
  // then shows a rollback, not a skipped insert.
  EXPECT_FALSE(database->performTransaction([&] { return insert("a") && false; }, &error));
  EXPECT_EQ(error.description, "Transaction failed");
  EXPECT_EQ(printedText(12056), "Transaction failed. Transaction failed");
  EXPECT_EQ(count(), 0);

  // The exception must reach the caller, and the row must be rolled back on the way.
  EXPECT_THROW(database->performTransaction([&]() -> bool {
    insert("b");
    throw std::runtime_error("block failed");
  }),
               std::runtime_error);
  EXPECT_EQ(count(), 0);

  // Also shows that the two failures left no transaction open on the connection, as SQLite refuses
  // to begin one inside another.
  EXPECT_TRUE(database->performTransaction([&] { return insert("c"); }));
  EXPECT_EQ(count(), 1);
}

TEST_F(DatabaseTest, ResetStartsAnEmptyFileInPlace) {
  auto database = openOrFail();
  ASSERT_TRUE(database);
  ASSERT_TRUE(database->insertDataType({{"fingerprint", SqliteValue("a")}},
                                       kPurchaseTransactionsTable, nullptr));
  ASSERT_TRUE(database->reset(nullptr));
  // The same database object is used after the reset, now with empty tables and with its app
  // metadata row in place again.
  EXPECT_EQ(database->store()->rowCountForTableWithName(kPurchaseTransactionsTable, nullptr), 0);
  EXPECT_TRUE(database->queryAppMetadata(nullptr));
}

TEST_F(DatabaseTest, AfterAFailedReopenEveryOperationAnswersAnError) {
  // The support folder is a link; once its target has gone the database
  // can still be deleted but no longer made.
  const fs::path folder = databasePath().parent_path();
  const fs::path target = directory.path() / "measurement-files";
  ASSERT_TRUE(platform::files::createDirectories(folder));
  fs::rename(folder, target);
  fs::create_directory_symlink(target, folder);
  auto database = openOrFail();
  ASSERT_TRUE(database);
  // A raw event counted before the reset, with a cap it is over.
  setSetting("measurement.store.max_stored_events_per_app", "1");
  // The raw event calls come before the reset so that the database has dealt with events by then.
  // The last operation below must still answer an error once the store is gone.
  ASSERT_EQ(database->deleteRawEventsOverAbsoluteLimit(nullptr), 0);
  ASSERT_TRUE(database->insertRawEvent(
      *APMEvent::initWithOrigin("app", false, "shop", clock.now(), 0, {}), 1, false, nullptr));
  // The link now points to nothing, so no file can be created through it.
  fs::rename(target, directory.path() / "moved-away");

  Error error;
  EXPECT_FALSE(database->reset(&error));
  // A failed reset leaves no store at all, so code that uses store() directly has to expect null.
  EXPECT_EQ(database->store(), nullptr);

  const std::vector<std::function<bool(Error*)>> operations = {
      [&](Error* e) { return database->queryAppMetadata(e).has_value(); },
      [&](Error* e) { return database->dailyCounts(e).has_value(); },
      [&](Error* e) { return database->updateDailyCounts(APMDailyCounts(1, 0, 0, 0, 0, 0, 0), e); },
      [&](Error* e) {
        return database->insertDataType({{"fingerprint", SqliteValue("a")}},
                                        kPurchaseTransactionsTable, e);
      },
      [&](Error* e) { return database->performTransaction([] { return true; }, e); },
      [&](Error* e) { return database->deleteRawEventsOverAbsoluteLimit(e).has_value(); },
  };
  // Without a store, reads, writes, transactions and deletions all have to fail with code 2, even
  // a transaction whose block would simply return true.
  for (std::size_t i = 0; i < operations.size(); ++i) {
    Error operationError;
    EXPECT_FALSE(operations[i](&operationError)) << i;
    EXPECT_EQ(operationError.code, 2) << i;
  }

  // With the target back the link works again, and the same object recovers through reset alone.
  fs::rename(directory.path() / "moved-away", target);
  EXPECT_TRUE(database->reset(&error)) << "a later reset tries again: " << error.debugDescription();
  EXPECT_TRUE(database->queryAppMetadata(nullptr));
}

TEST_F(DatabaseTest, EmptyNameIsRefused) {
  Error error;
  EXPECT_FALSE(APMDatabase::make("", *persistedConfig, &error));
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.description, "Received empty database name in init");
}

}  // namespace
}  // namespace measurement::testing
