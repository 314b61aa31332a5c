/*
 * Runs short programs and compares the printed result of each with an expected text, covering
 * branching, functions, closures, switch, loops and the limits that end runaway programs. Commands
 * are named by numbers here, and failures show as "<error N>". The rows of a table run from top to
 * bottom against the same runtime, so names bound by one row are still there for later ones and
 * rows can't be moved freely. The last tests go past plain results: they set the instruction count
 * by hand and trigger collections to check what the runtime still holds.
 */
#include "ProgramFixture.h"

namespace measurement::interpreter::testing {
namespace {

TEST_F(CommandsTest, Control) {
  // "declared" links several rows: it is read as undefined, takes 1, and must still be 1 after the
  // row whose answer is a statement, which proves that (3 "declared" 2) did not run. In (9 (46 (4)
  // 2)) the break stops the list before 2 is reached, so the break itself is the result.
  expectRows({
      {"(22 true (46 (41 \"declared\")))", "undefined"},
      {"(15 \"declared\")", "undefined"},
      {"(3 \"declared\" 1)", "1"},  // the list ran here: the name is bound
      {"(22 true 5)", "5"},
      {"(22 false 5)", "undefined"},
      {"(22 0 5 6)", "6"},
      {"(22 1 (46 7 8))", "8"},
      {"(39 true (46 (3 \"declared\" 2)) 0)", "[<statement 3>]"},  // answered, not run
      {"(15 \"declared\")", "1"},
      {"(39 \"\" 1 2)", "2"},
      {"(13 1 2 3)", "3"},
      {"(13 1 (36 2))", "<error 10>"},
      {"(13)", "<error 9>"},
      {"(53 (41 \"inner\") (3 \"inner\" 4))", "4"},
      {"(15 \"inner\")", "undefined"},  // the block's scope is gone
      {"(5 (46 1 2))", "2"},
      {"(5 7)", "<error 10>"},
      {"(9 (46 (4) 2))", "<break undefined>"},
      {"(2 \"abc\" 1 (7))", "<error 10>"},
      {"(2 (8) \"toString\" 1)", "<error 10>"},
      {"(2 (8) \"toString\" (7))", "\"[object Object]\""},
      {"(2 (45) \"toString\" (7))", "<error 7>"},
      {"(36)", "<return undefined>"},
      {"(36 1 2)", "<error 9>"},
      {"(50 \"f\")", "<error 9>"},
  });
}

// A bound function is called by using its name as the command. fact multiplies on the way back
// from n = 1, so 10 * 9 * ... * 1 gives 3628800, and (g 9 2) gives 9 - 2 = 7, which would be -7 if
// parameters were bound in the wrong order. The plain addition at the end shows that the depth
// error leaves nothing behind.
TEST_F(CommandsTest, Functions) {
  expectRows({
      {"(50 \"fact\" (7 \"n\") (36 (39 (24 (15 \"n\") 1) 1 (26 (15 \"n\") (fact (37 (15 \"n\") "
       "1)))))) (fact 10)",
       "3628800"},
      {"(41 \"g\") (3 \"g\" (51 \"\" (7 \"a\" \"b\") (36 (37 (15 \"a\") (15 \"b\"))))) (g 9 2)",
       "7"},
      {"(40 (15 \"g\"))", "\"function\""},
      {"(51 \"x\" 5)", "<error 10>"},
      // A declaration inside a function binds in the function's call scope.
      {"(50 \"h\" (7) (50 \"local\" (7)) (36 1)) (h) (15 \"local\")", "undefined"},
      // Unbounded recursion ends at the depth limit; the runtime goes on.
      {"(50 \"r\" (7) (36 (r))) (r)", "<error 19>"},
      {"(0 1 1)", "2"},
  });
}

// The loop stores three functions while its i is 0, 1 and 2, and each function reads i only when
// called. Element 1 must answer 1; with one binding shared by the passes it would answer 3, the
// value that ended the loop.
TEST_F(CommandsTest, ClosuresKeepTheirPass) {
  expectRows({
      {"(41 \"i\") (3 \"i\" 0) (52 \"fs\" (7))"
       " (63 (7 \"i\") (23 (15 \"i\") 3) (3 \"i\" (0 (15 \"i\") 1))"
       "     (46 (43 (15 \"fs\") (15 \"i\") (51 \"\" (7) (36 (15 \"i\"))))))"
       " (41 \"second\") (3 \"second\" (16 (15 \"fs\") 1)) (second)",
       "1"},
      {"(15 \"i\")", "0"},  // the loop's passes never wrote the outer i
      {"((16 (15 \"fs\") 2))", "undefined"},
  });
  // The closures survive collections between runs.
  runtime_->collectGarbage();
  runtime_->collectGarbage();
  runtime_->resetInstructionCount();
  // Element 2 was made in the pass where i was 2. It can answer 2 only if that pass's scope,
  // reachable just through the stored function, outlived both collections.
  EXPECT_EQ(eval("(3 \"second\" (16 (15 \"fs\") 2)) (second)"), "2");
}

TEST_F(CommandsTest, Switch) {
  const std::string kAppend = "(52 \"cases\" (46 1 2 3)) (41 \"t\") (3 \"t\" \"\")";
  // Builds a statement that appends one letter to t, so that t records which bodies ran and in
  // what order.
  auto body = [](const char* letter) {
    return std::string("(3 \"t\" (0 (15 \"t\") \"") + letter + "\"))";
  };
  // Four bodies stand against three cases; the extra last one is the default.
  const std::string bodies =
      "(46 " + body("a") + " " + body("b") + " " + body("c") + " " + body("d") + ")";
  // The value 2 matches the second case, so execution enters at the second body and falls through
  // the rest, default included: "bcd".
  const std::string program =
      kAppend + " (38 2 (15 \"cases\") " + bodies + ") (15 \"t\")";
  // Relies on "cases" from the program above but clears t, which still holds "bcd". The break sits
  // inside a nested block after b is appended and must end the whole switch, so c is not added.
  const std::string breaking = "(3 \"t\" \"\") (38 2 (15 \"cases\") (46 " + body("a") + " (5 (46 " +
                               body("b") + " (4))) " + body("c") + ")) (15 \"t\")";
  expectRows({
      {program.c_str(), "\"bcd\""},
      {"(38 9 (15 \"cases\") (46 1 2 3))", "undefined"},
      {breaking.c_str(), "\"b\""},
      {"(3 \"t\" \"\") (38 7 (15 \"cases\") (46 1 2 3 "
       "(3 \"t\" \"default\")"
       ")) (15 \"t\")",
       "\"default\""},
      {"(50 \"sw\" (7) (38 1 (46 1) (46 (36 \"out\")))) (sw)", "\"out\""},
      {"(38 1 2 (46))", "<error 9>"},
      // Fewer bodies than cases: refused before any case runs.
      {"(41 \"n\") (3 \"n\" 0) (38 1 (46 (3 \"n\" 1) 2) (46 5))", "<error 9>"},
      {"(15 \"n\")", "0"},
  });
}

// In the first row i runs from 0 to 4 and the pass with i = 2 skips the count, which leaves i at 5
// and n at 4. A true fourth argument of 42 runs the body once before the condition is tested, so n
// reaches 1 although the condition is false. Assigning "z" to the loop variable inside a body must
// not disturb the walk over the names, hence "ab".
TEST_F(CommandsTest, Loops) {
  expectRows({
      // continue still runs the update; n counts the passes that went on.
      {"(41 \"i\" \"n\") (3 \"i\" 0) (3 \"n\" 0)"
       " (42 (23 (15 \"i\") 5) (3 \"i\" (0 (15 \"i\") 1)) false"
       "     (46 (22 (20 (15 \"i\") 2) (46 (6))) (3 \"n\" (0 (15 \"n\") 1))))"
       " (7 (15 \"i\") (15 \"n\"))",
       "[5,4]"},
      {"(3 \"i\" 0) (42 true (3 \"i\" (0 (15 \"i\") 1)) false (46 (22 (20 (15 \"i\") 3) (46 "
       "(4))))) (15 \"i\")",
       "3"},
      {"(50 \"f\" (7) (42 true (44) false (46 (36 5)))) (f)", "5"},
      {"(3 \"n\" 0) (42 false (44) true (46 (3 \"n\" (0 (15 \"n\") 1)))) (15 \"n\")", "1"},
      {"(42 false (44) false 5)", "<error 10>"},
      // for-in: names first, then the indexes of present elements.
      {"(52 \"a\" (7 \"x\" \"y\")) (43 (15 \"a\") 4 \"z\") (43 (15 \"a\") \"p\" 1) (41 \"seen\") "
       "(3 \"seen\" \"\")"
       " (47 \"k\" (15 \"a\") (46 (3 \"seen\" (0 (15 \"seen\") (0 (15 \"k\") \";\"))))) (15 "
       "\"seen\")",
       "\"p;0;1;4;\""},
      {"(3 \"seen\" \"\") (52 \"m\" (8 \"a\" 1 \"b\" 2))"
       " (54 \"k\" (15 \"m\") (46 (3 \"k\" \"z\") (3 \"seen\" (0 (15 \"seen\") (15 \"k\"))))) (15 "
       "\"seen\")",
       "\"ab\""},
      {"(3 \"seen\" \"\") (55 \"k\" \"xyz\" (46 (3 \"seen\" (0 (15 \"seen\") (15 \"k\"))))) (15 "
       "\"seen\")",
       "\"012\""},
      {"(3 \"seen\" \"\") (66 \"c\" \"xyz\" (46 (3 \"seen\" (0 (15 \"c\") (15 \"seen\"))))) (15 "
       "\"seen\")",
       "\"zyx\""},
      {"(3 \"seen\" 0) (64 \"v\" (7 1 2 3) (46 (3 \"seen\" (0 (15 \"seen\") (15 \"v\"))))) (15 "
       "\"seen\")",
       "6"},
      {"(65 \"v\" (7 1 2) (46 (3 \"v\" 9))) (15 \"v\")", "3"},  // "64" above left v at 3
      {"(64 \"v\" 5 (46))", "<error 16>"},
      {"(47 \"v\" 5 (46 (4))) (15 \"v\")", "3"},  // no pass over a number
      {"(64 \"v\" (7 1) 5)", "<error 10>"},
      {"(64 \"v\" 5 5)", "<error 16>"},  // the source is checked before the body
  });
}

TEST_F(CommandsTest, HostileProgramsEndAndLeaveTheRuntimeUsable) {
  struct Row {
    const char* program;
    const char* result;
  };
  // The second row fails with 2 because "runtime.counter" is not declared yet. Once a row has
  // declared it, the assignment works but is an ordinary variable, so the loop still runs into
  // error 18. The last row checks that a normal program works afterwards.
  const Row rows[] = {
      {"(42 true (44) false (46))", "<error 18>"},
      {"(42 true (3 \"runtime.counter\" 0) false (46))", "<error 2>"},
      {"(41 \"runtime.counter\") (42 true (3 \"runtime.counter\" 0) false (46))", "<error 18>"},
      {"(52 \"runtime.counter\" 0) (42 true (44) false (46))", "<error 18>"},
      {"(50 \"deep\" (7) (36 (deep))) (deep)", "<error 19>"},
      {"(63 (7) true (44) (46))", "<error 18>"},
      {"(1 1 2)", "2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.program);
    // Most of the budget is spent already: the last part is the same
    // path as the whole, only quicker to reach.
    runtime_->resetInstructionCount();
    // Leaves 20000 instructions for the row. The recursive row expects 19, so the depth limit has
    // to be reached before those are used up, or it would report 18 instead.
    runtime_->state()->setInstructionCount(RuntimeLimits::kInstructionBudget - 20000);
    EXPECT_EQ(eval(row.program), row.result);
  }
}

TEST_F(CommandsTest, LongLinkedListsBuildAndDrop) {
  // The module objects ("require") are tracked from the start.
  const std::size_t modules = runtime_->objectManager().trackedObjects().size();
  runtime_->resetInstructionCount();
  // Builds a chain of 60000 maps, each holding the previous one under "next". The loop condition
  // is i itself, so the loop ends when i reaches 0. Releasing or marking such a chain with one
  // native call per link could exhaust the stack.
  EXPECT_EQ(eval("(41 \"i\" \"node\") (3 \"i\" 60000) (3 \"node\" (45))"
                 " (42 (15 \"i\") (3 \"i\" (37 (15 \"i\") 1)) false"
                 "     (46 (3 \"node\" (8 \"next\" (15 \"node\")))))"
                 " (15 \"i\")"),
            "0");
  // Shows that the loop ended through its condition, with budget to spare.
  EXPECT_LT(runtime_->getInstructionCount(error_), RuntimeLimits::kInstructionBudget);
  runtime_->collectGarbage();
  runtime_->resetInstructionCount();
  // Overwrites the variable that held the head of the chain; after the next collection the tracked
  // count must be back at its starting value, with no node left over.
  EXPECT_EQ(eval("(3 \"node\" (45))"), "null");
  runtime_->collectGarbage();
  EXPECT_EQ(runtime_->objectManager().trackedObjects().size(), modules);
}

}  // namespace
}  // namespace measurement::interpreter::testing
