/*
 * Holds one process-wide set of consent statuses with its defaults, delegations, regional values
 * and source, and answers whether a consent type is denied. That state lives behind a serial
 * queue: setters queue a block and return at once, while getters wait for their block and hand
 * back copies. A status is looked up in the current settings first, and some questions fall back
 * to a delegated type or a default. Beside the statuses runs a table of diagnostic codes recording
 * where each one came from, which is brought up to date when it is read out as text. Parsing an
 * Info.plist or a caller's dictionary only builds a new dictionary; nothing changes until that is
 * passed to a setter.
 */
#include "measurement/config/APMConsentSettingsUtil.h"

#include "measurement/config/ConsentNames.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/StringBool.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <utility>

namespace measurement {

namespace plist = platform::plist;

namespace {

using Diagnostics = std::map<std::string, int, std::less<>>;

// Diagnostic codes besides those of the sources.
constexpr int kCodeNotSet = 0;
constexpr int kCodeDefault = 1;
constexpr int kCodeDelegated = 2;
constexpr int kCodeRegional = 8;
constexpr int kCodeNoValue = 9;

constexpr int kInitialVersion = 1;

// An absent dictionary differs from an empty one: `current` without a value means nothing has been
// set, whereas merging even an empty dictionary creates it. `delegated` maps a type to the name of
// another type whose current status stands in for it. `diagnostics` stays absent until
// diagnosticsOf first needs it.
struct State {
  std::optional<plist::Dictionary> current;
  int source = APMConsentSettingsUtil::kSourceNone;
  int version = kInitialVersion;
  std::optional<plist::Dictionary> defaults;
  std::optional<plist::Dictionary> delegated;
  std::optional<plist::Dictionary> regional;
  std::optional<Diagnostics> diagnostics;
};

struct Shared {
  platform::SerialQueue queue{std::string(APMConsentSettingsUtil::kQueueLabel)};
  State state;  // touched only by blocks on `queue`
};

// Deliberately leaked, like the global queues: callers may still queue
// setters while the process exits, and joining the worker then would wait
// on them.
Shared& shared() {
  static Shared& instance = *std::make_unique<Shared>().release();
  return instance;
}

// Blocks the caller until `f` has run. The plain `auto` return type makes the result a copy, so no
// reference into the state leaves the queue.
template <class F>
auto onQueue(F&& f) {
  return shared().queue.sync([&] { return f(shared().state); });
}

// Returns before `f` runs, so `f` is moved into the block and must own what it captures; a
// reference or string view to the caller's data could dangle. The block is not mutable, so `f` is
// const when called and the setters copy their captured dictionaries into the state.
template <class F>
void later(F f) {
  shared().queue.async([f = std::move(f)] { f(shared().state); });
}

// All statuses are ASCII, so ASCII case folding matches exactly the strings
// a full Unicode lower-casing would.
std::string lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  });
  return result;
}

// Only the text is folded, so `status` must already be lower case. A null pointer or a value that
// is not a string matches no status.
bool isStatus(const plist::Value* value, std::string_view status) {
  const std::string* text = value ? value->string() : nullptr;
  return text && lowered(*text) == status;
}

// The pointer leads into the dictionary itself, so it must be used within the same queue block and
// before that dictionary changes.
const plist::Value* find(const std::optional<plist::Dictionary>& settings, std::string_view type) {
  if (!settings) return nullptr;
  auto it = settings->find(type);
  return it == settings->end() ? nullptr : &it->second;
}

// Only these two types may take the regional default.
bool takesRegionalDefault(std::string_view type) {
  return type == kConsentAdUserData || type == kConsentAdPersonalization;
}

// Without a regional entry the type counts as denied, so the policy status alone never grants
// consent.
plist::Value regionalValue(const State& state, std::string_view type) {
  if (const plist::Value* regional = find(state.regional, type)) return *regional;
  return plist::Value(kConsentDenied);
}

// The current value of the type, the regional one standing for
// "eu_consent_policy"; none when unset.
std::optional<plist::Value> currentValue(const State& state, std::string_view type) {
  const plist::Value* value = find(state.current, type);
  if (!value) return std::nullopt;
  if (takesRegionalDefault(type) && isStatus(value, APMConsentSettingsUtil::kEUConsentPolicy)) {
    return regionalValue(state, type);
  }
  return *value;
}

