// Memory of the event road. A million events through the facade in
// bursts of 10,000, each burst drained before the next, with the daily
// limits raised and the stored-events cap at its default (the oldest raw
// events make way): resident memory, sampled every 100,000 events, must stay
// flat, the last sample within 10% of the first. And what a burst costs
// while it waits undrained: the front controller holds at most 10,000
// events accepted and not yet handled, so the peak stops growing past that.
#include <benchmark/benchmark.h>

#include "RawEventBench.h"

#include "measurement/engine/RUZIzaverido.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/engine/testing/ContainerController.h"
#include "measurement/engine/testing/FakeNetwork.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TemporaryDirectory.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace measurement;

constexpr std::int64_t kEvents = 1'000'000;
constexpr std::int64_t kBurst = 10'000;
constexpr std::int64_t kSampleEvery = 100'000;

// A field of /proc/self/statm in bytes: 1 is the resident size, 2 the
// part of it that is backed by files (mapped code and libraries).
double statmBytes(int field) {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  for (int i = 0; i <= field; ++i) statm >> pages;
  return static_cast<double>(pages) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

double residentBytes() { return statmBytes(1); }
double fileBackedBytes() { return statmBytes(2); }

struct Component {
  explicit Component(const std::filesystem::path& container) {
    testing::ContainerController::Options options;
    options.container = container;
    options.clock = &clock;
    options.settings = {{"measurement.upload.max_events_per_day", "1000000"},
                        {"measurement.upload.max_public_events_per_day", "1000000"}};
    harness = std::make_unique<testing::ContainerController>(std::move(options));
    controller = harness->startFrontController();
    // Nothing is uploaded: the network is down, so the clock may move on a
    // day without an upload timer firing.
    if (controller) {
      if (auto* network = dynamic_cast<testing::FakeNetwork*>(controller->network().get()))
        network->setNetworkConnected(false);
    }
  }

  platform::ManualClock clock;
  std::unique_ptr<testing::ContainerController> harness;
  std::shared_ptr<APMMeasurement> controller;
};

// The application's facade over a component's front controller.
RUZIzaverido::Environment facadeOver(Component& component) {
  RUZIzaverido::Environment facade;
  facade.analytics = &component.harness->frontController();
  facade.isDefaultAppConfigured = [] { return true; };
  return facade;
}

const std::string eventName(bench::kEventName);

// A burst logged while the worker queue holds still: every event accepted
// waits at once. Past the front controller's intake cap (10,000 events) the
// newest are dropped, so the peak stops growing with the burst.
void BM_UndrainedBurst(benchmark::State& state) {
  platform::TemporaryDirectory directory("bench-memory-burst");
  Component component(directory.path() / "container");
  if (!component.controller) {
    state.SkipWithError("the component did not start");
    return;
  }
  auto& front = component.harness->frontController();
  ScopedFacadeEnvironment facade(facadeOver(component));
  const std::int64_t burst = state.range(0);
  double peakHeap = 0;
  double peakResident = 0;
  std::int64_t accepted = 0;
  for (auto _ : state) {
    const double residentBefore = residentBytes();
    const double heapBefore = static_cast<double>(mallinfo2().uordblks);
    const std::int64_t droppedBefore = front.droppedEventCount();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    component.controller->scheduler().workerQueue().async([released] { released.wait(); });
    for (std::int64_t i = 0; i < burst; ++i)
      RUZIzaverido::logEventWithName(eventName, bench::eventParameters(i));
    // Past the front controller: everything now waits on the worker queue.
    std::promise<void> passed;
    front.queueOperationWithBlock([&passed] { passed.set_value(); });
    passed.get_future().wait();
    peakHeap = static_cast<double>(mallinfo2().uordblks) - heapBefore;
    peakResident = residentBytes() - residentBefore;
    accepted = burst - (front.droppedEventCount() - droppedBefore);
    release.set_value();
    component.harness->settle();
  }
  constexpr double kMiB = 1024.0 * 1024.0;
  state.counters["accepted_events"] = static_cast<double>(accepted);
  state.counters["peak_heap_MiB"] = peakHeap / kMiB;
  state.counters["peak_rss_growth_MiB"] = peakResident / kMiB;
  state.counters["peak_bytes_per_accepted_event"] = accepted > 0 ? peakHeap / static_cast<double>(accepted) : 0;
}
BENCHMARK(BM_UndrainedBurst)
    ->Arg(5'000)
    ->Arg(10'000)
    ->Arg(20'000)
    ->Arg(100'000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_MillionEventsInBursts(benchmark::State& state) {
  platform::TemporaryDirectory directory("bench-memory");
  Component component(directory.path() / "container");
  if (!component.controller) {
    state.SkipWithError("the component did not start");
    return;
  }
  ScopedFacadeEnvironment facade(facadeOver(component));
  std::vector<double> samples;
  std::vector<double> heap;
  std::vector<double> files;
  for (auto _ : state) {
    for (std::int64_t i = 0; i < kEvents;) {
      for (std::int64_t k = 0; k < kBurst; ++k, ++i)
        RUZIzaverido::logEventWithName(eventName, bench::eventParameters(i));
      // Drained: the worker queue and the monitor's, which writes a sampled
      // warning to disk for each event once the store is full.
      component.harness->settle();
      APMMeasurement::monitor()->flush();
      if (i % kSampleEvery == 0) {
        samples.push_back(residentBytes());
        heap.push_back(static_cast<double>(mallinfo2().uordblks));
        files.push_back(fileBackedBytes());
        // A new day keeps the daily counts within their raised limits.
        component.clock.advance(86'400);
      }
    }
  }
  if (samples.empty()) return;
  constexpr double kMiB = 1024.0 * 1024.0;
  state.counters["rss_first_MiB"] = samples.front() / kMiB;
  state.counters["rss_last_MiB"] = samples.back() / kMiB;
  state.counters["rss_last_over_first"] = samples.back() / samples.front();
  for (std::size_t s = 0; s < samples.size(); ++s) {
    std::fprintf(stderr, "after %lld events: %.1f MiB resident (%.1f MiB of it mapped files), %.1f MiB allocated\n",
                 static_cast<long long>((s + 1) * kSampleEvery), samples[s] / kMiB, files[s] / kMiB, heap[s] / kMiB);
  }
  if (samples.back() > samples.front() * 1.10) state.SkipWithError("resident memory grew by more than 10%");
}
BENCHMARK(BM_MillionEventsInBursts)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return measurement::bench::runOnOneCore(argc, argv); }
