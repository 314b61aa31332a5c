// The application's call: one event of five short parameters through the
// public facade on a started component, timed per call from 1 and 4 caller
// threads at once. Between rounds the front controller and the worker queue
// drain, untimed, so the backlog of stored events does not grow with the
// run. Reported: the median and the 99th percentile of one call, and calls
// per second over the rounds' wall time. Goal: median at most 10 us.
#include <benchmark/benchmark.h>

#include "measurement/engine/RUZIzaverido.h"
#include "measurement/engine/testing/ContainerController.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/TemporaryDirectory.h"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace measurement;
using Clock = std::chrono::steady_clock;

constexpr int kCallsPerThreadPerRound = 500;

platform::plist::Dictionary parameters(int i) {
  return {{"kind", std::string("power")},
          {"op", std::int64_t{i % 4}},
          {"steps", std::int64_t{7}},
          {"screen", std::string("calc")},
          {"ok", std::string("yes")}};
}

void drain(APMAnalytics& front, APMMeasurement& controller) {
  std::promise<void> passed;
  front.queueOperationWithBlock([&passed] { passed.set_value(); });
  passed.get_future().wait();
  for (int i = 0; i < 3; ++i) controller.scheduler().workerQueue().sync([] {});
}

double percentile(std::vector<double>& samples, double fraction) {
  if (samples.empty()) return 0;
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1));
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(index), samples.end());
  return samples[index];
}

// One started component for the whole program: the measurement controller
// is made once per process. Left to the process's end.
struct Component {
  platform::TemporaryDirectory folder{"bench-facade"};
  // A day passes between rounds, untimed, so no round meets the daily
  // limit of public events.
  platform::ManualClock clock;
  std::unique_ptr<testing::ContainerController> container;
  std::shared_ptr<APMMeasurement> controller;
  std::unique_ptr<ScopedFacadeEnvironment> facade;

  Component() {
    testing::ContainerController::Options options;
    options.container = folder.path() / "container";
    options.clock = &clock;
    container = std::make_unique<testing::ContainerController>(std::move(options));
    controller = container->startFrontController();
    RUZIzaverido::Environment environment;
    environment.analytics = &container->frontController();
    environment.isDefaultAppConfigured = [] { return true; };
    facade = std::make_unique<ScopedFacadeEnvironment>(std::move(environment));
  }
};

Component& component() {
  static Component* made = new Component;
  return *made;
}

void BM_FacadeCall(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  Component& started = component();
  if (!started.controller) {
    state.SkipWithError("the component did not start");
    return;
  }
  std::vector<double> samples;  // microseconds
  double wall = 0;
  std::int64_t calls = 0;
  for (auto _ : state) {
    std::vector<std::vector<double>> perThread(threads);
    std::barrier start(threads + 1);
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
      callers.emplace_back([&, t] {
        auto& mine = perThread[t];
        mine.reserve(kCallsPerThreadPerRound);
        start.arrive_and_wait();
        for (int i = 0; i < kCallsPerThreadPerRound; ++i) {
          auto values = parameters(i);
          const auto before = Clock::now();
          RUZIzaverido::logEventWithName("calculated", std::move(values));
          const auto after = Clock::now();
          mine.push_back(std::chrono::duration<double, std::micro>(after - before).count());
        }
      });
    }
    const auto began = Clock::now();
    start.arrive_and_wait();
    for (auto& caller : callers) caller.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    state.SetIterationTime(seconds);
    wall += seconds;
    calls += std::int64_t{threads} * kCallsPerThreadPerRound;
    for (auto& mine : perThread) samples.insert(samples.end(), mine.begin(), mine.end());
    drain(started.container->frontController(), *started.controller);
    started.clock.advance(86'401);
  }
  const double p50 = percentile(samples, 0.50);
  state.counters["p50_us"] = p50;
  state.counters["p99_us"] = percentile(samples, 0.99);
  state.counters["calls_per_s"] = wall > 0 ? static_cast<double>(calls) / wall : 0;
  state.counters["p50_to_goal"] = p50 / 10.0;
}

BENCHMARK(BM_FacadeCall)->Arg(1)->Arg(4)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
