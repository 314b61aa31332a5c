/*
 * Builds random syntax trees as RuntimeProgram values, drawing on one random engine that keeps its
 * state from program to program. program() resets the node count, lays down fixed declarations and
 * module bindings, then adds functions, callbacks, statements and sometimes an activity. Nested
 * parts come from expression(), which recurses through the loop, call and argument builders, and
 * falls back to leaf() once the depth or node limit is reached. The builders share the engine and
 * the node count, so adding, removing or reordering a draw changes what follows it.
 */
#pragma once

// Random programs for robustness runs: every opcode, module, method and
// variable name the language knows, literals of every kind, malformed
// entities now and then, bounded depth and size, and a bias toward what
// costs most (loops, calls, methods, callbacks). One seed, one program.

#include "measurement/interpreter/RuntimeEntity.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace measurement::interpreter::testing {

class ProgramGenerator {
 public:
  // Both limits are tested on entry to expression(), not while a node is being put together, so
  // they steer growth and do not cut a tree that is already begun.
  struct Limits {
    // Top-level statements start at depth 1 and depth 6 yields leaves, so by default branching
    // nodes made by expression() sit at depths 1 to 5.
    int maxDepth = 6;
    // A soft limit: once it is reached, open parents still get their remaining children, though as
    // leaves, and the callbacks are added regardless. A program can therefore end somewhat above
    // 160.
    int maxNodes = 160;
  };

  // Delegates instead of giving the other constructor a default argument of Limits(): the member
  // initializers of a nested struct are not usable there until the enclosing class is complete,
  // and common compilers reject it.
  explicit ProgramGenerator(std::uint64_t seed) : ProgramGenerator(seed, Limits()) {}
  ProgramGenerator(std::uint64_t seed, Limits limits) : random_(seed), limits_(limits) {}

  // Resets the node count but not the engine, so repeated calls give a sequence of different
  // programs. To get the n-th program again, start from the same seed and generate the ones before
  // it too.
  RuntimeProgram program() {
    nodes_ = 0;
    RuntimeProgram program;
    auto& out = program.instructions;
    // These names and the bindings below are the fixed start that later random reads and calls can
    // hit. Together they use 22 nodes, 6 here and 16 in the next statement, before anything random
    // is added.
    out.push_back(node("41", {text("a"), text("b"), text("c"), text("i"), text("s")}));
    out.push_back(
        node("52", {text("reg"), require("internal.registerCallback"), text("logEvent"),
                    require("internal.eventLogger"), text("settings"),
                    require("internal.remoteConfig"), text("logger"), require("internal.logger"),
                    text("app"), require("internal.appMetadata")}));
    // Each function is present two times in three, independently, so both exist in 4 of 9 programs
    // and neither in 1 of 9. Calls to f and g come from kFunctions either way, which also
    // exercises calls to a missing function.
    for (const char* name : {"f", "g"}) {
      if (chance(2, 3)) out.push_back(node("50", {text(name), params(), body(1)}));
    }
    // The callbacks come after the bindings because they are calls to reg, the name bound to
    // internal.registerCallback above.
    const int callbacks = pick(0, 3);
    for (int i = 0; i < callbacks; ++i) out.push_back(callback());
    const int statements = pick(0, 4);
    for (int i = 0; i < statements && nodes_ < limits_.maxNodes; ++i) out.push_back(expression(1));
    // Now and then a last statement that yields a control value, or an
    // activity with its rule function.
    if (chance(1, 20)) out.push_back(node("36", {expression(1)}));
    // One program in eight gets an activity, and one in five of those names a function called
    // missing instead of rule. That makes about one program in 40 whose activity points at a
    // function the program does not define.
    if (chance(1, 8)) {
      out.push_back(node("50", {text("rule"), params(), callbackBody()}));
      program.activities.push_back(
          {chance(1, 5) ? "missing" : "rule", {expression(1), node("8", {text("k"), number()})}});
    }
    return program;
  }

