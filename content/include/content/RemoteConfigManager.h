#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <string>
#include <vector>

#include "content/Lookups.h"
#include "content/RemoteContent.h"
#include "platform/foundation/Console.h"
#include "platform/remoteconfig/DUZOvidudOdazar.h"

namespace shell {

class ProcessContext;

// Reads the five content keys of the remote configuration, decodes each into
// its records, keeps the last value that decoded and announces every
// successful load on the process context's notification centre (no sender,
// no user info). The catalogue falls back to the package's
// "RemoteConfigDefaults" property list whenever the remote one does not
// decode; it replaces the catalogue then, never adds to it.
//
// One per process context (shared()). Main thread only: the service calls
// back on the main queue, so loaders, fields and notifications all live
// there and nothing is locked.
class RemoteConfigManager {
 public:
  using Service = platform::remoteconfig::DUZOvidudOdazar;

  // Takes the service's process instance and sets its minimum fetch
  // interval to 0; registers no in-app defaults.
  explicit RemoteConfigManager(ProcessContext& context);
  RemoteConfigManager(const RemoteConfigManager&) = delete;
  RemoteConfigManager& operator=(const RemoteConfigManager&) = delete;

  // The current process context's manager, made on first use.
  static RemoteConfigManager& shared();

  const std::shared_ptr<Service>& remoteConfig() const { return remoteConfig_; }
  const std::vector<AppMetaData>& apps() const { return apps_; }
  const QuexAdsDocument& ads() const { return ads_; }
  const OffersDocument& offers() const { return offers_; }
  const std::optional<UmpReferenceData>& umpReferenceData() const { return umpReferenceData_; }
  const std::optional<VideoTutorialsDocument>& videoTutorials() const { return videoTutorials_; }

  // Each reads its key's active value from `service`; on a successful decode
  // it replaces its field and posts its notification, else the field stays.
  void loadApps(Service& service);
  void loadAds(Service& service);
  void loadOffers(Service& service);
  void loadUmpReferenceData(Service& service);
  void loadVideoTutorials(Service& service);
  // The five loaders in that order, with the manager's service.
  void reloadAll();

  // The value decoded from `bytes`, or nothing. Empty bytes are a key
  // without a value: nothing to say. Otherwise why it failed is printed as
  // one console line; with a source named, the user is told once per key
  // (the source, the key and the cause), as only they can mend it.
  template <ContentJson T>
  std::optional<T> decodeRemoteConfigJSON(const std::vector<std::uint8_t>& bytes, std::string_view key = {}) {
    if (bytes.empty()) return std::nullopt;
    Decoded<T> decoded = decodeJson<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!decoded.ok()) reportUndecodable(key, decoded.error().description());
    return std::move(decoded).toOptional();
  }

  // The completion of a fetch: with an error, tell the user why (once) and
  // reload what is active; on success, activate (then reload through
  // activateCompletion); otherwise print that nothing was fetched. Holds the
  // manager by reference.
  Service::FetchCompletion fetchCompletion();
  // The completion of an activation: reloads, whatever it reports.
  Service::ActivateCompletion activateCompletion();

  // Catalogue records to show, in catalogue order, without this
  // application's own record; empty without a bundle identifier.
  std::vector<AppMetaData> singleApps() const;  // isMultiApp false or absent
  std::vector<AppMetaData> multiApps() const;   // isMultiApp true

  // This application's record: the first in the catalogue whose
  // identifiers hold the main bundle's identifier. Once found it is kept for
  // the life of the manager, whatever later catalogues say.
  std::optional<AppMetaData> currentApp();

  // The tutorial links for a calculator in the user's language, followed,
  // unless that is English, by the English ones. Empty without a type or
  // without links for its code.
  std::vector<std::string> videoTutorialLinks(std::optional<CalculatorType> type) const;

 private:
  std::vector<AppMetaData> appsToShow(bool multi) const;
  // The package's catalogue, or nothing (with a printed line when the file
  // cannot be read as JSON-compatible property list).
  std::optional<AllAppMetaData> packageCatalogue() const;
  void post(const char* name);
  static void printLine(const std::string& text);
  // Why `key`'s value did not decode: to the user when a source is named,
  // else printed when `printed`.
  void reportUndecodable(std::string_view key, const std::string& cause, bool printed = true);
  // Tells the user `text` unless they were told it before.
  void tellUserOnce(const std::string& text);

  ProcessContext& context_;
  std::optional<AppMetaData> currentApp_;
  std::shared_ptr<Service> remoteConfig_;
  std::vector<AppMetaData> apps_;
  QuexAdsDocument ads_;
  OffersDocument offers_;
  std::optional<UmpReferenceData> umpReferenceData_;
  std::optional<VideoTutorialsDocument> videoTutorials_;
  std::set<std::string, std::less<>> toldUser_;
};

}  // namespace shell
