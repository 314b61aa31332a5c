#include "CalculateCommand.h"

#include "engine/CalculateResultJson.h"
#include "engine/Keys.h"
#include "engine/LocalizedString.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <istream>
#include <optional>
#include <ostream>
#include <string_view>

namespace app {

namespace {

constexpr std::array<const char*, 6> kFieldNames = {"a", "b", "c1", "c2", "x", "y"};
// How the calculate command's help names each field.
constexpr std::array<const char*, 6> kFieldTitles = {"first exponent",    "second exponent", "first coefficient",
                                                     "second coefficient", "first base",      "second base"};

// "first exponent a" for "aTextField"; the id itself when unknown.
std::string fieldTitle(std::string_view id) {
  for (size_t i = 0; i < engine::keys::kFieldIds.size(); ++i) {
    if (id == engine::keys::kFieldIds[i]) return std::string(kFieldTitles[i]) + " " + kFieldNames[i];
  }
  return std::string(id);
}

// Reads one batch line straight into a task, without building a JSON
// document: {"kind": 0-4, "operator": n, "fields": {"a": "...", ...}}.
// Other members are skipped whatever they hold; a missing "kind", a value of
// the wrong type or an unknown field makes the line malformed.
class TaskReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Nothing when the line is malformed; `error` then says why.
  std::optional<CalculateTask> read(std::string_view line) {
    task_ = CalculateTask{};
    depth_ = 0;
    member_ = Member::other;
    skipDepth_ = 0;
    hasKind_ = false;
    error_.clear();
    const bool parsed = nlohmann::json::sax_parse(line, this, nlohmann::json::input_format_t::json, true);
    if (!parsed || !error_.empty()) {
      if (error_.empty()) error_ = "malformed task";
      return std::nullopt;
    }
    if (!hasKind_) {
      error_ = "a task needs a \"kind\"";
      return std::nullopt;
    }
    return std::move(task_);
  }
  const std::string& error() const { return error_; }

  bool null() override { return scalar("null"); }
  bool boolean(bool) override { return scalar("a boolean"); }
  bool number_integer(number_integer_t value) override { return integer(value); }
  bool number_unsigned(number_unsigned_t value) override {
    return value > static_cast<number_unsigned_t>(INT_MAX) ? fail("a number out of range") : integer(static_cast<number_integer_t>(value));
  }
  bool number_float(number_float_t, const string_t&) override { return scalar("a fraction"); }
  bool binary(binary_t&) override { return scalar("binary data"); }
  bool string(string_t& value) override {
    if (skipping()) return true;
    if (depth_ == 2 && field_ < kFieldNames.size()) {
      task_.fields[field_] = std::move(value);
      return true;
    }
    return scalar("a string");
  }
  bool start_object(std::size_t) override {
    ++depth_;
    if (skipping() || depth_ == 1) return true;
    if (depth_ == 2 && member_ == Member::fields) return true;
    skipDepth_ = depth_;  // a nested value of a member that is not read
    return member_ == Member::other || fail("an object");
  }
  bool key(string_t& name) override {
    if (skipping()) return true;
    if (depth_ == 1) {
      member_ = name == "kind" ? Member::kind : name == "operator" ? Member::operatorIndex
                : name == "fields"                                ? Member::fields
                                                                  : Member::other;
      return true;
    }
    for (field_ = 0; field_ < kFieldNames.size(); ++field_) {
      if (name == kFieldNames[field_]) return true;
    }
    return fail("unknown field \"" + name + "\"");
  }
  bool end_object() override {
    if (skipDepth_ == depth_) skipDepth_ = 0;
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    if (skipping()) return true;
    if (depth_ == 1) return fail("a task must be a JSON object");
    skipDepth_ = depth_;
    return member_ == Member::other || fail("an array");
  }
  bool end_array() override {
    if (skipDepth_ == depth_) skipDepth_ = 0;
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    return fail(e.what());
  }

 private:
  enum class Member { kind, operatorIndex, fields, other };

  bool skipping() const { return skipDepth_ != 0 && depth_ >= skipDepth_; }
  bool fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }
  bool integer(number_integer_t value) {
    if (skipping()) return true;
    if (depth_ == 1 && (member_ == Member::kind || member_ == Member::operatorIndex)) {
      if (value < INT_MIN || value > INT_MAX) return fail("a number out of range");
      (member_ == Member::kind ? task_.kind : task_.operatorIndex) = static_cast<int>(value);
      hasKind_ = hasKind_ || member_ == Member::kind;
      return true;
    }
    return scalar("a number");
  }
  // A scalar where the task has no place for it.
  bool scalar(const char* what) {
    if (skipping() || (depth_ == 1 && member_ == Member::other)) return true;
    if (depth_ == 0) return fail("a task must be a JSON object");
    return fail(std::string("unexpected ") + what);
  }

  CalculateTask task_;
  int depth_ = 0;
  int skipDepth_ = 0;
  Member member_ = Member::other;
  size_t field_ = 0;
  bool hasKind_ = false;
  std::string error_;
};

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
    // As the input-error presenter shows it: the field, then the message.
    err << "pellor: ";
    const auto& ids = result.errorFieldIds.value_or(std::vector<std::string>{});
    for (size_t i = 0; i < ids.size(); ++i) err << (i ? ", " : "") << fieldTitle(ids[i]);
    if (!ids.empty()) err << ": ";
    err << engine::LocalizedString::text(*result.errorKey) << '\n';
    return 1;
  }
  for (const auto& step : result.solutionSteps.value_or(std::vector<engine::SolutionStep>{})) {
    out << step.title << '\n' << "  " << step.latexString << '\n';
  }
  return 0;
}

int runCalculateBatch(std::istream& in, std::ostream& out) {
  // Answers gather in one buffer that is written out in large pieces.
  constexpr size_t kChunk = 64 * 1024;
  TaskReader reader;
  std::string line, answers;
  answers.reserve(kChunk + 4096);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::optional<CalculateTask> task = reader.read(line);
    auto solved = task ? engine::solve(*task) : platform::Result<engine::CalculateResult>(platform::Error{reader.error()});
    if (solved) {
      engine::appendCalculateResultJson(answers, solved.value());
    } else {
      answers += "{\"error\":";
      answers += engine::jsonString(solved.error().message);
      answers += '}';
    }
    answers += '\n';
    if (answers.size() >= kChunk) {
      out.write(answers.data(), static_cast<std::streamsize>(answers.size()));
      answers.clear();
    }
  }
  out.write(answers.data(), static_cast<std::streamsize>(answers.size()));
  return 0;
}

}  // namespace app
