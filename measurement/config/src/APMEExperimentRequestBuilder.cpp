/*
 * Builds the request that asks the server for experiments: one part about the app and one entry
 * for each registered SDK that has a diversion key. SDK properties are collected under a mutex as
 * clients register, and each request works on a copy of them. The environment can supply the
 * process, bundle, store check and diversion key; whatever it leaves out comes from the platform
 * or the shared identity.
 */
#include "measurement/config/APMEExperimentRequestBuilder.h"

#include "measurement/config/APMEManager.h"

#include "measurement/foundation/APMEnvironment.h"
#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/Constants.h"

#include "measurement/wire/NANOFieldAccess.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/ProcessInfo.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace measurement {

namespace {

// The character goes in as unsigned char because std::tolower is undefined for negative values,
// which a plain char can hold for non-ASCII bytes.
std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::optional<std::string> identityDiversionKey() {
  auto identity = APMIdentity::sharedInstance();
  if (!identity) return std::nullopt;
  return identity->diversionKey();
}

}  // namespace

// Gives nullopt when no diversion key can be found, and the request then leaves this SDK out.
std::optional<APMPBClientProperty> sdkPropertyProto(
    const APMESDKProperty& property,
    const std::function<std::optional<std::string>()>& identityDiversionKey) {
  // The SDK's own key wins; an absent or empty one falls back to the identity's key, if a source
  // for it was given.
  std::optional<std::string> diversionKey = property.diversionKey;
  if ((!diversionKey || diversionKey->empty()) && identityDiversionKey)
    diversionKey = identityDiversionKey();
  if (!diversionKey || diversionKey->empty()) {
    APMEManager::monitor().logWithLevel(1, 860001, "Diversion key is empty");
    return std::nullopt;
  }
  APMPBClientProperty proto;
  apmProtoSetString(proto, APMPBClientProperty::kName, property.name);
  // Joining key and name gives each SDK an ID of its own even when several share the identity's
  // key: key "abc" with the SDKs "one" and "two" gives "abc-one" and "abc-two".
  apmProtoSetString(proto, APMPBClientProperty::kDiversionId, *diversionKey + "-" + property.name);
  apmProtoSetInt64(proto, APMPBClientProperty::kVersion, property.version);
  if (property.appID) apmProtoSetString(proto, APMPBClientProperty::kAppId, *property.appID);
  std::map<std::string, std::string> custom = property.customProperties;
  if (auto delegate = property.delegate.lock()) {
    // Dynamic values are applied after the fixed ones, so they replace a fixed property with the
    // same key. Merging in a map first means each key is sent once.
    for (auto& [key, value] : delegate->dynamicCustomPropertiesForSDKProperty(property)) {
      custom.insert_or_assign(key, value);
    }
  }
  for (const auto& [key, value] : custom) {
    APMPBCustomProperty entry;
    apmProtoSetString(entry, APMPBCustomProperty::kKey, key);
    apmProtoSetString(entry, APMPBCustomProperty::kValue, value);
    apmProtoAddMessage(proto, APMPBClientProperty::kCustomProperties, std::move(entry));
  }
  return proto;
}

APMEExperimentRequestBuilder::APMEExperimentRequestBuilder(Environment environment)
    : environment_(std::move(environment)) {}

std::shared_ptr<APMEExperimentRequestBuilder> APMEExperimentRequestBuilder::sharedInstance() {
  static const auto instance = std::make_shared<APMEExperimentRequestBuilder>();
  return instance;
}

// Properties are keyed by name, so registering an SDK again replaces its earlier entry and does
// not add a second one to the request.
void APMEExperimentRequestBuilder::addSDKProperty(const APMESDKProperty& property) {
  if (property.name.empty()) {
    APMEManager::monitor().logWithLevel(2, 880000, "Cannot add an empty SDK property.");
    return;
  }
  std::lock_guard lock(mutex_);
  properties_.insert_or_assign(property.name, property);
}

APMPBAppProperty APMEExperimentRequestBuilder::appPropertyProto() const {
  APMPBAppProperty proto;
  apmProtoSetString(proto, APMPBAppProperty::kPlatform, kPlatformName);
  const platform::ProcessInfo& processInfo =
      environment_.processInfo ? *environment_.processInfo : platform::ProcessInfo::shared();
  // Only the first preferred language is sent, in lower case: "en-US" becomes "en-us". With no
  // languages the field is left unset.
  const auto languages = processInfo.preferredLanguages();
  if (!languages.empty())
    apmProtoSetString(proto, APMPBAppProperty::kLanguage, lowercased(languages.front()));
  const auto bundle = environment_.bundle ? environment_.bundle : platform::Bundle::main();
  if (auto identifier = bundle ? bundle->bundleIdentifier() : std::nullopt) {
    apmProtoSetString(proto, APMPBAppProperty::kAppId, *identifier);
  }
  const bool fromStore =
      environment_.isFromAppStore ? environment_.isFromAppStore() : APMAEU::isFAS();
  apmProtoSetBool(proto, APMPBAppProperty::kFromAppStore, fromStore);
  apmProtoSetInt64(proto, APMPBAppProperty::kServiceVersion, APMEManager::version());
  return proto;
}

APMPBExperimentRequest APMEExperimentRequestBuilder::request() const {
  std::map<std::string, APMESDKProperty, std::less<>> properties;
  {
    // The lock covers only the copy. Building the entries calls out to delegates and the identity,
    // and a delegate that added a property while the lock was held would block on it.
    std::lock_guard lock(mutex_);
    properties = properties_;
  }
  APMPBExperimentRequest request;
  apmProtoSetMessage(request, APMPBExperimentRequest::kAppProperty, appPropertyProto());
  // A key source from the environment replaces the identity entirely; if it returns nothing, the
  // identity is not asked as well.
  const auto diversionKey = environment_.diversionKey
                                ? environment_.diversionKey
                                : std::function<std::optional<std::string>()>(identityDiversionKey);
  for (const auto& [name, property] : properties) {
    if (auto proto = sdkPropertyProto(property, diversionKey)) {
      apmProtoAddMessage(request, APMPBExperimentRequest::kClientProperties, std::move(*proto));
    }
  }
  return request;
}

}  // namespace measurement
