#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace measurement {

// The consent types, in their fixed order, and the two statuses.
inline constexpr std::string_view kConsentAdStorage = "ad_storage";
inline constexpr std::string_view kConsentAnalyticsStorage = "analytics_storage";
inline constexpr std::string_view kConsentAdUserData = "ad_user_data";
inline constexpr std::string_view kConsentAdPersonalization = "ad_personalization";
inline constexpr std::array<std::string_view, 4> kConsentTypes = {kConsentAdStorage, kConsentAnalyticsStorage,
                                                                  kConsentAdUserData, kConsentAdPersonalization};
inline constexpr std::string_view kConsentGranted = "granted";
inline constexpr std::string_view kConsentDenied = "denied";

// The wire numbers of types (1 to 4, in the order above) and statuses (1
// granted, 2 denied); nothing for any other number.
std::optional<std::string_view> consentTypeName(std::int32_t number);
std::optional<std::string_view> consentStatusName(std::int32_t number);

}  // namespace measurement
