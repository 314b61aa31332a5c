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
    ASSERT_TRUE(store);
  }

  std::unique_ptr<APMSqliteStore> store;
  Error error;
};

// An event table whose timestamp became REAL, with two add-on columns.
const SqliteColumnInfo kEventColumns = {
    {"name", "TEXT NOT NULL"}, {"timestamp", "INTEGER NOT NULL"}, {"data", "BLOB NOT NULL"}};
const SqliteColumnInfo kEventAddOns = {{"is_realtime", "INTEGER"}, {"retry_count", "INTEGER"}};
const SqliteModifyColumnInfo kEventModify = {{"timestamp", "REAL NOT NULL"}};

TEST_F(APMSqliteStoreSchemaTest, MigrationsKeepRowsInTheirColumns) {
  struct Case {
    const char* name;
    std::vector<const char*> setup;  // SQL run on the file before ensuring
    SqliteModifyColumnInfo modify;
    bool ensured;
    const char* description;  // of the error when not ensured
    const char* types;
    const char* rows;
  };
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
    ASSERT_TRUE(store->executeSQL("DROP TABLE IF EXISTS events", &error));
    for (const char* sql : c.setup) ASSERT_TRUE(store->executeSQL(sql, &error)) << sql << error.debugDescription();

    Error ensureError;
    EXPECT_EQ(store->ensureTableWithName("events", kEventColumns, kEventAddOns, c.modify, &ensureError), c.ensured)
        << ensureError.debugDescription();
    if (!c.ensured) {
      EXPECT_EQ(ensureError.description, c.description);
    }
    EXPECT_EQ(columnTypes(store->sqliteHandle(), "events"), c.types);
    EXPECT_EQ(dump(store->sqliteHandle(), "SELECT * FROM events ORDER BY rowid"), c.rows);
    EXPECT_EQ(store->tableExists("events_old", &error), false);
    // A real number now, where the type changed.
    if (c.ensured && std::string(c.types).find("timestamp:REAL") != std::string::npos && *c.rows) {
      EXPECT_EQ(dump(store->sqliteHandle(), "SELECT DISTINCT typeof(timestamp) FROM events"),
                "typeof(timestamp)='real'");
    }
  }
}

TEST_F(APMSqliteStoreSchemaTest, PrimaryKeyPairBecomesATableConstraint) {
  const SqliteColumnInfo columns = {{"audience_id", "INTEGER NOT NULL"},
                                    {"filter_id", "INTEGER NOT NULL"},
                                    {"data", "BLOB NOT NULL"},
                                    {"PRIMARY KEY", "(audience_id, filter_id)"}};
  for (int run = 0; run < 2; ++run) {
    ASSERT_TRUE(store->ensureTableWithName("filters", columns, {{"session_scoped", "INTEGER"}}, {}, &error))
        << error.debugDescription();
  }
  EXPECT_EQ(columnTypes(store->sqliteHandle(), "filters"),
            "audience_id:INTEGER filter_id:INTEGER data:BLOB session_scoped:INTEGER");
  for (std::uint8_t byte : {1, 2}) {
    ASSERT_TRUE(store->upsertRecord({{"audience_id", 1}, {"filter_id", 2}, {"data", SqliteValue::Data{byte}}},
                                    "filters", &error));
  }
  EXPECT_EQ(dump(store->sqliteHandle(), "SELECT audience_id, filter_id, data FROM filters"),
            "audience_id=1 filter_id=2 data=x'02'");

  // The table as a whole is the unit of schema checks: a required column
  // that is also listed as an add-on is added again, and that fails.
  EXPECT_FALSE(store->ensureTableWithName("filters", columns, {{"data", "BLOB"}}, {}, &error));
  EXPECT_EQ(error.code, 3);
}

TEST_F(APMSqliteStoreSchemaTest, SchemaArgumentErrors) {
  struct Case {
    const char* description;
    std::int64_t code;
    std::function<bool(APMSqliteStore&, Error*)> run;
  };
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
    EXPECT_FALSE(c.run(*store, &error));
    EXPECT_EQ(error, apmErrorWithCode(c.code, c.description));
  }
  store->closeDatabase();
  EXPECT_FALSE(store->ensureTableWithName("events", kEventColumns, kEventAddOns, kEventModify, &error));
  EXPECT_EQ(error, apmErrorWithCode(2, "Ensure table failed. Database not open."));
}

