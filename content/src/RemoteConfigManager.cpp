/*
 * Turns the active remote values into typed fields and tells observers about each one that loaded.
 * A finished fetch leads to activation, whose completion runs the five loaders; a failed fetch
 * runs them directly on what is already active. The catalogue alone has a second origin, a
 * property list that is converted to JSON text so that it passes through the same decoder.
 * Failures go either to the console or, when a source is named, to the user. The query methods
 * work on the loaded fields and hand out copies.
 */
#include "content/RemoteConfigManager.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "content/Names.h"
#include "content/ProcessContext.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PlistXml.h"
#include "platform/foundation/Result.h"
#include "platform/foundation/UserNotice.h"

namespace shell {

namespace {

constexpr const char* kConfigNotFetched = "Config not fetched";
constexpr const char* kNoErrorAvailable = "Error: No error available.";

using platform::plist::Type;
using platform::plist::Value;

// A property-list value as JSON; dates, data and non-finite reals have no
// JSON form and make the whole list unusable.
platform::Result<nlohmann::json> toJson(const Value& value, const std::string& path) {
  // Builds the error with the place of the offending value: a date under "x" in the second element
  // of "apps" is reported at "apps[1].x".
  auto refuse = [&path](const char* what) {
    return platform::Error{"the package catalogue holds " + std::string(what) + " at " +
                           (path.empty() ? std::string("its root") : path) + ", which JSON cannot carry"};
  };
  // The accessors are dereferenced unchecked below, as type() has already picked the one that
  // holds a value.
  switch (value.type()) {
    case Type::Boolean:
      return nlohmann::json(*value.boolean());
    case Type::Integer:
      return nlohmann::json(*value.integer());
    case Type::Real: {
      const double real = *value.real();
      // Has to be caught here, because nlohmann's dump() writes NaN and infinities as null without
      // complaint.
      if (!std::isfinite(real)) return refuse("a number that is not finite");
      return nlohmann::json(real);
    }
    case Type::String:
      return nlohmann::json(*value.string());
    case Type::Date:
      return refuse("a date");
    case Type::Data:
      return refuse("data");
    case Type::Array: {
      nlohmann::json array = nlohmann::json::array();
      const auto& elements = *value.array();
      for (std::size_t i = 0; i < elements.size(); ++i) {
        auto element = toJson(elements[i], path + "[" + std::to_string(i) + "]");
        // The first refusal ends the whole conversion. It is passed up unchanged, since its text
        // already carries the full path.
        if (!element) return element.error();
        array.push_back(std::move(element).value());
      }
      return array;
    }
    case Type::Dictionary: {
      nlohmann::json object = nlohmann::json::object();
      for (const auto& [key, member] : *value.dictionary()) {
        auto converted = toJson(member, path.empty() ? key : path + "." + key);
        if (!converted) return converted.error();
        object[key] = std::move(converted).value();
      }
      return object;
    }
  }
  return refuse("a value of unknown kind");
}

// A view into `bytes`, not a copy, so the vector must outlive it.
std::string_view textOf(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

RemoteConfigManager::RemoteConfigManager(ProcessContext& context)
    : context_(context), remoteConfig_(Service::remoteConfig()) {
  platform::remoteconfig::DUZOvidudOdazarSettings settings;
  settings.minimumFetchInterval = 0;
  remoteConfig_->setConfigSettings(settings);
}

// Asks for the current context at each call, so a reference kept from before a reset or relaunch
// belongs to a manager that has ended.
RemoteConfigManager& RemoteConfigManager::shared() { return ProcessContext::current().shared<RemoteConfigManager>(); }

void RemoteConfigManager::printLine(const std::string& text) {
  // One message, one line: line breaks inside it become blanks.
  std::string line = text;
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  platform::Console::shared().print(line);
}

void RemoteConfigManager::tellUserOnce(const std::string& text) {
  // The whole text is the key: the same failure at every reload is told once, while a new cause
  // for the same configuration key is told again. The set goes with the manager, so a relaunched
  // context starts afresh.
  if (!toldUser_.insert(text).second) return;
  platform::tellUser(text);
}

void RemoteConfigManager::reportUndecodable(std::string_view key, const std::string& cause, bool printed) {
  using platform::remoteconfig::RemoteConfigSource;
  const std::optional<RemoteConfigSource>& source = remoteConfig_->source();
  // `printed` matters only on this path; a caller passing false silences the console line but not
  // the notice to the user.
  if (!source || key.empty()) {
    if (printed) printLine(cause);
    return;
  }
  // Flattened here as well, because this text goes to the user without passing through
  // printLine().
  std::string line = cause;
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  // Named where the value came from, which need not be today's source.
  const std::optional<std::string> from = remoteConfig_->activeSourceName();
  // Without a recorded origin the state file is named. An origin equal to today's source stands
  // alone; another one gets the remark about an earlier run. Testing `from` first keeps the later
  // dereferences valid.
  const std::string where = !from                     ? "kept in " + remoteConfig_->stateFilePath().string()
                            : *from == source->name() ? *from
                                                      : *from + " (fetched in an earlier run)";
  tellUserOnce("pellor: remote config " + where + ": key \"" + std::string(key) + "\": " + line);
}

void RemoteConfigManager::post(const char* name) { context_.notificationCenter().post(name); }

void RemoteConfigManager::loadApps(Service& service) {
  // The remote catalogue's failure is not printed, as the package's takes
  // over; but the user who named a source hears why it was not taken.
  const std::vector<std::uint8_t> bytes = service.configValueForKey(remote::kApps).dataValue();
  // Decoded directly rather than through decodeRemoteConfigJSON(), as the error is needed below
  // with printing turned off. Empty bytes are not a JSON document, so a key without a value also
  // ends up at the package's catalogue.
  Decoded<AllAppMetaData> remote = decodeJson<AllAppMetaData>(textOf(bytes));
  if (remote.ok()) {
    // The field is replaced before the post, so an observer that reads apps() in response gets the
    // new catalogue. The other loaders keep this order too.
    apps_ = std::move(remote).value().apps;
    post(notifications::kDidLoadMenu);
    return;
  }
  if (!bytes.empty()) reportUndecodable(remote::kApps, remote.error().description(), false);
  // When the package has no usable catalogue either, apps_ keeps its earlier records and nothing
  // is posted.
  if (std::optional<AllAppMetaData> fallback = packageCatalogue()) {
    apps_ = std::move(fallback->apps);
    post(notifications::kDidLoadMenu);
  }
}

std::optional<AllAppMetaData> RemoteConfigManager::packageCatalogue() const {
  const std::optional<std::filesystem::path> path =
      platform::Bundle::main()->pathForResource(remote::kDefaultsResource, remote::kDefaultsExtension);
  if (!path) return std::nullopt;
  platform::Result<Value> list = platform::plist::readXmlFile(*path);
  if (!list) {
    printLine(list.error().message);
    return std::nullopt;
  }
  // An array or a plain value at the root would convert to JSON and then fail to decode without a
  // word; the check gives that case a printed line.
  if (!list.value().dictionary()) {
    printLine(path->string() + ": the package catalogue is not a dictionary");
    return std::nullopt;
  }
  // The empty path stands for the root, so member paths begin with the bare key.
  platform::Result<nlohmann::json> json = toJson(list.value(), "");
  if (!json) {
    printLine(json.error().message);
    return std::nullopt;
  }
  // A catalogue of the wrong shape is passed over silently, like the remote one.
  return decodeJson<AllAppMetaData>(json.value().dump(2)).toOptional();
}

void RemoteConfigManager::loadAds(Service& service) {
  // The key is passed a second time so that a failure can be told to the user by name; without it
  // reportUndecodable() would only print the cause.
  if (auto ads = decodeRemoteConfigJSON<QuexAdsDocument>(service.configValueForKey(remote::kAds).dataValue(), remote::kAds)) {
    ads_ = std::move(*ads);
    post(notifications::kDidLoadQuexAds);
  }
}

void RemoteConfigManager::loadOffers(Service& service) {
  if (auto offers = decodeRemoteConfigJSON<OffersDocument>(service.configValueForKey(remote::kOffers).dataValue(), remote::kOffers)) {
    offers_ = std::move(*offers);
    post(notifications::kDidLoadOffers);
  }
}

void RemoteConfigManager::loadUmpReferenceData(Service& service) {
  // The field is unset until the first value decodes; after that a bad value leaves the last good
  // one in place.
  if (auto data =
          decodeRemoteConfigJSON<UmpReferenceData>(service.configValueForKey(remote::kUmpReferenceData).dataValue(), remote::kUmpReferenceData)) {
    umpReferenceData_ = std::move(*data);
    post(notifications::kDidLoadUmpReferenceData);
  }
}

void RemoteConfigManager::loadVideoTutorials(Service& service) {
  // Until one load succeeds, videoTutorials_ stays unset and videoTutorialLinks() answers an empty
  // list.
  if (auto tutorials =
          decodeRemoteConfigJSON<VideoTutorialsDocument>(service.configValueForKey(remote::kVideoTutorials).dataValue(), remote::kVideoTutorials)) {
    videoTutorials_ = std::move(*tutorials);
    post(notifications::kDidLoadVideoTutorialsData);
  }
}

void RemoteConfigManager::reloadAll() {
  // Held for the whole reload, in case a loader's observer replaces the
  // process's service.
  const std::shared_ptr<Service> service = remoteConfig_;
  // Each loader deals with its own failure, so one bad key does not keep the next from loading.
  // The menu notification is posted before the other four keys are read, so its observers cannot
  // count on those fields being fresh.
  loadApps(*service);
  loadAds(*service);
  loadOffers(*service);
  loadUmpReferenceData(*service);
  loadVideoTutorials(*service);
}

RemoteConfigManager::Service::FetchCompletion RemoteConfigManager::fetchCompletion() {
  return [this](platform::remoteconfig::DUZOvidudOdazarFetchStatus status,
                const std::optional<platform::remoteconfig::DUZOvidudOdazarError>& error) {
    // Tested before the status, so an error decides the outcome whatever status comes with it.
    if (error) {
      // The service's words name the source and the cause. A fetch given up
      // because the program ends is nothing the user has to act on.
      if (error->code == static_cast<int>(platform::remoteconfig::DUZOvidudOdazarErrorCode::Abandoned)) {
        printLine(error->description);
      } else {
        tellUserOnce("pellor: remote config: " + error->description);
      }
      // Values activated earlier are still there after a failed fetch, and without this call the
      // fields would not be filled from them.
      reloadAll();
    } else if (status == platform::remoteconfig::DUZOvidudOdazarFetchStatus::Success) {
      // No reload here: the activation's completion does it, once the fetched values have had
      // their chance to become active.
      remoteConfig_->activateWithCompletion(activateCompletion());
    } else {
      // Neither an error nor a success: two lines are printed and the fields stay as they are,
      // with no notification.
      printLine(kConfigNotFetched);
      printLine(kNoErrorAvailable);
    }
  };
}

RemoteConfigManager::Service::ActivateCompletion RemoteConfigManager::activateCompletion() {
  // Both arguments are ignored, so the loaders run and post again even when the activation changed
  // nothing.
  return [this](bool, const std::optional<platform::remoteconfig::DUZOvidudOdazarError>&) { reloadAll(); };
}

std::vector<AppMetaData> RemoteConfigManager::appsToShow(bool multi) const {
  const std::optional<std::string> identifier = platform::Bundle::main()->bundleIdentifier();
  if (!identifier) return {};
  std::vector<AppMetaData> shown;
  for (const AppMetaData& app : apps_) {
    // An absent flag counts as false, so such a record can appear among the single apps but not
    // among the multi apps.
    const bool isMulti = app.isMultiApp.value_or(false);
    const bool isThisApp = std::find(app.appIdentifiers.begin(), app.appIdentifiers.end(), *identifier) !=
                           app.appIdentifiers.end();
    // A record with shouldShow false is left out of both lists.
    if (app.shouldShow && isMulti == multi && !isThisApp) shown.push_back(app);
  }
  return shown;
}

std::vector<AppMetaData> RemoteConfigManager::singleApps() const { return appsToShow(false); }

std::vector<AppMetaData> RemoteConfigManager::multiApps() const { return appsToShow(true); }

std::optional<AppMetaData> RemoteConfigManager::currentApp() {
  // Only a hit is kept. A call made before the catalogue has loaded answers nothing, and the next
  // call searches again.
  if (currentApp_) return currentApp_;
  const std::optional<std::string> identifier = platform::Bundle::main()->bundleIdentifier();
  if (!identifier) return std::nullopt;
  // Unlike appsToShow(), this ignores shouldShow, so a record hidden from the lists is still
  // found.
  for (const AppMetaData& app : apps_) {
    if (std::find(app.appIdentifiers.begin(), app.appIdentifiers.end(), *identifier) != app.appIdentifiers.end()) {
      currentApp_ = app;
      return currentApp_;
    }
  }
  return std::nullopt;
}

std::vector<std::string> RemoteConfigManager::videoTutorialLinks(std::optional<CalculatorType> type) const {
  if (!type || !videoTutorials_) return {};
  const auto byLanguage = videoTutorials_->find(std::string(calculatorShortCode(*type)));
  if (byLanguage == videoTutorials_->end()) return {};
  const auto& links = byLanguage->second;
  const std::string language = languageCode();
  std::vector<std::string> result;
  if (const auto own = links.find(language); own != links.end()) result = own->second;
  // Stops here so that the fallback language's links are not added twice. Otherwise, with language
  // "de" and links de: [a], en: [b, c], the result is [a, b, c]; without an entry for "de" it is
  // [b, c].
  if (language == kFallbackLanguage) return result;
  if (const auto english = links.find(std::string(kFallbackLanguage)); english != links.end()) {
    result.insert(result.end(), english->second.begin(), english->second.end());
  }
  return result;
}

}  // namespace shell
