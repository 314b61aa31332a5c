/*
 * Holds one process-wide context behind a mutex and swaps it in a fixed order: end the old one,
 * build the next, then exchange them. Inside a context, objects are kept by type in the order
 * their construction finished, and ending takes them off from the back before the preferences are
 * written. The global mutex guards only the pointer to the context, while the context's own
 * recursive mutex guards its slots.
 */
#include "content/ProcessContext.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/preferences/Preferences.h"
#include "platform/preferences/PreferencesNames.h"

namespace shell {

namespace {

std::mutex gCurrentMutex;
std::unique_ptr<ProcessContext> gCurrent;

std::string standardDomainFor(const std::string& requested) {
  if (!requested.empty()) return requested;
  std::string domain = platform::Bundle::main()->bundleIdentifier().value_or(std::string());
  if (!platform::UserDefaults::isValidDomainName(domain)) domain = std::string(platform::kFallbackStandardDomain);
  return domain;
}

}  // namespace

// Leaves options_ empty, by which relaunch() knows this kind of context, and borrows the process's
// preferences and centre instead of owning them.
ProcessContext::ProcessContext(Program)
    : container_(platform::Container::processDefault()),
      preferences_(&platform::Preferences::shared()),
      center_(&platform::NotificationCenter::defaultCenter()) {}

// Members are initialised in declaration order, so ownPreferences_ exists before preferences_
// points to it.
ProcessContext::ProcessContext(Options options)
    : options_(options),
      container_(options.container),
      ownPreferences_(std::make_unique<platform::Preferences>(options.container,
                                                              standardDomainFor(options.standardDomain),
                                                              options.preferences)),
      preferences_(ownPreferences_.get()) {
  if (options.notificationCenter) {
    center_ = options.notificationCenter;
  } else {
    ownCenter_ = std::make_unique<platform::NotificationCenter>();
    center_ = ownCenter_.get();
  }
}

ProcessContext::~ProcessContext() { end(); }

ProcessContext& ProcessContext::current() {
  std::lock_guard lock(gCurrentMutex);
  if (!gCurrent) gCurrent.reset(new ProcessContext(Program{}));
  return *gCurrent;
}

// The old context ends while it is still current, so destructors that reach
// for current() find the context they belonged to, and it has written its
// preferences before a successor reads them. `make` may answer null: the
// next current() then makes the program's.
void ProcessContext::replaceCurrent(const std::function<std::unique_ptr<ProcessContext>()>& make) {
  ProcessContext* old = nullptr;
  {
    std::lock_guard lock(gCurrentMutex);
    old = gCurrent.get();
  }
  // Runs without gCurrentMutex, which is not recursive: a shared object's destructor calling
  // current() would otherwise lock it twice.
  if (old) old->end();
  std::unique_ptr<ProcessContext> next = make();
  // Declared outside the block so that the old context is destroyed after the mutex is released;
  // its destructor calls end() again, which returns at once.
  std::unique_ptr<ProcessContext> ended;
  {
    std::lock_guard lock(gCurrentMutex);
    ended = std::exchange(gCurrent, std::move(next));
  }
}

ProcessContext& ProcessContext::reset(Options options) {
  replaceCurrent([&options] { return std::unique_ptr<ProcessContext>(new ProcessContext(std::move(options))); });
  return current();
}

void ProcessContext::reset() {
  replaceCurrent([] { return std::unique_ptr<ProcessContext>(); });
}

ProcessContext& ProcessContext::relaunch() {
  std::optional<Options> options = current().options_;
  if (!options) {
    replaceCurrent([] { return std::unique_ptr<ProcessContext>(new ProcessContext(Program{})); });
    return current();
  }
  return reset(std::move(*options));
}

platform::UserDefaults& ProcessContext::standardDefaults() { return *preferences_->standard(); }

void* ProcessContext::lookup(std::type_index type) {
  std::lock_guard lock(slotsMutex_);
  const auto it = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.type == type; });
  return it == slots_.end() ? nullptr : it->object.get();
}

void* ProcessContext::slot(std::type_index type, const std::function<std::shared_ptr<void>()>& make) {
  // Held while the maker runs, so a second thread asking for the same type waits and then finds
  // the finished object. It must be recursive, as lookup() and nested shared() calls lock it
  // again.
  std::lock_guard lock(slotsMutex_);
  if (void* existing = lookup(type)) return existing;
  if (ending_) {
    throw std::logic_error(std::string("process context is ending; cannot make ") + type.name());
  }
  if (std::find(making_.begin(), making_.end(), type) != making_.end()) {
    throw std::logic_error(std::string("shared object of type ") + type.name() + " needs itself to be made");
  }
  making_.push_back(type);
  // Unmarks the type on return and on a throw alike. Nested makers finish in reverse order, so the
  // last entry is this call's own.
  struct Unmark {
    std::vector<std::type_index>& making;
    ~Unmark() { making.pop_back(); }
  } unmark{making_};
  std::shared_ptr<void> object = make();
  if (!object) throw std::logic_error(std::string("maker of shared ") + type.name() + " answered null");
  // Stored only once made: if A's constructor asks for B, B is stored first and A after it, so
  // end() drops A while B still exists.
  slots_.push_back(Slot{type, object});
  return object.get();
}

void ProcessContext::end() {
  {
    std::lock_guard lock(slotsMutex_);
    if (ending_) return;
    ending_ = true;
  }
  // Newest first: an object made later may use one made before it.
  for (;;) {
    std::shared_ptr<void> object;
    {
      std::lock_guard lock(slotsMutex_);
      if (slots_.empty()) break;
      object = std::move(slots_.back().object);
      slots_.pop_back();
    }
    object.reset();  // outside the lock, so its destructor may look up others
  }
  // Comes last so that preferences set by the objects' destructors are written too.
  preferences_->synchronizeAll();
}

}  // namespace shell
