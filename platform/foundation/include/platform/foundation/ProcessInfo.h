#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Facts about this process and the machine it runs on. Each fact is read from
// Linux when asked, unless a test (or the program) has set it; the system's
// name and version and the machine's model do not change while it runs, so
// they are read once. All methods may be called from any thread.
class ProcessInfo {
 public:
  ProcessInfo() = default;
  ProcessInfo(const ProcessInfo&) = delete;
  ProcessInfo& operator=(const ProcessInfo&) = delete;

  // The process's own; lives for the whole run.
  static ProcessInfo& shared();

  // The launch arguments, program path first (from /proc/self/cmdline).
  std::vector<std::string> arguments() const;
  // The file name of the first argument ("pellor").
  std::string processName() const;

  std::map<std::string, std::string> environment() const;
  std::optional<std::string> environmentValue(std::string_view name) const;

  // From /etc/os-release (NAME, VERSION_ID), else uname ("Linux", kernel release).
  std::string operatingSystemName() const;
  std::string operatingSystemVersion() const;

  // The version of the phone system whose rules the program follows ("17.5"
  // unless set): gates on the system version compare this, not the Linux
  // release above. A current one, so every "or later" gate holds.
  std::string systemVersion() const;
  // Whether `systemVersion()` is `version` or later, compared as dotted
  // numbers (missing parts count as 0, a non-number part as 0).
  bool isSystemVersionAtLeast(std::string_view version) const;

  // The machine's product name from its firmware tables, else "Linux <arch>".
  std::string model() const;

  // From the environment as gettext reads it: $LANGUAGE's list, then the
  // language of $LC_ALL, $LC_MESSAGES or $LANG, as tags like "de-AT" in order
  // of preference, without duplicates. Empty under the C/POSIX locale.
  std::vector<std::string> preferredLanguages() const;
  // The locale of $LC_ALL, $LC_MESSAGES or $LANG without codeset or modifier
  // ("de_AT"); "en_US_POSIX" for the C/POSIX locale or none.
  std::string localeIdentifier() const;

  // The zone's name ("Europe/Berlin") from $TZ, /etc/timezone or the
  // /etc/localtime link, else "UTC".
  std::string timeZoneName() const;
  // Seconds east of UTC now, by the C library's notion of the local zone.
  std::int32_t timeZoneOffsetSeconds() const;

  // Overrides for tests and for the program's start-up.
  void setArguments(std::vector<std::string> arguments);
  // Replaces the whole environment as this object sees it; the language,
  // locale and zone name derive from it unless set themselves.
  void setEnvironment(std::map<std::string, std::string> environment);
  void setOperatingSystem(std::string name, std::string version);
  void setSystemVersion(std::string version);
  void setModel(std::string model);
  void setPreferredLanguages(std::vector<std::string> languages);
  void setLocaleIdentifier(std::string identifier);
  void setTimeZone(std::string name, std::int32_t offsetSeconds);

 private:
  // The slot's value: set, or on first use read by `read` and kept.
  template <class Read>
  std::string keptOrRead(std::optional<std::string>& slot, Read read) const;

  mutable std::mutex mutex_;
  std::optional<std::vector<std::string>> arguments_;
  std::optional<std::map<std::string, std::string>> environment_;
  // Set, or read once from the system and kept.
  mutable std::optional<std::string> osName_, osVersion_, model_;
  std::optional<std::string> systemVersion_, locale_, zoneName_;
  std::optional<std::vector<std::string>> languages_;
  std::optional<std::int32_t> zoneOffset_;
};

}  // namespace platform
