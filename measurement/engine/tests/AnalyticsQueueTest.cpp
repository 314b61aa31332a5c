/*
 * Checks how APMAnalytics orders work on its serial queue and how it recognizes that queue. Blocks
 * given to queueOperationWithBlock are held until unsuspendOperationQueue, while
 * dispatchAsyncOnSerialQueue bypasses the hold. The tests collect results on the analytics queue
 * and read them through sync on it, so the plain variables need no lock.
 */
#include "measurement/foundation/testing/MonitorFixture.h"

#include "measurement/engine/APMAnalytics.h"

#include "platform/dispatch/MainQueue.h"

#include <future>
#include <memory>
#include <thread>
#include <utility>

namespace measurement::testing {
namespace {

class AnalyticsQueueTest : public MonitorFixture {
 protected:
  AnalyticsQueueTest() : MonitorFixture(6) {}

  // Waits until every operation queued so far has passed the analytics
  // queue.
  void waitForOperations() {
    // Shared with the block, so the promise lasts until both sides are done with it. Call this
    // only after the queue is opened; before that the operation is held and the wait does not end.
    auto passed = std::make_shared<std::promise<void>>();
    auto done = passed->get_future();
    analytics.queueOperationWithBlock([passed] { passed->set_value(); });
    done.wait();
  }

  // Built anew for each test, so each starts with its operations held.
  APMAnalytics analytics{{openPreferences(APMAnalytics::kSuiteName), &clock, {}, &console}};
};

TEST_F(AnalyticsQueueTest, OperationsWaitForTheOpeningThenRunInEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  // Touched only on the analytics queue.
  std::vector<std::pair<int, int>> ran;
  bool allOnTheAnalyticsQueue = true;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        analytics.queueOperationWithBlock([&, t, i] {
          allOnTheAnalyticsQueue =
              allOnTheAnalyticsQueue && APMAnalytics::isCurrentQueueSerialQueue();
          ran.emplace_back(t, i);
        });
      }
    });
  }
  // All 2000 operations, 4 threads times 500, are queued before the queue is opened.
  for (auto& thread : threads) thread.join();
  analytics.queue().sync([] {});
  EXPECT_TRUE(analytics.queue().sync([&] { return ran.empty(); })) << "held until opened";

  analytics.unsuspendOperationQueue();
  analytics.unsuspendOperationQueue();  // a second opening changes nothing
  waitForOperations();
  analytics.queue().sync([&] {
    ASSERT_EQ(ran.size(), std::size_t{kThreads * kPerThread});
    // Holds the index expected next from each thread. The pairs (0,0), (1,0), (0,1) pass, as
    // threads may interleave, but (0,1) ahead of (0,0) fails.
    std::vector<int> next(kThreads, 0);
    for (const auto& [thread, index] : ran) {
      ASSERT_EQ(index, next[static_cast<std::size_t>(thread)]) << "thread " << thread;
      ++next[static_cast<std::size_t>(thread)];
    }
    EXPECT_TRUE(allOnTheAnalyticsQueue);
  });
}

TEST_F(AnalyticsQueueTest, OnlyTheAnalyticsQueueCountsAsTheSerialQueue) {
  EXPECT_FALSE(APMAnalytics::isCurrentQueueSerialQueue()) << "no queue";
  platform::MainQueue main({&clock, &console});
  // Starts as true, so the check below also fails if the block never ran.
  bool onMain = true;
  main.async([&] { onMain = APMAnalytics::isCurrentQueueSerialQueue(); });
  main.drain();
  EXPECT_FALSE(onMain);

  // A queue whose label only begins with the name is another queue.
  std::string lookalikeLabel(APMAnalytics::kQueueLabel);
  lookalikeLabel += '2';
  platform::SerialQueue lookalike(lookalikeLabel, {&clock, &console});
  EXPECT_FALSE(lookalike.sync([] { return APMAnalytics::isCurrentQueueSerialQueue(); }));

  auto onAnalytics = std::make_shared<std::promise<bool>>();
  auto answer = onAnalytics->get_future();
  // The operation queue is still closed here, so getting an answer at all shows that direct blocks
  // do not wait for the opening.
  analytics.dispatchAsyncOnSerialQueue(
      [onAnalytics] { onAnalytics->set_value(APMAnalytics::isCurrentQueueSerialQueue()); });
  EXPECT_TRUE(answer.get());
}

TEST_F(AnalyticsQueueTest, DirectBlocksPassHeldOperations) {
  std::vector<std::string> order;
  analytics.queueOperationWithBlock([&] { order.push_back("operation"); });
  analytics.dispatchAsyncOnSerialQueue([&] { order.push_back("direct"); });
  // Ensures the direct block has run while the operation, though queued first, is still held.
  analytics.queue().sync([] {});
  analytics.unsuspendOperationQueue();
  waitForOperations();
  EXPECT_EQ(analytics.queue().sync([&] { return order; }),
            (std::vector<std::string>{"direct", "operation"}));
}

}  // namespace
}  // namespace measurement::testing
