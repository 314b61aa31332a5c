#include "platform/dispatch/SerialQueue.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "DispatchFixture.h"
#include "ThreadName.h"
#include "platform/dispatch/GlobalQueue.h"

namespace platform {
namespace {

using SerialQueueTest = DispatchTest;

TEST_F(SerialQueueTest, AsyncBlocksRunInOrder) {
  SerialQueue queue("order", options());
  std::vector<int> seen;  // touched on the queue only
  constexpr int kBlocks = 10'000;
  for (int i = 0; i < kBlocks; ++i) {
    queue.async([&seen, i] { seen.push_back(i); });
  }
  std::vector<int> result = queue.sync([&] { return seen; });
  ASSERT_EQ(result.size(), static_cast<size_t>(kBlocks));
  for (int i = 0; i < kBlocks; ++i) {
    ASSERT_EQ(result[i], i);
  }
}

TEST_F(SerialQueueTest, SyncFromAnotherThreadWaitsForEarlierBlocksAndReturnsTheValue) {
  SerialQueue queue("sync", options());
  int counter = 0;  // touched on the queue only
  for (int i = 0; i < 100; ++i) {
    queue.async([&] { ++counter; });
  }
  EXPECT_EQ(queue.sync([&] { return counter; }), 100);

  // Move-only results and references come back as they are.
  std::unique_ptr<int> owned = queue.sync([] { return std::make_unique<int>(7); });
  EXPECT_EQ(*owned, 7);
  int& ref = queue.sync([&]() -> int& { return counter; });
  EXPECT_EQ(&ref, &counter);
}

TEST_F(SerialQueueTest, SyncFromTheQueueItselfRunsInline) {
  SerialQueue queue("inline", options());
  std::vector<std::string> steps;
  queue.sync([&] {
    steps.push_back("outer");
    queue.async([&] { steps.push_back("later"); });
    int inner = queue.sync([&] {
      steps.push_back("inner");
      return 5;
    });
    steps.push_back("inner returned " + std::to_string(inner));
  });
  queue.sync([] {});
  EXPECT_EQ(steps, (std::vector<std::string>{"outer", "inner", "inner returned 5", "later"}));
}

// An idle queue lends its turn to a synchronous caller off the main thread:
// the block runs on the caller's thread as the queue's block, and the queue's
// own thread starts nothing meanwhile. Behind queued blocks the caller waits
// its turn as usual; the main thread always hands its block over.
TEST_F(SerialQueueTest, SyncOnAnIdleQueueRunsOnTheCallersThreadAndHoldsTheQueue) {
  SerialQueue queue("lend", options());
  std::thread::id queueThread;
  queue.async([&] { queueThread = std::this_thread::get_id(); });
  queue.sync([] {});
  EXPECT_EQ(queue.sync([] { return std::this_thread::get_id(); }), queueThread);  // from the main thread

  std::vector<std::string> steps;  // touched in the queue's turn only
  std::thread([&] {
    // The worker ends its turn just after it has woken the last sync's
    // caller: until then a sync is not lent but queued. Wait for that end.
    while (queue.sync([] { return std::this_thread::get_id(); }) != std::this_thread::get_id()) {
      std::this_thread::yield();
    }
    std::thread::id ranOn;
    bool wasCurrent = false;
    queue.sync([&] {
      ranOn = std::this_thread::get_id();
      wasCurrent = queue.isCurrent() && DispatchQueue::current() == &queue;
      // Queued from another thread while the turn is lent: it waits.
      std::thread([&] { queue.async([&] { steps.push_back("async"); }); }).join();
      EXPECT_EQ(queue.pendingCount(), 1u);
      steps.push_back("sync");
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(wasCurrent);
    EXPECT_FALSE(queue.isCurrent());
    queue.sync([] {});
    EXPECT_EQ(steps, (std::vector<std::string>{"sync", "async"}));

    // With blocks queued ahead, the caller's block runs after them.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    queue.async([released] { released.wait(); });
    queue.async([&] { steps.push_back("queued"); });
    auto caller = std::async(std::launch::async, [&] { queue.sync([&] { steps.push_back("behind"); }); });
    release.set_value();
    caller.get();
    EXPECT_EQ(steps, (std::vector<std::string>{"sync", "async", "queued", "behind"}));

    // A lent turn is handed back when the block throws.
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);
    EXPECT_EQ(queue.sync([] { return 5; }), 5);
  }).join();
}

TEST_F(SerialQueueTest, ThrowingBlocksAreLoggedOrHandedBackAndTheQueueGoesOn) {
  SerialQueue queue("throws", options());
  queue.async([] { throw std::runtime_error("async boom"); });
  queue.async([] { throw 42; });
  EXPECT_THROW(queue.sync([]() -> int { throw std::logic_error("sync boom"); }), std::logic_error);
  EXPECT_EQ(queue.sync([] { return 1; }), 1);

  std::vector<ConsoleLine> lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "ERROR platform.dispatch throws: Uncaught exception in queued block: async boom");
  EXPECT_EQ(lines[1].record->level, LogLevel::Error);
  EXPECT_NE(lines[1].text.find("unknown exception"), std::string::npos);
}

TEST_F(SerialQueueTest, CurrentQueueIsKnownInsideItsBlocksOnly) {
  SerialQueue queue("current", options());
  SerialQueue other("other", options());
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_EQ(DispatchQueue::current(), nullptr);
  queue.sync([&] {
    EXPECT_TRUE(queue.isCurrent());
    EXPECT_FALSE(other.isCurrent());
    EXPECT_EQ(DispatchQueue::current(), &queue);
    // A synchronous hop to another queue runs there, not here.
    other.sync([&] {
      EXPECT_EQ(DispatchQueue::current(), &other);
      EXPECT_FALSE(queue.isCurrent());
    });
  });
}

TEST_F(SerialQueueTest, ThreadNameIsCutButTheLabelIsKept) {
  const std::string label = "com.example.measurement.worker";
  SerialQueue queue(label, options());
  EXPECT_EQ(queue.label(), label);
  // Read by an async block: a synchronous one may run on the caller's thread.
  std::string name;
  queue.async([&] {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
  });
  queue.sync([] {});
  EXPECT_EQ(name, "com.example.mea");

  struct Case {
    std::string label;
    std::string name;
  };
  const Case kCases[] = {
      {"", ""},
      {"short", "short"},
      {"exactly15chars!", "exactly15chars!"},
      {"sixteen-chars-xy", "sixteen-chars-x"},
      // "ü" is two bytes at 14 and 15: it goes whole rather than split.
      {"fourteen-bytes\xC3\xBC", "fourteen-bytes"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(threadNameFor(c.label), c.name);
  }
}

// The worker's stack as the thread sees it.
std::size_t workerStackSize(SerialQueue& queue) {
  return queue.sync([] { return SerialQueue::currentThreadStackSize(); });
}

TEST_F(SerialQueueTest, TheWorkerThreadGetsTheStackSizeAsked) {
  constexpr std::size_t kLarge = 24u << 20;  // above any usual default
  QueueOptions large = options();
  large.stackSize = kLarge;
  SerialQueue queue("large stack", large);
  EXPECT_GE(workerStackSize(queue), kLarge);

  // Below the system's minimum the minimum is taken; the queue still works.
  QueueOptions tiny = options();
  tiny.stackSize = 1;
  SerialQueue small("tiny stack", tiny);
  EXPECT_GE(workerStackSize(small), static_cast<std::size_t>(PTHREAD_STACK_MIN));
  EXPECT_LT(workerStackSize(small), kLarge);
}

// The process's threads, as the kernel lists them.
std::size_t threadCount() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                                std::filesystem::directory_iterator()));
}

