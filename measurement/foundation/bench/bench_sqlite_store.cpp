// Single-row upserts of event-sized rows through APMSqliteStore, each in its
// own implicit transaction and 1,000 to an explicit one, beside a bare
// sqlite3 loop doing the same inserts with one statement prepared once (the
// store's overhead is the ratio of the two).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "measurement/foundation/APMSqliteStore.h"
#include "platform/foundation/TemporaryDirectory.h"

namespace {

using namespace measurement;

// Both transaction benchmarks do this many rows per iteration, so their times cover equal work.
constexpr int kRowsPerTransaction = 1000;
// The single-column INTEGER primary key is SQLite's rowid, so the rising row numbers append at the
// end of the table.
constexpr const char* kCreate =
    "CREATE TABLE raw_events (name TEXT NOT NULL, timestamp REAL NOT NULL, metadata_fingerprint INTEGER NOT "
    "NULL, data BLOB NOT NULL, PRIMARY KEY (metadata_fingerprint))";
// The positions 1 to 4 bound in BareDatabase::insert follow this column order: data, fingerprint,
// name, timestamp.
constexpr const char* kInsert =
    "INSERT OR REPLACE INTO raw_events (data, metadata_fingerprint, name, timestamp) VALUES (?, ?, ?, ?);";

// The one static buffer lives until the process ends, which lets the bare loop bind it without a
// copy.
const SqliteValue::Data& payload() {
  static const SqliteValue::Data data(200, 0x5a);
  return data;
}

// Names repeat every 40 rows: rows 1 and 41 both give "event_1".
std::string eventName(std::int64_t row) { return "event_" + std::to_string(row % 40); }

class BareDatabase {
 public:
  BareDatabase() {
    sqlite3_open_v2((directory_.path() / "bare.sql").c_str(), &handle_,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    sqlite3_exec(handle_, kCreate, nullptr, nullptr, nullptr);
    // The persistent flag tells SQLite that the statement will be kept and reused many times.
    sqlite3_prepare_v3(handle_, kInsert, -1, SQLITE_PREPARE_PERSISTENT, &insert_, nullptr);
  }
  ~BareDatabase() {
    // The statement goes first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(insert_);
    sqlite3_close(handle_);
  }

  bool insert(std::int64_t row) {
    std::string name = eventName(row);
    sqlite3_bind_blob(insert_, 1, payload().data(), static_cast<int>(payload().size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert_, 2, row);
    // SQLite copies the name here, because the binding outlasts this call and the local string
    // does not.
    sqlite3_bind_text(insert_, 3, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_double(insert_, 4, 1.7e9 + static_cast<double>(row));
    bool done = sqlite3_step(insert_) == SQLITE_DONE;
    // A stepped statement must be reset before it can be bound again; the result is taken
    // beforehand.
    sqlite3_reset(insert_);
    return done;
  }
  void exec(const char* sql) { sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr); }

 private:
  // Declared first, so the directory exists before the database is opened and outlives the close
  // in the destructor.
  platform::TemporaryDirectory directory_{"bench-sqlite"};
  sqlite3* handle_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

class StoreDatabase {
 public:
  StoreDatabase() : store_(APMSqliteStore::make(directory_.path() / "store.sql", nullptr)) {
    store_->executeSQL(kCreate, nullptr);
  }

  bool upsert(std::int64_t row) {
    SqliteRecord record{{"name", eventName(row)},
                        {"timestamp", 1.7e9 + static_cast<double>(row)},
                        {"metadata_fingerprint", row},
                        {"data", payload()}};
    return store_->upsertRecord(record, "raw_events", nullptr);
  }
  APMSqliteStore& store() { return *store_; }

 private:
  // Must stay before store_, whose initializer takes its path from it.
  platform::TemporaryDirectory directory_{"bench-sqlite"};
  std::unique_ptr<APMSqliteStore> store_;
};

void BM_BareInsert(benchmark::State& state) {
  BareDatabase database;
  std::int64_t row = 0;
  for (auto _ : state) {
    if (!database.insert(row++)) state.SkipWithError("insert failed");
  }
  // Rows start at 0 and rise by one, so the final value is also the number of inserts tried.
  state.SetItemsProcessed(row);
}

void BM_StoreUpsert(benchmark::State& state) {
  StoreDatabase database;
  std::int64_t row = 0;
  for (auto _ : state) {
    if (!database.upsert(row++)) state.SkipWithError("upsert failed");
  }
  state.SetItemsProcessed(row);
}

void BM_BareInsertInTransaction(benchmark::State& state) {
  BareDatabase database;
  std::int64_t row = 0;
  for (auto _ : state) {
    // Begin and end sit inside the timed loop, so the cost of the single commit is spread over its
    // 1,000 rows.
    database.exec("BEGIN EXCLUSIVE TRANSACTION");
    for (int i = 0; i < kRowsPerTransaction; ++i) {
      if (!database.insert(row++)) state.SkipWithError("insert failed");
    }
    database.exec("END TRANSACTION");
  }
  // Counts rows, not transactions: 3 iterations report 3,000 items, comparable with the single-row
  // benchmarks.
  state.SetItemsProcessed(row);
}

void BM_StoreUpsertInTransaction(benchmark::State& state) {
  StoreDatabase database;
  std::int64_t row = 0;
  for (auto _ : state) {
    bool committed = database.store().performTransactionWithError(nullptr, [&] {
      for (int i = 0; i < kRowsPerTransaction; ++i) {
        // The first refused row ends the batch, and the lambda answers false.
        if (!database.upsert(row++)) return false;
      }
      return true;
    });
    if (!committed) state.SkipWithError("transaction failed");
  }
  state.SetItemsProcessed(row);
}

// Wall time is measured because waiting for the disk does not show up as CPU time.
BENCHMARK(BM_BareInsert)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_StoreUpsert)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_BareInsertInTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StoreUpsertInTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