// The type the delegations name for `type`, when they name one.
const std::string* delegateOf(const State& state, std::string_view type) {
  const plist::Value* target = find(state.delegated, type);
  return target ? target->string() : nullptr;
}

bool isKnownType(std::string_view type) {
  return std::find(kConsentTypes.begin(), kConsentTypes.end(), type) != kConsentTypes.end();
}

// Sources not listed, kSourceNone among them if it has no case here, share the code for "not set".
int codeOfSource(int source) {
  switch (source) {
    case APMConsentSettingsUtil::kSourceTCF:
      return 7;
    case APMConsentSettingsUtil::kSourceThirdParty:
    case APMConsentSettingsUtil::kSourceFirstParty:
      return 5;
    case APMConsentSettingsUtil::kSourceInfoPlist:
      return 3;
    case APMConsentSettingsUtil::kSourceFirstPartyStart:
      return 4;
    default:
      return kCodeNotSet;
  }
}

// Every known type gets an entry from the start, with code 0.
Diagnostics freshDiagnostics() {
  Diagnostics diagnostics;
  for (std::string_view type : kConsentTypes) diagnostics.emplace(type, kCodeNotSet);
  return diagnostics;
}

Diagnostics& diagnosticsOf(State& state) {
  if (!state.diagnostics) state.diagnostics = freshDiagnostics();
  return *state.diagnostics;
}

// Recomputes the code of each known type. For a type with a current value, the recorded code
// survives unless `afterSourceChange` is true, which stamps it with the code of the current
// source; a regional policy status overrides both with 8. A type without a value is coded by its
// fallback: 2 for delegated ad user data, 1 for a default, otherwise 9.
void refresh(State& state, bool afterSourceChange) {
  Diagnostics& diagnostics = diagnosticsOf(state);
  for (std::string_view type : kConsentTypes) {
    // try_emplace leaves an existing code alone, which the case without a source change depends
    // on.
    int& code = diagnostics.try_emplace(std::string(type), kCodeNotSet).first->second;
    if (const plist::Value* value = find(state.current, type)) {
      if (afterSourceChange) code = codeOfSource(state.source);
      if (takesRegionalDefault(type) && isStatus(value, APMConsentSettingsUtil::kEUConsentPolicy)) {
        code = kCodeRegional;
      }
    } else if (type == kConsentAdUserData && delegateOf(state, type)) {
      code = kCodeDelegated;
    } else if (find(state.defaults, type) && !type.ends_with("_storage")) {
      // The storage types have no default of their own to report.
      code = kCodeDefault;
    } else {
      code = kCodeNoValue;
    }
  }
}

// Types not named in `settings` keep their status, and named ones are overwritten. Unknown types
// are stored too; only the diagnostics filter them.
void merge(State& state, const plist::Dictionary& settings) {
  if (!state.current) state.current.emplace();
  for (const auto& [type, status] : settings) state.current->insert_or_assign(type, status);
}

// Third-party and TCF sources share one tier, so either counts as equal to the other; any other
// source equals only itself.
bool isEqualPriority(int current, int source) {
  const auto tier = [](int s) {
    return s == APMConsentSettingsUtil::kSourceThirdParty ? APMConsentSettingsUtil::kSourceTCF : s;
  };
  return tier(current) == tier(source);
}

// Looks in order at the current status, the current status of the delegate type, and the default.
// With ad user data unset and delegated to a type that is currently denied, the answer is true
// whatever the default says. A delegate without a current status falls through to the default, and
// with no value at all the answer is false.
bool adUserDataDenied(const State& state) {
  std::optional<plist::Value> value = currentValue(state, kConsentAdUserData);
  if (!value) {
    if (const std::string* target = delegateOf(state, kConsentAdUserData)) {
      if (const plist::Value* delegated = find(state.current, *target)) {
        return isStatus(delegated, kConsentDenied);
      }
    }
    if (const plist::Value* fallback = find(state.defaults, kConsentAdUserData)) value = *fallback;
  }
  return value && isStatus(&*value, kConsentDenied);
}

