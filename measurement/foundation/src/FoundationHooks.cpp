/*
 * Keeps one process-wide set of optional callbacks and answers settings from it, with a default
 * where a callback is absent. Readers copy the shared pointer under the mutex and call through the
 * copy, so a set stays alive while in use even if another thread replaces it. Installing a set
 * returns the old one, which lets the scoped form restore it. The monitor also comes from the set,
 * with a fallback that is created once.
 */
#include "measurement/foundation/FoundationHooks.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/LibraryVersion.h"
#include "measurement/foundation/WireMonitorBinding.h"

#include <mutex>

namespace measurement {

namespace {

constexpr std::int32_t kDefaultMaxPublicEventParameterValueLength = 500;
constexpr std::int32_t kDefaultMaxPublicEventParams = 100;
constexpr std::int32_t kDefaultMaxItemScopedCustomParameters = 27;
constexpr double kDefaultAdIDCacheTime = 1;

// Never deleted, like the slot below, so the hooks can still be read during static destruction at
// exit.
std::mutex& hooksMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::shared_ptr<const FoundationHooks>& hooksSlot() {
  static auto* slot = new std::shared_ptr<const FoundationHooks>(std::make_shared<FoundationHooks>());
  return *slot;
}

template <class Result, class Member>
Result callOr(Member FoundationHooks::*member, Result fallback) {
  // The lock is already released when the callback runs, so a callback may itself read or replace
  // the hooks without deadlock.
  auto hooks = foundationHooks();
  const auto& function = (*hooks).*member;
  return function ? static_cast<Result>(function()) : fallback;
}

}  // namespace

std::shared_ptr<const FoundationHooks> foundationHooks() {
  std::lock_guard lock(hooksMutex());
  return hooksSlot();
}

std::shared_ptr<const FoundationHooks> setFoundationHooks(std::shared_ptr<const FoundationHooks> hooks) {
  bindWireMonitor();
  // The slot must not hold null, since readers follow the pointer without a test. A null argument
  // therefore installs a default-made set, like the one the slot starts with.
  if (!hooks) hooks = std::make_shared<FoundationHooks>();
  std::lock_guard lock(hooksMutex());
  // After the swap, hooks holds the previous set, so its last reference is not dropped while the
  // lock is held.
  std::swap(hooksSlot(), hooks);
  return hooks;
}

ScopedFoundationHooks::ScopedFoundationHooks(FoundationHooks hooks)
    : previous_(setFoundationHooks(std::make_shared<FoundationHooks>(std::move(hooks)))) {}

// Puts back what was there at construction, whatever was installed since, so nested scopes must
// end in reverse order.
ScopedFoundationHooks::~ScopedFoundationHooks() { setFoundationHooks(previous_); }

std::shared_ptr<APMMonitor> currentMonitor() {
  if (auto monitor = foundationHooks()->monitor) return monitor;
  // Made once, on first use, and kept for the process.
  static auto* fallback = [] {
    bindWireMonitor();
    return new std::shared_ptr<APMMonitor>(std::make_shared<APMMonitor>(measurementLibraryVersion()));
  }();
  return *fallback;
}

std::int32_t maxPublicEventParameterValueLength() {
  return callOr(&FoundationHooks::maxPublicEventParameterValueLength,
                kDefaultMaxPublicEventParameterValueLength);
}

std::int32_t maxInternalEventParameterValueLength() {
  // The internal limit follows the public one but does not drop below the fixed minimum.
  std::int32_t publicMaximum = maxPublicEventParameterValueLength();
  return publicMaximum > kMinInternalEventParameterValueLength ? publicMaximum
                                                               : kMinInternalEventParameterValueLength;
}

std::int32_t maxPublicEventParams() {
  return callOr(&FoundationHooks::maxPublicEventParams, kDefaultMaxPublicEventParams);
}

bool itemScopedCustomParameterEnabled() {
  return callOr(&FoundationHooks::itemScopedCustomParameterEnabled, true);
}

std::int32_t maxItemScopedCustomParameters() {
  return callOr(&FoundationHooks::maxItemScopedCustomParameters, kDefaultMaxItemScopedCustomParameters);
}

double adIDCacheTime() { return callOr(&FoundationHooks::adIDCacheTime, kDefaultAdIDCacheTime); }

bool gateIDFAOnATTMASEnabled() { return callOr(&FoundationHooks::gateIDFAOnATTMASEnabled, false); }

bool isAnalyticsStorageDenied() { return callOr(&FoundationHooks::isAnalyticsStorageDenied, false); }

bool isAdStorageDenied() { return callOr(&FoundationHooks::isAdStorageDenied, false); }

void logInternalEvent(std::string_view origin, std::string_view name,
                      const InternalEventParameters& parameters) {
  auto hooks = foundationHooks();
  if (hooks->logInternalEvent) hooks->logInternalEvent(origin, name, parameters);
}

std::shared_ptr<APMIdentity> controllerIdentity() {
  auto hooks = foundationHooks();
  return hooks->controllerIdentity ? hooks->controllerIdentity() : nullptr;
}

}  // namespace measurement
