/*
 * Converts between three forms of data: trees of runtime entities, interpreter values, and the
 * plain property-list objects of the host. One recursive walk turns entities into values, another
 * turns host objects into values, and a third turns values back into host objects. The walks carry
 * a depth counted from 0 and report failure through the shared error argument, so a caller tests
 * that argument before it uses a result. Host data is charged to the program's budget as it is
 * copied. A separate count measures a whole program against the size limits without recursion.
 */
#include "measurement/interpreter/APMPRuntimeEntityConverter.h"

#include "NativeWork.h"

#include "measurement/interpreter/APMPArrayValue.h"
#include "measurement/interpreter/APMPFunctionValue.h"
#include "measurement/interpreter/APMPObjectManager.h"
#include "measurement/interpreter/APMPScope.h"
#include "measurement/interpreter/ValueRoutines.h"

#include <cmath>
#include <limits>
#include <vector>

namespace measurement::interpreter {

namespace {

using platform::plist::Value;

// Declared ahead because statements convert their arguments through this function, which in turn
// converts nested statements.
APMPRuntimeValue entityToValue(const RuntimeEntity& entity, RuntimeState* state, int depth,
                               APMPError& error);

// Counts the entity's own text only. Its arguments are counted when programSize takes them off its
// list.
std::uint64_t entityTextBytes(const RuntimeEntity& entity) {
  return (entity.commandName ? entity.commandName->size() : 0) +
         (entity.stringValue ? entity.stringValue->size() : 0);
}

// The arguments are converted, not evaluated: a nested statement becomes a statement value inside
// the list. The depth is tested in entityToValue, which sees each argument one level further down.
APMPRuntimeValue statementToValue(const RuntimeEntity& entity, RuntimeState* state, int depth,
                                  APMPError& error) {
  // Only an absent name is an error here. A name that is present but empty passes.
  if (!entity.commandName) {
    error.set(kAPMPErrorNoCommandName);
    return {};
  }
  ValueList arguments;
  arguments.reserve(entity.arguments.size());
  for (const RuntimeEntity& argument : entity.arguments) {
    arguments.push_back(entityToValue(argument, state, depth + 1, error));
    // The first argument that fails ends the whole statement, so no statement value is built with
    // a placeholder among its arguments.
    if (error) return {};
  }
  return APMPRuntimeValue(std::make_shared<const APMPStatementValue>(
      utf16FromUtf8(*entity.commandName), std::move(arguments)));
}

APMPRuntimeValue entityToValue(const RuntimeEntity& entity, RuntimeState* state, int depth,
                               APMPError& error) {
  // The root has depth 0 and the limit itself is still accepted, so a tree may have
  // kMaxEntityDepth + 1 levels.
  if (depth > RuntimeLimits::kMaxEntityDepth) {
    error.set(kAPMPErrorResourceLimit);
    return {};
  }
  // A missing type is read as 0. A type that matches none of the four cases is an error, not an
  // undefined value.
  switch (entity.type.value_or(0)) {
    case RuntimeEntity::kString:
      return APMPRuntimeEntityConverter::stringValueFromRuntimeEntity(entity, state, error);
    case RuntimeEntity::kNumber:
      return APMPRuntimeEntityConverter::numberValueFromRuntimeEntity(entity);
    case RuntimeEntity::kBoolean:
      return APMPRuntimeEntityConverter::booleanValueFromRuntimeEntity(entity);
    case RuntimeEntity::kStatement:
      return statementToValue(entity, state, depth, error);
    default:
      error.set(kAPMPErrorEntityType);
      return {};
  }
}

// Recurses with one more level for each dictionary or array, and the bound on depth keeps the
// native stack use limited.
APMPRuntimeValue objectToValue(const Value& object, APMPScope& scope, int depth, APMPError& error) {
  if (depth > RuntimeLimits::kMaxPlainObjectDepth) {
    error.set(kAPMPErrorResourceLimit);
    return {};
  }
  switch (object.type()) {
    case platform::plist::Type::Boolean:
      return APMPRuntimeValue::boolean(*object.boolean());
    case platform::plist::Type::Integer:
    case platform::plist::Type::Real:
      return APMPRuntimeValue::number(*object.number());
    case platform::plist::Type::String:
      // Charged by its length in bytes before the conversion, so text beyond the budget is refused
      // without being converted.
      if (!chargeTextWork(scope.state().get(), object.string()->size(), error)) return {};
      return makeString(utf16FromUtf8(*object.string()), scope.state().get(), error);
    case platform::plist::Type::Dictionary: {
      // One instruction a member, like any bulk copy.
      if (RuntimeState* state = scope.state().get();
          state && !state->chargeWork(object.dictionary()->size(), 0, error))
        return {};
      auto map = APMPObjectManager::mapValueWithScope(scope, error);
      if (!map) return {};
      for (const auto& [key, member] : *object.dictionary()) {
        APMPRuntimeValue value = objectToValue(member, scope, depth + 1, error);
        // Tested before the member is stored, so a failed conversion does not leave a default
        // value under the key.
        if (error) return {};
        map->setValue(std::move(value), utf16FromUtf8(key), error);
        if (error) return {};
      }
      return APMPRuntimeValue(map);
    }
    case platform::plist::Type::Array: {
      // Charged before the reserve, so an array the budget cannot pay for is refused before space
      // is set aside for it. Without a state nothing is charged.
      if (RuntimeState* state = scope.state().get();
          state && !state->chargeWork(object.array()->size(), 0, error))
        return {};
      ValueList elements;
      elements.reserve(object.array()->size());
      for (const Value& member : *object.array()) {
        elements.push_back(objectToValue(member, scope, depth + 1, error));
        if (error) return {};
      }
      auto array = APMPObjectManager::arrayValueWithArray(std::move(elements), scope, error);
      // A null array gives a default value, not an array value that wraps a null pointer.
      return array ? APMPRuntimeValue(array) : APMPRuntimeValue();
    }
    // These two have no runtime form and leave the switch for the error below it.
    case platform::plist::Type::Date:
    case platform::plist::Type::Data:
      break;
  }
  error.set(kAPMPErrorObjectClass);
  return {};
}

// Declared ahead because maps and their members convert through each other.
std::optional<Value> valueToObject(const APMPRuntimeValue& value, int depth, APMPError& error);

// A map copied for the host: its entries (four units of work each) and
// names are charged as text work and as new cells to the running program,
// so small maps cost nothing extra and big ones what they are.
bool chargeHostCopy(std::uint64_t entries, std::uint64_t textUnits, APMPError& error) {
  // A map of 10 entries whose names hold 30 units costs 4 * 10 + 30 = 70 units of text work and
  // then 10 + 30 = 40 cells. If the first charge fails, the second is not made.
  return chargeActiveTextWork(4 * entries + textUnits, error) &&
         chargeActiveCells(entries + textUnits, error);
}

// Null members are left out, since they convert to no object, while undefined members keep their
// key because they convert to a string.
platform::plist::Dictionary mapToDictionary(const APMPPropertyMap& properties, int depth,
                                            APMPError& error) {
  // The whole table is paid for before the first entry is copied. The members add their own
  // charges as they are converted.
  if (!chargeHostCopy(properties.count(), properties.nameUnits(), error)) return {};
  platform::plist::Dictionary dictionary;
  properties.forEach([&](const Text& name, const APMPRuntimeValue& member) {
    // The callback has no way to end the walk, so after an error the remaining visits return at
    // once.
    if (error) return;
    std::optional<Value> object = valueToObject(member, depth + 1, error);
    if (!error && object) dictionary.insert_or_assign(utf8FromUtf16(name), std::move(*object));
  });
  if (error) return {};
  return dictionary;
}

// An empty result means either a null value or a failure, and only the error tells them apart. A
// map or array that contains itself has no end to reach, so it stops at the depth limit with an
// error.
std::optional<Value> valueToObject(const APMPRuntimeValue& value, int depth, APMPError& error) {
  if (depth > RuntimeLimits::kMaxPlainObjectDepth) {
    error.set(kAPMPErrorResourceLimit);
    return std::nullopt;
  }
  switch (value.kind()) {
    case APMPRuntimeValue::Kind::Null:
      return std::nullopt;
    case APMPRuntimeValue::Kind::Undefined:
      return Value("");
    case APMPRuntimeValue::Kind::Map:
      // When the map fails, this still yields a value holding an empty dictionary, so the error
      // has to be tested even if an object came back.
      return Value(mapToDictionary(value.map()->propertyMap(), depth, error));
    case APMPRuntimeValue::Kind::Array: {
      ValueList elements = value.array()->allElements(error);
      // One cell for each element, on top of what converting the element charges.
      if (error || !chargeActiveCells(elements.size(), error)) return std::nullopt;
      platform::plist::Array list;
      for (const APMPRuntimeValue& element : elements) {
        if (error) break;
        std::optional<Value> object = valueToObject(element, depth + 1, error);
        // Null elements are dropped and the later ones move up: [1, null, 2] reaches the host as
        // [1, 2].
        if (object) list.push_back(std::move(*object));
      }
      if (error) return std::nullopt;
      return Value(std::move(list));
    }
    case APMPRuntimeValue::Kind::String: {
      // Only text that is exactly a number's own form becomes a number, so
      // identifiers such as "007" or 20-digit ids reach the host unchanged.
      // Reading it and converting it are charged, and so is the host's copy
      // as new cells: what a run hands the host is bounded like what it
      // keeps.
      const Text& text = value.textPayload();
      const double number = detail::readNumber(text, RuntimeLimits::kNumberReadingUnits + 1, error);
      if (error || !chargeActiveCells(text.size(), error)) return std::nullopt;
      // The text must survive the round trip: "42" reads as 42 and prints as "42", so it becomes a
      // number, while "007" reads as 7 and prints as "7", so it stays text. The finite test keeps
      // text that reads as NaN or an infinity from becoming a number.
      if (std::isfinite(number) && numberToText(number) == text) return Value(number);
      return Value(utf8FromUtf16(text));
    }
    // Booleans leave here as the numbers 1 and 0, and functions as their names. Holes, statements
    // and control values end with the error for a missing string.
    default: {
      // A value without a number falls to its text, whose error is the one
      // reported (statements and control values have neither).
      APMPError numberError;
      const double number = value.doubleValueOrError(numberError);
      // NaN goes on to its text form, while infinities pass as numbers.
      if (!numberError && !std::isnan(number)) return Value(number);
      Text text = value.stringValueOrError(error);
      if (error) return std::nullopt;
      return Value(utf8FromUtf16(text));
    }
  }
}

}  // namespace

// A missing string becomes an empty string value, not an error.
APMPRuntimeValue APMPRuntimeEntityConverter::stringValueFromRuntimeEntity(
    const RuntimeEntity& entity, RuntimeState* state, APMPError& error) {
  return makeString(entity.stringValue ? utf16FromUtf8(*entity.stringValue) : Text(), state, error);
}

// A missing number becomes NaN, so the result is still of the number kind.
APMPRuntimeValue APMPRuntimeEntityConverter::numberValueFromRuntimeEntity(
    const RuntimeEntity& entity) {
  return APMPRuntimeValue::number(
      entity.doubleValue.value_or(std::numeric_limits<double>::quiet_NaN()));
}

APMPRuntimeValue APMPRuntimeEntityConverter::booleanValueFromRuntimeEntity(
    const RuntimeEntity& entity) {
  return APMPRuntimeValue::boolean(entity.boolValue.value_or(false));
}

// Does not look at the entity's type: whatever it says, the entity is read as a statement and
// needs a command name.
APMPRuntimeValue APMPRuntimeEntityConverter::statementValueFromRuntimeEntity(
    const RuntimeEntity& entity, RuntimeState* state, APMPError& error) {
  return statementToValue(entity, state, 0, error);
}

APMPRuntimeValue APMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(
    const RuntimeEntity& entity, RuntimeState* state, APMPError& error) {
  return entityToValue(entity, state, 0, error);
}

// Walks with an explicit list because the depth of the trees has not been checked here, and
// recursion would use native stack for each level. The totals run on across all instructions and
// activities, and the limits apply to the sum.
std::optional<ProgramSize> APMPRuntimeEntityConverter::programSize(const RuntimeProgram& program,
                                                                   APMPError& error) {
  ProgramSize size;
  std::vector<const RuntimeEntity*> pending;
  // Each tree walked with a list of its own, no longer than the bound.
  auto within = [&](const RuntimeEntity& root) {
    pending.assign(1, &root);
    while (!pending.empty()) {
      const RuntimeEntity& entity = *pending.back();
      pending.pop_back();
      ++size.entities;
      size.textBytes += entityTextBytes(entity);
      // Counts the entities done, those waiting and those about to be added, before adding them.
      // With 5 done, 3 waiting and 4 arguments, 12 is compared with the limit, so the list cannot
      // outgrow it.
      if (size.entities + pending.size() + entity.arguments.size() >
              RuntimeLimits::kMaxProgramEntities ||
          size.textBytes > RuntimeLimits::kMaxProgramTextBytes)
        return false;
      for (const RuntimeEntity& argument : entity.arguments) pending.push_back(&argument);
    }
    return true;
  };
  bool fits = true;
  // Once one tree fails, the short circuit keeps the others from being walked.
  for (const RuntimeEntity& entity : program.instructions) fits = fits && within(entity);
  for (const RuntimeActivity& activity : program.activities) {
    size.textBytes += activity.name.size();
    for (const RuntimeEntity& entity : activity.data) fits = fits && within(entity);
  }
  // The text is compared again because activity names are added outside the walk, and an activity
  // with no data has no walk to notice them.
  if (fits && size.textBytes <= RuntimeLimits::kMaxProgramTextBytes) return size;
  error.set(kAPMPErrorResourceLimit);
  return std::nullopt;
}

// An absent object becomes the null value, the reverse of null becoming an absent object on the
// way out.
APMPRuntimeValue APMPRuntimeEntityConverter::runtimeValueFromNSObject(
    const std::optional<Value>& object, APMPScope& scope, APMPError& error) {
  if (!object) return APMPRuntimeValue::null();
  return objectToValue(*object, scope, 0, error);
}

std::optional<Value> APMPRuntimeEntityConverter::objectFromRuntimeValue(
    const APMPRuntimeValue& value, APMPError& error) {
  return valueToObject(value, 0, error);
}

// Accepts maps only, where objectFromRuntimeValue converts other kinds too. An empty dictionary
// can mean an empty map or a failure, so the caller must look at the error.
platform::plist::Dictionary APMPRuntimeEntityConverter::dictionaryFromMapValue(
    const APMPRuntimeValue& map, APMPError& error) {
  if (!map.map()) {
    error.set(kAPMPErrorWrongType);
    return {};
  }
  return mapToDictionary(map.map()->propertyMap(), 0, error);
}

}  // namespace measurement::interpreter
