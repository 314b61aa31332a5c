// Statement lists, conditionals, switch, functions, method calls and the
// control values break, continue and return.

#include "CommandSupport.h"
#include "measurement/interpreter/APMPObjectManager.h"
#include "measurement/interpreter/APMPScope.h"
#include "measurement/interpreter/ValueRoutines.h"

namespace measurement::interpreter {

namespace {

using V = APMPRuntimeValue;
using Count = APMPTableCommandEvaluator::Count;
using detail::evaluate;
using detail::truthOf;

// The elements of an array value run as a list in `scope`. The value holds
// the array while it runs.
V runList(const V& list, APMPScope& scope, APMPError& error) {
  return APMPEvaluator::executeStatements(*list.array(), scope, error);
}

V methodCall(const ValueList& a, APMPScope& scope, APMPError& error) {
  ValueList values = APMPEvaluateArguments(a, scope, error);
  if (error) return {};
  if (!values[1].isString() || !values[2].isArray()) {
    error.set(kAPMPErrorWrongType);
    return {};
  }
  ValueList arguments = values[2].array()->allElements(error);
  if (error) return {};
  return values[0].applyWithName(values[1].textPayload(), arguments, scope, error);
}

V breakValue(const ValueList&, APMPScope&, APMPError&) {
  return V(APMPControlValue::breakValue());
}
V continueValue(const ValueList&, APMPScope&, APMPError&) {
  return V(APMPControlValue::continueValue());
}

V runHere(const ValueList& a, APMPScope& scope, APMPError& error) {
  V list = evaluate(a[0], scope, error);
  if (error) return {};
  if (!list.isArray()) {
    error.set(kAPMPErrorWrongType);
    return {};
  }
  return runList(list, scope, error);
}

V sequence(const ValueList& a, APMPScope& scope, APMPError& error) {
  V result;
  for (const V& argument : a) {
    result = evaluate(argument, scope, error);
    if (error) return {};
    if (result.isControl()) {
      error.set(kAPMPErrorWrongType);
      return {};
    }
  }
  return result;
}

// A branch that is a list runs here, in the current scope, while "39"
// below answers a list as a value: programs rely on both.
V ifStatement(const ValueList& a, APMPScope& scope, APMPError& error) {
  const bool truth = truthOf(a[0], scope, error);
  if (error) return {};
  const std::size_t branch = truth ? 1 : 2;
  if (branch >= a.size()) return {};
  V chosen = evaluate(a[branch], scope, error);
  if (error) return {};
  return chosen.isArray() ? runList(chosen, scope, error) : chosen;
}

V conditional(const ValueList& a, APMPScope& scope, APMPError& error) {
  const bool truth = truthOf(a[0], scope, error);
  if (error) return {};
  return evaluate(a[truth ? 1 : 2], scope, error);
}

// The control value goes out even when its argument failed; the error
// stands beside it for the enclosing list to report.
V returnStatement(const ValueList& a, APMPScope& scope, APMPError& error) {
  ValueList values = APMPEvaluateArguments(a, scope, error);
  return V(APMPControlValue::returnValueWithData(values.empty() ? V() : values[0]));
}

V switchStatement(const ValueList& a, APMPScope& scope, APMPError& error) {
  ValueList values = APMPEvaluateArguments(a, scope, error);
  if (error) return {};
  const V& discriminant = values[0];
  if (!values[1].isArray() || !values[2].isArray()) {
    error.set(kAPMPErrorArgumentCount);
    return {};
  }
  // Read in place, one element at its turn: a case costs its own
  // evaluations only. The values hold both lists.
  const APMPArrayValue& cases = *values[1].array();
  const APMPArrayValue& bodies = *values[2].array();
  // A body list shorter than the case list is malformed; refused before
  // any case runs rather than read past its end.
  if (bodies.count() < cases.count()) {
    error.set(kAPMPErrorArgumentCount);
    return {};
  }
  bool matched = false;
  for (std::uint64_t i = 0; i < cases.count(); ++i) {
    if (!matched) {
      V candidate = evaluate(cases.elementAt(i), scope, error);
      if (error) return {};
      APMPError comparison;
      if (!APMPStrictEquals(discriminant, candidate, comparison) || comparison) continue;
      matched = true;
    }
    // A case may have shortened the bodies; nothing is read past them.
    if (i >= bodies.count()) return {};
    V result = evaluate(bodies.elementAt(i), scope, error);
    if (error) return {};
    if (const auto& control = result.control()) {
      if (control->type() == APMPControlValue::Type::Break) return {};
      return result;
    }
  }
  if (bodies.count() == cases.count() + 1) {
    V result = evaluate(bodies.elementAt(bodies.count() - 1), scope, error);
    if (error) return {};
    if (const auto& control = result.control();
        control && control->type() != APMPControlValue::Type::Break)
      return result;
  }
  return {};
}

V statementList(const ValueList& a, APMPScope& scope, APMPError& error) {
  auto list = APMPObjectManager::arrayValueWithArray(a, scope, error);
  return list ? V(list) : V();
}

V functionExpression(const ValueList& a, APMPScope& scope, APMPError& error) {
  Text storage;
  const TextView nameView = a[0].textViewOrError(storage, error);
  if (error) return {};
  // A function's name is a name like any other: a declaration binds it.
  if (nameView.size() > RuntimeLimits::kMaxNameLength) {
    error.set(kAPMPErrorResourceLimit);
    return {};
  }
  Text name(nameView);
  std::vector<Text> names = detail::namesOf(a[1], scope, error);
  if (error) return {};
  auto function = APMPObjectManager::functionValueWithFunctionName(
      std::move(name), std::move(names), ValueList(a.begin() + 2, a.end()),
      scope.shared_from_this(), error);
  return function ? V(function) : V();
}

V functionDeclaration(const ValueList& a, APMPScope& scope, APMPError& error) {
  V function = functionExpression(a, scope, error);
  if (error) return {};
  scope.setValue(function.function()->functionName(), function, error);
  return error ? V() : function;
}

V block(const ValueList& a, APMPScope& scope, APMPError& error) {
  std::shared_ptr<APMPScope> inner = scope.createChildScope(error);
  if (!inner) return {};
  return APMPEvaluator::executeStatements(a, *inner, error);
}

}  // namespace

APMPControlCommandEvaluator::APMPControlCommandEvaluator()
    : APMPTableCommandEvaluator(
          Arguments::Deferred,
          {
              {u"2", methodCall, Count::exactly(3)},            // o.name(args)
              {u"4", breakValue, Count::exactly(0)},            // break
              {u"5", runHere, Count::exactly(1)},               // run a list here
              {u"6", continueValue, Count::exactly(0)},         // continue
              {u"9", runHere, Count::exactly(1)},               // alias of "5"
              {u"13", sequence, Count::atLeast(1)},             // a, b, c
              {u"22", ifStatement, {1, 3}},                     // if
              {u"36", returnStatement, Count::atMost(1)},       // return a
              {u"38", switchStatement, Count::exactly(3)},      // switch
              {u"39", conditional, Count::exactly(3)},          // a ? b : c
              {u"46", statementList, Count::any()},             // [statements]
              {u"50", functionDeclaration, Count::atLeast(2)},  // function f() {}
              {u"51", functionExpression, Count::atLeast(2)},   // function () {}
              {u"53", block, Count::any()},                     // { ... }
          }) {}

}  // namespace measurement::interpreter