// A thread is started by a queue's first block, delayed ones too, and not
// by a synchronous block lent the caller's thread; shutdown joins it.
TEST_F(SerialQueueTest, AQueueStartsItsThreadWithItsFirstQueuedBlock) {
  const std::size_t before = threadCount();
  {
    std::vector<std::unique_ptr<SerialQueue>> queues;
    for (int i = 0; i < 8; ++i) queues.push_back(std::make_unique<SerialQueue>("idle", options()));
    queues[0]->suspend();
    queues[0]->resume();
    std::thread([&] { EXPECT_EQ(queues[1]->sync([] { return 3; }), 3); }).join();
    EXPECT_EQ(threadCount(), before);

    queues[2]->async([] {});
    queues[3]->asyncAfter(5, [] {});
    EXPECT_EQ(threadCount(), before + 2);
    bool ran = false;
    queues[2]->async([&] { ran = true; });
    queues[2]->sync([] {});
    EXPECT_TRUE(ran);
    EXPECT_EQ(threadCount(), before + 2);
    queues[4]->shutdown();
    queues[4]->async([] {});
    EXPECT_EQ(threadCount(), before + 2);
  }
  EXPECT_EQ(threadCount(), before);
}

// A thread whose stack cannot be had never starts: a block queued to run
// later is kept and the failure logged, a caller who would wait for its
// block is told, and that block, which may refer to the caller's frame, is
// never run.
TEST_F(SerialQueueTest, AQueueWhoseThreadCannotStartLogsAsyncBlocksAndThrowsFromSync) {
  QueueOptions unstartable = options();
  unstartable.stackSize = std::size_t{1} << 50;
  SerialQueue queue("unstartable", unstartable);
  std::atomic<int> ran = 0;
  queue.async([&] { ++ran; });
  queue.asyncAfter(1, [&] { ++ran; });
  EXPECT_THROW(queue.sync([&] { ++ran; }), std::system_error);
  EXPECT_EQ(queue.pendingCount(), 3u);
  EXPECT_EQ(ran, 0);
  const std::string logged = capture.text();
  std::size_t failures = 0;
  for (std::size_t at = 0; (at = logged.find("cannot start the queue's thread", at)) != std::string::npos; ++at)
    ++failures;
  EXPECT_EQ(failures, 2u) << logged;
}

