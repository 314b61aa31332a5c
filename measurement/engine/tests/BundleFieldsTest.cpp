/*
 * Checks the functions that write, redact and compare the identity and consent fields of a
 * measurement bundle. The table tests build a fresh bundle for a row, hand it to the function
 * under test, which changes it in place, and read the fields back; the row's label names the
 * failing case. Small helpers reduce a bundle to a list of attribute names or a string of wire
 * tags, so that one comparison covers fields that must be there and fields that must not. No state
 * passes from one test to the next.
 */
#include "measurement/engine/APMBundleFields.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace measurement {
namespace {

using Bundle = APMPBMeasurementBundle;

APMPBUserAttribute attribute(std::string name, std::int64_t value) {
  APMPBUserAttribute made;
  apmProtoSetString(made, APMPBUserAttribute::kName, name);
  apmProtoSetInt64(made, APMPBUserAttribute::kIntValue, value);
  return made;
}

// Keeps the stored order, so a comparison also shows where an attribute was added. An attribute
// without a name appears as "?" instead of dropping out of the list.
std::vector<std::string> attributeNames(const Bundle& bundle) {
  std::vector<std::string> names;
  for (const auto& item : apmProtoGetMessageArray<APMPBUserAttribute>(bundle, Bundle::kUserAttributes)) {
    names.push_back(apmProtoGetString(item, APMPBUserAttribute::kName).value_or("?"));
  }
  return names;
}

// A metadata bundle as the identity fields find it: a stitching token and
// audience results that denied consent must take away.
Bundle identityBundle() {
  Bundle bundle;
  apmProtoSetString(bundle, Bundle::kSessionStitchingToken, "token");
  // An empty result message is enough, since the tests look at whether the array has entries and
  // not at what they hold.
  apmProtoAddMessage(bundle, Bundle::kAudienceEvaluationResults, APMPBAudienceLeafFilterResult());
  return bundle;
}

// The identity fields present, by wire tag.
std::string identityFieldsPresent(const Bundle& bundle) {
  // The order here is the order of the tags in the answer: expected strings follow 52 53 19 27 21
  // 20 63 and not ascending numbers.
  const std::pair<int, std::int32_t> fields[] = {
      {52, Bundle::kConsentSignals},   {53, Bundle::kTrackingAuthorizationStatus},
      {19, Bundle::kResettableDeviceId}, {27, Bundle::kVendorDeviceId},
      {21, Bundle::kAppInstanceId},    {20, Bundle::kLimitedAdTracking},
      {63, Bundle::kSessionStitchingToken}};
  std::string present;
  for (auto [tag, field] : fields) {
    if (apmProtoHasField(bundle, field)) present += std::to_string(tag) + " ";
  }
  // Audience results are a repeated field, so they are judged by having entries; their tag 29
  // comes last.
  if (!apmProtoGetArray(bundle, Bundle::kAudienceEvaluationResults, &APMPBAudienceLeafFilterResult::descriptor())
           ->empty()) {
    present += "29 ";
  }
  // Drops the trailing space. The guard matters because pop_back on an empty string is undefined.
  if (!present.empty()) present.pop_back();
  return present;
}

// The signal's third character speaks for ad storage and its fourth for analytics storage. "G1D1"
// swaps the advertising ID (19) for the vendor ID (27); "G11d" takes away the app instance ID
// (21), the token (63) and the audience results (29); "G100" does both and leaves neither device
// ID.
TEST(BundleIdentityFields, FollowConsentTrackingStatusAndWhatIsKnown) {
  const struct {
    std::string_view row;
    std::string_view signal;
    std::uint64_t status;
    // With the gate on, status 2 turns 19 into 27 although "G111" grants ad storage, while status
    // 3 keeps 19. With iOS14 false the same gate and status 2 change nothing, and the status field
    // 53 is not written.
    bool gate, latKnown, idsPresent, iOS14;
    std::string_view fields;
  } cases[] = {
      {"all granted: advertising ID", "G111", 3, false, true, true, true, "52 53 19 21 20 63 29"},
      {"empty signal, no advertising service", "", 6, false, true, true, true, "19 21 20 63 29"},
      {"short signal writes nothing", "G1", 2, false, true, true, true, "53 19 21 20 63 29"},
      {"both denied", "G100", 3, false, true, true, true, "52 53 20"},
      {"ad storage denied: vendor ID", "G1D1", 3, false, true, true, true, "52 53 27 21 20 63 29"},
      {"analytics denied: no IDs of the app", "G11d", 3, false, true, true, true, "52 53 19 20"},
      {"gate closed without authorisation", "G111", 2, true, true, true, true,
       "52 53 27 21 20 63 29"},
      {"gate open with authorisation", "G111", 3, true, true, true, true, "52 53 19 21 20 63 29"},
      {"limited ad tracking unknown", "G111", 3, false, false, true, true, "52 53 27 21 63 29"},
      {"no device IDs", "G111", 3, false, true, false, true, "52 53 21 20 63 29"},
      {"before tracking authorisation: no status, no gate", "G111", 2, true, true, true, false,
       "52 19 21 20 63 29"},
  };
  for (const auto& c : cases) {
    BundleIdentity identity;
    identity.iOS14OrAbove = c.iOS14;
    identity.appleConsentStatus = c.status;
    identity.hasLimitedAdTracking = c.latKnown;
    // Stays true even in the row where it counts as unknown, so the missing tag 20 there comes
    // from the known flag and not from the value.
    identity.limitedAdTracking = true;
    identity.appInstanceID = "AIID";
    if (c.idsPresent) {
      identity.resettableDeviceID = "IDFA";
      identity.vendorID = "IDFV";
    }
    Bundle bundle = identityBundle();
    // The last argument turns overwriting on, so the signal passed in is the one that counts.
    addBundleIdentityFields(bundle, c.signal, c.gate, identity, true);
    EXPECT_EQ(identityFieldsPresent(bundle), c.fields) << c.row;
  }
}

TEST(BundleIdentityFields, WithoutOverwriteTheStoredSignalDecidesAndSetFieldsStay) {
  BundleIdentity identity;
  identity.appleConsentStatus = 3;
  identity.hasLimitedAdTracking = true;
  identity.limitedAdTracking = true;
  identity.resettableDeviceID = "IDFA";
  identity.vendorID = "IDFV";
  identity.appInstanceID = "AIID";

  Bundle denied = identityBundle();
  apmProtoSetString(denied, Bundle::kConsentSignals, "G100");
  // The bundle already holds "G100" and overwriting is off, so the passed "G111" is ignored. The
  // token and the audience results set beforehand still go: denied consent removes fields even in
  // this mode.
  addBundleIdentityFields(denied, "G111", false, identity, false);
  EXPECT_EQ(apmProtoGetString(denied, Bundle::kConsentSignals), "G100");
  EXPECT_EQ(identityFieldsPresent(denied), "52 53 20");

  // Two fields hold older values and keep them. Limited ad tracking is empty and gets filled, so
  // turning overwriting off protects existing values but does not stop the writing of missing
  // ones.
  Bundle granted;
  apmProtoSetString(granted, Bundle::kResettableDeviceId, "OLD");
  apmProtoSetString(granted, Bundle::kAppInstanceId, "OLD-AIID");
  addBundleIdentityFields(granted, "G111", false, identity, false);
  EXPECT_EQ(apmProtoGetString(granted, Bundle::kResettableDeviceId), "OLD");
  EXPECT_EQ(apmProtoGetString(granted, Bundle::kAppInstanceId), "OLD-AIID");
  EXPECT_TRUE(apmProtoGetBool(granted, Bundle::kLimitedAdTracking));
}

TEST(BundleConsentFields, DiagnosticsRegionAndCorePlatformServices) {
  const struct {
    std::string_view row;
    bool adUserDataDenied, dma;
    std::set<std::string> services;
    // What the core platform services field holds afterwards. Within the region it is the joined
    // names, or "-" when ad user data is denied or there is no service; outside the region the
    // field is absent.
    std::optional<std::string> field73;
  } cases[] = {
      {"sorted and joined", false, true, {"b", "a", "c"}, "abc"},
      {"ad user data denied", true, true, {"a"}, "-"},
      {"no services", false, true, {}, "-"},
      {"outside a DMA region", false, false, {"a"}, std::nullopt},
  };
  for (const auto& c : cases) {
    Bundle bundle;
    // An old value shows that the field is replaced, or cleared outside the region, and not just
    // left unset.
    apmProtoSetString(bundle, Bundle::kCorePlatformServices, "stale");
    addBundleConsentFields(bundle, "D1", c.adUserDataDenied, std::nullopt, c.dma, c.services, true);
    EXPECT_EQ(apmProtoGetString(bundle, Bundle::kConsentDiagnostics), "D1") << c.row;
    EXPECT_EQ(apmProtoGetBool(bundle, Bundle::kDmaRegion), c.dma) << c.row;
    EXPECT_EQ(apmProtoGetString(bundle, Bundle::kCorePlatformServices), c.field73) << c.row;
  }

  Bundle kept;
  apmProtoSetString(kept, Bundle::kConsentDiagnostics, "old");
  apmProtoSetString(kept, Bundle::kCorePlatformServices, "x");
  // Overwriting is off: both strings stay although new diagnostics and a service are passed.
  addBundleConsentFields(kept, "D1", false, std::nullopt, true, {"a"}, false);
  EXPECT_EQ(apmProtoGetString(kept, Bundle::kConsentDiagnostics), "old");
  EXPECT_EQ(apmProtoGetString(kept, Bundle::kCorePlatformServices), "x");
  EXPECT_TRUE(apmProtoGetBool(kept, Bundle::kDmaRegion)) << "an empty field is written";
}

TEST(BundleConsentFields, NPAIsAppendedOrReplacedOnlyWithOverwrite) {
  Bundle bundle;
  apmProtoAddMessage(bundle, Bundle::kUserAttributes, attribute("score", 3));
  // No "_npa" exists yet, so it is appended behind "score" even without overwriting.
  addBundleConsentFields(bundle, "", false, attribute("_npa", 1), true, {}, false);
  EXPECT_EQ(attributeNames(bundle), (std::vector<std::string>{"score", "_npa"}));

  // A second value of 0 is ignored while overwriting is off; the stored 1 remains.
  addBundleConsentFields(bundle, "", false, attribute("_npa", 0), true, {}, false);
  EXPECT_EQ(apmProtoGetInt64(*bundleNPAUserAttribute(bundle), APMPBUserAttribute::kIntValue), 1);

  // With overwriting on, the value becomes 0. The list of names is unchanged, which shows that the
  // old entry was replaced and no second "_npa" was added.
  addBundleConsentFields(bundle, "", false, attribute("_npa", 0), true, {}, true);
  EXPECT_EQ(attributeNames(bundle), (std::vector<std::string>{"score", "_npa"}));
  EXPECT_EQ(apmProtoGetInt64(*bundleNPAUserAttribute(bundle), APMPBUserAttribute::kIntValue), 0);
}

TEST(BundleRedaction, EachNameTakesItsFields) {
  // Builds a new bundle for each row, because redaction changes the bundle it is given. Both
  // attributes are set so that removing "_id" can be seen to spare "score".
  auto base = [](std::string_view signal) {
    Bundle bundle;
    apmProtoSetString(bundle, Bundle::kConsentSignals, signal);
    apmProtoSetString(bundle, Bundle::kAppInstanceId, "AIID");
    apmProtoSetString(bundle, Bundle::kOsVersion, "17.4.1");
    apmProtoSetString(bundle, Bundle::kDeviceModel, "phone1,1");
    apmProtoSetString(bundle, Bundle::kSessionStitchingToken, "token");
    apmProtoAddMessage(bundle, Bundle::kUserAttributes, attribute("_id", 1));
    apmProtoAddMessage(bundle, Bundle::kUserAttributes, attribute("score", 2));
    return bundle;
  };
  const struct {
    std::string_view name, signal;
    // An ephemeral ID takes the place of the app instance ID only when "app_instance_id" is
    // redacted and the signal grants analytics storage: "G111" gives "EPH", "G110" gives none. The
    // OS version is cut before its first dot, so "17.4.1" becomes "17"; the other strings are
    // removed whole.
    std::optional<std::string> appInstanceID, ephemeralID, osVersion, deviceModel, token;
    std::vector<std::string> attributes;
  } cases[] = {
      {"app_instance_id", "G111", std::nullopt, "EPH", "17.4.1", "phone1,1", "token", {"_id", "score"}},
      {"app_instance_id", "G110", std::nullopt, std::nullopt, "17.4.1", "phone1,1", "token",
       {"_id", "score"}},
      {"user_id", "G111", "AIID", std::nullopt, "17.4.1", "phone1,1", "token", {"score"}},
      {"os_version", "G111", "AIID", std::nullopt, "17", "phone1,1", "token", {"_id", "score"}},
      {"device_model", "G111", "AIID", std::nullopt, "17.4.1", std::nullopt, "token",
       {"_id", "score"}},
      {"device_info", "G111", "AIID", std::nullopt, "17", std::nullopt, "token", {"_id", "score"}},
      {"enhanced_user_id", "G111", "AIID", std::nullopt, "17.4.1", "phone1,1", std::nullopt,
       {"_id", "score"}},
      {"unknown", "G111", "AIID", std::nullopt, "17.4.1", "phone1,1", "token", {"_id", "score"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::string(c.signal));
    Bundle bundle = base(c.signal);
    applyRedactedFieldsToBundle(bundle, {std::string(c.name)}, "EPH");
    EXPECT_EQ(apmProtoGetString(bundle, Bundle::kAppInstanceId), c.appInstanceID);
    EXPECT_EQ(apmProtoGetString(bundle, Bundle::kEphemeralAppInstanceId), c.ephemeralID);
    EXPECT_EQ(apmProtoGetString(bundle, Bundle::kOsVersion), c.osVersion);
    EXPECT_EQ(apmProtoGetString(bundle, Bundle::kDeviceModel), c.deviceModel);
    EXPECT_EQ(apmProtoGetString(bundle, Bundle::kSessionStitchingToken), c.token);
    EXPECT_EQ(attributeNames(bundle), c.attributes);
    // The requested name is recorded in the bundle even for "unknown", which changes no other
    // field.
    auto recorded = apmProtoGetArray(bundle, Bundle::kRedactedFields, nullptr);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(*recorded, std::vector<NANOObject>{std::string(c.name)});
  }

  Bundle untouched = base("G111");
  apmProtoSetString(untouched, Bundle::kOsVersion, "17");
  applyRedactedFieldsToBundle(untouched, {"os_version"}, "EPH");
  EXPECT_EQ(apmProtoGetString(untouched, Bundle::kOsVersion), "17") << "no dot, nothing to cut";
  // With no names to redact, nothing is recorded either.
  Bundle none = base("G111");
  applyRedactedFieldsToBundle(none, {}, "EPH");
  EXPECT_TRUE(apmProtoGetArray(none, Bundle::kRedactedFields, nullptr)->empty());
}

TEST(BundleConsent, SameConsentComparesSignalsDiagnosticsServicesRegionAndNPA) {
  // Starts from the same signal and diagnostics and applies one change, so a row differs from the
  // reference in one respect at most.
  auto with = [](auto change) {
    Bundle bundle;
    apmProtoSetString(bundle, Bundle::kConsentSignals, "G111");
    apmProtoSetString(bundle, Bundle::kConsentDiagnostics, "D1");
    change(bundle);
    return bundle;
  };
  const Bundle reference = with([](Bundle&) {});
  // Absence is treated in two ways: a missing "_npa" equals a stored 0, but a missing diagnostics
  // or services string differs from a present one, even from "-".
  const struct {
    std::string_view row;
    Bundle other;
    bool same;
  } cases[] = {
      {"equal", with([](Bundle&) {}), true},
      {"signal differs", with([](Bundle& b) { apmProtoSetString(b, Bundle::kConsentSignals, "G110"); }),
       false},
      {"diagnostics absent",
       with([](Bundle& b) { apmProtoClearField(b, Bundle::kConsentDiagnostics); }), false},
      {"services present",
       with([](Bundle& b) { apmProtoSetString(b, Bundle::kCorePlatformServices, "-"); }), false},
      {"region differs", with([](Bundle& b) { apmProtoSetBool(b, Bundle::kDmaRegion, true); }),
       false},
      {"absent npa counts as 0",
       with([](Bundle& b) { apmProtoAddMessage(b, Bundle::kUserAttributes, attribute("_npa", 0)); }),
       true},
      {"npa 1", with([](Bundle& b) { apmProtoAddMessage(b, Bundle::kUserAttributes, attribute("_npa", 1)); }),
       false},
  };
  for (const auto& c : cases) {
    // Compared in both directions, so the answer must not depend on which bundle comes first.
    EXPECT_EQ(bundlesHaveSameConsent(&reference, &c.other), c.same) << c.row;
    EXPECT_EQ(bundlesHaveSameConsent(&c.other, &reference), c.same) << c.row;
  }
  // A missing bundle has no consent to match, so the answer is false, even for two nulls.
  EXPECT_FALSE(bundlesHaveSameConsent(&reference, nullptr));
  EXPECT_FALSE(bundlesHaveSameConsent(nullptr, nullptr));
}

TEST(BundleConsent, SignalsAndFirstOpen) {
  // The fourth character decides, and "0", "D" and "d" all mean denied. "G10" and the empty signal
  // are too short to have one and do not count as denied.
  for (auto [signal, denied] : {std::pair{"G110", true}, {"G11D", true}, {"G11d", true},
                                {"G111", false}, {"G10", false}, {"", false}}) {
    EXPECT_EQ(isAnalyticsStorageDeniedSignal(signal), denied) << signal;
  }
  Bundle bundle;
  APMPBEvent event;
  // A first open is recognised by the event name "_f"; a bundle with just "_e" has none.
  apmProtoSetString(event, APMPBEvent::kName, "_e");
  apmProtoAddMessage(bundle, Bundle::kEvents, event);
  EXPECT_FALSE(bundleHasFirstOpenEvent(bundle));
  apmProtoSetString(event, APMPBEvent::kName, "_f");
  apmProtoAddMessage(bundle, Bundle::kEvents, event);
  EXPECT_TRUE(bundleHasFirstOpenEvent(bundle));
  EXPECT_FALSE(bundleNPAUserAttribute(bundle));
}

}  // namespace
}  // namespace measurement
