/*
 * Reads test programs into RuntimeEntity trees by recursive descent and writes entities back as
 * text. parseAll creates a parser over the text and calls entity() until nothing but blanks
 * remains; entity() calls itself for the arguments of a statement. The calls share one position,
 * which each leaves just past what it consumed, so the caller can go on from there. Malformed text
 * throws std::invalid_argument instead of giving a partial tree.
 */
#pragma once

// A one-line notation for entity trees, for tests: "(name arg ...)" is a
// statement, numbers, true, false and "text" are literals. The name after
// "(" is any run of characters up to a blank or a parenthesis. Example:
// (42 true (44) false (46 "x" -1.5))

#include "measurement/interpreter/RuntimeEntity.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace measurement::interpreter::testing {

class EntityNotation {
 public:
  // Blanks are skipped before each end check, since entity() throws when only blanks are left.
  // Empty text gives an empty list.
  static std::vector<RuntimeEntity> parseAll(std::string_view text) {
    EntityNotation parser(text);
    std::vector<RuntimeEntity> entities;
    parser.skipBlanks();
    while (!parser.atEnd()) {
      entities.push_back(parser.entity());
      parser.skipBlanks();
    }
    return entities;
  }
  // The notation of an entity, for failure messages. Entities the notation
  // cannot write (absent fields, unknown types) show as <type N>.
  static std::string print(const RuntimeEntity& entity) {
    switch (entity.type.value_or(0)) {
      case RuntimeEntity::kString: {
        if (!entity.stringValue) return "<type 1>";
        std::string out = "\"";
        for (char c : *entity.stringValue) {
          // Escapes the two characters that entity() treats specially inside a string, so printed
          // text parses back to the same value.
          if (c == '"' || c == '\\') out.push_back('\\');
          out.push_back(c);
        }
        return out + "\"";
      }
      case RuntimeEntity::kNumber: {
        if (!entity.doubleValue) return "<type 2>";
        char buffer[32];
        // 17 significant digits are enough to get the same double back, at the price of output
        // such as 0.10000000000000001 for 0.1. The longest result, about 24 characters, fits the
        // buffer.
        std::snprintf(buffer, sizeof buffer, "%.17g", *entity.doubleValue);
        return buffer;
      }
      case RuntimeEntity::kBoolean:
        return entity.boolValue ? (*entity.boolValue ? "true" : "false") : "<type 3>";
      case RuntimeEntity::kStatement: {
        std::string out = "(" + entity.commandName.value_or("<no name>");
        for (const RuntimeEntity& argument : entity.arguments) out += " " + print(argument);
        return out + ")";
      }
      default:
        return "<type " + std::to_string(entity.type.value_or(0)) + ">";
    }
  }
  static std::string printAll(const std::vector<RuntimeEntity>& entities) {
    std::string out;
    for (const RuntimeEntity& entity : entities) out += (out.empty() ? "" : " ") + print(entity);
    return out;
  }

  // For callers that need exactly one entity: both empty text and a second entity throw.
  static RuntimeEntity parse(std::string_view text) {
    std::vector<RuntimeEntity> all = parseAll(text);
    if (all.size() != 1) throw std::invalid_argument("expected one entity: " + std::string(text));
    return std::move(all.front());
  }

 private:
  explicit EntityNotation(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ >= text_.size(); }
  void skipBlanks() {
    while (!atEnd() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  // Stops at blanks and parentheses but not at quotes, so (15"n") would yield the single name
  // 15"n". The result is empty when the position is already at a parenthesis.
  std::string token() {
    std::size_t start = pos_;
    while (!atEnd() && !std::isspace(static_cast<unsigned char>(text_[pos_])) &&
           text_[pos_] != '(' && text_[pos_] != ')')
      ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }
  RuntimeEntity entity() {
    skipBlanks();
    if (atEnd()) throw std::invalid_argument("unexpected end");
    RuntimeEntity e;
    char c = text_[pos_];
    if (c == '(') {
      ++pos_;
      skipBlanks();
      e.type = RuntimeEntity::kStatement;
      // The name stays text even when it is all digits; only words in argument position or at top
      // level become numbers.
      e.commandName = token();
      skipBlanks();
      // Each nested statement consumes its own closing parenthesis, so one seen here belongs to
      // this statement.
      while (!atEnd() && text_[pos_] != ')') {
        e.arguments.push_back(entity());
        skipBlanks();
      }
      if (atEnd()) throw std::invalid_argument("missing )");
      ++pos_;
      return e;
    }
    if (c == '"') {
      ++pos_;
      std::string s;
      while (!atEnd() && text_[pos_] != '"') {
        // A backslash makes the next character literal, whatever it is: \n gives the letter n, not
        // a line break.
        if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
        s.push_back(text_[pos_++]);
      }
      if (atEnd()) throw std::invalid_argument("missing \"");
      ++pos_;
      e.type = RuntimeEntity::kString;
      e.stringValue = s;
      return e;
    }
    std::string word = token();
    if (word == "true" || word == "false") {
      e.type = RuntimeEntity::kBoolean;
      e.boolValue = word == "true";
      return e;
    }
    char* end = nullptr;
    double d = std::strtod(word.c_str(), &end);
    // The empty check matters for a stray ")": token() returns nothing there, strtod would report
    // 0 with no text left over, and parseAll would loop forever without moving on. Checking *end
    // refuses words that are numbers only in part, such as 12x.
    if (word.empty() || *end != '\0') throw std::invalid_argument("bad literal: " + word);
    e.type = RuntimeEntity::kNumber;
    e.doubleValue = d;
    return e;
  }

  // Only a view, so the text must outlive the parser; the static functions keep the parser within
  // one call.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace measurement::interpreter::testing
