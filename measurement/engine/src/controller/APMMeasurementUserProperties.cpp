// The controller's user properties: the entry points that hop onto the
// worker queue, the write with its per-origin limits, removal, the session
// ID query and the "_npa" property kept in step with consent.

#include "measurement/engine/APMMeasurement.h"

#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMLogDisplay.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMParameterSanitizer.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/dispatch/GlobalQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"

#include <cctype>
#include <cmath>
#include <variant>

namespace measurement {

namespace {

constexpr std::string_view kSessionIDProperty = "_sid";
constexpr std::string_view kPlistAllowAdPersonalizationKey =
    "DUDERO_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS";
// Every origin may keep this many non-public properties; public ones are
// limited by the configuration instead.
constexpr std::int64_t kMaxUserPropertiesPerOrigin = 25;
constexpr std::int64_t kUserPropertyLimitReachedError = 9;
constexpr std::int64_t kSessionIDErrorCode = 13;

// Diagnostic sources of the ad-personalization consent set from "_npa".
constexpr int kDiagnosticFromAllowPersonalizedAds = 5;
constexpr int kDiagnosticFromPlist = 3;
constexpr int kDiagnosticFromDefaults = 1;
// Set when a stored "_npa" has been removed because no source gives a value any more.
constexpr int kDiagnosticNone = 0;

std::shared_ptr<APMMonitor> log() {
  return currentMonitor();
}

// An error counts as set when it differs from a default-constructed one. The queries below use
// this to tell a row that does not exist from a read that failed, since both come back as no
// attribute.
bool failed(const Error& error) {
  return !(error == Error{});
}

// Answers reach callers on a queue of no one's: never on the caller's own
// thread, and never on the worker queue they may be waiting for.
void deliver(std::function<void()> block) {
  platform::globalQueue(platform::QueuePriority::Background).async(std::move(block));
}

// The integer a stored numeric value holds; nothing for text.
std::optional<std::int64_t> integerOf(const APMValue& value) {
  if (value.isInt64()) return value.int64Value();
  // NaN and infinity are refused, and 9.2e18 lies just under the 64-bit maximum of about 9.223e18:
  // casting a double outside the target's range is undefined. What passes is cut towards zero, so
  // 1.9 gives 1 and -0.5 gives 0.
  if (value.isDouble() && std::isfinite(value.doubleValue()) &&
      std::fabs(value.doubleValue()) < 9.2e18) {
    return static_cast<std::int64_t>(value.doubleValue());
  }
  return std::nullopt;
}

std::string lowercased(std::string text) {
  // The detour through unsigned char is needed because std::tolower is undefined for negative
  // values other than EOF, which a plain char can hold for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

// --- Entry points ---

void APMMeasurement::setUserAttribute(std::optional<APMUserAttribute> attribute) {
  if (!attribute) {
    log()->logWithLevel(3, 23079, "Attempted to set nil user property");
    return;
  }
  // The block holds a weak reference, so a queued write does not keep the controller alive. If the
  // controller is gone by the time the block runs, the write is dropped without a log line.
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID(
      "APMMeasurement:2830", [weak, attribute = std::move(*attribute)] {
        if (auto controller = weak.lock()) controller->setUserAttributeOnWorkerQueue(attribute);
      });
}

// Takes a whole attribute, but the row is found by its name when the removal is applied; value and
// origin play no part in it.
void APMMeasurement::removeUserAttribute(std::optional<APMUserAttribute> attribute) {
  if (!attribute) {
    log()->logWithLevel(3, 23074, "Attempted to remove nil user property");
    return;
  }
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID(
      "APMMeasurement:2785", [weak, attribute = std::move(*attribute)] {
        if (auto controller = weak.lock()) controller->removeUserAttributeOnWorkerQueue(attribute);
      });
}

// The callback gets no attribute in three cases alike: the controller is gone, it has no database,
// or the query finds nothing. A query that also reports an error is logged, but the caller is not
// told the difference.
void APMMeasurement::userAttributeWithName(std::string name, UserAttributeCallback callback) {
  if (!callback) {
    log()->logWithLevel(0, 23088, "userAttributeWithName callback is nil");
    return;
  }
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID(
      "APMMeasurement:2972", [weak, name = std::move(name), callback = std::move(callback)] {
        std::optional<APMUserAttribute> attribute;
        // The controller is let go before the answer: a caller that drops
        // its own reference once answered must not leave the last one here.
        if (auto controller = weak.lock(); controller && controller->database_) {
          Error error;
          attribute = controller->database_->userAttributeWithName(name, &error);
          if (!attribute && failed(error)) {
            log()->logWithLevel(1, 23089, "Unable to get user attribute by name. Name",
                                userAttributeNameForLog(name), error);
          }
        }
        deliver([callback, attribute = std::move(attribute)] { callback(attribute); });
      });
}

void APMMeasurement::userPropertiesIncludingInternal(bool includingInternal,
                                                     UserPropertiesCallback callback) {
  if (!callback) {
    log()->logWithLevel(0, 23090, "Unable to retrieve user properties. Callback is nil");
    return;
  }
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID(
      "APMMeasurement:3027", [weak, includingInternal, callback = std::move(callback)] {
        // Declared outside the checks so that the callback is answered in any case: a missing
        // controller, a missing database or a failed read reaches it as an empty dictionary.
        platform::plist::Dictionary properties;
        if (auto controller = weak.lock(); controller && controller->database_) {
          Error error;
          auto stored = controller->database_->userAttributesIncludingInternal(includingInternal,
                                                                               &error);
          if (!stored) {
            log()->logWithLevel(1, 23091, "Unable to retrieve user properties. Error", error);
          } else {
            for (const APMUserAttribute& property : *stored) {
              const APMValue& value = property.value();
              // One nameless property is logged and skipped; the others are still returned.
              if (property.name().empty()) {
                log()->logWithLevel(3, 23092,
                                    "Cannot add invalid public user property name or value.");
                continue;
              }
              // The stored type is kept, so an integer does not turn into a double on the way out.
              // A value of any other kind is left out of the answer without a log line.
              if (value.isString()) {
                properties.insert_or_assign(property.name(),
                                            platform::plist::Value(*value.stringValue()));
              } else if (value.isDouble()) {
                properties.insert_or_assign(property.name(),
                                            platform::plist::Value(value.doubleValue()));
              } else if (value.isInt64()) {
                properties.insert_or_assign(property.name(),
                                            platform::plist::Value(value.int64Value()));
              }
            }
          }
        }
        deliver([callback, properties = std::move(properties)] { callback(properties); });
      });
}

// The origin has to be non-empty but does not change the answer, which is the fixed 25; the
// configured limit for public properties is not reported here. No controller state is read, so the
// worker queue is not involved.
void APMMeasurement::maxUserPropertiesForOrigin(std::string_view origin,
                                                std::function<void(std::int64_t)> callback) {
  if (origin.empty()) {
    log()->logWithLevel(0, 23093, "Origin for querying MaxUserProperties cannot be nil");
    return;
  }
  if (!callback) {
    log()->logWithLevel(0, 23094, "MaxUserProperties callback cannot be nil. Origin",
                        std::string(origin));
    return;
  }
  deliver([callback = std::move(callback)] { callback(kMaxUserPropertiesPerOrigin); });
}

void APMMeasurement::sessionIDWithCompletion(SessionIDCompletion completion) {
  if (!completion) return;
  std::weak_ptr<APMMeasurement> weak = weak_from_this();
  scheduler_->scheduleOnWorkerQueueBlockID(
      "APMMeasurement:3183",
      [weak, completion = std::move(completion)] { sessionIDOnWorkerQueue(weak, completion); });
}

void APMMeasurement::sessionIDOnWorkerQueue(const std::weak_ptr<APMMeasurement>& weak,
                                            const SessionIDCompletion& completion) {
  // The ID, or why there is none. The controller is let go before the
  // completion runs, as for the queries.
  auto answer = [&weak]() -> std::variant<std::int64_t, std::string_view> {
    auto controller = weak.lock();
    if (!controller) return "Analytics deallocated";
    // The first reason that holds is the one reported: a disabled controller whose session has
    // also expired answers "Analytics disabled".
    if (!controller->isEnabled()) return "Analytics disabled";
    if (controller->sessionReporter_ && controller->sessionReporter_->isSessionExpired()) {
      return "Session expired";
    }
    if (controller->database_) {
      if (auto property =
              controller->database_->userAttributeWithName(kSessionIDProperty, nullptr)) {
        // A stored value without an integer form, such as text, falls through to "Session ID not
        // found". So does a failed read, because its error is not asked for.
        if (auto sessionID = integerOf(property->value())) return *sessionID;
      }
    }
    return "Session ID not found";
  }();
  if (const auto* sessionID = std::get_if<std::int64_t>(&answer)) {
    completion(*sessionID, std::nullopt);
  } else {
    // The 0 is a filler; the error is what tells the caller that there is no ID.
    completion(0, apmErrorWithCode(kSessionIDErrorCode, std::get<std::string_view>(answer)));
  }
}

// --- Writing and removing ---

void APMMeasurement::setUserAttributeOnWorkerQueue(const APMUserAttribute& attribute) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("setUserAttributeOnWorkerQueue:");
  // A start that waits for a lock held elsewhere has collection off for now;
  // the write waits with it.
  if (!isEnabled() && !lockWait_.start) {
    log()->logWithLevel(7, 23081, "Analytics is disabled. User property not set");
    return;
  }
  // The flag tells a removal from a write. Both kinds travel as one change type through
  // writeUserPropertyChange, so they obey the same rule about open transactions.
  writeUserPropertyChange({attribute, false});
}

void APMMeasurement::writeUserPropertyChange(UserPropertyChange change) {
  // Inside a transaction (a run of events, the first open) the lock is had.
  if (database_ && database_->isInTransaction()) {
    applyUserPropertyChangeOnWorkerQueue(change);
    return;
  }
  writeOrHold(std::move(change));
}

// Carries out one change against the database. It returns nothing, so a failure of either kind
// shows up in the log and not with the caller.
void APMMeasurement::applyUserPropertyChangeOnWorkerQueue(const UserPropertyChange& change) {
  if (!change.remove) {
    setUserPropertyInDatabaseOnWorkerQueue(change.attribute);
    return;
  }
  if (!database_) return;
  auto monitor = log();
  const std::string& name = change.attribute.name();
  if (name == kUserPropertyUserID) {
    // Without a user ID the session must not go on stitching to the old user, just as when the ID
    // changes in setUserPropertyInDatabaseOnWorkerQueue.
    if (auto identity = this->identity()) identity->resetSessionStitchingToken();
  }
  Error error;
  if (!database_->deleteUserAttributeWithName(name, &error)) {
    monitor->logWithLevel(1, 23077, "Unable to remove user property. Name, error",
                          userAttributeNameForLog(name), error);
    return;
  }
  monitor->logWithLevel(7, 23078, "User property removed. Name", userAttributeNameForLog(name));
}

// Returns true once the row has been written. Whether the name exists is asked first, because both
// the change of user and the limits depend on it; if that question fails, nothing is touched.
bool APMMeasurement::setUserPropertyInDatabaseOnWorkerQueue(const APMUserAttribute& attribute) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("setUserPropertyInDatabaseOnWorkerQueue:");
  if (!database_) return false;
  auto monitor = log();
  const std::string& name = attribute.name();
  Error error;
  auto exists = database_->containsUserAttributeWithName(name, &error);
  if (!exists) {
    monitor->logWithLevel(1, 23082, "Unable to query existence of user property. Name, error",
                          userAttributeNameForLog(name), error);
    return false;
  }

