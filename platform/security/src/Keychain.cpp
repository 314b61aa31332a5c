/*
 * Keeps password items as an array of dictionaries in a property-list file. Each operation on
 * items takes the mutex, loads the whole list, and works on that copy; a change then writes the
 * whole list back, so no items are held between calls. load and store take no lock themselves and
 * rely on the caller holding it; the mutex is not recursive, so code under the lock must use file_
 * and not file(). Free helpers convert items to and from the file's form, compare attributes by
 * bytes and choose the file's path.
 */
#include "platform/security/Keychain.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/foundation/Files.h"
#include "platform/foundation/FoundationNames.h"
#include "platform/foundation/PlistXml.h"

namespace platform::security {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kKeychainVariable = "PELLOR_KEYCHAIN";
constexpr std::string_view kKeychainFolder = "pellor-keychain";
constexpr std::string_view kKeychainFile = "keychain.plist";
// In a container's Library.
constexpr std::string_view kKeychainsFolder = "Keychains";

// These keys are the file's format, shared by toValue and fromValue. Renaming one cuts off what
// existing files hold; without its service key an entry is not read at all.
constexpr std::string_view kServiceKey = "service";
constexpr std::string_view kAccountKey = "account";
constexpr std::string_view kGenericKey = "generic";
constexpr std::string_view kAccessibleKey = "accessible";
constexpr std::string_view kDataKey = "data";

constexpr fs::perms kOwnerOnlyFile = fs::perms::owner_read | fs::perms::owner_write;

// The bytes an attribute is compared by; nullopt for a kind the keychain
// does not keep.
std::optional<std::string> bytesOf(const std::optional<plist::Value>& value) {
  // An absent value and an unsupported kind both give nullopt, so callers that must tell them
  // apart test the value first, as validAttribute does.
  if (!value) return std::nullopt;
  if (const std::string* text = value->string()) return *text;
  if (const plist::Data* data = value->data()) return std::string(data->begin(), data->end());
  return std::nullopt;
}

bool validAttribute(const std::optional<plist::Value>& value) { return !value || bytesOf(value); }

bool sameAttribute(const std::optional<plist::Value>& wanted, const std::optional<plist::Value>& held) {
  if (!wanted) return true;
  // The check on heldBytes matters: without it a wanted value of an unsupported kind would equal
  // an item lacking the attribute, both being nullopt.
  auto heldBytes = bytesOf(held);
  return heldBytes && bytesOf(wanted) == heldBytes;
}

// A query with no members set matches every item, so update or remove with one touches the whole
// list.
bool matches(const GenericPassword& item, const Query& query) {
  return (!query.service || *query.service == item.service) && sameAttribute(query.account, item.account) &&
         sameAttribute(query.generic, item.generic) &&
         (!query.accessible || *query.accessible == item.accessible);
}

plist::Value toValue(const GenericPassword& item) {
  plist::Dictionary entry;
  entry.emplace(kServiceKey, item.service);
  // An absent attribute gets no key, so it reads back as absent and not as an empty text.
  if (item.account) entry.emplace(kAccountKey, *item.account);
  if (item.generic) entry.emplace(kGenericKey, *item.generic);
  entry.emplace(kAccessibleKey, item.accessible);
  entry.emplace(kDataKey, item.data);
  return plist::Value(std::move(entry));
}

// Only a missing dictionary or a missing text service rejects an entry. Accessibility or data that
// is missing or of another kind is left empty.
std::optional<GenericPassword> fromValue(const plist::Value& value) {
  const plist::Dictionary* entry = value.dictionary();
  if (!entry) return std::nullopt;
  const plist::Value* service = value.find(kServiceKey);
  if (!service || !service->string()) return std::nullopt;
  GenericPassword item;
  item.service = *service->string();
  if (const plist::Value* account = value.find(kAccountKey)) item.account = *account;
  if (const plist::Value* generic = value.find(kGenericKey)) item.generic = *generic;
  if (const plist::Value* accessible = value.find(kAccessibleKey); accessible && accessible->string()) {
    item.accessible = *accessible->string();
  }
  if (const plist::Value* data = value.find(kDataKey); data && data->data()) item.data = *data->data();
  return item;
}

// Makes a variable that is set but empty count as unset.
std::optional<std::string> nonEmpty(std::optional<std::string> value) {
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Where the keychain is kept when no container says otherwise.
fs::path pathBesideContainers(const Container::Environment& environment) {
  // A relative path is fixed against the current directory here, so a later change of directory
  // does not move the keychain.
  if (auto explicitPath = nonEmpty(environment(kKeychainVariable))) return fs::absolute(*explicitPath);
  fs::path dataHome;
  // A relative XDG_DATA_HOME is ignored, as the XDG rules ask, and HOME is tried next: /home/u
  // gives /home/u/.local/share/pellor-keychain/keychain.plist.
  if (auto xdg = nonEmpty(environment("XDG_DATA_HOME")); xdg && fs::path(*xdg).is_absolute()) {
    dataHome = *xdg;
  } else if (auto home = nonEmpty(environment("HOME"))) {
    dataHome = fs::path(*home) / ".local" / "share";
  } else {
    dataHome = fs::current_path();
  }
  return dataHome / kKeychainFolder / kKeychainFile;
}

}  // namespace

Keychain::Keychain(fs::path file) : file_(std::move(file)) {}

Keychain& Keychain::shared() {
  // Never deleted, so it stays usable while other static objects are destroyed at exit. The
  // default path is worked out once, on the first call; later changes of the environment do not
  // affect it.
  static auto* keychain = new Keychain(defaultPath());
  return *keychain;
}

fs::path Keychain::defaultPath() { return pathBesideContainers(Container::systemEnvironment); }

fs::path Keychain::pathFor(const Container& container, std::string_view programName,
                           const Container::Environment& environment) {
  if (nonEmpty(environment(kKeychainVariable))) return pathBesideContainers(environment);
  // The container the program gets when none is named.
  const auto unnamed = [&](std::string_view name) {
    // Hides the container variable from forProgram. Otherwise a container chosen through it would
    // be compared with itself and pass for the default one.
    return name == kContainerVariable ? std::nullopt : environment(name);
  };
  const Result<Container> standard = Container::forProgram(programName, std::nullopt, unnamed);
  // The comparison is textual: /a/./b equals /a/b, but symbolic links are not resolved. If the
  // default container cannot be determined, the container's own file is used.
  if (standard && standard.value().root().lexically_normal() == container.root().lexically_normal()) {
    return pathBesideContainers(environment);
  }
  return inContainer(container);
}

fs::path Keychain::inContainer(const Container& container) {
  return container.libraryDirectory() / kKeychainsFolder / kKeychainFile;
}

fs::path Keychain::file() const {
  std::lock_guard lock(mutex_);
  return file_;
}

void Keychain::setFile(fs::path file) {
  // Waits for a running operation, which thus loads and stores on one path. Items in the previous
  // file are not carried over.
  std::lock_guard lock(mutex_);
  file_ = std::move(file);
}

Result<std::vector<GenericPassword>> Keychain::load() const {
  std::error_code code;
  // No file yet means an empty keychain, which lets the first add succeed. A file that cannot be
  // parsed is an error instead, so callers stop before overwriting it.
  if (!fs::exists(file_, code)) return std::vector<GenericPassword>{};
  auto document = plist::readXmlFile(file_);
  if (!document) return document.error();
  const plist::Array* entries = document.value().array();
  if (!entries) return Error{"The keychain file " + file_.string() + " holds no list of items."};
  std::vector<GenericPassword> items;
  for (const plist::Value& entry : *entries) {
    // An unusable entry is skipped rather than failing the load. As store writes just the list it
    // is given, the next change leaves that entry out of the file.
    if (auto item = fromValue(entry)) items.push_back(std::move(*item));
  }
  return items;
}

Status Keychain::store(const std::vector<GenericPassword>& items) {
  std::error_code code;
  // A folder made here is the keychain's own and closed to others; one that
  // existed already (a shared folder the path was pointed into) keeps its mode.
  const bool newFolder = !fs::exists(file_.parent_path(), code);
  // Whether the folder is new had to be asked before this call, after which it exists either way.
  if (!files::createDirectories(file_.parent_path())) return Status::IOError;
  if (newFolder) fs::permissions(file_.parent_path(), fs::perms::owner_all, code);
  // Made owner-only before the first byte is written; the atomic replace
  // keeps the mode of the file it replaces.
  int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  // The open does not truncate, so an existing file keeps its items until the new list replaces
  // it.
  if (fd < 0) return Status::IOError;
  ::close(fd);
  plist::Array entries;
  for (const GenericPassword& item : items) entries.push_back(toValue(item));
  if (!plist::writeXmlFile(file_, plist::Value(std::move(entries)))) return Status::IOError;
  // The mode given to open applies only when the file is created; this also narrows one that
  // already existed with wider access. A failure here is reported although the items are already
  // written.
  fs::permissions(file_, kOwnerOnlyFile, fs::perm_options::replace, code);
  return code ? Status::IOError : Status::Success;
}

Status Keychain::add(const GenericPassword& item) {
  if (item.service.empty() || !validAttribute(item.account) || !validAttribute(item.generic)) {
    return Status::BadParameter;
  }
  // Held from load to store, so another thread using this instance cannot change the list in
  // between and have its change overwritten.
  std::lock_guard lock(mutex_);
  auto items = load();
  if (!items) return Status::IOError;
  for (const GenericPassword& held : items.value()) {
    if (held.service == item.service && bytesOf(held.account) == bytesOf(item.account)) {
      return Status::DuplicateItem;
    }
  }
  items.value().push_back(item);
  return store(items.value());
}

Status Keychain::update(const Query& query, const Changes& changes) {
  if (!validAttribute(query.account) || !validAttribute(query.generic) || !validAttribute(changes.account) ||
      !validAttribute(changes.generic)) {
    return Status::BadParameter;
  }
  std::lock_guard lock(mutex_);
  auto items = load();
  if (!items) return Status::IOError;
  bool found = false;
  for (GenericPassword& item : items.value()) {
    // Each item is tested before it is changed, so a change may replace the very attribute the
    // query names. Absent members mean "keep", so an attribute can be replaced but not removed.
    if (!matches(item, query)) continue;
    found = true;
    if (changes.account) item.account = changes.account;
    if (changes.generic) item.generic = changes.generic;
    if (changes.accessible) item.accessible = *changes.accessible;
    if (changes.data) item.data = *changes.data;
  }
  // Returns before store, so the file is left untouched when nothing matched.
  if (!found) return Status::ItemNotFound;
  return store(items.value());
}

Status Keychain::remove(const Query& query) {
  std::lock_guard lock(mutex_);
  auto items = load();
  if (!items) return Status::IOError;
  auto& list = items.value();
  auto removed = std::erase_if(list, [&](const GenericPassword& item) { return matches(item, query); });
  if (removed == 0) return Status::ItemNotFound;
  return store(list);
}

// The status, when asked for, separates an unreadable file from a missing item; the returned error
// differs only in its message. Among several matches the earliest in the file wins, and add
// appends at the end.
Result<GenericPassword> Keychain::findOne(const Query& query, Status* status) const {
  auto report = [&](Status value) {
    if (status) *status = value;
  };
  std::lock_guard lock(mutex_);
  auto items = load();
  if (!items) {
    report(Status::IOError);
    return items.error();
  }
  for (const GenericPassword& item : items.value()) {
    if (matches(item, query)) {
      report(Status::Success);
      return item;
    }
  }
  report(Status::ItemNotFound);
  return Error{"The keychain holds no matching item."};
}

std::vector<GenericPassword> Keychain::allItems() const {
  std::lock_guard lock(mutex_);
  auto items = load();
  // A failed load also gives an empty list, so this cannot tell an unreadable file from an empty
  // keychain.
  return items ? items.value() : std::vector<GenericPassword>{};
}

}  // namespace platform::security
