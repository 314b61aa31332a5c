/*
 * Keeps a running total of purchase value per currency, stored as user attributes in micros
 * (millionths of a unit). recordLifetimeValueToDatabase checks the event's currency and value,
 * turns the value into signed micros, then reads the stored totals, adds to the matching one or
 * makes room for a new one, and writes the result. Bad input is rejected before the database is
 * touched. A false result means an amount or total out of range or a failed database step; events
 * that are skipped or malformed return true.
 */
#include "measurement/reporters/APMLifetimeValueRecorder.h"

#include "measurement/engine/APMDatabase.h"
#include "measurement/engine/ConfigSettings.h"
#include "measurement/engine/ConfigurationServices.h"

#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMUserAttribute.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/foundation/Utf8.h"
#include "platform/text/CaseMapping.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace measurement {
namespace {

constexpr std::string_view kInAppPurchaseEvent = kEventInAppPurchase;
constexpr std::string_view kEcommercePurchaseEvent = "ecommerce_purchase";
constexpr std::string_view kPurchaseEvent = "purchase";
constexpr std::string_view kRefundEvent = "refund";
constexpr std::string_view kCurrencyParameter = kParamCurrency;
constexpr std::string_view kValueParameter = kParamValue;
constexpr std::string_view kAutoOrigin = kOriginAuto;
constexpr double kMicrosPerUnit = 1'000'000.0;
// 2^63: doubles below it (and at or above its negative) convert to int64_t.
constexpr double kInt64Bound = 9223372036854775808.0;

constexpr std::string_view kInvalidCurrency =
    "Cannot record transaction with invalid currency code";
constexpr std::string_view kInvalidValue =
    "Cannot record transaction with invalid transaction value";
constexpr std::string_view kOutOfBounds =
    "Cannot record transaction with value that is out of bounds";
constexpr std::string_view kQueryFailed =
    "Failed to query all Lifetime Value User properties. Error";
constexpr std::string_view kDeleteFailed =
    "Unable to delete Lifetime Value User property. Name, error";
constexpr std::string_view kUpsertFailed =
    "Unable to upsert Lifetime Value User Attribute in database. Name, error";
constexpr std::string_view kUpdated = "Lifetime value has been updated in database";

void log(std::int64_t level, std::int64_t code, std::string_view message,
         const LogContexts& contexts = {}) {
  currentMonitor()->logWithLevel(level, code, message, contexts);
}

// The range check comes before the cast because converting an out-of-range double to an integer is
// undefined behaviour. The upper bound is excluded since 2^63 is one more than the largest
// int64_t.
std::optional<std::int64_t> toInt64(double value) {
  if (!(value >= -kInt64Bound && value < kInt64Bound)) return std::nullopt;  // NaN too
  return static_cast<std::int64_t>(value);
}

// The event's amount in micros; nothing when it lies outside the signed
// 64-bit range.
std::optional<std::int64_t> amountInMicros(const APMEvent& event, const APMValue& value) {
  if (event.name() == kInAppPurchaseEvent) {
    // Already in micros.
    if (value.isInt64()) return value.int64Value();
    // A fractional part of a micro is cut off, not rounded: 1990000.9 becomes 1990000.
    return toInt64(std::trunc(value.doubleValue()));
  }
  const double units =
      value.isDouble() ? value.doubleValue() : static_cast<double>(value.int64Value());
  // Rounding absorbs binary floating-point error in the product, so 1.99 units gives exactly
  // 1990000 micros.
  auto micros = toInt64(std::round(units * kMicrosPerUnit));
  // A refund is negated so that adding it lowers the total: a refund of 5 units becomes -5000000.
  // INT64_MIN has no positive counterpart, so it is refused.
  if (micros && event.name() == kRefundEvent) {
    if (*micros == INT64_MIN) return std::nullopt;
    micros = -*micros;
  }
  return micros;
}

// A stored total as an integer; nothing for a value no total could be.
std::optional<std::int64_t> storedTotal(const APMValue& value) {
  if (value.isInt64()) return value.int64Value();
  if (value.isDouble()) return toInt64(std::trunc(value.doubleValue()));
  return std::nullopt;
}

}  // namespace

