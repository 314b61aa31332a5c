#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/foundation/Container.h"
#include "platform/preferences/UserDefaults.h"

namespace platform {

// The preferences domains of one container, one UserDefaults per domain, so
// every user of a domain in the process shares its values. The standard
// domain is the application's own; suites are other named domains.
class Preferences {
 public:
  Preferences(Container container, std::string standardDomain, UserDefaultsOptions options = {});
  ~Preferences();
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  // The process's preferences: Container::processDefault() at first use, the
  // main bundle's identifier (else the process name) as standard domain,
  // default options. Never destroyed; unsaved changes are written when the
  // process exits normally.
  static Preferences& shared();
  // The options shared() makes its domains with; false, changing nothing,
  // once shared() was made. The program sets them when it finds its
  // container cannot be written.
  static bool setSharedOptions(UserDefaultsOptions options);

  const Container& container() const { return container_; }
  const std::string& standardDomain() const { return standardDomain_; }

  std::shared_ptr<UserDefaults> standard();
  // The domain named `name`; the standard one for an empty name or the
  // standard domain's own name. Null, with the reason logged, for a name
  // that UserDefaults::isValidDomainName refuses.
  std::shared_ptr<UserDefaults> suite(std::string_view name);

  // Writes every domain's unsaved changes now. True when all succeeded.
  bool synchronizeAll();
  // Writes every domain's unsaved changes, then keeps every later change,
  // of domains made later too, in memory only: the end of the process,
  // after which the container may be gone. True when all writes succeeded.
  bool closeAll();

 private:
  std::shared_ptr<UserDefaults> domain(const std::string& name);

  const Container container_;
  const std::string standardDomain_;
  const UserDefaultsOptions options_;
  std::mutex mutex_;
  bool closed_ = false;
  std::map<std::string, std::shared_ptr<UserDefaults>, std::less<>> domains_;
};

}  // namespace platform
