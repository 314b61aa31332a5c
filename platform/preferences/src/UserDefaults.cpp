#include "platform/preferences/UserDefaults.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "platform/dispatch/GlobalQueue.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PlistXml.h"

namespace platform {

namespace {

constexpr std::size_t kMaxDomainNameLength = 200;
// How many damaged files of one domain may pile up before we stop saving.
constexpr int kMaxFilesAside = 1000;

std::int64_t toInteger(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  // 2^63 is exact as a double; everything from there up is out of range.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) {
    return std::numeric_limits<std::int64_t>::max();
  }
  if (value <= -kLimit) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(value);
}

// A copy of what `get` finds in `value`, when it is of that kind.
template <class T>
std::optional<T> copyOf(const plist::Value* value, const T* (plist::Value::*get)() const) {
  const T* found = value ? (value->*get)() : nullptr;
  return found ? std::optional<T>(*found) : std::nullopt;
}

}  // namespace

// Shared with the planned write on the queue, which holds it weakly.
struct UserDefaults::State {
  State(std::string domainName, const Container& container, const UserDefaultsOptions& options)
      : domain(std::move(domainName)),
        directory(container.preferencesDirectory()),
        path(directory / (domain + std::string(kPreferencesFileExtension))),
        queue(options.writeQueue ? *options.writeQueue : globalQueue(QueuePriority::Background)),
        console(options.console ? *options.console : Console::shared()),
        writeDelay(options.writeDelay),
        inMemoryOnly(options.inMemoryOnly) {}

  void log(LogLevel level, std::string message) const {
    console.log(LogRecord{level, std::string(kPreferencesLogSubsystem), domain, {}, std::move(message), false});
  }

  // Reads the file; runs once, before the state is shared.
  void load() {
    // Stamped before it is read: a change in between makes the next write
    // go ahead rather than be left out.
    std::optional<files::FileStamp> stamp = files::FileStamp::of(path);
    Result<std::string> bytes = files::readFile(path);
    Result<plist::Value> read = bytes ? plist::readXml(bytes.value()) : Result<plist::Value>(bytes.error());
    if (bytes && !read) read = Error{path.string() + ": " + read.error().message};
    if (read) {
      if (plist::Dictionary* dictionary = read.value().dictionary()) {
        values = std::move(*dictionary);
        known = files::KnownContents{std::move(bytes.value()), stamp};
        return;
      }
      setAside("its root is " + std::string(plist::typeName(read.value().type())) + ", not a dictionary");
      return;
    }
    const Error& error = read.error();
    if (error.systemError == ENOENT) {
      return;
    }
    if (error.systemError != 0) {
      writable = false;
      log(LogLevel::Error, "Cannot read preferences file " + path.string() + " (" + error.message +
                               "); the domain starts empty and will not be saved over it.");
      return;
    }
    setAside(error.message);
  }

  // Renames the damaged file to the first free "<file>.corrupt[-N]".
  void setAside(const std::string& reason) {
    for (int n = 1; n <= kMaxFilesAside; ++n) {
      std::filesystem::path aside = path;
      aside += kCorruptFileSuffix;
      if (n > 1) {
        aside += "-" + std::to_string(n);
      }
      std::error_code error;
      if (std::filesystem::symlink_status(aside, error).type() != std::filesystem::file_type::not_found) {
        continue;
      }
      std::filesystem::rename(path, aside, error);
      if (error) {
        break;
      }
      log(LogLevel::Error, "Preferences file " + path.string() + " is damaged (" + reason + "); it was kept as " +
                               aside.filename().string() + " and the domain starts empty.");
      return;
    }
    writable = false;
    log(LogLevel::Error, "Preferences file " + path.string() + " is damaged (" + reason +
                             ") and cannot be moved aside; the domain starts empty and will not be saved over it.");
  }

  // Marks the domain unsaved and plans a write unless one is planned.
  // Called with `mutex` held.
  void changed(const std::shared_ptr<State>& self) {
    unsaved = true;
    if (writePlanned || !writable || inMemoryOnly) {
      return;
    }
    std::weak_ptr<State> weak = self;
    plannedWrite = queue.asyncAfter(writeDelay, [weak] {
      if (std::shared_ptr<State> state = weak.lock()) {
        {
          std::lock_guard lock(state->mutex);
          state->writePlanned = false;
          state->plannedWrite = {};
        }
        state->write();
      }
    });
    // A queue that has shut down plans nothing; synchronize still saves.
    writePlanned = plannedWrite.valid();
  }

  // Writes the unsaved values. Writes happen one at a time, each with the
  // values as they were when it started, so the file never goes back to an
  // older state.
  bool write() {
    std::lock_guard writeLock(writeMutex);
    Result<std::string> document = std::string();
    {
      std::lock_guard lock(mutex);
      if (!writable) {
        return false;
      }
      // Kept in memory by choice: nothing is owed to the file.
      if (!unsaved || inMemoryOnly) {
        return true;
      }
      // The document of the values as they are now, written out without
      // the lock; cheaper than a copy of the values to write from. They
      // are lent to the writer and back, both moves.
      plist::Value whole(std::move(values));
      document = plist::writeXml(whole, known.contents.size());
      values = std::move(*whole.dictionary());
      unsaved = false;
    }
    // Changes that came back to what the file holds (a value set and
    // removed again) leave it alone.
    if (document && known.holds(path, document.value())) return true;
    Result<void> written = document ? files::createDirectories(directory)
                                     : Result<void>(Error{path.string() + ": " + document.error().message});
    if (written) {
      written = files::writeFileAtomically(path, document.value());
    }
    if (!written) {
      {
        std::lock_guard lock(mutex);
        unsaved = true;
      }
      log(LogLevel::Error, "Cannot save preferences file " + path.string() + ": " + written.error().message);
      return false;
    }
    known = files::KnownContents{std::move(document.value()), files::FileStamp::of(path)};
    return true;
  }

