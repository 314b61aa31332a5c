/*
 * Gives typed access to a property list value held in a variant, and compares two such values. The
 * accessors answer nullopt or null when another type is held, so a caller can test and read in one
 * step. Of these, number() alone converts between types.
 */
#include "platform/foundation/Plist.h"

#include <bit>
#include <cmath>

namespace platform::plist {

std::string_view typeName(Type type) {
  switch (type) {
    case Type::Boolean: return "boolean";
    case Type::Integer: return "integer";
    case Type::Real: return "real";
    case Type::String: return "string";
    case Type::Date: return "date";
    case Type::Data: return "data";
    case Type::Array: return "array";
    case Type::Dictionary: return "dictionary";
  }
  return "unknown";
}

namespace {

template <class T, class V>
std::optional<T> optionalOf(const V& v) {
  if (const T* p = std::get_if<T>(&v)) return *p;
  return std::nullopt;
}

// Bits are compared so that 0.0 and -0.0 differ, while NaNs count as equal whatever their payload;
// a plain == would do the opposite in both cases.
bool sameReal(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

}  // namespace

std::optional<bool> Value::boolean() const { return optionalOf<bool>(v_); }
std::optional<std::int64_t> Value::integer() const { return optionalOf<std::int64_t>(v_); }
std::optional<double> Value::real() const { return optionalOf<double>(v_); }
std::optional<Date> Value::date() const { return optionalOf<Date>(v_); }
const std::string* Value::string() const { return std::get_if<std::string>(&v_); }
const Data* Value::data() const { return std::get_if<Data>(&v_); }
const Array* Value::array() const { return std::get_if<Array>(&v_); }
Array* Value::array() { return std::get_if<Array>(&v_); }
const Dictionary* Value::dictionary() const { return std::get_if<Dictionary>(&v_); }
Dictionary* Value::dictionary() { return std::get_if<Dictionary>(&v_); }

// Booleans count as 1 or 0, and integers beyond 2^53 in size may be rounded.
std::optional<double> Value::number() const {
  if (const bool* b = std::get_if<bool>(&v_)) return *b ? 1.0 : 0.0;
  if (const std::int64_t* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  return real();
}

// Null both for a missing key and for a value that isn't a dictionary; otherwise the pointer
// reaches into this value's own dictionary.
const Value* Value::find(std::string_view key) const {
  const Dictionary* d = dictionary();
  if (!d) return nullptr;
  auto it = d->find(key);
  return it == d->end() ? nullptr : &it->second;
}

bool operator==(const Value& a, const Value& b) {
  // Types must match first, so integer 1 and real 1.0 differ, and the std::get below can't throw.
  if (a.v_.index() != b.v_.index()) return false;
  if (const double* x = std::get_if<double>(&a.v_)) return sameReal(*x, std::get<double>(b.v_));
  return a.v_ == b.v_;
}

}  // namespace platform::plist
