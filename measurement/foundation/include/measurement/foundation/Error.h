#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace measurement {

// The error value of the measurement component. Operations report failure by
// their result; when the caller passed an out-parameter it receives one of
// these, and only on failure. A later failure replaces an earlier error.
struct Error {
  Error() = default;
  // A constructor rather than an aggregate, so that adding a member never
  // breaks the brace-initialised errors of other modules.
  Error(std::string domain, std::int64_t code, std::optional<std::string> description = std::nullopt,
        std::optional<std::string> monitorContext = std::nullopt, std::optional<int> sqliteCode = std::nullopt)
      : domain(std::move(domain)),
        code(code),
        description(std::move(description)),
        monitorContext(std::move(monitorContext)),
        sqliteCode(sqliteCode) {}

  std::string domain;
  std::int64_t code = 0;
  // Present only when non-empty.
  std::optional<std::string> description;
  // Short machine-readable text for the health record; present only when
  // non-empty.
  std::optional<std::string> monitorContext;
  // The primary result code of a failed SQLite call (SQLITE_BUSY, ...), so
  // callers can tell a busy, damaged or full database apart; absent for
  // every other error.
  std::optional<int> sqliteCode;

  // "Error Domain=<domain> Code=<code> "<description>"" for console lines.
  std::string debugDescription() const;

  bool operator==(const Error&) const = default;
};

// An error of the measurement error domain.
Error apmErrorWithCode(std::int64_t code, std::string_view description,
                       std::string_view monitorContext = {});

// Out-parameter helpers: `out` may be null, which makes each a pure check.
void apmSetError(Error* out, std::int64_t code, std::string_view description);
void apmSetErrorWithContext(Error* out, std::int64_t code, std::string_view description,
                            std::string_view monitorContext);
bool apmRequireTrue(bool condition, Error* out, std::int64_t code, std::string_view description);
bool apmRequirePointer(const void* pointer, Error* out, std::int64_t code,
                       std::string_view description);
bool apmRequireNonZero(std::uint64_t count, Error* out, std::int64_t code,
                       std::string_view description);

// Checks an object reference: anything that tests as present (a smart
// pointer, a std::optional, a raw pointer).
template <class Object>
  requires requires(const Object& object) { static_cast<bool>(object); }
bool apmRequireObject(const Object& object, Error* out, std::int64_t code,
                      std::string_view description) {
  return apmRequireTrue(static_cast<bool>(object), out, code, description);
}

}  // namespace measurement
