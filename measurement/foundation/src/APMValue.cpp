/*
 * Holds one value as a double, a 64-bit integer, a string or an array of named parameter sets, and
 * converts loosely typed input to it. Input arrives as a RawValue; the factories that take one log
 * and return nothing when it does not fit, while the contents of an array go through quiet
 * converters that drop what fails. Both routes accept strings only as valid UTF-8. Accessors
 * answer a wrong kind with zero or null. Equality and hashing must be changed together, so that
 * equal values keep equal hashes.
 */
#include "measurement/foundation/APMValue.h"

#include "UnicodeScalars.h"
#include "ValueLog.h"
#include "ValueTexts.h"

#include <charconv>
#include <cmath>

namespace measurement {
namespace texts = value_texts;
using platform::plist::Type;
using platform::plist::Value;

namespace {

constexpr std::int64_t kCodeValueFromNil = 35000;
constexpr std::int64_t kCodeValueUnsupported = 35001;
constexpr std::int64_t kCodeStringFromNil = 35002;
constexpr std::int64_t kCodeStringFromOther = 35003;
constexpr std::int64_t kCodeArrayFromNil = 35004;
constexpr std::int64_t kCodeArrayFromOther = 35005;

constexpr std::string_view kAPMValueClass = "APMValue";
constexpr std::string_view kZIDIValueClass = "ZIDIValue";
constexpr std::string_view kNilClass = "nil";
constexpr std::string_view kNullObjectClass = "null";

// Gives the shortest text that reads back as the same double, whatever the locale: 0.1 gives "0.1"
// and 1.0 gives "1".
std::string numberText(double value) {
  char buffer[32];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string("?");
}

// Converts the elements of a caller's array without logging: what does not
// convert is left out.
std::optional<APMValue> quietValue(const Value& value);

// Keeps only dictionary elements: [{"a": 1}, 5] gives one item. A dictionary whose entries all
// fail to convert still gives an empty item, so the result has as many items as the input has
// dictionaries.
APMValue::Array quietItems(const platform::plist::Array& elements) {
  APMValue::Array items;
  items.reserve(elements.size());
  for (const Value& element : elements) {
    const auto* dictionary = element.dictionary();
    if (!dictionary) continue;
    APMParameters item;
    for (const auto& [name, entry] : *dictionary) {
      if (auto converted = quietValue(entry)) item.emplace(name, std::move(*converted));
    }
    items.push_back(std::move(item));
  }
  return items;
}

// Reaches itself again through quietItems for nested arrays, hence the declaration ahead of that
// function. Booleans become the integers 1 and 0; dates, data and dictionaries convert to nothing.
std::optional<APMValue> quietValue(const Value& value) {
  switch (value.type()) {
    case Type::Boolean:
      return APMValue::initWithInt64(*value.boolean() ? 1 : 0);
    case Type::Integer:
      return APMValue::initWithInt64(*value.integer());
    case Type::Real:
      return APMValue::initWithDouble(*value.real());
    case Type::String:
      // Tested here first because initWithString would log the refusal, which this path must not
      // do.
      if (!platform::utf8::isValid(*value.string())) return std::nullopt;
      return APMValue::initWithString(*value.string());
    case Type::Array:
      return APMValue::initWithArray(quietItems(*value.array()));
    default:
      return std::nullopt;
  }
}

std::string itemsDescription(const APMValue::Array& items) {
  std::string text = "(";
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += i ? ", {" : "{";
    for (const auto& [name, value] : items[i]) text += name + " = " + value.description() + "; ";
    text += "}";
  }
  return text + ")";
}

}  // namespace

APMValue APMValue::initWithDouble(double value) { return APMValue(Storage(value)); }

APMValue APMValue::initWithInt64(std::int64_t value) { return APMValue(Storage(value)); }

std::optional<APMValue> APMValue::initWithString(const RawValue& object) {
  if (object.isNil()) {
    value_log::log(0, kCodeStringFromNil, texts::kStringFromNil);
    return std::nullopt;
  }
  const std::string* text = object.string();
  if (!text || !platform::utf8::isValid(*text)) {
    value_log::log(0, kCodeStringFromOther, texts::kStringFromOther, {value_log::contextOf(object)});
    return std::nullopt;
  }
  return APMValue(Storage(*text));
}

std::optional<APMValue> APMValue::initWithArray(const RawValue& object) {
  if (object.isNil()) {
    value_log::log(0, kCodeArrayFromNil, texts::kArrayFromNil);
    return std::nullopt;
  }
  const auto* plist = object.plist();
  const auto* elements = plist ? plist->array() : nullptr;
  if (!elements) {
    value_log::log(0, kCodeArrayFromOther, texts::kArrayFromOther, {value_log::contextOf(object)});
    return std::nullopt;
  }
  // Only the outer type can fail: an array with nothing usable in it gives an empty array value,
  // not a refusal.
  return initWithArray(quietItems(*elements));
}

APMValue APMValue::initWithArray(Array items) {
  // Shared and const, so copies of a value can point at one array without any of them changing it.
  return APMValue(Storage(std::make_shared<const Array>(std::move(items))));
}