  // A different user: the session no longer stitches to the old one, and
  // an advertising-ID reset seen under the old user no longer applies.
  if (name == kUserPropertyUserID && *exists) {
    auto stored = database_->userAttributeWithName(kUserPropertyUserID, nullptr);
    // Writing the same user ID again is no change of user and keeps the token: "a" over "a" leaves
    // it, "b" over "a" resets it. A first user ID does not get here, since there is no old user to
    // part from.
    if (stored && !(stored->value() == attribute.value())) {
      if (auto identity = this->identity()) identity->resetSessionStitchingToken();
      database_->deleteUserAttributeWithName(kUserPropertyLastAdIDReset, nullptr);
    }
  }

  if (name == kUserPropertyNPA &&
      remoteConfigInstanceOrDefault()->get(remoteSettings::DMAConsentEnabled)) {
    // A value without an integer form leaves consent as it is. So does any "_npa" while the
    // setting above is off; it is then handled like an ordinary property.
    if (auto npa = integerOf(attribute.value())) updateAdPersonalizationConsentFromNPAValue(*npa);
  }

  // Only new names count against the limits; a property is always
  // overwritten.
  if (!*exists) {
    std::optional<std::int64_t> count;
    std::int64_t limit = kMaxUserPropertiesPerOrigin;
    // The two kinds are counted differently: public properties without regard to origin, against
    // the configured limit, and the others within their own origin, against 25.
    if (attribute.isPublic()) {
      count = database_->publicUserAttributeCount(&error);
      limit = remoteConfigInstanceOrDefault()->get(remoteSettings::maxPublicUserProperties);
    } else {
      count = database_->userAttributeCountForOrigin(attribute.origin(), &error);
    }
    if (!count) {
      monitor->logWithLevel(1, 23083, "Unable to query user property count. Origin, error",
                            attribute.origin(), error);
      return false;
    }
    // The count is taken before the insert, so equality already refuses: with a limit of 25, a
    // count of 24 lets the 25th name in and a count of 25 turns the next one away.
    if (*count >= limit) {
      monitor->logWithLevel(
          3, 23084,
          "Unable to set user property. Reached limit on set user properties for origin. Origin, "
          "name, value",
          attribute.origin(), userAttributeNameForLog(name), attribute.value().description());
      logInternalErrorEvent(kUserPropertyLimitReachedError);
      return false;
    }
  }

