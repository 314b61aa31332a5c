/*
 * Builds the JSON text of a CalculateResult directly in a string. calculateResultJson only
 * estimates the size and passes its buffer to appendCalculateResultJson, which adds to whatever
 * the caller's string already holds. Text values go through appendString, which supplies the
 * quotes and the escapes; key names are written as they are, so they must need no escaping.
 */
#include "engine/CalculateResultJson.h"

namespace engine {

namespace {

// Steps are mostly LaTeX with many backslashes; a direct writer escapes
// them without the general JSON serializer's overhead.
void appendString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char* escape = nullptr;
    switch (c) {
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      case '\n': escape = "\\n"; break;
      case '\r': escape = "\\r"; break;
      case '\t': escape = "\\t"; break;
      case '\b': escape = "\\b"; break;
      case '\f': escape = "\\f"; break;
      default: break;
    }
    // A plain character only lengthens the pending run. The unsigned cast above matters: as a
    // signed char, a UTF-8 byte from 0x80 up would be negative and be taken for a control
    // character.
    if (!escape && c >= 0x20) continue;
    out.append(text, start, i - start);
    if (escape) {
      out += escape;
    } else {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
    start = i + 1;
  }
  out.append(text, start, std::string_view::npos);
  out += '"';
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out;
  appendString(out, text);
  return out;
}

std::string calculateResultJson(const CalculateResult& result) {
  std::string out;
  // An estimate only: 400 characters of LaTeX reserve 500, which leaves room for doubled
  // backslashes, and 40 cover a step's names and punctuation. A low guess costs a reallocation,
  // never output.
  size_t size = 64;
  if (result.solutionSteps) {
    for (const auto& step : *result.solutionSteps) size += step.title.size() + step.latexString.size() * 5 / 4 + 40;
  }
  out.reserve(size);
  appendCalculateResultJson(out, result);
  return out;
}

void appendCalculateResultJson(std::string& out, const CalculateResult& result) {
  out += '{';
  bool first = true;
  auto key = [&](const char* name) {
    if (!first) out += ',';
    first = false;
    out += '"';
    out += name;
    out += "\":";
  };
  if (result.errorKey) {
    key("errorKey");
    appendString(out, *result.errorKey);
  }
  // An unset optional leaves its key out, while a set but empty list is written as [].
  if (result.errorFieldIds) {
    key("errorFieldIds");
    out += '[';
    for (size_t i = 0; i < result.errorFieldIds->size(); ++i) {
      if (i) out += ',';
      appendString(out, (*result.errorFieldIds)[i]);
    }
    out += ']';
  }
  if (result.latexString) {
    key("latexString");
    appendString(out, *result.latexString);
  }
  if (result.solutionSteps) {
    key("solutionSteps");
    out += '[';
    for (size_t i = 0; i < result.solutionSteps->size(); ++i) {
      const SolutionStep& step = (*result.solutionSteps)[i];
      if (i) out += ',';
      out += "{\"title\":";
      appendString(out, step.title);
      out += ",\"latexString\":";
      appendString(out, step.latexString);
      out += '}';
    }
    out += ']';
  }
  out += '}';
}

}  // namespace engine
