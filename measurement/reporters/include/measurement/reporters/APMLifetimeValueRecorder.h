#pragma once

#include <string_view>

namespace measurement {

class APMDatabase;
class APMEvent;
class RemoteConfig;

// Keeps the lifetime value of purchases per currency as internal user
// properties "_ltv_" + the upper-cased currency code, in micros (units of
// the currency × 1,000,000). At most `maxTrackedCurrencies` of them are
// kept; a new currency beyond that replaces the one set longest ago.
class APMLifetimeValueRecorder {
 public:
  static constexpr std::string_view kPropertyPrefix = "_ltv_";

  // Adds a purchase event's value to its currency's property (a refund
  // subtracts); any other event is left alone. A malformed currency or value
  // is skipped (logged) and answers true. False (logged) only when the
  // database fails or the amount or the new total lies outside the signed
  // 64-bit range; then nothing changes. `now` is the property's set time.
  // Runs on the worker queue inside the event's write transaction.
  static bool recordLifetimeValueToDatabase(APMDatabase& database, const APMEvent& event,
                                            RemoteConfig& configuration, double now);

  // "_iap", or an ecommerce purchase event.
  static bool isPurchaseEvent(const APMEvent& event);
  // "ecommerce_purchase", "purchase" or "refund".
  static bool isEcommercePurchaseEvent(const APMEvent& event);
};

}  // namespace measurement