// Reads the current status alone, without defaults, delegation or regional values. Anything but
// granted or denied gives '-', as does an unset type.
char signalOf(const State& state, std::string_view type) {
  const plist::Value* value = find(state.current, type);
  if (isStatus(value, kConsentDenied)) return '0';
  if (isStatus(value, kConsentGranted)) return '1';
  return '-';
}

std::string describe(const plist::Value& value) {
  if (const std::string* text = value.string()) return *text;
  if (auto flag = value.boolean()) return *flag ? "1" : "0";
  if (auto integer = value.integer()) return std::to_string(*integer);
  if (auto real = value.real()) {
    char buffer[32];
    // Seventeen significant digits are enough to read the same double back, at the price of output
    // such as 0.10000000000000001 for 0.1. The longest result has 24 characters and fits the
    // buffer.
    std::snprintf(buffer, sizeof buffer, "%.17g", *real);
    return buffer;
  }
  return "<" + std::string(plist::typeName(value.type())) + ">";
}

// An unset type is described as granted, in line with the denial checks, which treat a missing
// storage status as not denied. A policy status shows the value it resolves to, followed by the
// policy name in brackets.
std::string describeType(const State& state, std::string_view type) {
  const plist::Value* value = find(state.current, type);
  if (!value) return std::string(kConsentGranted);
  if (takesRegionalDefault(type) && isStatus(value, APMConsentSettingsUtil::kEUConsentPolicy)) {
    return describe(regionalValue(state, type)) + " (" +
           std::string(APMConsentSettingsUtil::kEUConsentPolicy) + ")";
  }
  return describe(*value);
}

// The Info.plist value of a default setting as a status; none when it gives
// no entry.
std::optional<plist::Value> plistStatus(const plist::Value& value, std::string_view type) {
  if (const std::string* text = value.string()) {
    if (lowered(*text) == APMConsentSettingsUtil::kEUConsentPolicy) {
      if (!takesRegionalDefault(type)) return std::nullopt;
      return plist::Value(APMConsentSettingsUtil::kEUConsentPolicy);
    }
    return plist::Value(platform::boolValueOfString(*text) ? kConsentGranted : kConsentDenied);
  }
  // A boolean switch means nothing for ad personalization: only a status
  // text sets it.
  if (type == kConsentAdPersonalization) return std::nullopt;
  // Zero gives denied and any other number granted. Values that are neither text nor number yield
  // no entry.
  if (auto number = value.number())
    return plist::Value(*number != 0 ? kConsentGranted : kConsentDenied);
  return std::nullopt;
}

}  // namespace

platform::SerialQueue& APMConsentSettingsUtil::serialQueue() {
  return shared().queue;
}

std::optional<plist::Dictionary> APMConsentSettingsUtil::consentSettings() {
  return onQueue([](State& state) { return state.current; });
}

// Replaces the whole dictionary instead of merging. A new dictionary leaves source and codes as
// they were; passing none also resets the source, and `current` has to be cleared before the
// refresh so that the codes reflect the fallbacks.
void APMConsentSettingsUtil::setConsentSettings(std::optional<plist::Dictionary> settings) {
  later([settings = std::move(settings)](State& state) {
    state.current = settings;
    if (!settings) {
      state.source = kSourceNone;
      refresh(state, true);
    }
  });
}

std::optional<plist::Dictionary> APMConsentSettingsUtil::defaultSettings() {
  return onQueue([](State& state) { return state.defaults; });
}

// The codes are not refreshed here; consentDiagnostics does that before it reads them.
void APMConsentSettingsUtil::setDefaultSettings(std::optional<plist::Dictionary> settings) {
  later([settings = std::move(settings)](State& state) { state.defaults = settings; });
}

std::optional<plist::Dictionary> APMConsentSettingsUtil::delegatedSettings() {
  return onQueue([](State& state) { return state.delegated; });
}

void APMConsentSettingsUtil::setDelegatedSettings(std::optional<plist::Dictionary> settings) {
  later([settings = std::move(settings)](State& state) { state.delegated = settings; });
}

std::optional<plist::Dictionary> APMConsentSettingsUtil::regionalDefaults() {
  return onQueue([](State& state) { return state.regional; });
}

