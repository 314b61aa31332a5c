#pragma once

#include "measurement/foundation/APMConfigStore.h"

#include "platform/dispatch/CancelToken.h"
#include "platform/foundation/FileDescriptor.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/LockWait.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace platform {
class Clock;
class Console;
class Container;
class SerialQueue;
}  // namespace platform

namespace measurement {

// How long a store waits for another process's lock on its folder: about
// as long as the database waits for its lock.
inline constexpr std::chrono::milliseconds kFolderLockWait{5000};

struct APMPersistentDictionaryOptions {
  // Null pointers mean the process-wide clock and console; each must
  // outlive the store.
  platform::Clock* clock = nullptr;
  platform::Console* console = nullptr;
  // Keys of integers that only ever grow (a count): taking in the file
  // never replaces the file's value with a smaller one this store has not
  // written yet, which another process would have raised meanwhile.
  std::set<std::string, std::less<>> growingKeys{};
  // Keys of values made once for all the processes that share the file (an
  // identifier), each with what the user is told it is. One made while
  // another process kept the folder's lock past the wait is this store's
  // own until it is written: taking in the file, when that holds another
  // process's value for the key, adopts that value and gives this store's
  // up, so a write held back never overwrites it.
  std::map<std::string, std::string, std::less<>> onceKeys{};
  // How long a write waits for another process's lock on the folder, and
  // what ends the wait sooner (none: the process's end request).
  std::chrono::milliseconds lockWait{kFolderLockWait};
  const platform::StopRequest* stop = nullptr;
};

// A config store held in memory and mirrored to a property-list file in the
// component's support folder. A change schedules one write a second later
// (a burst of changes gives one write carrying all of them); the file is
// replaced atomically, so a crash keeps the old file or the new one. A file
// that cannot be read starts an empty store.
//
// Other processes may keep a store of the same file. What they wrote is
// taken in whenever this store finds the file changed (on a read, and
// before each write): their values replace this store's, but for the keys
// this store changed and has not written yet (unless that would take a
// growing key's value back). Writes are made under an
// advisory lock on the file's folder, which `exclusively` holds across a
// read and a change.
//
// Another process may hold that lock for long (a stopped program): a wait
// for it is bounded (`lockWait`) and ends on the end request. A write that
// did not get it waits in memory and is tried again after a back-off that
// grows from 1 s to 30 s, without waiting for the lock meanwhile; the end
// of the process waits once more, then tells the user what was not
// written. A value made once (`onceKeys`) past the wait is the process's
// own: another process's, once seen in the file, replaces it, and the end
// tells the user which values the run made for itself.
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
  // changes on disk at a given moment. Safe from the store's own queue. A
  // lock another process holds keeps the change waiting (see above).
  void persistIfPending();
  // The same at the end of the process (or of the store): waits for the
  // folder's lock once more, however long it was held before, and when it
  // stays held, tells the user, once, that the settings were not written
  // and whose lock kept them.
  void persistAtEnd();
  // Runs `change` (which reads and sets through this store) as one step no
  // other process's store comes between: under the lock on the folder, with
  // what they wrote taken in first and what `change` set written before the
  // lock goes. For a value that must be made once however many processes
  // ask for it together. When another process holds the lock past the
  // wait, `change` runs on what the file and this store hold, and its write
  // waits for the lock as any other; false then, and the once-made values
  // it set are this store's own (see `onceKeys`).
  bool exclusively(const std::function<void()>& change);
  // Sets a once-made value that was decided with the other processes
  // elsewhere (in a database they share): it is written as any change and
  // never given up for the file's.
  void setDecidedObject(platform::plist::Value value, std::string_view key);
  // Whether the key holds a once-made value this store made past the lock
  // and has not written yet.
  bool holdsOwnValue(std::string_view key) const;

  const std::filesystem::path& fileURL() const { return fileURL_; }
  bool hasPendingPersistence() const;
  // Waits until the writes due by now have run (tests).
  void waitForQueuedWrites();

 private:
  APMPersistentDictionary(std::filesystem::path fileURL, platform::plist::Dictionary content,
                          platform::files::KnownContents known, Options options);
  // Holds the folder's lock while it lives, taken once per store however
  // deeply nested; under writeMutex_.
  class FolderLock;
  void schedulePersistToDiskLocked();
  // Under writeMutex_: takes in what the file holds when it changed since
  // this store last read or wrote it (by its stamp, unless told to read it
  // whatever its stamp).
  void takeInFileLocked(bool whateverItsStamp = false);
  // Under writeMutex_ and the folder's lock: the pending write.
  void persistLocked();
  void persist(bool atEnd);
  // Under writeMutex_, without the folder's lock: keeps the pending write
  // for the next try, after the back-off.
  void holdWriteLocked();
  // Under mutex_: what the user is told of the own once-made values named.
  std::string ownValuesText(const std::set<std::string, std::less<>>& keys) const;
  void logWarning(std::int64_t code, std::string_view message) const;
  void logError(std::int64_t code, std::string_view message) const;

  const std::filesystem::path fileURL_;
  platform::Console& console_;
  const std::set<std::string, std::less<>> growingKeys_;
  const std::map<std::string, std::string, std::less<>> onceKeys_;
  mutable std::mutex mutex_;
  platform::plist::Dictionary content_;
  bool hasPendingPersistence_ = false;
  platform::CancelToken pendingWrite_;
  // What changed since the last write took its snapshot: these keys keep
  // this store's values when the file is taken in; after a clear, all do.
  std::set<std::string, std::less<>> changed_;
  bool cleared_ = false;
  // Once-made values this store made past the lock and has not written;
  // those of them another process's value replaced.
  std::set<std::string, std::less<>> ownValues_;
  std::set<std::string, std::less<>> replacedOwnValues_;
  // Keeps file writes in snapshot order. Recursive: `exclusively` holds it
  // while its change reads, and a read takes in the file only when it can
  // have it at once.
  std::recursive_mutex writeMutex_;
  // The file as last read or written; under writeMutex_.
  platform::files::KnownContents known_;
  // How deeply the folder's lock is held; under writeMutex_.
  int folderLockDepth_ = 0;
  platform::files::FileDescriptor folderLock_;
  // Whether the outermost FolderLock got the lock (or there is none to
  // get); under writeMutex_.
  bool folderLockHeld_ = false;
  const std::chrono::milliseconds lockWait_;
  const platform::StopRequest* const stop_;
  // Under writeMutex_: another process kept the lock past a wait, and
  // tries do not wait for it until it was had again; the back-off of the
  // next try of a held write (seconds, 0: none waits) and that try.
  bool lockHeldElsewhere_ = false;
  double heldWriteBackoff_ = 0;
  platform::CancelToken heldWriteRetry_;
  bool toldUserOfHeldWrite_ = false;
  bool toldUserOfOwnValues_ = false;
  // Declared last: destroyed first, so no queued write outlives the fields.
  std::unique_ptr<platform::SerialQueue> serialQueue_;
};

}  // namespace measurement
