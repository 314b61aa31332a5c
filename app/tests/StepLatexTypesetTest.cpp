// Every solution step that `pellor calculate` prints must typeset: the math
// label shows what the engine writes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "StepLatexTasks.h"
#include "app/Cli.h"
#include "platform/math/Typesetter.h"

namespace {

// Runs the calculator in-process and returns the result's LaTeX first, then each step's in order.
// A nonzero status is recorded as a failure but parsing still goes on; output that is not JSON
// yields an empty list.
std::vector<std::string> stepLatex(std::vector<std::string> args) {
  args.insert(args.begin(), {"pellor", "calculate"});
  args.push_back("--json");
  std::ostringstream out, err;
  int status = app::runCli(args, out, err);
  EXPECT_EQ(status, 0) << err.str();
  std::vector<std::string> latex;
  // With exceptions off, bad output comes back as a discarded value, so one broken task does not
  // end the caller's loop.
  auto result = nlohmann::json::parse(out.str(), nullptr, false);
  if (result.is_discarded()) {
    ADD_FAILURE() << "not JSON: " << out.str();
    return latex;
  }
  latex.push_back(result.value("latexString", ""));
  // A missing "solutionSteps" becomes null here and loops zero times; the caller's minimum count
  // catches that.
  for (const auto& step : result["solutionSteps"]) latex.push_back(step.value("latexString", ""));
  return latex;
}

TEST(StepLatexTypesetTest, ExampleAndOneTaskOfEachKindTypesetWithoutError) {
  auto typesetter = platform::math::Typesetter::create();
  // Must stop the test, since the loop below dereferences the typesetter.
  ASSERT_TRUE(typesetter) << "the math font (fonts-lmodern) is not installed";
  // The usual tasks, then negative and fractional bases in brackets and
  // constants that meet.
  std::vector<std::vector<std::string>> tasks = stepLatexTasks();
  tasks.insert(tasks.end(), {{"--kind", "1", "--a=-2", "--b", "1/2", "--x=-3"},
                             {"--kind", "2", "--a", "2", "--b", "3/2", "--c1", "2", "--x=-2"},
                             {"--kind", "3", "--a", "1", "--b", "2/3", "--x=-8", "--operator", "3"},
                             {"--kind", "4", "--a", "2", "--b", "2", "--x", "\u03C0", "--y", "e", "--operator", "2"},
                             {"--kind", "0", "--a=-2", "--x=-1/2"}});
  for (const auto& task : tasks) {
    // Gives "--kind 2", say, or just "--example" for the one-argument task.
    SCOPED_TRACE(task.front() + " " + (task.size() > 1 ? task[1] : ""));
    auto steps = stepLatex(task);
    // The result plus at least one step; an empty list would otherwise pass the loop below
    // unchecked.
    EXPECT_GE(steps.size(), 2u);
    for (const auto& latex : steps) {
      auto r = typesetter->typeset(latex, 20);
      const auto* error = std::get_if<platform::math::ParseError>(&r);
      EXPECT_EQ(error, nullptr) << latex << ": " << (error ? error->message : "");
    }
  }
}

}  // namespace
