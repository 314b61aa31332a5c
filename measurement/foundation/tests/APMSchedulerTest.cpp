/*
 * Runs tagged blocks through a scheduler's worker queue, asynchronously and synchronously, and
 * compares both what the blocks did and the coded lines the monitor logged for nil, throwing or
 * re-entrant ones. The fixture installs the monitor before it builds the scheduler, and both are
 * shared by the steps of a test. Work is scheduled first, then the queue is emptied, then the
 * monitor is flushed, and the log is compared last.
 */
#include "measurement/foundation/APMScheduler.h"

#include "measurement/foundation/testing/FoundationFixture.h"
#include "platform/dispatch/SerialQueue.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace measurement {
namespace {

class APMSchedulerTest : public testing::FoundationFixture {
 protected:
  // Members are initialised in declaration order, so the monitor is in place before the scheduler
  // is constructed.
  APMSchedulerTest() : monitor(installMonitor()), scheduler("org.pellor.measurement.worker", {&clock, &console}) {}

  void drain() {
    // The queue is serial, so an empty sync block returns after the blocks queued earlier have
    // run. Flushing before this wait could miss lines those blocks have yet to log.
    scheduler.workerQueue().sync([] {});
    monitor->flush();
  }

  std::shared_ptr<APMMonitor> monitor;
  APMScheduler scheduler;
};

TEST_F(APMSchedulerTest, ThrowingBlockIsLoggedAndTheQueueGoesOn) {
  std::vector<int> ran;
  scheduler.scheduleOnWorkerQueueBlockID("APMMeasurement:4", {});
  scheduler.scheduleOnWorkerQueueBlockID("APMMeasurement:1", [&] { ran.push_back(1); });
  scheduler.scheduleOnWorkerQueueBlockID("APMMeasurement:2", [] { throw std::out_of_range("index 4"); });
  scheduler.scheduleOnWorkerQueueBlockID("APMMeasurement:3", [&] { ran.push_back(3); });
  drain();
  // Block 3 still runs after block 2 threw, so an exception ends its own block and not the queue.
  EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  EXPECT_EQ(codedLines(), (std::vector<std::string>{
                              "I-MEA030005 Nil block dispatched asynchronously on worker queue. Block ID=APMMeasurement:4.",
                              "I-MEA030000 Exception on worker queue. Block ID=APMMeasurement:2. Exception: "
                              "std::out_of_range: index 4",
                          }));
}

TEST_F(APMSchedulerTest, ObserverSeesEachBlockIDBeforeItRuns) {
  std::vector<std::string> seen;
  scheduler.setBlockObserver([&](std::string_view id) { seen.emplace_back(id); });
  scheduler.scheduleOnWorkerQueueBlockID("APMMeasurement:1", [&] { seen.emplace_back("ran 1"); });
  scheduler.dispatchSyncOnWorkerQueueBlockID("APMMeasurement:2", [&] { seen.emplace_back("ran 2"); });
  // The sync dispatch has returned, so blocks 1 and 2 are done before the observer goes. Block 3
  // is scheduled without one and leaves no entry.
  scheduler.setBlockObserver({});
  scheduler.scheduleOnWorkerQueueBlockID("APMMeasurement:3", [] {});
  drain();
  EXPECT_EQ(seen, (std::vector<std::string>{"APMMeasurement:1", "ran 1", "APMMeasurement:2", "ran 2"}));
}

TEST_F(APMSchedulerTest, SyncBlocksReportFailure) {
  int ran = 0;
  scheduler.dispatchSyncOnWorkerQueueBlockID("APMMeasurement:3729", [&] { ++ran; });
  EXPECT_EQ(ran, 1);
  // No drain is needed after a sync dispatch, just the flush.
  monitor->flush();
  EXPECT_TRUE(codedLines().empty());

  // The exception does not reach the caller. It leaves two lines, one for the exception and one
  // for the failed task, while the nil block leaves one.
  scheduler.dispatchSyncOnWorkerQueueBlockID("APMMeasurement:10", [] { throw std::runtime_error("boom"); });
  scheduler.dispatchSyncOnWorkerQueueBlockID("APMMeasurement:11", {});
  monitor->flush();
  EXPECT_EQ(codedLines(), (std::vector<std::string>{
                              "I-MEA030003 Exception on worker queue when processing sync block. Block "
                              "ID=APMMeasurement:10. Exception: std::runtime_error: boom",
                              "I-MEA030004 Synchronous task failed. Block ID=APMMeasurement:10",
                              "I-MEA030002 Nil block dispatched synchronously on worker queue. Block ID=APMMeasurement:11.",
                          }));
}

TEST_F(APMSchedulerTest, SyncFromTheWorkerQueueRunsInline) {
  std::vector<int> order;
  scheduler.dispatchSyncOnWorkerQueueBlockID("outer:1", [&] {
    order.push_back(1);
    // Waiting here for the serial queue would deadlock, as the outer block occupies it. Running
    // inline gives 1, 2, 3, where queueing would give 1, 3, 2.
    scheduler.dispatchSyncOnWorkerQueueBlockID("inner:2", [&] { order.push_back(2); });
    order.push_back(3);
  });
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  monitor->flush();
  EXPECT_EQ(codedLines(), (std::vector<std::string>{
                              "I-MEA030006 Synchronous block dispatched from the worker queue itself. Block ID=inner:2."}));
}

TEST_F(APMSchedulerTest, BackgroundThreadCheck) {
  EXPECT_FALSE(APMScheduler::checkOnBackgroundThreadWithMethodName(""));
  EXPECT_FALSE(APMScheduler::checkOnBackgroundThreadWithMethodName("uploadOnWorkerQueue"));
  bool onWorker = false;
  // On the worker queue the check passes and logs nothing, so the two calls above account for both
  // expected lines.
  scheduler.workerQueue().sync([&] { onWorker = APMScheduler::checkOnBackgroundThreadWithMethodName("x"); });
  EXPECT_TRUE(onWorker);
  monitor->flush();
  EXPECT_EQ(codedLines(), (std::vector<std::string>{
                              "I-MEA030001 Method <empty method name> should execute on background thread: (nil)",
                              "I-MEA030001 Method uploadOnWorkerQueue should execute on background thread: (nil)",
                          }));
}

}  // namespace
}  // namespace measurement
