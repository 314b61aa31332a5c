#include "HostilePrograms.h"
#include "OrdinaryPrograms.h"
#include "ProgramFixture.h"
#include "StandInModules.h"
#include "measurement/interpreter/APMPEventEditing.h"

#include "NativeClocks.h"

#include <fstream>
#include <string>

namespace measurement::interpreter::testing {
namespace {

// What steps cost: every step that touches text or walks scopes pays for
// it, and no step pays twice.
class BoundedWorkTest : public ProgramFixture {
 protected:
  BoundedWorkTest() {
    // Native work costs what it reports, never its time: counts are exact.
    runtime_->state()->setNativeClock(frozenClock());
    // "s": the longest string; "n1024", "n1025": its first 1,024 and 1,025
    // units.
    run(std::string(kHostilePrelude) +
        " (41 \"n1024\" \"n1025\")"
        " (3 \"n1024\" (2 (15 \"s\") \"slice\" (7 0 1024)))"
        " (3 \"n1025\" (2 (15 \"s\") \"slice\" (7 0 1025)))");
    EXPECT_FALSE(error_);
  }

  // The instructions the program spends with a fresh budget.
  std::int64_t cost(std::string_view program) {
    runtime_->resetInstructionCount();
    run(program);
    EXPECT_FALSE(error_) << program;
    return runtime_->state()->instructionCount();
  }
};

TEST_F(BoundedWorkTest, LookupsPayForTheUnitsTheyCompare) {
  // 200 globals whose 1,021-unit names share 1,020 units, and one more
  // such name that no scope binds.
  run("(41 \"p\" \"q\" \"j\") (3 \"p\" (2 (15 \"s\") \"slice\" (7 0 1020))) (3 \"j\" 0)"
      " (42 (23 (15 \"j\") 200) (3 \"j\" (0 (15 \"j\") 1)) false"
      "     (46 (41 (0 (15 \"p\") (15 \"j\")))))"
      " (3 \"q\" (0 (15 \"p\") \"x\"))");
  ASSERT_FALSE(error_);
  // A short name costs its evaluations only.
  EXPECT_EQ(cost("(15 \"nowhere\")"), 2);
  // The long one is compared in full with about eight of the 200 on its
  // way down the tree: some 8 x 1,021 units, one instruction per 64.
  const std::int64_t longLookup = cost("(15 (15 \"q\"))");
  EXPECT_GT(longLookup, 100);
  EXPECT_LT(longLookup, 300);
  // So is a call of a function by such a name; a method name pays for its
  // units.
  EXPECT_GT(cost("(" + std::string(1021, 'a') + ")"), 100);
  runtime_->resetInstructionCount();
  EXPECT_EQ(eval("(2 (7) (15 \"s\") (7))"), "<error 17>");
  EXPECT_GT(runtime_->state()->instructionCount(), 1048576 / 64);

  // A walk up 6,400 scopes pays 16 units a scope beyond the first few.
  error_.clear();
  std::shared_ptr<APMPScope> scope = runtime_->globalScope();
  for (int i = 0; i < 6400 && scope; ++i) scope = scope->createChildScope(error_);
  ASSERT_TRUE(scope);
  runtime_->resetInstructionCount();
  EXPECT_TRUE(scope->valueForName(u"nowhere", error_).isUndefined());
  EXPECT_FALSE(error_);
  EXPECT_GE(runtime_->state()->instructionCount(), 6390 * 16 / 64);
  // At the end of the budget the walk stops with it.
  runtime_->state()->setInstructionCount(RuntimeLimits::kInstructionBudget - 10);
  scope->valueForName(u"nowhere", error_);
  EXPECT_TRUE(error_.is(kAPMPErrorBudgetExhausted));
}

TEST_F(BoundedWorkTest, NamesAreAtMost1024Units) {
  // A name of 1,024 units works like any other, at the cost of its units.
  runtime_->resetInstructionCount();
  EXPECT_EQ(eval("(41 (15 \"n1024\")) (3 (15 \"n1024\") 5) (15 (15 \"n1024\"))"), "5");
  struct Case {
    std::string program;
    const char* result;
  };
  const std::string literal1025 = "\"" + std::string(1025, 'a') + "\"";
  const Case cases[] = {
      {"(41 (15 \"n1025\"))", "<error 19>"},
      {"(52 (15 \"n1025\") 1)", "<error 19>"},
      {"(3 (15 \"n1025\") 1)", "<error 2>"},
      {"(43 (8) (15 \"n1025\") 1)", "<error 19>"},
      {"(43 (7) (15 \"n1025\") 1)", "<error 19>"},
      {"(8 (15 \"n1025\") 1)", "<error 19>"},
      {"(51 " + literal1025 + " (7))", "<error 19>"},
      {"(51 \"\" (7 (15 \"n1025\")))", "<error 19>"},
      {"(63 (7 (15 \"n1025\")) false (44) (46))", "<error 19>"},
      // Reads of longer names find nothing, without comparing anything.
      {"(15 (15 \"s\"))", "undefined"},
      {"(16 (8 \"k\" 1) (15 \"s\"))", "undefined"},
      {"(2 (8 \"k\" 1) \"hasOwnProperty\" (7 (15 \"s\")))", "false"},
      {"(require (15 \"s\"))", "undefined"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program.substr(0, 60));
    runtime_->resetInstructionCount();
    EXPECT_EQ(eval(c.program), c.result);
    EXPECT_LT(runtime_->state()->instructionCount(), 100);
  }
}

TEST_F(BoundedWorkTest, LongTextsAreComparedWhereTheyAre) {
  // "t": the same text as "s" in a string of its own.
  runtime_->resetInstructionCount();
  run("(41 \"t\") (3 \"t\" (0 (2 (15 \"s\") \"slice\" (7 1)) \"a\"))");
  ASSERT_FALSE(error_);
  struct Case {
    const char* program;
    const char* result;
    std::int64_t atLeast;
    std::int64_t atMost;
  };
  const Case cases[] = {
      // Against the empty text: one unit looked at, or the lengths alone.
      {"(23 (15 \"s\") \"\")", "false", 4, 4},
      {"(18 (15 \"s\") \"\")", "true", 4, 4},
      {"(20 (15 \"s\") \"\")", "false", 4, 4},
      {"(12 (15 \"s\") \"\")", "false", 4, 4},
      // Equal texts are looked at whole, one instruction per 64 units.
      {"(20 (15 \"s\") (15 \"t\"))", "true", 16384, 16400},
      {"(24 (15 \"s\") (15 \"t\"))", "true", 16384, 16400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    runtime_->resetInstructionCount();
    EXPECT_EQ(eval(c.program), c.result);
    EXPECT_GE(runtime_->state()->instructionCount(), c.atLeast);
    EXPECT_LE(runtime_->state()->instructionCount(), c.atMost);
  }
}

TEST_F(BoundedWorkTest, RepeatedLongTextIsNeverCopied) {
  run("(41 \"refs\" \"n\") (3 \"refs\" (7)) (3 \"n\" 0)"
      " (42 (23 (15 \"n\") 1024) (3 \"n\" (0 (15 \"n\") 1)) false"
      "     (46 (2 (15 \"refs\") \"push\" (7 (15 \"s\")))))");
  ASSERT_FALSE(error_);
  const char* const programs[] = {
      "(51 \"\" (15 \"refs\"))",
      "(63 (15 \"refs\") false (44) (46))",
      // Each comparison looks at the whole text, so the budget ends the
      // sort after some sixty of them.
      "(2 (15 \"refs\") \"sort\" (7))",
  };
  for (const char* program : programs) {
    SCOPED_TRACE(program);
    runtime_->resetInstructionCount();
    const std::string result = eval(program);
    EXPECT_TRUE(result == "<error 19>" || result == "<error 18>") << result;
    EXPECT_LT(runtime_->state()->cellCount(), 100u);
  }
  // Short names and keys are copied as they always were.
  runtime_->resetInstructionCount();
  EXPECT_EQ(eval("(3 \"refs\" (7 \"b\" 10 \"a\" 9)) (2 (15 \"refs\") \"sort\" (7))"),
            "[10,9,\"a\",\"b\"]");
  EXPECT_EQ(eval("(50 \"add\" (7 \"x\" \"y\") (36 (0 (15 \"x\") (15 \"y\")))) (add 1 2)"), "3");
}

TEST_F(BoundedWorkTest, EveryPassCostsItsStatementsOnce) {
  // Each loop runs its body ten times; a body of three literals must cost
  // thirty instructions more than an empty one.
  struct Case {
    const char* loop;  // with BODY where the statements go
  };
  const Case cases[] = {
      {"(41 \"i\") (3 \"i\" 0) (42 (23 (15 \"i\") 10) (3 \"i\" (0 (15 \"i\") 1)) false (46 BODY))"},
      {"(41 \"i\") (3 \"i\" 0) (42 (23 (15 \"i\") 9) (3 \"i\" (0 (15 \"i\") 1)) true (46 BODY))"},
      {"(41 \"i\") (3 \"i\" 0) (63 (7 \"i\") (23 (15 \"i\") 10) (3 \"i\" (0 (15 \"i\") 1)) (46 "
       "BODY))"},
      {"(66 \"x\" (7 1 2 3 4 5 6 7 8 9 10) (46 BODY))"},
      {"(55 \"x\" \"0123456789\" (46 BODY))"},
  };
  auto with = [](std::string loop, const std::string& body) {
    return loop.replace(loop.find("BODY"), 4, body);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loop);
    EXPECT_EQ(cost(with(c.loop, "1 2 3")) - cost(with(c.loop, "")), 30);
  }
}

TEST_F(BoundedWorkTest, ReduceChargesTheHolesItPasses) {
  // 9,999 holes, then 4; then the first present element is the answer.
  run("(52 \"sparse\" (7)) (43 (15 \"sparse\") 9999 4)"
      " (52 \"sum\" (51 \"\" (7 \"x\" \"y\") (36 (0 (15 \"x\") (15 \"y\")))))");
  ASSERT_FALSE(error_);
  for (const char* method : {"reduce", "reduceRight"}) {
    SCOPED_TRACE(method);
    const std::string call = std::string("(2 (15 \"sparse\") \"") + method + "\" (7 (15 \"sum\")))";
    EXPECT_GE(cost(call), 10'000);
    EXPECT_EQ(eval(call), "4");
    EXPECT_EQ(eval("(2 (15 \"sparse\") \"" + std::string(method) + "\" (7 (15 \"sum\") 1))"), "5");
  }
}

// A new pattern pays for its compilation before it is compiled (with a
// clock that says native work is free, nothing more): a few
// hundred instructions when plain, thousands for each Unicode property, a
// quarter of the budget for a set that case folding closes over much of the
// code space; the runtime keeps the last few, which cost nothing more.
TEST_F(BoundedWorkTest, PatternsPayForTheirCompilationOnce) {
  struct Case {
    const char* pattern;
    std::int64_t atLeast;
    std::int64_t atMost;
  };
  const Case cases[] = {
      {"b+c", 100, 1000},
      {"(?i)[a-z]+[0-9_-]", 100, 1000},
      {"\\\\p{L}", 8192, 10'000},
      {"[\\\\d\\\\s]", 16'384, 18'000},
      {"(?i)[\\\\w.]", 40'000, 45'000},
      {"(?i)\\\\p{Lu}", 262'144 + 8192, 275'000},
      {"(?i)[\\\\x{0}-\\\\x{10FFFF}]", 262'144, 265'000},
      {"[:RGI_Emoji:]", 524'288, 540'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::string search = std::string("(2 \"abc\" \"search\" (7 \"") + c.pattern + "\"))";
    const std::int64_t first = cost(search);
    // Searching again costs the search alone.
    const std::int64_t again = cost(search);
    EXPECT_GE(first - again, c.atLeast);
    EXPECT_LE(first - again, c.atMost);
  }
  // The answers are ICU's as before.
  EXPECT_EQ(eval("(2 \"ab\u00c9\" \"search\" (7 \"\\\\p{Ll}\\\\p{Lu}\"))"), "1");
  EXPECT_EQ(eval("(2 \"x-Y_9\" \"match\" (7 \"(?i)[a-z]+[0-9_-]\"))"), "[\"x-\"]");
  // A pattern that changes on every call pays every time.
  runtime_->resetInstructionCount();
  EXPECT_EQ(eval("(41 \"k\") (3 \"k\" 0) (42 (23 (15 \"k\") 20) (3 \"k\" (0 (15 \"k\") 1)) false"
                 "  (46 (2 \"abc\" \"search\" (7 (0 \"\\\\p{L}\" (15 \"k\"))))))"),
            "undefined");
  EXPECT_GE(runtime_->state()->instructionCount(), 20 * 8192);
  // What the budget cannot pay for is not compiled; a pattern longer than
  // 1,024 units is refused.
  runtime_->state()->setInstructionCount(RuntimeLimits::kInstructionBudget - 100'000);
  EXPECT_EQ(eval("(2 \"abc\" \"search\" (7 \"(?i)\\\\P{Ll}\"))"), "<error 18>");
  runtime_->resetInstructionCount();
  EXPECT_EQ(eval("(2 \"abc\" \"search\" (7 (15 \"n1024\")))"), "-1");
  EXPECT_EQ(eval("(2 \"abc\" \"match\" (7 (15 \"n1025\")))"), "<error 19>");
}

// Checks what an ordinary program made of its event.
void expectEdited(const OrdinaryProgram& program, const platform::plist::Dictionary& edited) {
  auto text = [&](const char* name) {
    const auto it = edited.find(name);
    return it == edited.end() || !it->second.string() ? std::string("?") : *it->second.string();
  };
  auto number = [&](const char* name) {
    const auto it = edited.find(name);
    return it == edited.end() || !it->second.number() ? -1.0 : *it->second.number();
  };
  const std::string& event = program.event.name;
  if (event == "level_up") {
    EXPECT_EQ(text("password"), "x");
    EXPECT_EQ(text("Token"), "x");
    EXPECT_EQ(text("p25"), "v25");
  } else if (event == "purchase") {
    EXPECT_EQ(number("bad_items"), 1);
  } else if (event == "screen_view") {
    EXPECT_EQ(number("matched"), 500);
  } else if (event == "checkout") {
    EXPECT_EQ(edited.size(), 48u);
    EXPECT_EQ(edited.count("Password") + edited.count("api_token"), 0u);
  } else {
    // Masked: no address, no phone number left; the rest as it was.
    ASSERT_EQ(edited.size(), program.event.parameters.size());
    int hidden = 0;
    for (const auto& [name, value] : edited) {
      ASSERT_TRUE(value.string()) << name;
      EXPECT_EQ(value.string()->find('@'), std::string::npos) << *value.string();
      hidden += value.string()->find("[hidden]") != std::string::npos;
      if (event == "support_note") {
        EXPECT_EQ(value.string()->find("(555)"), std::string::npos);
      }
    }
    EXPECT_GT(hidden, 30);
  }
}

// Programs that search many times an event with short patterns, as
// configurations do, edit every event within their share of the budget:
// their searches pay what they took, here 1 us between two readings of a
// clock: a call reads the monotonic clock when it begins, when it ends and
// at every eighth place its search tries, which makes about what each
// takes in the release build (the benchmark times them by the real
// clocks).
TEST(OrdinaryProgramsTest, EditEveryEventWellWithinTheBudget) {
  for (const OrdinaryProgram& program : ordinaryPrograms()) {
    SCOPED_TRACE(program.name);
    APMPEventEditing host;
    installStandInModules(host);
    host.runtime().state()->setNativeClock(steppingClock(1'000, 1'000));
    APMPError error;
    ASSERT_TRUE(host.loadProgram(ordinaryRuntimeProgram(program), error)) << error.code();
    for (int run = 0; run < 3; ++run) {
      EXPECT_TRUE(host.handleEvent(APMPEvent(program.event), error)) << error.code();
      EXPECT_LT(host.runtime().state()->instructionCount(),
                RuntimeLimits::kInstructionBudget / 100 * program.budgetPercent);
    }
    expectEdited(program, host.eventContext().outputEvent().editEvent().parameters);
  }
}

// On a busy machine the monotonic clock runs on while other processes have
// the CPU (here 50 ms between two readings); native work is timed by its
// thread's CPU clock, which does not, so ordinary programs still edit every
// event.
TEST(OrdinaryProgramsTest, ABusyMachineMakesNoSearchDearer) {
  for (const OrdinaryProgram& program : ordinaryPrograms()) {
    SCOPED_TRACE(program.name);
    APMPEventEditing host;
    installStandInModules(host);
    host.runtime().state()->setNativeClock(steppingClock(2'000, 50'000'000));
    APMPError error;
    ASSERT_TRUE(host.loadProgram(ordinaryRuntimeProgram(program), error)) << error.code();
    EXPECT_TRUE(host.handleEvent(APMPEvent(program.event), error)) << error.code();
    EXPECT_LT(host.runtime().state()->instructionCount(), RuntimeLimits::kInstructionBudget / 2);
    expectEdited(program, host.eventContext().outputEvent().editEvent().parameters);
  }
}

// "trim" may test every unit as a blank before it copies: charged as
// reading the text as a number is.
TEST_F(BoundedWorkTest, TrimPaysForEveryUnitItMayTest) {
  EXPECT_GE(cost("(2 (15 \"s\") \"trim\" (7))"),
            1'048'576 * RuntimeLimits::kNumberReadingUnits / RuntimeLimits::kTextUnitsPerInstruction);
}

// A host over a hostile program, with stand-ins for the configuration's
// modules.
std::unique_ptr<APMPEventEditing> hostFor(const HostileProgram& program, APMPError& error) {
  auto host = std::make_unique<APMPEventEditing>();
  installStandInModules(*host);
  host->loadProgram(hostileRuntimeProgram(program), error);
  return host;
}

// Each program's events end with the error expected of it; none keeps more
// than the runtime may carry. The full-budget times are the benchmark's.
TEST(HostileProgramsTest, EachEventEndsAsExpected) {
  const APMPEvent event(sampleEditEvents().front());
  for (const HostileProgram& program : hostilePrograms()) {
    SCOPED_TRACE(program.name);
    if (std::string(program.name) == "deep scope chain") continue;  // its load is the budget
    APMPError error;
    std::unique_ptr<APMPEventEditing> host = hostFor(program, error);
    ASSERT_FALSE(error) << error.code();
    // Programs that spin end at a lowered budget, to keep the test quick.
    const std::int64_t budget = program.firstRunError == kAPMPErrorBudgetExhausted
                                    ? program.quickBudget
                                    : RuntimeLimits::kInstructionBudget;
    host->runtime().state()->setInstructionBudget(budget);
    for (int run = 0; run < 2; ++run) {
      error.clear();
      host->handleEvent(event, error);
      if (run == 0) {
        EXPECT_EQ(error.code(), program.firstRunError);
      }
      EXPECT_LE(host->runtime().state()->instructionCount(), budget);
      EXPECT_LE(host->runtime().state()->liveCells(), RuntimeLimits::kMaxLiveCells);
    }
  }
}

// The process's resident size now (VmRSS), in MiB.
double residentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// A callback that pushes 1,048,576 fresh slots into a global on every
// event: the runs go well while what the program keeps fits; the run that
// makes it keep more fails with 19 and gives the program up, its memory
// freed; every later run fails at once.
TEST(HostileProgramsTest, GlobalGrowthIsStoppedAtTheCap) {
  HostileProgram growth;
  for (const HostileProgram& program : hostilePrograms())
    if (std::string(program.name) == "global growth") growth = program;
  APMPError error;
  std::unique_ptr<APMPEventEditing> host = hostFor(growth, error);
  ASSERT_FALSE(error);
  const double before = residentMiB();
  const APMPEvent event(sampleEditEvents().front());
  std::vector<std::int64_t> codes;
  for (int i = 0; i < 50; ++i) {
    error.clear();
    host->handleEvent(event, error);
    codes.push_back(error.code());
    EXPECT_LE(host->runtime().state()->liveCells(), RuntimeLimits::kMaxLiveCells);
    EXPECT_FALSE(host->hasEdits() || host->hasCreatedEvents());
  }
  std::vector<std::int64_t> expected(50, kAPMPErrorResourceLimit);
  expected[0] = expected[1] = 0;
  EXPECT_EQ(codes, expected);
  EXPECT_TRUE(host->runtime().state()->isSpent());
  EXPECT_EQ(host->runtime().globalScope()->bindings().count(), 0u);
  // Three arrays of 24 MiB were ever alive at once; fifty would be 1.2 GiB.
  EXPECT_LT(residentMiB() - before, 400);
}

// A callback that grows three arrays to 65,536 slots, cuts each to one
// slot and keeps it, on every event (the benchmark's program, with smaller
// arrays so that the sanitizer build runs it quickly). What the arrays hold
// stays within twice what is counted, so fifty events keep little; were it
// ever more than a runtime may keep, the program would be given up (19)
// and every later event left as it came.
TEST(HostileProgramsTest, ShrunkArraysKeepNoSpareStorage) {
  const std::string grownAndCut =
      "(3 \"a\" (7)) (43 (15 \"a\") 65535 0) (43 (15 \"a\") \"length\" 1)"
      " (2 (15 \"keep\") \"push\" (7 (15 \"a\"))) ";
  HostileProgram shrunk{"shrunk kept arrays",
                        std::string(kHostilePrelude) + " (41 \"keep\") (3 \"keep\" (7))" +
                            hostileCallback("(41 \"a\") " + repeated(grownAndCut, 3) + "(36 0)"),
                        0};
  APMPError error;
  std::unique_ptr<APMPEventEditing> host = hostFor(shrunk, error);
  ASSERT_FALSE(error);
  const APMPEvent event(sampleEditEvents().front());
  bool givenUp = false;
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    error.clear();
    host->handleEvent(event, error);
    givenUp = givenUp || error.is(kAPMPErrorResourceLimit);
    EXPECT_EQ(error.code(), givenUp ? std::int64_t{kAPMPErrorResourceLimit} : 0);
    EXPECT_LE(host->runtime().state()->liveCells(), RuntimeLimits::kMaxLiveCells);
    EXPECT_FALSE(host->hasEdits() || host->hasCreatedEvents());
  }
  ASSERT_FALSE(givenUp);
  // 150 arrays kept, each with room for a few slots, not 65,536.
  const V keep = host->runtime().globalScope()->valueForName(u"keep");
  const auto& kept = keep.array();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->count(), 150u);
  std::uint64_t storage = 0;
  for (std::uint64_t i = 0; i < kept->count(); ++i) storage += kept->elementAt(i).array()->storage();
  EXPECT_LE(storage, 150u * 16);
}

}  // namespace
}  // namespace measurement::interpreter::testing
