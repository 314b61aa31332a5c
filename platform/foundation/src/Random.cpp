/*
 * Draws random numbers and bytes from the kernel or from a seeded sequence that repeats for the
 * same seed. The shared helpers build on the two sources' next and fill.
 */
#include "platform/foundation/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace platform {

std::uint64_t Random::uniform(std::uint64_t bound) {
  if (bound == 0) {
    return 0;
  }
  // Values below `threshold` would make the low residues more likely: 2^64
  // mod bound of them are rejected, so every residue has the same count.
  const std::uint64_t threshold = (0 - bound) % bound;
  for (;;) {
    std::uint64_t value = next();
    if (value >= threshold) {
      return value % bound;
    }
  }
}

std::vector<std::uint8_t> Random::bytes(std::size_t count) {
  std::vector<std::uint8_t> out(count);
  fill(out);
  return out;
}

SystemRandom& SystemRandom::shared() {
  // Released on purpose: never destroyed, it still works during static destruction.
  static SystemRandom* const random = std::make_unique<SystemRandom>().release();
  return *random;
}

std::uint64_t SystemRandom::next() {
  std::uint8_t buffer[sizeof(std::uint64_t)];
  fill(buffer);
  std::uint64_t value;
  std::memcpy(&value, buffer, sizeof value);
  return value;
}

void SystemRandom::fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  // getrandom may deliver fewer bytes than asked, so the loop continues after them.
  while (done < out.size()) {
    ssize_t got = getrandom(out.data() + done, out.size() - done, 0);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    done += static_cast<std::size_t>(got);
  }
}

SeededRandom::SeededRandom(std::uint64_t seed) : state_(seed) {}

// Callers hold mutex_, since this advances state_.
std::uint64_t SeededRandom::step() {
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t SeededRandom::next() {
  std::lock_guard lock(mutex_);
  return step();
}

void SeededRandom::fill(std::span<std::uint8_t> out) {
  std::lock_guard lock(mutex_);
  std::size_t done = 0;
  while (done < out.size()) {
    std::uint64_t value = step();
    // Low byte first, whatever the machine's byte order. Unused bytes of the last step are
    // dropped.
    for (int i = 0; i < 8 && done < out.size(); ++i, ++done) {
      out[done] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }
}

}  // namespace platform