  if (!database_->updateUserAttribute(attribute, &error)) {
    monitor->logWithLevel(1, 23085, "Unable to set user property. Name, value, error",
                          userAttributeNameForLog(name), attribute.value().description(), error);
    return false;
  }
  monitor->logWithLevel(7, 23087, "User property set. Name, value", userAttributeNameForLog(name),
                        attribute.value().description());
  return true;
}

void APMMeasurement::removeUserAttributeOnWorkerQueue(const APMUserAttribute& attribute) {
  APMScheduler::checkOnBackgroundThreadWithMethodName("removeUserAttributeOnWorkerQueue:");
  if (!isEnabled() && !lockWait_.start) {
    log()->logWithLevel(7, 23076, "Analytics is disabled. User property not removed");
    return;
  }
  // Without a database there is nothing to remove, unless a start is still waiting for its lock;
  // the removal then goes on along the same path as a write made in that time.
  if (!database_ && !lockWait_.start) return;
  writeUserPropertyChange({attribute, true});
}

// --- Personalized ads ---

std::optional<std::int64_t> APMMeasurement::shouldDisableAdPersonalization() {
  // The sources are asked by rank and the first with an answer wins: the persisted setting, the
  // current consent, the plist flag, the consent defaults. Both consent sources count only while
  // the DMA setting is on. The answer is the reverse of what they hold: allowed gives 0, denied
  // gives 1. A persisted 1 thus gives 0 even where consent says denied.
  if (auto allow = persistedConfig_.get(settings::allowPersonalizedAds)) {
    if (auto number = allow->number()) return *number != 0 ? 0 : 1;
  }
  const bool dmaConsent = remoteConfigInstanceOrDefault()->get(remoteSettings::DMAConsentEnabled);
  ConsentState& consent = services_->configuration->consent();
  if (dmaConsent) {
    auto current = consent.consentSettings();
    if (current && current->contains(kConsentAdPersonalization)) {
      if (auto granted = consent.adPersonalization()) return *granted ? 0 : 1;
    }
  }
  if (const platform::plist::Value* flag =
          environment_.bundle->objectForInfoDictionaryKey(kPlistAllowAdPersonalizationKey)) {
    auto number = flag->number();
    if (!number) return 0;
    // Remembered for updateAdPersonalizationConsentFromNPAValue, which names the plist as the
    // diagnostic source by it. This method therefore has to run first, as it does in
    // setPersonalizedAdsUserPropertyOnWorkerQueue.
    foundAdPersonalizationPlistFlag_ = true;
    return *number != 0 ? 0 : 1;
  }
  if (dmaConsent) {
    if (auto defaults = consent.defaultSettings()) {
      if (auto found = defaults->find(kConsentAdPersonalization); found != defaults->end()) {
        // The text is lowercased before it is compared, so a default written as "DENIED" and one
        // written as "denied" are treated alike. A status that is neither constant gives no
        // answer.
        const std::string status = lowercased(found->second);
        if (status == kConsentDenied) return 1;
        if (status == kConsentGranted) return 0;
      }
    }
  }
  return std::nullopt;
}

// Brings the stored "_npa" into line with shouldDisableAdPersonalization: no answer removes the
// row, while 0 or 1 is written if the row is missing or holds something else.
void APMMeasurement::setPersonalizedAdsUserPropertyOnWorkerQueue() {
  APMScheduler::checkOnBackgroundThreadWithMethodName("setPersonalizedAdsUserPropertyOnWorkerQueue");
  if (!database_) return;
  auto monitor = log();
  Error error;
  auto stored = database_->userAttributeWithName(kUserPropertyNPA, &error);
  // A missing row is a normal state, a failed read is not: taken for a missing row, it would make
  // the steps below act on a state nobody has seen.
  if (!stored && failed(error)) {
    monitor->logWithLevel(1, 23172, "Unable to read personalized ads user property. Error", error);
    return;
  }
  ConsentState& consent = services_->configuration->consent();
  const auto disable = shouldDisableAdPersonalization();
  if (!disable) {
    if (!stored) return;
    Error removeError;
    if (database_->deleteUserAttributeWithName(kUserPropertyNPA, &removeError)) {
      monitor->logWithLevel(4, 23180, "No value set for personalized ads. Removing user property.");
      consent.setDiagnosticSource(kDiagnosticNone, kConsentAdPersonalization);
    } else {
      monitor->logWithLevel(
          1, 23173, "Unable to remove personalized ads user property in the database. Error",
          removeError);
    }
    return;
  }
  // Two optionals are compared, so a stored value without an integer form counts as changed and is
  // replaced. A stored 1 against a wanted 1 is no change.
  const bool changed = !stored || integerOf(stored->value()) != disable;
  // Stands before the early return for an unchanged value, so that consent without a status yet is
  // filled in even when the stored property is already right.
  if (remoteConfigInstanceOrDefault()->get(remoteSettings::DMAConsentEnabled) &&
      !consent.adPersonalization()) {
    updateAdPersonalizationConsentFromNPAValue(*disable);
  }
  if (!changed) return;
  if (auto attribute = APMUserAttribute::initWithOrigin(kOriginAuto, kUserPropertyNPA,
                                                        APMValue::initWithInt64(*disable),
                                                        environment_.clock->now())) {
    // Takes the ordinary write path, so the enabled check, the handling of open transactions and
    // the limit for new names apply here as well.
    setUserAttributeOnWorkerQueue(*attribute);
  }
}

void APMMeasurement::updateAdPersonalizationConsentFromNPAValue(std::int64_t npa) {
  ConsentState& consent = services_->configuration->consent();
  // The property states the negative: 0 means granted, and any other number means denied.
  const bool granted = npa == 0;
  // Consent that already agrees keeps its settings and also its diagnostic source.
  if (auto current = consent.adPersonalization(); current && *current == granted) return;
  const std::string status(granted ? kConsentGranted : kConsentDenied);
  consent.updateSettings(ConsentSettings{{std::string(kConsentAdPersonalization), status}});
  // The source is looked up in the same order in which shouldDisableAdPersonalization ranks these
  // three. If none of them is present, the source is left as it was.
  if (persistedConfig_.get(settings::allowPersonalizedAds)) {
    consent.setDiagnosticSource(kDiagnosticFromAllowPersonalizedAds, kConsentAdPersonalization);
  } else if (foundAdPersonalizationPlistFlag_) {
    consent.setDiagnosticSource(kDiagnosticFromPlist, kConsentAdPersonalization);
  } else if (auto defaults = consent.defaultSettings();
             defaults && defaults->contains(kConsentAdPersonalization)) {
    consent.setDiagnosticSource(kDiagnosticFromDefaults, kConsentAdPersonalization);
  }
}

}  // namespace measurement
