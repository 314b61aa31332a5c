#include "NativeClocks.h"
#include "ProgramFixture.h"

#include <string>

namespace measurement::interpreter::testing {
namespace {

// Native work pays what it did and what it took: what ICU reports as it
// goes, and its thread's CPU time at the counting loop's rate.
class NativeWorkTest : public ProgramFixture {
 protected:
  NativeWorkTest() {
    // "long": 5,000 units; "digits": 5,000 digits; "greek": 65,536 units of
    // Greek; "s": the longest string. Built with native work free, so that
    // a slow build (a sanitizer's) cannot run the prelude out of budget.
    useClock(frozenClock());
    run(std::string(kPrelude));
    EXPECT_FALSE(error_);
  }

  static constexpr const char* kPrelude =
      "(41 \"s\" \"i\" \"long\" \"digits\" \"greek\") (3 \"s\" \"a\") (3 \"greek\" \"\u03bc\") (3 \"i\" 0)"
      " (42 (23 (15 \"i\") 20) (3 \"i\" (0 (15 \"i\") 1)) false"
      "     (46 (3 \"s\" (0 (15 \"s\") (15 \"s\")))))"
      " (3 \"i\" 0)"
      " (42 (23 (15 \"i\") 16) (3 \"i\" (0 (15 \"i\") 1)) false"
      "     (46 (3 \"greek\" (0 (15 \"greek\") (15 \"greek\")))))"
      " (3 \"long\" (0 (2 (15 \"s\") \"slice\" (7 0 4999)) \"b\"))"
      " (3 \"digits\" (2 (2 (15 \"long\") \"split\" (7 \"\")) \"map\" (7 (51 \"\" (7) (36 7)))))"
      " (3 \"digits\" (2 (15 \"digits\") \"join\" (7 \"\")))";

  void useClock(NativeClock clock) { runtime_->state()->setNativeClock(std::move(clock)); }

