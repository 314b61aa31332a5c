#include "measurement/wire/NANOCodec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WireBytes.h"
#include "WireTestSupport.h"
#include "measurement/wire/APMPBMessages.h"
#include "measurement/wire/MessageTypes.h"
#include "measurement/wire/NANOFieldAccess.h"

namespace measurement {
namespace {

using namespace wiretest;

std::optional<NANOMessageBase> decode(const NANOMessageType& type, const Bytes& bytes) {
  auto info = apmProtoDecodeMessage(type, bytes);
  if (!info) return std::nullopt;
  return NANOMessageBase::initWithMessageInfo(type, &*info);
}

Bytes encode(const NANOMessageBase& message) {
  auto bytes = apmProtoEncodeMessage(*message.messageInfo());
  EXPECT_TRUE(bytes);
  return bytes.value_or(Bytes{});
}

// Sets every field of `info`: distinct values per slot, two elements per
// repeated field, submessages filled the same way down to `depth` levels.
void fillEveryField(NANOMessageInfo& info, int depth) {
  const NANOMessageType& type = info.type();
  for (int32_t slot = 0; slot < type.fieldCount; ++slot) {
    int32_t kind = type.kinds[slot];
    const NANOMessageType* nested = type.fields[slot].messageType;
    uint64_t n = static_cast<uint64_t>(slot) + 1;
    std::string text = "s" + std::to_string(slot) + "\xc3\xa9";
    if (kind & NANOKindRepeated) {
      NANOArray& array = std::get<NANOArray>(info.slot(slot));
      if (kind & NANOKindMessage) {
        if (depth <= 1) continue;
        auto& elements = std::get<std::vector<NANOMessageInfo>>(array);
        for (int i = 0; i < 2; ++i) {
          elements.emplace_back(*nested);
          fillEveryField(elements.back(), depth - 1);
        }
      } else if (kind & NANOKindString) {
        std::get<std::vector<std::string>>(array) = {text, ""};
      } else if (kind & NANOKindUInt32) {
        std::get<std::vector<uint64_t>>(array) = {n, 0xFFFFFFF0u};
      } else {
        std::get<std::vector<uint64_t>>(array) = {n << 40, ~n};  // negative int64, large uint64
      }
    } else if (kind & NANOKindMessage) {
      NANOMessageInfo submessage(*nested);
      if (depth > 1) fillEveryField(submessage, depth - 1);
      info.slot(slot) = NANOSubmessage(std::move(submessage));
    } else if (kind & NANOKindString) {
      info.slot(slot) = text;
    } else if (kind & NANOKindBool) {
      info.slot(slot) = uint64_t{slot % 2 == 0 ? 1u : 0u};
    } else if (kind & (NANOKindInt32 | NANOKindEnum)) {
      info.slot(slot) = uint64_t{static_cast<uint32_t>(-static_cast<int32_t>(n))};
    } else if (kind & NANOKindInt64) {
      info.slot(slot) = uint64_t{~n};
    } else if (kind & NANOKindFloat) {
      info.slot(slot) = 1.25f * static_cast<float>(n);
    } else if (kind & NANOKindDouble) {
      info.slot(slot) = -2.5 * static_cast<double>(n);
    } else {
      FAIL() << type.name << " slot " << slot << " has kind " << kind;
    }
  }
}

class Codec : public ::testing::Test {
 protected:
  LogCapture log;
};

TEST_F(Codec, BundleSlotsOutOfTagOrderTravelByTag) {
  NANOMessageBase bundle(pb::MeasurementBundle);
  apmProtoSetInt32(bundle, 0, 1);          // tag 1
  apmProtoSetInt64(bundle, 5, 2);          // tag 6
  apmProtoSetInt64(bundle, 6, 3);          // tag 26
  apmProtoSetInt64(bundle, 7, 4);          // tag 7
  apmProtoSetString(bundle, 19, "r");      // tag 19
  apmProtoSetString(bundle, 20, "v");      // tag 27
  apmProtoSetBool(bundle, 21, true);       // tag 20
  apmProtoSetString(bundle, 26, "m");      // tag 25
  const Bytes golden = hex("08 01 30 02 38 04 9a 01 01 72 a0 01 01 ca 01 01 6d d0 01 03 da 01 01 76");
  EXPECT_EQ(encode(bundle), golden);
  auto decoded = decode(pb::MeasurementBundle, golden);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, bundle);
  EXPECT_EQ(apmProtoGetInt64(*decoded, 6), 3);
  EXPECT_EQ(apmProtoGetString(*decoded, 20), "v");
  EXPECT_TRUE(apmProtoHasField(*decoded, 1));  // no events written, array present
  EXPECT_EQ(log.take(), "");
}

TEST_F(Codec, GoldenMessages) {
  struct Case {
    const char* what;
    const NANOMessageType& type;
    std::function<void(NANOMessageBase&)> build;
    const char* bytes;
  };
  const Case kCases[] = {
      {"event with one parameter", pb::Event,
       [](NANOMessageBase& event) {
         NANOMessageBase param(pb::EventParam);
         apmProtoSetString(param, 0, "a");
         apmProtoSetInt64(param, 2, 5);
         apmProtoSetArray(event, 0, std::vector<NANOObject>{param});
         apmProtoSetString(event, 1, "e");
         apmProtoSetInt64(event, 2, 1000);
       },
       "0a 05 0a 01 61 18 05 12 01 65 18 e8 07"},
      {"repeated uint32 unpacked", pb::MeasurementBundle,
       [](NANOMessageBase& bundle) {
         apmProtoSetArray(bundle, 37, std::vector<NANOObject>{NANONumber(5), NANONumber(300)});
       },
       "e8 02 05 e8 02 ac 02"},
      {"negative int64 as ten bytes", pb::EventParam,
       [](NANOMessageBase& param) { apmProtoSetInt64(param, 2, -2); },
       "18 fe ff ff ff ff ff ff ff ff 01"},
      {"flag with a double", pb::Flag,
       [](NANOMessageBase& flag) {
         apmProtoSetString(flag, 0, "f");
         apmProtoSetDouble(flag, 3, 1.5);
       },
       "0a 01 66 21 00 00 00 00 00 00 f8 3f"},
      {"bool with declared default false", pb::MeasurementConfig,
       [](NANOMessageBase& config) { apmProtoSetBool(config, 7, false); }, "40 00"},
      {"negative enum", pb::RuntimeEntity,
       [](NANOMessageBase& entity) { apmProtoSetInt32(entity, 0, -1); },
       "08 ff ff ff ff ff ff ff ff ff 01"},
      {"empty string", pb::Event, [](NANOMessageBase& event) { apmProtoSetString(event, 1, ""); },
       "12 00"},
      {"empty message", pb::MeasurementBundle, [](NANOMessageBase&) {}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    NANOMessageBase message(c.type);
    c.build(message);
    EXPECT_EQ(encode(message), hex(c.bytes));
    auto decoded = decode(c.type, hex(c.bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, message);
  }
  EXPECT_EQ(log.take(), "");
}

TEST_F(Codec, DecodedValuesReadBack) {
  auto entity = decode(pb::RuntimeEntity, hex("08 ff ff ff ff ff ff ff ff ff 01"));
  EXPECT_EQ(apmProtoGetInt32(*entity, 0), -1);
  auto config = decode(pb::MeasurementConfig, hex("40 00"));
  EXPECT_TRUE(apmProtoHasField(*config, 7));
  EXPECT_FALSE(apmProtoGetBool(*config, 7));
  EXPECT_FALSE(apmProtoHasField(*decode(pb::MeasurementConfig, {}), 7));
  // A declared default is never stored.
  auto psm = decode(pb::PsmSetting, hex("10 05"));
  EXPECT_FALSE(apmProtoHasField(*psm, 0));
  EXPECT_EQ(apmProtoGetInt32(*psm, 0), 0);
  EXPECT_EQ(apmProtoGetInt32(*psm, 1), 5);
  // A single submessage missing from the input stays absent.
  auto result = decode(pb::AudienceLeafFilterResult, hex("08 07 1a 02 08 01"));
  EXPECT_FALSE(apmProtoHasField(*result, 1));
  ASSERT_TRUE(apmProtoHasField(*result, 2));
  auto previous = apmProtoGetMessage(*result, 2, &pb::ResultData);
  EXPECT_EQ(apmProtoGetArray(*previous, 0, nullptr), (std::vector<NANOObject>{NANONumber(uint64_t{1})}));
  EXPECT_EQ(log.take(), "");
}

TEST_F(Codec, RepeatedAndDuplicatedFieldsOnInput) {
  // experiment_ids packed, then unpacked: the same elements; written unpacked.
  auto packed = decode(pb::MeasurementBundle, hex("ea 02 03 05 ac 02"));
  auto unpacked = decode(pb::MeasurementBundle, hex("e8 02 05 e8 02 ac 02"));
  ASSERT_TRUE(packed && unpacked);
  EXPECT_EQ(*packed, *unpacked);
  EXPECT_EQ(encode(*packed), hex("e8 02 05 e8 02 ac 02"));

  // The first occurrence of a single string wins.
  EXPECT_EQ(apmProtoGetString(*decode(pb::Event, hex("12 01 61 12 01 62")), 1), "a");

  // Repeated strings keep input order; unknown tags are skipped.
  auto filter = decode(pb::StringFilter, hex("22 01 78 f8 07 01 22 00 22 01 7a"));
  EXPECT_EQ(apmProtoGetArray(*filter, 3, nullptr),
            (std::vector<NANOObject>{std::string("x"), std::string(""), std::string("z")}));

  // Elements in input order, each a full message.
  Bytes events;
  for (char name : {'a', 'b', 'c'}) events = events + delimited(2, hex("12 01") + Bytes{uint8_t(name)});
  Bytes attributes = delimited(3, hex("08 01")) + delimited(3, hex("08 02"));
  auto bundle = decode(pb::MeasurementBundle, events + attributes);
  auto decodedEvents = apmProtoGetArray(*bundle, 1, &pb::Event);
  ASSERT_EQ(decodedEvents->size(), 3u);
  EXPECT_EQ(apmProtoGetString(std::get<NANOMessageBase>((*decodedEvents)[2]), 1), "c");
  EXPECT_EQ(apmProtoGetArray(*bundle, 2, &pb::UserAttribute)->size(), 2u);
  EXPECT_EQ(log.take(), "");
}

TEST_F(Codec, CarriedFieldsSurviveDecodeCopyAndEncode) {
  // MeasurementBatch tags 7, 8 and 9 (9 negative), AdCampaignInfo tags 5-8,
  // EventParam's float.
  const Bytes batch = hex("3a 01 61 42 01 62 48 fe ff ff ff ff ff ff ff ff 01");
  auto decoded = decode(pb::MeasurementBatch, batch);
  ASSERT_TRUE(decoded);
  NANOMessageBase copy = *decoded;
  EXPECT_EQ(encode(copy), batch);
  const Bytes param = hex("25 00 00 c0 3f");
  EXPECT_EQ(encode(*decode(pb::EventParam, param)), param);
}

TEST_F(Codec, EveryMessageRoundTripsWithEveryFieldSet) {
  for (const NANOMessageType* type : allMessageTypes()) {
    SCOPED_TRACE(type->name);
    NANOMessageInfo info(*type);
    fillEveryField(info, 3);
    auto bytes = apmProtoEncodeMessage(info);
    ASSERT_TRUE(bytes);
    ASSERT_FALSE(bytes->empty());
    auto decoded = apmProtoDecodeMessage(*type, *bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, info);
    EXPECT_EQ(apmProtoEncodeMessage(*decoded), bytes);
    NANOMessageInfo copy = *decoded;
    EXPECT_EQ(apmProtoEncodeMessage(copy), bytes);
  }
  EXPECT_EQ(log.take(), "");
}

TEST_F(Codec, EveryPrefixOfABundleFailsOrDecodesThatPrefix) {
  NANOMessageInfo bundle(pb::MeasurementBundle);
  fillEveryField(bundle, 3);
  Bytes bytes = *apmProtoEncodeMessage(bundle);
  int decodedPrefixes = 0;
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    auto decoded = apmProtoDecodeMessage(pb::MeasurementBundle, prefix);
    if (decoded) {
      ++decodedPrefixes;
      EXPECT_EQ(apmProtoEncodeMessage(*decoded), prefix) << length;
    }
  }
  // One for each top-level field boundary.
  EXPECT_GT(decodedPrefixes, 40);
  EXPECT_LT(decodedPrefixes, 80);
  log.take();
}

TEST_F(Codec, MalformedInputFailsWithItsLine) {
  struct Case {
    const NANOMessageType& type;
    const char* bytes;
    const char* line;
  };
  const Case kCases[] = {
      {pb::Event, "12 05 61", "<ERROR> Event decoder failed: parent stream too short\n"},
      {pb::Event, "18", "<ERROR> Event decoder failed: end-of-stream\n"},
      {pb::Event, "18 ff ff ff ff ff ff ff ff ff ff 01", "<ERROR> Event decoder failed: varint overflow\n"},
      {pb::Event, "1f", "<ERROR> Event decoder failed: wrong wire type\n"},
      {pb::Event, "0a 02 12 05",
       "<ERROR> EventParam decoder failed: parent stream too short\n"
       "<ERROR> EventParam decoder failed: Unable to decode repeated EventParam\n"
       "<ERROR> Event decoder failed: callback failed\n"},
      {pb::MeasurementBundle, "12 04 0a 02 0a 05",
       "<ERROR> EventParam decoder failed: parent stream too short\n"
       "<ERROR> EventParam decoder failed: Unable to decode repeated EventParam\n"
       "<ERROR> Event decoder failed: callback failed\n"
       "<ERROR> Event decoder failed: Unable to decode repeated Event\n"
       "<ERROR> MeasurementBundle decoder failed: callback failed\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_FALSE(apmProtoDecodeMessage(c.type, hex(c.bytes)));
    EXPECT_EQ(log.take(), c.line);
  }
}

TEST_F(Codec, StringLimit) {
  for (std::size_t length : {kNANOMaxStringLength, kNANOMaxStringLength + 1}) {
    SCOPED_TRACE(length);
    for (uint32_t tag : {1u, 4u}) {  // StringFilter: single match expression, repeated list
      const uint32_t wireTag = tag == 1 ? 2 : 4;
      Bytes bytes = delimited(wireTag, Bytes(length, 'x'));
      auto decoded = apmProtoDecodeMessage(pb::StringFilter, bytes);
      if (length == kNANOMaxStringLength) {
        ASSERT_TRUE(decoded);
        EXPECT_EQ(apmProtoEncodeMessage(*decoded), bytes);
        EXPECT_EQ(log.take(), "");
      } else {
        EXPECT_FALSE(decoded);
        EXPECT_EQ(log.take(),
                  "Unable to process proto stream. Buffer is too big. 1048577 > 1048576"
                  "<ERROR> StringFilter decoder failed: callback failed\n");
      }
    }
  }
}

// RuntimeEntity nested `levels` deep through its repeated `value` field; the
// innermost entity is empty.
Bytes nestedEntities(int levels) {
  std::vector<Bytes> headers;  // innermost first
  std::size_t length = 0;
  for (int level = 1; level < levels; ++level) {
    Bytes header{0x12};
    appendVarint(header, length);
    length += header.size();
    headers.push_back(std::move(header));
  }
  Bytes bytes;
  for (auto header = headers.rbegin(); header != headers.rend(); ++header) {
    bytes.insert(bytes.end(), header->begin(), header->end());
  }
  return bytes;
}

TEST_F(Codec, NestingDepthIsLimited) {
  for (int levels : {50, kNANOMaxNestingDepth}) {
    auto decoded = apmProtoDecodeMessage(pb::RuntimeEntity, nestedEntities(levels));
    ASSERT_TRUE(decoded) << levels;
    EXPECT_EQ(apmProtoEncodeMessage(*decoded), nestedEntities(levels));
  }
  EXPECT_EQ(log.take(), "");
  for (int levels : {kNANOMaxNestingDepth + 1, 10000}) {
    EXPECT_FALSE(apmProtoDecodeMessage(pb::RuntimeEntity, nestedEntities(levels))) << levels;
    const std::string lines = log.take();
    EXPECT_TRUE(lines.starts_with("<ERROR> RuntimeEntity decoder failed: nesting too deep\n"));
    EXPECT_TRUE(lines.ends_with("<ERROR> RuntimeEntity decoder failed: callback failed\n"));
  }
}

// Program bytes: one statement over `literals` number literals (1 + literals
// entities) among the instructions; when `activity` is not empty, an
// activity of that name whose data is the same statement over
// `activityLiterals` literals; with `text`, a string literal of that many
// bytes as a further instruction; `emptyActivities` activities with
// neither name nor data; and last the bytes `after` (hex).
struct ProgramShape {
  const char* name;
  std::size_t literals;
  std::size_t activityLiterals = 0;
  std::string activity = "";
  std::size_t text = 0;
  std::size_t emptyActivities = 0;
  const char* after = "";
};

Bytes statementOver(std::size_t literals) {
  const Bytes literal = delimited(2, hex("08 02"));
  Bytes entity = hex("08 04");
  entity.reserve(entity.size() + literals * literal.size() + 3);
  for (std::size_t i = 0; i < literals; ++i) entity.insert(entity.end(), literal.begin(), literal.end());
  return entity + delimited(3, hex("37"));
}

Bytes programBytes(const ProgramShape& shape) {
  Bytes program = delimited(1, statementOver(shape.literals));
  if (shape.text > 0) program = program + delimited(1, hex("08 01") + delimited(4, Bytes(shape.text, 'x')));
  Bytes activities;
  if (!shape.activity.empty()) {
    activities = delimited(1, delimited(1, Bytes(shape.activity.begin(), shape.activity.end())) +
                                  delimited(2, statementOver(shape.activityLiterals)));
  }
  for (std::size_t i = 0; i < shape.emptyActivities; ++i) activities.insert(activities.end(), {0x0a, 0x00});
  if (!activities.empty()) program = program + delimited(2, activities);
  return program + hex(shape.after);
}

// The programs of one decode carry at most the bounds together. A program
// that would take them beyond is counted in its wire form, up to the first
// entity or string beyond, and not decoded: it stands as a program of one
// entity without a type that names the bound and the figure, while the rest
// of the message (a setting, the other program) decodes as sent and nothing
// is logged, whatever the program holds after that point. One that cannot
// be read before it passes a bound stands the same way for that, and the
// decoder's lines say why; on its own it does not decode.
TEST_F(Codec, ProgramsBeyondTheirBoundsAreNotDecoded) {
  using Bound = NANOProgramRefusal::Bound;
  const std::size_t entities = kNANOMaxProgramEntities;
  const std::size_t text = kNANOMaxProgramTextBytes;
  // The second program: a statement over one literal, one byte of text.
  const Bytes second = programBytes({"", 1});
  struct Refusal {
    Bound bound;
    uint64_t figure;  // unreadable: the program's length
    std::string lines = "";  // what the decoder logs of it
  };
  // Found by the count: the one line of the decoder, nothing decoded.
  const auto unreadable = [](const std::string& cause) {
    return Refusal{Bound::unreadable, 0, "<ERROR> Program decoder failed: " + cause + "\n"};
  };
  const struct {
    ProgramShape first;
    std::optional<Refusal> firstRefused;
    std::optional<Refusal> secondRefused;
  } cases[] = {
      {{"half the entities", entities / 2}, {}, {}},
      {{"entities at the bound, the second beyond", entities - 1}, {}, Refusal{Bound::entities, entities + 1}},
      {{"one entity more", entities}, Refusal{Bound::entities, entities + 1}, {}},
      {{"entities in the instructions and an activity", entities / 2, entities / 2 - 2, "a"},
       Refusal{Bound::entities, entities + 1}, {}},
      {{"empty activities", 1, 0, "", 0, entities}, Refusal{Bound::entities, entities + 1}, {}},
      // Two command names, the activity's name and the string literal.
      {{"text at the bound, the second beyond", 1, 1, "rule", text - 2 - 4}, {}, Refusal{Bound::textBytes, text + 1}},
      {{"one byte of text more", 1, 1, "rule", text - 2 - 3}, Refusal{Bound::textBytes, text + 1}, {}},
      // Beyond a bound, then bytes that cannot be read: never reached.
      {{"one entity more, then a wire type that is none", entities, 0, "", 0, 0, "7f"},
       Refusal{Bound::entities, entities + 1}, {}},
      {{"one entity more, then an entity cut short", entities, 0, "", 0, 0, "0a 04 12 02 08 80"},
       Refusal{Bound::entities, entities + 1}, {}},
      {{"one byte of text more, then a length past the end", 1, 1, "rule", text - 2 - 3, 0, "0a 05 08"},
       Refusal{Bound::textBytes, text + 1}, {}},
      // Within the bounds as far as it can be read.
      {{"a tag cut short", entities / 2, 0, "", 0, 0, "80"}, unreadable("end-of-stream"), {}},
      {{"a length cut short", 1, 0, "", 0, 0, "0a 80"}, unreadable("end-of-stream"), {}},
      {{"a length past the end", 1, 0, "", 0, 0, "0a 05 08"}, unreadable("parent stream too short"), {}},
      {{"a wire type that is none", 1, 0, "", 0, 0, "7f"}, unreadable("invalid wire_type"), {}},
      {{"a varint of eleven bytes", 1, 0, "", 0, 0, "f8 01 ff ff ff ff ff ff ff ff ff ff 01"},
       unreadable("varint overflow"), {}},
      {{"a zero tag inside an entity", 1, 0, "", 0, 0, "0a 02 00 00"}, unreadable("zero tag"), {}},
      {{"an entity cut short inside another", 1, 0, "", 0, 0, "0a 04 12 02 08 80"}, unreadable("end-of-stream"), {}},
      // nanopb would read the 8 bytes as an entity the count never saw.
      {{"an entity as a fixed 64-bit value", 1, 0, "", 0, 0, "09 08 02 08 02 08 02 08 02"},
       unreadable("wrong wire type"), {}},
      // Only the decoder finds it cannot read an entity's type sent as text.
      {{"a type as text", 1, 0, "", 0, 0, "0a 02 0a 00"},
       Refusal{Bound::unreadable, 0,
               "<ERROR> RuntimeEntity decoder failed: wrong wire type\n"
               "<ERROR> RuntimeEntity decoder failed: Unable to decode repeated RuntimeEntity\n"
               "<ERROR> Program decoder failed: callback failed\n"},
       {}},
  };
  const Bytes setting = delimited(4, delimited(1, hex("6b")) + delimited(2, hex("76")));
  auto expect = [](const NANOMessageInfo& program, const Bytes& sent, const std::optional<Refusal>& refused) {
    const auto refusal = apmProtoProgramRefusal(program);
    ASSERT_EQ(refusal.has_value(), refused.has_value());
    if (!refused) {
      EXPECT_EQ(apmProtoEncodeMessage(program), sent);
      return;
    }
    EXPECT_EQ(refusal->bound, refused->bound);
    EXPECT_EQ(refusal->figure, refused->bound == Bound::unreadable ? sent.size() : refused->figure);
    // The stand-in keeps its cause once stored and read back.
    const auto stored = apmProtoDecodeMessage(pb::Program, *apmProtoEncodeMessage(program));
    ASSERT_TRUE(stored);
    EXPECT_EQ(apmProtoProgramRefusal(*stored)->figure, refusal->figure);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first.name);
    const Bytes first = programBytes(c.first);
    const auto config =
        apmProtoDecodeMessage(pb::MeasurementConfig, setting + delimited(9, first) + delimited(9, second));
    ASSERT_TRUE(config);
    EXPECT_EQ(std::get<std::vector<NANOMessageInfo>>(std::get<NANOArray>(config->slot(3))).size(), 1u);
    const auto& programs = std::get<std::vector<NANOMessageInfo>>(std::get<NANOArray>(config->slot(8)));
    ASSERT_EQ(programs.size(), 2u);
    expect(programs[0], first, c.firstRefused);
    expect(programs[1], second, c.secondRefused);
    const std::string lines = c.firstRefused ? c.firstRefused->lines : "";
    EXPECT_EQ(log.take(), lines);
    // The same on its own, but for one that cannot be read: nothing.
    const auto alone = apmProtoDecodeMessage(pb::Program, first);
    ASSERT_EQ(alone.has_value(), lines.empty());
    if (alone) expect(*alone, first, c.firstRefused);
    EXPECT_EQ(log.take(), lines);
  }
  EXPECT_EQ(NANOProgramRefusal({Bound::entities, 40000, entities}).description(),
            "more than 32768 entities: 40000");
  EXPECT_EQ(NANOProgramRefusal({Bound::depth, 257, kNANOMaxProgramDepth}).description(),
            "entities nested more than 256 levels deep");
  EXPECT_EQ(NANOProgramRefusal({Bound::unreadable, 12, 0}).description(), "it cannot be read: 12 bytes");
  // A program written to look refused is not taken for one.
  NANOMessageInfo lookalike(pb::Program);
  auto& entity = std::get<std::vector<NANOMessageInfo>>(std::get<NANOArray>(lookalike.slot(0)))
                     .emplace_back(pb::RuntimeEntity);
  entity.slot(APMPBRuntimeEntity::kFunctionName) = std::string("entities");
  entity.slot(APMPBRuntimeEntity::kNumberValue) = 12.0;
  EXPECT_FALSE(apmProtoProgramRefusal(lookalike));
}

// A program's entities nest to the interpreter's depth inside a
// configuration, far below the messages' own; one deeper is refused alone.
TEST_F(Codec, ProgramsNestToTheInterpretersDepth) {
  const Bytes setting = delimited(4, delimited(1, hex("6b")) + delimited(2, hex("76")));
  for (int levels : {kNANOMaxNestingDepth, kNANOMaxProgramDepth + 1, kNANOMaxProgramDepth + 2, 5000}) {
    SCOPED_TRACE(levels);
    // In the instructions and in an activity's statements.
    const Bytes instructions = delimited(1, nestedEntities(levels));
    const Bytes activity = delimited(2, delimited(1, delimited(2, nestedEntities(levels))));
    for (const Bytes& program : {instructions, activity}) {
      const auto config = apmProtoDecodeMessage(pb::MeasurementConfig, setting + delimited(9, program));
      ASSERT_TRUE(config);
      EXPECT_EQ(std::get<std::vector<NANOMessageInfo>>(std::get<NANOArray>(config->slot(3))).size(), 1u);
      const auto& decoded = std::get<std::vector<NANOMessageInfo>>(std::get<NANOArray>(config->slot(8)));
      ASSERT_EQ(decoded.size(), 1u);
      const auto refusal = apmProtoProgramRefusal(decoded.front());
      if (levels <= kNANOMaxProgramDepth + 1) {
        EXPECT_FALSE(refusal);
        EXPECT_EQ(apmProtoEncodeMessage(decoded.front()), program);
      } else {
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->bound, NANOProgramRefusal::Bound::depth);
        EXPECT_EQ(refusal->figure, static_cast<uint64_t>(kNANOMaxProgramDepth) + 1);
      }
    }
  }
  EXPECT_EQ(log.take(), "");
}

// A configuration is counted before it is decoded: one with more messages,
// or more bytes besides its programs, than its bounds is refused whole, and
// the monitor says why. A program counts as one message, whatever it holds.
// One the count cannot read is refused undecoded too: for the bound it
// passed before the fault, else with the decoder's line.
TEST_F(Codec, ConfigurationsBeyondTheirBoundsAreNotDecoded) {
  const Bytes setting = delimited(4, delimited(1, hex("6b")) + delimited(2, hex("76")));
  // An audience and its filter; an event rule.
  const Bytes audience = delimited(6, hex("08 01") + delimited(2, hex("08 01")));
  const Bytes rule = delimited(5, delimited(1, hex("65")) + hex("10 01"));
  auto times = [](const Bytes& one, std::size_t count) {
    Bytes bytes;
    bytes.reserve(count * one.size());
    for (std::size_t i = 0; i < count; ++i) bytes.insert(bytes.end(), one.begin(), one.end());
    return bytes;
  };
  const Bytes audiences = times(audience, kNANOMaxConfigMessages / 2 + 1);
  const Bytes longValue = delimited(4, delimited(1, hex("6b")) + delimited(2, Bytes(kNANOMaxConfigBytes, 'v')));
  const Bytes longProgram = delimited(9, programBytes({"", 1, 0, "", kNANOMaxConfigBytes / 2}));
  // Empty programs cost nothing against the program bounds; they count here.
  const Bytes emptyProgram = delimited(9, Bytes{});
  auto tooMany = [](uint64_t messages) {
    return "<Monitor> level 1 I-MEA029028 Measurement configuration refused: it holds " +
           std::to_string(messages) + " messages, each program one, at most 65536\n";
  };
  auto tooLarge = [](uint64_t bytes) {
    return "<Monitor> level 1 I-MEA029028 Measurement configuration refused: it holds " + std::to_string(bytes) +
           " bytes besides its programs, at most 2097152\n";
  };
  auto unreadable = [](const std::string& cause) {
    return "<ERROR> MeasurementConfig decoder failed: " + cause + "\n";
  };
  const struct {
    const char* what;
    Bytes bytes;
    std::string line;  // none: decoded
  } cases[] = {
      {"settings at the bound", times(setting, kNANOMaxConfigMessages), ""},
      {"one setting more", times(setting, kNANOMaxConfigMessages + 1), tooMany(65537)},
      {"audiences, their filters counting with them", audiences, tooMany(65538)},
      {"event rules", times(rule, kNANOMaxConfigMessages + 1), tooMany(65537)},
      {"one long setting", longValue, tooLarge(longValue.size())},
      {"long programs", setting + longProgram + longProgram + longProgram, ""},
      {"empty programs at the bound", setting + times(emptyProgram, kNANOMaxConfigMessages - 1), ""},
      {"one empty program more", setting + times(emptyProgram, kNANOMaxConfigMessages), tooMany(65537)},
      // Beyond a bound, then a fault: what lies before it is not decoded.
      {"audiences, then a tag cut short", audiences + hex("80"), tooMany(65538)},
      {"event rules, then a tag cut short", times(rule, kNANOMaxConfigMessages + 1) + hex("80"), tooMany(65537)},
      {"audiences, then a length cut short", audiences + hex("32 80"), tooMany(65538)},
      {"audiences, then a length past the end", audiences + hex("32 05 08"), tooMany(65538)},
      {"audiences, then a wire type that is none", audiences + hex("37"), tooMany(65538)},
      {"audiences, then a varint of eleven bytes", audiences + hex("08 ff ff ff ff ff ff ff ff ff ff 01"),
       tooMany(65538)},
      {"audiences, then one whose filter is cut short", audiences + delimited(6, delimited(2, hex("08 80"))),
       tooMany(65540)},
      {"one long setting, then a tag cut short", longValue + hex("80"), tooLarge(longValue.size() + 1)},
      // Within the bounds as far as it can be read.
      {"a setting, then a tag cut short", setting + hex("80"), unreadable("end-of-stream")},
      {"a setting longer than what follows", setting + hex("22 05 0a"), unreadable("parent stream too short")},
      {"a setting cut short inside", setting + delimited(4, delimited(1, hex("6b")) + hex("12 05 76")),
       unreadable("end-of-stream")},
      {"a zero tag inside a setting", setting + delimited(4, hex("00 00")), unreadable("zero tag")},
      // nanopb would skip it, whatever its length.
      {"an unknown varint of eleven bytes", setting + hex("f8 01 ff ff ff ff ff ff ff ff ff ff 01"),
       unreadable("varint overflow")},
      // nanopb would read the 8 bytes as an audience the count never saw.
      {"an audience as a fixed 64-bit value", setting + hex("31 08 01 08 01 08 01 08 01"),
       unreadable("wrong wire type")},
      {"a program as a fixed 32-bit value", setting + hex("4d 0a 00 0a 00"), unreadable("wrong wire type")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(apmProtoDecodeMessage(pb::MeasurementConfig, c.bytes).has_value(), c.line.empty());
    EXPECT_EQ(log.take(), c.line);
  }
}

TEST_F(Codec, MessagesThatCannotBeEncoded) {
  NANOMessageInfo bundle(pb::MeasurementBundle);
  bundle.slot(44) = std::monostate{};
  EXPECT_FALSE(apmProtoEncodeMessage(bundle));
  EXPECT_EQ(log.take(), "<ERROR> MeasurementBundle Encoder: 'redacted_fields' should have been allocated\n");

  // An element is filled in both the sizing and the writing pass.
  NANOMessageInfo batch(pb::MeasurementBatch);
  auto& bundles = std::get<std::vector<NANOMessageInfo>>(std::get<NANOArray>(batch.slot(0)));
  bundles.emplace_back(pb::MeasurementBundle);
  bundles.back().slot(1) = std::monostate{};
  EXPECT_FALSE(apmProtoEncodeMessage(batch));
  const std::string line = "<ERROR> MeasurementBundle Encoder: 'events' should have been allocated\n";
  EXPECT_EQ(log.take(), line + line);

  // A present string field whose slot holds no bytes.
  NANOMessageInfo event(pb::Event);
  event.slot(1) = uint64_t{1};
  EXPECT_FALSE(apmProtoEncodeMessage(event));

  NANOMessageInfo moved(pb::Event);
  NANOMessageInfo taker(std::move(moved));
  EXPECT_FALSE(apmProtoEncodeMessage(moved));  // NOLINT: moved-from on purpose
}

}  // namespace
}  // namespace measurement