TEST_F(APMSqliteStoreSchemaTest, TableOperations) {
  ASSERT_TRUE(store->ensureTableWithName("events", kEventColumns, kEventAddOns, &error));
  ASSERT_TRUE(store->upsertRecord({{"name", "a"}, {"timestamp", 1}, {"data", SqliteValue::Data{1}}}, "events", &error));

  EXPECT_EQ(store->columnsForTableWithName("events", &error),
            (std::vector<std::string>{"name", "timestamp", "data", "is_realtime", "retry_count"}));
  EXPECT_EQ(store->columnInfoForTableWithName("missing", &error), SqliteColumnTypes{});
  EXPECT_TRUE(store->createEmptyTable("snapshot", "events", &error));
  EXPECT_EQ(store->rowCountForTableWithName("snapshot", &error), 0);
  EXPECT_TRUE(store->copyContentsFromTable("events", "snapshot", &error));
  EXPECT_TRUE(store->copyContentsFromTable("events", "snapshot", &error));
  EXPECT_EQ(store->rowCountForTableWithName("snapshot", &error), 2);
  EXPECT_TRUE(store->renameTable("snapshot", "archive", &error));
  EXPECT_EQ(store->tableExists("snapshot", &error), false);
  EXPECT_TRUE(store->dropTableWithName("archive", &error));
  EXPECT_EQ(store->tableExists("archive", &error), false);
  EXPECT_FALSE(store->dropTableWithName("archive", &error));
  EXPECT_EQ(error.code, 3);
}

// The measurement database's tables: elementary columns, add-on columns and
// modifications.
struct TableSchema {
  const char* name;
  SqliteColumnInfo elementary;
  SqliteColumnInfo addOn;
  SqliteModifyColumnInfo modify;
};

const std::vector<TableSchema>& measurementSchema() {
  static const std::vector<TableSchema> kTables = {
      {"app_metadata",
       {{"last_bundle_index", "INTEGER NOT NULL"}, {"last_bundle_end_timestamp", "REAL NOT NULL"}},
       {{"last_bundle_start_timestamp", "REAL"},
        {"day", "INTEGER"},
        {"daily_conversions_count", "INTEGER"},
        {"daily_events_count", "INTEGER"},
        {"daily_public_events_count", "INTEGER"},
        {"daily_error_events_count", "INTEGER"},
        {"remote_config_data", "BLOB"},
        {"remote_config_timestamp", "REAL"},
        {"daily_real_time_conversion_events_count", "INTEGER"},
        {"daily_real_time_dcu_events_count", "INTEGER"}},
       {}},
      {"raw_events_metadata",
       {{"metadata_fingerprint", "INTEGER NOT NULL PRIMARY KEY"}, {"metadata", "BLOB NOT NULL"}},
       {},
       {}},
      {"raw_events",
       {{"name", "TEXT NOT NULL"},
        {"timestamp", "INTEGER NOT NULL"},
        {"metadata_fingerprint", "INTEGER NOT NULL"},
        {"data", "BLOB NOT NULL"}},
       {{"is_realtime", "INTEGER"}},
       {{"timestamp", "REAL NOT NULL"}}},
      {"events",
       {{"name", "TEXT NOT NULL PRIMARY KEY"},
        {"lifetime_count", "INTEGER NOT NULL"},
        {"current_bundle_count", "INTEGER NOT NULL"},
        {"last_fire_timestamp", "REAL NOT NULL"}},
       {{"last_bundled_timestamp", "REAL"},
        {"last_sampled_complex_event_id", "INTEGER"},
        {"last_sampling_rate", "INTEGER"},
        {"last_exempt_from_sampling", "INTEGER"},
        {"last_bundled_day", "INTEGER"},
        {"current_session_count", "INTEGER"}},
       {}},
      {"user_attributes",
       {{"name", "TEXT NOT NULL PRIMARY KEY"}, {"set_timestamp", "REAL NOT NULL"}, {"value", "BLOB NOT NULL"}},
       {{"origin", "TEXT"}},
       {}},
      {"queue",
       {{"data", "BLOB NOT NULL"}, {"bundle_end_timestamp", "REAL NOT NULL"}},
       {{"is_realtime", "INTEGER"}, {"retry_count", "INTEGER"}},
       {}},
      {"event_filters",
       {{"audience_id", "INTEGER NOT NULL"},
        {"filter_id", "INTEGER NOT NULL"},
        {"event_name", "TEXT NOT NULL"},
        {"data", "BLOB NOT NULL"},
        {"PRIMARY KEY", "(audience_id, filter_id)"}},
       {{"session_scoped", "INTEGER"}},
       {}},
      {"property_filters",
       {{"audience_id", "INTEGER NOT NULL"},
        {"filter_id", "INTEGER NOT NULL"},
        {"property_name", "TEXT NOT NULL"},
        {"data", "BLOB NOT NULL"},
        {"PRIMARY KEY", "(audience_id, filter_id)"}},
       {{"session_scoped", "INTEGER"}},
       {}},
      {"audience_filter_values",
       {{"audience_id", "INTEGER NOT NULL PRIMARY KEY"}, {"current_results", "BLOB"}, {"previous_results", "BLOB"}},
       {},
       {}},
      {"purchase_transactions", {{"fingerprint", "TEXT NOT NULL PRIMARY KEY"}}, {}, {}},
      {"subscriptions", {{"subscription_id", "TEXT NOT NULL PRIMARY KEY"}}, {}, {}},
      {"conditional_properties",
       {{"name", "TEXT NOT NULL PRIMARY KEY"},
        {"origin", "TEXT NOT NULL"},
        {"value", "BLOB NOT NULL"},
        {"creation_timestamp", "REAL NOT NULL"},
        {"active", "INTEGER NOT NULL"},
        {"trigger_timeout", "REAL NOT NULL"},
        {"triggered_timestamp", "REAL NOT NULL"},
        {"time_to_live", "REAL NOT NULL"},
        {"trigger_event_name", "TEXT"},
        {"timed_out_event", "BLOB"},
        {"triggered_event", "BLOB"},
        {"expired_event", "BLOB"}},
       {},
       {}},
      {"main_event_params",
       {{"event_id", "INTEGER NOT NULL PRIMARY KEY"},
        {"children_to_process", "INTEGER NOT NULL"},
        {"main_event", "BLOB NOT NULL"}},
       {},
       {}},
  };
  return kTables;
}

