#pragma once

#include "measurement/foundation/Error.h"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace measurement {

// What the monitor knows of an exception caught by the component: its type
// name, its message and, when the thrower recorded them, call-stack lines.
struct APMException {
  std::string name;
  std::string reason;
  std::vector<std::string> callStackSymbols;

  bool operator==(const APMException&) const = default;
};

// One context object of a monitor message. Console lines show its
// description; the health record shows its encoded form, which keeps
// identifying data out (a string encodes as "-", a number as its
// power-of-ten bucket).
class LogContext {
 public:
  // The null object (a nil context).
  struct Null {
    bool operator==(const Null&) const = default;
  };
  // Any other object: its class name, its description when it has one and
  // an address to tell instances apart when it has none.
  struct Object {
    std::string className;
    std::optional<std::string> description;
    const void* address = nullptr;

    bool operator==(const Object&) const = default;
  };
  using Value = std::variant<Null, std::string, std::int64_t, std::uint64_t, double, Error,
                             APMException, Object>;

  LogContext() = default;
  LogContext(std::nullptr_t) {}
  LogContext(std::nullopt_t) {}
  LogContext(std::string text) : value_(std::move(text)) {}
  LogContext(std::string_view text) : value_(std::string(text)) {}
  LogContext(const char* text) : value_(text ? Value(std::string(text)) : Value(Null{})) {}
  template <std::integral Integer>
  LogContext(Integer number) {
    if constexpr (std::is_signed_v<Integer> || std::is_same_v<Integer, bool>) {
      value_ = static_cast<std::int64_t>(number);
    } else {
      value_ = static_cast<std::uint64_t>(number);
    }
  }
  template <std::floating_point Floating>
  LogContext(Floating number) : value_(static_cast<double>(number)) {}
  LogContext(Error error) : value_(std::move(error)) {}
  LogContext(APMException exception) : value_(std::move(exception)) {}
  template <class T>
  LogContext(const std::optional<T>& maybe) {
    if (maybe) *this = LogContext(*maybe);
  }

  static LogContext object(std::string className, std::optional<std::string> description,
                           const void* address = nullptr);

  const Value& value() const { return value_; }
  bool isNull() const { return std::holds_alternative<Null>(value_); }

  // Console form: "(nil)" for the null object, "<Class 0x…>" for an object
  // that cannot describe itself.
  std::string description() const;
  // Health-record form (see APMMonitor::encodedStringWithContextObject).
  std::string encoded() const;

  bool operator==(const LogContext&) const = default;

 private:
  Value value_;
};

using LogContexts = std::vector<LogContext>;

// The monitor contexts carried by errors of the measurement domain, in order,
// joined with ","; empty when there is none.
std::string apmMonitorContextsFromObjects(const LogContexts& objects);

// The last call-stack symbol naming a measurement class ("APM" in any case),
// else the exception's name.
std::optional<std::string> lastAPMSymbolFromException(const APMException* exception);

}  // namespace measurement
