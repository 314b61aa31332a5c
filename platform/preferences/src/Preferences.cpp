/*
 * Hands out one UserDefaults per domain name, made on first request and kept in a map under a
 * mutex, so later callers get the same object. Saving and closing copy that map under the lock and
 * work on the copy, so file writes do not block lookups. The process-wide instance takes its
 * options from a separate locked holder, which refuses changes once they have been taken.
 */
#include "platform/preferences/Preferences.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/ProcessInfo.h"

namespace platform {

Preferences::Preferences(Container container, std::string standardDomain, UserDefaultsOptions options)
    : container_(std::move(container)), standardDomain_(std::move(standardDomain)), options_(options) {
  // Tests the member, because the parameter has already been moved from.
  if (!UserDefaults::isValidDomainName(standardDomain_)) {
    throw std::invalid_argument("invalid standard preferences domain \"" + standardDomain_ + "\"");
  }
}

Preferences::~Preferences() = default;

namespace {

struct SharedOptions {
  std::mutex mutex;
  UserDefaultsOptions options;
  bool used = false;
};

SharedOptions& sharedOptions() {
  static SharedOptions* const options = new SharedOptions;  // read while the process exits
  return *options;
}

}  // namespace

bool Preferences::setSharedOptions(UserDefaultsOptions options) {
  SharedOptions& shared = sharedOptions();
  std::lock_guard lock(shared.mutex);
  if (shared.used) return false;
  shared.options = options;
  return true;
}

Preferences& Preferences::shared() {
  // Deliberately leaked, like the queues that write for it; at exit the
  // unsaved changes are written instead.
  static Preferences* const preferences = [] {
    std::string domain = Bundle::main()->bundleIdentifier().value_or(ProcessInfo::shared().processName());
    // A process name may be unusable as a file name, and the constructor would throw on it.
    if (!UserDefaults::isValidDomainName(domain)) {
      domain = std::string(kFallbackStandardDomain);
    }
    UserDefaultsOptions options;
    {
      SharedOptions& chosen = sharedOptions();
      std::lock_guard lock(chosen.mutex);
      // Marked and copied under one lock, so a concurrent setSharedOptions() either takes effect
      // here or returns false.
      chosen.used = true;
      options = chosen.options;
    }
    auto* made = std::make_unique<Preferences>(Container::processDefault(), std::move(domain), options).release();
    std::atexit([] { Preferences::shared().synchronizeAll(); });
    return made;
  }();
  return *preferences;
}

std::shared_ptr<UserDefaults> Preferences::standard() { return domain(standardDomain_); }

std::shared_ptr<UserDefaults> Preferences::suite(std::string_view name) {
  if (name.empty()) {
    return standard();
  }
  if (!UserDefaults::isValidDomainName(name)) {
    Console& console = options_.console ? *options_.console : Console::shared();
    console.log(LogRecord{LogLevel::Error, std::string(kPreferencesLogSubsystem), {}, {},
                          "Refused the preferences suite name \"" + std::string(name) +
                              "\": it cannot name a file.",
                          false});
    return nullptr;
  }
  return domain(std::string(name));
}

bool Preferences::synchronizeAll() {
  std::map<std::string, std::shared_ptr<UserDefaults>, std::less<>> domains;
  {
    std::lock_guard lock(mutex_);
    domains = domains_;
  }
  bool allSaved = true;
  for (auto& [name, defaults] : domains) {
    // The call stands left of &&, so one failed domain does not keep the rest from being saved.
    allSaved = defaults->synchronize() && allSaved;
  }
  return allSaved;
}

bool Preferences::closeAll() {
  std::map<std::string, std::shared_ptr<UserDefaults>, std::less<>> domains;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the copy: a domain made earlier is in the copy and gets closed,
    // one made later starts in memory only.
    closed_ = true;
    domains = domains_;
  }
  bool allSaved = true;
  for (auto& [name, defaults] : domains) {
    allSaved = defaults->close() && allSaved;
  }
  return allSaved;
}

std::shared_ptr<UserDefaults> Preferences::domain(const std::string& name) {
  // Held while a new domain loads its file, so two threads asking for one name cannot make two
  // objects that overwrite each other.
  std::lock_guard lock(mutex_);
  auto it = domains_.find(name);
  if (it == domains_.end()) {
    UserDefaultsOptions options = options_;
    options.inMemoryOnly = options.inMemoryOnly || closed_;
    it = domains_.emplace(name, std::make_shared<UserDefaults>(name, container_, options)).first;
  }
  return it->second;
}

}  // namespace platform
