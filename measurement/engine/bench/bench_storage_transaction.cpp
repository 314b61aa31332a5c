// One public event of five parameters through the controller's storage
// transaction (daily counts, real-time decision, aggregates, metadata and
// the raw event in one transaction), on an empty table and beside 100,000
// stored raw events, and a bare sqlite3 loop inserting the same raw-event
// rows one transaction each (WAL, synchronous=NORMAL on both). The
// transaction's cost is the ratio of the two.
#include <benchmark/benchmark.h>

#include "RawEventBench.h"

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

using bench::makeEvent;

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
    bench::seedRawEvents(controller->database()->databasePath(), state.range(0), clock.now());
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
  bench::BareRawEventTable table(directory.path() / "bare.sql");
  std::int64_t i = 0;
  for (auto _ : state) table.insert(i++);
  state.SetItemsProcessed(i);
}
BENCHMARK(BM_BareRawEventInsert)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
