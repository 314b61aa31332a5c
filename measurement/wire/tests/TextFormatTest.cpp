/*
 * Checks the text that apmProtoTextFormat writes for a message. Most tests fill slots of the probe
 * type directly through messageInfo(), which reaches kinds and raw values without the typed
 * setters. The last test builds a real batch with those setters and compares its text before
 * encoding and after decoding. Expected texts are complete, so field order, indentation and the
 * final newline are all checked.
 */
#include "measurement/wire/NANOTextFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "ProbeTypes.h"
#include "measurement/wire/APMPBMessages.h"
#include "measurement/wire/NANOFieldAccess.h"

namespace measurement {
namespace {

using namespace wiretest;  // the probe types and field IDs

// Builds the nested message by hand; the signed value goes in as its 64-bit two's complement
// pattern, so -7 has to come back out as -7.
NANOMessageInfo leafInfo(int64_t value) {
  NANOMessageInfo info(kLeafType);
  info.slot(0) = static_cast<uint64_t>(value);
  return info;
}

TEST(TextFormat, EverySingleKindStandsOnALineInSlotOrder) {
  NANOMessageBase probe(kProbeType);
  NANOMessageInfo& info = *probe.messageInfo();
  info.slot(kSingleBool) = uint64_t{1};
  // Read as a signed 32-bit number, 0xFFFFFFFE is -2.
  info.slot(kSingleEnum) = uint64_t{0xFFFFFFFE};  // cells keep the low 32 bits
  info.slot(kSingleInt32) = uint64_t{0x80000000};
  // The field is unsigned, so the set top bit must not turn the number negative: 4294967295, not
  // -1.
  info.slot(kSingleUInt32) = uint64_t{0xFFFFFFFF};
  info.slot(kSingleInt64) = static_cast<uint64_t>(std::numeric_limits<int64_t>::min());
  info.slot(kSingleUInt64) = std::numeric_limits<uint64_t>::max();
  // Has to be formatted as a float; widened to double first, the shortest text would be
  // 0.10000000149011612.
  info.slot(kSingleFloat) = 0.1f;
  info.slot(kSingleDouble) = 2.5;
  info.slot(kSingleString) = std::string("grüße");
  info.slot(kSingleMessage) = NANOSubmessage(leafInfo(-7));
  // The length is passed because the text starts with a zero byte, at which the constructor
  // without a length would stop.
  info.slot(kSingleBytes) = std::string("\x00\xff", 2);
  EXPECT_EQ(apmProtoTextFormat(probe),
            "single_bool: true\n"
            "single_enum: -2\n"
            "single_int32: -2147483648\n"
            "single_uint32: 4294967295\n"
            "single_int64: -9223372036854775808\n"
            "single_uint64: 18446744073709551615\n"
            "single_float: 0.1\n"
            "single_double: 2.5\n"
            "single_string: \"grüße\"\n"
            "single_message {\n"
            "  value: -7\n"
            "}\n"
            "single_bytes: \"\\000\\377\"\n");
}

TEST(TextFormat, RepeatedFieldsGiveALineAnElementAndEmptyOnesNone) {
  NANOMessageBase probe(kProbeType);
  NANOMessageInfo& info = *probe.messageInfo();
  info.slot(kSingleBool) = uint64_t{0};  // present and false is still written
  info.slot(kRepeatedBool) = NANOArray(std::vector<uint64_t>{1, 0});
  info.slot(kRepeatedInt32) = NANOArray(std::vector<uint64_t>{0xFFFFFFFF});
  // Negative zero compares equal to zero, yet its sign has to appear in the text.
  info.slot(kRepeatedDouble) = NANOArray(std::vector<double>{1.0, -0.0});
  info.slot(kRepeatedString) = NANOArray(std::vector<std::string>{"a", ""});
  // The middle element has no field set and still gets its pair of braces, so the number of
  // elements stays readable.
  info.slot(kRepeatedMessage) =
      NANOArray(std::vector<NANOMessageInfo>{leafInfo(1), NANOMessageInfo(kLeafType), leafInfo(3)});
  EXPECT_EQ(apmProtoTextFormat(probe),
            "single_bool: false\n"
            "repeated_bool: true\n"
            "repeated_bool: false\n"
            "repeated_int32: -1\n"
            "repeated_double: 1\n"
            "repeated_double: -0\n"
            "repeated_string: \"a\"\n"
            "repeated_string: \"\"\n"
            "repeated_message {\n"
            "  value: 1\n"
            "}\n"
            "repeated_message {\n"
            "}\n"
            "repeated_message {\n"
            "  value: 3\n"
            "}\n");
  // The indent goes before every line, nested ones included.
  NANOMessageBase nested(kProbeType);
  nested.messageInfo()->slot(kSingleMessage) = NANOSubmessage(leafInfo(5));
  // The nested line gets the starting indent of 4 plus 2 for its level.
  EXPECT_EQ(apmProtoTextFormat(nested, 4), "    single_message {\n      value: 5\n    }\n");
}

TEST(TextFormat, NothingPresentGivesNoText) {
  NANOMessageBase empty(kProbeType);
  EXPECT_EQ(apmProtoTextFormat(empty), "");
  EXPECT_EQ(apmProtoTextFormat(empty, 2), "");
  // Leaves the source object without message info, which the formatter has to accept as nothing
  // present.
  NANOMessageBase moved(std::move(empty));
  EXPECT_EQ(apmProtoTextFormat(empty), "");  // NOLINT: the moved-from object has no message info
}

TEST(TextFormat, TextsAreQuotedWithEscapesAndNumbersReadBack) {
  struct Case {
    // The slot to fill, a ProbeField enumerator.
    int32_t field;
    NANOSlot value;
    // The expected line without its newline, which the loop adds.
    const char* text;
  };
  // In the invalid UTF-8 case 0xc3 announces a second byte that "(" cannot be, so 0xc3 becomes
  // octal 303 while the printable "(" stays. The bytes field escapes "é" as \303\251 although it
  // is valid UTF-8. Numbers use the shortest digits that read back to the same value.
  const Case cases[] = {
      {kSingleString, std::string("say \"hi\"\\"), R"(single_string: "say \"hi\"\\")"},
      {kSingleString, std::string("a\nb\r\tc\x01"), R"(single_string: "a\nb\r\tc\001")"},
      // Text that is not UTF-8 is shown byte by byte, as bytes are.
      {kSingleString, std::string("\xc3(", 2), R"(single_string: "\303(")"},
      {kSingleBytes, std::string("é"), R"(single_bytes: "\303\251")"},
      {kSingleDouble, 0.1, "single_double: 0.1"},
      {kSingleDouble, 1e300, "single_double: 1e+300"},
      {kSingleDouble, -1.0 / 3, "single_double: -0.3333333333333333"},
      {kSingleDouble, std::nan(""), "single_double: nan"},
      {kSingleDouble, -std::numeric_limits<double>::infinity(), "single_double: -inf"},
      {kSingleFloat, std::numeric_limits<float>::infinity(), "single_float: inf"},
      {kSingleFloat, 16777216.0f, "single_float: 16777216"},
  };
  for (const Case& c : cases) {
    // A fresh message for each case, so that only the one field is present and the text is a
    // single line.
    NANOMessageBase probe(kProbeType);
    probe.messageInfo()->slot(c.field) = c.value;
    EXPECT_EQ(apmProtoTextFormat(probe), std::string(c.text) + "\n");
  }
}

// Builds the batch from the innermost message outwards, so each part is filled before it is added
// to its parent.
TEST(TextFormat, ABatchReadsTheSameBeforeAndAfterTheWire) {
  APMPBEventParam parameter;
  apmProtoSetString(parameter, APMPBEventParam::kName, "error_case");
  apmProtoSetString(parameter, APMPBEventParam::kStringValue, "inputParameterError");
  APMPBEvent event;
  apmProtoAddMessage(event, APMPBEvent::kParams, parameter);
  apmProtoSetString(event, APMPBEvent::kName, "quex_got_error");
  apmProtoSetInt64(event, APMPBEvent::kTimestampMillis, 1765666800250);
  APMPBUserAttribute attribute;
  apmProtoSetString(attribute, APMPBUserAttribute::kName, "level");
  apmProtoSetDouble(attribute, APMPBUserAttribute::kDoubleValue, 2.5);
  APMPBMeasurementBundle bundle;
  apmProtoSetInt32(bundle, APMPBMeasurementBundle::kProtocolVersion, 1);
  apmProtoAddMessage(bundle, APMPBMeasurementBundle::kEvents, event);
  apmProtoAddMessage(bundle, APMPBMeasurementBundle::kUserAttributes, attribute);
  APMPBMeasurementBatch batch;
  apmProtoAddMessage(batch, APMPBMeasurementBatch::kBundles, bundle);

  // Fields come in slot order, so params stands before name in an event.
  const std::string expected =
      "bundles {\n"
      "  protocol_version: 1\n"
      "  events {\n"
      "    params {\n"
      "      name: \"error_case\"\n"
      "      string_value: \"inputParameterError\"\n"
      "    }\n"
      "    name: \"quex_got_error\"\n"
      "    timestamp_millis: 1765666800250\n"
      "  }\n"
      "  user_attributes {\n"
      "    name: \"level\"\n"
      "    double_value: 2.5\n"
      "  }\n"
      "}\n";
  EXPECT_EQ(apmProtoTextFormat(batch), expected);
  const auto bytes = batch.protoBuffer();
  // Has to end the test when encoding fails, because the result is dereferenced next.
  ASSERT_TRUE(bytes);
  const auto decoded = APMPBMeasurementBatch::initWithBuffer(*bytes);
  ASSERT_TRUE(decoded);
  // The same text after decoding shows that values, presence and element order survived the round
  // trip.
  EXPECT_EQ(apmProtoTextFormat(*decoded), expected);
}

}  // namespace
}  // namespace measurement
