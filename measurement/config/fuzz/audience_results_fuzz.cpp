// Feeds arbitrary bytes as an audience's stored current and previous results,
// with a few filter IDs, through the steps that read and rewrite them: bit
// tests and writes, one evaluation's new result with the timestamps cache,
// session-scoped clearing and the bundling cut. Nothing may crash or read
// outside the words, and the rewritten data must keep its invariants.
#include "measurement/config/APMAudience.h"
#include "measurement/config/APMAudienceResults.h"
#include "measurement/config/APMAudienceTimestampsCache.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/FoundationNames.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace measurement;

void check(bool condition) {
  if (!condition) std::abort();
}

// Reads the next little-endian int32 (fewer bytes left: what there is).
std::int32_t takeID(std::span<const std::uint8_t>& bytes) {
  std::uint32_t value = 0;
  const std::size_t count = std::min<std::size_t>(4, bytes.size());
  for (std::size_t i = 0; i < count; ++i) value |= std::uint32_t{bytes[i]} << (8 * i);
  bytes = bytes.subspan(count);
  // Mostly small IDs, so that set bits meet stored words; now and then any.
  return (value & 0x80000000u) ? static_cast<std::int32_t>(value) : static_cast<std::int32_t>(value % 200);
}

void checkWritten(const AudienceResultData& data, std::int32_t filterID, bool result) {
  if (!hasFilterBit(filterID)) return;
  check(data.status.size() == data.results.size());
  check(isFilterBitSet(data.status, filterID));
  check(isFilterTrue(data, filterID) == result);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const auto root = std::filesystem::temp_directory_path() / "audience_results_fuzz";
  std::filesystem::create_directories(root);
  setenv(std::string(platform::kContainerVariable).c_str(), root.c_str(), 1);
  platform::Console::shared().setSink([](const platform::ConsoleLine&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  const std::int32_t filterIDs[] = {takeID(bytes), takeID(bytes), takeID(bytes)};
  const std::uint8_t flags = bytes.empty() ? 0 : bytes.front();
  if (!bytes.empty()) bytes = bytes.subspan(1);
  const std::size_t half = bytes.size() / 2;
  const std::vector<std::uint8_t> current(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(half));
  const std::vector<std::uint8_t> previous(bytes.begin() + static_cast<std::ptrdiff_t>(half), bytes.end());
  const APMFilterResult stored(3, current, previous);

  // One evaluation's result, as the evaluator writes it.
  APMAudienceTimestampsCache cache;
  cache.populateCachedTimestamps(stored, 3);
  const APMEventFilter filter(3, filterIDs[0], "e", {1}, flags & 1, flags & 2, flags & 4);
  cache.addEvaluationTimestamp(filter, static_cast<double>(filterIDs[1]) + 0.5);
  const bool wasTrue = APMAudience::isFilterResult(stored, filterIDs[0]);
  const bool result = (flags & 8) != 0;
  const auto updated = APMAudience::updatedFilterResult(filterIDs[0], 3, stored, result, cache);
  check(updated.previousResults() == previous);
  auto written = AudienceResultData::decode(updated.currentResults());
  check(written.has_value());
  checkWritten(*written, filterIDs[0], result);
  (void)wasTrue;

  // The stored words as they are.
  if (auto decoded = AudienceResultData::decode(current)) {
    for (std::int32_t id : filterIDs) {
      const bool isTrue = isFilterTrue(*decoded, id);
      auto copy = *decoded;
      setFilterResult(copy, id, !isTrue);
      checkWritten(copy, id, !isTrue);
      auto cleared = copy;
      clearFilters(cleared, std::span(&id, 1));
      check(!isFilterBitSet(cleared.status, id) && !isFilterBitSet(cleared.results, id));
    }
    check(AudienceResultData::decode(decoded->encode()) == decoded);
  }

  const auto clearing = clearedAtSessionStart(stored, filterIDs);
  if (clearing.action == SessionClearing::Action::Store) {
    check(clearing.result && clearing.result->previousResults() == current);
    auto cleared = AudienceResultData::decode(clearing.result->currentResults());
    check(cleared && cleared->hasStatus());
    for (std::int32_t id : filterIDs) check(!isFilterBitSet(cleared->status, id));
  }

  BundleSkip skip = BundleSkip::None;
  if (auto bundled = bundledAudience(stored, &skip)) {
    check(skip == BundleSkip::None);
    check(bundled->newAudience == previous.empty());
    check(!(bundled->newAudience && bundled->previous));
    check(bundled->stored.previousResults() == current);
    check(AudienceResultData::decode(bundled->stored.currentResults()) == bundled->current);
    (void)bundled->leafFilterResult().protoBuffer();
  } else {
    check(skip != BundleSkip::None);
  }
  return 0;
}
