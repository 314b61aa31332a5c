#pragma once

#include "EntityNotation.h"
#include "InterpreterFixture.h"
#include "measurement/interpreter/APMPEvaluator.h"
#include "measurement/interpreter/APMPRuntime.h"
#include "measurement/interpreter/APMPRuntimeEntityConverter.h"

#include <memory>
#include <string>

namespace measurement::interpreter::testing {

// Arrays show as [a,b], maps as {a:1}, strings quoted, holes as _.
inline std::string showValue(const V& value, int depth = 0) {
  if (depth > 8) return "...";
  switch (value.kind()) {
    case V::Kind::String:
      return "\"" + utf8FromUtf16(value.textPayload()) + "\"";
    case V::Kind::Hole:
      return "_";
    case V::Kind::Array: {
      std::string out = "[";
      for (std::uint64_t i = 0; i < value.array()->count(); ++i)
        out += (i ? "," : "") + showValue(value.array()->rawElementAt(i), depth + 1);
      return out + "]";
    }
    case V::Kind::Map: {
      std::string out = "{";
      bool first = true;
      value.map()->propertyMap().forEach([&](const Text& name, const V& member) {
        out += (first ? "" : ",") + utf8FromUtf16(name) + ":" + showValue(member, depth + 1);
        first = false;
      });
      return out + "}";
    }
    case V::Kind::Function:
      return "function " + utf8FromUtf16(value.function()->functionName());
    case V::Kind::Control: {
      static const char* const kTypes[] = {"break", "continue", "return"};
      return std::string("<") + kTypes[static_cast<int>(value.control()->type())] + " " +
             showValue(value.control()->data(), depth + 1) + ">";
    }
    case V::Kind::Statement:
      return "<statement " + utf8FromUtf16(value.statement()->functionName()) + ">";
    default: {
      APMPError error;
      return utf8FromUtf16(value.stringValueOrError(error));
    }
  }
}

// A runtime and helpers to run programs written in the entity notation.
// `registrar` null: the whole language.
class ProgramFixture : public ::testing::Test {
 protected:
  explicit ProgramFixture(const APMPCommandRegistrar* registrar = nullptr)
      : runtime_(std::make_unique<APMPRuntime>(registrar)) {}

  // Runs the program's top-level statements; the last value, or the error.
  V run(std::string_view program) {
    error_.clear();
    return runtime_->executeStatements(EntityNotation::parseAll(program), error_);
  }
  // The last value's text, or "<error N>".
  std::string eval(std::string_view program) {
    V value = run(program);
    if (error_) return "<error " + std::to_string(error_.code()) + ">";
    return show(value);
  }
  static std::string show(const V& value) { return showValue(value); }
  V global(const char16_t* name) const { return runtime_->globalScope()->valueForName(name); }

  std::unique_ptr<APMPRuntime> runtime_;
  APMPError error_;
};

// Tables of programs in the whole language, each with a fresh budget.
class CommandsTest : public ProgramFixture {
 protected:
  struct Row {
    const char* program;
    const char* result;
  };
  void expectRows(std::initializer_list<Row> rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.program);
      runtime_->resetInstructionCount();
      EXPECT_EQ(eval(row.program), row.result);
    }
  }
};

}  // namespace measurement::interpreter::testing
