// Evaluating one audience filter per event: a prefix, a regular expression
// and a decimal range, beside the floor of the regular-expression case, a
// bare ICU search with a pattern compiled once.

#include "measurement/config/APMAudienceFilters.h"

#include "measurement/wire/NANOFieldAccess.h"

#include "platform/foundation/Console.h"

#include <benchmark/benchmark.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <memory>
#include <string>

namespace {

using namespace measurement;

APMPBFilter stringFilter(std::int32_t type, const char* expression) {
  APMPBStringFilter string;
  apmProtoSetInt32(string, APMPBStringFilter::kMatchType, type);
  apmProtoSetString(string, APMPBStringFilter::kExpression, expression);
  APMPBFilter filter;
  apmProtoSetMessage(filter, APMPBFilter::kStringFilter, string);
  return filter;
}

const APMValue& purchase() {
  static const APMValue value = *APMValue::initWithString(std::string("Purchase of the premium plan"));
  return value;
}

void BM_PrefixIgnoringCase(benchmark::State& state) {
  const APMPBFilter filter = stringFilter(2, "PURCHASE");
  for (auto _ : state) benchmark::DoNotOptimize(evaluateFilter(filter, purchase()));
}
BENCHMARK(BM_PrefixIgnoringCase);

void BM_RegularExpression(benchmark::State& state) {
  const APMPBFilter filter = stringFilter(1, "prem[a-z]+ plan$");
  for (auto _ : state) benchmark::DoNotOptimize(evaluateFilter(filter, purchase()));
}
BENCHMARK(BM_RegularExpression);

void BM_DecimalBetween(benchmark::State& state) {
  APMPBNumberFilter number;
  apmProtoSetInt32(number, APMPBNumberFilter::kComparisonType, 4);
  apmProtoSetString(number, APMPBNumberFilter::kComparisonMin, "10.5");
  apmProtoSetString(number, APMPBNumberFilter::kComparisonMax, "99.25");
  APMPBFilter filter;
  apmProtoSetMessage(filter, APMPBFilter::kNumberFilter, number);
  const APMValue value = APMValue::initWithInt64(42);
  for (auto _ : state) benchmark::DoNotOptimize(evaluateFilter(filter, value));
}
BENCHMARK(BM_DecimalBetween);

// The floor: ICU alone, its pattern compiled once, the text already UTF-16.
void BM_BareIcuFind(benchmark::State& state) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError where;
  std::unique_ptr<icu::RegexPattern> pattern(
      icu::RegexPattern::compile(icu::UnicodeString("prem[a-z]+ plan$"), UREGEX_CASE_INSENSITIVE, where, status));
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(*purchase().stringValue());
  std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(text, status));
  for (auto _ : state) {
    matcher->reset(text);
    benchmark::DoNotOptimize(matcher->find(status));
  }
}
BENCHMARK(BM_BareIcuFind);

}  // namespace

int main(int argc, char** argv) {
  // Filters that cannot be evaluated would log; none of these do.
  platform::Console::shared().setSink([](const platform::ConsoleLine&) {});
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
