// The front controller's user-property entries and queries, and the
// session ID.

#include "measurement/engine/APMAnalytics.h"

#include "measurement/engine/APMMeasurement.h"

#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/APMNameTables.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/foundation/APMUserAttribute.h"
#include "measurement/foundation/Error.h"

#include "platform/dispatch/GlobalQueue.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/StringBool.h"

#include <cstdio>

namespace measurement {

namespace {

// Takes user-property writes, removals and queries from callers, checks them, and hands the
// accepted ones to the shared APMMeasurement controller. A public setter applies the public name
// and value rules first, then passes through the internal setter or remover, which builds an
// APMUserAttribute and queues it. The controller is looked up when a queued block runs, so each
// block handles its absence. Queries travel the same way, but their answers return on a dispatch
// queue. The ad-personalization choice takes its own route: it is persisted, then turned into an
// attribute on the controller's worker queue.
constexpr std::int64_t kInvalidUserPropertyNameError = 6;
constexpr std::int64_t kUserPropertyValueTooLongError =
    static_cast<std::int64_t>(APMEventErrorCode::UserPropertyValueTooLong);
constexpr std::int64_t kUserPropertyNameReservedError = 15;
// Shared by both session ID refusals below, which differ only in their message text.
constexpr std::int64_t kSessionIDError = 13;

std::shared_ptr<APMMonitor> log() {
  return currentMonitor();
}

// An absent name becomes a nil value, so error events can be logged for a missing name too.
RawValue nameValue(APMDataTypeValidator::Name name) {
  return name ? RawValue(std::string(*name)) : RawValue();
}

// The value as text, for the length of a refused one.
std::string stringForm(const APMValue& value) {
  if (const std::string* text = value.stringValue()) return *text;
  if (value.isInt64()) return std::to_string(value.int64Value());
  char buffer[32];
  // Reached only for values that are neither text nor int64. With 15 significant digits, 2.5 gives
  // "2.5" and 1e20 gives "1e+20"; the longest output, with sign, point and a three-digit exponent,
  // fits in the 32 bytes.
  std::snprintf(buffer, sizeof buffer, "%.15g", value.doubleValue());
  return buffer;
}

}  // namespace

// --- Public user properties ---

bool APMAnalytics::checkPublicUserPropertyName(APMDataTypeValidator::Name name) {
  // Returns the verdict and also logs the error event, so callers just return on false. A reserved
  // name is reported with code 15, any other refusal with code 6.
  APMValidationFailure failure = APMValidationFailure::None;
  if (APMDataTypeValidator::isValidPublicUserAttributeName(name, &failure)) return true;
  logInternalErrorEventWithDetail(failure == APMValidationFailure::Reserved
                                      ? kUserPropertyNameReservedError
                                      : kInvalidUserPropertyNameError,
                                  nameValue(name), kMaxUserPropertyNameLength, RawValue());
  return false;
}

// The order of checks matters: the ads property is diverted before the nil test, so a nil there
// reaches setAllowPersonalizedAds as a cleared choice instead of removing an attribute. For other
// names nil means removal, which runs its own name check.
void APMAnalytics::setUserPropertyString(RawValue value, APMDataTypeValidator::Name name) {
  if (name && *name == kAllowPersonalizedAdsProperty) {
    setAllowPersonalizedAds(std::move(value));
    return;
  }
  if (value.isNil()) {
    removeUserAttributeForName(name);
    return;
  }
  if (!checkPublicUserPropertyName(name)) return;
  if (!value.string()) {
    log()->logWithLevel(0, 25003, "User property must be NSString. Value", value.description());
    return;
  }
  auto converted = APMValue::valueFromObject(value);
  APMValidationFailure failure = APMValidationFailure::None;
  // When the conversion itself yields nothing, failure stays None, so the value is dropped without
  // an error event. Only a value that is too long is reported.
  if (!converted ||
      !APMDataTypeValidator::isValidPublicUserAttributeValue(RawValue(*converted), &failure)) {
    if (failure == APMValidationFailure::TooLong) {
      logInternalErrorEventWithDetail(kUserPropertyValueTooLongError, nameValue(name),
                                      kMaxUserPropertyNameLength, value);
    }
    return;
  }
  // The value now passes the internal name and value checks as well, since that path is shared
  // with callers that skip the public ones.
  setInternalUserProperty(RawValue(std::move(*converted)), name, kOriginApp);
}

void APMAnalytics::setAllowPersonalizedAds(RawValue value) {
  // "YES"/"NO" text as the facade passes it, or a number; anything else
  // counts as no value.
  std::optional<bool> allowed;
  if (const std::string* text = value.string()) {
    allowed = platform::boolValueOfString(*text);
  } else if (auto number = value.plist() ? value.plist()->number() : std::nullopt) {
    allowed = *number != 0;
  }
  // The choice is parsed before queueing, so the block carries only an optional bool: true is
  // stored as 1, false as 0, and no value clears the setting.
  queueOperationWithBlock([this, allowed] {
    // Being disabled only logs here. The setting and the consent state are still updated, and the
    // second test of the flag stops just the attribute write.
    if (!analyticsEnabled_) {
      log()->logWithLevel(7, 25033,
                          "Personalized Ads property changed while Analytics is disabled");
    }
    const APMMeasurementEnvironment environment = measurementEnvironment().resolved();
    environment.persistedConfig->set(
        settings::allowPersonalizedAds,
        allowed ? std::optional<NumberValue>(NumberValue(std::int64_t{*allowed ? 1 : 0}))
                : std::nullopt);
    ConsentState& state = consent();
    // Clearing the choice also withdraws the ad personalization consent, but only if the remote
    // setting enables it and a consent value is present.
    if (!allowed && APMMeasurement::remoteConfig()->get(remoteSettings::DMAConsentEnabled) &&
        state.adPersonalization()) {
      state.unsetAdPersonalization();
    }
    if (!analyticsEnabled_) return;
    auto controller = APMMeasurement::sharedInstance();
    if (!controller) return;
    // Read on the worker queue, where the consent and the setting are
    // applied, then written in the same turn.
    std::weak_ptr<APMMeasurement> weak = controller;
    // Taken before the hop to the worker queue, so the attribute carries the time of this
    // operation and not of the later write.
    const double now = clock_.now();
    controller->scheduler().scheduleOnWorkerQueueBlockID("APMAnalytics:npa", [weak, now] {
      auto strong = weak.lock();
      if (!strong) return;
      const auto disable = strong->shouldDisableAdPersonalization();
      // Removal needs an attribute object too, so an empty result gets 0 as its value; the branch
      // below then removes instead of setting.
      auto attribute = APMUserAttribute::initWithOrigin(
          kOriginAuto, kUserPropertyNPA, APMValue::initWithInt64(disable.value_or(0)), now);
      if (!attribute) return;
      if (disable) {
        strong->setUserAttributeOnWorkerQueue(*attribute);
      } else {
        strong->removeUserAttributeOnWorkerQueue(*attribute);
      }
    });
  });
}

// Goes straight to the internal setter and remover, bypassing the public name check. Clearing the
// ID also clears the last ad ID reset property, while setting one leaves that property alone.
void APMAnalytics::setUserID(RawValue userID) {
  if (userID.isNil()) {
    removeInternalUserAttributeForName(kUserPropertyUserID);
    removeInternalUserAttributeForName(kUserPropertyLastAdIDReset);
    return;
  }
  if (!userID.string()) {
    log()->logWithLevel(0, 25004, "User ID must be NSString. User ID", userID.description());
    return;
  }
  setInternalUserProperty(std::move(userID), kUserPropertyUserID, kOriginApp);
}

void APMAnalytics::removeUserAttributeForName(APMDataTypeValidator::Name name) {
  if (!checkPublicUserPropertyName(name)) return;
  removeInternalUserAttributeForName(*name);
}

void APMAnalytics::setUserAttributeNumber(const RawValue& number, APMDataTypeValidator::Name name) {
  if (!checkPublicUserPropertyName(name)) return;
  const platform::plist::Value* plist = number.plist();
  // Missing, non-numeric and boolean values are dropped here without a log entry.
  if (!plist || !plist->isNumber() || plist->boolean()) return;
  // The integer form is preferred, so 3 is stored as int64 3, while 2.5 has no integer form and is
  // stored as a double.
  const APMValue value = plist->integer() ? APMValue::initWithInt64(*plist->integer())
                                          : APMValue::initWithDouble(*plist->real());
  setInternalUserProperty(RawValue(value), name, kOriginAuto);
}

// --- Internal user properties ---

void APMAnalytics::setInternalUserProperty(RawValue value, APMDataTypeValidator::Name name,
                                           std::string_view origin) {
  // The name is checked first because the later steps, including the origin log message,
  // dereference it.
  if (!APMDataTypeValidator::isValidInternalUserAttributeName(name)) {
    logInternalErrorEventWithDetail(kInvalidUserPropertyNameError, nameValue(name),
                                    kMaxUserPropertyNameLength, RawValue());
    return;
  }
  if (origin.empty() || origin.size() > static_cast<std::size_t>(kMaxOriginLength)) {
    log()->logWithLevel(2, 25005, "Unable to set user property. Origin is invalid. Origin, name",
                        origin, *name);
    return;
  }
  // A nil value is a removal, though only after the name and origin have passed.
  if (value.isNil()) {
    removeInternalUserAttributeForName(*name);
    return;
  }
  auto converted = APMValue::valueFromObject(value);
  if (!converted) return;
  APMValidationFailure failure = APMValidationFailure::None;
  if (!APMDataTypeValidator::isValidInternalUserAttributeValue(RawValue(*converted), *name,
                                                               &failure)) {
    if (failure == APMValidationFailure::TooLong) {
      // The refused value is sent as text, so numbers go through stringForm first.
      logInternalErrorEventWithDetail(kUserPropertyValueTooLongError, nameValue(name),
                                      kMaxUserPropertyNameLength, RawValue(stringForm(*converted)));
    }
    return;
  }
  // Built before queueing, so the timestamp is that of the call, however long the block waits.
  auto attribute = APMUserAttribute::initWithOrigin(origin, *name, *converted, clock_.now());
  if (!attribute) return;
  queueOperationWithBlock([attribute = std::move(*attribute)] {
    if (auto controller = APMMeasurement::sharedInstance()) controller->setUserAttribute(attribute);
  });
}

void APMAnalytics::removeInternalUserAttributeForName(std::string_view name) {
  auto attribute =
      APMUserAttribute::initWithOrigin("", name, APMValue::initWithDouble(0), clock_.now());
  if (!attribute) return;
  queueOperationWithBlock([attribute = std::move(*attribute)] {
    if (auto controller = APMMeasurement::sharedInstance()) {
      controller->removeUserAttribute(attribute);
    }
  });
}

// --- Queries ---

void APMAnalytics::userPropertiesIncludingInternal(bool includingInternal,
                                                   platform::DispatchQueue* queue,
                                                   UserPropertiesCallback callback) {
  queueOperationWithBlock([this, includingInternal, queue, callback = std::move(callback)] {
    if (!callback) {
      log()->logWithLevel(2, 25006, "Analytics userProperties callback cannot be nil");
      return;
    }
    if (!queue) {
      log()->logWithLevel(2, 25007,
                          "Cannot query for Analytics user properties. Queue cannot be nil");
      // With no queue given, the empty answer needs some place to run: mainQueue_ if set,
      // otherwise the shared main queue.
      platform::DispatchQueue& main = mainQueue_ ? *mainQueue_ : platform::MainQueue::shared();
      main.async([callback] { callback({}); });
      return;
    }
    auto controller = APMMeasurement::sharedInstance();
    if (!analyticsEnabled_ || !controller) {
      if (!analyticsEnabled_) {
        log()->logWithLevel(5, 25008,
                            "Cannot query for public user properties when Analytics is disabled");
      }
      queue->async([callback] { callback({}); });
      return;
    }
    controller->userPropertiesIncludingInternal(
        includingInternal, [queue, callback](platform::plist::Dictionary properties) {
          // The controller's reply is moved onto the caller's queue, so the callback never runs on
          // the controller's own thread of work.
          queue->async([callback, properties = std::move(properties)] { callback(properties); });
        });
  });
}

void APMAnalytics::maxUserPropertiesForOrigin(std::string_view origin,
                                              platform::DispatchQueue* queue,
                                              std::function<void(std::int64_t)> callback) {
  // Unlike the properties query, arguments are checked before queueing, and a refusal is only
  // logged, without calling back.
  if (origin.empty()) {
    log()->logWithLevel(2, 25009,
                        "Cannot query Analytics for max user properties. Origin must be a "
                        "non-empty string");
    return;
  }
  if (!queue) {
    log()->logWithLevel(2, 25010,
                        "Cannot query Analytics for max user properties. Queue cannot be nil. "
                        "Origin",
                        origin);
    return;
  }
  if (!callback) {
    log()->logWithLevel(2, 25011,
                        "Cannot query Analytics for max user properties. MaxUserProperties "
                        "callback cannot be nil. Origin",
                        origin);
    return;
  }
  // The origin is copied into a string because the view may not outlive the call.
  queueOperationWithBlock([origin = std::string(origin), queue, callback = std::move(callback)] {
    auto controller = APMMeasurement::sharedInstance();
    if (!controller) return;
    controller->maxUserPropertiesForOrigin(origin, [queue, callback](std::int64_t count) {
      queue->async([callback, count] { callback(count); });
    });
  });
}

// --- Session ID ---

void APMAnalytics::sessionIDWithCompletion(SessionIDCompletion completion) {
  if (!completion) {
    log()->logWithLevel(1, 25050, "Analytics sessionID completion cannot be nil");
    return;
  }
  // The caller hears back on a global queue, whatever answers.
  auto answer = [completion](std::int64_t sessionID, std::optional<Error> error) {
    platform::globalQueue(platform::QueuePriority::Default)
        .async([completion, sessionID, error = std::move(error)] { completion(sessionID, error); });
  };
  dispatchAsyncOnSerialQueue([answer] {
    auto controller = APMMeasurement::sharedInstance();
    // Initialization is tested before the remote setting is read, so an early caller gets
    // "Analytics uninitialized" and not "Session ID API disabled".
    if (!controller || !controller->didInitializeComponents()) {
      answer(0, apmErrorWithCode(kSessionIDError, "Analytics uninitialized"));
      return;
    }
    if (!controller->remoteConfigInstanceOrDefault()->get(remoteSettings::isSessionIDEnabled)) {
      answer(0, apmErrorWithCode(kSessionIDError, "Session ID API disabled"));
      return;
    }
    // The same wrapper serves as the controller's completion, so its results and errors also reach
    // the caller on the global queue.
    controller->sessionIDWithCompletion(answer);
  });
}

}  // namespace measurement
