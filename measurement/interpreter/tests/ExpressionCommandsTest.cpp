/*
 * Checks the opcodes of the expression commands by evaluating short programs and comparing the
 * printed result, where a failure prints as its error number. The first test checks which
 * evaluator class serves each opcode; the others check the results. Rows of a table run in order
 * and share variables, so a row may depend on a binding or a write made by an earlier one, and
 * reordering rows can change what they test.
 */
#include "ProgramFixture.h"
#include "measurement/interpreter/APMPCommandSets.h"

#include <map>
#include <typeinfo>

namespace measurement::interpreter::testing {
namespace {

TEST_F(CommandsTest, EveryOpcodeHasItsEvaluator) {
  // Maps a list of opcodes, separated by single spaces, to the evaluator class expected to serve
  // them.
  const std::map<std::string, const std::type_info*> sets = {
      {"56 57 58 59 60 61 62", &typeid(APMPBitwiseCommandEvaluator)},
      {"12 18 19 20 21 23 24 29", &typeid(APMPComparisonCommandEvaluator)},
      {"2 4 5 6 9 13 22 36 38 39 46 50 51 53", &typeid(APMPControlCommandEvaluator)},
      {"1 28 30", &typeid(APMPLogicalCommandEvaluator)},
      {"42 47 54 55 63 64 65 66", &typeid(APMPLoopCommandEvaluator)},
      {"0 10 25 26 27 32 33 34 35 37", &typeid(APMPMathCommandEvaluator)},
      {"3 7 8 15 16 17 40 41 43 44 45 52", &typeid(APMPVariableCommandEvaluator)},
      {"11 14 31 48 49", &typeid(APMPFunctionEvaluator)},
  };
  const APMPCommandRegistrar& registrar = APMPCommandRegistrar::sharedInstance();
  for (const auto& [opcodes, type] : sets) {
    std::size_t start = 0;
    while (start < opcodes.size()) {
      // After the last opcode find gives npos, which min turns into the end of the text; "start"
      // then passes the end and the loop stops.
      std::size_t end = std::min(opcodes.find(' ', start), opcodes.size());
      std::string opcode = opcodes.substr(start, end - start);
      SCOPED_TRACE(opcode);
      const auto& evaluator = registrar.evaluatorForCommand(asciiText(opcode));
      // The evaluator is held by reference, so typeid gives the class of the actual object.
      EXPECT_EQ(typeid(evaluator), *type);
      start = end + 1;
    }
  }
  // The unassigned names look for a function and find none: no error.
  EXPECT_EQ(eval("(48 1 2)"), "undefined");
  EXPECT_FALSE(error_);
}

// Operands become 32-bit integers first. "61" shifts right without sign: -8 is read as 4294967288,
// and one shift gives 2147483644, where "60" gives -4.
TEST_F(CommandsTest, Bitwise) {
  expectRows({
      {"(56 3000000000 -1)", "2147483647"},  // 3e9 saturates to int32
      {"(56 12 10)", "8"},
      {"(57 1 31)", "-2147483648"},
      {"(57 1 32)", "1"},  // the count is taken modulo 32
      {"(58 0)", "-1"},
      {"(59 12 3)", "15"},
      {"(60 -8 1)", "-4"},
      {"(61 -1 0)", "4294967295"},
      {"(61 -8 1)", "2147483644"},
      {"(62 5 1)", "4"},
      {"(56 \"12\" true)", "0"},
      {"(56 1)", "<error 9>"},
      {"(58 1 2)", "<error 9>"},
      {"(56 (8) 1)", "0"},  // a map is NaN, NaN is 0
  });
}

// "12" converts its operands before comparing, so "1" equals both 1 and an array whose text is
// "1"; "20" does not convert. Two separate maps are unequal even when both are empty. NaN, made
// here by 0 / 0, is neither greater than 1 nor at least 1.
TEST_F(CommandsTest, Comparison) {
  expectRows({
      {"(12 (45) (44))", "true"},
      {"(12 (45) 0)", "false"},
      {"(12 \"1\" 1)", "true"},
      {"(12 true 1)", "true"},
      {"(12 \"1\" (7 1))", "true"},
      {"(12 (8) (8))", "false"},
      {"(20 \"1\" 1)", "false"},
      {"(20 \"a\" \"a\")", "true"},
      {"(21 1 \"1\")", "true"},
      {"(29 (45) (44))", "false"},
      {"(18 \"b\" \"a\")", "true"},
      {"(18 \"10\" 9)", "true"},       // numeric: one operand is a number
      {"(18 \"10\" \"9\")", "false"},  // by text
      {"(18 (0 0 (10 0 0)) 1)", "false"},
      {"(19 (0 0 (10 0 0)) 1)", "false"},
      {"(23 1 2)", "true"},
      {"(24 2 2)", "true"},
      {"(23 (44) 1)", "false"},
      {"(12 1)", "<error 9>"},
  });
  // A third argument is refused before anything is evaluated.
  EXPECT_EQ(eval("(41 \"n\") (3 \"n\" 0) (12 1 1 (3 \"n\" 1))"), "<error 9>");
  // Still 0, so the assignment in the surplus argument did not run.
  EXPECT_EQ(eval("(15 \"n\")"), "0");
}

// The rows reading "n" show which operands ran. It stays 0 after the first "1", whose left operand
// already decides, becomes 2 when "30" needs its right operand, and is not set to 3 when "a"
// decides.
TEST_F(CommandsTest, LogicalOperandsAreEvaluatedOnDemand) {
  expectRows({
      {"(41 \"n\") (3 \"n\" 0)", "0"},
      {"(1 0 (3 \"n\" 1))", "0"},  // the deciding operand itself
      {"(15 \"n\")", "0"},
      {"(1 \"x\" (7 2))", "[2]"},
      {"(30 \"\" (3 \"n\" 2))", "2"},
      {"(30 \"a\" (3 \"n\" 3))", "\"a\""},
      {"(15 \"n\")", "2"},
      {"(28 \"\")", "true"},
      {"(28 (7))", "false"},
      {"(1 1)", "<error 9>"},
  });
}

// "0" joins text when an operand is text, an array or a map, and adds numbers otherwise, with null
// as 0 and undefined as NaN. The remainder takes the sign of the dividend, so -7 by 2 gives -1.
TEST_F(CommandsTest, Arithmetic) {
  expectRows({
      {"(0 1 \"2\")", "\"12\""},
      {"(0 1 true)", "2"},
      {"(0 (7) 1)", "\"1\""},
      {"(0 (8) 1)", "\"[object Object]1\""},
      {"(0 (45) 1)", "1"},
      {"(0 (44) 1)", "NaN"},
      {"(10 1 0)", "Infinity"},
      {"(10 0 0)", "NaN"},
      {"(25 -7 2)", "-1"},
      {"(25 1 0)", "NaN"},
      {"(26 \"3\" 4)", "12"},
      {"(27 \"5\")", "-5"},
      {"(37 10 \"4\")", "6"},
      {"(34 \"x\")", "\"x\""},
      {"(0 1)", "<error 9>"},
  });
  // "32" and "34" answer their operand itself, not a copy.
  EXPECT_EQ(eval("(52 \"a\" (7 1)) (20 (32 (15 \"a\") 2) (15 \"a\"))"), "true");
  // The strict comparison holds for the same array alone, so a copy with equal contents would give
  // false.
  EXPECT_EQ(eval("(20 (35 (15 \"a\")) (15 \"a\"))"), "true");
}

TEST_F(CommandsTest, TextStaysWithinItsLimit) {
  // Doubling a text 21 times passes 1,048,576 units.
  std::string program = "(41 \"s\") (3 \"s\" \"a\")";
  // Twenty doublings of one unit give exactly 1,048,576, which is still allowed; the twenty-first
  // would give 2,097,152 and fails.
  for (int i = 0; i < 21; ++i) program += " (3 \"s\" (0 (15 \"s\") (15 \"s\")))";
  EXPECT_EQ(eval(program), "<error 19>");
}

// Reading an unknown name gives undefined, but writing to one is an error. Lists of names are
// handled from left to right, and what was bound before a failure stays: "p" is declared and "q"
// is not. A repeated map key takes its last value.
TEST_F(CommandsTest, VariablesAndDeclarations) {
  expectRows({
      {"(3 \"x\" 1)", "<error 2>"},
      {"(41 \"x\") (3 \"x\" 1)", "1"},
      {"(15 \"x\")", "1"},
      {"(41 \"x\") (15 \"x\")", "undefined"},  // declaring again resets it
      {"(15 \"nobody\")", "undefined"},
      {"(15 1)", "<error 10>"},
      {"(3 1 1)", "<error 10>"},
      {"(41 \"p\" 7 \"q\")", "<error 10>"},
      {"(15 \"p\")", "undefined"},  // declared before the failing name
      {"(3 \"q\" 1)", "<error 2>"},
      {"(52 \"c\" 1) (3 \"c\" 2) (15 \"c\")", "1"},  // constants ignore writes
      {"(52 \"c\")", "<error 9>"},
      {"(52 \"d\" 1 5)", "<error 9>"},
      {"(52 \"d\" 1 5 2 \"e\" 3)", "<error 10>"},  // names before the failing pair stay
      {"(15 \"d\")", "1"},
      {"(15 \"e\")", "undefined"},
      {"(7 1 \"a\" (45))", "[1,\"a\",null]"},
      {"(8 \"a\" 1 \"b\" 2 \"a\" 3)", "{a:3,b:2}"},
      {"(8 \"a\")", "<error 9>"},
      {"(44 1 2)", "undefined"},
      {"(45)", "null"},
  });
}

// Null, arrays and maps share the answer "object", so this opcode cannot tell them apart.
TEST_F(CommandsTest, TypeOf) {
  expectRows({
      {"(40 (45))", "\"object\""},
      {"(40 (7))", "\"object\""},
      {"(40 (8))", "\"object\""},
      {"(40 (44))", "\"undefined\""},
      {"(40 1)", "\"number\""},
      {"(40 \"\")", "\"string\""},
      {"(40 false)", "\"boolean\""},
  });
}

// Reading from null is harmless, but writing to null or undefined is an error. Writing index 3 of
// a two-element array makes its length 4 and leaves a hole at 2, printed as "_" and read as
// undefined. A named property does not change the length, and neither do the two refused writes,
// which is why the length is read again at the end.
TEST_F(CommandsTest, Properties) {
  expectRows({
      {"(16 \"abc\" 1)", "\"b\""},
      {"(16 \"abc\" \"1\")", "\"b\""},
      {"(16 \"abc\" 3)", "undefined"},
      {"(16 \"abc\" \"length\")", "3"},
      {"(16 (45) 1)", "undefined"},
      {"(16 5 \"x\")", "undefined"},
      {"(43 5 \"x\" 7)", "7"},  // stores nothing, answers the value
      {"(43 (45) \"x\" 7)", "<error 6>"},
      {"(43 (44) \"x\" 7)", "<error 6>"},
      {"(52 \"m\" (8 \"a\" 1)) (43 (15 \"m\") \"b\" 2) (15 \"m\")", "{a:1,b:2}"},
      {"(17 (15 \"m\") \"a\")", "1"},
      {"(16 (15 \"m\") \"zz\")", "undefined"},
      {"(52 \"arr\" (7 1 2)) (43 (15 \"arr\") 3 \"x\") (15 \"arr\")", "[1,2,_,\"x\"]"},
      {"(43 (15 \"arr\") \"name\" 1) (16 (15 \"arr\") \"name\")", "1"},
      {"(16 (15 \"arr\") \"length\")", "4"},
      {"(16 (15 \"arr\") 2)", "undefined"},
      {"(43 (15 \"arr\") \"length\" 4294967296)", "<error 11>"},
      {"(43 (15 \"arr\") 1e15 1)", "<error 11>"},
      {"(16 (15 \"arr\") \"length\")", "4"},
  });
}

}  // namespace
}  // namespace measurement::interpreter::testing
