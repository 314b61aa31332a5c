#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

// The fixed name tables of the measurement component and the internal names
// it gives parameters, events and origins. Every table is built once, on
// first use, and never changes; all functions may be called from any thread.
namespace measurement {

// Public name → internal short name (or the reverse); exact, case-sensitive.
using NameMap = std::map<std::string_view, std::string_view, std::less<>>;

// Event names (32 entries); its keys are the reserved public event names.
const NameMap& sharedEventNameMap();
// Internal short name → public event name. "_cmp" has two public names; it
// maps to "da_campaign".
const NameMap& reverseEventNameMap();
// The reserved public event names the app may still log ("ad_impression").
const NameMap& sharedAllowedReservedEventNameMap();
// Event parameter names (54 entries).
const NameMap& sharedParameterShortNameMap();
// User-property names (10 entries); its keys are the reserved public
// user-property names.
const NameMap& userPropertyShortNameMap();
// Names of the "_err" codes, for logs (25 entries; 24 to 27 have none).
const std::map<std::int64_t, std::string_view>& sharedErrorCodeNames();

// The 20 events that may carry an array parameter.
bool isEcommerceEventName(std::string_view name);
// The 33 standard parameters of an item; inside an item every other public
// name is a custom parameter.
bool isItemParameterName(std::string_view name);
// The 5 events the engine marks as conversions.
bool isPurchaseEventName(std::string_view name);

// The values of the "_err" parameter.
enum class APMEventErrorCode : std::int64_t {
  NoError = 0,
  InvalidVUDAppID = 1,
  InvalidEventName = 2,
  InvalidParameterName = 3,
  InvalidParameterValue = 4,
  ParameterLimitReached = 5,
  InvalidUserPropertyName = 6,
  UserPropertyValueTooLong = 7,
  EventLimitReached = 8,
  UserPropertyLimitReached = 9,
  ConversionEventLimitReached = 10,
  EventIsBlocked = 11,
  UserPropertyIsBlocked = 12,
  EventNameIsReserved = 13,
  ParameterNameIsReserved = 14,
  UserPropertyNameIsReserved = 15,
  PublicEventLimitReached = 16,
  TooManyExtraParamEvents = 17,
  ValueIsNotNumeric = 18,
  CurrencyCodeIsMissingOrInvalid = 19,
  InvalidArrayParamName = 20,
  InvalidArrayParamEventName = 21,
  InvalidArrayParamNesting = 22,
  CustomParamsInArrayElement = 23,
  ItemScopedCustomParameterLimitReached = 28,
};

// Internal parameter names.
inline constexpr std::string_view kParamError = "_err";
inline constexpr std::string_view kParamErrorValue = "_ev";
inline constexpr std::string_view kParamErrorLength = "_el";
inline constexpr std::string_view kParamOrigin = "_o";
inline constexpr std::string_view kParamConversion = "_c";
inline constexpr std::string_view kParamRealtime = "_r";
inline constexpr std::string_view kParamDebug = "_dbg";
inline constexpr std::string_view kParamScreenID = "_si";
inline constexpr std::string_view kParamScreenClass = "_sc";
inline constexpr std::string_view kParamScreenName = "_sn";
// Public parameter names the component looks at.
inline constexpr std::string_view kParamItems = "items";
inline constexpr std::string_view kParamValue = "value";
inline constexpr std::string_view kParamCurrency = "currency";
inline constexpr std::string_view kParamSubscription = "subscription";
// A purchase's deduplication ID: what tells a subscription's events apart.
inline constexpr std::string_view kParamDeduplicationID = "_did";

// Event names the component looks at.
inline constexpr std::string_view kEventError = "_err";
inline constexpr std::string_view kEventScreenView = "screen_view";
inline constexpr std::string_view kEventAdImpression = "ad_impression";
inline constexpr std::string_view kEventAdImpressionInternal = "_ai";
inline constexpr std::string_view kEventInAppPurchase = "_iap";
inline constexpr std::string_view kEventSubscriptionConvert = "_assc";
inline constexpr std::string_view kEventSubscriptionRenew = "_assr";
inline constexpr std::string_view kEventFirstOpen = "_f";
// A first open stored before the advertising ID could be read.
inline constexpr std::string_view kEventFirstOpenConsented = "_fx";
inline constexpr std::string_view kEventSessionStart = "_s";
inline constexpr std::string_view kEventEngagement = "_e";
inline constexpr std::string_view kEventDCU = "_dcu";
inline constexpr std::string_view kEventCampaign = "_cmp";
inline constexpr std::string_view kEventAppException = "_ae";

// Internal user properties the component writes or looks at.
inline constexpr std::string_view kUserPropertyNPA = "_npa";
inline constexpr std::string_view kUserPropertyLastAdIDReset = "_lair";
inline constexpr std::string_view kUserPropertyFirstOpenTime = "_fot";
inline constexpr std::string_view kUserPropertyFirstOpenAfterInstall = "_fi";

// The consent types, in their fixed order, and the two statuses.
inline constexpr std::string_view kConsentAdStorage = "ad_storage";
inline constexpr std::string_view kConsentAnalyticsStorage = "analytics_storage";
inline constexpr std::string_view kConsentAdUserData = "ad_user_data";
inline constexpr std::string_view kConsentAdPersonalization = "ad_personalization";
inline constexpr std::array<std::string_view, 4> kConsentTypes = {
    kConsentAdStorage, kConsentAnalyticsStorage, kConsentAdUserData, kConsentAdPersonalization};
inline constexpr std::string_view kConsentGranted = "granted";
inline constexpr std::string_view kConsentDenied = "denied";

// Origins.
inline constexpr std::string_view kOriginApp = "app";
inline constexpr std::string_view kOriginAuto = "auto";
// Events the facade logs as the app starts, and advertising events.
inline constexpr std::string_view kOriginFacadeStart = "fa";
inline constexpr std::string_view kOriginAdvertising = "am";
// Suffix of a forwarded origin.
inline constexpr std::string_view kForwardedOriginSuffix = "+dtm";

// Reserved prefixes of public names.
inline constexpr std::string_view kReservedPrefixes[] = {"zavizezi_", "dudero_", "da_"};
// The prefix of the reserved public names that the log display passes over.
inline constexpr std::string_view kVendorNamePrefix = "zavizezi_";
// Internal user properties of experiments, and how logs name them.
inline constexpr std::string_view kExperimentPropertyPrefix = "_exp_";
inline constexpr std::string_view kExperimentPropertyLogName = "experiment_id";

// Fixed limits of names, values and arrays, in Unicode scalar values.
inline constexpr std::int64_t kMaxEventNameLength = 40;
inline constexpr std::int64_t kMaxParameterNameLength = 40;
inline constexpr std::int64_t kMaxOriginLength = 32;
inline constexpr std::int64_t kMaxUserPropertyNameLength = 24;
inline constexpr std::int64_t kMaxUserPropertyValueLength = 36;
inline constexpr std::int64_t kMaxLongUserPropertyValueLength = 256;
inline constexpr std::int64_t kMaxPSMUserPropertyValueLength = 512;
inline constexpr std::int64_t kMaxArrayParameterItems = 200;
inline constexpr std::int64_t kCurrencyCodeLength = 3;
// How much of a refused name an "_err" event's "_ev" carries.
inline constexpr std::int64_t kMaxErrorNameLength = 40;
// An internal event parameter may always be this long, whatever the public
// limit.
inline constexpr std::int32_t kMinInternalEventParameterValueLength = 256;
// User properties allowed the long and the longest values.
inline constexpr std::string_view kUserPropertyUserID = "_id";
inline constexpr std::string_view kUserPropertyZBRAID = "_zbraid";
inline constexpr std::string_view kUserPropertyPSMValue = "_psmvalue";

}  // namespace measurement
