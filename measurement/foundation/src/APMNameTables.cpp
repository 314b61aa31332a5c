/*
 * Translates public analytics names to their short internal forms and answers membership questions
 * about ecommerce, item and purchase names. The constant arrays are the source of truth; each map
 * accessor builds its map from one of them on the first call and then returns a reference to that
 * same map. Maps and arrays hold string views into literals, so the names they hand out stay valid
 * for the whole run. The predicates scan their arrays directly.
 */
#include "measurement/foundation/APMNameTables.h"

#include "platform/foundation/NoDestructor.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

namespace measurement {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Public names are unique here but internal ones are not: "zavizezi_campaign" and "da_campaign"
// both give "_cmp". Their relative order decides what reverseEventNameMap returns, so moving the
// first below the second would change that result. Adding a row also makes sanitizeEventParameters
// treat that public name as an internal event.
constexpr Pair kEventNames[] = {
    {"adunit_exposure", "_xu"},
    {"ad_activeview", "_aa"},
    {"ad_click", "_ac"},
    {"ad_exposure", "_xa"},
    {"ad_impression", "_ai"},
    {"ad_query", "_aq"},
    {"ad_reward", "_ar"},
    {"app_clear_data", "_cd"},
    {"app_exception", "_ae"},
    {"app_remove", "_ui"},
    {"app_store_refund", "_asr"},
    {"app_store_subscription_cancel", "_asse"},
    {"app_store_subscription_convert", "_assc"},
    {"app_store_subscription_renew", "_assr"},
    {"app_update", "_au"},
    {"app_upgrade", "_ug"},
    {"error", "_err"},
    {"zavizezi_campaign", "_cmp"},
    {"first_open", "_f"},
    {"first_visit", "_v"},
    {"da_campaign", "_cmp"},
    {"da_extra_parameter", "_ep"},
    {"in_app_purchase", "_iap"},
    {"notification_dismiss", "_nd"},
    {"notification_foreground", "_nf"},
    {"notification_open", "_no"},
    {"notification_receive", "_nr"},
    {"os_update", "_ou"},
    {"screen_view", "_vs"},
    {"session_start", "_s"},
    {"session_start_with_rollout", "_ssr"},
    {"user_engagement", "_e"},
};

// Repeats a row of kEventNames, so a change to the short form of "ad_impression" has to be made in
// both arrays.
constexpr Pair kAllowedReservedEventNames[] = {{"ad_impression", "_ai"}};

// Many parameters have a "zavizezi_" and a "da_" spelling with one short form, such as "_sn" for
// both screen names, so a short form does not identify a single public name. Short forms are
// unique to a kind of name at best: "_ai" is the ad unit here but the "ad_impression" event in
// kEventNames. Look a name up in the table for its own kind.
constexpr Pair kParameterNames[] = {
    {"ad_event_id", "_aeid"},
    {"ad_unit_id", "_ai"},
    {"app_in_background", "_aib"},
    {"deferred_analytics_collection", "_dac"},
    {"engagement_time_msec", "_et"},
    {"exposure_time", "_xt"},
    {"zavizezi_conversion", "_c"},
    {"da_conversion", "_c"},
    {"zavizezi_debug", "_dbg"},
    {"da_debug", "_dbg"},
    {"zavizezi_error", "_err"},
    {"da_error", "_err"},
    {"zavizezi_error_length", "_el"},
    {"da_error_length", "_el"},
    {"zavizezi_error_value", "_ev"},
    {"da_error_value", "_ev"},
    {"zavizezi_event_origin", "_o"},
    {"da_event_origin", "_o"},
    {"zavizezi_feature_rollouts", "_ffr"},
    {"zavizezi_previous_class", "_pc"},
    {"da_previous_class", "_pc"},
    {"zavizezi_previous_id", "_pi"},
    {"da_previous_id", "_pi"},
    {"zavizezi_previous_screen", "_pn"},
    {"da_previous_screen", "_pn"},
    {"zavizezi_realtime", "_r"},
    {"da_realtime", "_r"},
    {"zavizezi_screen", "_sn"},
    {"da_screen", "_sn"},
    {"zavizezi_screen_class", "_sc"},
    {"da_screen_class", "_sc"},
    {"zavizezi_screen_id", "_si"},
    {"da_screen_id", "_si"},
    {"da_dedupe_id", "_did"},
    {"da_event_id", "_eid"},
    {"da_event_name", "_en"},
    {"da_extra_params_ct", "_epc"},
    {"da_group_name", "_gn"},
    {"da_index", "_i"},
    {"da_list_length", "_ll"},
    {"message_id", "_nmid"},
    {"message_name", "_nmn"},
    {"message_time", "_nmt"},
    {"message_tracking_id", "_nmtid"},
    {"message_type", "_nmc"},
    {"message_device_time", "_ndt"},
    {"previous_app_version", "_pv"},
    {"previous_first_open_count", "_pfo"},
    {"previous_vud_app_id", "_pvud"},
    {"previous_os_version", "_po"},
    {"session_id", "_sid"},
    {"session_number", "_sno"},
    {"topic", "_nt"},
    {"update_with_analytics", "_uwa"},
};

// "_sid" and "_sno" also occur in kParameterNames, where they belong to "session_id" and
// "session_number" without the "da_" prefix used here.
constexpr Pair kUserPropertyNames[] = {
    {"zavizezi_last_notification", "_ln"},
    {"first_open_after_install", "_fi"},
    {"first_open_time", "_fot"},
    {"da_session_id", "_sid"},
    {"da_session_number", "_sno"},
    {"last_advertising_id_reset", "_lair"},
    {"last_deep_link_referrer", "_ldl"},
    {"lifetime_user_engagement", "_lte"},
    {"session_user_engagement", "_se"},
    {"user_id", "_id"},
};

// The codes jump from 23 to 28, so a position in this array is not a code. Lookups have to go
// through the map from sharedErrorCodeNames, keyed by the number itself.
constexpr std::pair<std::int64_t, std::string_view> kErrorCodeNames[] = {
    {0, "NoError"},
    {1, "InvalidVUDAppID"},
    {2, "InvalidEventName"},
    {3, "InvalidParameterName"},
    {4, "InvalidParameterValue"},
    {5, "ParameterLimitReached"},
    {6, "InvalidUserPropertyName"},
    {7, "UserPropertyValueTooLong"},
    {8, "EventLimitReached"},
    {9, "UserPropertyLimitReached"},
    {10, "ConversionEventLimitReached"},
    {11, "EventIsBlocked"},
    {12, "UserPropertyIsBlocked"},
    {13, "EventNameIsReserved"},
    {14, "ParameterNameIsReserved"},
    {15, "UserPropertyNameIsReserved"},
    {16, "PublicEventLimitReached"},
    {17, "TooManyExtraParamEvents"},
    {18, "ValueIsNotNumeric"},
    {19, "CurrencyCodeIsMissingOrInvalid"},
    {20, "InvalidArrayParamName"},
    {21, "InvalidArrayParamEventName"},
    {22, "InvalidArrayParamNesting"},
    {23, "CustomParamsInArrayElement"},
    {28, "ItemScopedCustomParameterLimitReached"},
};

constexpr std::string_view kEcommerceEventNames[] = {
    "add_payment_info", "add_shipping_info", "add_to_cart",        "add_to_wishlist",
    "begin_checkout",   "purchase",          "refund",             "remove_from_cart",
    "select_item",      "select_promotion",  "view_cart",          "view_item",
    "view_item_list",   "view_promotion",    "ecommerce_purchase", "checkout_progress",
    "purchase_refund",  "select_content",    "set_checkout_option", "view_search_results",
};

// These names are free of charge inside array items: countCustomParameters skips them there, and
// trimParametersToLimit never removes them from an item. Adding a name here therefore lets items
// carry it without using up the custom parameter limit, while at event level it still counts.
constexpr std::string_view kItemParameterNames[] = {
    "affiliation",    "coupon",         "creative_name",  "creative_slot",  "currency",
    "discount",       "index",          "item_id",        "item_brand",     "item_category",
    "item_category2", "item_category3", "item_category4", "item_category5", "item_list_name",
    "item_list_id",   "item_name",      "item_variant",   "location_id",    "payment_type",
    "price",          "promotion_id",   "promotion_name", "quantity",       "shipping",
    "shipping_tier",  "tax",            "transaction_id", "value",          "checkout_step",
    "checkout_option", "item_list",     "item_location_id",
};

// Mixes public names with internal ones. "_iap" matches but its public form "in_app_purchase" does
// not, so the answer depends on whether a name has been translated before the check.
// "purchase_refund" is an ecommerce name yet is not listed here.
constexpr std::string_view kPurchaseEventNames[] = {"ecommerce_purchase", "_f", "_iap", "purchase",
                                                    "refund"};

NameMap makeMap(std::span<const Pair> pairs) { return NameMap(pairs.begin(), pairs.end()); }

// Matches whole names exactly, including case. The scan is linear and needs no sorting, so new
// names may go anywhere in the arrays.
bool contains(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

const NameMap& sharedEventNameMap() {
  static const NameMap map = makeMap(kEventNames);
  return map;
}

const NameMap& reverseEventNameMap() {
  // Assignment through the index operator overwrites: "_cmp" is first set to "zavizezi_campaign"
  // and then to "da_campaign", which is what callers get.
  static const NameMap map = [] {
    NameMap reverse;
    // Later pairs win, so "_cmp" keeps the second of its public names.
    for (const auto& [publicName, internalName] : kEventNames) reverse[internalName] = publicName;
    return reverse;
  }();
  return map;
}

const NameMap& sharedAllowedReservedEventNameMap() {
  static const NameMap map = makeMap(kAllowedReservedEventNames);
  return map;
}

const NameMap& sharedParameterShortNameMap() {
  static const NameMap map = makeMap(kParameterNames);
  return map;
}

const NameMap& userPropertyShortNameMap() {
  static const NameMap map = makeMap(kUserPropertyNames);
  return map;
}

const std::map<std::int64_t, std::string_view>& sharedErrorCodeNames() {
  static const platform::NoDestructor<std::map<std::int64_t, std::string_view>> map(
      std::begin(kErrorCodeNames), std::end(kErrorCodeNames));
  return *map;
}

bool isEcommerceEventName(std::string_view name) { return contains(kEcommerceEventNames, name); }
bool isItemParameterName(std::string_view name) { return contains(kItemParameterNames, name); }
bool isPurchaseEventName(std::string_view name) { return contains(kPurchaseEventNames, name); }

}  // namespace measurement
