/*
 * Serves tracking and identifier facts read from a property list in the process's library
 * directory. The first call to shared() reads the file, and later changes to the file do not reach
 * that instance by themselves. The accessors copy values out under a mutex and setValues()
 * replaces the whole set under the same mutex, so a reader gets one complete set and never a
 * mixture.
 */
#include "platform/foundation/TrackingFacts.h"

#include "platform/foundation/Container.h"
#include "platform/foundation/FoundationNames.h"
#include "platform/foundation/PlistXml.h"

namespace platform {

namespace {
constexpr std::string_view kFactsFile = "tracking-facts.plist";
constexpr std::string_view kStatusKey = "TrackingAuthorizationStatus";
constexpr std::string_view kAdvertisingIdentifierKey = "AdvertisingIdentifier";
constexpr std::string_view kTrackingEnabledKey = "AdvertisingTrackingEnabled";
constexpr std::string_view kVendorIdentifierKey = "IdentifierForVendor";
}  // namespace

TrackingFacts& TrackingFacts::shared() {
  // Initialised once even when threads race here, and never deleted, so code running during static
  // destruction can still use the reference.
  static auto* facts =
      new TrackingFacts(readFile(Container::processDefault().libraryDirectory() / kFactsFile));
  return *facts;
}

TrackingFacts::Values TrackingFacts::readFile(const std::filesystem::path& path) {
  Values values;
  auto document = plist::readXmlFile(path);
  // A file that cannot be read or whose root is not a dictionary is not reported: the caller
  // simply gets default values.
  if (!document || !document.value().dictionary()) return values;
  const plist::Value& facts = document.value();
  if (const plist::Value* status = facts.find(kStatusKey); status && status->integer()) {
    values.trackingAuthorizationAvailable = true;
    values.trackingAuthorizationStatus = static_cast<int>(*status->integer());
  }
  if (const plist::Value* identifier = facts.find(kAdvertisingIdentifierKey); identifier && identifier->string()) {
    values.advertisingIdentifierAvailable = true;
    values.advertisingIdentifier = *identifier->string();
    // The flag is looked up only beside an identifier; an absent or non-boolean entry reads as
    // false.
    const plist::Value* enabled = facts.find(kTrackingEnabledKey);
    values.advertisingTrackingEnabled = enabled && enabled->boolean().value_or(false);
  }
  if (const plist::Value* vendor = facts.find(kVendorIdentifierKey); vendor && vendor->string()) {
    values.vendorIdentifier = *vendor->string();
  }
  return values;
}

TrackingFacts::Values TrackingFacts::values() const {
  std::lock_guard lock(mutex_);
  return values_;
}

void TrackingFacts::setValues(Values values) {
  std::lock_guard lock(mutex_);
  values_ = std::move(values);
}

std::optional<std::string> TrackingFacts::vendorIdentifier() const {
  std::lock_guard lock(mutex_);
  return values_.vendorIdentifier;
}

}  // namespace platform
