/*
 * Draws a 64-bit integer from a random source, the shared system one by default, and logs a failed
 * draw instead of passing the exception on.
 */
#include "measurement/foundation/APMNumericUtil.h"

#include "ValueLog.h"

#include "platform/foundation/Random.h"

#include <array>
#include <cstring>
#include <exception>

namespace measurement {
namespace {
constexpr std::int64_t kCodeRandomFailed = 26004;
constexpr std::string_view kRandomFailed = "Unable to generate random integer";
}  // namespace

std::int64_t APMNumericUtil::randomInt64() { return randomInt64(platform::SystemRandom::shared()); }

std::int64_t APMNumericUtil::randomInt64(platform::Random& source) {
  std::array<std::uint8_t, 8> bytes{};
  try {
    source.fill(bytes);
  } catch (const std::exception& error) {
    value_log::log(5, kCodeRandomFailed, kRandomFailed, {LogContext(std::string(error.what()))});
    // Zero can also be a genuine draw, so a caller cannot tell failure from the result alone.
    return 0;
  }
  std::int64_t value = 0;
  // All 64 bits are used, so negative values are possible.
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

}  // namespace measurement
