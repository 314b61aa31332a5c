#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace platform {

// What the device tells about advertising and tracking: whether its
// tracking-authorisation and advertising-identifier services exist, the
// user's authorisation (0 not determined, 1 restricted, 2 denied,
// 3 authorised), the advertising identifier and the vendor identifier. This
// platform has no such services of its own: the facts come from a file in
// the container, and tests set them. Thread-safe; no call waits on a queue.
struct TrackingFactsValues {
  bool trackingAuthorizationAvailable = false;
  int trackingAuthorizationStatus = 0;
  bool advertisingIdentifierAvailable = false;
  bool advertisingTrackingEnabled = false;
  std::optional<std::string> advertisingIdentifier;
  std::optional<std::string> vendorIdentifier;

  bool operator==(const TrackingFactsValues&) const = default;
};

class TrackingFacts {
 public:
  using Values = TrackingFactsValues;

  TrackingFacts() = default;
  explicit TrackingFacts(Values values) : values_(std::move(values)) {}

  // The process's facts, read once from <container>/Library/tracking-facts.plist
  // of the process-default container; nothing is available without it.
  static TrackingFacts& shared();
  // A dictionary with "TrackingAuthorizationStatus" (integer),
  // "AdvertisingIdentifier", "AdvertisingTrackingEnabled" (boolean) and
  // "IdentifierForVendor"; a service is available when its key is present.
  // Nothing is available when the file is missing or unreadable.
  static Values readFile(const std::filesystem::path& path);

  Values values() const;
  void setValues(Values values);
  std::optional<std::string> vendorIdentifier() const;

 private:
  mutable std::mutex mutex_;
  Values values_;
};

}  // namespace platform
