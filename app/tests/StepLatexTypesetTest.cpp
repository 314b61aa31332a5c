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

std::vector<std::string> stepLatex(std::vector<std::string> args) {
  args.insert(args.begin(), {"pellor", "calculate"});
  args.push_back("--json");
  std::ostringstream out, err;
  int status = app::runCli(args, out, err);
  EXPECT_EQ(status, 0) << err.str();
  std::vector<std::string> latex;
  auto result = nlohmann::json::parse(out.str(), nullptr, false);
  if (result.is_discarded()) {
    ADD_FAILURE() << "not JSON: " << out.str();
    return latex;
  }
  latex.push_back(result.value("latexString", ""));
  for (const auto& step : result["solutionSteps"]) latex.push_back(step.value("latexString", ""));
  return latex;
}

TEST(StepLatexTypesetTest, ExampleAndOneTaskOfEachKindTypesetWithoutError) {
  auto typesetter = platform::math::Typesetter::create();
  ASSERT_TRUE(typesetter) << "the math font (fonts-lmodern) is not installed";
  for (const auto& task : stepLatexTasks()) {
    SCOPED_TRACE(task.front() + " " + (task.size() > 1 ? task[1] : ""));
    auto steps = stepLatex(task);
    EXPECT_GE(steps.size(), 2u);
    for (const auto& latex : steps) {
      auto r = typesetter->typeset(latex, 20);
      const auto* error = std::get_if<platform::math::ParseError>(&r);
      EXPECT_EQ(error, nullptr) << latex << ": " << (error ? error->message : "");
    }
  }
}

}  // namespace
