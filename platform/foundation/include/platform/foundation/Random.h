#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

namespace platform {

// A source of random numbers. Implementations are thread-safe.
class Random {
 public:
  Random() = default;
  Random(const Random&) = delete;
  Random& operator=(const Random&) = delete;
  virtual ~Random() = default;

  // A value uniform over all 64-bit values.
  virtual std::uint64_t next() = 0;
  // Fills `out` with random bytes.
  virtual void fill(std::span<std::uint8_t> out) = 0;

  // A value uniform in [0, bound), without modulo bias; 0 when bound is 0.
  std::uint64_t uniform(std::uint64_t bound);
  // `count` random bytes.
  std::vector<std::uint8_t> bytes(std::size_t count);
};

// The kernel's generator (getrandom). Throws std::system_error when the
// kernel cannot supply bytes.
class SystemRandom final : public Random {
 public:
  // The process-wide instance; never destroyed.
  static SystemRandom& shared();

  std::uint64_t next() override;
  void fill(std::span<std::uint8_t> out) override;
};

// A deterministic generator for tests: the same seed gives the same
// sequence on every machine (SplitMix64).
class SeededRandom final : public Random {
 public:
  explicit SeededRandom(std::uint64_t seed);

  std::uint64_t next() override;
  void fill(std::span<std::uint8_t> out) override;

 private:
  std::uint64_t step();

  std::mutex mutex_;
  std::uint64_t state_;
};

}  // namespace platform
