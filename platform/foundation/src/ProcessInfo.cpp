/*
 * Answers questions about the running process and its host. A value given through a setter wins;
 * without one, most getters ask /proc, the environment, uname or system files. The operating
 * system's name and version and the model are then kept by keptOrRead, while arguments,
 * environment, languages, locale and time zone are read again at each call. mutex_ guards the
 * stored values. Languages, locale and zone name look up their variables through environmentValue,
 * so a replaced environment changes them too.
 */
#include "platform/foundation/ProcessInfo.h"

#include <sys/utsname.h>
#include <time.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <string_view>

#include "platform/foundation/Files.h"

extern char** environ;

namespace platform {

namespace {

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

std::string firstLineOf(const std::filesystem::path& path) {
  Result<std::string> text = files::readFile(path);
  if (!text) return {};
  const std::string& t = text.value();
  return trimmed(std::string_view(t).substr(0, t.find('\n')));
}

// A KEY of /etc/os-release, unquoted; empty when absent.
std::string osReleaseValue(std::string_view key) {
  // The first file that can be read decides, even when it lacks the key; the second is tried when
  // the first cannot be read.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    Result<std::string> text = files::readFile(path);
    if (!text) continue;
    std::string_view rest = text.value();
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // The '=' must follow the key at once, so VERSION does not match a VERSION_ID line. The size
      // test comes first because it keeps line[key.size()] in range.
      if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
        std::string value = trimmed(line.substr(key.size() + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
          value = value.substr(1, value.size() - 2);
        }
        return value;
      }
    }
    return {};
  }
  return {};
}

utsname systemName() {
  // Zeroed first, so the fields read as empty strings if uname fails.
  utsname u{};
  ::uname(&u);
  return u;
}

std::map<std::string, std::string> processEnvironment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    // emplace keeps the first entry of a name that occurs twice.
    env.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
  }
  return env;
}

// "de_AT.UTF-8@euro" → "de_AT".
std::string withoutCodesetAndModifier(std::string_view locale) {
  return std::string(locale.substr(0, locale.find_first_of(".@")));
}

// An empty locale counts as POSIX, and so does C.UTF-8, since the codeset is cut off before
// comparing.
bool isPosixLocale(std::string_view locale) {
  const std::string base = withoutCodesetAndModifier(locale);
  return base.empty() || base == "C" || base == "POSIX";
}

// "de_AT" → "de-AT".
std::string languageTag(std::string_view locale) {
  std::string tag = withoutCodesetAndModifier(locale);
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

}  // namespace

ProcessInfo& ProcessInfo::shared() {
  static ProcessInfo info;
  return info;
}

