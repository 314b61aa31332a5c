#include "ProgramFixture.h"

#include "measurement/foundation/APMScheduler.h"

#include "platform/dispatch/SerialQueue.h"

namespace measurement::interpreter::testing {
namespace {

// Programs run on the measurement worker queue, whose stack is its own and
// not what `ulimit -s` gives other threads; the deepest nesting the limits
// allow must fit there, through native frames (built-in methods calling
// back into programs) as well.
TEST(WorkerQueueTest, TheDeepestProgramsRunOnTheWorkerQueue) {
  APMScheduler scheduler("org.pellor.tests.interpreter.worker");
  scheduler.workerQueue().sync([] {
    EXPECT_GE(platform::SerialQueue::currentThreadStackSize(), APMScheduler::kWorkerStackSize);

    APMPRuntime runtime;
    struct Case {
      std::string program;
      std::string result;
    };
    // The deepest tree the converter takes: kMaxEntityDepth statements
    // around a literal.
    std::string nested = "1";
    for (int i = 0; i < RuntimeLimits::kMaxEntityDepth; ++i) nested = "(0 1 " + nested + ")";
    const Case cases[] = {
        {"(50 \"r\" (7) (36 (r))) (r)", "<error 19>"},
        {"(50 \"m\" (7) (36 (2 (7 1) \"map\" (7 (15 \"m\"))))) (m)", "<error 19>"},
        {"(50 \"s\" (7 \"a\" \"b\") (36 (2 (7 2 1) \"sort\" (7 (15 \"s\"))))) (2 (7 2 1) \"sort\" "
         "(7 (15 \"s\")))",
         "<error 19>"},
        // One evaluation level a nested sort: the comparator's only
        // statement sorts again.
        {"(50 \"c\" (7 \"a\" \"b\") (2 (7 2 1) \"sort\" (7 (15 \"c\")))) (2 (7 2 1) \"sort\" "
         "(7 (15 \"c\")))",
         "<error 19>"},
        {"(50 \"f\" (7 \"x\") (2 (7 1) \"forEach\" (7 (15 \"f\")))) (f 1)", "<error 19>"},
        {"(50 \"g\" (7 \"a\" \"x\") (2 (7 1) \"reduce\" (7 (15 \"g\") 0))) (g 0 0)", "<error 19>"},
        {"(50 \"h\" (7 \"m\") (2 \"a\" \"replace\" (7 \"a\" (15 \"h\")))) (h 1)", "<error 19>"},
        {nested, std::to_string(RuntimeLimits::kMaxEntityDepth + 1)},
        {"(0 1 " + nested + ")", "<error 19>"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.program);
      runtime.resetInstructionCount();
      APMPError error;
      V value = runtime.executeStatements(EntityNotation::parseAll(c.program), error);
      EXPECT_EQ(error ? "<error " + std::to_string(error.code()) + ">" : showValue(value),
                c.result);
      EXPECT_EQ(runtime.state()->evaluationDepth(), 0);
    }
  });
}

}  // namespace
}  // namespace measurement::interpreter::testing