std::optional<APMValue> APMValue::valueFromObject(const RawValue& object, bool allowArray) {
  if (object.isNil()) {
    value_log::log(0, kCodeValueFromNil, texts::kValueFromNil);
    return std::nullopt;
  }
  // Returned before allowArray is looked at, so an array already held in an APMValue passes even
  // when arrays are not allowed.
  if (const APMValue* value = object.value()) return *value;
  if (const auto* plist = object.plist()) {
    switch (plist->type()) {
      case Type::String:
        return initWithString(object);
      case Type::Boolean:
      case Type::Integer:
      case Type::Real:
        return quietValue(*plist);
      case Type::Array:
        if (allowArray) return initWithArray(object);
        break;
      default:
        break;
    }
  }
  value_log::log(0, kCodeValueUnsupported, texts::kValueUnsupported, {value_log::contextOf(object)});
  return std::nullopt;
}

// Does not convert between kinds: the integer 5 gives 0.0 here, so check valueType where zero has
// a meaning.
double APMValue::doubleValue() const {
  const double* value = std::get_if<double>(&value_);
  return value ? *value : 0.0;
}

std::int64_t APMValue::int64Value() const {
  const std::int64_t* value = std::get_if<std::int64_t>(&value_);
  return value ? *value : 0;
}

const std::string* APMValue::stringValue() const { return std::get_if<std::string>(&value_); }

// The pointer is borrowed from the shared array and lasts only while some owner still holds that
// array.
const APMValue::Array* APMValue::arrayValue() const {
  const auto* array = std::get_if<std::shared_ptr<const Array>>(&value_);
  return array ? array->get() : nullptr;
}

std::string APMValue::description() const {
  switch (valueType()) {
    case Kind::Double:
      return numberText(doubleValue());
    case Kind::Int64:
      return std::to_string(int64Value());
    case Kind::String:
      return *stringValue();
    case Kind::Array:
      return itemsDescription(*arrayValue());
  }
  return {};
}

std::string_view APMValue::className() const { return zidi_ ? kZIDIValueClass : kAPMValueClass; }

bool operator==(const APMValue& a, const APMValue& b) {
  // Kinds must match, so the integer 1 and the double 1.0 are unequal.
  if (a.zidi_ != b.zidi_ || a.value_.index() != b.value_.index()) return false;
  switch (a.valueType()) {
    case APMValue::Kind::Double: {
      const double x = a.doubleValue(), y = b.doubleValue();
      // Counting NaN as equal to NaN keeps a value equal to itself, which a hash table needs to
      // find it again.
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    case APMValue::Kind::Int64:
      return a.int64Value() == b.int64Value();
    case APMValue::Kind::String:
      return *a.stringValue() == *b.stringValue();
    case APMValue::Kind::Array:
      return a.arrayValue() == b.arrayValue() || *a.arrayValue() == *b.arrayValue();
  }
  return false;
}

// Equal values must give equal hashes. Leaving out zidi_ keeps to that: values that differ only
// there collide, and equality tells them apart.
std::size_t APMValue::hash() const {
  std::size_t inner = 0;
  switch (valueType()) {
    case Kind::Double: {
      double x = doubleValue();
      if (x == 0) x = 0;  // -0.0 and 0.0 are equal
      // NaNs with different bits compare equal above but could hash differently, so they share one
      // fixed hash.
      inner = std::isnan(x) ? 0x7ff8 : std::hash<double>{}(x);
      break;
    }
    case Kind::Int64:
      inner = std::hash<std::int64_t>{}(int64Value());
      break;
    case Kind::String:
      inner = std::hash<std::string>{}(*stringValue());
      break;
    case Kind::Array:
      // Starts from the item count. The boundaries between items are not mixed in, so different
      // groupings of the same entries may collide.
      inner = arrayValue()->size();
      for (const APMParameters& item : *arrayValue()) {
        for (const auto& [name, value] : item) {
          // Multiplication binds tighter than XOR, so the running hash is scaled before the name
          // and value are mixed in. The arithmetic is unsigned, so overflow wraps.
          inner = inner * 1000003 ^ std::hash<std::string>{}(name) ^ value.hash();
        }
      }
      break;
  }
  return inner ^ (static_cast<std::size_t>(valueType()) * 31);
}

RawValue RawValue::nullObject() { return RawValue(Object{std::string(kNullObjectClass), "<null>"}); }

const std::string* RawValue::string() const {
  const auto* plist = this->plist();
  return plist ? plist->string() : nullptr;
}

std::string RawValue::className() const {
  if (isNil()) return std::string(kNilClass);
  if (const auto* plist = this->plist()) return std::string(platform::plist::typeName(plist->type()));
  if (const APMValue* value = this->value()) return std::string(value->className());
  return object()->className;
}

std::string RawValue::description() const {
  if (isNil()) return "(nil)";
  if (const APMValue* value = this->value()) return value->description();
  if (const Object* object = this->object()) return object->description;
  const Value& plist = *this->plist();
  switch (plist.type()) {
    case Type::Boolean:
      return *plist.boolean() ? "1" : "0";
    case Type::Integer:
      return std::to_string(*plist.integer());
    case Type::Real:
      return numberText(*plist.real());
    case Type::String:
      // A raw string has not passed the UTF-8 check of the factories, so it is made well-formed
      // before it is shown.
      return platform::utf8::wellFormed(*plist.string());
    case Type::Array:
      return "(" + std::to_string(plist.array()->size()) + " elements)";
    case Type::Dictionary:
      return "{" + std::to_string(plist.dictionary()->size()) + " entries}";
    case Type::Date:
      return numberText(plist.date()->secondsSince1970);
    case Type::Data:
      return "<" + std::to_string(plist.data()->size()) + " bytes>";
  }
  return {};
}

RawParameters rawParameters(const APMParameters& parameters) {
  RawParameters raw;
  for (const auto& [name, value] : parameters) raw.emplace(name, RawValue(value));
  return raw;
}

}  // namespace measurement
