/*
 * Finds the program's resource package and answers for its information dictionary, resource files
 * and translated strings. Construction reads the dictionary, lists the localization folders and
 * settles a short search order of localizations, which the resource and string lookups then walk.
 * String tables are loaded on first use and cached under a lock. Faults in the package are logged
 * and leave an emptier bundle instead of failing, so lookups fall back to nothing, a default or
 * the key itself.
 */
#include "platform/foundation/Bundle.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/foundation/Files.h"
#include "platform/foundation/FoundationNames.h"
#include "platform/foundation/PlistXml.h"
#include "platform/foundation/ProcessInfo.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

// "de_AT" and "de-at" are one tag.
std::string normalizedTag(std::string_view tag) {
  std::string s(tag);
  // The cast is needed because tolower is undefined for negative values, which bytes from 0x80 up
  // have where char is signed.
  for (char& c : s) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string languageOf(std::string_view tag) {
  const std::string n = normalizedTag(tag);
  // Without a '-' find gives npos and the whole tag is kept: "de_AT" gives "de", and "de" stays
  // "de".
  return n.substr(0, n.find('-'));
}

// True when `relative` stays inside the folder it is appended to.
bool staysInside(const fs::path& relative) {
  // Appending an absolute path to a folder would replace the folder, so it is refused just like a
  // ".." part.
  if (relative.is_absolute()) return false;
  for (const auto& part : relative) {
    if (part == "..") return false;
  }
  return true;
}

bool isPresent(const fs::path& p) {
  std::error_code ec;
  // The error_code form does not throw; a path that cannot be examined counts as absent.
  return fs::exists(p, ec);
}

std::mutex& mainMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const Bundle>& mainBundle() {
  static std::shared_ptr<const Bundle> bundle;
  return bundle;
}

}  // namespace

// An empty root makes a valid bundle without a package: nothing is read, and string lookups end in
// their fallback text.
Bundle::Bundle(fs::path root, std::optional<std::vector<std::string>> preferredLanguages, LogSink log)
    : root_(std::move(root)), log_(std::move(log)) {
  if (!root_.empty()) {
    const fs::path infoPath = root_ / kInfoPlistFile;
    Result<plist::Value> info = plist::readXmlFile(infoPath);
    if (!info) {
      this->log("cannot read the package information: " + info.error().message);
    } else if (const plist::Dictionary* d = info.value().dictionary()) {
      info_ = *d;
    } else {
      this->log(infoPath.string() + ": the root is not a dictionary");
    }

    std::error_code ec;
    for (fs::directory_iterator it(root_, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().extension() == kLocalizationFolderExtension && it->is_directory(ec)) {
        localizations_.push_back(it->path().stem().string());
      }
    }
    // Directory order is unspecified; sorting makes the match below repeatable, so with only
    // "pt-BR" and "pt-PT" present, "pt" picks "pt-BR".
    std::sort(localizations_.begin(), localizations_.end());
  }

  const std::vector<std::string> languages =
      preferredLanguages ? *preferredLanguages : ProcessInfo::shared().preferredLanguages();
  auto find = [&](auto&& matches) -> std::optional<std::string> {
    for (const std::string& l : localizations_) {
      if (matches(l)) return l;
    }
    return std::nullopt;
  };
  // Each language tries the exact tag, then the bare language, then any region of it: "de_AT"
  // takes "de-AT", else "de", else "de-CH". The first language with a match ends the search, so
  // later preferences are not consulted.
  for (const std::string& language : languages) {
    const std::string tag = normalizedTag(language);
    const std::string lang = languageOf(language);
    std::optional<std::string> match = find([&](const std::string& l) { return normalizedTag(l) == tag; });
    if (!match) match = find([&](const std::string& l) { return normalizedTag(l) == lang; });
    if (!match) match = find([&](const std::string& l) { return languageOf(l) == lang; });
    if (match) {
      preferred_.push_back(*match);
      break;
    }
  }
  // Needs info_, so it comes after the dictionary is read. The development localization closes the
  // search order even when it has no folder, and is not added twice.
  const std::string development = developmentLocalization();
  if (std::find(preferred_.begin(), preferred_.end(), development) == preferred_.end()) {
    preferred_.push_back(development);
  }
}

// The lock is held through the search, so concurrent first callers get one bundle. A bundle given
// to setMain beforehand suppresses the search, and setting null makes the next call search again.
std::shared_ptr<const Bundle> Bundle::main() {
  std::lock_guard lock(mainMutex());
  if (!mainBundle()) {
    std::error_code ec;
    // On failure the path is empty, and findPackage then skips the folders derived from the
    // executable.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    std::optional<fs::path> root =
        findPackage(ProcessInfo::shared().environmentValue(kResourcesVariable), exe);
    mainBundle() = std::make_shared<const Bundle>(root.value_or(fs::path()));
  }
  return mainBundle();
}

void Bundle::setMain(std::shared_ptr<const Bundle> bundle) {
  std::lock_guard lock(mainMutex());
  mainBundle() = std::move(bundle);
}