std::vector<std::string> ProcessInfo::arguments() const {
  {
    std::lock_guard lock(mutex_);
    if (arguments_) return *arguments_;
  }
  std::vector<std::string> args;
  Result<std::string> cmdline = files::readFile("/proc/self/cmdline");
  if (cmdline) {
    std::string_view rest = cmdline.value();
    // Arguments end in NUL, so "a\0\0b\0" gives a, an empty argument and b, with no extra one
    // after the last NUL.
    while (!rest.empty()) {
      const auto end = rest.find('\0');
      args.emplace_back(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
  }
  return args;
}

std::string ProcessInfo::processName() const {
  const std::vector<std::string> args = arguments();
  return args.empty() ? std::string() : std::filesystem::path(args.front()).filename().string();
}

std::map<std::string, std::string> ProcessInfo::environment() const {
  std::lock_guard lock(mutex_);
  return environment_ ? *environment_ : processEnvironment();
}

// Once an environment has been set, a name it lacks is absent here even if the real environment
// has it.
std::optional<std::string> ProcessInfo::environmentValue(std::string_view name) const {
  std::lock_guard lock(mutex_);
  if (environment_) {
    auto it = environment_->find(std::string(name));
    if (it == environment_->end()) return std::nullopt;
    return it->second;
  }
  const char* value = ::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// Returns the slot's value, calling read when it is empty. Two threads may both read; the slot is
// checked once more under the second lock, so the first value stored stays and one set meanwhile
// by a setter is not overwritten.
template <class Read>
std::string ProcessInfo::keptOrRead(std::optional<std::string>& slot, Read read) const {
  {
    std::lock_guard lock(mutex_);
    if (slot) return *slot;
  }
  // Read without the lock: a file read should not hold up other facts.
  std::string value = read();
  std::lock_guard lock(mutex_);
  return *(slot ? slot : slot.emplace(std::move(value)));
}

std::string ProcessInfo::operatingSystemName() const {
  return keptOrRead(osName_, [] {
    std::string name = osReleaseValue("NAME");
    return name.empty() ? std::string(systemName().sysname) : name;
  });
}

std::string ProcessInfo::operatingSystemVersion() const {
  return keptOrRead(osVersion_, [] {
    std::string version = osReleaseValue("VERSION_ID");
    return version.empty() ? std::string(systemName().release) : version;
  });
}

std::string ProcessInfo::systemVersion() const {
  std::lock_guard lock(mutex_);
  return systemVersion_.value_or("17.5");
}

namespace {

// Splits at the dots. A part that is not wholly a number counts as 0, so "17.x" gives {17, 0} and
// an empty version gives {0}.
std::vector<long> versionParts(std::string_view version) {
  std::vector<long> parts;
  while (true) {
    const auto dot = version.find('.');
    const std::string_view part = version.substr(0, dot);
    long number = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    parts.push_back(error == std::errc() && end == part.data() + part.size() ? number : 0);
    if (dot == std::string_view::npos) return parts;
    version.remove_prefix(dot + 1);
  }
}

}  // namespace

// Compares numbers part by part, so 17.10 is above 17.5. The shorter list is padded with zeros
// first, as vector comparison would otherwise rank {17, 5} below {17, 5, 0}.
bool ProcessInfo::isSystemVersionAtLeast(std::string_view version) const {
  std::vector<long> have = versionParts(systemVersion());
  std::vector<long> want = versionParts(version);
  const std::size_t size = std::max(have.size(), want.size());
  have.resize(size, 0);
  want.resize(size, 0);
  return have >= want;
}

std::string ProcessInfo::model() const {
  return keptOrRead(model_, [] {
    std::string product = firstLineOf("/sys/devices/virtual/dmi/id/product_name");
    return product.empty() ? "Linux " + std::string(systemName().machine) : product;
  });
}

std::vector<std::string> ProcessInfo::preferredLanguages() const {
  {
    // The lock ends with this block because environmentValue below takes mutex_ itself.
    std::lock_guard lock(mutex_);
    if (languages_) return *languages_;
  }
  std::string locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (auto v = environmentValue(name); v && !v->empty()) {
      locale = *v;
      break;
    }
  }
  // gettext ignores $LANGUAGE under the C locale; so do we.
  if (isPosixLocale(locale)) return {};
  // With LANGUAGE=de_AT:en:de_AT and LANG=fr_FR.UTF-8 the result is de-AT, en, fr-FR: the list
  // comes first, repeats and POSIX entries are dropped, and the locale itself goes last.
  std::vector<std::string> languages;
  auto add = [&](std::string_view entry) {
    std::string tag = languageTag(entry);
    if (!isPosixLocale(tag) && std::find(languages.begin(), languages.end(), tag) == languages.end()) {
      languages.push_back(std::move(tag));
    }
  };
  if (auto list = environmentValue("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const auto end = rest.find(':');
      add(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
  }
  add(locale);
  return languages;
}

std::string ProcessInfo::localeIdentifier() const {
  {
    std::lock_guard lock(mutex_);
    if (locale_) return *locale_;
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    // The first variable that is not empty settles it: LC_ALL=C gives en_US_POSIX even when LANG
    // names a language.
    if (auto v = environmentValue(name); v && !v->empty()) {
      return isPosixLocale(*v) ? "en_US_POSIX" : withoutCodesetAndModifier(*v);
    }
  }
  return "en_US_POSIX";
}

std::string ProcessInfo::timeZoneName() const {
  {
    std::lock_guard lock(mutex_);
    if (zoneName_) return *zoneName_;
  }
  constexpr std::string_view kZoneFolder = "zoneinfo/";
  // /usr/share/zoneinfo/Europe/Vienna becomes Europe/Vienna; text without the folder is returned
  // unchanged.
  auto fromPath = [&](std::string_view path) {
    const auto at = path.rfind(kZoneFolder);
    return std::string(at == std::string_view::npos ? path : path.substr(at + kZoneFolder.size()));
  };
  if (auto tz = environmentValue("TZ"); tz && !tz->empty()) {
    std::string_view name = *tz;
    // TZ may start with a colon. A lone colon leaves nothing, so the next source is tried.
    if (name.front() == ':') name.remove_prefix(1);
    if (!name.empty()) return fromPath(name);
  }
  if (std::string name = firstLineOf("/etc/timezone"); !name.empty()) return name;
  std::error_code ec;
  const std::filesystem::path link = std::filesystem::read_symlink("/etc/localtime", ec);
  if (!ec && link.string().find(kZoneFolder) != std::string::npos) return fromPath(link.string());
  return "UTC";
}

std::int32_t ProcessInfo::timeZoneOffsetSeconds() const {
  {
    std::lock_guard lock(mutex_);
    if (zoneOffset_) return *zoneOffset_;
  }
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  // Seconds east of UTC at this moment, daylight saving included; the answer is not kept because
  // it can change while the process runs.
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

void ProcessInfo::setArguments(std::vector<std::string> arguments) {
  std::lock_guard lock(mutex_);
  arguments_ = std::move(arguments);
}

// Replaces the environment seen through this class. The process's own environ stays as it was, so
// timeZoneOffsetSeconds does not follow a TZ given here.
void ProcessInfo::setEnvironment(std::map<std::string, std::string> environment) {
  std::lock_guard lock(mutex_);
  environment_ = std::move(environment);
}

void ProcessInfo::setOperatingSystem(std::string name, std::string version) {
  std::lock_guard lock(mutex_);
  osName_ = std::move(name);
  osVersion_ = std::move(version);
}

void ProcessInfo::setSystemVersion(std::string version) {
  std::lock_guard lock(mutex_);
  systemVersion_ = std::move(version);
}

void ProcessInfo::setModel(std::string model) {
  std::lock_guard lock(mutex_);
  model_ = std::move(model);
}

void ProcessInfo::setPreferredLanguages(std::vector<std::string> languages) {
  std::lock_guard lock(mutex_);
  languages_ = std::move(languages);
}

void ProcessInfo::setLocaleIdentifier(std::string identifier) {
  std::lock_guard lock(mutex_);
  locale_ = std::move(identifier);
}

void ProcessInfo::setTimeZone(std::string name, std::int32_t offsetSeconds) {
  std::lock_guard lock(mutex_);
  zoneName_ = std::move(name);
  zoneOffset_ = offsetSeconds;
}

}  // namespace platform
