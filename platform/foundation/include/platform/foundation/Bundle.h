#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Plist.h"

namespace platform {

// An application package: a folder of resource files with "Info.plist" (an
// XML property list whose root is a dictionary) at its root, and a folder
// "<language>.lproj" per localization holding localized resources and string
// tables.
//
// A string table is "<language>.lproj/<Table>.json": one JSON object whose
// members map each key to its text, e.g. {"Step": "Schritt"}. The table that
// lookups use unless told otherwise is "Localizable". A table that is not such
// an object counts as empty and is reported once through the log sink.
//
// Methods are thread-safe; the package's files are taken as read-only for the
// life of the object.
class Bundle {
 public:
  // Receives one complete line per problem found in the package.
  using LogSink = std::function<void(std::string_view line)>;

  // Reads <root>/Info.plist now; a missing or broken one leaves the info empty
  // (and is logged). `preferredLanguages` (tags like "de-AT", best first)
  // choose the localization; nullopt takes ProcessInfo::shared()'s. Without a
  // sink, problems go to standard error.
  explicit Bundle(std::filesystem::path root,
                  std::optional<std::vector<std::string>> preferredLanguages = std::nullopt,
                  LogSink log = {});

  // The application's own package, found on first use by findPackage() with
  // $PELLOR_RESOURCES and this executable; a package-less Bundle (empty info,
  // no resources) when none is found. setMain replaces it, for tests and for a
  // program that knows better.
  static std::shared_ptr<const Bundle> main();
  static void setMain(std::shared_ptr<const Bundle> bundle);

  // The first folder holding an Info.plist among, in order: `variable` (the
  // value of $PELLOR_RESOURCES), "resources" beside `executable`,
  // "../share/<executable name>/resources" from it, for a helper program in
  // "<prefix>/libexec/<package>/" "<prefix>/share/<package>/resources", and
  // the source tree's resources folder this library was built from.
  static std::optional<std::filesystem::path> findPackage(const std::optional<std::string>& variable,
                                                          const std::filesystem::path& executable);

  const std::filesystem::path& bundlePath() const { return root_; }
  const plist::Dictionary& infoDictionary() const { return info_; }
  // nullptr when Info.plist has no such key.
  const plist::Value* objectForInfoDictionaryKey(std::string_view key) const;
  // "CFBundleIdentifier" when it is a string.
  std::optional<std::string> bundleIdentifier() const;

  // The file "<name>.<extension>" (just `name` when the extension is empty; a
  // leading dot in the extension is ignored) in `subdirectory` of the package
  // root, else of the preferred localizations' folders, in that order.
  // nullopt when absent, or when name or subdirectory would leave the package.
  std::optional<std::filesystem::path> pathForResource(std::string_view name,
                                                       std::string_view extension = {},
                                                       std::string_view subdirectory = {}) const;

  // Names of the "<name>.lproj" folders, sorted.
  const std::vector<std::string>& localizations() const { return localizations_; }
  // "CFBundleDevelopmentRegion" when it is a string, else "en".
  std::string developmentLocalization() const;
  // The localization that best matches the preferred languages (exact tag,
  // then language alone), then the development localization.
  const std::vector<std::string>& preferredLocalizations() const { return preferred_; }

  // The text of `key` in `table` ("Localizable" when empty), looked up in the
  // preferred localizations in order. Missing everywhere: `value` when not
  // empty, else the key itself.
  std::string localizedString(std::string_view key, std::string_view value = {},
                              std::string_view table = {}) const;

 private:
  using Table = std::map<std::string, std::string, std::less<>>;
  std::shared_ptr<const Table> stringTable(const std::string& localization,
                                           std::string_view table) const;
  void log(const std::string& line) const;

  std::filesystem::path root_;
  LogSink log_;
  plist::Dictionary info_;
  std::vector<std::string> localizations_;
  std::vector<std::string> preferred_;
  mutable std::mutex mutex_;
  mutable std::map<std::string, std::shared_ptr<const Table>, std::less<>> tables_;
};

}  // namespace platform