 private:
  static constexpr const char* kOpcodes[] = {
      "0",  "1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10", "11", "12", "13",
      "14", "15", "16", "17", "18", "19", "20", "21", "22", "23", "24", "25", "26", "27",
      "28", "29", "30", "31", "32", "33", "34", "35", "36", "37", "38", "39", "40", "41",
      "42", "43", "44", "45", "46", "47", "48", "49", "50", "51", "52", "53", "54", "55",
      "56", "57", "58", "59", "60", "61", "62", "63", "64", "65", "66"};
  // The opening statements bind only part of this list. The loops supply x and the callbacks take
  // e as parameter, so a read elsewhere may find no such variable. Parameter lists draw from here
  // too and can hide a bound name.
  static constexpr const char* kVariables[] = {"a",      "b",   "c",         "i",        "s",
                                               "e",      "x",   "reg",       "logEvent", "settings",
                                               "logger", "app", "undeclared"};
  // Names that are defined in some programs only, names bound to modules, and names the program
  // never defines, so that a call can succeed, meet something that is not a function, or find
  // nothing.
  static constexpr const char* kFunctions[] = {"f",        "g",   "rule",    "reg",
                                               "logEvent", "app", "require", "nothing"};
  static constexpr const char* kModules[] = {"internal.registerCallback",
                                             "internal.eventLogger",
                                             "internal.remoteConfig",
                                             "internal.appMetadata",
                                             "internal.logger",
                                             "internal.platform",
                                             "no.such.module"};
  // Methods of strings, arrays, events and loggers share one list. methodCall() does not match
  // them to the receiver, so calls on the wrong kind of value are frequent by design of the draw.
  static constexpr const char* kMethods[] = {"charAt",       "concat",
                                             "every",        "filter",
                                             "forEach",      "hasOwnProperty",
                                             "indexOf",      "join",
                                             "lastIndexOf",  "map",
                                             "match",        "pop",
                                             "push",         "reduce",
                                             "reduceRight",  "replace",
                                             "reverse",      "search",
                                             "shift",        "slice",
                                             "some",         "sort",
                                             "splice",       "split",
                                             "substring",    "toLocaleLowerCase",
                                             "toUpperCase",  "trim",
                                             "unshift",      "toString",
                                             "getEventName", "getParamValue",
                                             "getParams",    "getTimestamp",
                                             "setEventName", "setParamValue",
                                             "getValue",     "log",
                                             "getVersion",   "silent",
                                             "length",       "nothing"};
  // Besides ordinary keys there are number-like texts, multi-byte UTF-8, bytes that are not valid
  // UTF-8, and a pattern with nested repetition that makes a backtracking matcher explode. The
  // invalid bytes matter to the UTF-8 checks on event names in RobustnessTest.
  static constexpr const char* kTexts[] = {"",
                                           "a",
                                           "value",
                                           "_el",
                                           "_err",
                                           "level",
                                           "type",
                                           "priority",
                                           "edit",
                                           "create",
                                           "x,y,z",
                                           "(a+)+$",
                                           "\xC3\xA9t\xC3\xA9",
                                           "\xF0\x9F\x98\x80",
                                           "\xFF\xFE",
                                           "12",
                                           "1e3",
                                           "NaN",
                                           "length"};

  // Both ends are included. The standard fixes the engine's output but not how a distribution maps
  // it, so the same seed can give other programs under another standard library.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
  // True in `in` of `of` cases: chance(3, 4) draws 1 to 4 and accepts 1, 2 and 3.
  bool chance(int in, int of) { return pick(1, of) <= in; }
  // The array's length is deduced from the table, so entries can be added without touching a
  // count. N - 1 is needed because pick() includes its upper end.
  template <class T, std::size_t N>
  const T& oneOf(const T (&items)[N]) {
    return items[static_cast<std::size_t>(pick(0, static_cast<int>(N) - 1))];
  }

