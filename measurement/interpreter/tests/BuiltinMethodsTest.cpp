/*
 * Runs small programs that call the built-in methods of arrays and strings, and compares the
 * printed result of each with an expected text. A row pairs a program with its result, where
 * "<error N>" stands for a run that failed with that code. The rows of a test share one runtime,
 * so a later row may read what an earlier one bound, and their order matters. The constructor
 * defines a counter, a log and callbacks that show how often and where a method called back. The
 * last two tests also run searches that would take far too long, and expect the instruction budget
 * to end them.
 */
#include "ProgramFixture.h"

#include "platform/foundation/ProcessInfo.h"

namespace measurement::interpreter::testing {
namespace {

// Programs call methods with "2": (2 receiver "name" (7 arguments...)).
class MethodsTest : public CommandsTest {
 protected:
  // "calls" goes up whenever count, big, sum or pusher runs, so a row sets it to 0 first and reads
  // it afterwards to learn how far a walk went. popper and pusher change the array being walked,
  // which reaches them as their third argument. boom calls a method on null, so a walk that uses
  // it must end with error 7.
  MethodsTest() {
    // Helpers shared by the rows: a counter, a callback log and callbacks.
    run("(41 \"calls\" \"log\") (3 \"calls\" 0) (3 \"log\" \"\")"
        " (50 \"count\" (7 \"x\" \"i\" \"a\") (3 \"calls\" (0 (15 \"calls\") 1)) (36 true))"
        " (50 \"big\" (7 \"x\") (3 \"calls\" (0 (15 \"calls\") 1)) (36 (18 (15 \"x\") 2)))"
        " (50 \"twice\" (7 \"x\") (36 (26 (15 \"x\") 2)))"
        " (50 \"sum\" (7 \"acc\" \"x\") (3 \"calls\" (0 (15 \"calls\") 1)) (36 (0 (15 \"acc\") (15 "
        "\"x\"))))"
        " (50 \"note\" (7 \"x\" \"i\" \"a\") (3 \"log\" (0 (15 \"log\") (0 (15 \"i\") \";\"))))"
        " (50 \"popper\" (7 \"x\" \"i\" \"a\") (2 (15 \"a\") \"pop\" (7)) (36 (15 \"x\")))"
        " (50 \"pusher\" (7 \"x\" \"i\" \"a\") (2 (15 \"a\") \"push\" (7 1)) (3 \"calls\" (0 (15 "
        "\"calls\") 1)))"
        " (50 \"boom\" (7) (2 (45) \"x\" (7)))");
    EXPECT_FALSE(error_);
  }
};

// The rows on "r" and "q" depend on the rows before them: reverse works in place and returns its
// own receiver, so reading "r" afterwards gives [3,2,1].
TEST_F(MethodsTest, ArrayRangesAndSearches) {
  // Negative positions count from the end: in [1,2,3], splice at -1 starts at index 2, removes
  // nothing and puts 8 and 9 before the 3. In [1,2,1], lastIndexOf from -2 starts at index 1 and
  // finds the 1 at index 0, while -9 falls before the start and gives -1. A start of 0/0 counts as
  // none given, so the search begins at the last element and answers 2. A null or undefined
  // separator joins with nothing between; leaving it out gives a comma.
  expectRows({
      {"(2 (7 1 2 3) \"slice\" (7 -2))", "[2,3]"},
      {"(2 (7 1 2 3) \"slice\" (7 2 1))", "[]"},
      {"(2 (7 1 2 3) \"slice\" (7 -99 99))", "[1,2,3]"},
      {"(52 \"s\" (7 1 2 3)) (7 (2 (15 \"s\") \"splice\" (7 1)) (15 \"s\"))", "[[2,3],[1]]"},
      {"(52 \"t\" (7 1 2 3)) (7 (2 (15 \"t\") \"splice\" (7 -1 0 8 9)) (15 \"t\"))",
       "[[],[1,2,8,9,3]]"},
      {"(2 (7 1 2 3) \"splice\" (7))", "[]"},
      {"(2 (7 1 2) \"indexOf\" (7 2 5))", "-1"},
      {"(2 (7 1 2 1) \"indexOf\" (7 1 -1))", "2"},
      {"(2 (7 1 2 1) \"lastIndexOf\" (7 1 -2))", "0"},
      {"(2 (7 1 2 1) \"lastIndexOf\" (7 1 (10 0 0)))", "2"},
      {"(2 (7 1 2 1) \"lastIndexOf\" (7 1 -9))", "-1"},
      {"(2 (7 \"1\") \"indexOf\" (7 1))", "-1"},
      {"(2 (7 1 2) \"indexOf\" (7 1 2 3))", "<error 9>"},
      {"(2 (7 1 (45) 3) \"join\" (7))", "\"1,,3\""},
      {"(2 (7 1 2) \"join\" (7 (45)))", "\"12\""},
      {"(2 (7 1 2) \"join\" (7 (44)))", "\"12\""},
      {"(2 (7 1 2) \"join\" (7 \" - \"))", "\"1 - 2\""},
      {"(2 (7 1 (7 2 3)) \"toString\" (7))", "\"1,2,3\""},
      {"(2 (7 1 2) \"concat\" (7 (7 3) 4))", "[1,2,3,4]"},
      {"(2 (7 1 2) \"hasOwnProperty\" (7 \"length\"))", "true"},
      {"(2 (7 1 2) \"hasOwnProperty\" (7 1))", "true"},
      {"(2 (7 1 2) \"hasOwnProperty\" (7 2))", "false"},
      {"(52 \"r\" (7 1 2 3)) (20 (2 (15 \"r\") \"reverse\" (7)) (15 \"r\"))", "true"},
      {"(15 \"r\")", "[3,2,1]"},
      {"(2 (7) \"pop\" (7))", "undefined"},
      {"(2 (7) \"shift\" (7))", "undefined"},
      {"(52 \"q\" (7 1)) (7 (2 (15 \"q\") \"push\" (7 2 3)) (2 (15 \"q\") \"unshift\" (7 -1 0)) "
       "(15 \"q\"))",
       "[3,5,[-1,0,1,2,3]]"},
      {"(7 (2 (15 \"q\") \"shift\" (7)) (2 (15 \"q\") \"pop\" (7)))", "[-1,3]"},
      {"(2 (7 1) \"pop\" (7 1))", "<error 9>"},
      {"(2 (7 1) \"foo\" (46 (3 \"calls\" 99)))", "<error 17>"},
      {"(15 \"calls\")", "0"},  // the argument of an unknown method is never evaluated
      {"(2 (45) \"push\" (7 1))", "<error 7>"},
  });
}

// A hole is passed over, not read as undefined: note logs indexes 0 and 2, filter drops the gap
// although count accepts whatever it is given, and searching for undefined finds nothing. map and
// slice keep the gap, printed as "_", so positions stay as they were.
TEST_F(MethodsTest, HolesAcrossMethods) {
  // [1, hole, 3]: made by writing past the end and setting a gap.
  run("(52 \"h\" (7 1)) (43 (15 \"h\") 2 3)");
  expectRows({
      {"(3 \"log\" \"\") (2 (15 \"h\") \"forEach\" (7 (15 \"note\"))) (15 \"log\")", "\"0;2;\""},
      {"(2 (15 \"h\") \"map\" (7 (15 \"twice\")))", "[2,_,6]"},
      {"(2 (15 \"h\") \"indexOf\" (7 (44)))", "-1"},
      {"(2 (15 \"h\") \"join\" (7 \"-\"))", "\"1--3\""},
      {"(2 (15 \"h\") \"filter\" (7 (15 \"count\")))", "[1,3]"},
      {"(2 (15 \"h\") \"reduce\" (7 (15 \"sum\")))", "4"},
      {"(2 (15 \"h\") \"slice\" (7 1))", "[_,3]"},
  });
}

// The counter shows where a walk ends. On [1,3,1], every stops at the first 1, which is not above
// 2, after one call; some stops at the 3, after two. Without a starting value reduce takes the
// first element as the accumulator, so [7] gives 7 without calling sum, and an empty array has
// nothing to start from and fails with 8.
TEST_F(MethodsTest, IterationRules) {
  expectRows({
      {"(3 \"calls\" 0) (7 (2 (7 1 3 1) \"every\" (7 (15 \"big\"))) (15 \"calls\"))", "[false,1]"},
      {"(3 \"calls\" 0) (7 (2 (7 1 3 1) \"some\" (7 (15 \"big\"))) (15 \"calls\"))", "[true,2]"},
      {"(2 (7) \"every\" (7 (15 \"big\")))", "true"},
      {"(2 (7) \"some\" (7 (15 \"big\")))", "false"},
      // Elements a callback appends are not visited.
      {"(3 \"calls\" 0) (52 \"grow\" (7 1 2)) (2 (15 \"grow\") \"forEach\" (7 (15 \"pusher\"))) "
       "(7 (15 \"calls\") (16 (15 \"grow\") \"length\"))",
       "[2,4]"},
      {"(2 (7 1) \"forEach\" (7 (15 \"boom\")))", "<error 7>"},
      {"(2 (7 1) \"forEach\" (7 5))", "<error 10>"},
      {"(2 (7 1) \"forEach\" (7))", "<error 9>"},
      {"(2 (7 1) \"map\" (7 (15 \"twice\") 2))", "<error 9>"},
      {"(2 (7) \"reduce\" (7 (15 \"sum\")))", "<error 8>"},
      {"(3 \"calls\" 0) (7 (2 (7) \"reduce\" (7 (15 \"sum\") 5)) (15 \"calls\"))", "[5,0]"},
      {"(3 \"calls\" 0) (7 (2 (7 7) \"reduce\" (7 (15 \"sum\"))) (15 \"calls\"))", "[7,0]"},
      {"(2 (7 \"a\" \"b\" \"c\") \"reduceRight\" (7 (15 \"sum\")))", "\"cba\""},
      {"(2 (7 1) \"reduce\" (7 5))", "<error 10>"},
      {"(2 (7 1) \"reduce\" (7 (15 \"sum\") 1 2))", "<error 9>"},
  });
}

// The length is looked at again as the walk goes on. popper removes one element per visit, so six
// elements are down to three after the visits to 0, 1 and 2, and index 3 is no longer there. map's
// result has three elements as well, with no holes for the rest.
TEST_F(MethodsTest, CallbacksThatShrinkTheArray) {
  // In the reduce row an element is read before its callback runs: at index 2 the callback pops
  // the very 3 it was handed, and that 3 still counts towards the 6.
  expectRows({
      {"(52 \"p1\" (7 1 2 3 4 5 6)) (2 (15 \"p1\") \"forEach\" (7 (15 \"popper\"))) (15 \"p1\")",
       "[1,2,3]"},
      {"(52 \"p2\" (7 1 2 3 4 5 6)) (2 (15 \"p2\") \"map\" (7 (15 \"popper\")))", "[1,2,3]"},
      {"(52 \"p3\" (7 1 2 3 4)) (2 (15 \"p3\") \"reduce\" (7 (51 \"\" (7 \"acc\" \"x\" \"i\" \"a\")"
       " (2 (15 \"a\") \"pop\" (7)) (36 (0 (15 \"acc\") (15 \"x\"))))))",
       "6"},  // 1 + 2 + 3: index 3 is gone when the walk reaches it
  });
}

// Without a comparator, elements are ordered by their text but keep their type: "1", "10", "9",
// "b", with undefined last. A comparator is looked at when there is something to compare, so 5
// passes for one element and fails with 10 for two.
TEST_F(MethodsTest, Sorting) {
  expectRows({
      {"(2 (7 \"9\" (44) 10 \"b\" 1) \"sort\" (7))", "[1,10,\"9\",\"b\",undefined]"},
      {"(2 (7 3 1 2) \"sort\" (7 (51 \"\" (7 \"a\" \"b\") (36 (37 (15 \"b\") (15 \"a\"))))))",
       "[3,2,1]"},
      {"(2 (7 1) \"sort\" (7 5))", "[1]"},
      {"(2 (7 2 1) \"sort\" (7 5))", "<error 10>"},
      {"(2 (7 2 1) \"sort\" (7 (15 \"boom\")))", "<error 7>"},
  });
}

// Empty search texts differ by method: indexOf and lastIndexOf answer -1, replace inserts at the
// front, and split cuts between the units.
TEST_F(MethodsTest, Strings) {
  // replace changes the first occurrence only. A function given as the replacement receives the
  // match, its position and the whole text: for "b" in "abcb" it returns "b" + 1 + "abcb", which
  // between "a" and "cb" makes "ab1abcbcb". substring swaps bounds given in the wrong order, so 4
  // and 1 yield units 1 to 3, whereas slice yields an empty text. Case mapping may change the
  // length, as when one sharp s becomes two letters.
  expectRows({
      {"(2 \"abc\" \"indexOf\" (7 \"\"))", "-1"},
      {"(2 \"abcabc\" \"indexOf\" (7 \"c\" 3))", "5"},
      {"(2 \"abcabc\" \"indexOf\" (7 \"c\" 99))", "-1"},
      {"(2 \"abcabc\" \"lastIndexOf\" (7 \"abc\"))", "3"},
      {"(2 \"abcabc\" \"lastIndexOf\" (7 \"abc\" 2))", "0"},
      {"(2 \"abcabc\" \"lastIndexOf\" (7 \"\"))", "-1"},
      {"(2 \"abc\" \"replace\" (7 \"\" \"x\"))", "\"xabc\""},
      {"(2 \"aXbX\" \"replace\" (7 \"X\" \"-\"))", "\"a-bX\""},
      {"(2 \"abc\" \"replace\" (7 \"z\" \"-\"))", "\"abc\""},
      {"(2 \"abc\" \"replace\" (7 \"b\"))", "\"aundefinedc\""},
      {"(2 \"abcb\" \"replace\" (7 \"b\" (51 \"\" (7 \"m\" \"p\" \"t\") (36 (0 (0 (15 \"m\") (15 "
       "\"p\")) (15 \"t\"))))))",
       "\"ab1abcbcb\""},
      {"(2 \"abc\" \"hasOwnProperty\" (7 1))", "true"},
      {"(2 \"abc\" \"hasOwnProperty\" (7 3))", "false"},
      {"(2 \"abc\" \"hasOwnProperty\" (7 1.5))", "false"},
      {"(2 \"abc\" \"hasOwnProperty\" (7 \"length\"))", "true"},
      {"(2 \"a,b,,c\" \"split\" (7 \",\"))", "[\"a\",\"b\",\"\",\"c\"]"},
      {"(2 \",a,\" \"split\" (7 \",\"))", "[\"\",\"a\",\"\"]"},
      {"(2 \"abc\" \"split\" (7 \"\"))", "[\"a\",\"b\",\"c\"]"},
      {"(2 \"abc\" \"split\" (7 \"\" 2))", "[\"a\",\"b\"]"},
      {"(2 \"a,b\" \"split\" (7 \",\" -1))", "[\"a\",\"b\"]"},
      {"(2 \"a,b\" \"split\" (7 \",\" 0))", "[]"},
      {"(2 \"a,b\" \"split\" (7 \",\" (44)))", "[]"},  // an explicit undefined limit is 0: kept
      {"(2 \"\" \"split\" (7 \",\"))", "[\"\"]"},
      {"(2 \"a,b\" \"split\" (7))", "[\"a,b\"]"},
      {"(2 \"hello\" \"substring\" (7 4 1))", "\"ell\""},
      {"(2 \"hello\" \"slice\" (7 -3))", "\"llo\""},
      {"(2 \"hello\" \"slice\" (7 3 1))", "\"\""},
      {"(2 \"hello\" \"charAt\" (7 9))", "\"\""},
      {"(2 \"hello\" \"charAt\" (7))", "\"h\""},
      {"(2 \"ab\" \"concat\" (7 1 (45)))", "\"ab1null\""},
      {"(2 \"\u00a0 x \n\" \"trim\" (7))", "\"x\""},
      {"(2 \"Stra\u00dfe\" \"toUpperCase\" (7))", "\"STRASSE\""},
      {"(2 \"\u0130\" \"toLowerCase\" (7))", "\"i\u0307\""},
      {"(2 \"x\" \"toString\" (7))", "\"x\""},
      {"(2 \"x\" \"trim\" (7 1))", "<error 9>"},
      {"(2 \"x\" \"foo\" (46 (3 \"calls\" 5)))", "<error 17>"},
  });
}

TEST_F(MethodsTest, LocaleCaseMapping) {
  platform::ProcessInfo& info = platform::ProcessInfo::shared();
  // The locale is a setting shared beyond this fixture's runtime, so the old one is kept to be put
  // back.
  const std::string previous = info.localeIdentifier();
  info.setLocaleIdentifier("tr");
  // The middle row is the control: toUpperCase ignores the locale and must still give a plain "I"
  // under Turkish rules.
  expectRows({
      {"(2 \"i\" \"toLocaleUpperCase\" (7))", "\"\u0130\""},
      {"(2 \"i\" \"toUpperCase\" (7))", "\"I\""},
      {"(2 \"I\" \"toLocaleLowerCase\" (7))", "\"\u0131\""},
  });
  info.setLocaleIdentifier(previous);
}

// match returns the whole match alone, without its groups: "([a-z])(\d+)" on "xa1b22" gives just
// "a1". A pattern left out acts like an empty one, which matches at position 0.
TEST_F(MethodsTest, RegularExpressions) {
  expectRows({
      {"(2 \"abc\" \"match\" (7 \"x\"))", "null"},
      {"(2 \"abc\" \"match\" (7 \"\"))", "[\"\"]"},
      {"(2 \"abc\" \"match\" (7))", "[\"\"]"},
      {"(2 \"xa1b22\" \"match\" (7 \"([a-z])(\\\\d+)\"))", "[\"a1\"]"},
      {"(2 \"a1b2\" \"search\" (7 \"\\\\d\"))", "1"},
      {"(2 \"abc\" \"search\" (7 \"\"))", "0"},
      {"(2 \"abc\" \"search\" (7 \"z\"))", "-1"},
  });
  // A pattern that does not compile reports an error from the regular expression domain rather
  // than one of the interpreter's own, so the domain is checked here instead of a row's code.
  run("(2 \"abc\" \"match\" (7 \"(\"))");
  EXPECT_EQ(error_.domain(), kRegularExpressionErrorDomain);
  EXPECT_GT(error_.code(), 0);
  // Catastrophic backtracking ends with the budget.
  runtime_->resetInstructionCount();
  // Each further "a" about doubles the ways the nested plus can split the run, and the final "b"
  // makes every one of them fail at "$".
  run("(2 \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaab\" \"match\" (7 \"(a+)+$\"))");
  EXPECT_TRUE(error_.is(kAPMPErrorBudgetExhausted));
}

TEST_F(MethodsTest, HostileTextWorkEndsAtTheBudget) {
  runtime_->resetInstructionCount();
  // Twenty doublings of "a" make 2^20 = 1,048,576 units. The needle starts with a "b", which hay
  // lacks, so no search for it can succeed.
  EXPECT_EQ(eval("(41 \"hay\" \"needle\" \"i\")"
                 " (3 \"hay\" (2 (2 (7) \"join\" (7)) \"concat\" (7)))"
                 " (3 \"hay\" (2 (2 (8) \"toString\" (7)) \"slice\" (7 0 0)))"
                 " (3 \"hay\" \"a\") (3 \"i\" 0)"
                 " (42 (23 (15 \"i\") 20) (3 \"i\" (0 (15 \"i\") 1)) false (46 (3 \"hay\" (0 (15 "
                 "\"hay\") (15 \"hay\")))))"
                 " (3 \"needle\" (0 \"b\" (2 (15 \"hay\") \"slice\" (7 0 500000))))"
                 " (16 (15 \"hay\") \"length\")"),
            "1048576");
  // The loop's condition is the constant true, so nothing but the budget can end it: the work
  // inside indexOf has to be charged.
  EXPECT_EQ(eval("(42 true (44) false (46 (2 (15 \"hay\") \"indexOf\" (7 (15 \"needle\")))))"),
            "<error 18>");
  runtime_->resetInstructionCount();
  // Many slow matches end the run through the budget.
  EXPECT_EQ(eval("(42 true (44) false (46 (2 \"aaaaaaaaaaaaaaaaab\" \"search\" (7 \"(a+)+$\"))))"),
            "<error 18>");
}

}  // namespace
}  // namespace measurement::interpreter::testing