bool APMLifetimeValueRecorder::isPurchaseEvent(const APMEvent& event) {
  return event.name() == kInAppPurchaseEvent || isEcommercePurchaseEvent(event);
}

bool APMLifetimeValueRecorder::isEcommercePurchaseEvent(const APMEvent& event) {
  const std::string& name = event.name();
  return name == kEcommercePurchaseEvent || name == kPurchaseEvent || name == kRefundEvent;
}

bool APMLifetimeValueRecorder::recordLifetimeValueToDatabase(APMDatabase& database,
                                                             const APMEvent& event,
                                                             RemoteConfig& configuration,
                                                             double now) {
  if (!isPurchaseEvent(event)) return true;
  const auto& parameters = event.parameters();
  const auto currency = parameters.find(kCurrencyParameter);
  const std::string* code = currency == parameters.end() ? nullptr : currency->second.stringValue();
  // Length is counted in UTF-16 units, not bytes, so a character outside the basic plane counts as
  // two.
  if (!code || platform::utf8::utf16Length(*code) != static_cast<std::size_t>(kCurrencyCodeLength)) {
    log(1, 22000, kInvalidCurrency);
    return true;
  }
  const auto value = parameters.find(kValueParameter);
  if (value == parameters.end() || !(value->second.isDouble() || value->second.isInt64())) {
    log(1, 22001, kInvalidValue);
    return true;
  }
  const auto amount = amountInMicros(event, value->second);
  if (!amount) {
    log(1, 22002, kOutOfBounds);
    return false;
  }
  // Upper-casing lets "usd" and "USD" share one total.
  const std::string name = std::string(kPropertyPrefix) + platform::text::toUpper(*code);
  // A code whose upper case makes no property name (say "$$$") is as
  // malformed as one of the wrong length.
  if (!APMUserAttribute::initWithOrigin(kAutoOrigin, name, APMValue::initWithInt64(0), now)) {
    log(1, 22000, kInvalidCurrency);
    return true;
  }

  Error error;
  auto stored = database.allLifetimeValueUserAttributes(&error);
  if (!stored) {
    log(1, 22003, kQueryFailed, {LogContext(error)});
    return false;
  }
  // The query matches its prefix with LIKE, where "_" stands for any
  // character and case is ignored: keep only the properties that really
  // are lifetime values, so no other property is counted or deleted.
  std::erase_if(*stored, [](const APMUserAttribute& attribute) {
    return !attribute.name().starts_with(kPropertyPrefix);
  });

  // Without a stored total for this currency, the event's amount is the whole total.
  std::int64_t total = *amount;
  const auto existing = std::find_if(stored->begin(), stored->end(),
                                     [&](const APMUserAttribute& a) { return a.name() == name; });
  if (existing != stored->end()) {
    // A stored value that cannot be read as a total counts as 0, so the sum restarts from this
    // event's amount.
    const auto previous = storedTotal(existing->value()).value_or(0);
    // On overflow nothing is written and the stored total stays as it was.
    if (__builtin_add_overflow(previous, *amount, &total)) {
      log(1, 22002, kOutOfBounds);
      return false;
    }
  } else if (const auto limit =
                 std::max(1, configuration.get(remoteSettings::maxTrackedCurrencies));
             stored->size() >= static_cast<std::size_t>(limit)) {
    // Newest first: the last one was set longest ago.
    const std::string& oldest = stored->back().name();
    // Reached only for a currency with no total yet. With a limit of 5 and 5 stored totals, the
    // oldest is deleted so the new one fits; the limit is at least 1 whatever the configuration
    // says.
    if (!database.deleteUserAttributeWithName(oldest, &error)) {
      log(1, 22004, kDeleteFailed, {LogContext(oldest), LogContext(error)});
      return false;
    }
  }

  // The new total carries the time passed in as now, which makes this currency the most recently
  // set one.
  const auto attribute =
      APMUserAttribute::initWithOrigin(kAutoOrigin, name, APMValue::initWithInt64(total), now);
  if (!attribute || !database.updateUserAttribute(*attribute, &error)) {
    log(1, 22005, kUpsertFailed, {LogContext(name), LogContext(error)});
    return false;
  }
  log(7, 22006, kUpdated);
  return true;
}

}  // namespace measurement
