#include "CalculateCommand.h"

#include "engine/CalculateResultJson.h"
#include "engine/Keys.h"

#include <nlohmann/json.hpp>

#include <istream>
#include <ostream>
#include <string_view>

namespace app {

namespace {

constexpr std::array<const char*, 6> kFieldNames = {"a", "b", "c1", "c2", "x", "y"};

// A task from one batch line; throws nlohmann's exceptions or
// std::invalid_argument on a malformed line.
CalculateTask taskFromJson(std::string_view line) {
  const nlohmann::json json = nlohmann::json::parse(line);
  if (!json.is_object()) throw std::invalid_argument("a task must be a JSON object");
  CalculateTask task;
  task.kind = json.at("kind").get<int>();
  task.operatorIndex = json.contains("operator") ? json.at("operator").get<int>() : 0;
  if (json.contains("fields")) {
    const auto& fields = json.at("fields");
    if (!fields.is_object()) throw std::invalid_argument("\"fields\" must be an object");
    for (const auto& [name, value] : fields.items()) {
      size_t index = kFieldNames.size();
      for (size_t i = 0; i < kFieldNames.size(); ++i) {
        if (name == kFieldNames[i]) index = i;
      }
      if (index == kFieldNames.size()) throw std::invalid_argument("unknown field \"" + name + "\"");
      task.fields[index] = value.get<std::string>();
    }
  }
  return task;
}

}  // namespace

int runCalculate(const CalculateTask& task, bool json, std::ostream& out, std::ostream& err) {
  auto solved = engine::solve(task);
  if (!solved) {
    err << "pellor: " << solved.error().message << '\n';
    return 2;
  }
  const engine::CalculateResult& result = solved.value();
  if (json) {
    out << engine::calculateResultJson(result) << '\n';
    return result.errorKey ? 1 : 0;
  }
  if (result.errorKey) {
    err << "pellor: " << *result.errorKey;
    if (result.errorFieldIds && !result.errorFieldIds->empty()) {
      err << " (";
      for (size_t i = 0; i < result.errorFieldIds->size(); ++i) {
        err << (i ? ", " : "") << (*result.errorFieldIds)[i];
      }
      err << ')';
    }
    err << '\n';
    return 1;
  }
  for (const auto& step : result.solutionSteps.value_or(std::vector<engine::SolutionStep>{})) {
    out << step.title << '\n' << "  " << step.latexString << '\n';
  }
  return 0;
}

int runCalculateBatch(std::istream& in, std::ostream& out) {
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string answer;
    try {
      auto solved = engine::solve(taskFromJson(line));
      if (!solved) throw std::invalid_argument(solved.error().message);
      answer = engine::calculateResultJson(solved.value());
    } catch (const std::exception& e) {
      answer = "{\"error\":" + engine::jsonString(e.what()) + "}";
    }
    out << answer << '\n';
  }
  return 0;
}

}  // namespace app