void APMConsentSettingsUtil::setRegionalDefaults(std::optional<plist::Dictionary> settings) {
  later([settings = std::move(settings)](State& state) { state.regional = settings; });
}

int APMConsentSettingsUtil::consentSource() {
  return onQueue([](State& state) { return state.source; });
}

// Recodes every type that has a current value, including those set earlier by another source. The
// overload of updateSettings that takes a source recodes just the types it is given.
void APMConsentSettingsUtil::setConsentSource(int source) {
  later([source](State& state) {
    state.source = source;
    refresh(state, true);
  });
}

int APMConsentSettingsUtil::version() {
  return onQueue([](State& state) { return state.version; });
}

// Versions other than 1 and 2 are ignored and the stored one stays.
void APMConsentSettingsUtil::setVersion(int version) {
  if (version != 1 && version != 2) return;
  later([version](State& state) { state.version = version; });
}

bool APMConsentSettingsUtil::isAdStorageDenied() {
  return onQueue([](State& state) {
    return isStatus(find(state.current, kConsentAdStorage), kConsentDenied);
  });
}

bool APMConsentSettingsUtil::isAnalyticsStorageDenied() {
  return onQueue([](State& state) {
    return isStatus(find(state.current, kConsentAnalyticsStorage), kConsentDenied);
  });
}

bool APMConsentSettingsUtil::isAdUserDataDenied() {
  return onQueue([](State& state) { return adUserDataDenied(state); });
}

// Pass the result of an earlier isAdUserDataDenied call; the state is read afresh and compared
// with it.
bool APMConsentSettingsUtil::didAdUserDataConsentChange(bool previouslyDenied) {
  return isAdUserDataDenied() != previouslyDenied;
}

// No value means undecided: neither a current nor a default status exists, or the one found is
// neither granted nor denied. The regional value replaces a policy status only in the current
// settings, so a default holding the policy stays undecided.
std::optional<bool> APMConsentSettingsUtil::adPersonalization() {
  return onQueue([](State& state) -> std::optional<bool> {
    std::optional<plist::Value> value = currentValue(state, kConsentAdPersonalization);
    if (!value) {
      const plist::Value* fallback = find(state.defaults, kConsentAdPersonalization);
      if (!fallback) return std::nullopt;
      value = *fallback;
    }
    if (isStatus(&*value, kConsentDenied)) return false;
    if (isStatus(&*value, kConsentGranted)) return true;
    return std::nullopt;
  });
}

// Keeps the known types and drops other keys. The values are copied unchecked, so they need not be
// valid statuses.
plist::Dictionary APMConsentSettingsUtil::consentSettingsFromDictionary(
    const plist::Dictionary& dictionary) {
  plist::Dictionary settings;
  for (std::string_view type : kConsentTypes) {
    if (auto it = dictionary.find(type); it != dictionary.end()) settings.emplace(type, it->second);
  }
  return settings;
}

plist::Dictionary APMConsentSettingsUtil::consentSettingsFromPlist() {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kKeys = {{
      {kPlistAdStorageKey, kConsentAdStorage},
      {kPlistAnalyticsStorageKey, kConsentAnalyticsStorage},
      {kPlistAdUserDataKey, kConsentAdUserData},
      {kPlistAdPersonalizationKey, kConsentAdPersonalization},
  }};
  plist::Dictionary settings;
  const auto bundle = platform::Bundle::main();
  for (const auto& [key, type] : kKeys) {
    const plist::Value* value = bundle->objectForInfoDictionaryKey(key);
    if (!value) continue;
    if (auto status = plistStatus(*value, type)) settings.emplace(type, std::move(*status));
  }
  return settings;
}

bool APMConsentSettingsUtil::isConsentSourceEqualPriority(int source) {
  return onQueue([source](State& state) { return isEqualPriority(state.source, source); });
}

// Asks whether the stored source ranks at least as high as `source`, so a tie gives true. The tier
// check comes in addition to the numeric one because third-party and TCF tie whatever their
// numbers.
bool APMConsentSettingsUtil::isConsentSourceHigherPriority(int source) {
  return onQueue([source](State& state) {
    return isEqualPriority(state.source, source) || state.source >= source;
  });
}

