#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Plist.h"
#include "platform/foundation/Result.h"

namespace platform::security {

// Accessibility of an item: when the device may read it and whether it
// travels to other devices through backups.
inline constexpr std::string_view kAccessibleAlwaysThisDeviceOnly = "always-this-device-only";
inline constexpr std::string_view kAccessibleAfterFirstUnlock = "after-first-unlock";
inline constexpr std::string_view kAccessibleWhenUnlocked = "when-unlocked";

// One generic-password item. The account and generic attributes are kept as
// given, a string or bytes; matching compares their bytes, so a string
// matches bytes of the same UTF-8 text.
struct GenericPassword {
  std::string service;
  std::optional<plist::Value> account;
  std::optional<plist::Value> generic;
  std::string accessible;
  plist::Data data;

  bool operator==(const GenericPassword&) const = default;
};

// Which items an operation touches: every attribute given must match.
struct Query {
  std::optional<std::string> service = std::nullopt;
  std::optional<plist::Value> account = std::nullopt;
  std::optional<plist::Value> generic = std::nullopt;
  std::optional<std::string> accessible = std::nullopt;
};

// New values for the matched items; absent members stay.
struct Changes {
  std::optional<plist::Value> account = std::nullopt;
  std::optional<plist::Value> generic = std::nullopt;
  std::optional<std::string> accessible = std::nullopt;
  std::optional<plist::Data> data = std::nullopt;
};

enum class Status {
  Success,
  ItemNotFound,
  DuplicateItem,
  // An attribute of the wrong kind (account or generic neither string nor
  // bytes), or an item without service.
  BadParameter,
  // The keychain file could not be read or written.
  IOError,
};

// Generic-password items kept in one property-list file outside the
// application's container, so they outlive a wipe of its data. The file is
// readable by its owner only (0600) and replaced atomically on each change.
// Every operation reads the file afresh, so instances on one file agree.
// Thread-safe.
class Keychain {
 public:
  explicit Keychain(std::filesystem::path file);

  // The process's keychain: $PELLOR_KEYCHAIN when set, else
  // <data home>/pellor-keychain/keychain.plist beside the containers.
  static Keychain& shared();
  static std::filesystem::path defaultPath();

  const std::filesystem::path& file() const { return file_; }

  // Adds an item; DuplicateItem when one with the same service, account and
  // generic attribute exists.
  Status add(const GenericPassword& item);
  // Applies the changes to every matching item; ItemNotFound when none.
  Status update(const Query& query, const Changes& changes);
  // Deletes every matching item; ItemNotFound when none.
  Status remove(const Query& query);
  // The first matching item.
  Result<GenericPassword> findOne(const Query& query, Status* status = nullptr) const;
  // Every item (tests, diagnostics).
  std::vector<GenericPassword> allItems() const;

 private:
  Result<std::vector<GenericPassword>> load() const;
  Status store(const std::vector<GenericPassword>& items);

  std::filesystem::path file_;
  mutable std::mutex mutex_;
};

}  // namespace platform::security
