#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace measurement {

// One value that the SQLite store binds or reads: SQL NULL, a 64-bit
// integer, a double, UTF-8 text or a blob. Reading answers by the column's
// storage class; binding writes each kind as its own storage class.
class SqliteValue {
 public:
  struct Null {
    bool operator==(const Null&) const = default;
  };
  using Data = std::vector<std::uint8_t>;
  enum class Kind { Null, Integer, Real, Text, Blob };

  SqliteValue() = default;
  SqliteValue(Null) {}
  SqliteValue(std::nullptr_t) {}
  // Every integer type, bool included (as 0 or 1); unsigned 64-bit values
  // above the signed range wrap, as the library stores them.
  template <std::integral Integer>
  SqliteValue(Integer number) : value_(static_cast<std::int64_t>(number)) {}
  template <std::floating_point Floating>
  SqliteValue(Floating number) : value_(static_cast<double>(number)) {}
  SqliteValue(std::string text) : value_(std::move(text)) {}
  SqliteValue(std::string_view text) : value_(std::string(text)) {}
  SqliteValue(const char* text) : value_(std::string(text)) {}
  SqliteValue(Data data) : value_(std::move(data)) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool isNull() const { return kind() == Kind::Null; }
  bool isNumber() const { return kind() == Kind::Integer || kind() == Kind::Real; }

  // Exact accessors: empty for any other kind.
  std::optional<std::int64_t> integer() const;
  std::optional<double> real() const;
  const std::string* text() const;
  const Data* data() const;

  // Number readings that do not care how the number was stored: a real
  // truncates towards zero (saturating; NaN gives 0), an integer widens.
  std::optional<std::int64_t> int64Value() const;
  std::optional<double> doubleValue() const;

  // For test messages and diagnostics: NULL, 42, 1.5, 'text', x'0a0b'.
  std::string description() const;

  bool operator==(const SqliteValue&) const = default;

 private:
  std::variant<Null, std::int64_t, double, std::string, Data> value_;
};

// One row: column name to value. Written in key order.
using SqliteRecord = std::map<std::string, SqliteValue, std::less<>>;
// Values bound to the "?" parameters of a statement, in order.
using SqliteValues = std::vector<SqliteValue>;

}  // namespace measurement
