/*
 * Checks the path from wire messages to runtime programs: single entities, including incomplete
 * ones, then whole programs, then the size limits. Wire input is built with the setters or
 * protoFromProgram(), read back through the adapter, and judged by the converted value, the result
 * of running it, or the error.
 */
#include "ProgramFixture.h"
#include "ProgramProto.h"
#include "measurement/interpreter/RuntimeProgramAdapter.h"

#include <functional>

namespace measurement::interpreter::testing {
namespace {

using E = APMPBRuntimeEntity;

// Bytes the wire setters refuse, as the decoder may still deliver them.
void putRawText(E& proto, std::int32_t field, std::string bytes) {
  // Writes the field's slot directly, past the check in the setter.
  proto.messageInfo()->slot(field) = std::move(bytes);
}

class RuntimeProgramAdapterTest : public ProgramFixture {};

TEST_F(RuntimeProgramAdapterTest, EntitiesKeepPresenceAndConvertAsTheRuntimeReadsThem) {
  struct Case {
    const char* what;
    std::function<void(E&)> build;
    std::string shown;  // the converted value, or "<error N>"
  };
  // A known literal type without a value falls back to a default: empty text, NaN or false. A
  // missing or unknown type gives error 12 even when a value is present, and a statement without a
  // name gives 14.
  const Case cases[] = {
      {"string without value", [](E& e) { apmProtoSetInt32(e, E::kType, 1); }, "\"\""},
      {"number without value", [](E& e) { apmProtoSetInt32(e, E::kType, 2); }, "NaN"},
      {"boolean without value", [](E& e) { apmProtoSetInt32(e, E::kType, 3); }, "false"},
      {"no type", [](E& e) { apmProtoSetString(e, E::kStringValue, "x"); }, "<error 12>"},
      {"unknown type", [](E& e) { apmProtoSetInt32(e, E::kType, 7); }, "<error 12>"},
      {"statement without name", [](E& e) { apmProtoSetInt32(e, E::kType, 4); }, "<error 14>"},
      {"number",
       [](E& e) {
         apmProtoSetInt32(e, E::kType, 2);
         apmProtoSetDouble(e, E::kNumberValue, -1.5);
       },
       "-1.5"},
      {"boolean",
       [](E& e) {
         apmProtoSetInt32(e, E::kType, 3);
         apmProtoSetBool(e, E::kBoolValue, true);
       },
       "true"},
      {"text that is not UTF-8",
       [](E& e) {
         apmProtoSetInt32(e, E::kType, 1);
         // Each bad byte, the stray one and the cut-off sequence at the end, becomes one
         // replacement character. The literal is split because b is a hex digit and would
         // otherwise be read as part of the escape before it.
         putRawText(e, E::kStringValue,
                    "a\xFF"
                    "b\xC3");
       },
       "\"a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\""},
      {"name that is not UTF-8",
       [](E& e) {
         apmProtoSetInt32(e, E::kType, 4);
         putRawText(e, E::kFunctionName, "f\xFF");
       },
       "<statement f\xEF\xBF\xBD>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    E proto;
    c.build(proto);
    APMPError error;
    V value = APMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(
        runtimeEntityFromProto(proto), nullptr, error);
    // Folds both outcomes into one text, so a row that should fail and converts, or the reverse,
    // shows up as a plain mismatch.
    EXPECT_EQ(error ? "<error " + std::to_string(error.code()) + ">" : show(value), c.shown);
  }
}

TEST_F(RuntimeProgramAdapterTest, ProgramsKeepTheirInstructionsAndActivitiesInOrder) {
  RuntimeActivity first{"rule", EntityNotation::parseAll("(8 \"a\" 1) (8 \"b\" 2)")};
  // An activity without data must still arrive, with its name and an empty list.
  RuntimeActivity second{"other", {}};
  const APMPBProgram proto = protoFromProgram(
      EntityNotation::parseAll(
          "(41 \"x\" \"y\") (3 \"x\" (0 1 2)) (3 \"y\" (7 \"s\" true (24 (15 \"x\") 3)))"),
      {first, second});

  RuntimeProgram program = runtimeProgramFromProto(proto);
  ASSERT_EQ(program.instructions.size(), 3u);
  ASSERT_EQ(program.activities.size(), 2u);
  EXPECT_EQ(program.activities[0].name, "rule");
  EXPECT_EQ(program.activities[0].data.size(), 2u);
  EXPECT_EQ(program.activities[1].name, "other");
  EXPECT_TRUE(program.activities[1].data.empty());
  // Running the converted program shows that nested arguments kept their order too: x becomes 1 +
  // 2 = 3, and the last assignment yields the array of "s", true and the test of x against 3,
  // which is true.
  EXPECT_EQ(show(runtime_->executeStatements(program.instructions, error_)), "[\"s\",true,true]");
  EXPECT_FALSE(error_);

  // No activities message reads as none; an empty program as nothing at all.
  EXPECT_TRUE(runtimeProgramFromProto(protoFromProgram(program.instructions)).activities.empty());
  // A default message has neither field set, and reading it must give empty lists.
  RuntimeProgram empty = runtimeProgramFromProto(APMPBProgram());
  EXPECT_TRUE(empty.instructions.empty());
  EXPECT_TRUE(empty.activities.empty());
}

// A program is measured before anything of it is copied, in the form the
// configuration delivers and in the runtime's own: at most 32,768 entities
// and 256 KiB of text, activities included.
TEST_F(RuntimeProgramAdapterTest, ProgramsBeyondTheBoundsAreRefusedBeforeTheyAreCopied) {
  constexpr std::uint64_t kEntities = RuntimeLimits::kMaxProgramEntities;
  constexpr std::uint64_t kText = RuntimeLimits::kMaxProgramTextBytes;
  auto number = [] {
    RuntimeEntity entity;
    entity.type = RuntimeEntity::kNumber;
    entity.doubleValue = 1;
    return entity;
  };
  auto text = [](std::uint64_t bytes) {
    RuntimeEntity entity;
    entity.type = RuntimeEntity::kString;
    entity.stringValue = std::string(bytes, 'a');
    return entity;
  };
  // An array literal of `entities` entities in all (its name, "7", is one
  // byte of text).
  auto list = [&](std::uint64_t entities) {
    // The statement counts as an entity itself, so it gets one argument fewer than asked: 32,768
    // in all means 32,767 numbers. The argument must be at least 1, or the subtraction wraps
    // around.
    RuntimeEntity entity;
    entity.type = RuntimeEntity::kStatement;
    entity.commandName = "7";
    entity.arguments.assign(entities - 1, number());
    return entity;
  };
  struct Case {
    const char* what;
    RuntimeProgram program;
    bool fits;
  };
  // The limits are inclusive and cover instructions and activities together. In the third row
  // 32,767 entities plus 2 in the activity make 32,769; in the last, 262,142 bytes of text plus
  // the 3 of the name make 262,145. Each is one too many, though neither part alone is.
  const Case cases[] = {
      {"entities at the bound", {{list(kEntities)}, {}}, true},
      {"one entity more", {{list(kEntities), number()}, {}}, false},
      {"one more in an activity", {{list(kEntities - 1)}, {{"f", {number(), number()}}}}, false},
      {"text at the bound", {{text(kText)}, {}}, true},
      {"one byte more", {{text(kText + 1)}, {}}, false},
      {"one more in an activity's name", {{text(kText - 2)}, {{"abc", {}}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    APMPError plain;
    EXPECT_EQ(APMPRuntimeEntityConverter::programSize(c.program, plain).has_value(), c.fits);
    APMPError wire;
    // The wire form is measured separately by programWithinLimits(), so every row must get the
    // same verdict from both, or a program could pass in one form and fail in the other.
    EXPECT_EQ(programWithinLimits(protoFromProgram(c.program.instructions, c.program.activities), wire),
              c.fits);
    if (!c.fits) {
      EXPECT_TRUE(plain.is(kAPMPErrorResourceLimit));
      EXPECT_TRUE(wire.is(kAPMPErrorResourceLimit));
    }
  }
}

}  // namespace
}  // namespace measurement::interpreter::testing
