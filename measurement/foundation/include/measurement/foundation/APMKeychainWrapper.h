#pragma once

#include "platform/foundation/Plist.h"
#include "platform/security/Keychain.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace measurement {

// Short strings kept in the keychain, so they outlive a reinstallation and a
// wipe of the application's data: one generic-password item per identifier
// and app ID, readable on this device only. Thread-safe.
class APMKeychainWrapper {
 public:
  // `keychain` must outlive the wrapper.
  explicit APMKeychainWrapper(platform::security::Keychain& keychain = platform::security::Keychain::shared());

  // The process's wrapper over the process's keychain.
  static APMKeychainWrapper& shared();

  // The item's base query (service = app ID, account and generic attribute
  // = identifier); nothing when either is empty.
  static std::optional<platform::security::Query> searchDirectoryForIdentifier(std::string_view identifier,
                                                                               std::string_view appID);

  // Stores a non-empty value: updates the item in place when there is one,
  // whatever its accessibility, else adds it.
  bool upsertKeychainValue(std::string_view value, std::string_view identifier, std::string_view appID);
  // The stored UTF-8 text; nothing when absent, empty or not UTF-8. The first
  // read made through this wrapper first rewrites an item whose account or
  // generic attribute is kept as bytes to the string form.
  std::optional<std::string> keychainValueWithIdentifier(std::string_view identifier, std::string_view appID);
  std::optional<platform::plist::Data> keychainDataWithIdentifier(std::string_view identifier,
                                                                  std::string_view appID) const;
  void deleteKeychainValueWithIdentifier(std::string_view identifier, std::string_view appID);

  bool isMigrationNeededForIdentifier(std::string_view identifier, std::string_view appID) const;
  void migrateKeychainDataToStringWithIdentifier(std::string_view identifier, std::string_view appID);

 private:
  platform::security::Keychain& keychain_;
  std::once_flag migrationOnce_;
};

}  // namespace measurement
