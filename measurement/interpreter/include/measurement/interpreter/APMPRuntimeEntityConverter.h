#pragma once

#include "measurement/interpreter/APMPRuntimeValue.h"
#include "measurement/interpreter/RuntimeEntity.h"
#include "measurement/interpreter/RuntimeState.h"

#include "platform/foundation/Plist.h"

#include <optional>

namespace measurement::interpreter {

class APMPScope;

struct ProgramSize {
  std::uint64_t entities = 0;
  std::uint64_t textBytes = 0;
};

// Conversions between what the configuration delivers or the host holds and
// runtime values.
class APMPRuntimeEntityConverter {
 public:
  // Literals: an absent field gives "", NaN or false.
  static APMPRuntimeValue stringValueFromRuntimeEntity(const RuntimeEntity& entity,
                                                       RuntimeState* state, APMPError& error);
  static APMPRuntimeValue numberValueFromRuntimeEntity(const RuntimeEntity& entity);
  static APMPRuntimeValue booleanValueFromRuntimeEntity(const RuntimeEntity& entity);
  // A statement: no command name is error 14 (before any argument);
  // arguments convert in order, the first error ends it.
  static APMPRuntimeValue statementValueFromRuntimeEntity(const RuntimeEntity& entity,
                                                          RuntimeState* state, APMPError& error);
  // By type (1 string, 2 number, 3 boolean, 4 statement; else error 12).
  // Trees deeper than RuntimeLimits::kMaxEntityDepth are error 19. Text is
  // charged to `state` when given.
  static APMPRuntimeValue runtimeValueFromRuntimeEntity(const RuntimeEntity& entity,
                                                        RuntimeState* state, APMPError& error);
  // A program's entities and the bytes of its text (command names, strings,
  // activity names), counted without recursion; nothing, with error 19,
  // beyond RuntimeLimits::kMaxProgramEntities or kMaxProgramTextBytes
  // (the count stops there).
  static std::optional<ProgramSize> programSize(const RuntimeProgram& program, APMPError& error);

  // A host value as a runtime value: nothing is null; booleans, numbers
  // and strings are themselves; dictionaries become maps and arrays arrays
  // (made in the scope's runtime); dates and data are error 13. Nesting
  // deeper than RuntimeLimits::kMaxPlainObjectDepth is error 19.
  static APMPRuntimeValue runtimeValueFromNSObject(
      const std::optional<platform::plist::Value>& object, APMPScope& scope, APMPError& error);
  // A runtime value for the host: null is nothing, undefined "", maps and
  // arrays convert element by element (nothing left out), booleans and
  // numbers are reals, a string is a real only when it is a finite number
  // that prints back as the same text ("42", "1.5"; not "007" or "1e3"),
  // NaN is "NaN", a function its name; statements and control values are
  // error 5.
  static std::optional<platform::plist::Value> objectFromRuntimeValue(const APMPRuntimeValue& value,
                                                                      APMPError& error);
  static platform::plist::Dictionary dictionaryFromMapValue(const APMPRuntimeValue& map,
                                                            APMPError& error);
};

}  // namespace measurement::interpreter
