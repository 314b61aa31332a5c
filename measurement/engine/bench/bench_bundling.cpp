// One bundle of 1,000 events of five parameters under one metadata
// fingerprint, with 100,000 raw events waiting and audiences off: the run
// read, its events processed, counted into their aggregates and the bundle
// stored gzipped, and the rows deleted, in one transaction. The waiting
// rows are topped up outside the timing after every bundle.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include "measurement/engine/testing/ContainerController.h"

#include "measurement/foundation/APMEvent.h"

#include "measurement/wire/NANOFieldAccess.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TemporaryDirectory.h"

#include <cstdint>
#include <string>

namespace {

using namespace measurement;

// Counts the event stored through the controller as well, so only 99,999 rows are appended during
// set-up.
constexpr std::int64_t kWaitingRows = 100'000;
constexpr std::int64_t kEventsPerBundle = 1'000;

// The values are fixed, so two events differ at most in their timestamp.
APMEvent makeEvent(double timestamp) {
  RawParameters parameters{{"item_name", platform::plist::Value(std::string("item 7"))},
                           {"quantity", platform::plist::Value(std::int64_t{3})},
                           {"price", platform::plist::Value(4.5)},
                           {"screen", platform::plist::Value(std::string("calculate"))},
                           {"steps", platform::plist::Value(std::int64_t{12})}};
  return *APMEvent::initWithOrigin("app", true, "calculation_done", timestamp, 0, parameters);
}

// Appends `rows` raw events of the fingerprint through a second connection,
// in one transaction.
bool appendRawEvents(const std::filesystem::path& path, std::int64_t fingerprint,
                     std::int64_t rows, double timestamp) {
  // Serialized once, before the loop: each appended row carries the same bytes, and only the row
  // ID tells the rows of one call apart.
  APMPBEvent proto = makeEvent(timestamp).protoEvent();
  // The insert writes the name to its own column, so it is cleared before the event is serialized.
  apmProtoClearField(proto, APMPBEvent::kName);
  const auto data = *proto.protoBuffer();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // sqlite3 can hand back a connection even when opening fails, so it is closed on this path
    // too.
    sqlite3_close(db);
    return false;
  }
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, "
                     "is_realtime) VALUES ('calculation_done', ?, ?, ?, 0)",
                     -1, &insert, nullptr);
  // A failed prepare leaves the statement null; the loop is then skipped and the transaction
  // rolled back.
  bool ok = insert != nullptr;
  for (std::int64_t i = 0; ok && i < rows; ++i) {
    sqlite3_bind_double(insert, 1, timestamp);
    sqlite3_bind_int64(insert, 2, fingerprint);
    // SQLITE_STATIC makes sqlite3 keep the pointer instead of copying the bytes. That holds
    // because `data` is unchanged until the statement is finalized.
    sqlite3_bind_blob(insert, 3, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    // A stepped statement must be reset before it can be bound and run again.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  // A rollback that succeeds still returns false, because the earlier `ok` is part of the result:
  // either all rows are in, or none and the caller hears of it.
  ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
  sqlite3_close(db);
  return ok;
}

// Returns 0 when no row can be read, so the result means something only once an event has been
// stored.
std::int64_t fingerprintOfStoredEvent(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db, "SELECT metadata_fingerprint FROM raw_events LIMIT 1", -1, &query,
                     nullptr);
  std::int64_t fingerprint = 0;
  if (query && sqlite3_step(query) == SQLITE_ROW) fingerprint = sqlite3_column_int64(query, 0);
  sqlite3_finalize(query);
  sqlite3_close(db);
  return fingerprint;
}

void BM_Bundling(benchmark::State& state) {
  platform::TemporaryDirectory directory("bench-bundling");
  platform::ManualClock clock;
  testing::ContainerController::Options options;
  options.container = directory.path() / "container";
  options.clock = &clock;
  // A run is cut by the count alone.
  options.settings = {{"measurement.upload.max_batch_size", "10485760"},
                      {"measurement.upload.max_events_per_bundle", std::to_string(kEventsPerBundle)}};
  testing::ContainerController harness(std::move(options));
  auto controller = harness.start();
  if (!controller) {
    state.SkipWithError("the controller did not start");
    return;
  }
  auto& worker = controller->scheduler().workerQueue();
  // One event through the storage transaction makes the metadata row the
  // appended rows share.
  const bool stored = worker.sync([&] {
    APMEvent event = makeEvent(clock.now());
    return controller->storeEventOnWorkerQueue(event);
  });
  const auto path = controller->database()->databasePath();
  const std::int64_t fingerprint = fingerprintOfStoredEvent(path);
  // `stored` is tested first, so the fingerprint is not used when the first event failed. The
  // appended rows must share it to be bundled with that event.
  if (!stored || !appendRawEvents(path, fingerprint, kWaitingRows - 1, clock.now())) {
    state.SkipWithError("the raw events were not stored");
    return;
  }

  std::int64_t bundles = 0;
  for (auto _ : state) {
    // Waiting on the worker queue keeps the whole transaction inside the timed part.
    if (!worker.sync([&] { return controller->bundleRawEvents(); })) {
      state.SkipWithError("no bundle was made");
      return;
    }
    ++bundles;
    // Puts back as many rows as a full bundle takes, so each iteration starts from the same
    // backlog.
    state.PauseTiming();
    if (!appendRawEvents(path, fingerprint, kEventsPerBundle, clock.now())) {
      state.SkipWithError("the raw events were not topped up");
      return;
    }
    state.ResumeTiming();
  }
  // Items are events, not bundles: 50 bundles count as 50,000 items.
  state.SetItemsProcessed(bundles * kEventsPerBundle);
}
// Wall time covers the work whichever thread the worker queue runs it on; this thread's CPU time
// might miss it.
BENCHMARK(BM_Bundling)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Defines the program's `main`, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
