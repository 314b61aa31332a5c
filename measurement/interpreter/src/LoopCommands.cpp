// Loops: while/for/do-while, for-in, for-of and the counting loop that
// gives every pass fresh bindings.

#include "CommandSupport.h"
#include "measurement/interpreter/APMPScope.h"
#include "measurement/interpreter/ValueRoutines.h"

namespace measurement::interpreter {

namespace {

using V = APMPRuntimeValue;
using Count = APMPTableCommandEvaluator::Count;
using detail::evaluate;
using detail::truthOf;

// The body of a loop: its statements, or error 10 when it is no list.
const std::shared_ptr<APMPArrayValue>* bodyOf(const V& body, APMPError& error) {
  if (!body.isArray()) {
    error.set(kAPMPErrorWrongType);
    return nullptr;
  }
  return &body.array();
}

enum class Pass { Next, Stop };

// One pass of a body. Stop on an error (result undefined), on break
// (undefined) and on return (the return value travels out).
Pass runBody(const APMPArrayValue& body, APMPScope& scope, V& result, APMPError& error) {
  V value = APMPEvaluator::executeStatements(body, scope, error);
  if (error) return Pass::Stop;
  if (const auto& control = value.control()) {
    if (control->type() == APMPControlValue::Type::Break) return Pass::Stop;
    if (control->type() == APMPControlValue::Type::Return) {
      result = value;
      return Pass::Stop;
    }
  }
  return Pass::Next;
}

V loop(const ValueList& a, APMPScope& scope, APMPError& error) {
  const bool runFirst = truthOf(a[2], scope, error);
  if (error) return {};
  V bodyValue = evaluate(a[3], scope, error);
  if (error) return {};
  const auto* body = bodyOf(bodyValue, error);
  if (body == nullptr) return {};
  V result;
  if (runFirst && runBody(**body, scope, result, error) == Pass::Stop) return result;
  while (true) {
    const bool again = truthOf(a[0], scope, error);
    if (error || !again) return {};
    if (runBody(**body, scope, result, error) == Pass::Stop) return result;
    evaluate(a[1], scope, error);
    if (error) return {};
  }
}

enum class Binding { Assign, Constant, Variable };
enum class Over { Names, Values };

// The values one for-in or for-of loop passes through, made within the
// creation budget.
bool passValues(const V& source, Over over, const APMPScope& scope, ValueList& passes,
                APMPError& error) {
  RuntimeState* state = scope.state().get();
  auto charge = [&](std::uint64_t count, std::uint64_t cellsEach) {
    return !state ||
           (state->chargeWork(count, 0, error) && state->chargeCells(count * cellsEach, error));
  };
  if (source.isString()) {
    const Text& text = source.textPayload();
    // Each pass value is a new string: its object and its units.
    if (!charge(text.size(), over == Over::Names ? 8 : RuntimeLimits::kCellsPerString + 1))
      return false;
    for (std::size_t i = 0; i < text.size(); ++i)
      passes.push_back(
          V::string(over == Over::Names ? numberToText(static_cast<double>(i)) : Text(1, text[i])));
    return true;
  }
  if (const auto& array = source.array()) {
    passes = over == Over::Names ? array->allPropertyNames(error) : array->allElements(error);
    return !error;
  }
  if (over == Over::Values) {
    error.set(kAPMPErrorNotIterable);
    return false;
  }
  if (source.isMap() || source.isFunction()) {
    const APMPPropertyMap& properties =
        source.isMap() ? source.map()->propertyMap() : source.function()->propertyMap();
    // The names are copies: their text is charged like any new text.
    if (!charge(properties.count(), RuntimeLimits::kCellsPerString)) return false;
    if (state && !(state->chargeTextWork(properties.nameUnits(), error) &&
                   state->chargeCells(properties.nameUnits(), error)))
      return false;
    for (Text& name : properties.allNames()) passes.push_back(V::string(std::move(name)));
  }
  return true;
}

template <Over TheOver, Binding TheBinding>
V forEachPass(const ValueList& a, APMPScope& scope, APMPError& error) {
  ValueList values = APMPEvaluateArguments(a, scope, error);
  if (error) return {};
  Text storage;
  const TextView name = values[0].textViewOrError(storage, error);
  if (error) return {};
  // A converted name stays alive while the body runs: counted as new text.
  if (!storage.empty() && scope.state() && !scope.state()->chargeCells(storage.size(), error))
    return {};
  ValueList passes;
  if (!passValues(values[1], TheOver, scope, passes, error)) return {};
  const auto* body = bodyOf(values[2], error);
  if (body == nullptr) return {};
  V result;
  for (V& pass : passes) {
    std::shared_ptr<APMPScope> passScope;
    if constexpr (TheBinding == Binding::Assign) {
      scope.setValue(name, std::move(pass), error);
    } else {
      passScope = scope.createChildScope(error);
      if (!passScope) return {};
      if constexpr (TheBinding == Binding::Constant) {
        passScope->addImmutableValue(name, std::move(pass), error);
      } else {
        passScope->addValue(name, std::move(pass), error);
      }
    }
    if (error) return {};
    if (runBody(**body, passScope ? *passScope : scope, result, error) == Pass::Stop) return result;
  }
  return {};
}

// A pass scope holding, for each name, the value `from` gives it.
std::shared_ptr<APMPScope> passScopeWith(APMPScope& scope, const std::vector<Text>& names,
                                         const APMPScope& from, APMPError& error) {
  if (scope.state() && !scope.state()->chargeWork(names.size(), 0, error)) return nullptr;
  std::shared_ptr<APMPScope> pass = scope.createChildScope(error);
  if (!pass) return nullptr;
  for (const Text& name : names) {
    V value = from.valueForName(name, error);
    if (error) return nullptr;
    pass->addValue(name, std::move(value), error);
    if (error) return nullptr;
  }
  return pass;
}

// Every pass gets its own scope, starting from the values the previous pass
// left, so a function made in a pass keeps that pass's values.
V countingLoop(const ValueList& a, APMPScope& scope, APMPError& error) {
  std::vector<Text> names = detail::namesOf(a[0], scope, error);
  if (error) return {};
  V bodyValue = evaluate(a[3], scope, error);
  if (error) return {};
  const auto* body = bodyOf(bodyValue, error);
  if (body == nullptr) return {};

  std::shared_ptr<APMPScope> pass = passScopeWith(scope, names, scope, error);
  if (!pass) return {};
  const bool first = truthOf(a[1], *pass, error);
  if (error || !first) return {};
  V result;
  while (true) {
    if (runBody(**body, *pass, result, error) == Pass::Stop) return result;
    std::shared_ptr<APMPScope> next = passScopeWith(scope, names, *pass, error);
    if (!next) return {};
    pass = std::move(next);
    evaluate(a[2], *pass, error);
    if (error) return {};
    const bool again = truthOf(a[1], *pass, error);
    if (error || !again) return {};
  }
}

}  // namespace

APMPLoopCommandEvaluator::APMPLoopCommandEvaluator()
    : APMPTableCommandEvaluator(
          Arguments::Deferred,
          {
              {u"42", loop, Count::exactly(4)},  // while / for / do
              {u"47", forEachPass<Over::Names, Binding::Assign>,
               Count::exactly(3)},  // for (x in o)
              {u"54", forEachPass<Over::Names, Binding::Constant>,
               Count::exactly(3)},  // for (const x in o)
              {u"55", forEachPass<Over::Names, Binding::Variable>,
               Count::exactly(3)},                       // for (let x in o)
              {u"63", countingLoop, Count::exactly(4)},  // for (let i = ...; ...)
              {u"64", forEachPass<Over::Values, Binding::Assign>,
               Count::exactly(3)},  // for (x of o)
              {u"65", forEachPass<Over::Values, Binding::Constant>,
               Count::exactly(3)},  // for (const x of o)
              {u"66", forEachPass<Over::Values, Binding::Variable>,
               Count::exactly(3)},  // for (let x of o)
          }) {}

}  // namespace measurement::interpreter
