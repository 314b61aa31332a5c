#include "CalculateCommand.h"

#include "engine/CalculateResultJson.h"
#include "engine/Keys.h"
#include "engine/LocalizedString.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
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

// `"name"`, as a member is named in a refusal.
std::string inQuotes(std::string_view name) { return "\"" + std::string(name) + "\""; }

// Reads one batch line straight into a task, without building a JSON
// document: {"kind": 0-4, "operator": n, "fields": {"a": "...", ...}}.
// Whatever else the line holds makes it refused, by the member's name and
// what it holds, or by where the JSON breaks off.
class TaskReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  // Nothing when the line is refused; `error` then says why. `number` is
  // the line's, from 1.
  std::optional<CalculateTask> read(std::string_view line, std::size_t number) {
    task_ = CalculateTask{};
    line_ = line;
    number_ = number;
    depth_ = 0;
    member_ = Member::kind;
    hasKind_ = false;
    error_.clear();
    if (line.find_first_not_of(" \t") == std::string_view::npos) {
      error_ = "line " + std::to_string(number) + " is empty; a task is one JSON object a line";
      return std::nullopt;
    }
    const bool parsed = nlohmann::json::sax_parse(line, this, nlohmann::json::input_format_t::json, true);
    if (!parsed || !error_.empty()) {
      if (error_.empty()) error_ = "line " + std::to_string(number) + " is not a task";
      return std::nullopt;
    }
    if (!hasKind_) {
      error_ = "a task needs a \"kind\"";
      return std::nullopt;
    }
    return std::move(task_);
  }
  const std::string& error() const { return error_; }

  bool null() override { return wrongType("null", depth_); }
  bool boolean(bool value) override { return wrongType(value ? "true" : "false", depth_); }
  bool number_integer(number_integer_t value) override { return integer(value, std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) override {
    // Past INT_MAX it is out of range wherever a number is read.
    const auto clamped = static_cast<number_integer_t>(std::min<number_unsigned_t>(value, number_unsigned_t{INT_MAX} + 1));
    return integer(clamped, std::to_string(value));
  }
  bool number_float(number_float_t, const string_t& text) override { return wrongType(text, depth_); }
  bool binary(binary_t&) override { return wrongType("binary data", depth_); }
  bool string(string_t& value) override {
    if (depth_ == 2) {
      task_.fields[field_] = std::move(value);
      return true;
    }
    return wrongType("a text", depth_);
  }
  bool start_object(std::size_t) override {
    if (depth_ == 0 || (depth_ == 1 && member_ == Member::fields)) {
      ++depth_;
      return true;
    }
    return wrongType("an object", depth_);
  }
  bool key(string_t& name) override {
    if (depth_ == 1) {
      if (name == "kind") {
        member_ = Member::kind;
      } else if (name == "operator") {
        member_ = Member::operatorIndex;
      } else if (name == "fields") {
        member_ = Member::fields;
      } else {
        const bool isField = std::find(kFieldNames.begin(), kFieldNames.end(), name) != kFieldNames.end();
        return fail(inQuotes(name) + ": not a member of a task; " +
                    (isField ? "fields go under \"fields\"" : "members: kind, operator, fields"));
      }
      return true;
    }
    for (field_ = 0; field_ < kFieldNames.size(); ++field_) {
      if (name == kFieldNames[field_]) return true;
    }
    return fail(inQuotes(name) + ": not a field of a task; fields: a, b, c1, c2, x, y");
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return wrongType("an array", depth_); }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    // The position counts the characters read up to the one the JSON broke
    // off at; past the end, the line ended first. A word (a misspelt true,
    // a number) is named from its start.
    const std::string where = "line " + std::to_string(number_) + " is not JSON: ";
    if (position == 0 || position > line_.size()) return fail(where + "it ends before the task does");
    const auto inWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("+-._", c); };
    std::size_t start = position - 1;
    if (inWord(line_[start])) {
      while (start > 0 && inWord(line_[start - 1])) --start;
    }
    std::size_t end = start + 1;
    if (inWord(line_[start])) {
      while (end < line_.size() && end - start < 24 && inWord(line_[end])) ++end;
    }
    const auto first = static_cast<unsigned char>(line_[start]);
    std::string found;
    if (first > 0x20 && first < 0x7f) {
      found = "\"" + std::string(line_.substr(start, end - start)) + "\"";
    } else {
      std::array<char, 8> hex{};
      std::snprintf(hex.data(), hex.size(), "0x%02x", first);
      found = std::string("byte ") + hex.data();
    }
    return fail(where + "it breaks off at character " + std::to_string(start + 1) + " (" + found + ")");
  }

 private:
  enum class Member { kind, operatorIndex, fields };

  std::string_view memberName() const {
    return member_ == Member::kind ? "kind" : member_ == Member::operatorIndex ? "operator" : "fields";
  }
  bool fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }
  bool integer(number_integer_t value, const std::string& text) {
    if (depth_ == 1 && member_ != Member::fields) {
      if (value < INT_MIN || value > INT_MAX) return fail(inQuotes(memberName()) + ": " + text + " is out of range");
      (member_ == Member::kind ? task_.kind : task_.operatorIndex) = static_cast<int>(value);
      hasKind_ = hasKind_ || member_ == Member::kind;
      return true;
    }
    return wrongType(text, depth_);
  }
  // A value (`what`: as written, or its kind) where the task wants another
  // kind; `depth` is where it stands: 0 the line, 1 a member, 2 a field.
  bool wrongType(const std::string& what, int depth) {
    if (depth == 0) return fail("a task is one JSON object, not " + what);
    if (depth == 2) return fail(inQuotes(kFieldNames[field_]) + ": wants a text in quotes, not " + what);
    if (member_ == Member::fields) return fail("\"fields\": wants an object of texts, not " + what);
    return fail(inQuotes(memberName()) + ": wants a whole number, not " + what);
  }

  CalculateTask task_;
  std::string_view line_;
  std::size_t number_ = 0;
  int depth_ = 0;
  Member member_ = Member::kind;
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
  // Answers gather in one buffer that is written out in large pieces while
  // the input is ahead.
  constexpr size_t kChunk = 64 * 1024;
  TaskReader reader;
  std::string line, answers;
  answers.reserve(kChunk + 4096);
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::optional<CalculateTask> task = reader.read(line, number);
    auto solved = task ? engine::solve(*task) : platform::Result<engine::CalculateResult>(platform::Error{reader.error()});
    if (solved) {
      engine::appendCalculateResultJson(answers, solved.value());
    } else {
      answers += "{\"error\":";
      answers += engine::jsonString(solved.error().message);
      answers += '}';
    }
    answers += '\n';
    // Before waiting for more input the answers so far go out: one typing
    // tasks sees each answer, and an interrupt loses none of them.
    const bool waiting = in.rdbuf()->in_avail() <= 0;
    if (waiting || answers.size() >= kChunk) {
      out.write(answers.data(), static_cast<std::streamsize>(answers.size()));
      answers.clear();
      if (waiting) out.flush();
      // Nobody reads the answers any more (a full disk, a reader gone while
      // SIGPIPE is ignored): the tasks left are not read, however many come.
      if (!out) return 1;
    }
  }
  out.write(answers.data(), static_cast<std::streamsize>(answers.size()));
  return 0;
}

}  // namespace app