  // Counts the node and sets the type only. The caller must fill in the matching value, or the
  // entity is one of the valueless ones that malformed() makes on purpose.
  RuntimeEntity literal(RuntimeEntity::Type type) {
    ++nodes_;
    RuntimeEntity entity;
    entity.type = type;
    return entity;
  }
  RuntimeEntity text(std::string value) {
    RuntimeEntity entity = literal(RuntimeEntity::kString);
    entity.stringValue = std::move(value);
    return entity;
  }
  RuntimeEntity number() {
    // Mostly edges of numeric conversion: negative zero, the neighbours of the 32-bit limits,
    // sizes too large for a loop or an array, NaN and infinity.
    static constexpr double kNumbers[] = {0,
                                          1,
                                          -1,
                                          2,
                                          3,
                                          7,
                                          10,
                                          100,
                                          1000,
                                          2.5,
                                          -0.0,
                                          1e21,
                                          65536,
                                          2147483647,
                                          2147483648.0,
                                          4294967296.0,
                                          1048576,
                                          1e-7,
                                          std::numeric_limits<double>::quiet_NaN(),
                                          std::numeric_limits<double>::infinity()};
    RuntimeEntity entity = literal(RuntimeEntity::kNumber);
    // One number in four is a scaled integer instead: 3 with exponent -1 gives 1.5, and the
    // largest possible is 1000 times 2 to the 20th, or 1,048,576,000.
    entity.doubleValue =
        chance(3, 4) ? oneOf(kNumbers) : std::ldexp(pick(-1000, 1000), pick(-4, 20));
    return entity;
  }
  RuntimeEntity boolean() {
    RuntimeEntity entity = literal(RuntimeEntity::kBoolean);
    entity.boolValue = chance(1, 2);
    return entity;
  }
  // Fields absent, or a type no runtime knows.
  RuntimeEntity malformed() {
    ++nodes_;
    RuntimeEntity entity;
    // Four equally likely defects: nothing set at all, a type from 5 to 9, a literal type without
    // its value, and a statement without a name. RuntimeProgramAdapterTest pins the outcome:
    // valueless literals convert to a default, the others give an error.
    switch (pick(0, 3)) {
      case 0:
        break;
      case 1:
        entity.type = static_cast<std::uint64_t>(pick(5, 9));
        break;
      case 2:
        entity.type = static_cast<std::uint64_t>(pick(1, 3));
        break;  // no value
      default:
        entity.type = RuntimeEntity::kStatement;
        break;  // no name
    }
    return entity;
  }
  // Ends the recursion, as nothing here calls expression(). Three leaves in ten are numbers and
  // two are texts. A malformed entity needs the last case and then one chance in ten, so about one
  // leaf in 100.
  RuntimeEntity leaf() {
    switch (pick(0, 9)) {
      case 0:
      case 1:
      case 2:
        return number();
      case 3:
      case 4:
        return text(oneOf(kTexts));
      case 5:
        return boolean();
      case 6:
        return node("15", {text(oneOf(kVariables))});
      case 7:
        // These can land anywhere a leaf fits, not only in a loop body, so the runtime meets them
        // in argument lists and at the top level as well.
        return statement(chance(1, 2) ? "44" : "45", {});
      case 8:
        return statement("7", {});
      default:
        return chance(1, 10) ? malformed() : node("15", {text(oneOf(kVariables))});
    }
  }
  // Counts itself only after its arguments have been built by the caller. While children are
  // generated, nodes_ therefore does not yet include their open parents, one reason the node limit
  // can be passed.
  RuntimeEntity statement(std::string name, std::vector<RuntimeEntity> arguments) {
    ++nodes_;
    RuntimeEntity entity;
    entity.type = RuntimeEntity::kStatement;
    entity.commandName = std::move(name);
    entity.arguments = std::move(arguments);
    return entity;
  }
  // A statement from a braced list: built in order, its parts moved, not
  // copied (a deep tree would be copied at every level).
  template <std::size_t N>
  RuntimeEntity node(std::string name, RuntimeEntity (&&parts)[N]) {
    std::vector<RuntimeEntity> arguments;
    arguments.reserve(N);
    for (RuntimeEntity& part : parts) arguments.push_back(std::move(part));
    return statement(std::move(name), std::move(arguments));
  }
  RuntimeEntity require(const char* module) { return node("require", {text(module)}); }
  // Zero to two names drawn independently, so a list can repeat a name, as in (7 "a" "a").
  RuntimeEntity params() {
    std::vector<RuntimeEntity> names;
    for (int i = pick(0, 2); i > 0; --i) names.push_back(text(oneOf(kVariables)));
    return statement("7", std::move(names));
  }
  // Draws the count once, both ends included, and builds the children one level deeper. This step
  // is what makes the depth limit take effect through bodies and calls.
  std::vector<RuntimeEntity> arguments(int depth, int low, int high) {
    std::vector<RuntimeEntity> list;
    for (int i = pick(low, high); i > 0; --i) list.push_back(expression(depth + 1));
    return list;
  }
  RuntimeEntity body(int depth) { return statement("46", arguments(depth, 1, 3)); }
  // Closes with a 36 statement so that the body yields a value. That value is a number in 82.5% of
  // cases: three in four directly, plus three in ten of the remaining leaves.
  RuntimeEntity callbackBody() {
    std::vector<RuntimeEntity> list = arguments(2, 0, 2);
    list.push_back(node("36", {chance(3, 4) ? number() : leaf()}));
    return statement("46", std::move(list));
  }
  RuntimeEntity callback() {
    // The type is edit half the time, create in 45% of cases and the unsupported-looking other in
    // 5%. Without the priority entry the runtime has to cope with its absence, which happens in
    // every second callback on average.
    std::vector<RuntimeEntity> options{
        text("type"), text(chance(1, 2) ? "edit" : (chance(9, 10) ? "create" : "other"))};
    if (chance(1, 2)) {
      options.push_back(text("priority"));
      options.push_back(number());
    }
    // The first argument is any number from number(), so two callbacks can share one, and it can
    // be negative, fractional or NaN.
    return node("reg", {number(), node("51", {text(""), node("7", {text("e")}), callbackBody()}),
                        statement("8", std::move(options))});
  }
  RuntimeEntity methodCall(int depth) {
    RuntimeEntity target =
        chance(1, 2) ? node("15", {text(oneOf(kVariables))}) : expression(depth + 1);
    return node("2",
                {std::move(target), text(oneOf(kMethods)), statement("7", arguments(depth, 0, 3))});
  }
  // Bounds and steps come from number(), so they are not tame: with a step of 0 or a bound of
  // infinity the condition can stay true for good. Such a loop ends only by leaving its body
  // early, by an error or by the instruction budget, which is what puts the budget to work.
  RuntimeEntity loop(int depth) {
    switch (pick(0, 2)) {
      case 0:  // while (i < n) { i = i + 1; ... }
        return node(
            "42",
            {node("23", {node("15", {text("i")}), number()}), statement("44", {}), boolean(),
             node("46", {node("3", {text("i"), node("0", {node("15", {text("i")}), number()})}),
                         expression(depth + 1)})});
      case 1:  // for (let x = ...; x < n; x = x + 1)
        return node("63", {node("7", {text("x")}), node("23", {node("15", {text("x")}), number()}),
                           node("3", {text("x"), node("0", {node("15", {text("x")}), number()})}),
                           body(depth)});
      // The thing iterated over is an arbitrary expression, so it is often not a collection.
      default:  // for (x of / in ...)
        return node(chance(1, 2) ? "66" : "55", {text("x"), expression(depth + 1), body(depth)});
    }
  }

