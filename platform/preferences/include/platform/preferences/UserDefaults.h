#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Plist.h"
#include "platform/preferences/PreferencesNames.h"

namespace platform {

// How a domain saves itself. Null pointers: the background global queue
// and the shared console. Both must outlive the domain.
struct UserDefaultsOptions {
  // Where debounced writes run; its clock times them.
  DispatchQueue* writeQueue = nullptr;
  Console* console = nullptr;
  // Seconds from the first unsaved change to the write that saves it.
  double writeDelay = kDefaultPreferencesWriteDelay;
  // Reads the file but keeps every change in memory, never writing: for a
  // container that cannot be written, where each write would only fail.
  bool inMemoryOnly = false;
};

// One preferences domain: property-list values under string keys, kept in
// memory and saved as an XML property list (root: a dictionary) in
// "<container>/Library/Preferences/<domain>.plist".
//
// Saving: a change marks the domain unsaved and, unless a write is already
// planned, plans one `writeDelay` later on the write queue, so a burst of
// changes is written once. `synchronize()` writes at once; destroying the
// object writes what is unsaved. Every write replaces the file atomically.
//
// Loading happens when the object is made. A missing file is an empty
// domain. A file that is not a readable property list with a dictionary root
// is logged and renamed aside ("<domain>.plist.corrupt", "...corrupt-2", ...)
// and the domain starts empty. When the file exists but cannot be read, or a
// damaged one cannot be moved aside, the domain starts empty and is never
// written, so the file is not overwritten; the reason is logged.
//
// Thread-safe: any thread may read, change and synchronize.
//
// Two objects on the same domain and container do not see each other's
// changes and overwrite each other's writes: share one through Preferences.
class UserDefaults {
 public:
  // `domain` must satisfy isValidDomainName; throws std::invalid_argument
  // otherwise.
  UserDefaults(std::string domain, const Container& container, UserDefaultsOptions options = {});
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // A name that is usable as a file name: not empty, not "." or "..", no
  // '/' or NUL, at most 200 bytes.
  static bool isValidDomainName(std::string_view domain);

  const std::string& domain() const;
  // The domain's file.
  const std::filesystem::path& path() const;

  // The value under `key`, or nullopt.
  std::optional<plist::Value> object(std::string_view key) const;
  // Calls `reader` with the value under `key` (null when there is none) in
  // place, while the domain is locked: a large value is read without a
  // copy. `reader` must not call into this domain.
  void read(std::string_view key, const std::function<void(const plist::Value*)>& reader) const;
  // Stores a copy of `value`. A key or value that cannot be saved (text that
  // is not UTF-8 or that XML cannot carry, a date that is not finite, nesting
  // too deep) is refused: logged, nothing changes, and the answer is false.
  bool set(std::string_view key, plist::Value value);
  void remove(std::string_view key);

  // Typed reads. Numbers convert among themselves (booleans as 0 and 1, reals
  // to integers toward zero, clamped); anything else, or nothing, answers 0,
  // 0.0 or false.
  std::int64_t integer(std::string_view key) const;
  double real(std::string_view key) const;
  bool boolean(std::string_view key) const;
  // The value when it is of that kind, else nullopt.
  std::optional<std::string> string(std::string_view key) const;
  std::optional<plist::Array> array(std::string_view key) const;
  std::optional<plist::Dictionary> dictionary(std::string_view key) const;
  std::optional<plist::Data> data(std::string_view key) const;
  std::optional<plist::Date> date(std::string_view key) const;

  // Every key and value of the domain.
  plist::Dictionary dictionaryRepresentation() const;

  // Writes unsaved changes now, on the calling thread. True when the file
  // holds the domain afterwards (nothing unsaved counts as success, and so
  // does a domain kept in memory only).
  bool synchronize();
  // Writes unsaved changes, then keeps every later change in memory only:
  // the end of the process, after which the container may be gone. True
  // when the last write succeeded.
  bool close();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform
