/*
 * Checks the text forms that log messages and their context values take for the console and for
 * health monitoring. Levels map to labels and flags, context values are reduced to coarse forms
 * that hide their content, and exceptions are reduced to a stack symbol. The later cases combine
 * these forms into whole messages and keys.
 */
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/MonitorFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace measurement {
namespace {

using namespace monitor_format;

TEST(MonitorFormat, LevelTable) {
  struct Case {
    std::int64_t level;
    std::optional<std::string_view> label;
    int vendorLevel;
    bool silent;
    bool monitorable;
  };
  // Levels 0 to 2 are errors and 3 to 5 warnings; in each group the second is monitorable and the
  // third is silent as well. Level 8 has no label but logs like 7, while -1, 9 and 1000 behave
  // like 5 without a label.
  const Case kCases[] = {
      {0, "ERROR", 3, false, false},   {1, "ERROR", 3, false, true},
      {2, "ERROR", 3, true, true},     {3, "WARNING", 4, false, false},
      {4, "WARNING", 4, false, true},  {5, "WARNING", 4, true, true},
      {6, "NOTICE", 5, false, false},  {7, "DEBUG", 7, false, false},
      {8, std::nullopt, 7, false, false}, {9, std::nullopt, 4, true, true},
      {1000, std::nullopt, 4, true, true}, {-1, std::nullopt, 4, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(logLevelDescriptionFromLogLevel(c.level), c.label);
    EXPECT_EQ(vendorLevelFromLogLevel(c.level), c.vendorLevel);
    EXPECT_EQ(isSilentLevel(c.level), c.silent);
    EXPECT_EQ(isMonitorableLevel(c.level), c.monitorable);
  }
}

TEST(MonitorFormat, ContextEncoding) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    LogContext context;
    std::string encoded;
  };
  // Whole numbers of up to two digits are kept, and longer ones widen to the range with the same
  // digit count, so 150 gives "100...999". Fractions are cut off first: 0.5 gives "0", but 99.5
  // lies beyond 99 and gives "10...99". Text becomes "-" even when empty, and NaN and the
  // infinities become "?".
  const Case kCases[] = {
      {LogContext(), ""},
      {"abc", "-"},
      {std::string(), "-"},
      {0, "0"},
      {5, "5"},
      {-99, "-99"},
      {99, "99"},
      {-100, "-999...-100"},
      {100, "100...999"},
      {123, "100...999"},
      {150, "100...999"},
      {1000, "1000...9999"},
      {-4500, "-9999...-1000"},
      {std::int64_t{999'999'999'999'999'999}, "100000000000000000...999999999999999999"},
      {std::int64_t{1'000'000'000'000'000'000}, "1000000000000000000...9999999999999999999"},
      {std::numeric_limits<std::int64_t>::max(), "1000000000000000000...9999999999999999999"},
      {std::numeric_limits<std::int64_t>::min(), "-9999999999999999999...-1000000000000000000"},
      {std::numeric_limits<std::uint64_t>::max(), "10000000000000000000...99999999999999999999"},
      {true, "1"},
      {0.5, "0"},
      {-0.5, "0"},
      {150.7, "100...999"},
      {99.0, "99"},
      {99.5, "10...99"},
      {-99.5, "-99...-10"},
      {-1e300, "-9999999999999999999...-1000000000000000000"},
      {std::nan(""), "?"},
      {inf, "?"},
      {-inf, "?"},
      {apmErrorWithCode(1, "x", "ctx"), std::string(kAPMErrorDomain)},
      {Error{}, "-"},
      {APMException{"NSRangeException", "out of range", {}}, "NSRangeException"},
      {LogContext::object("NSDictionary", "{}"), "?"},
  };
  for (const Case& c : kCases) {
    // Names the failing row by its readable value, since all rows share one expectation.
    SCOPED_TRACE(c.context.description());
    EXPECT_EQ(encodedStringWithContextObject(c.context), c.encoded);
  }
}

TEST(MonitorFormat, ContextArraysAndConsoleText) {
  // The null entry encodes to nothing but keeps its separator, which is why the encoded lists end
  // in a comma.
  LogContexts contexts{"abc", 5, 150, nullptr};
  EXPECT_EQ(encodedStringWithContextArray(contexts, false), "-,5,100...999,");
  EXPECT_EQ(encodedStringWithContextArray(contexts, true), "-, 5, 100...999, ");
  EXPECT_EQ(encodedStringWithContextArray({}, true), "");

  // The last argument selects the encoded form; without it the values appear in full and null
  // prints as "(nil)".
  EXPECT_EQ(stringWithLogMessage("Failed", contexts, false), "Failed: abc, 5, 150, (nil)");
  EXPECT_EQ(stringWithLogMessage("Failed", contexts, true), "Failed: -, 5, 100...999, ");
  EXPECT_EQ(stringWithLogMessage("Plain", {}, true), "Plain");
  EXPECT_EQ(stringWithLogMessage(std::nullopt, {}, false), "(Message was nil)");
  EXPECT_EQ(stringWithLogMessage("", {1}, false), "(Message was empty): 1");
  // The percent sign must come through unchanged, so the message is not treated as a format
  // string.
  EXPECT_EQ(stringWithLogMessage("100%", {0.25}, false), "100%: 0.25");

  int marker = 0;
  std::string opaque = LogContext::object("APMThing", std::nullopt, &marker).description();
  // The address differs from run to run, so only the start and the closing bracket are compared.
  EXPECT_EQ(opaque.rfind("<APMThing 0x", 0), 0u) << opaque;
  EXPECT_EQ(opaque.back(), '>');
}

TEST(MonitorFormat, LastAPMSymbolOfException) {
  const std::vector<std::string> stack{
      "0   CoreFoundation  0x0000000180 __exceptionPreprocess + 164",
      "1   libobjc.A.dylib 0x0000000181 objc_exception_throw + 60",
      "2   CoreFoundation  0x0000000182 -[__NSArrayM objectAtIndex:] + 20",
      "3   Pellor          0x0000000183 -[APMDatabase readRows] + 88",
      "4   Pellor          0x0000000184 apmHelper + 12",
  };
  APMException exception{"NSRangeException", "index 3 beyond bounds", stack};
  // Frames 3 and 4 both qualify, and the one nearer the throw wins. Image name, address and offset
  // are stripped from the line.
  EXPECT_EQ(lastAPMSymbolFromException(&exception), "-[APMDatabase readRows]");
  EXPECT_EQ(encodedStringWithContextObject(exception), "-[APMDatabase readRows]");
  EXPECT_EQ(LogContext(exception).description(), "-[APMDatabase readRows]: index 3 beyond bounds");

  // The lowercase "apm" prefix counts as well, so the plain function is found once the method's
  // frame is gone.
  exception.callStackSymbols = {stack[0], stack[1], stack[4]};
  EXPECT_EQ(lastAPMSymbolFromException(&exception), "apmHelper");
  // With no matching frame left, the exception's own name is the fallback.
  exception.callStackSymbols = {stack[0], stack[1], stack[2]};
  EXPECT_EQ(lastAPMSymbolFromException(&exception), "NSRangeException");
  exception.callStackSymbols = {stack[3], stack[3]};  // fewer than three lines
  EXPECT_EQ(lastAPMSymbolFromException(&exception), "NSRangeException");
  EXPECT_EQ(lastAPMSymbolFromException(nullptr), std::nullopt);
}

TEST(MonitorFormat, HealthKeyAndCode) {
  // The letter follows the level's label: 1 gives E for ERROR, 4 gives W for WARNING, and 9, which
  // has no label, gives "?".
  EXPECT_EQ(monitoringDataKey("Failed to rollback transaction", 1, 110100),
            "1E_110100:Failed to rollback transaction");
  EXPECT_EQ(monitoringDataKey("m", 4, 7), "1W_7:m");
  EXPECT_EQ(monitoringDataKey("m", 9, 7), "1?_7:m");
  // Codes are padded with zeros to six digits, so 24000 becomes 024000 and 800001 stays as it is.
  EXPECT_EQ(formattedMessageCode(24000), "I-MEA024000");
  EXPECT_EQ(formattedMessageCode(800001), "I-MEA800001");
}

}  // namespace
}  // namespace measurement