TEST_F(SerialQueueTest, ASuspendedQueueHoldsBlocksUntilResumed) {
  SerialQueue queue("suspended", options(/*suspended=*/true));
  EXPECT_TRUE(queue.isSuspended());
  std::vector<int> seen;
  for (int i = 0; i < 3; ++i) {
    queue.async([&seen, i] { seen.push_back(i); });
  }
  // Suspends are counted.
  queue.suspend();
  queue.resume();
  EXPECT_TRUE(queue.isSuspended());
  EXPECT_EQ(queue.pendingCount(), 3u);

  queue.resume();
  queue.resume();  // an extra resume does nothing
  EXPECT_EQ(queue.sync([&] { return seen; }), (std::vector<int>{0, 1, 2}));

  // Suspending from a block lets that block finish; nothing after it starts.
  queue.sync([&] {
    queue.suspend();
    seen.push_back(3);
  });
  queue.async([&] { seen.push_back(4); });
  EXPECT_EQ(queue.pendingCount(), 1u);
  queue.resume();
  EXPECT_EQ(queue.sync([&] { return seen; }), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(SerialQueueTest, ANumberedBlockIsLastWaitingUntilAnotherJoinsOrItStarts) {
  SerialQueue queue("numbered", options(/*suspended=*/true));
  std::vector<int> seen;
  const std::uint64_t first = queue.asyncNumbered([&] { seen.push_back(1); });
  ASSERT_NE(first, 0u);
  EXPECT_TRUE(queue.isLastWaiting(first));
  EXPECT_FALSE(queue.isLastWaiting(0));

  // A delayed block that comes due joins behind it.
  queue.asyncAfter(1.0, [&] { seen.push_back(2); });
  EXPECT_TRUE(queue.isLastWaiting(first));
  clock.advance(1.0);
  EXPECT_FALSE(queue.isLastWaiting(first));

  const std::uint64_t third = queue.asyncNumbered([&] { seen.push_back(3); });
  EXPECT_GT(third, first);
  EXPECT_TRUE(queue.isLastWaiting(third));
  queue.async([&] { seen.push_back(4); });
  EXPECT_FALSE(queue.isLastWaiting(third));

  // Once a block has started it no longer waits, even as the last one.
  std::uint64_t last = 0;
  last = queue.asyncNumbered([&] { seen.push_back(queue.isLastWaiting(last) ? -5 : 5); });
  queue.resume();
  EXPECT_EQ(queue.sync([&] { return seen; }), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_FALSE(queue.isLastWaiting(last));

  EXPECT_EQ(queue.asyncNumbered({}), 0u);
  queue.shutdown();
  EXPECT_EQ(queue.asyncNumbered([] {}), 0u);
}

TEST_F(SerialQueueTest, DelayedBlocksRunWhenTheClockReachesThemInDueOrder) {
  SerialQueue queue("delayed", options());
  std::vector<std::string> seen;
  queue.asyncAfter(2.0, [&] { seen.push_back("b at 2"); });
  queue.asyncAfter(1.0, [&] { seen.push_back("a at 1"); });
  queue.asyncAfter(2.0, [&] { seen.push_back("c at 2, queued after b"); });
  queue.asyncAfter(-5, [&] { seen.push_back("now"); });
  queue.asyncAfter(std::numeric_limits<double>::infinity(), [&] { seen.push_back("never"); });

  EXPECT_EQ(queue.sync([&] { return seen; }), (std::vector<std::string>{"now"}));
  clock.advance(1.5);
  queue.async([&] { seen.push_back("after the advance"); });
  clock.advance(0.5);
  EXPECT_EQ(queue.sync([&] { return seen; }),
            (std::vector<std::string>{"now", "a at 1", "after the advance", "b at 2", "c at 2, queued after b"}));
  clock.advance(1e9);
  EXPECT_EQ(queue.sync([&] { return seen.size(); }), 5u);
  EXPECT_EQ(queue.pendingCount(), 1u);
}

TEST_F(SerialQueueTest, ACancelledDelayedBlockNeverRuns) {
  SerialQueue queue("cancel", options());
  std::atomic<int> ran{0};
  CancelToken cancelled = queue.asyncAfter(1.0, [&] { ran += 1; });
  CancelToken kept = queue.asyncAfter(1.0, [&] { ran += 10; });
  EXPECT_TRUE(cancelled.cancel());
  EXPECT_TRUE(cancelled.isCancelled());
  EXPECT_TRUE(cancelled.cancel());  // still cancelled
  EXPECT_EQ(queue.pendingCount(), 1u);

  clock.advance(5);
  queue.sync([] {});
  EXPECT_EQ(ran, 10);
  EXPECT_FALSE(kept.cancel());  // too late: it ran
  EXPECT_FALSE(kept.isCancelled());

  // Cancelled from the queue itself once it is due but not yet started.
  CancelToken due;
  queue.sync([&] {
    due = queue.asyncAfter(0, [&] { ran += 100; });
    EXPECT_TRUE(due.cancel());
  });
  queue.sync([] {});
  EXPECT_EQ(ran, 10);
  EXPECT_FALSE(CancelToken().cancel());
}

TEST(SerialQueueSystemClockTest, DelayedBlockRunsOnRealTime) {
  SerialQueue queue("real-time");
  std::promise<double> ranAt;
  const double start = SystemClock::shared().uptime();
  queue.asyncAfter(0.02, [&] { ranAt.set_value(SystemClock::shared().uptime()); });
  EXPECT_GE(ranAt.get_future().get() - start, 0.02);
}

TEST_F(SerialQueueTest, ShutdownRunsQueuedBlocksDropsDelayedOnesAndRefusesNewOnes) {
  std::vector<std::string> seen;
  std::atomic<bool> delayedRan{false};
  auto queue = std::make_unique<SerialQueue>("shutdown", options());
  queue->async([&] { seen.push_back("queued"); });
  queue->asyncAfter(1, [&] { delayedRan = true; });
  queue->shutdown();
  queue->shutdown();
  EXPECT_EQ(seen, (std::vector<std::string>{"queued"}));

  queue->async([&] { seen.push_back("late"); });
  EXPECT_FALSE(queue->asyncAfter(0, [&] { seen.push_back("late"); }).valid());
  EXPECT_THROW(queue->sync([] {}), QueueClosedError);
  clock.advance(2);
  queue.reset();
  EXPECT_EQ(seen, (std::vector<std::string>{"queued"}));
  EXPECT_FALSE(delayedRan);
}

TEST_F(SerialQueueTest, ShuttingDownASuspendedQueueReleasesItsSyncCallers) {
  SerialQueue queue("suspended-shutdown", options(/*suspended=*/true));
  bool ran = false;
  auto waiter = std::async(std::launch::async, [&] { queue.sync([&] { ran = true; }); });
  while (queue.pendingCount() == 0) {
    std::this_thread::yield();
  }
  queue.shutdown();
  EXPECT_THROW(waiter.get(), QueueClosedError);
  EXPECT_FALSE(ran);
}

TEST_F(SerialQueueTest, AQueueDestroyedFromItsOwnBlockFinishesItsWork) {
  auto queue = std::make_unique<SerialQueue>("self-destroy", options(/*suspended=*/true));
  std::promise<void> finished;
  queue->async([&] { queue.reset(); });
  queue->async([&] { finished.set_value(); });
  queue->resume();
  finished.get_future().get();
  EXPECT_EQ(queue, nullptr);
}

// An answer handed to a caller's queue from another thread: the caller may
// destroy its queue as soon as the answer ran, while the handing thread is
// still returning from `async`. Many rounds, since the handing thread must
// be caught in that last stretch.
TEST_F(SerialQueueTest, AQueueMayGoAsSoonAsABlockFromAnotherThreadRan) {
  SerialQueue handing("handing", options());
  for (int round = 0; round < 2000; ++round) {
    auto caller = std::make_unique<SerialQueue>("caller", options());
    std::promise<void> answered;
    handing.async([&answered, target = caller.get()] {
      target->async([&answered] { answered.set_value(); });
    });
    answered.get_future().wait();
    caller.reset();
  }
  handing.sync([] {});
}

TEST(GlobalQueueTest, EachPriorityHasItsOwnLongLivedQueue) {
  SerialQueue& background = globalQueue(QueuePriority::Background);
  SerialQueue& standard = globalQueue();
  EXPECT_NE(&background, &standard);
  EXPECT_EQ(&standard, &globalQueue(QueuePriority::Default));
  EXPECT_EQ(background.label(), "global.background");
  EXPECT_TRUE(background.sync([&] { return background.isCurrent(); }));
}

}  // namespace
}  // namespace platform
