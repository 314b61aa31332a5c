/*
 * Checks how a store creates a table, brings an existing one to a wanted schema and refuses what
 * it cannot migrate. The tests build a starting table with plain SQL, call the ensure methods, and
 * then read the declared types and the rows back through the raw SQLite handle, so the result is
 * judged on the database itself and not just on the returned flag. One store and one error object
 * serve a whole test, which is why tables are dropped between cases and fresh errors are used
 * where an old text could mislead. Argument errors and whole-table operations such as copy, rename
 * and drop follow at the end.
 */
#include "SqliteFixture.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace measurement::testing {
namespace {

// The declared types of a table's columns in order: "a:TEXT b:REAL".
std::string columnTypes(sqlite3* handle, const std::string& table) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(handle, ("PRAGMA table_info(" + table + ")").c_str(), -1, &statement, nullptr);
  std::string out;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    if (!out.empty()) out += " ";
    // Result column 1 is the name and 2 the declared type. NOT NULL is reported in a separate
    // result column, so "INTEGER NOT NULL" appears here as INTEGER.
    out += std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1))) + ":" +
           reinterpret_cast<const char*>(sqlite3_column_text(statement, 2));
  }
  sqlite3_finalize(statement);
  return out;
}

class APMSqliteStoreSchemaTest : public SqliteFixture {
 protected:
  void SetUp() override {
    store = openStore();
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the store
    // without checking it again.
    ASSERT_TRUE(store);
  }

  std::unique_ptr<APMSqliteStore> store;
  Error error;
};

// An event table whose timestamp became REAL, with two add-on columns.
const SqliteColumnInfo kEventColumns = {
    {"name", "TEXT NOT NULL"}, {"timestamp", "INTEGER NOT NULL"}, {"data", "BLOB NOT NULL"}};
// Both are nullable, so rows that were there before the columns were added can hold NULL in them.
const SqliteColumnInfo kEventAddOns = {{"is_realtime", "INTEGER"}, {"retry_count", "INTEGER"}};
// Overrides the INTEGER declaration above for timestamp. Cases that pass an empty list instead
// keep INTEGER.
const SqliteModifyColumnInfo kEventModify = {{"timestamp", "REAL NOT NULL"}};

