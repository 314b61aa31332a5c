/*
 * Checks MainQueue, whose blocks run when its owner calls drain or run, not on a thread of its
 * own. Most tests queue blocks, move the fixture's clock and count what drain reports. The later
 * ones bring in a second thread to cover which thread counts as main, synchronous calls from
 * elsewhere, destruction with a caller waiting, and the wake handler.
 */
#include "platform/dispatch/MainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DispatchFixture.h"

namespace platform {
namespace {

using MainQueueTest = DispatchTest;

TEST_F(MainQueueTest, DrainRunsWorkQueuedWhileDraining) {
  MainQueue main(options());
  std::vector<int> seen;
  // Block 3 is queued while block 1 runs, so it lands behind 2, which was already waiting; 3 then
  // queues 4. One drain runs all four.
  main.async([&] {
    seen.push_back(1);
    main.async([&] {
      seen.push_back(3);
      main.async([&] { seen.push_back(4); });
    });
  });
  main.async([&] { seen.push_back(2); });
  EXPECT_EQ(main.drain(), 4u);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(main.drain(), 0u);
}

TEST_F(MainQueueTest, DrainRunsDelayedWorkOnlyOnceItIsDue) {
  MainQueue main(options());
  std::vector<std::string> seen;
  main.asyncAfter(0.5, [&] { seen.push_back("animate"); });
  CancelToken fade = main.asyncAfter(3.0, [&] { seen.push_back("fade"); });
  EXPECT_EQ(main.drain(), 0u);

  clock.advance(0.5);
  EXPECT_EQ(main.drain(), 1u);
  // Cancelled at 0.5, well before its time of 3.0; the advance to 10.5 would otherwise run it.
  fade.cancel();
  clock.advance(10);
  EXPECT_EQ(main.drain(), 0u);
  EXPECT_EQ(seen, (std::vector<std::string>{"animate"}));
}

TEST_F(MainQueueTest, DueTimesAreThoseOfTheDelayedBlocksStillWaiting) {
  MainQueue main(options());
  EXPECT_FALSE(main.nextDueTime());
  // Due times are on the clock's uptime scale, so the expected values start from uptime() rather
  // than now().
  const double start = clock.uptime();
  main.async([] {});  // ready blocks are not delayed ones
  CancelToken soon = main.asyncAfter(0.5, [] {});
  main.asyncAfter(2.0, [] {});
  main.asyncAfter(std::numeric_limits<double>::infinity(), [] {});
  EXPECT_EQ(main.nextDueTime(), start + 0.5);
  EXPECT_EQ(main.dueTimes(),
            (std::vector<double>{start + 0.5, start + 2.0, std::numeric_limits<double>::infinity()}));

  soon.cancel();
  // A cancelled block leaves the list at once, without waiting for a drain; 2.0 and infinity
  // remain.
  EXPECT_EQ(main.nextDueTime(), start + 2.0);
  EXPECT_EQ(main.dueTimes().size(), 2u);
  clock.advance(2.0);  // due: it joins the ready blocks
  EXPECT_EQ(main.nextDueTime(), std::numeric_limits<double>::infinity());
  // The two are the ready block and the one due at 2.0. The cancelled block is not counted, and
  // the infinite delay is still waiting.
  EXPECT_EQ(main.drain(), 2u);
}

TEST_F(MainQueueTest, ThrowingBlockIsLoggedAndDrainingGoesOn) {
  MainQueue main(options());
  bool after = false;
  main.async([] { throw std::runtime_error("bad"); });
  main.async([&] { after = true; });
  main.drain();
  EXPECT_TRUE(after);
  EXPECT_TRUE(capture.contains("ERROR platform.dispatch main: Uncaught exception in queued block: bad"));
}

TEST_F(MainQueueTest, MainThreadIsTheInitialOneUnlessAnotherIsRegistered) {
  MainQueue main(options());
  EXPECT_TRUE(isMainThread());
  EXPECT_TRUE(main.isCurrent());
  EXPECT_EQ(main.label(), "main");
  // Synchronous calls on the main thread run at once.
  EXPECT_EQ(main.sync([] { return 3; }), 3);

  // Calling get() at once joins the helper, so its checks are finished before the next step.
  std::async(std::launch::async, [&] {
    EXPECT_FALSE(isMainThread());
    EXPECT_FALSE(main.isCurrent());
  }).get();

  std::async(std::launch::async, [] { registerMainThread(); }).get();
  EXPECT_FALSE(isMainThread());
  // The registration outlasts the helper thread that made it, so this thread has to claim the role
  // back or later checks in the process would see the wrong main thread.
  registerMainThread();
  EXPECT_TRUE(isMainThread());
}

TEST_F(MainQueueTest, RunServesOtherThreadsUntilStopped) {
  MainQueue main(options());
  auto worker = std::async(std::launch::async, [&] {
    int answer = main.sync([&] {
      EXPECT_TRUE(main.isCurrent());
      EXPECT_EQ(DispatchQueue::current(), &main);
      return 42;
    });
    // Stopping from a queued block places the stop after the sync has been answered, and run()
    // then returns on the test's thread.
    main.async([&] { main.stop(); });
    return answer;
  });
  main.run();
  EXPECT_EQ(worker.get(), 42);
}

TEST_F(MainQueueTest, DestroyingTheQueueReleasesWaitingCallers) {
  auto main = std::make_unique<MainQueue>(options());
  auto waiter = std::async(std::launch::async, [&] { main->sync([] {}); });
  // The reset must wait until the caller's block is queued; earlier, the other thread could find
  // the pointer already empty.
  while (main->pendingCount() == 0) {
    std::this_thread::yield();
  }
  main.reset();
  // The future carries the exception thrown by sync on the waiting thread over to this one.
  EXPECT_THROW(waiter.get(), QueueClosedError);
}

TEST_F(MainQueueTest, WakeHandlerHearsOfEveryBlockOnTheQueuingThread) {
  MainQueue main(options());
  std::atomic<int> calls{0};
  std::atomic<bool> onQueuingThread{true};
  std::thread::id queuing;
  main.setWakeHandler([&] {
    ++calls;
    if (std::this_thread::get_id() != queuing) onQueuingThread = false;
  });
  std::thread worker([&] {
    queuing = std::this_thread::get_id();
    main.async([] {});
    main.asyncAfter(5, [] {});
  });
  worker.join();
  // The delayed block wakes the handler when it is queued, not when it is due: two calls, yet the
  // drain below runs one block.
  EXPECT_EQ(calls.load(), 2);
  EXPECT_TRUE(onQueuingThread.load());
  EXPECT_EQ(main.drain(), 1u);

  // Removed, it hears nothing.
  main.setWakeHandler(nullptr);
  main.async([] {});
  EXPECT_EQ(calls.load(), 2);
}

}  // namespace
}  // namespace platform