  const std::string domain;
  const std::filesystem::path directory;
  const std::filesystem::path path;
  DispatchQueue& queue;
  Console& console;
  const double writeDelay;

  mutable std::mutex mutex;  // guards the members below
  plist::Dictionary values;
  bool unsaved = false;
  bool writePlanned = false;
  bool writable = true;  // set once by load()
  bool inMemoryOnly;     // from the options, or once closed
  CancelToken plannedWrite;

  std::mutex writeMutex;  // held for the whole of a write
  // The file as last read or written; under writeMutex once shared.
  files::KnownContents known;
};

UserDefaults::UserDefaults(std::string domain, const Container& container, UserDefaultsOptions options) {
  if (!isValidDomainName(domain)) {
    throw std::invalid_argument("invalid preferences domain name \"" + domain + "\"");
  }
  state_ = std::make_shared<State>(std::move(domain), container, options);
  state_->load();
}

UserDefaults::~UserDefaults() {
  CancelToken planned;
  {
    std::lock_guard lock(state_->mutex);
    planned = std::exchange(state_->plannedWrite, {});
    state_->writePlanned = false;
  }
  planned.cancel();
  state_->write();
}

bool UserDefaults::isValidDomainName(std::string_view domain) {
  return !domain.empty() && domain != "." && domain != ".." && domain.size() <= kMaxDomainNameLength &&
         domain.find('/') == std::string_view::npos && domain.find('\0') == std::string_view::npos;
}

const std::string& UserDefaults::domain() const { return state_->domain; }

const std::filesystem::path& UserDefaults::path() const { return state_->path; }

std::optional<plist::Value> UserDefaults::object(std::string_view key) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->values.find(key);
  if (it == state_->values.end()) {
    return std::nullopt;
  }
  return it->second;
}

void UserDefaults::read(std::string_view key, const std::function<void(const plist::Value*)>& reader) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->values.find(key);
  reader(it == state_->values.end() ? nullptr : &it->second);
}

bool UserDefaults::set(std::string_view key, plist::Value value) {
  {
    // An equal value changes nothing, and so writes nothing.
    std::lock_guard lock(state_->mutex);
    auto it = state_->values.find(key);
    if (it != state_->values.end() && it->second == value) {
      return true;
    }
  }
  // Only what the writer accepts goes in, so one bad value can never make
  // the whole domain unsavable.
  if (Result<void> writable = plist::checkXmlWritable(key, value); !writable) {
    state_->log(LogLevel::Error, "Refused the value for key \"" + std::string(key) + "\": " + writable.error().message);
    return false;
  }
  std::lock_guard lock(state_->mutex);
  state_->values.insert_or_assign(std::string(key), std::move(value));
  state_->changed(state_);
  return true;
}

void UserDefaults::remove(std::string_view key) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->values.find(key);
  if (it == state_->values.end()) {
    return;
  }
  state_->values.erase(it);
  state_->changed(state_);
}

std::int64_t UserDefaults::integer(std::string_view key) const {
  std::int64_t result = 0;
  read(key, [&](const plist::Value* value) {
    if (!value) return;
    if (std::optional<std::int64_t> integer = value->integer()) {
      result = *integer;
    } else {
      result = toInteger(value->number().value_or(0));
    }
  });
  return result;
}

double UserDefaults::real(std::string_view key) const {
  double result = 0;
  read(key, [&](const plist::Value* value) { result = value ? value->number().value_or(0) : 0; });
  return result;
}

bool UserDefaults::boolean(std::string_view key) const { return real(key) != 0; }

// The typed reads copy only what they hand back, not the value first.
std::optional<std::string> UserDefaults::string(std::string_view key) const {
  std::optional<std::string> result;
  read(key, [&](const plist::Value* value) { result = copyOf(value, &plist::Value::string); });
  return result;
}

std::optional<plist::Array> UserDefaults::array(std::string_view key) const {
  std::optional<plist::Array> result;
  read(key, [&](const plist::Value* value) { result = copyOf(value, &plist::Value::array); });
  return result;
}

std::optional<plist::Dictionary> UserDefaults::dictionary(std::string_view key) const {
  std::optional<plist::Dictionary> result;
  read(key, [&](const plist::Value* value) { result = copyOf(value, &plist::Value::dictionary); });
  return result;
}

std::optional<plist::Data> UserDefaults::data(std::string_view key) const {
  std::optional<plist::Data> result;
  read(key, [&](const plist::Value* value) { result = copyOf(value, &plist::Value::data); });
  return result;
}

std::optional<plist::Date> UserDefaults::date(std::string_view key) const {
  std::optional<plist::Date> result;
  read(key, [&](const plist::Value* value) { result = value ? value->date() : std::nullopt; });
  return result;
}

plist::Dictionary UserDefaults::dictionaryRepresentation() const {
  std::lock_guard lock(state_->mutex);
  return state_->values;
}

bool UserDefaults::synchronize() { return state_->write(); }

bool UserDefaults::close() {
  const bool saved = synchronize();
  CancelToken planned;
  {
    std::lock_guard lock(state_->mutex);
    state_->inMemoryOnly = true;
    planned = std::exchange(state_->plannedWrite, {});
    state_->writePlanned = false;
  }
  planned.cancel();
  return saved;
}

}  // namespace platform
