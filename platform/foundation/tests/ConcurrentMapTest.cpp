/*
 * Tests a map shared between threads, first operation by operation on one thread, then under
 * contention. The first test pins down what update() does with its optional slot, since that slot
 * both reports absence and controls removal. The second checks that a whole read-and-change step
 * is atomic, which separate get() and set() calls could not promise.
 */
#include "platform/foundation/ConcurrentMap.h"

#include <gtest/gtest.h>

#include <latch>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Map = platform::ConcurrentMap<std::string, int>;

TEST(ConcurrentMap, ReadsWritesAndUpdatesByTransparentKeys) {
  Map map;
  constexpr std::string_view key = "a";
  EXPECT_EQ(map.get(key), std::nullopt);
  map.set("a", 1);
  map.set("b", 2);
  map.set("a", 3);
  EXPECT_EQ(map.get(key), 3);
  EXPECT_TRUE(map.contains(std::string_view("b")));
  // The reader gets a pointer to the value, null when the key is absent, and its result is passed
  // back.
  EXPECT_EQ(map.read(key, [](const int* value) { return value ? *value * 10 : -1; }), 30);
  EXPECT_EQ(map.read(std::string_view("zz"), [](const int* value) { return value ? 1 : -1; }), -1);

  // The slot is absent, then kept, changed, or emptied (which removes it).
  EXPECT_EQ(map.update(std::string_view("c"), [](std::optional<int>& slot) {
    bool wasEmpty = !slot;
    slot = 5;
    return wasEmpty;
  }), true);
  EXPECT_EQ(map.get(std::string_view("c")), 5);
  map.update(std::string_view("c"), [](std::optional<int>& slot) { ++*slot; });
  EXPECT_EQ(map.get(std::string_view("c")), 6);
  map.update(std::string_view("b"), [](std::optional<int>& slot) { slot.reset(); });
  EXPECT_FALSE(map.contains(std::string_view("b")));
  // A slot left empty for an absent key must not create an entry.
  map.update(std::string_view("d"), [](std::optional<int>&) {});
  EXPECT_FALSE(map.contains(std::string_view("d")));

  // A change that throws still leaves the value in place.
  EXPECT_THROW(map.update(std::string_view("a"), [](std::optional<int>&) -> int { throw 1; }), int);
  EXPECT_EQ(map.get(key), 3);

  EXPECT_EQ(map.snapshot(), (Map::Map{{"a", 3}, {"c", 6}}));
  std::string keys;
  map.forEach([&](const std::string& k, int) { keys += k; });
  // The exact string also fixes the visiting order, "a" before "c".
  EXPECT_EQ(keys, "ac");
  EXPECT_TRUE(map.erase(key));
  EXPECT_FALSE(map.erase(key));
  map.assign({{"x", 1}});
  EXPECT_EQ(map.size(), 1u);
  map.clear();
  EXPECT_TRUE(map.empty());
}

TEST(ConcurrentMap, UpdatesFromManyThreadsAreNotLost) {
  Map map;
  constexpr int kThreads = 8;
  constexpr int kRounds = 500;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Holds every thread until all eight have arrived, so their rounds overlap instead of
      // running one after another.
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        // Each increment depends on the value before it; if two threads could read the same value,
        // one increment would vanish.
        map.update(std::string_view("n"), [](std::optional<int>& slot) { slot = slot.value_or(0) + 1; });
        map.set("t" + std::to_string(t), i);
        (void)map.get(std::string_view("n"));
        (void)map.snapshot();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Eight threads of 500 rounds must leave exactly 4000. The map then holds nine keys: the shared
  // "n" and one per thread.
  EXPECT_EQ(map.get(std::string_view("n")), kThreads * kRounds);
  EXPECT_EQ(map.size(), static_cast<std::size_t>(kThreads + 1));
}

}  // namespace
