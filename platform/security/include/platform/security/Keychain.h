#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Container.h"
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

// Generic-password items kept in one property-list file, for the default
// container outside it, so they outlive a wipe of its data. The file is
// readable by its owner only (0600) and replaced atomically on each change.
// Every operation reads the file afresh, so instances on one file agree.
// Thread-safe.
class Keychain {
 public:
  explicit Keychain(std::filesystem::path file);

  // The process's keychain: at first $PELLOR_KEYCHAIN when set, else
  // <data home>/pellor-keychain/keychain.plist beside the containers; the
  // program moves it to its container's (pathFor) once it has chosen one.
  static Keychain& shared();
  static std::filesystem::path defaultPath();

  // The keychain file that goes with a container of the program
  // `programName`: $PELLOR_KEYCHAIN when set; for the container the data
  // home gives the program by default, the file beside it (defaultPath), so
  // an install keeps its identity; for any other container, its own
  // Library/Keychains/keychain.plist, so the container keeps all it holds.
  static std::filesystem::path pathFor(const Container& container, std::string_view programName,
                                       const Container::Environment& environment = Container::systemEnvironment);
  // The keychain file a container keeps of its own: Library/Keychains/keychain.plist.
  static std::filesystem::path inContainer(const Container& container);

  std::filesystem::path file() const;
  // Items are read from and written to `file` from now on.
  void setFile(std::filesystem::path file);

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
