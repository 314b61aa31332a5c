#pragma once

#include "measurement/interpreter/APMPEvaluator.h"

#include <cstddef>
#include <initializer_list>
#include <unordered_map>

namespace measurement::interpreter {

// An evaluator driven by a table of opcodes. Evaluating sets hand their
// handlers the evaluated arguments; deferring sets the statements
// themselves, to evaluate when and if the command needs them.
class APMPTableCommandEvaluator : public APMPCommandEvaluator {
 public:
  using Handler = APMPRuntimeValue (*)(const ValueList& arguments, APMPScope& scope,
                                       APMPError& error);
  enum class Arguments { Evaluated, Deferred };
  // Argument counts a command accepts (error 9 outside), checked on the
  // list the handler receives.
  struct Count {
    std::size_t minimum = 0;
    std::size_t maximum = SIZE_MAX;
    static constexpr Count exactly(std::size_t n) { return {n, n}; }
    static constexpr Count atLeast(std::size_t n) { return {n, SIZE_MAX}; }
    static constexpr Count atMost(std::size_t n) { return {0, n}; }
    static constexpr Count any() { return {}; }
    static constexpr Count even() { return {0, SIZE_MAX - 1}; }  // marker: an even count
  };
  struct Row {
    const char16_t* opcode;
    Handler handler;
    Count count;
  };

  std::vector<Text> allSupportedCommands() const override;
  APMPRuntimeValue evaluateCommand(const Text& name, const ValueList& arguments, APMPScope& scope,
                                   APMPError& error) const override;
  APMPRuntimeValue evaluateStatementCommand(const APMPStatementValue& statement, APMPScope& scope,
                                            APMPError& error) const override;

 protected:
  // `exactCount`: a count every command of the set needs, checked before
  // anything is looked up or evaluated.
  APMPTableCommandEvaluator(Arguments arguments, std::initializer_list<Row> rows,
                            std::size_t exactCount = 0);

 private:
  struct Entry {
    Handler handler;
    Count count;
  };
  APMPRuntimeValue run(const Entry* entry, const ValueList& arguments, APMPScope& scope,
                       APMPError& error) const;
  Arguments arguments_;
  std::size_t exactCount_;
  std::unordered_map<Text, Entry> handlers_;
};

class APMPBitwiseCommandEvaluator : public APMPTableCommandEvaluator {
 public:
  APMPBitwiseCommandEvaluator();
};

class APMPComparisonCommandEvaluator : public APMPTableCommandEvaluator {
 public:
  APMPComparisonCommandEvaluator();
};

class APMPControlCommandEvaluator : public APMPTableCommandEvaluator {
 public:
  APMPControlCommandEvaluator();
};

class APMPLoopCommandEvaluator : public APMPTableCommandEvaluator {
 public:
  APMPLoopCommandEvaluator();
};

class APMPLogicalCommandEvaluator : public APMPTableCommandEvaluator {
 public:
  APMPLogicalCommandEvaluator();
};

class APMPMathCommandEvaluator : public APMPTableCommandEvaluator {
 public:
  APMPMathCommandEvaluator();
};

class APMPVariableCommandEvaluator : public APMPTableCommandEvaluator {
 public:
  APMPVariableCommandEvaluator();
};

// Shared by the comparison commands and the built-in methods.
// "==": null and undefined equal each other, numbers, booleans and text
// compare by number or text against the lower-ranked side, objects by
// identity.
bool looseEquals(const APMPRuntimeValue& a, const APMPRuntimeValue& b, APMPError& error);
// -1, 0 or 1: by text when both are string-like, else by number (any NaN
// gives 1). A failing conversion gives 1 and its error.
int relationalCompare(const APMPRuntimeValue& x, const APMPRuntimeValue& y, APMPError& error);

}  // namespace measurement::interpreter
