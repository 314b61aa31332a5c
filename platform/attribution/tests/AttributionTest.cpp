/*
 * Checks which classes get registered for given facts, and that managers already handed out follow
 * later changes to them. Facts and registries are local to the tests, so the process-wide ones
 * stay untouched.
 */
#include "platform/attribution/Attribution.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/TrackingFacts.h"

#include <gtest/gtest.h>

namespace platform::attribution {
namespace {

TEST(AttributionClasses, RegisteredOnlyForTheServicesTheFactsName) {
  struct Case {
    bool tracking;
    bool identifier;
  };
  // All four combinations, so that a registration depending on the wrong flag shows up.
  const Case cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tracking << c.identifier);
    TrackingFacts::Values values;
    values.trackingAuthorizationAvailable = c.tracking;
    values.advertisingIdentifierAvailable = c.identifier;
    TrackingFacts facts(values);
    ClassRegistry registry;
    registerAttributionClasses(registry, facts);
    EXPECT_EQ(registry.classExists(kTrackingManagerClass), c.tracking);
    EXPECT_EQ(registry.sharedInstance<ATTrackingManager>(kTrackingManagerClass) != nullptr, c.tracking);
    EXPECT_EQ(registry.sharedInstance<ASIdentifierManager>(kIdentifierManagerClass) != nullptr,
              c.identifier);
    // Holds in every case: no facts lead to a token source being registered.
    EXPECT_FALSE(registry.classExists(kAttributionClass));
  }
}

TEST(AttributionClasses, ManagersFollowTheFacts) {
  TrackingFacts::Values values;
  values.trackingAuthorizationAvailable = true;
  values.trackingAuthorizationStatus = 2;
  values.advertisingIdentifierAvailable = true;
  TrackingFacts facts(values);
  ClassRegistry registry;
  registerAttributionClasses(registry, facts);
  // Both managers are fetched once, before the facts change; the later expectations use the same
  // objects and so prove that values are read at each call.
  auto tracking = registry.sharedInstance<ATTrackingManager>(kTrackingManagerClass);
  auto identifiers = registry.sharedInstance<ASIdentifierManager>(kIdentifierManagerClass);
  ASSERT_TRUE(tracking && identifiers);
  EXPECT_EQ(tracking->trackingAuthorizationStatus(), ATTrackingManager::kDenied);
  EXPECT_FALSE(identifiers->isAdvertisingTrackingEnabled());
  // No identifier has been set in the facts, so the all-zero text takes its place.
  EXPECT_EQ(identifiers->advertisingIdentifier(), ASIdentifierManager::kZeroIdentifier);

  values.trackingAuthorizationStatus = 3;
  values.advertisingTrackingEnabled = true;
  values.advertisingIdentifier = "8D1C39A2-54F1-4B7E-9E0B-2F3C4D5E6F70";
  // `values` is the test's own copy, so the edits above reach the managers only through this call.
  facts.setValues(values);
  EXPECT_EQ(tracking->trackingAuthorizationStatus(), ATTrackingManager::kAuthorized);
  EXPECT_TRUE(identifiers->isAdvertisingTrackingEnabled());
  EXPECT_EQ(identifiers->advertisingIdentifier(), "8D1C39A2-54F1-4B7E-9E0B-2F3C4D5E6F70");
}

}  // namespace
}  // namespace platform::attribution