TEST_F(APMSqliteStoreSchemaTest, MigrationsKeepRowsInTheirColumns) {
  struct Case {
    const char* name;
    std::vector<const char*> setup;  // SQL run on the file before ensuring
    SqliteModifyColumnInfo modify;
    // What the call should return. The types and rows below are compared in either case, so a
    // failed call also has a defined end state.
    bool ensured;
    const char* description;  // of the error when not ensured
    const char* types;
    // The expected dump, one line per row, or an empty string for a table without rows.
    const char* rows;
  };
  // The column order shows which path was taken. A changed type rebuilds the table in the wanted
  // order and drops the extra "note" column, while without a change "note" stays and the add-ons
  // are appended behind it. The failures differ too: a missing required column leaves the table
  // untouched, but an unknown NOT NULL column and a rebuild that cannot copy a NULL timestamp both
  // leave the add-ons in place.
  const Case kCases[] = {
      {"missing table", {}, kEventModify, true, "",
       "name:TEXT timestamp:REAL data:BLOB is_realtime:INTEGER retry_count:INTEGER", ""},
      {"missing add-on column",
       {"CREATE TABLE events (name TEXT NOT NULL, timestamp REAL NOT NULL, data BLOB NOT NULL, is_realtime INTEGER)",
        "INSERT INTO events VALUES ('a', 1.5, x'01', 1)"},
       kEventModify, true, "", "name:TEXT timestamp:REAL data:BLOB is_realtime:INTEGER retry_count:INTEGER",
       "name='a' timestamp=1.5 data=x'01' is_realtime=1 retry_count=NULL"},
      {"changed declared type",
       {"CREATE TABLE events (name TEXT NOT NULL, timestamp INTEGER NOT NULL, data BLOB NOT NULL, is_realtime "
        "INTEGER, retry_count INTEGER)",
        "INSERT INTO events VALUES ('a', 5, x'01', 1, 2)", "INSERT INTO events VALUES ('b', 6, x'02', NULL, 3)"},
       kEventModify, true, "", "name:TEXT timestamp:REAL data:BLOB is_realtime:INTEGER retry_count:INTEGER",
       "name='a' timestamp=5 data=x'01' is_realtime=1 retry_count=2\n"
       "name='b' timestamp=6 data=x'02' is_realtime=NULL retry_count=3"},
      {"changed declared type, columns in another order",
       {"CREATE TABLE events (data BLOB NOT NULL, is_realtime INTEGER, timestamp INTEGER NOT NULL, name TEXT NOT "
        "NULL)",
        "INSERT INTO events VALUES (x'01', 1, 5, 'a')"},
       kEventModify, true, "", "name:TEXT timestamp:REAL data:BLOB is_realtime:INTEGER retry_count:INTEGER",
       "name='a' timestamp=5 data=x'01' is_realtime=1 retry_count=NULL"},
      {"changed declared type with an extra nullable column",
       {"CREATE TABLE events (name TEXT NOT NULL, timestamp INTEGER NOT NULL, note TEXT, data BLOB NOT NULL)",
        "INSERT INTO events VALUES ('a', 5, 'dropped', x'01')"},
       kEventModify, true, "", "name:TEXT timestamp:REAL data:BLOB is_realtime:INTEGER retry_count:INTEGER",
       "name='a' timestamp=5 data=x'01' is_realtime=NULL retry_count=NULL"},
      {"extra nullable column without modifications",
       {"CREATE TABLE events (name TEXT NOT NULL, timestamp INTEGER NOT NULL, data BLOB NOT NULL, note TEXT)",
        "INSERT INTO events VALUES ('a', 5, x'01', 'kept')"},
       {}, true, "", "name:TEXT timestamp:INTEGER data:BLOB note:TEXT is_realtime:INTEGER retry_count:INTEGER",
       "name='a' timestamp=5 data=x'01' note='kept' is_realtime=NULL retry_count=NULL"},
      {"extra NOT NULL column",
       {"CREATE TABLE events (name TEXT NOT NULL, timestamp REAL NOT NULL, data BLOB NOT NULL, flag INTEGER NOT "
        "NULL)",
        "INSERT INTO events VALUES ('a', 5, x'01', 1)"},
       kEventModify, false, "Table contains unknown non-optional columns",
       "name:TEXT timestamp:REAL data:BLOB flag:INTEGER is_realtime:INTEGER retry_count:INTEGER",
       "name='a' timestamp=5 data=x'01' flag=1 is_realtime=NULL retry_count=NULL"},
      {"missing required column",
       {"CREATE TABLE events (name TEXT NOT NULL, data BLOB NOT NULL)", "INSERT INTO events VALUES ('a', x'01')"},
       kEventModify, false, "Table is missing required columns", "name:TEXT data:BLOB", "name='a' data=x'01'"},
      {"rebuild that cannot copy a row rolls back",
       {"CREATE TABLE events (name TEXT NOT NULL, timestamp INTEGER, data BLOB NOT NULL)",
        "INSERT INTO events VALUES ('a', NULL, x'01')"},
       kEventModify, false, "Transaction failed",
       "name:TEXT timestamp:INTEGER data:BLOB is_realtime:INTEGER retry_count:INTEGER",
       "name='a' timestamp=NULL data=x'01' is_realtime=NULL retry_count=NULL"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The cases share one store, so the previous case's table has to go before this one's setup
    // creates its own.
    ASSERT_TRUE(store->executeSQL("DROP TABLE IF EXISTS events", &error));
    for (const char* sql : c.setup) ASSERT_TRUE(store->executeSQL(sql, &error)) << sql << error.debugDescription();

    // A separate error keeps texts from the setup statements out of the comparison below.
    Error ensureError;
    EXPECT_EQ(store->ensureTableWithName("events", kEventColumns, kEventAddOns, c.modify, &ensureError), c.ensured)
        << ensureError.debugDescription();
    if (!c.ensured) {
      EXPECT_EQ(ensureError.description, c.description);
    }
    EXPECT_EQ(columnTypes(store->sqliteHandle(), "events"), c.types);
    // Ordering by rowid makes the order of the lines definite, so a multi-row case can be compared
    // as one string.
    EXPECT_EQ(dump(store->sqliteHandle(), "SELECT * FROM events ORDER BY rowid"), c.rows);
    // No table of this name may remain, whether the case succeeded, failed or rolled back. An
    // unanswered check would also fail the comparison, as it is not equal to false.
    EXPECT_EQ(store->tableExists("events_old", &error), false);
    // A real number now, where the type changed.
    if (c.ensured && std::string(c.types).find("timestamp:REAL") != std::string::npos && *c.rows) {
      // The dump prints 5 for both an integer and a real, so the storage class has to be asked
      // for. DISTINCT folds the rows into one line, which proves that none kept the old class. An
      // empty table would give no line, hence the test on the expected rows above.
      EXPECT_EQ(dump(store->sqliteHandle(), "SELECT DISTINCT typeof(timestamp) FROM events"),
                "typeof(timestamp)='real'");
    }
  }
}

TEST_F(APMSqliteStoreSchemaTest, PrimaryKeyPairBecomesATableConstraint) {
  // The last entry is a constraint over two columns and not a column itself, so it must not show
  // up among the column types below.
  const SqliteColumnInfo columns = {{"audience_id", "INTEGER NOT NULL"},
                                    {"filter_id", "INTEGER NOT NULL"},
                                    {"data", "BLOB NOT NULL"},
                                    {"PRIMARY KEY", "(audience_id, filter_id)"}};
  // The second pass meets the finished table. It would fail if the constraint entry were looked up
  // as a column and found missing.
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(store->ensureTableWithName("filters", columns, {{"session_scoped", "INTEGER"}}, {}, &error))
        << error.debugDescription();
  }
  EXPECT_EQ(columnTypes(store->sqliteHandle(), "filters"),
            "audience_id:INTEGER filter_id:INTEGER data:BLOB session_scoped:INTEGER");
  // Both records have the key (1, 2), so the second replaces the first and one row with x'02'
  // remains. Without the pair as key there would be two rows.
  for (std::uint8_t byte : {1, 2}) {
    ASSERT_TRUE(store->upsertRecord({{"audience_id", 1}, {"filter_id", 2}, {"data", SqliteValue::Data{byte}}},
                                    "filters", &error));
  }
  EXPECT_EQ(dump(store->sqliteHandle(), "SELECT audience_id, filter_id, data FROM filters"),
            "audience_id=1 filter_id=2 data=x'02'");

  // The table as a whole is the unit of schema checks: a required column
  // that is also listed as an add-on is added again, and that fails.
  EXPECT_FALSE(store->ensureTableWithName("filters", columns, {{"data", "BLOB"}}, {}, &error));
  // A statement that fails carries 3, where a refused argument carries 1.
  EXPECT_EQ(error.code, 3);
  // An add-on found there when its ALTER runs (as when another process added
  // it after the columns were read; here the list names it twice) is no
  // failure.
  ASSERT_TRUE(store->ensureTableWithName("filters", columns, {{"late", "INTEGER"}, {"late", "INTEGER"}}, {}, &error))
      << error.debugDescription();
  // The tolerated duplicate must leave no failure code behind to be taken.
  EXPECT_EQ(store->takeFailureCode(), 0);
}

