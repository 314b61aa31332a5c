#pragma once

// Fixed keys and names of the application's shell and screens: preferences,
// notifications, remote-config keys, analytics events, interface files,
// texts and images. One place, so the shell and the screens cannot drift
// apart on a spelling.
namespace shell {

// Keys of the standard preferences.
namespace prefs {
inline constexpr const char* kIsOnboardingFinished = "isOnboardingFinished";
inline constexpr const char* kIsDsgvoAccepted = "isDsgvoAccepted";
inline constexpr const char* kIsVideoDsgvoAccepted = "isVideoDsgvoAccepted";
inline constexpr const char* kCounterForRating = "counterForRating";
inline constexpr const char* kIsRatingAlreadyDone = "isRatingAlreadyDone";
inline constexpr const char* kCountQuexAdsPresented = "countQuexAdsPresented";
// The history of calculations and its two single slots.
inline constexpr const char* kCalculations = "Calculations";
inline constexpr const char* kCurrentSelectedCalculation = "CurrentSelectedCalculation";
inline constexpr const char* kCurrentCalculation = "CurrentCalculation";
// Set at every launch once the first-start example has been considered.
inline constexpr const char* kExampleCalculationSeeded = "isExampleCalculationSeeded";
}  // namespace prefs

// Names of the notifications posted on the process context's centre.
namespace notifications {
inline constexpr const char* kDidLoadMenu = "didLoadMenu";
inline constexpr const char* kDidLoadQuexAds = "didLoadQuexAds";
inline constexpr const char* kDidLoadOffers = "didLoadOffers";
inline constexpr const char* kDidLoadUmpReferenceData = "didLoadUmpReferenceData";
inline constexpr const char* kDidLoadVideoTutorialsData = "didLoadVideoTutorialsData";
inline constexpr const char* kClearCurrentCalculation = "ClearCurrentCalculationNotification";
}  // namespace notifications

// The remote configuration: its five keys, each holding one JSON document,
// and the package's fallback catalogue.
namespace remote {
inline constexpr const char* kApps = "apps";
inline constexpr const char* kAds = "ads";
inline constexpr const char* kOffers = "offers";
inline constexpr const char* kUmpReferenceData = "umpReferenceData";
inline constexpr const char* kVideoTutorials = "videoTutorials";
inline constexpr const char* kDefaultsResource = "RemoteConfigDefaults";
inline constexpr const char* kDefaultsExtension = "plist";
// Seconds a fetched configuration counts as fresh.
inline constexpr double kFetchExpiration = 21600;
}  // namespace remote

// The video service whose links the tutorial configuration carries: its
// scheme and web host, which both link forms begin with.
namespace videos {
inline constexpr const char* kServiceOrigin = "https://videos.pellor.example";
// The two link forms: the origin, one of these paths, then the video's
// identifier (a watch link may go on with "&"-joined query parts).
inline constexpr const char* kWatchPath = "/watch?v=";
inline constexpr const char* kShortsPath = "/shorts/";
}  // namespace videos

// Links of our own.
namespace links {
// The invitation to the community chat channel the side menu offers.
inline constexpr const char* kCommunityInvitation = "https://chat.pellor.example/invite/pellor";
}  // namespace links

// Analytics events and their parameters.
namespace events {
inline constexpr const char* kTappedMenuButton = "tapped_menu_button";
inline constexpr const char* kTappedMenuCalculate = "tapped_menu_calculate";
inline constexpr const char* kTappedMenuHistory = "tapped_menu_history";
inline constexpr const char* kTappedOnboarding = "tapped_onboarding";
inline constexpr const char* kTappedPrivacyPolicy = "tapped_privacy_policy";
inline constexpr const char* kTappedDiscord = "tapped_discord";
inline constexpr const char* kTappedRateApp = "tapped_rate_app";
inline constexpr const char* kTappedAppLink = "Tapped App Link";
inline constexpr const char* kTappedHistoryClear = "tapped_history_clear";
inline constexpr const char* kTappedHistoryDeleteSingleCalc = "tapped_history_delete_single_calc";
inline constexpr const char* kTappedHistoryItem = "tapped_history_item";
inline constexpr const char* kQuexAdsPresented = "quexAds_presented";
inline constexpr const char* kQuexAdsClosedAds = "quexAds_closedAds";
inline constexpr const char* kQuexAdsOpenedAdProduct = "quexAds_openedAdProduct";
inline constexpr const char* kTappedRatedApp = "tapped_rated_app";
inline constexpr const char* kTappedRatedAppCancel = "tapped_rated_app_cancel";
inline constexpr const char* kQuexCalculate = "quex_calculate";
inline constexpr const char* kTappedClear = "tapped_clear";
inline constexpr const char* kQuexGotError = "quex_got_error";
inline constexpr const char* kQuexTappedShare = "quex_tapped_share";
inline constexpr const char* kTappedRatingInMenu = "Tapped Rating in Menu";

inline constexpr const char* kParamQuexApp = "quexApp";
inline constexpr const char* kParamHasApp = "has_app";
inline constexpr const char* kParamCalcCount = "calc_count";
inline constexpr const char* kParamCalcParameters = "calc_parameters";
inline constexpr const char* kParamLatexString = "latex_string";
inline constexpr const char* kParamSendingApp = "sendingApp";
inline constexpr const char* kParamQuexAdId = "quexAdId";
inline constexpr const char* kParamCountQuexAdsPresented = "countQuexAdsPresented";
inline constexpr const char* kParamApp = "app";
inline constexpr const char* kParamRating = "rating";
inline constexpr const char* kParamSolutionSteps = "solutionSteps";
inline constexpr const char* kParamSolutionStepsCount = "solutionStepsCount";
inline constexpr const char* kParamErrorCase = "error_case";
// The code this application sends as "app" with a rating.
inline constexpr const char* kRatingAppCode = "pl";
// The value of a parameter whose source is missing.
inline constexpr const char* kUnknownValue = "unknown";
}  // namespace events

// Storyboards, their scenes (named after their classes), nibs and the
// reuse identifiers of cells.
namespace scenes {
inline constexpr const char* kMainStoryboard = "Main";
inline constexpr const char* kSolutionStoryboard = "SolutionViewController";
inline constexpr const char* kCalculateViewController = "CalculateViewController";
inline constexpr const char* kLeftViewController = "LeftViewController";
inline constexpr const char* kHistoryTableViewController = "HistoryTableViewController";
inline constexpr const char* kSolutionViewController = "SolutionViewController";
inline constexpr const char* kManualViewController = "ManualViewController";
inline constexpr const char* kRatingViewController = "RatingViewController";
// The promotion screen's scene, in a storyboard of its own name.
inline constexpr const char* kQuexAdsStoryboard = "QuexAdsViewController";
inline constexpr const char* kQuexAdsViewController = "QuexAdsViewController";
inline constexpr const char* kVideoCollectionTableViewCellNib = "VideoCollectionTableViewCell";
inline constexpr const char* kVideoCollectionViewCellNib = "VideoCollectionViewCell";
inline constexpr const char* kVideoCollectionTableViewCellId = "videoCollectionTableViewCell";
inline constexpr const char* kVideoCollectionViewCellId = "videoCollectionViewCell";
inline constexpr const char* kHistoryCellId = "historyCell";
inline constexpr const char* kAddCellTableViewCellNib = "AddCellTableViewCell";
inline constexpr const char* kSolutionStepCellId = "solutionStepCell";
inline constexpr const char* kSelectionPopupTableViewController = "SelectionPopupTableViewController";
inline constexpr const char* kDefaultCellId = "DefaultCell";
inline constexpr const char* kMenuCellId = "cell";
}  // namespace scenes

// Keys of the package's string table; a missing key shows as itself.
namespace texts {
// The one button of an alert given no actions; not looked up.
inline constexpr const char* kOk = "OK";
inline constexpr const char* kNoInternet = "noInternet";
inline constexpr const char* kInput = "Input";
inline constexpr const char* kResult = "Result";
inline constexpr const char* kHistory = "History";
inline constexpr const char* kAssistance = "Assistance";
// Side menu rows and headers.
inline constexpr const char* kCalculateTitle = "Calculate Title";
inline constexpr const char* kIntroduction = "introduction";
inline constexpr const char* kPrivacyPolicy = "privacyPolicy";
inline constexpr const char* kDiscord = "Discord";
inline constexpr const char* kRateThisApp = "Rate this App";
inline constexpr const char* kVisitUs = "Visit us:";
inline constexpr const char* kAllInOne = "All in one:";
inline constexpr const char* kOtherApps = "Other apps:";
// Clearing the history.
inline constexpr const char* kClearHistory = "Clear History";
inline constexpr const char* kClearHistoryMessage = "Are you sure to delete your whole history?";
inline constexpr const char* kClear = "Clear";
inline constexpr const char* kCancel = "Cancel";
// Consent dialogs.
inline constexpr const char* kDsgvoTitlePro = "dsgvoTitlePro";
inline constexpr const char* kDsgvoTextPro = "dsgvoTextPro";
inline constexpr const char* kDsgvoAccept = "dsgvoAccept";
inline constexpr const char* kDsgvoDecline = "dsgvoDecline";
inline constexpr const char* kDsgvoVideoTitle = "dsgvoVideoTitle";
inline constexpr const char* kDsgvoVideoText = "dsgvoVideoText";
// Onboarding buttons, and the placeholder for the application's name.
inline constexpr const char* kNext = "next";
inline constexpr const char* kLetsStart = "letsStart";
inline constexpr const char* kAppNamePlaceholder = "§appname";
// Input errors of the calculate page with their own handling; "%0" and
// "%1" in their texts stand for the arguments that follow the key.
inline constexpr const char* kOppositionError = "oppositionError";
inline constexpr const char* kMustBeBiggerThanXAndLessThanY = "mustBeBiggerThanXAndLessThanY";
inline constexpr const char* kMustBeGreatherThanX = "mustBeGreatherThanX";
inline constexpr const char* kMustBeLessThanX = "mustBeLessThanX";
// The alert shown while the solution is captured for sharing.
inline constexpr const char* kSharingImageQualityTitle = "sharingImageQualityTitle";
inline constexpr const char* kSharingImageQualityText = "sharingImageQualityText";
// The promotion button's title; "§" stands for the discount.
inline constexpr const char* kGrabAdsDiscountForPercentage = "grabAdsDiscountForPercentage";
inline constexpr const char* kDiscountMark = "§";
}  // namespace texts

// Accessibility identifiers that tests and assistive tools find views by.
namespace accessibility {
inline constexpr const char* kCloseManualButton = "closeManualButton";
// The toolbar's button that opens the side menu.
inline constexpr const char* kMenuButton = "toolbarMenuButton";
}  // namespace accessibility

// View tags with a meaning of their own.
namespace tags {
// The five theme colours, in this order: dark amber, yellow, amber, pink,
// crimson.
inline constexpr int kThemeFirst = 101;
inline constexpr int kThemeLast = 105;
// Dimmed: less opaque in the dark style.
inline constexpr int kDimming = 200;
// The loading overlay in the key window.
inline constexpr int kLoadingOverlay = 8989;
// A toast: a window that shows only part of the screen finds it by this tag
// to bring it into view.
inline constexpr int kToast = 8990;
}  // namespace tags

// Named faces and their sizes.
namespace fonts {
inline constexpr const char* kAvenirBook = "Avenir-Book";
inline constexpr const char* kAvenirMedium = "Avenir-Medium";
inline constexpr const char* kAvenirHeavy = "Avenir-Heavy";
inline constexpr double kTabItemSize = 14;
inline constexpr double kToastSize = 14;
inline constexpr double kStepTitleSize = 14;
inline constexpr double kToolbarTitleSize = 20;
}  // namespace fonts

// Images of the package and symbol images.
namespace images {
inline constexpr const char* kManualImage = "plr_info";
inline constexpr const char* kLockOpen = "lock.open.fill";
inline constexpr const char* kLock = "lock.fill";
inline constexpr const char* kClose = "xmark";
// The promotion pictures of the package carry this base name and a
// language suffix ("_en", "_de").
inline constexpr const char* kPromotionExample = "promo_pellor";
}  // namespace images

}  // namespace shell