 public:
  // Public, so a test can ask for a single expression. Only program() resets nodes_, so direct
  // calls keep adding to the count and return bare leaves once it reaches maxNodes.
  RuntimeEntity expression(int depth) {
    if (depth >= limits_.maxDepth || nodes_ >= limits_.maxNodes) return leaf();
    // Sixteen equal slots make the weights: methods and raw opcodes have three each, loops and
    // leaves two each, and the remaining six forms one each.
    switch (pick(0, 15)) {
      case 0:
      case 1:
        return leaf();
      case 2:
      case 3:
        return loop(depth);
      case 4:
      case 5:
      case 6:
        return methodCall(depth);
      case 7:
        return statement(oneOf(kFunctions), arguments(depth, 0, 3));
      case 8:
        return require(oneOf(kModules));
      case 9:
        return node("51", {text(""), params(), body(depth)});
      case 10:
        return node("3", {text(oneOf(kVariables)), expression(depth + 1)});
      case 11:
        return node("43", {expression(depth + 1), expression(depth + 1), expression(depth + 1)});
      case 12:
        return node("8", {text(oneOf(kTexts)), expression(depth + 1)});
      default:
        // Any opcode with zero to four arbitrary arguments, whatever number or kind it expects, so
        // arity and type errors are covered without a case per opcode.
        return statement(oneOf(kOpcodes), arguments(depth, 0, 4));
    }
  }

 private:
  std::mt19937_64 random_;
  Limits limits_;
  int nodes_ = 0;
};

}  // namespace measurement::interpreter::testing