int recordStatement(unsigned, void* context, void* statement, void*) {
  static_cast<std::vector<std::string>*>(context)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
  return 0;
}

TEST_F(APMSqliteStoreSchemaTest, MeasurementSchemaIsEnsuredOnceAndThenLeftAlone) {
  for (const auto& table : measurementSchema()) {
    ASSERT_TRUE(store->ensureTableWithName(table.name, table.elementary, table.addOn, table.modify, &error))
        << table.name << ": " << error.debugDescription();
  }
  ASSERT_TRUE(store->upsertRecord({{"name", "_e"}, {"timestamp", 1.5}, {"metadata_fingerprint", 7},
                                   {"data", SqliteValue::Data{1}}, {"is_realtime", 0}},
                                  "raw_events", &error));
  store.reset();

  store = openStore();
  ASSERT_TRUE(store);
  std::vector<std::string> statements;
  sqlite3_trace_v2(store->sqliteHandle(), SQLITE_TRACE_STMT, recordStatement, &statements);
  for (const auto& table : measurementSchema()) {
    ASSERT_TRUE(store->ensureTableWithName(table.name, table.elementary, table.addOn, table.modify, &error))
        << table.name << ": " << error.debugDescription();
  }
  ASSERT_FALSE(statements.empty());
  for (const auto& sql : statements) {
    EXPECT_THAT(sql, ::testing::AnyOf(::testing::StartsWith("SELECT"), ::testing::StartsWith("PRAGMA table_info")));
  }
  EXPECT_EQ(dump(store->sqliteHandle(), "SELECT count(1) FROM sqlite_master WHERE type = 'table'"), "count(1)=13");
  EXPECT_EQ(columnTypes(store->sqliteHandle(), "raw_events"),
            "name:TEXT timestamp:REAL metadata_fingerprint:INTEGER data:BLOB is_realtime:INTEGER");
  EXPECT_EQ(dump(store->sqliteHandle(), "SELECT name, timestamp FROM raw_events"), "name='_e' timestamp=1.5");
  // Add-on columns follow in the order they are listed.
  EXPECT_EQ(store->columnsForTableWithName("app_metadata", &error),
            (std::vector<std::string>{"last_bundle_index", "last_bundle_end_timestamp", "last_bundle_start_timestamp",
                                      "day", "daily_conversions_count", "daily_events_count",
                                      "daily_public_events_count", "daily_error_events_count", "remote_config_data",
                                      "remote_config_timestamp", "daily_real_time_conversion_events_count",
                                      "daily_real_time_dcu_events_count"}));
}

}  // namespace
}  // namespace measurement::testing
