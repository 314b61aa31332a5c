/*
 * Stores, reads and deletes text values as generic password items, one for each pair of app ID and
 * identifier. searchDirectoryForIdentifier builds the query the operations share and refuses empty
 * names, so such calls end without touching the keychain. The first read also moves an older item,
 * whose account or generic attribute is not a string, to string attributes; writes go through that
 * read as well.
 */
#include "measurement/foundation/APMKeychainWrapper.h"

#include "measurement/foundation/Utf8.h"

namespace measurement {

namespace security = platform::security;
using platform::plist::Value;

APMKeychainWrapper::APMKeychainWrapper(security::Keychain& keychain) : keychain_(keychain) {}

APMKeychainWrapper& APMKeychainWrapper::shared() {
  static auto* wrapper = new APMKeychainWrapper();
  return *wrapper;
}

std::optional<security::Query> APMKeychainWrapper::searchDirectoryForIdentifier(std::string_view identifier,
                                                                                std::string_view appID) {
  if (identifier.empty() || appID.empty()) return std::nullopt;
  security::Query query;
  query.service = std::string(appID);
  // The identifier is stored under both attributes, and isMigrationNeededForIdentifier expects
  // both to be strings.
  query.account = Value(identifier);
  query.generic = Value(identifier);
  return query;
}

bool APMKeychainWrapper::upsertKeychainValue(std::string_view value, std::string_view identifier,
                                             std::string_view appID) {
  auto query = searchDirectoryForIdentifier(identifier, appID);
  // An empty value is refused, because it would read back as absent; removing an item is the
  // delete method's work.
  if (value.empty() || !query) return false;
  platform::plist::Data data(value.begin(), value.end());

  security::Changes changes;
  // Only the data is changed, so an existing item keeps its other attributes.
  changes.data = data;
  auto present = keychainValueWithIdentifier(identifier, appID);
  // Matched on the base query alone, so an item stored with another
  // accessibility is updated rather than left stale.
  if (present && !present->empty()) return keychain_.update(*query, changes) == security::Status::Success;

  security::GenericPassword item;
  item.service = *query->service;
  item.account = query->account;
  item.generic = query->generic;
  item.accessible = std::string(security::kAccessibleAlwaysThisDeviceOnly);
  item.data = std::move(data);
  security::Status status = keychain_.add(item);
  // An item whose data is empty or not text reads as absent but still
  // occupies the slot: overwrite it.
  if (status == security::Status::DuplicateItem) status = keychain_.update(*query, changes);
  return status == security::Status::Success;
}

std::optional<std::string> APMKeychainWrapper::keychainValueWithIdentifier(std::string_view identifier,
                                                                           std::string_view appID) {
  // Runs once for each wrapper, with the names of the first call. Concurrent first callers wait
  // until it has finished before they read.
  std::call_once(migrationOnce_, [&] { migrateKeychainDataToStringWithIdentifier(identifier, appID); });
  auto data = keychainDataWithIdentifier(identifier, appID);
  if (!data || data->empty()) return std::nullopt;
  std::string text(data->begin(), data->end());
  // Bytes that are not UTF-8 are reported as absent, so callers never get broken text.
  if (!isValidUtf8(text)) return std::nullopt;
  return text;
}

std::optional<platform::plist::Data> APMKeychainWrapper::keychainDataWithIdentifier(
    std::string_view identifier, std::string_view appID) const {
  auto query = searchDirectoryForIdentifier(identifier, appID);
  if (!query) return std::nullopt;
  auto item = keychain_.findOne(*query);
  if (!item) return std::nullopt;
  return item.value().data;
}

void APMKeychainWrapper::deleteKeychainValueWithIdentifier(std::string_view identifier,
                                                           std::string_view appID) {
  // The result is dropped, so a caller cannot tell a removed item from one that was not there.
  if (auto query = searchDirectoryForIdentifier(identifier, appID)) (void)keychain_.remove(*query);
}

bool APMKeychainWrapper::isMigrationNeededForIdentifier(std::string_view identifier,
                                                        std::string_view appID) const {
  auto query = searchDirectoryForIdentifier(identifier, appID);
  if (!query) return false;
  auto item = keychain_.findOne(*query);
  if (!item) return false;
  const auto& found = item.value();
  bool accountIsString = found.account && found.account->string();
  bool genericIsString = found.generic && found.generic->string();
  // A missing attribute counts like one of another type: either way the item needs migration. No
  // item at all needs none.
  return !(accountIsString && genericIsString);
}

void APMKeychainWrapper::migrateKeychainDataToStringWithIdentifier(std::string_view identifier,
                                                                   std::string_view appID) {
  if (!isMigrationNeededForIdentifier(identifier, appID)) return;
  auto data = keychainDataWithIdentifier(identifier, appID);
  // An item without data reads as absent anyway, so it is left as it is.
  if (!data || data->empty()) return;
  auto query = searchDirectoryForIdentifier(identifier, appID);
  // Rewrites the two attributes and leaves the data alone. The query cannot be empty here, since
  // the check above returns false for refused names.
  security::Changes changes;
  changes.account = Value(identifier);
  changes.generic = Value(identifier);
  (void)keychain_.update(*query, changes);
}

}  // namespace measurement
