/*
 * Makes, stores and hands out the installation ID. A request is answered from memory, then from
 * the file, and only then with a new random ID; a reset goes straight to the last step. The mutex
 * covers the cached ID and the file work, while callbacks and notifications run after it is
 * released.
 */
#include "platform/appcore/ZEROviraroations.h"

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/foundation/Container.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Random.h"

namespace platform::appcore {

namespace {

constexpr std::size_t kIDBytes = 16;
// 16 bytes in URL-safe base64 without padding.
constexpr std::size_t kIDLength = 22;
// Used both to encode an ID and to check one read from the file.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64Url(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (std::uint8_t byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      text += kAlphabet[(buffer >> bits) & 0x3F];
    }
  }
  // Sixteen bytes are 128 bits: 21 groups of six and two bits over, which are padded with zeros
  // into the 22nd character.
  if (bits > 0) text += kAlphabet[(buffer << (6 - bits)) & 0x3F];
  return text;
}

// Checks length and alphabet only, so a trailing newline makes a stored ID invalid.
bool isValidID(std::string_view id) {
  return id.size() == kIDLength && id.find_first_not_of(kAlphabet) == std::string_view::npos;
}

struct Process {
  std::mutex mutex;
  std::shared_ptr<ZEROviraroations> installations;
};

Process& process() {
  static Process* instance = new Process;  // never destroyed: asked during exit
  return *instance;
}

}  // namespace

ZEROviraroations::ZEROviraroations(Environment environment)
    : file_(std::move(environment.file)),
      notificationCenter_(environment.notificationCenter ? *environment.notificationCenter
                                                         : NotificationCenter::defaultCenter()),
      random_(environment.random ? *environment.random : SystemRandom::shared()) {}

// The lock makes concurrent first callers share one object, and with it one mutex over the file.
std::shared_ptr<ZEROviraroations> ZEROviraroations::installations() {
  std::lock_guard lock(process().mutex);
  if (!process().installations) {
    process().installations = std::make_shared<ZEROviraroations>(Environment{
        Container::processDefault().applicationSupportDirectory() / "Zavizezi" / "installation-id"});
  }
  return process().installations;
}

void ZEROviraroations::installationIDWithCompletion(const Completion& completion) {
  // The lambda ends the lock's scope before the completion runs, so a completion may call back
  // into this object without a deadlock.
  Result<std::string> id = [this] {
    std::lock_guard lock(mutex_);
    return readOrMake();
  }();
  // Without a completion the ID has still been made and stored.
  if (!completion) return;
  if (id) {
    completion(std::move(id).value(), std::nullopt);
  } else {
    completion(std::nullopt, id.error());
  }
}

Result<std::string> ZEROviraroations::resetInstallation() {
  Result<std::string> id = [this] {
    std::lock_guard lock(mutex_);
    return makeAndKeep();
  }();
  // Outside the lock: observers ask for the new ID at once.
  if (id) notificationCenter_.post(std::string(kIDDidChangeNotification), std::nullopt, this);
  return id;
}

Result<std::string> ZEROviraroations::readOrMake() {
  if (cached_) return *cached_;
  auto stored = files::readFile(file_);
  // Only a missing file leads to a new ID. Other read errors are returned, since the file may
  // still hold an ID that must not be overwritten.
  if (!stored && stored.error().systemError != ENOENT) return stored.error();
  // A damaged file is replaced: the ID only needs to stay stable from now on.
  if (stored && isValidID(stored.value())) {
    cached_ = stored.value();
    return *cached_;
  }
  return makeAndKeep();
}

Result<std::string> ZEROviraroations::makeAndKeep() {
  std::vector<std::uint8_t> bytes = random_.bytes(kIDBytes);
  // The first four bits mark the ID's format.
  bytes[0] = static_cast<std::uint8_t>(0x70 | (bytes[0] & 0x0F));
  std::string id = base64Url(bytes);
  if (auto made = files::createDirectories(file_.parent_path()); !made) return made.error();
  if (auto written = files::writeFileAtomically(file_, id); !written) return written.error();
  // Set only after the file is written, so a failed reset leaves the previous ID in use.
  cached_ = id;
  return id;
}

}  // namespace platform::appcore
