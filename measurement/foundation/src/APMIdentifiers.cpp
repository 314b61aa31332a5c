/*
 * Looks up app and instance identifiers through an APMIdentity, and keeps an ad event counter and
 * an origin string of its own. The controller's identity comes first; the injected source, or
 * APMIdentity::sharedInstance() without one, is asked only when the controller has no identity. A
 * value missing from the chosen identity is logged and returned as missing, not sought in the
 * other. The counter is atomic and the origin has its own mutex, so neither needs an identity.
 */
#include "measurement/foundation/APMIdentifiers.h"

#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/FoundationHooks.h"
#include "measurement/foundation/LibraryVersion.h"
#include "platform/foundation/Random.h"

namespace measurement {

namespace {
bool nonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }
}  // namespace

// The counter starts at a random number, so two runs are unlikely to hand out the same ad event
// IDs.
APMIdentifiers::APMIdentifiers(std::function<std::shared_ptr<APMIdentity>()> sharedIdentity,
                               platform::Random* random)
    : sharedIdentity_(std::move(sharedIdentity)),
      adEventCounter_((random ? *random : platform::SystemRandom::shared()).next()) {}

APMIdentifiers& APMIdentifiers::sharedInstance() {
  // Allocated once and never deleted, so the reference stays valid while other statics are
  // destroyed at exit.
  static auto* shared = new APMIdentifiers();
  return *shared;
}

std::shared_ptr<APMIdentity> APMIdentifiers::fallbackIdentity() const {
  return sharedIdentity_ ? sharedIdentity_() : APMIdentity::sharedInstance();
}

std::optional<std::string> APMIdentifiers::fromIdentity(std::optional<std::string> (APMIdentity::*read)(),
                                                         std::int64_t controllerCode, std::string_view controllerMessage,
                                                         std::int64_t sharedCode, std::string_view sharedMessage) const {
  // An identity from the controller settles the answer, even when its value is missing. Only
  // nullopt counts as missing here; an empty string is passed on to the caller.
  if (auto identity = controllerIdentity()) {
    auto value = ((*identity).*read)();
    if (!value) currentMonitor()->logWithLevel(2, controllerCode, controllerMessage);
    return value;
  }
  auto identity = fallbackIdentity();
  auto value = identity ? ((*identity).*read)() : std::nullopt;
  if (!value) currentMonitor()->logWithLevel(2, sharedCode, sharedMessage);
  return value;
}

std::optional<std::string> APMIdentifiers::duderoAppID() {
  return fromIdentity(&APMIdentity::appIDFromVUD, 37000, "Unable to fetch Dudero App ID from identity", 37001,
                      "Unable to fetch Dudero App ID from default options");
}

std::optional<std::string> APMIdentifiers::analyticsAppID() {
  auto identity = controllerIdentity();
  if (!identity) identity = fallbackIdentity();
  if (identity) {
    // Empty strings count as missing here, unlike in fromIdentity: an empty VUD ID with a DuZod ID
    // of "x" gives "x".
    if (auto vud = identity->appIDFromVUD(); nonEmpty(vud)) return vud;
    if (auto duzod = identity->appIDFromDuZod(); nonEmpty(duzod)) return duzod;
  }
  currentMonitor()->logWithLevel(2, 37005, "Unable to fetch effective App ID from identity");
  return std::nullopt;
}

std::optional<std::string> APMIdentifiers::appInstanceID() {
  return fromIdentity(&APMIdentity::appInstanceID, 37002, "Unable to fetch App Instance ID from identity", 37003,
                      "Unable to fetch App Instance ID from identity shared instance");
}

std::string APMIdentifiers::adEventID() {
  // Counted in unsigned arithmetic so the wrap is defined; shown signed.
  std::uint64_t value = adEventCounter_.fetch_add(1);
  // A count of 2^64 - 1 is shown as "-1" and the next one as "0".
  return std::to_string(static_cast<std::int64_t>(value));
}

std::string APMIdentifiers::libraryVersion() const { return std::to_string(measurementLibraryVersion()); }

std::string APMIdentifiers::origin() const {
  std::lock_guard lock(originMutex_);
  return origin_;
}

void APMIdentifiers::setOrigin(std::string_view origin) {
  // A refused empty origin leaves the earlier one in place.
  if (origin.empty()) {
    currentMonitor()->logWithLevel(2, 37004, "Cannot set the data collection origin. Origin cannot be empty");
    return;
  }
  std::lock_guard lock(originMutex_);
  origin_ = std::string(origin);
}

}  // namespace measurement
