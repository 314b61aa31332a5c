// One public event of five parameters through the controller's storage
// transaction (daily counts, real-time decision, aggregates, metadata and
// the raw event in one transaction), on an empty table and beside 100,000
// stored raw events, and a bare sqlite3 loop inserting the same raw-event
// rows one transaction each (WAL, synchronous=NORMAL on both). The
// transaction's cost is the ratio of the two.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include "measurement/engine/testing/ContainerController.h"

#include "measurement/foundation/APMEvent.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TemporaryDirectory.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace measurement;

constexpr std::int64_t kStoredRows = 100'000;
constexpr int kEventsPerVisit = 100;

RawParameters parameters(std::int64_t i) {
  return {{"item_name", platform::plist::Value("item " + std::to_string(i % 50))},
          {"quantity", platform::plist::Value(std::int64_t{i % 7})},
          {"price", platform::plist::Value(2.5 + static_cast<double>(i % 10))},
          {"screen", platform::plist::Value(std::string("calculate"))},
          {"steps", platform::plist::Value(std::int64_t{12})}};
}

APMEvent makeEvent(std::int64_t i, double timestamp) {
  return *APMEvent::initWithOrigin("app", true, "calculation_done", timestamp, 0, parameters(i));
}

// Fills raw_events with `rows` rows of the event's stored form in one
// transaction, through a second connection.
void seedRawEvents(const std::filesystem::path& path, std::int64_t rows, double timestamp) {
  APMPBEvent proto = makeEvent(0, timestamp).protoEvent();
  apmProtoClearField(proto, APMPBEvent::kName);
  const auto data = *proto.protoBuffer();
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, "
                     "is_realtime) VALUES ('calculation_done', ?, 1, ?, 0)",
                     -1, &insert, nullptr);
  for (std::int64_t i = 0; i < rows; ++i) {
    sqlite3_bind_double(insert, 1, timestamp);
    sqlite3_bind_blob(insert, 2, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

void BM_StorageTransaction(benchmark::State& state) {
  platform::TemporaryDirectory directory("bench-storage");
  platform::ManualClock clock;
  // Limits high enough that no event of the run is dropped.
  testing::ContainerController::Options options;
  options.container = directory.path() / "container";
  options.clock = &clock;
  options.settings = {{"measurement.upload.max_events_per_day", "1000000"},
                      {"measurement.upload.max_public_events_per_day", "1000000"}};
  testing::ContainerController harness(std::move(options));
  auto controller = harness.start();
  if (!controller) {
    state.SkipWithError("the controller did not start");
    return;
  }
  if (state.range(0) > 0) {
    seedRawEvents(controller->database()->databasePath(), state.range(0), clock.now());
  }
  std::int64_t i = 0;
  std::int64_t stored = 0;
  auto& worker = controller->scheduler().workerQueue();
  // A hundred events per visit to the worker queue, so that the hand-over
  // from this thread is not what is measured.
  for (auto _ : state) {
    worker.sync([&] {
      for (int k = 0; k < kEventsPerVisit; ++k) {
        APMEvent event = makeEvent(i++, clock.now());
        if (controller->storeEventOnWorkerQueue(event)) ++stored;
      }
    });
    // A new day now and then keeps the daily counts far from the limits.
    if (i % 500'000 == 0) clock.advance(86'400);
  }
  if (stored != i) state.SkipWithError("an event was not stored");
  state.SetItemsProcessed(i);
}
BENCHMARK(BM_StorageTransaction)
    ->Arg(0)
    ->Arg(kStoredRows)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_BareRawEventInsert(benchmark::State& state) {
  platform::TemporaryDirectory directory("bench-storage-bare");
  sqlite3* db = nullptr;
  sqlite3_open_v2((directory.path() / "bare.sql").c_str(), &db,
                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db,
               "CREATE TABLE raw_events (name TEXT NOT NULL, timestamp REAL NOT NULL, "
               "metadata_fingerprint INTEGER NOT NULL, data BLOB NOT NULL, is_realtime INTEGER)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, "
                     "is_realtime) VALUES (?, ?, ?, ?, 0)",
                     -1, &insert, nullptr);
  std::int64_t i = 0;
  for (auto _ : state) {
    APMPBEvent proto = makeEvent(i, 1.7e9 + static_cast<double>(i)).protoEvent();
    apmProtoClearField(proto, APMPBEvent::kName);
    const auto data = *proto.protoBuffer();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_bind_text(insert, 1, "calculation_done", -1, SQLITE_STATIC);
    sqlite3_bind_double(insert, 2, 1.7e9 + static_cast<double>(i));
    sqlite3_bind_int64(insert, 3, 42);
    sqlite3_bind_blob(insert, 4, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    ++i;
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
  state.SetItemsProcessed(i);
}
BENCHMARK(BM_BareRawEventInsert)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
