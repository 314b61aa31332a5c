#pragma once

#include "measurement/foundation/APMConfigStore.h"

#include "platform/dispatch/CancelToken.h"
#include "platform/foundation/Files.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace platform {
class Clock;
class Console;
class Container;
class SerialQueue;
}  // namespace platform

namespace measurement {

struct APMPersistentDictionaryOptions {
  // Null pointers mean the process-wide clock and console; each must
  // outlive the store.
  platform::Clock* clock = nullptr;
  platform::Console* console = nullptr;
};

// A config store held in memory and mirrored to a property-list file in the
// component's support folder. A change schedules one write a second later
// (a burst of changes gives one write carrying all of them); the file is
// replaced atomically, so a crash keeps the old file or the new one. A file
// that cannot be read starts an empty store.
//
// Thread-safe. Reads never wait for the disk: writes run on the store's own
// queue on a snapshot.
class APMPersistentDictionary final : public APMConfigStore {
 public:
  using Options = APMPersistentDictionaryOptions;

  // The store of <support folder>/<name>.plist; null for an empty name or
  // when the folder cannot be made (logged, 43004).
  static std::unique_ptr<APMPersistentDictionary> make(std::string_view fileName,
                                                       const platform::Container& container,
                                                       Options options = {});
  static std::unique_ptr<APMPersistentDictionary> make(std::string_view fileName);
  // Writes a pending change before it goes.
  ~APMPersistentDictionary() override;

  std::optional<platform::plist::Value> objectForKey(std::string_view key) override;
  // Refuses (43003) a value that cannot be written as a property list, so
  // one bad value never blocks later writes of the file.
  bool setObject(std::optional<platform::plist::Value> value, std::string_view key) override;
  void clearAllData() override;
  // Does nothing: the store writes itself a second after a change, and
  // when it goes.
  void synchronize() override;
  // Writes a pending change now; with nothing pending writes nothing. For an
  // owner that keeps its store for the whole process and must have the
  // changes on disk at a given moment. Safe from the store's own queue.
  void persistIfPending();

  const std::filesystem::path& fileURL() const { return fileURL_; }
  bool hasPendingPersistence() const;
  // Waits until the writes due by now have run (tests).
  void waitForQueuedWrites();

 private:
  APMPersistentDictionary(std::filesystem::path fileURL, platform::plist::Dictionary content,
                          platform::files::KnownContents known, Options options);
  void schedulePersistToDiskLocked();
  void logWarning(std::int64_t code, std::string_view message) const;
  void logError(std::int64_t code, std::string_view message) const;

  const std::filesystem::path fileURL_;
  platform::Console& console_;
  mutable std::mutex mutex_;
  platform::plist::Dictionary content_;
  bool hasPendingPersistence_ = false;
  platform::CancelToken pendingWrite_;
  // Keeps file writes in snapshot order.
  std::mutex writeMutex_;
  // The file as last read or written; under writeMutex_.
  platform::files::KnownContents known_;
  // Declared last: destroyed first, so no queued write outlives the fields.
  std::unique_ptr<platform::SerialQueue> serialQueue_;
};

}  // namespace measurement
