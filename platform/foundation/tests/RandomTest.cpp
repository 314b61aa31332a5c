/*
 * Checks the bounded draw against a scripted source, and the seeded and system sources for
 * repeatability, spread and length. The scripted source makes rejection visible: the values left
 * over show how many draws `uniform` took. Statistical checks use fixed seeds, so their outcome is
 * the same on each run.
 */
#include "platform/foundation/Random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

namespace platform {
namespace {

// Answers the values it was given, in order.
class ScriptedRandom final : public Random {
 public:
  explicit ScriptedRandom(std::deque<std::uint64_t> values) : values_(std::move(values)) {}
  // Taking from an empty deque is undefined, so a script must hold at least as many values as the
  // test draws.
  std::uint64_t next() override {
    std::uint64_t value = values_.front();
    values_.pop_front();
    return value;
  }
  void fill(std::span<std::uint8_t>) override {}
  std::size_t left() const { return values_.size(); }

 private:
  std::deque<std::uint64_t> values_;
};

TEST(RandomTest, UniformRejectsTheBiasedLowRange) {
  // For bound 2^63 + 1 the values below 2^63 - 1 would map twice onto the
  // low residues; they are drawn again.
  const std::uint64_t bound = (1ULL << 63) + 1;
  // 2^64 mod (2^63 + 1) is 2^63 - 1, so 5 and 2^63 - 2 are both rejected. The third value is kept:
  // (2^63 + 10) mod (2^63 + 1) = 9.
  ScriptedRandom random({5, (1ULL << 63) - 2, (1ULL << 63) + 10});
  EXPECT_EQ(random.uniform(bound), 9u);
  EXPECT_EQ(random.left(), 0u);

  // A power of two rejects nothing.
  ScriptedRandom exact({0xFFFF'FFFF'FFFF'FFFFULL});
  EXPECT_EQ(exact.uniform(16), 15u);

  // With nothing scripted, a bound of 0 has to return before drawing.
  ScriptedRandom none({});
  EXPECT_EQ(none.uniform(0), 0u);
}

TEST(RandomTest, SeededSequenceIsReproducibleAndSpreadsEvenly) {
  SeededRandom a(42);
  SeededRandom b(42);
  SeededRandom c(43);
  std::vector<std::uint64_t> fromA, fromB, fromC;
  for (int i = 0; i < 8; ++i) {
    fromA.push_back(a.next());
    fromB.push_back(b.next());
    fromC.push_back(c.next());
  }
  EXPECT_EQ(fromA, fromB);
  EXPECT_NE(fromA, fromC);

  SeededRandom random(7);
  std::array<int, 6> counts{};
  constexpr int kDraws = 60'000;
  for (int i = 0; i < kDraws; ++i) {
    std::uint64_t value = random.uniform(6);
    ASSERT_LT(value, 6u);
    ++counts[value];
  }
  for (int count : counts) {
    // 10,000 draws are expected for each value, give or take 1,000. The standard deviation is
    // about 91, so only a real skew falls outside.
    EXPECT_NEAR(count, kDraws / 6, kDraws / 60);
  }
}

TEST(RandomTest, BytesHaveTheAskedLength) {
  SeededRandom seeded(1);
  // The lengths lie around the 8 bytes of one `next()` value: none, part of one, exactly one, and
  // one or more with a remainder.
  for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 33u}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(seeded.bytes(length).size(), length);
    EXPECT_EQ(SystemRandom::shared().bytes(length).size(), length);
  }
  // The same seed fills the same bytes, whatever the split into calls.
  SeededRandom whole(9), split(9);
  std::vector<std::uint8_t> all = whole.bytes(16);
  std::vector<std::uint8_t> first = split.bytes(8), second = split.bytes(8);
  first.insert(first.end(), second.begin(), second.end());
  EXPECT_EQ(all, first);

  std::vector<std::uint8_t> system = SystemRandom::shared().bytes(32);
  // Fails if the buffer is left zeroed; 32 random bytes are all zero with a chance of 2^-256.
  EXPECT_TRUE(std::any_of(system.begin(), system.end(), [](std::uint8_t b) { return b != 0; }));
  EXPECT_NE(SystemRandom::shared().next(), SystemRandom::shared().next());
}

}  // namespace
}  // namespace platform