  // The instructions the program spends with a fresh budget.
  std::int64_t cost(std::string_view program) {
    runtime_->resetInstructionCount();
    run(program);
    EXPECT_FALSE(error_) << program;
    return runtime_->state()->instructionCount();
  }
};

// Each reading of the CPU clock 400 us after the last: every clocked call
// took 400 us, 10,000 instructions at 40 ns each, beyond what it reported.
// Searches are always clocked; linear work on a long text too; on a short
// text it pays its units alone.
TEST_F(NativeWorkTest, NativeCallsPayWhatTheirClockSays) {
  struct Case {
    const char* program;
    bool clocked;
  };
  const Case cases[] = {
      {"(2 \"abc\" \"search\" (7 \"b\"))", true},
      {"(2 \"abc\" \"match\" (7 \"b\"))", true},
      {"(2 (15 \"long\") \"toUpperCase\" (7))", true},
      {"(2 (15 \"long\") \"toLocaleLowerCase\" (7))", true},
      {"(2 (15 \"long\") \"trim\" (7))", true},
      {"(2 (15 \"long\") \"split\" (7 \"b\"))", true},
      {"(2 (15 \"long\") \"indexOf\" (7 \"b\"))", true},
      {"(2 (15 \"long\") \"lastIndexOf\" (7 \"x\"))", true},
      {"(2 (15 \"long\") \"replace\" (7 \"b\" \"c\"))", true},
      {"(26 (15 \"digits\") 1)", true},
      {"(2 \"abc\" \"toUpperCase\" (7))", false},
      {"(2 \"abc\" \"indexOf\" (7 \"b\"))", false},
      {"(2 \"a b\" \"split\" (7 \" \"))", false},
      {"(26 \"12\" 1)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    useClock(frozenClock());
    // Once with free native work, which also compiles any pattern.
    const std::int64_t free = cost(c.program);
    useClock(steppingClock(400'000, 400'000));
    const std::int64_t dear = cost(c.program);
    if (c.clocked) {
      EXPECT_GE(dear - free, 10'000 - free);
      EXPECT_LE(dear - free, 10'000);
    } else {
      EXPECT_EQ(dear, free);
    }
  }
  // A pattern's compilation is clocked too, beyond what it prepaid.
  EXPECT_GE(cost("(2 \"abc\" \"search\" (7 \"new\"))"), 20'000);
  // When native work is dear, the budget ends a loop of searches after a
  // hundred of them.
  runtime_->resetInstructionCount();
  EXPECT_EQ(eval("(41 \"n\") (3 \"n\" 0)"
                 " (42 true (44) false (46 (3 \"n\" (0 (15 \"n\") 1)) (2 \"abc\" \"search\" (7 \"b\"))))"),
            "<error 18>");
  EXPECT_EQ(runtime_->state()->instructionCount(), RuntimeLimits::kInstructionBudget);
  runtime_->resetInstructionCount();
  EXPECT_EQ(eval("(15 \"n\")"), "100");
}

// With native work free by the clock, what a search reports still pays:
// the places its scan passed (skipped ones too) and the pieces of text it
// fetched as text work, each of ICU's time units 1,000 instructions.
TEST_F(NativeWorkTest, SearchesPayWhatTheyReport) {
  useClock(frozenClock());
  cost("(2 \"abc\" \"search\" (7 \"b\"))");  // compiled
  EXPECT_LT(cost("(2 \"abc\" \"search\" (7 \"b\"))"), 10);
  const char* const kSkipping = "(2 (15 \"greek\") \"search\" (7 \"\\\\p{Lu}q\"))";
  cost(kSkipping);  // compiled
  const std::int64_t skipped = cost(kSkipping);
  EXPECT_GE(skipped, 2 * 65'536 / 64);
  EXPECT_LE(skipped, 3 * 65'536 / 64);
  EXPECT_GE(cost("(2 \"aaaaaaaaaaaaaaaaaab\" \"search\" (7 \"(a+)+$\"))"), 50'000);
  // A search that ICU's own time limit would end runs on: the budget
  // bounds it.
  EXPECT_EQ(eval("(2 \"aaaaaaaaaaaaaaaaaaaaaaaab\" \"search\" (7 \"(a+)+$\"))"), "<error 18>");
  // Walking a long text again and again pays for every piece it fetched.
  runtime_->resetInstructionCount();
  EXPECT_EQ(eval("(2 (15 \"s\") \"search\" (7 \"(?i)(.+)\\\\1x\"))"), "<error 18>");
  EXPECT_EQ(runtime_->state()->instructionCount(), RuntimeLimits::kInstructionBudget);
}

// A search whose every step walks the longest string (a look-ahead that
// scans to its end at each unit; a back-reference compared against it) is
// stopped within the step it is in once the budget is spent: the run ends
// with error 18 instead of running for hours.
TEST_F(NativeWorkTest, TheBudgetEndsASearchWithinAStep) {
  // The CPU clock read whenever it may be (every monotonic reading 100 us
  // after the last), each reading a millisecond of native work.
  useClock(steppingClock(1'000'000, 100'000));
  for (const char* pattern : {"(?:(?=.*)a)*q", "(?i)(.+)\\\\1x", "(?>.*)x|(?<=a{20}).*?q"}) {
    SCOPED_TRACE(pattern);
    runtime_->resetInstructionCount();
    EXPECT_EQ(eval(std::string("(2 (15 \"s\") \"search\" (7 \"") + pattern + "\"))"), "<error 18>");
    EXPECT_EQ(runtime_->state()->instructionCount(), RuntimeLimits::kInstructionBudget);
  }
  // What is not paid for is not begun.
  runtime_->state()->setInstructionCount(RuntimeLimits::kInstructionBudget - 5);
  EXPECT_EQ(eval("(2 (15 \"long\") \"toUpperCase\" (7))"), "<error 18>");
}

// Metering changes no answer: searches with and without case folding,
// back-references and look-around that match, over short and long texts.
TEST_F(NativeWorkTest, AnswersStayAsTheyWere) {
  run("(41 \"t\") (3 \"t\" (0 (2 (15 \"long\") \"slice\" (7 0 300)) \"Ab-Ab x1y STRASSE\"))");
  ASSERT_FALSE(error_);
  struct Case {
    const char* program;
    const char* result;
  };
  const Case cases[] = {
      {"(2 \"x-Ab-ab\" \"search\" (7 \"(?i)(ab)-\\\\1\"))", "2"},
      {"(2 (15 \"t\") \"search\" (7 \"(Ab)-\\\\1\"))", "300"},
      {"(2 (15 \"t\") \"search\" (7 \"(?<=x)1(?=y)\"))", "307"},
      {"(2 (15 \"t\") \"match\" (7 \"(?i)stra\\\\u00dfe\"))", "[\"STRASSE\"]"},
      {"(2 (15 \"t\") \"match\" (7 \"q\"))", "null"},
      {"(2 \"a1b22c\" \"split\" (7 \"2\"))", "[\"a1b\",\"\",\"c\"]"},
      {"(2 \"a1b22c\" \"split\" (7 \"2\" 2))", "[\"a1b\",\"\"]"},
      {"(2 \"a1b22c\" \"replace\" (7 \"2\" \"-\"))", "\"a1b-2c\""},
      {"(2 \" \u3000x \" \"trim\" (7))", "\"x\""},
      {"(2 \"stra\u00dfe\" \"toUpperCase\" (7))", "\"STRASSE\""},
      {"(2 (2 (15 \"long\") \"toUpperCase\" (7)) \"indexOf\" (7 \"B\"))", "4999"},
      {"(2 (15 \"digits\") \"slice\" (7 0 3))", "\"777\""},
      {"(20 (26 (2 (15 \"digits\") \"slice\" (7 0 20)) 1) 77777777777777777777)", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    runtime_->resetInstructionCount();
    EXPECT_EQ(eval(c.program), c.result);
  }
}

}  // namespace
}  // namespace measurement::interpreter::testing