std::optional<fs::path> Bundle::findPackage(const std::optional<std::string>& variable,
                                            const fs::path& executable) {
  std::vector<fs::path> candidates;
  if (variable && !variable->empty()) candidates.emplace_back(*variable);
  if (!executable.empty()) {
    const fs::path folder = executable.parent_path();
    candidates.push_back(folder / kResourcesFolder);
    // For "/usr/bin/pellor" this is the resources folder under "/usr/share/pellor", once
    // normalized.
    candidates.push_back(folder / ".." / "share" / executable.filename() / kResourcesFolder);
    // A helper program in "libexec/<package>" belongs to that package.
    if (folder.parent_path().filename() == "libexec") {
      candidates.push_back(folder / ".." / ".." / "share" / folder.filename() / kResourcesFolder);
    }
  }
#ifdef PELLOR_SOURCE_RESOURCES_DIR
  candidates.emplace_back(PELLOR_SOURCE_RESOURCES_DIR);
#endif
  for (const fs::path& c : candidates) {
    std::error_code ec;
    // The information file is what marks a package, so a candidate without it, even the one from
    // the variable, gives way to the next. The absolute result stays valid if the working
    // directory changes.
    if (fs::is_regular_file(c / kInfoPlistFile, ec)) return fs::absolute(c, ec).lexically_normal();
  }
  return std::nullopt;
}

const plist::Value* Bundle::objectForInfoDictionaryKey(std::string_view key) const {
  // The pointer refers into info_, so it must not outlive the bundle.
  auto it = info_.find(key);
  return it == info_.end() ? nullptr : &it->second;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  const plist::Value* v = objectForInfoDictionaryKey(kBundleIdentifierKey);
  if (!v || !v->string()) return std::nullopt;
  return *v->string();
}

std::string Bundle::developmentLocalization() const {
  const plist::Value* v = objectForInfoDictionaryKey(kDevelopmentRegionKey);
  return v && v->string() && !v->string()->empty() ? *v->string() : std::string(kDefaultLocalization);
}

std::optional<fs::path> Bundle::pathForResource(std::string_view name, std::string_view extension,
                                                std::string_view subdirectory) const {
  if (root_.empty() || name.empty()) return std::nullopt;
  // Lets ".png" and "png" name the same file.
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  std::string file(name);
  if (!extension.empty()) file += "." + std::string(extension);
  const fs::path relative = fs::path(subdirectory) / file;
  // Checked on the joined path, so neither the name nor the subdirectory can lead out by itself.
  if (!staysInside(relative)) return std::nullopt;

  // A file outside the localization folders wins over any localized one of the same name.
  if (fs::path p = root_ / relative; isPresent(p)) return p;
  for (const std::string& localization : preferred_) {
    fs::path p = root_ / (localization + std::string(kLocalizationFolderExtension)) / relative;
    if (isPresent(p)) return p;
  }
  return std::nullopt;
}

std::string Bundle::localizedString(std::string_view key, std::string_view value,
                                    std::string_view table) const {
  if (table.empty()) table = kDefaultStringTable;
  // The fallback works per key: a text missing from the matched language is still taken from the
  // development localization.
  for (const std::string& localization : preferred_) {
    std::shared_ptr<const Table> t = stringTable(localization, table);
    if (auto it = t->find(key); it != t->end()) return it->second;
  }
  return std::string(value.empty() ? key : value);
}

std::shared_ptr<const Bundle::Table> Bundle::stringTable(const std::string& localization,
                                                         std::string_view table) const {
  const std::string cacheKey = localization + "/" + std::string(table);
  // Held while the file is read, so each table is loaded once; the log sink may therefore run with
  // this lock held.
  std::lock_guard lock(mutex_);
  if (auto it = tables_.find(cacheKey); it != tables_.end()) return it->second;

  auto loaded = std::make_shared<Table>();
  const fs::path path = root_ / (localization + std::string(kLocalizationFolderExtension)) /
                        (std::string(table) + std::string(kStringTableExtension));
  // Without a root the path would be relative to the working directory, so a made-up ENOENT takes
  // the silent route of a missing table.
  Result<std::string> text = root_.empty() ? Result<std::string>(Error{"", ENOENT}) : files::readFile(path);
  if (!text) {
    if (text.error().systemError != ENOENT) log("cannot read a string table: " + text.error().message);
  } else {
    try {
      const nlohmann::json json = nlohmann::json::parse(text.value());
      if (!json.is_object()) throw std::runtime_error("the root is not an object");
      for (const auto& [k, v] : json.items()) {
        if (!v.is_string()) throw std::runtime_error("the text of \"" + k + "\" is not a string");
        loaded->emplace(k, v.get<std::string>());
      }
    } catch (const std::exception& e) {
      // Entries before the faulty one are already in the map; clearing them makes a table count
      // whole or not at all.
      loaded->clear();
      log(path.string() + ": not a string table, ignored: " + e.what());
    }
  }
  // Empty results are cached too, so a missing or faulty table is neither read nor reported again
  // by this bundle.
  tables_.emplace(cacheKey, loaded);
  return loaded;
}

void Bundle::log(const std::string& line) const {
  if (log_) {
    log_(line);
  } else {
    std::cerr << line << '\n';
  }
}

}  // namespace platform