TEST_F(APMSqliteStoreSchemaTest, SchemaArgumentErrors) {
  struct Case {
    // Serves both as the trace label and as the exact text expected in the error.
    const char* description;
    std::int64_t code;
    // Answers whether the call succeeded. Methods that return an optional are reduced to whether
    // it holds a value.
    std::function<bool(APMSqliteStore&, Error*)> run;
  };
  // The calls reach several overloads: with a column list, with a ready create statement, and with
  // the modifications left out. Each has its own text, so a mix-up between them would show.
  const Case kCases[] = {
      {"Received empty table name for ensure table", 1,
       [](auto& s, auto* e) { return s.ensureTableWithName("", kEventColumns, {}, {}, e); }},
      {"Received empty elementary column info for ensure table", 1,
       [](auto& s, auto* e) { return s.ensureTableWithName("events", {}, {}, e); }},
      {"Received no table columns for ensure table", 1,
       [](auto& s, auto* e) { return s.ensureTableWithName("events", "CREATE TABLE events (a)", {}, {}, e); }},
      {"Received empty create statement for ensure table", 1,
       [](auto& s, auto* e) { return s.ensureTableWithName("events", "", {"a"}, {}, e); }},
      {"Received empty column info for ensure table schema", 1,
       [](auto& s, auto* e) { return s.ensureSchemaOfTableWithName("events", {}, {}, e); }},
      {"Table does not exist for ensure table schema", 2,
       [](auto& s, auto* e) { return s.ensureSchemaOfTableWithName("missing", kEventColumns, {}, e); }},
      {"Received no table columns for validate table", 1,
       [](auto& s, auto* e) { return s.validateTableWithName("events", {}, {}, e).has_value(); }},
      {"Received empty table name for column info", 1,
       [](auto& s, auto* e) { return s.columnInfoForTableWithName("", e).has_value(); }},
      {"Received empty new name for rename table", 1, [](auto& s, auto* e) { return s.renameTable("a", "", e); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    // The same error object is used for every case, so each failure has to overwrite the one
    // before it.
    EXPECT_FALSE(c.run(*store, &error));
    EXPECT_EQ(error, apmErrorWithCode(c.code, c.description));
  }
  store->closeDatabase();
  // The arguments are valid here, so the closed database is the sole reason for the refusal.
  EXPECT_FALSE(store->ensureTableWithName("events", kEventColumns, kEventAddOns, kEventModify, &error));
  EXPECT_EQ(error, apmErrorWithCode(2, "Ensure table failed. Database not open."));
}

TEST_F(APMSqliteStoreSchemaTest, TableOperations) {
  ASSERT_TRUE(store->ensureTableWithName("events", kEventColumns, kEventAddOns, &error));
  ASSERT_TRUE(store->upsertRecord({{"name", "a"}, {"timestamp", 1}, {"data", SqliteValue::Data{1}}}, "events", &error));

  // The elementary columns come first and the add-ons after them, in the order they were passed.
  EXPECT_EQ(store->columnsForTableWithName("events", &error),
            (std::vector<std::string>{"name", "timestamp", "data", "is_realtime", "retry_count"}));
  // A missing table is answered with an empty set of columns and not with a missing value, so
  // callers cannot take it for a failed query.
  EXPECT_EQ(store->columnInfoForTableWithName("missing", &error), SqliteColumnTypes{});
  EXPECT_TRUE(store->createEmptyTable("snapshot", "events", &error));
  // The new table takes over the shape of "events" but not the row stored in it.
  EXPECT_EQ(store->rowCountForTableWithName("snapshot", &error), 0);
  EXPECT_TRUE(store->copyContentsFromTable("events", "snapshot", &error));
  // Copying appends. The table has no key that could clash, so the one source row is there twice
  // after the second copy.
  EXPECT_TRUE(store->copyContentsFromTable("events", "snapshot", &error));
  EXPECT_EQ(store->rowCountForTableWithName("snapshot", &error), 2);
  EXPECT_TRUE(store->renameTable("snapshot", "archive", &error));
  EXPECT_EQ(store->tableExists("snapshot", &error), false);
  EXPECT_TRUE(store->dropTableWithName("archive", &error));
  EXPECT_EQ(store->tableExists("archive", &error), false);
  // Dropping a table that is already gone is a failure with the code of a failed statement, not a
  // silent success.
  EXPECT_FALSE(store->dropTableWithName("archive", &error));
  EXPECT_EQ(error.code, 3);
}

}  // namespace
}  // namespace measurement::testing
