/*
 * Exercises the functions that get, set, test and clear message fields, mostly on a Probe message
 * whose fields cover single and repeated kinds. A table of accessor pairs is run against each
 * Probe field first; later tests go into presence, raw cell contents, strings, submessages, array
 * conversion and copying. Almost every step pairs a call with log.take(), because these functions
 * report a refusal as a log line and a neutral result. A take also empties the capture, so a step
 * that skips it passes its lines on to the next check. The last two tests cover NANONumber's
 * conversions and the log's default output, without the Probe fixture.
 */
#include "measurement/wire/NANOFieldAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ProbeTypes.h"
#include "WireTestSupport.h"
#include "WireTexts.h"
#include "measurement/wire/MessageTypes.h"
#include "platform/testing/MalformedUtf8.h"

namespace measurement {
namespace {

using namespace wiretest;  // the probe types and field IDs

// Fills one of the printf-style refusal texts, which must consume the message name first and the
// field ID second. snprintf cuts the result at 255 characters, so a longer text would no longer
// match the logged line.
std::string format(const char* format, const char* name, int32_t field) {
  char line[256];
  std::snprintf(line, sizeof line, format, name, field);
  return line;
}

// Returns a Leaf message whose field 0 holds the given int64. Different values give unequal
// messages, which is how the tests tell an original from a copy or a replacement.
NANOMessageBase leaf(int64_t value) {
  NANOMessageBase message(kLeafType);
  apmProtoSetInt64(message, 0, value);
  return message;
}

// GoogleTest constructs this fixture anew for each test, so probe starts with no field set and
// nothing one test stores reaches another. Members are built in declaration order, so log exists
// before probe and outlives it.
class FieldAccess : public ::testing::Test {
 protected:
  // Successive checks depend on take() returning just the lines logged since the previous take.
  LogCapture log;
  NANOMessageBase probe{kProbeType};
};

// One scalar accessor pair: which fields it takes, its refusal line, and a
// set-then-get round trip that answers whether the value came back.
struct Accessor {
  const char* name;
  // Field IDs this pair must handle. On the other Probe fields both the getter and the setter must
  // log the refusal and change nothing.
  std::set<int32_t> accepts;
  // A printf pattern for format(); the getter and the setter share the same text.
  const char* refusal;
  // True when the getter answers false, zero or no value, which is what it must return on a
  // refusal as well as on an unset single field.
  std::function<bool(const NANOMessageBase&, int32_t)> getReturnsNeutral;
  std::function<void(NANOMessageBase&, int32_t)> set;
  // Compares with the constant that the set function of the same entry stores, so it means
  // something only after that call.
  std::function<bool(const NANOMessageBase&, int32_t)> getReturnsSetValue;
};

// The 32-bit entry stores -5 in an unsigned field too and must read -5 back. The array entry
// accepts the field without an element type because it stores an empty array, so no element needs
// converting.
const std::vector<Accessor>& accessors() {
  // Built on the first call and kept for the rest of the run, so the returned reference stays
  // valid while the test loops over it.
  static const std::vector<Accessor> kAccessors = {
      {"Bool", {kSingleBool}, texts::kNotBool,
       [](auto& m, int32_t f) { return apmProtoGetBool(m, f) == false; },
       [](auto& m, int32_t f) { apmProtoSetBool(m, f, true); },
       [](auto& m, int32_t f) { return apmProtoGetBool(m, f) == true; }},
      {"Int32", {kSingleEnum, kSingleInt32, kSingleUInt32}, texts::kNotInt32,
       [](auto& m, int32_t f) { return apmProtoGetInt32(m, f) == 0; },
       [](auto& m, int32_t f) { apmProtoSetInt32(m, f, -5); },
       [](auto& m, int32_t f) { return apmProtoGetInt32(m, f) == -5; }},
      {"Int64", {kSingleInt64, kSingleUInt64}, texts::kNotInt64,
       [](auto& m, int32_t f) { return apmProtoGetInt64(m, f) == 0; },
       [](auto& m, int32_t f) { apmProtoSetInt64(m, f, std::numeric_limits<int64_t>::min()); },
       [](auto& m, int32_t f) {
         // The minimum is 0x8000000000000000, whose low 32 bits are zero. An accessor that kept
         // only 32 bits would read back 0 and fail here.
         return apmProtoGetInt64(m, f) == std::numeric_limits<int64_t>::min();
       }},
      {"Double", {kSingleDouble}, texts::kNotDouble,
       [](auto& m, int32_t f) { return apmProtoGetDouble(m, f) == 0.0; },
       [](auto& m, int32_t f) { apmProtoSetDouble(m, f, -2.5); },
       [](auto& m, int32_t f) { return apmProtoGetDouble(m, f) == -2.5; }},
      {"String", {kSingleString}, texts::kNotString,
       [](auto& m, int32_t f) { return !apmProtoGetString(m, f); },
       [](auto& m, int32_t f) { apmProtoSetString(m, f, "h\xc3\xa9llo"); },
       [](auto& m, int32_t f) { return apmProtoGetString(m, f) == "h\xc3\xa9llo"; }},
      {"Message", {kSingleMessage}, texts::kNotMessage,
       [](auto& m, int32_t f) { return !apmProtoGetMessage(m, f, &kLeafType); },
       [](auto& m, int32_t f) { apmProtoSetMessage(m, f, leaf(7)); },
       [](auto& m, int32_t f) { return apmProtoGetMessage(m, f, &kLeafType) == leaf(7); }},
      {"Array",
       {kRepeatedBool, kRepeatedEnum, kRepeatedInt32, kRepeatedUInt32, kRepeatedInt64,
        kRepeatedUInt64, kRepeatedFloat, kRepeatedDouble, kRepeatedString, kRepeatedMessage,
        kRepeatedBytes, kRepeatedUntyped},
       texts::kNotRepeated,
       [](auto& m, int32_t f) { return !apmProtoGetArray(m, f, &kLeafType); },
       [](auto& m, int32_t f) { apmProtoSetArray(m, f, std::vector<NANOObject>{}); },
       [](auto& m, int32_t f) { return apmProtoGetArray(m, f, &kLeafType)->empty(); }},
  };
  return kAccessors;
}

// Tries each accessor on each Probe field and then on IDs outside the range. A new message per
// combination means a refused set can be checked by comparing with an untouched Probe.
TEST_F(FieldAccess, EveryAccessorOnEveryKind) {
  for (const Accessor& accessor : accessors()) {
    for (int32_t field = 0; field < kProbeFieldCount; ++field) {
      SCOPED_TRACE(std::string(accessor.name) + " on field " + std::to_string(field));
      NANOMessageBase message(kProbeType);
      if (accessor.accepts.count(field)) {
        // A repeated field holds an empty array from the start, so its getter returns that array
        // and the neutral check is false. The second condition lets those fields through and
        // relies on repeated IDs being numbered from kRepeatedBool upward.
        EXPECT_TRUE(accessor.getReturnsNeutral(message, field) || field >= kRepeatedBool);
        accessor.set(message, field);
        EXPECT_TRUE(accessor.getReturnsSetValue(message, field));
        EXPECT_TRUE(apmProtoHasField(message, field));
        EXPECT_EQ(log.take(), "");
      } else {
        const std::string refusal = format(accessor.refusal, "Probe", field);
        EXPECT_TRUE(accessor.getReturnsNeutral(message, field));
        EXPECT_EQ(log.take(), refusal);
        accessor.set(message, field);
        EXPECT_EQ(log.take(), refusal);
        EXPECT_EQ(message, NANOMessageBase(kProbeType));
      }
    }
    // With 23 fields the valid IDs are 0 to 22, so -1 and 23 are the nearest invalid ones on
    // either side. The cast gives the braced list a single element type, which the loop needs.
    for (int32_t field : {-1, static_cast<int32_t>(kProbeFieldCount), 1000}) {
      SCOPED_TRACE(std::string(accessor.name) + " out of range " + std::to_string(field));
      NANOMessageBase message(kProbeType);
      const std::string line = format(texts::kFieldOutOfRange, "Probe", field);
      EXPECT_TRUE(accessor.getReturnsNeutral(message, field));
      EXPECT_EQ(log.take(), line);
      accessor.set(message, field);
      EXPECT_EQ(log.take(), line);
      EXPECT_EQ(message, NANOMessageBase(kProbeType));
    }
  }
  // This refusal is not taken at once. It stays in the log and forms the first line of the text
  // expected below, ahead of the two from clearing.
  EXPECT_FALSE(apmProtoHasField(probe, kProbeFieldCount));
  // Clearing goes to the free-field function, which names the unknown field.
  apmProtoClearField(probe, -1);
  apmProtoClearField(probe, kProbeFieldCount);
  EXPECT_EQ(log.take(), format(texts::kFieldOutOfRange, "Probe", kProbeFieldCount) +
                            "<ERROR> Probe: Cannot deallocate field -1: Unknown field\n"
                            "<ERROR> Probe: Cannot deallocate field 23: Unknown field\n");
  EXPECT_EQ(probe, NANOMessageBase(kProbeType));
}

// A moved-from message has lost its info but still knows its type name, as the HasField line
// shows. Each accessor gets a field ID of its own kind, so the missing info is the only cause left
// for a refusal.
TEST_F(FieldAccess, MessageWithoutMessageInfoIsRefusedByEveryAccessor) {
  NANOMessageBase moved(kProbeType);
  // The move hands the info to taker and leaves moved with a null pointer, the state under test.
  NANOMessageBase taker(std::move(moved));
  ASSERT_EQ(moved.messageInfo(), nullptr);  // NOLINT: moved-from on purpose
  // A const view of the same object for the reading functions; the setters and the clear need
  // moved itself.
  const NANOMessageBase& gone = moved;      // NOLINT
  struct Case {
    // Makes the call and checks its neutral result; the log line is compared afterwards in the
    // loop.
    std::function<void()> call;
    const char* line;
  };
  const Case kCases[] = {
      {[&] { EXPECT_FALSE(apmProtoHasField(gone, 0)); },
       "ProtocolBuffer message hasn't been initialized. HasField operation can't be performed. "
       "Message name Probe\n"},
      {[&] { apmProtoClearField(moved, 0); }, texts::kClearFieldNotInitialized},
      {[&] { EXPECT_FALSE(apmProtoGetBool(gone, 0)); }, texts::kGetBoolNotInitialized},
      {[&] { apmProtoSetBool(moved, 0, true); }, texts::kSetBoolNotInitialized},
      {[&] { EXPECT_EQ(apmProtoGetInt32(gone, 2), 0); }, texts::kGetInt32NotInitialized},
      {[&] { apmProtoSetInt32(moved, 2, 1); }, texts::kSetInt32NotInitialized},
      {[&] { EXPECT_EQ(apmProtoGetInt64(gone, 4), 0); }, texts::kGetInt64NotInitialized},
      {[&] { apmProtoSetInt64(moved, 4, 1); }, texts::kSetInt64NotInitialized},
      {[&] { EXPECT_EQ(apmProtoGetDouble(gone, 7), 0.0); }, texts::kGetDoubleNotInitialized},
      {[&] { apmProtoSetDouble(moved, 7, 1); }, texts::kSetDoubleNotInitialized},
      {[&] { EXPECT_FALSE(apmProtoGetString(gone, 8)); }, texts::kGetStringNotInitialized},
      {[&] { apmProtoSetString(moved, 8, "x"); }, texts::kSetStringNotInitialized},
      {[&] { EXPECT_FALSE(apmProtoGetMessage(gone, 9, &kLeafType)); },
       texts::kGetMessageNotInitialized},
      {[&] { apmProtoSetMessage(moved, 9, leaf(1)); }, texts::kSetMessageNotInitialized},
      {[&] { EXPECT_FALSE(apmProtoGetArray(gone, 11, nullptr)); }, texts::kGetArrayNotInitialized},
      {[&] { apmProtoSetArray(moved, 11, std::nullopt); }, texts::kSetArrayNotInitialized},
  };
  for (const Case& c : kCases) {
    c.call();
    EXPECT_EQ(log.take(), c.line);
  }
}

// Clearing means different things by field kind. A single field becomes absent and reads as 0,
// while a repeated field keeps its array, emptied, and so still counts as present.
TEST_F(FieldAccess, PresenceAndClearing) {
  EXPECT_TRUE(apmProtoHasField(probe, kRepeatedString));  // empty, still present
  apmProtoSetInt64(probe, kSingleInt64, 9);
  EXPECT_TRUE(apmProtoHasField(probe, kSingleInt64));
  apmProtoClearField(probe, kSingleInt64);
  EXPECT_FALSE(apmProtoHasField(probe, kSingleInt64));
  EXPECT_EQ(apmProtoGetInt64(probe, kSingleInt64), 0);

  apmProtoSetArray(probe, kRepeatedInt64, std::vector<NANOObject>{NANONumber(1), NANONumber(2)});
  apmProtoClearField(probe, kRepeatedInt64);
  EXPECT_TRUE(apmProtoHasField(probe, kRepeatedInt64));
  EXPECT_TRUE(apmProtoGetArray(probe, kRepeatedInt64, nullptr)->empty());
  EXPECT_EQ(log.take(), "");
}

// An int32 of -1 is stored as 0x00000000FFFFFFFF, not sign-extended to 64 bits, while an int64 of
// -1 fills the whole cell. Code that reads cells directly has to narrow them to 32 bits before
// treating them as signed.
TEST_F(FieldAccess, CellsKeepTheLow32BitsZeroExtended) {
  // Refers to probe's own storage, so raw writes through it are visible to the accessors and skip
  // the checks the setters make.
  NANOMessageInfo& info = *probe.messageInfo();
  apmProtoSetInt32(probe, kSingleInt32, -1);
  apmProtoSetInt32(probe, kSingleUInt32, -2);
  apmProtoSetBool(probe, kSingleBool, true);
  apmProtoSetInt64(probe, kSingleInt64, -1);
  EXPECT_EQ(std::get<uint64_t>(info.slot(kSingleInt32)), 0xFFFFFFFFu);
  EXPECT_EQ(std::get<uint64_t>(info.slot(kSingleUInt32)), 0xFFFFFFFEu);
  EXPECT_EQ(std::get<uint64_t>(info.slot(kSingleBool)), 1u);
  EXPECT_EQ(std::get<uint64_t>(info.slot(kSingleInt64)), 0xFFFFFFFFFFFFFFFFu);
  // A bool reads the cell's lowest byte; an int32 its low 32 bits.
  info.slot(kSingleBool) = uint64_t{0x100};
  info.slot(kSingleEnum) = uint64_t{0x1FFFFFFFFu};
  // 0x100 is not zero, but its lowest byte is, so it reads as false. 0x1FFFFFFFF loses bit 32, and
  // the remaining 0xFFFFFFFF reads as -1.
  EXPECT_FALSE(apmProtoGetBool(probe, kSingleBool));
  EXPECT_EQ(apmProtoGetInt32(probe, kSingleEnum), -1);
  // Setting again overwrites the cell in place.
  const uint64_t* cell = &std::get<uint64_t>(info.slot(kSingleInt64));
  apmProtoSetInt64(probe, kSingleInt64, 42);
  // The pointer was taken before the set, so the equal address and the 42 read through it show
  // that the cell was not moved.
  EXPECT_EQ(&std::get<uint64_t>(info.slot(kSingleInt64)), cell);
  EXPECT_EQ(*cell, 42u);
}

TEST_F(FieldAccess, Strings) {
  // An empty string is a value and makes the field present; passing std::nullopt, as further down,
  // is what removes it.
  apmProtoSetString(probe, kSingleString, "");
  EXPECT_TRUE(apmProtoHasField(probe, kSingleString));
  EXPECT_EQ(apmProtoGetString(probe, kSingleString), "");

  // Gives the refused sets something to preserve: each malformed input must log one line and leave
  // this value in place.
  apmProtoSetString(probe, kSingleString, "kept");
  for (const auto& c : platform::testdata::kMalformedUtf8) {
    apmProtoSetString(probe, kSingleString, c.bytes);
    EXPECT_EQ(log.take(), format(texts::kStringNotUtf8, "Probe", kSingleString)) << c.name;
    EXPECT_EQ(apmProtoGetString(probe, kSingleString), "kept");
  }
  // The explicit length carries the zero byte through, since a plain literal would end there. A
  // zero byte is valid UTF-8 and must survive the round trip.
  apmProtoSetString(probe, kSingleString, std::string_view("\0z", 2));
  EXPECT_EQ(apmProtoGetString(probe, kSingleString), std::string("\0z", 2));

  apmProtoSetString(probe, kSingleString, std::nullopt);
  EXPECT_FALSE(apmProtoHasField(probe, kSingleString));

  // Bytes that arrived from elsewhere and are not UTF-8 read as nothing.
  probe.messageInfo()->slot(kSingleString) = std::string("\xfe");
  // Presence looks at the slot alone, while the getter also checks the encoding. The field
  // therefore counts as set although reading it gives nothing, and unlike a refused set this logs
  // no line.
  EXPECT_TRUE(apmProtoHasField(probe, kSingleString));
  EXPECT_FALSE(apmProtoGetString(probe, kSingleString));
  EXPECT_EQ(log.take(), "");
}

// The getter hands out a copy, so changing it from 1 to 2 leaves the stored leaf at 1 until the
// copy is set back.
TEST_F(FieldAccess, Submessages) {
  apmProtoSetMessage(probe, kSingleMessage, leaf(1));
  auto copy = apmProtoGetMessage(probe, kSingleMessage, &kLeafType);
  ASSERT_TRUE(copy);
  apmProtoSetInt64(*copy, 0, 2);
  EXPECT_EQ(apmProtoGetInt64(*apmProtoGetMessage(probe, kSingleMessage, &kLeafType), 0), 1);
  apmProtoSetMessage(probe, kSingleMessage, *copy);
  EXPECT_EQ(apmProtoGetInt64(*apmProtoGetMessage(probe, kSingleMessage, &kLeafType), 0), 2);

  // Asking for the wrong class is answered quietly with nothing, whereas a null class also logs a
  // line.
  EXPECT_FALSE(apmProtoGetMessage(probe, kSingleMessage, &kOtherLeafType));
  EXPECT_EQ(log.take(), "");
  EXPECT_FALSE(apmProtoGetMessage(probe, kSingleMessage, nullptr));
  EXPECT_EQ(log.take(), "<ERROR> Provided class doesn't implement initWithMessageInfo: method. "
                        "Class: (null)\n");

  NANOMessageBase other(kOtherLeafType);
  apmProtoSetMessage(probe, kSingleMessage, other);
  EXPECT_EQ(log.take(), "<Nano/Failure> Submessage type doesn't match the field. Message: Probe, "
                        "field ID: 9, expected: Leaf, given: OtherLeaf\n");
  NANOMessageBase emptied = leaf(5);
  NANOMessageBase taken(std::move(emptied));
  apmProtoSetMessage(probe, kSingleMessage, emptied);  // NOLINT: moved-from on purpose
  EXPECT_EQ(log.take(), format(texts::kSubmessageNotInitialized, "Probe", kSingleMessage));
  // Still 2, so neither the leaf of another type nor the emptied one replaced what was stored.
  EXPECT_EQ(apmProtoGetInt64(*apmProtoGetMessage(probe, kSingleMessage, &kLeafType), 0), 2);
}

// Integers going into narrower or differently signed fields wrap: 0x100000005 becomes 5 and -1
// becomes 0xFFFFFFFF. Floating values going into integer fields drop the fraction and stop at the
// limits: 2.9 becomes 2, -7.5 becomes 0 in an unsigned field, 1e300 becomes the int64 maximum and
// NaN becomes 0. A double too large for a float turns into infinity.
TEST_F(FieldAccess, ArrayElementsConvertByTheFieldsKind) {
  struct Case {
    int32_t field;
    NANONumber in;
    NANONumber out;
  };
  const Case kCases[] = {
      {kRepeatedBool, NANONumber(2), NANONumber(true)},
      {kRepeatedBool, NANONumber(0.0), NANONumber(false)},
      {kRepeatedEnum, NANONumber(-3), NANONumber(-3)},
      {kRepeatedInt32, NANONumber(2.9), NANONumber(2)},
      {kRepeatedInt32, NANONumber(int64_t{0x100000005}), NANONumber(5)},
      {kRepeatedUInt32, NANONumber(-1), NANONumber(uint32_t{0xFFFFFFFF})},
      {kRepeatedUInt32, NANONumber(-7.5), NANONumber(uint32_t{0})},
      {kRepeatedInt64, NANONumber(std::numeric_limits<uint64_t>::max()), NANONumber(int64_t{-1})},
      {kRepeatedInt64, NANONumber(1e300), NANONumber(std::numeric_limits<int64_t>::max())},
      {kRepeatedInt64, NANONumber(std::nan("")), NANONumber(int64_t{0})},
      {kRepeatedUInt64, NANONumber(-2), NANONumber(std::numeric_limits<uint64_t>::max() - 1)},
      {kRepeatedFloat, NANONumber(3), NANONumber(3.0f)},
      {kRepeatedFloat, NANONumber(-1e300), NANONumber(-std::numeric_limits<float>::infinity())},
      {kRepeatedDouble, NANONumber(true), NANONumber(1.0)},
      {kRepeatedDouble, NANONumber(0.1f), NANONumber(static_cast<double>(0.1f))},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.field);
    // Two equal elements show that the conversion applies beyond the first one.
    apmProtoSetArray(probe, c.field, std::vector<NANOObject>{c.in, c.in});
    auto out = apmProtoGetArray(probe, c.field, nullptr);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ(std::get<NANONumber>((*out)[0]), c.out);
    EXPECT_EQ((*out)[1], (*out)[0]);
  }
  EXPECT_EQ(log.take(), "");
}

TEST_F(FieldAccess, StringBytesAndMessageArrays) {
  const std::vector<NANOObject> strings = {std::string("a"), std::string(""), std::string("\xc3\xa9")};
  apmProtoSetArray(probe, kRepeatedString, strings);
  EXPECT_EQ(apmProtoGetArray(probe, kRepeatedString, nullptr), strings);

  // The byte 0xff is not valid UTF-8 and 0 would end a C string; byte fields must keep both, and
  // an empty element too.
  const std::vector<NANOObject> data = {NANOData{{0, 0xff}}, NANOData{}};
  apmProtoSetArray(probe, kRepeatedBytes, data);
  EXPECT_EQ(apmProtoGetArray(probe, kRepeatedBytes, nullptr), data);

  const std::vector<NANOObject> leaves = {leaf(1), leaf(2)};
  apmProtoSetArray(probe, kRepeatedMessage, leaves);
  EXPECT_EQ(apmProtoGetArray(probe, kRepeatedMessage, &kLeafType), leaves);
  // Elements of another class are left out silently; a null class costs a
  // line per element.
  EXPECT_TRUE(apmProtoGetArray(probe, kRepeatedMessage, &kOtherLeafType)->empty());
  EXPECT_EQ(log.take(), "");
  EXPECT_TRUE(apmProtoGetArray(probe, kRepeatedMessage, nullptr)->empty());
  const std::string classLine =
      "<ERROR> Provided class doesn't implement initWithMessageInfo: method. Class: (null)\n";
  EXPECT_EQ(log.take(), classLine + classLine);

  // Stored strings that are not UTF-8 are left out.
  std::get<std::vector<std::string>>(std::get<NANOArray>(
      probe.messageInfo()->slot(kRepeatedString)))[1] = "\xff";
  // Three strings were stored and the middle one was spoiled, so two remain. Reading drops just
  // the bad element, while setting an array with such a string is refused as a whole.
  EXPECT_EQ(apmProtoGetArray(probe, kRepeatedString, nullptr)->size(), 2u);
  EXPECT_EQ(log.take(), "");
}

// An array is stored whole or not at all. After a refusal the field holds neither its earlier
// contents nor the good elements that came before the bad one, unlike a single field, which keeps
// its old value.
TEST_F(FieldAccess, RefusedArrayElementLeavesTheFieldEmpty) {
  struct Case {
    int32_t field;
    NANOObject bad;
    std::string line;
  };
  const Case kCases[] = {
      {kRepeatedInt64, std::string("s"),
       "<ERROR> Invalid object type. Int64 fields expect NSNumber. Type: std::string\n"},
      {kRepeatedBool, NANOData{},
       "<ERROR> Invalid object type. Boolean fields expect NSNumber. Type: NANOData\n"},
      {kRepeatedInt32, leaf(1),
       "<ERROR> Invalid object type. Int32 fields expect NSNumber. Type: APMPBLeaf\n"},
      {kRepeatedUInt32, std::string("s"),
       "<ERROR> Invalid object type. Int32 fields expect NSNumber. Type: std::string\n"},
      {kRepeatedFloat, std::string("s"),
       "<ERROR> Invalid object type. Float fields expect NSNumber. Type: std::string\n"},
      {kRepeatedDouble, std::string("s"),
       "<ERROR> Invalid object type. Double fields expect NSNumber. Type: std::string\n"},
      {kRepeatedEnum, std::string("s"),
       "<ERROR> Invalid object type. Enum fields expect NSNumber. Type: std::string\n"},
      {kRepeatedString, NANONumber(1),
       "<ERROR> Invalid object type. String fields expect NSString. Type: NANONumber\n"},
      {kRepeatedString, std::string("\xff"),
       "<ERROR> Invalid object type. String fields expect NSString. Type: std::string\n"},
      {kRepeatedBytes, std::string("s"),
       "<ERROR> Invalid object type. Bytes fields expect NSData. Type: std::string\n"},
      {kRepeatedMessage, NANONumber(1),
       "<ERROR> Invalid object type. Message fields expect NANOMessageBase. Type: NANONumber\n"},
      {kRepeatedMessage, NANOMessageBase(kOtherLeafType),
       "<ERROR> Invalid message type. Message fields expect Leaf. Type: OtherLeaf\n"},
      {kRepeatedUntyped, NANONumber(1),
       "<ERROR> Unable to convert ObjC object to byte data. Unknown type. 8\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    // Picks an element the field accepts. Each branch is wrapped in NANOObject because the
    // conditional operator needs a common type.
    NANOObject good = c.field == kRepeatedString   ? NANOObject(std::string("ok"))
                      : c.field == kRepeatedBytes   ? NANOObject(NANOData{{1}})
                      : c.field == kRepeatedMessage ? NANOObject(leaf(3))
                                                    : NANOObject(NANONumber(4));
    // Storing one element first makes the later emptiness check meaningful. The field without an
    // element type is skipped because it refuses numbers as well.
    if (c.field != kRepeatedUntyped) {
      apmProtoSetArray(probe, c.field, std::vector<NANOObject>{good});
      ASSERT_EQ(apmProtoGetArray(probe, c.field, &kLeafType)->size(), 1u);
    }
    // Conversion stops at the first refused element. The field without an element type shows it:
    // all three numbers are unacceptable there, yet one line is expected.
    apmProtoSetArray(probe, c.field, std::vector<NANOObject>{good, c.bad, good});
    EXPECT_EQ(log.take(), c.line);
    EXPECT_TRUE(apmProtoGetArray(probe, c.field, &kLeafType)->empty());
  }
  // A message element without message info.
  NANOMessageBase gone = leaf(1);
  NANOMessageBase taken(std::move(gone));
  apmProtoSetArray(probe, kRepeatedMessage, std::vector<NANOObject>{gone});  // NOLINT
  EXPECT_EQ(log.take(), "<ERROR> Message element hasn't been initialized. Type: Leaf\n");
}

TEST_F(FieldAccess, ArraysOnMissingOrEmptyStorage) {
  // A repeated field that was never set yields an empty array, not an absent result.
  EXPECT_TRUE(apmProtoGetArray(probe, kRepeatedMessage, &kLeafType)->empty());
  apmProtoSetArray(probe, kRepeatedInt64, std::vector<NANOObject>{NANONumber(1)});
  apmProtoSetArray(probe, kRepeatedInt64, std::nullopt);
  EXPECT_TRUE(apmProtoGetArray(probe, kRepeatedInt64, nullptr)->empty());
  EXPECT_EQ(log.take(), "");

  // A repeated slot without its array is refused and left alone.
  probe.messageInfo()->slot(kRepeatedInt64) = std::monostate{};
  // With the array itself gone the getter has nothing to return, and the setter below refuses too
  // instead of creating a new array. Each call logs the same line, hence the doubled text.
  EXPECT_FALSE(apmProtoGetArray(probe, kRepeatedInt64, nullptr));
  apmProtoSetArray(probe, kRepeatedInt64, std::vector<NANOObject>{NANONumber(1)});
  EXPECT_EQ(log.take(), std::string(texts::kRepeatedNotAllocated) + texts::kRepeatedNotAllocated);

  // Cells of a field with no type bit do not convert.
  std::get<std::vector<uint64_t>>(std::get<NANOArray>(
      probe.messageInfo()->slot(kRepeatedUntyped))) = {1, 2};
  EXPECT_TRUE(apmProtoGetArray(probe, kRepeatedUntyped, nullptr)->empty());
  const std::string line = "<ERROR> Unable to convert byte data to an ObjC object. Unknown type. 8\n";
  // One line for each of the two stored cells, both left out of the result.
  EXPECT_EQ(log.take(), line + line);
}

// Changes a submessage, an array and a string in the copy and then reads the original. Storage
// shared between the two would show up as 10, two elements or "t" in probe.
TEST_F(FieldAccess, CopiesAreDeepAndIndependent) {
  apmProtoSetMessage(probe, kSingleMessage, leaf(1));
  apmProtoSetArray(probe, kRepeatedMessage, std::vector<NANOObject>{leaf(2)});
  apmProtoSetString(probe, kSingleString, "s");
  NANOMessageBase copy = probe;
  EXPECT_EQ(copy, probe);
  apmProtoSetMessage(copy, kSingleMessage, leaf(10));
  apmProtoSetArray(copy, kRepeatedMessage, std::vector<NANOObject>{leaf(20), leaf(21)});
  apmProtoSetString(copy, kSingleString, "t");
  EXPECT_EQ(apmProtoGetInt64(*apmProtoGetMessage(probe, kSingleMessage, &kLeafType), 0), 1);
  EXPECT_EQ(apmProtoGetArray(probe, kRepeatedMessage, &kLeafType)->size(), 1u);
  EXPECT_EQ(apmProtoGetString(probe, kSingleString), "s");
  EXPECT_NE(copy, probe);

  // initWithMessageInfo copies too, and refuses another message's info.
  auto made = NANOMessageBase::initWithMessageInfo(kProbeType, probe.messageInfo());
  ASSERT_TRUE(made);
  apmProtoClearField(*made, kSingleString);
  EXPECT_TRUE(apmProtoHasField(probe, kSingleString));
  // Info belonging to another message type gives no message, whereas null info gives a new empty
  // one, as the next check shows.
  EXPECT_FALSE(NANOMessageBase::initWithMessageInfo(kLeafType, probe.messageInfo()));
  EXPECT_EQ(NANOMessageBase::initWithMessageInfo(kLeafType, nullptr), NANOMessageBase(kLeafType));
}

// A null target costs one log line and nothing else. The lines are taken together, so the expected
// text follows the order of the calls.
TEST_F(FieldAccess, ValueFunctionsRefuseANullTarget) {
  apmProtoFreeArray(nullptr);
  apmProtoFreeString(nullptr);
  apmProtoAllocBool(nullptr, true);
  apmProtoAllocUInt32(nullptr, 1);
  apmProtoAllocUInt64(nullptr, 1);
  apmProtoAllocFloat(nullptr, 1);
  apmProtoAllocDouble(nullptr, 1);
  apmProtoCopyString(nullptr, "x", 1);
  EXPECT_EQ(log.take(),
            "<ERROR> Unable to initialize the array. Array pointer is NULL\n"
            "<ERROR> Unable to dealloc string field. String struct is NULL\n"
            "<ERROR> Unable to set bool. Destination pointer is NULL\n"
            "<ERROR> Unable to set uint32. Destination pointer is NULL\n"
            "<ERROR> Unable to set uint64. Destination pointer is NULL\n"
            "<ERROR> Unable to set float. Destination pointer is NULL\n"
            "<ERROR> Unable to set double. Destination pointer is NULL\n"
            "<ERROR> Unable to set string. Destination array is NULL\n");

  NANOSlot slot;
  apmProtoAllocFloat(&slot, 1.5f);
  EXPECT_EQ(std::get<float>(slot), 1.5f);
  // The slot held a float until now; copying a string in replaces it with the string alternative.
  // The last argument is the length in bytes.
  apmProtoCopyString(&slot, "ab", 2);
  EXPECT_EQ(std::get<std::string>(slot), "ab");
  // Works on the string, not on the slot, so the slot still holds a string afterwards, now empty.
  // Otherwise std::get in the next check would throw.
  apmProtoFreeString(&std::get<std::string>(slot));
  EXPECT_EQ(std::get<std::string>(slot), "");

  NANOMessageInfo info(kProbeType);
  // 23 is the first ID past the last field. The message is the same one that apmProtoClearField
  // produces for an unknown field.
  EXPECT_FALSE(info.deallocField(kProbeFieldCount));
  EXPECT_EQ(log.take(), "<ERROR> Probe: Cannot deallocate field 23: Unknown field\n");
}

// The C++ argument type decides what is stored: a short becomes int32, a long double becomes
// double. Conversions out of a floating value stop at the target's limits, so 1e20 gives the int32
// maximum and negative infinity gives 0 unsigned. NaN counts as true, and an int64 of -1 wraps to
// 0xFFFFFFFF.
TEST(NANONumber, KeepsItsTypeAndConverts) {
  EXPECT_TRUE(std::holds_alternative<int32_t>(NANONumber(short{1}).storage()));
  EXPECT_TRUE(std::holds_alternative<int64_t>(NANONumber(1LL).storage()));
  EXPECT_TRUE(std::holds_alternative<uint32_t>(NANONumber(1u).storage()));
  EXPECT_TRUE(std::holds_alternative<double>(NANONumber(1.0L).storage()));
  EXPECT_TRUE(NANONumber(1.5f).isFloatType());
  EXPECT_FALSE(NANONumber(int64_t{1}).isFloatType());
  EXPECT_EQ(NANONumber(1e20).intValue(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(NANONumber(-1e20).longLongValue(), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(NANONumber(-std::numeric_limits<double>::infinity()).unsignedLongLongValue(), 0u);
  EXPECT_EQ(NANONumber(std::nan("")).boolValue(), true);
  EXPECT_EQ(NANONumber(int64_t{-1}).unsignedIntValue(), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace measurement

namespace measurement {
namespace {

TEST(WireLogDefault, GoesToStandardErrorNeverStandardOutput) {
  // An empty sink selects the default output. The sink that was installed is kept so that it can
  // be put back.
  WireLogSink previous = setWireLogSink({});
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  wireLogf("<ERROR> probe %d\n", 7);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Put back before the checks, so the default output does not carry over into tests that run
  // later in the same process.
  setWireLogSink(std::move(previous));
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "<ERROR> probe 7\n");
}

}  // namespace
}  // namespace measurement
