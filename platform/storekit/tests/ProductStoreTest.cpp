/*
 * Tests the program's default product store and the fake one through the same call:
 * requestProducts takes identifiers, a queue and a completion that lands in Answers. Since answers
 * arrive on a SerialQueue, the tests wait with an empty sync before looking, and a ManualClock
 * moves delays along without real waiting.
 */
#include "platform/storekit/FakeProductStore.h"
#include "platform/storekit/ProductStore.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform::storekit {
namespace {

// Collects the answers a queue delivers.
struct Answers {
  // The returned callback refers to this object and to the queue, so both must outlive the last
  // answer.
  ProductStore::Completion completion(SerialQueue& queue) {
    return [this, &queue](ProductsAnswer answer) {
      std::lock_guard lock(mutex);
      onQueue.push_back(queue.isCurrent());
      answers.push_back(std::move(answer));
    };
  }
  // Empties the list, so each check sees just the answers since the last take; onQueue is left to
  // grow.
  std::vector<ProductsAnswer> take() {
    std::lock_guard lock(mutex);
    return std::exchange(answers, {});
  }
  std::mutex mutex;
  std::vector<ProductsAnswer> answers;
  std::vector<bool> onQueue;
};

TEST(ProductStoreTest, TheProgramsStoreKnowsNoProduct) {
  SerialQueue queue("answers");
  Answers answers;
  ASSERT_TRUE(ProductStore::defaultStore().requestProducts({"coins", "gems"}, queue,
                                                           answers.completion(queue)));
  // The queue is serial, so this returns after the answer queued before it has run.
  queue.sync([] {});
  const auto taken = answers.take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(std::get<ProductsResponse>(taken[0]),
            (ProductsResponse{{}, {"coins", "gems"}}));
  EXPECT_EQ(answers.onQueue, std::vector<bool>{true});
}

TEST(ProductStoreTest, TheFakeAnswersAsSetOnceOnTheQueue) {
  ManualClock clock;
  SerialQueue queue("answers", {&clock});
  FakeProductStore store;
  Product coins{"coins", "0.99", "EUR", "Coins", ProductDiscount{"0.49"}};
  store.setProduct(coins);
  Answers answers;

  // The answer is never given inside the call, even without a delay.
  std::promise<void> release;
  // Holds the queue until release is set, so an answer seen before that could only have come from
  // inside requestProducts.
  queue.async([&] { release.get_future().wait(); });
  ASSERT_TRUE(store.requestProducts({"coins", "gems"}, queue, answers.completion(queue)));
  EXPECT_TRUE(answers.take().empty());
  release.set_value();
  queue.sync([] {});
  auto taken = answers.take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(std::get<ProductsResponse>(taken[0]), (ProductsResponse{{coins}, {"gems"}}));

  const StoreError error{std::string(kStoreErrorDomain), 2, "offline"};
  store.setError(error);
  store.setDelay(5);
  ASSERT_TRUE(store.requestProducts({"coins"}, queue, answers.completion(queue)));
  // One short of the delay of 5, so there is no answer yet; the next advance makes 5 and delivers
  // it.
  clock.advance(4);
  queue.sync([] {});
  EXPECT_TRUE(answers.take().empty());
  clock.advance(1);
  queue.sync([] {});
  taken = answers.take();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(std::get<StoreError>(taken[0]), error);

  store.setCannotMakeRequests(true);
  // A refused request returns false and gives no answer later, yet requests() still lists it.
  EXPECT_FALSE(store.requestProducts({"gems"}, queue, answers.completion(queue)));
  clock.advance(10);
  queue.sync([] {});
  EXPECT_TRUE(answers.take().empty());
  EXPECT_EQ(store.requests(), (std::vector<std::set<std::string>>{
                                  {"coins", "gems"}, {"coins"}, {"gems"}}));
  EXPECT_EQ(answers.onQueue, (std::vector<bool>{true, true}));
}

// A delayed answer belongs to its queue: a queue that goes first takes it
// along, and nothing reaches the dead queue later.
TEST(ProductStoreTest, ADelayedAnswerGoesWithItsQueue) {
  ManualClock clock;
  FakeProductStore store;
  store.setDelay(1);
  bool answered = false;
  {
    // Lives in an inner scope so that it is destroyed before the clock passes the delay of 1.
    SerialQueue queue("answers", {&clock});
    ASSERT_TRUE(store.requestProducts({"coins"}, queue, [&](ProductsAnswer) { answered = true; }));
  }
  clock.advance(2);
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace platform::storekit
