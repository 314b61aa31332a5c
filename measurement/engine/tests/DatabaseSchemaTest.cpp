// The store ensures the measurement database's own schema once and then
// only reads: a second open of the file changes nothing.
#include "DatabaseFixture.h"

#include "measurement/foundation/APMSqliteStore.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace measurement::testing {
namespace {

class DatabaseSchemaTest : public DatabaseFixture {};

// SQLite calls this for SQLITE_TRACE_STMT with the prepared statement as its third argument, and
// sqlite3_sql gives back the text it was prepared from. The context is the vector handed to
// sqlite3_trace_v2, so that vector must exist for as long as traced statements run.
int recordStatement(unsigned, void* context, void* statement, void*) {
  static_cast<std::vector<std::string>*>(context)->push_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
  return 0;
}

TEST_F(DatabaseSchemaTest, MeasurementSchemaIsEnsuredOnceAndThenLeftAlone) {
  const auto path = container.applicationSupportDirectory() / "schema.sql";
  Error error;
  // ASSERT_TRUE in here returns from the lambda only. A refused table is recorded as a failure,
  // but the test goes on after the call.
  auto ensureAll = [&](APMSqliteStore& store) {
    for (const auto& table : APMDatabase::schema()) {
      ASSERT_TRUE(store.ensureTableWithName(table.name, table.elementaryColumns, table.addOnColumns,
                                            table.modifiedColumns, &error))
          << table.name << ": " << error.debugDescription();
    }
  };
  auto store = APMSqliteStore::make(path, &error);
  ASSERT_TRUE(store) << error.debugDescription();
  ensureAll(*store);
  // Leaves one row in the file, so the second pass has data it could lose or duplicate.
  ASSERT_TRUE(store->upsertRecord({{"name", "_e"}, {"timestamp", 1.5}, {"metadata_fingerprint", 7},
                                   {"data", SqliteValue::Data{1}}, {"is_realtime", 0}},
                                  "raw_events", &error));
  store.reset();

  store = APMSqliteStore::make(path, &error);
  ASSERT_TRUE(store) << error.debugDescription();
  std::vector<std::string> statements;
  // Tracing starts after make, so what opening the file runs is not recorded, only what ensureAll
  // runs.
  sqlite3_trace_v2(store->sqliteHandle(), SQLITE_TRACE_STMT, recordStatement, &statements);
  ensureAll(*store);
  // With an empty list the loop below would check nothing and pass.
  ASSERT_FALSE(statements.empty());
  // A CREATE, ALTER, INSERT or even a BEGIN would match neither prefix, so a second pass that
  // writes fails here.
  for (const auto& sql : statements) {
    EXPECT_THAT(sql, ::testing::AnyOf(::testing::StartsWith("SELECT"), ::testing::StartsWith("PRAGMA table_info")));
  }
  RawConnection connection(path);
  EXPECT_EQ(connection.dump("SELECT count(1) FROM sqlite_master WHERE type = 'table'"), "count(1)=13");
  EXPECT_EQ(connection.dump("SELECT group_concat(name || ':' || type, ' ') AS columns "
                            "FROM pragma_table_info('raw_events')"),
            "columns='name:TEXT timestamp:REAL metadata_fingerprint:INTEGER data:BLOB is_realtime:INTEGER'");
  // A row written twice would show as a second line in the dump.
  EXPECT_EQ(connection.dump("SELECT name, timestamp FROM raw_events"), "name='_e' timestamp=1.5");
  // Add-on columns follow in the order they are listed.
  EXPECT_EQ(store->columnsForTableWithName("app_metadata", &error),
            (std::vector<std::string>{"last_bundle_index", "last_bundle_end_timestamp", "last_bundle_start_timestamp",
                                      "day", "daily_conversions_count", "daily_events_count",
                                      "daily_public_events_count", "daily_error_events_count", "remote_config_data",
                                      "remote_config_timestamp", "daily_real_time_conversion_events_count",
                                      "daily_real_time_dcu_events_count", "app_instance_id", "session_number",
                                      "session_start_timestamp", "session_activity_timestamp", "session_id"}));
}

}  // namespace
}  // namespace measurement::testing
