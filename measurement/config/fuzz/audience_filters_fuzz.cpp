// Decodes arbitrary bytes as an audience definition, validates it and
// evaluates every filter against a few fixed events, counts and property
// values. Nothing may crash, and no filter may run unbounded.
#include "measurement/config/APMAudienceFilters.h"
#include "measurement/config/APMRemoteConfig.h"

#include "measurement/foundation/APMEventAggregates.h"
#include "measurement/foundation/APMValue.h"
#include "measurement/foundation/testing/QuietMonitor.h"

#include "measurement/wire/NANOFieldAccess.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/NoDestructor.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace measurement;

// One shared pool, built once, feeds both parameters() and the direct evaluations below. It mixes
// integer and double extremes, NaN and infinity with a numeric string, a non-ASCII one and an
// empty array. The 4096 a's ending in b give a pattern such as (a+)+$ much to backtrack over.
const std::vector<APMValue>& values() {
  static const std::vector<APMValue> all = {
      APMValue::initWithInt64(0),
      APMValue::initWithInt64(42),
      APMValue::initWithInt64(std::numeric_limits<std::int64_t>::min()),
      APMValue::initWithDouble(0.30000000000000004),
      APMValue::initWithDouble(-1e308),
      APMValue::initWithDouble(NAN),
      APMValue::initWithDouble(INFINITY),
      *APMValue::initWithString(std::string("42")),
      *APMValue::initWithString(std::string("Purchase")),
      *APMValue::initWithString(std::string("stra\xC3\x9F" "e")),
      *APMValue::initWithString(std::string(4096, 'a') + "b"),
      APMValue::initWithArray(APMValue::Array{}),
  };
  return all;
}

// Gives every parameter the filter names a value, so that its parameter filters have something to
// look up. The pool is dealt out in order and wraps around. A repeated name still uses up a value
// and the last one wins: for names x, y, x the event carries x = INT64_MIN and y = 42.
APMParameters parameters(const APMPBEventFilter& filter) {
  APMParameters result;
  std::size_t next = 0;
  for (const auto& parameter : apmProtoGetMessageArray<APMPBFilter>(filter, APMPBEventFilter::kFilters)) {
    if (auto name = apmProtoGetString(parameter, APMPBFilter::kParamName)) {
      result.insert_or_assign(*name, values()[next++ % values().size()]);
    }
  }
  return result;
}

testing::QuietMonitor& quietMonitor() {
  static platform::NoDestructor<testing::QuietMonitor> monitor;
  return *monitor;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Called only to construct the monitor before the first input runs.
  quietMonitor();
  platform::Console::shared().setSink([](const platform::ConsoleLine&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto audience = APMPBAudience::initWithBuffer(std::span(data, size));
  if (!audience) return 0;
  static APMRemoteConfig config(std::nullopt);
  Error error;
  // The answer is deliberately unused: filters of a refused definition are evaluated as well, so
  // evaluation has to cope with operands and patterns that validation rejects.
  validateAudienceDefinition(*audience, {1, 2, 3}, config, &error);

  for (const auto& filter : apmProtoGetMessageArray<APMPBEventFilter>(*audience, APMPBAudience::kEventFilters)) {
    const std::string name = apmProtoGetString(filter, APMPBEventFilter::kEventName).value_or("purchase");
    const auto eventParameters = parameters(filter);
    for (auto [lifetime, session] : {std::pair{1, 1}, {std::numeric_limits<std::int32_t>::max(), 0}}) {
      // value_or covers only an absent name. A present but empty one becomes "e" for the
      // aggregates, while the filter is still given the empty name.
      auto aggregates = APMEventAggregates::initWithName(name.empty() ? "e" : name, lifetime, 0, session, 0);
      if (aggregates) evaluateEventFilter(filter, name, eventParameters, *aggregates);
    }
    // Also reaches filters without a parameter name, which parameters() skips, and pairs each
    // filter with every value.
    for (const auto& parameter : apmProtoGetMessageArray<APMPBFilter>(filter, APMPBEventFilter::kFilters)) {
      for (const auto& value : values()) evaluateFilter(parameter, value);
    }
  }
  for (const auto& filter : apmProtoGetMessageArray<APMPBPropertyFilter>(*audience, APMPBAudience::kPropertyFilters)) {
    const std::string name = apmProtoGetString(filter, APMPBPropertyFilter::kPropertyName).value_or("level");
    for (const auto& value : values()) {
      if (auto property = APMUserAttribute::initWithOrigin("app", name, value, 0)) {
        evaluatePropertyFilter(filter, *property);
      }
      // Outside the property check, so the inner filter meets the value even when no attribute
      // could be formed from it.
      if (auto inner = apmProtoGetMessage<APMPBFilter>(filter, APMPBPropertyFilter::kFilter)) {
        evaluateFilter(*inner, value);
      }
    }
  }
  // What the input logged is counted before the next input starts.
  quietMonitor().flush();
  return 0;
}