void APMConsentSettingsUtil::updateSettings(const plist::Dictionary& settings) {
  later([settings](State& state) { merge(state, settings); });
}

// Priorities are not compared here; the given source always becomes the current one. If one type
// came from the Info.plist with code 3 and a first-party update then sets another, the first keeps
// 3 and the second gets 5.
void APMConsentSettingsUtil::updateSettings(const plist::Dictionary& settings, int source) {
  later([settings, source](State& state) {
    merge(state, settings);
    state.source = source;
    Diagnostics& diagnostics = diagnosticsOf(state);
    for (const auto& entry : settings) {
      if (isKnownType(entry.first)) diagnostics.insert_or_assign(entry.first, codeOfSource(source));
    }
  });
}

// Ad storage comes first, then analytics storage: granted and denied give "G110", and both unset
// give "G1--".
std::string APMConsentSettingsUtil::consentSignals() {
  return onQueue([](State& state) {
    return std::string("G1") + signalOf(state, kConsentAdStorage) +
           signalOf(state, kConsentAnalyticsStorage);
  });
}

// Writes "1" and then one code per type in the order of kConsentTypes. If the first type was set
// by the TCF source and the second has no value or fallback, the text starts with "179".
std::string APMConsentSettingsUtil::consentDiagnostics() {
  return onQueue([](State& state) {
    // Also guarantees that the table exists before it is dereferenced below.
    refresh(state, false);
    std::string text = "1";
    for (std::string_view type : kConsentTypes) {
      auto it = state.diagnostics->find(type);
      text += std::to_string(it == state.diagnostics->end() ? kCodeNotSet : it->second);
    }
    return text;
  });
}

void APMConsentSettingsUtil::setDiagnosticSource(int code, std::string_view consentType) {
  if (!isKnownType(consentType)) return;
  // The type is copied into a string because the view may no longer be valid when the block runs.
  later([code, type = std::string(consentType)](State& state) {
    diagnosticsOf(state).insert_or_assign(type, code);
  });
}

// The two below belong inside queue blocks; a call from elsewhere still
// takes the queue (synchronously, and inline when already on it) so the
// state is never touched off the queue.
void APMConsentSettingsUtil::resetDiagnosticSources() {
  onQueue([](State& state) { state.diagnostics = freshDiagnostics(); });
}

void APMConsentSettingsUtil::refreshDiagnosticSources(bool afterSourceChange) {
  onQueue([afterSourceChange](State& state) { refresh(state, afterSourceChange); });
}

// When there is nothing to erase, the code is left alone too. After an erase the dictionary
// remains, even if empty, and the next refresh replaces code 0 with that of a default or of no
// value.
void APMConsentSettingsUtil::unsetAdPersonalization() {
  later([](State& state) {
    if (!state.current || !state.current->erase(std::string(kConsentAdPersonalization))) return;
    diagnosticsOf(state).insert_or_assign(std::string(kConsentAdPersonalization), kCodeNotSet);
  });
}

// The version survives this, unlike in resetForTesting, which replaces the whole state and waits
// until that is done.
void APMConsentSettingsUtil::clearAllSettings() {
  later([](State& state) {
    state.source = kSourceNone;
    state.current.reset();
    state.defaults.reset();
    state.delegated.reset();
    state.regional.reset();
    state.diagnostics = freshDiagnostics();
  });
}

std::string APMConsentSettingsUtil::description() {
  return onQueue([](State& state) {
    std::string text = std::string(kConsentAdStorage) + " is " +
                       describeType(state, kConsentAdStorage) + ". " +
                       std::string(kConsentAnalyticsStorage) + " is " +
                       describeType(state, kConsentAnalyticsStorage) + ".";
    // These two types are mentioned only when set, so the "granted" reading of an unset type
    // applies to the storage types alone.
    for (std::string_view type : {kConsentAdUserData, kConsentAdPersonalization}) {
      if (find(state.current, type))
        text += " " + std::string(type) + " is " + describeType(state, type) + ".";
    }
    return text;
  });
}

void APMConsentSettingsUtil::resetForTesting() {
  onQueue([](State& state) { state = State(); });
}

}  // namespace measurement
