// Variables, declarations, literals, property access and "typeof".

#include "measurement/interpreter/APMPCommandSets.h"
#include "measurement/interpreter/APMPObjectManager.h"
#include "measurement/interpreter/APMPScope.h"
#include "measurement/interpreter/ValueRoutines.h"
#include "platform/foundation/NoDestructor.h"

#include <array>

namespace measurement::interpreter {

namespace {

using V = APMPRuntimeValue;
using Count = APMPTableCommandEvaluator::Count;

// A name argument must be a string value.
const Text* nameOf(const V& value, APMPError& error) {
  // The pointer refers to the text inside value and is valid only as long as that value. A number
  // is refused rather than converted to a name.
  if (!value.isString()) {
    error.set(kAPMPErrorWrongType);
    return nullptr;
  }
  return &value.textPayload();
}

// Assigns only to a name the scope already knows; an unknown name is an error, not an implicit
// declaration. The assigned value is the result, so assignments can be chained.
V assign(const ValueList& a, APMPScope& scope, APMPError& error) {
  const Text* name = nameOf(a[0], error);
  if (name == nullptr) return {};
  const bool bound = scope.hasName(*name, error);
  // hasName can fail as well as answer no, so its error is checked before bound is trusted;
  // otherwise such a failure would be overwritten by the unbound-assignment error.
  if (error) return {};
  if (!bound) {
    error.set(kAPMPErrorUnboundAssignment);
    return {};
  }
  scope.setValue(*name, a[1], error);
  return error ? V() : a[1];
}

// The whole argument list becomes the elements, in order. A null array means creation failed, and
// the result is then undefined.
V arrayLiteral(const ValueList& a, APMPScope& scope, APMPError& error) {
  auto array = APMPObjectManager::arrayValueWithArray(a, scope, error);
  return array ? V(array) : V();
}

V objectLiteral(const ValueList& a, APMPScope& scope, APMPError& error) {
  auto map = APMPObjectManager::mapValueWithScope(scope, error);
  if (!map) return {};
  // The arguments alternate key, value. Reading a[i + 1] relies on the even count this command is
  // registered with.
  for (std::size_t i = 0; i < a.size(); i += 2) {
    // Declared inside the loop so that each key has its own storage, which must live until
    // setValue has taken the key.
    Text storage;
    const TextView key = a[i].textViewOrError(storage, error);
    if (error) return {};
    map->setValue(a[i + 1], key, error);  // a later key replaces an earlier one
    if (error) return {};
  }
  return V(map);
}

V readVariable(const ValueList& a, APMPScope& scope, APMPError& error) {
  const Text* name = nameOf(a[0], error);
  return name == nullptr ? V() : scope.valueForName(*name, error);
}

// Each kind of object has its own lookup, and a missing property gives undefined rather than an
// error.
V readProperty(const ValueList& a, APMPScope& scope, APMPError& error) {
  const V& object = a[0];
  const V& key = a[1];
  // Arrays get the key as a value, not as text, because they tell a string "length" from another
  // kind of value whose text is "length".
  if (const auto& array = object.array()) return array->valueForProperty(key, error);
  Text storage;
  if (object.isMap() || object.isFunction()) {
    // Maps and functions look properties up by text, so the keys 1 and "1" reach the same
    // property.
    const TextView name = key.textViewOrError(storage, error);
    if (error) return {};
    return object.isMap() ? object.map()->valueForProperty(name, error)
                          : object.function()->valueForProperty(name, error);
  }
  if (object.isString()) {
    const Text& text = object.textPayload();
    const TextView name = key.textViewOrError(storage, error);
    if (error) return {};
    // The length is in UTF-16 units, so a character outside the basic plane counts as 2.
    if (name == u"length") return V::number(static_cast<double>(text.size()));
    // An index picks a single unit, which may be half of a surrogate pair. The bounds test must
    // come before text[*index], since arrayIndexOf can return values up to the 64-bit maximum. The
    // new string goes through makeString so that it is charged to the scope's state.
    if (std::optional<std::uint64_t> index = arrayIndexOf(key); index && *index < text.size())
      return makeString(Text(1, text[*index]), scope.state().get(), error);
    return {};
  }
  // Numbers, booleans, null and undefined have no properties to read.
  return {};
}

V writeProperty(const ValueList& a, APMPScope&, APMPError& error) {
  const V& object = a[0];
  const V& key = a[1];
  const V& value = a[2];
  // Writing to null or undefined is an error, although readProperty answers undefined for both.
  if (object.isNull() || object.isUndefined()) {
    error.set(kAPMPErrorPropertyOnNull);
    return {};
  }
  if (const auto& array = object.array()) {
    // setValue takes the value first and the property second, the reverse of the order in the
    // argument list.
    array->setValue(value, key, error);
  } else if (object.isMap() || object.isFunction()) {
    Text storage;
    const TextView name = key.textViewOrError(storage, error);
    if (error) return {};
    // Both arms are cast to the shared base because the conditional operator needs one common
    // type; the write below then works for either.
    APMPPropertyHolder& holder = object.isMap()
                                     ? static_cast<APMPPropertyHolder&>(*object.map())
                                     : static_cast<APMPPropertyHolder&>(*object.function());
    holder.setValue(value, name, error);
  }
  // Numbers, booleans and strings store nothing, yet the command still
  // answers the value, as programs expect of an assignment.
  return error ? V() : value;
}

// The answers are six fixed texts, shared rather than made on every call.
V typeOf(const ValueList& a, APMPScope&, APMPError&) {
  // The enumerators index kNames, so their order must match the order of the texts below.
  enum Name { kBoolean, kFunction, kNumber, kString, kUndefined, kObject };
  static const platform::NoDestructor<std::array<V, 6>> kNames(std::array<V, 6>{
      V::string(u"boolean"), V::string(u"function"), V::string(u"number"),
      V::string(u"string"), V::string(u"undefined"), V::string(u"object")});
  switch (a[0].kind()) {
    case V::Kind::Boolean:
      return (*kNames)[kBoolean];
    case V::Kind::Function:
      return (*kNames)[kFunction];
    case V::Kind::Number:
      return (*kNames)[kNumber];
    case V::Kind::String:
      return (*kNames)[kString];
    case V::Kind::Undefined:
      return (*kNames)[kUndefined];
    // Arrays, maps and null all answer "object"; undefined has its own case above.
    default:
      return (*kNames)[kObject];
  }
}

// Declaring again in the same scope resets the variable to undefined; that
// is what programs are written against.
V declareVariables(const ValueList& a, APMPScope& scope, APMPError& error) {
  for (const V& argument : a) {
    const Text* name = nameOf(argument, error);
    if (name == nullptr) return {};
    // Names are declared left to right. If a later one is not a string, the earlier ones stay
    // declared and the command ends with the error.
    scope.addValue(*name, V(), error);
    if (error) return {};
  }
  return {};
}

V declareConstants(const ValueList& a, APMPScope& scope, APMPError& error) {
  // The arguments are name and value pairs, and the even count in the table keeps a[i + 1] in
  // range. As with declareVariables, pairs handled before a failure remain in the scope.
  for (std::size_t i = 0; i < a.size(); i += 2) {
    const Text* name = nameOf(a[i], error);
    if (name == nullptr) return {};
    scope.addImmutableValue(*name, a[i + 1], error);
    if (error) return {};
  }
  return {};
}

// A default-constructed value is undefined, which is also what the commands above return beside a
// set error; only the error tells the two apart.
V undefinedLiteral(const ValueList&, APMPScope&, APMPError&) {
  return {};
}
V nullLiteral(const ValueList&, APMPScope&, APMPError&) {
  return V::null();
}

}  // namespace

// Ties each command's text code to its function and accepted argument count. The functions index
// their arguments without checking the size, so a count here must cover the highest index its
// function reads: writeProperty reads a[2] and needs exactly 3. Arguments arrive already
// evaluated, which is why names must be passed as string values.
APMPVariableCommandEvaluator::APMPVariableCommandEvaluator()
    : APMPTableCommandEvaluator(Arguments::Evaluated,
                                {
                                    {u"3", assign, Count::exactly(2)},          // name = value
                                    {u"7", arrayLiteral, Count::any()},         // [a, b, ...]
                                    {u"8", objectLiteral, Count::even()},       // {k: v, ...}
                                    {u"15", readVariable, Count::exactly(1)},   // name
                                    {u"16", readProperty, Count::exactly(2)},   // o[k]
                                    {u"17", readProperty, Count::exactly(2)},   // alias of "16"
                                    {u"40", typeOf, Count::exactly(1)},         // typeof a
                                    {u"41", declareVariables, Count::any()},    // let a, b
                                    {u"43", writeProperty, Count::exactly(3)},  // o[k] = v
                                    {u"44", undefinedLiteral, Count::any()},    // undefined
                                    {u"45", nullLiteral, Count::any()},         // null
                                    {u"52", declareConstants, Count::even()},   // const a = v, ...
                                }) {}

}  // namespace measurement::interpreter
