/*
 * Registers fakes of the platform's tracking and identifier managers by class name in the
 * fixture's `classes` registry, then checks what the identity support built on that registry
 * answers. The second test goes one layer up: the foundation's identity support finds the platform
 * one through the same registry, and the consent status it reports decides which upload endpoint a
 * remote config picks. Order matters throughout, because services are looked up once per object
 * and a registration must precede the object that should see it.
 */
#include "ReportersFixture.h"

#include "measurement/reporters/APMPlatformIdentitySupport.h"

#include "measurement/config/APMRemoteConfig.h"
#include "measurement/foundation/APMDefaultIdentitySupport.h"
#include "measurement/foundation/Constants.h"

#include "platform/attribution/Attribution.h"
#include "platform/foundation/TrackingFacts.h"

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <optional>
#include <string>

namespace measurement::testing {
namespace {

namespace attribution = platform::attribution;

class FakeIdentifierManager final : public attribution::ASIdentifierManager {
 public:
  FakeIdentifierManager(bool enabled, std::string identifier)
      : enabled_(enabled), identifier_(std::move(identifier)) {}
  bool isAdvertisingTrackingEnabled() override { return enabled_; }
  std::string advertisingIdentifier() override { return identifier_; }

 private:
  const bool enabled_;
  const std::string identifier_;
};

class PlatformIdentitySupportTest : public ReportersFixture {
 protected:
  // Given a status, the class comes with a factory and answers that status; given none, just the
  // name is registered, so the class can be found but yields no status. A later call replaces the
  // earlier registration, as the first test relies on.
  void registerTracking(std::optional<int> status) {
    if (!status) {
      // The class without the status call.
      classes.registerClass(std::string(attribution::kTrackingManagerClass));
      return;
    }
    platform::TrackingFacts::Values values;
    values.trackingAuthorizationAvailable = true;
    values.trackingAuthorizationStatus = *status;
    facts.setValues(values);
    auto manager = std::make_shared<attribution::FactsTrackingManager>(facts);
    // The pointer is converted to the interface type before it goes into the any, since an
    // any_cast matches the stored type exactly and would not accept a pointer to the derived
    // class.
    classes.registerClass(std::string(attribution::kTrackingManagerClass), [manager] {
      return std::any(std::shared_ptr<attribution::ATTrackingManager>(manager));
    });
  }
  void registerIdentifiers(bool enabled, std::string identifier) {
    auto manager = std::make_shared<FakeIdentifierManager>(enabled, std::move(identifier));
    classes.registerClass(std::string(attribution::kIdentifierManagerClass), [manager] {
      return std::any(std::shared_ptr<attribution::ASIdentifierManager>(manager));
    });
  }

  platform::TrackingFacts facts;
};

TEST_F(PlatformIdentitySupportTest, AnswersWhatTheServicesFoundSay) {
  {
    APMPlatformIdentitySupport none(classes);
    // With nothing registered, the status falls back to -1 and the limit to false, so a caller
    // needs the has-methods to tell "not limited" from "not known".
    EXPECT_FALSE(none.hasAppDataConsentStatus());
    EXPECT_EQ(none.appDataConsentStatus(), -1);
    EXPECT_FALSE(none.hasLimitedAdTracking());
    EXPECT_FALSE(none.limitedAdTracking());
    EXPECT_EQ(none.resettableDeviceID(), std::nullopt);
  }
  registerTracking(std::nullopt);
  {
    APMPlatformIdentitySupport classOnly(classes);
    // Having a consent status means that the class exists, not that a status can be read: the
    // value is still -1.
    EXPECT_TRUE(classOnly.hasAppDataConsentStatus());
    EXPECT_EQ(classOnly.appDataConsentStatus(), -1);
  }
  registerTracking(2);
  registerIdentifiers(false, "8D1C39A2-54F1-4B7E-9E0B-2F3C4D5E6F70");
  APMPlatformIdentitySupport both(classes);
  EXPECT_EQ(both.appDataConsentStatus(), 2);
  EXPECT_TRUE(both.hasLimitedAdTracking());
  // The flag is the inverse of the manager's: tracking enabled is false here, so limited is true.
  // The identifier is handed out all the same.
  EXPECT_TRUE(both.limitedAdTracking());
  EXPECT_EQ(both.resettableDeviceID(), "8D1C39A2-54F1-4B7E-9E0B-2F3C4D5E6F70");

  // Resolved once: later registrations do not reach it.
  classes.unregisterClass(attribution::kIdentifierManagerClass);
  EXPECT_TRUE(both.hasLimitedAdTracking());
}

TEST_F(PlatformIdentitySupportTest, TheFoundationFindsItAndUploadsFollowTheStatus) {
  MeasurementEndpoints endpoints;
  endpoints.upload = "https://up.example.test/a";
  endpoints.alternativeUpload = "https://alt.example.test/a";
  // Builds a fresh config and identity support on each call, so the URL reflects the registry at
  // that moment and not a bridge resolved earlier.
  const auto uploadURL = [&] {
    APMRemoteConfig::Environment environment;
    environment.clock = &clock;
    environment.endpoints = endpoints;
    environment.identitySupport = std::make_shared<APMDefaultIdentitySupport>(&classes);
    return APMRemoteConfig(std::nullopt, environment).uploadURL();
  };
  {
    APMPlatformIdentitySupport::registerClass(classes);
    APMDefaultIdentitySupport identity(&classes);
    EXPECT_TRUE(identity.hasBridge());
    EXPECT_EQ(identity.appDataConsentStatus(), -1);
    EXPECT_EQ(uploadURL(), endpoints.upload);
  }
  // Registered again, with the tracking manager there before the bridge is
  // made.
  registerTracking(3);
  // Registering again discards the bridge made in the block above, which had already settled on
  // -1. With status 3 the upload then moves to the alternative endpoint.
  APMPlatformIdentitySupport::registerClass(classes);
  APMDefaultIdentitySupport identity(&classes);
  EXPECT_EQ(identity.appDataConsentStatus(), 3);
  EXPECT_EQ(uploadURL(), endpoints.alternativeUpload);
  // Made once per registration.
  EXPECT_EQ(classes.sharedInstance<APMIdentitySupport>(kPlatformIdentitySupportClass),
            classes.sharedInstance<APMIdentitySupport>(kPlatformIdentitySupportClass));
}

}  // namespace
}  // namespace measurement::testing
