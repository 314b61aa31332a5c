// Events stored end to end: 10,000 public events of five parameters handed
// to the application's facade, timed until every one of them is committed (WAL,
// synchronous=NORMAL), with 0, 10,000 and 100,000 raw events already
// waiting; beside it the bare sqlite3 loop that inserts the same raw-event
// rows one transaction each. The process runs on one core, so the queues'
// hand-overs cost what they cost on a phone's busy core rather than hiding
// on idle ones. The goal is 30,000 events a second; the ratio to the bare
// loop is what the pipeline costs over the row it finally writes.
#include <benchmark/benchmark.h>

#include "RawEventBench.h"

#include "measurement/engine/RUZIzaverido.h"
#include "measurement/engine/testing/ContainerController.h"
#include "measurement/engine/testing/FakeNetwork.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TemporaryDirectory.h"


#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace {

using namespace measurement;

constexpr std::int64_t kEventsPerRun = 10'000;

std::int64_t countRows(APMMeasurement& controller, std::string_view query) {
  return controller.scheduler().workerQueue().sync([&] {
    Error error;
    auto value = controller.database()->store()->numberForQuery(query, {}, &error);
    return value ? value->int64Value().value_or(-1) : -1;
  });
}

void BM_EventPipeline(benchmark::State& state) {
  platform::TemporaryDirectory directory("bench-pipeline");
  // A clock that stands still arms no upload timer; the network is down as
  // well, so nothing but logging runs.
  platform::ManualClock clock;
  testing::ContainerController::Options options;
  options.container = directory.path() / "container";
  options.clock = &clock;
  options.settings = {{"measurement.upload.max_events_per_day", "1000000"},
                      {"measurement.upload.max_public_events_per_day", "1000000"},
                      {"measurement.store.max_stored_events_per_app", "1000000"}};
  testing::ContainerController harness(std::move(options));
  auto controller = harness.startFrontController();
  if (!controller) {
    state.SkipWithError("the component did not start");
    return;
  }
  if (auto* network = dynamic_cast<testing::FakeNetwork*>(controller->network().get()))
    network->setNetworkConnected(false);
  // The application's facade, over this container's front controller.
  RUZIzaverido::Environment facade;
  facade.analytics = &harness.frontController();
  facade.isDefaultAppConfigured = [] { return true; };
  ScopedFacadeEnvironment facadeScope(std::move(facade));
  const std::string eventName(bench::kEventName);
  if (state.range(0) > 0)
    bench::seedRawEvents(controller->database()->databasePath(), state.range(0), clock.now());
  const std::int64_t waiting = countRows(*controller, "SELECT MAX(rowid) FROM raw_events");

  std::int64_t i = 0;
  for (auto _ : state) {
    for (std::int64_t k = 0; k < kEventsPerRun; ++k, ++i)
      RUZIzaverido::logEventWithName(eventName, bench::eventParameters(i));
    harness.settle();

    state.PauseTiming();
    const std::string stored = "SELECT COUNT(*) FROM raw_events WHERE rowid > " + std::to_string(waiting);
    if (countRows(*controller, stored) != kEventsPerRun) state.SkipWithError("an event was not stored");
    // The next run finds as many raw events waiting as this one did.
    controller->scheduler().workerQueue().sync([&] {
      controller->database()->store()->executeSQL(
          "DELETE FROM raw_events WHERE rowid > " + std::to_string(waiting), nullptr);
    });
    state.ResumeTiming();
  }
  state.SetItemsProcessed(i);
  state.counters["events_per_s_over_goal"] =
      benchmark::Counter(static_cast<double>(i) / 30'000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EventPipeline)
    ->Arg(0)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same raw-event rows straight into a table of their own, one
// transaction each, 10,000 per iteration.
void BM_BareRawEventInsert(benchmark::State& state) {
  platform::TemporaryDirectory directory("bench-pipeline-bare");
  bench::BareRawEventTable table(directory.path() / "bare.sql");
  std::int64_t i = 0;
  for (auto _ : state) {
    for (std::int64_t k = 0; k < kEventsPerRun; ++k) table.insert(i++);
  }
  state.SetItemsProcessed(i);
}
BENCHMARK(BM_BareRawEventInsert)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return measurement::bench::runOnOneCore(argc, argv); }
