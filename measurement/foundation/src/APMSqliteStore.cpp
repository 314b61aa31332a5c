/*
 * Wraps one SQLite connection: it opens and checks the file, runs statements, transactions, record
 * writes and queries, and turns library failures into Error values. Queries borrow their statement
 * through a lease, which puts a cacheable one back when it is destroyed; record writes and
 * transaction commands keep theirs in a second map, taken out for use and put back reset. Both
 * maps must be emptied before the connection closes, because an open statement keeps it from
 * closing. Errors are read from the connection right after the failing call, as a later call may
 * replace them.
 */
#include "measurement/foundation/APMSqliteStore.h"

#include "measurement/foundation/APMFileUtil.h"
#include "measurement/foundation/APMMonitor.h"
#include "measurement/foundation/Constants.h"
#include "measurement/foundation/FoundationHooks.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/FoundationNames.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <fstream>
#include <system_error>

// The library writes its version as one number, major times 1000000 plus minor times 1000 plus
// patch, so 3.20.0 is 3020000. Older headers stop the build here.
static_assert(SQLITE_VERSION_NUMBER >= 3020000, "persistent preparation needs SQLite 3.20");

namespace measurement {

namespace fs = std::filesystem;

namespace {

// Monitor messages of the store.
constexpr std::int64_t kCodeNoColumnName = 34003;
constexpr std::int64_t kCodeNilColumnValue = 34004;
constexpr std::int64_t kCodeAllRowsFiltered = 34005;
constexpr std::int64_t kCodeRollbackAfterException = 34009;
constexpr std::int64_t kCodeRollbackFailed = 34011;
constexpr std::int64_t kCodeStatementNotCached = 34016;
constexpr std::int64_t kCodeExcludeFromBackup = 34017;
constexpr std::int64_t kCodeCloseFailed = 34018;
constexpr std::int64_t kCodeDeleteFailed = 34019;
constexpr std::int64_t kCodeNoLastError = 34022;
constexpr std::int64_t kCodeRecreated = 34023;

template <class... Contexts>
void log(std::int64_t level, std::int64_t code, std::string_view message, Contexts&&... contexts) {
  currentMonitor()->logWithLevel(level, code, message, std::forward<Contexts>(contexts)...);
}

// No SQLite code is set, so isDamage answers false for such an error and make never deletes a
// database because of a file system failure.
Error fileError(const platform::Error& error) {
  return Error{std::string(kFileErrorDomain), error.systemError, error.message, std::nullopt};
}

// The cast matters where char is signed: std::tolower is undefined for negative values other than
// EOF, and a byte such as 0xC3 would be one.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  // The size is compared first, since std::equal would read past the end of a text shorter than
  // the prefix.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) { return lower(a) == lower(b); });
}

// Finds the word inside longer ones too: "somewhere" contains "WHERE". For statementForQuery that
// only means a statement is prepared anew instead of cached.
bool containsIgnoringCase(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(),
                     [](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Adds the owner's write permission to an existing file. The platform's
// "immutable" mark has no equivalent here beyond a read-only mode.
platform::Result<void> makeWritable(const fs::path& path) {
  std::error_code code;
  auto status = fs::status(path, code);
  if (code) return platform::Error{"Cannot read the attributes of " + path.string() + ": " + code.message(), code.value()};
  if ((status.permissions() & fs::perms::owner_write) != fs::perms::none) return {};
  // Adding sets this one bit and keeps the others, so mode 0444 becomes 0644. Without the option
  // the whole mode would be replaced, leaving 0200.
  fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, code);
  if (code) return platform::Error{"Cannot make " + path.string() + " writable: " + code.message(), code.value()};
  return {};
}

// Positions count from 1, as the library numbers its placeholders. The library's result code is
// handed back unchanged for bindValueAt to judge.
int bindValue(sqlite3_stmt* statement, int position, const SqliteValue& value) {
  switch (value.kind()) {
    case SqliteValue::Kind::Null:
      return sqlite3_bind_null(statement, position);
    case SqliteValue::Kind::Integer:
      return sqlite3_bind_int64(statement, position, *value.integer());
    case SqliteValue::Kind::Real:
      return sqlite3_bind_double(statement, position, *value.real());
    case SqliteValue::Kind::Text: {
      const auto& text = *value.text();
      // SQLITE_TRANSIENT makes the library take its own copy before the call returns. The length
      // is passed along, so text with a zero byte inside is bound whole.
      return sqlite3_bind_text64(statement, position, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case SqliteValue::Kind::Blob: {
      const auto& data = *value.data();
      // A null pointer would bind NULL; an empty blob is still a blob.
      if (data.empty()) return sqlite3_bind_zeroblob(statement, position, 0);
      // Copied, like text: a statement may run after the caller's values go.
      return sqlite3_bind_blob64(statement, position, data.data(), data.size(), SQLITE_TRANSIENT);
    }
  }
  // Reached only for a kind the switch does not list; being something other than SQLITE_OK, it
  // makes bindValueAt report a failure.
  return SQLITE_MISUSE;
}

}  // namespace

// --- SqliteStatement ---

void SqliteStatement::Finalizer::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

// --- StatementLease ---

APMSqliteStore::StatementLease::StatementLease(StatementLease&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)),
      query_(std::move(other.query_)),
      statement_(std::move(other.statement_)),
      cached_(other.cached_) {}

APMSqliteStore::StatementLease& APMSqliteStore::StatementLease::operator=(StatementLease&& other) noexcept {
  // The statement held so far goes back to its store before the new one is taken over. The self
  // check is needed because release would otherwise give up the very statement that should be
  // kept.
  if (this != &other) {
    release();
    store_ = std::exchange(other.store_, nullptr);
    query_ = std::move(other.query_);
    statement_ = std::move(other.statement_);
    cached_ = other.cached_;
  }
  return *this;
}

APMSqliteStore::StatementLease::~StatementLease() { release(); }

void APMSqliteStore::StatementLease::release() {
  // A moved-from or empty lease has no store or no statement and skips this. returnStatement may
  // move the statement into the cache; whatever it leaves in the lease is finalized by the reset
  // below.
  if (store_ && statement_) store_->returnStatement(*this);
  store_ = nullptr;
  statement_.reset();
}

// --- Lifecycle ---

void APMSqliteStore::ConnectionCloser::operator()(sqlite3* connection) const {
  // This call refuses with SQLITE_BUSY while a statement is unfinalized, which is how a statement
  // still in use shows up in the log. A refusal leaves the connection open, so the second close is
  // needed.
  int result = sqlite3_close(connection);
  if (result != SQLITE_OK) {
    log(1, kCodeCloseFailed, "Failed to close database. Got error code", result);
    // Statements still out: the library closes once the last one goes.
    sqlite3_close_v2(connection);
  }
}

APMSqliteStore::APMSqliteStore(ConstructionToken, fs::path path) : databasePath_(std::move(path)) {
  if (auto* queue = platform::DispatchQueue::current()) queueLabel_ = queue->label();
}

std::unique_ptr<APMSqliteStore> APMSqliteStore::make(fs::path path, Error* error) {
  return make(std::move(path), error, Options{});
}

// Opens at most twice. If the first try fails with real damage, the file is deleted and a new one
// is made; any other failure returns null and leaves the file as it was found, apart from its
// mode. A failure of the second try is final.
std::unique_ptr<APMSqliteStore> APMSqliteStore::make(fs::path path, Error* error, Options options) {
  if (!apmRequireTrue(!path.empty(), error, kErrorBadArgument, "Received empty database path on init")) {
    return nullptr;
  }
  auto store = std::make_unique<APMSqliteStore>(ConstructionToken(), std::move(path));
  Error firstError;
  if (store->openAndValidateDatabase(&firstError, options)) return store;
  // Written before it is known whether a second try will succeed, so after a recreation the error
  // holds the first failure although a store is returned. The returned pointer alone tells
  // success.
  if (error) *error = firstError;
  // A lock held elsewhere, a file this user may not write, a full disk: the
  // data in the file may well be sound, and deleting it would lose it. Only
  // a file that is really damaged is given up.
  if (!isDamage(firstError)) return nullptr;
  if (!store->closeAndDeleteDatabase()) return nullptr;
  log(4, kCodeRecreated, "Database could not be opened or validated; deleted it to start anew", firstError);
  Error secondError;
  if (store->openAndValidateDatabase(&secondError, options)) return store;
  if (error) *error = secondError;
  return nullptr;
}

bool APMSqliteStore::isDamage(const Error& error) {
  // Errors from the file system or from argument checks carry no SQLite code and are never taken
  // for damage.
  if (!error.sqliteCode) return false;
  // The primary code, should an extended one ever be reported.
  const int primary = *error.sqliteCode & 0xff;
  // An extended code keeps the primary one in its low byte: 267, a damaged virtual table, gives
  // 267 & 0xff = 11, which is SQLITE_CORRUPT.
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool APMSqliteStore::contradictsSchema(const Error& error) {
  // The table checks report what they find with code 2; a failed library
  // call (a lock, a full disk) is code 3.
  return error.domain == kAPMErrorDomain && error.code == kErrorWrongState && !error.sqliteCode;
}

bool APMSqliteStore::isLockedElsewhere(int sqliteCode) {
  // The same reduction as in isDamage: 517, a snapshot that went stale, is 2 * 256 + 5 and becomes
  // 5, SQLITE_BUSY.
  const int primary = sqliteCode & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

std::string APMSqliteStore::describeCode(int sqliteCode) { return sqlite3_errstr(sqliteCode); }

bool APMSqliteStore::looksLikeDatabase(const fs::path& path) {
  // The length is given because the header ends in a zero byte that belongs to it; measured as a C
  // string, the text would be one byte short at 15.
  static constexpr std::string_view kHeader{"SQLite format 3\0", 16};
  std::array<char, kHeader.size()> head{};
  std::ifstream in(path, std::ios::binary);
  // A missing file, or one shorter than 16 bytes, makes the read fail and the answer false. Only
  // the header is looked at, so true says nothing about the rest of the file.
  return in.read(head.data(), head.size()) && std::string_view(head.data(), head.size()) == kHeader;
}

// Tries the source twice at most: first opened read-only and copied with the library's backup,
// then as an immutable file, or as plain file copies when a log with content lies beside it. True
// means the whole database arrived. After a failure the destination may exist in part, and its
// earlier content may be gone.
bool APMSqliteStore::copyDatabase(const fs::path& source, const fs::path& destination, Error* error) {
  // A URI with every byte outside the unreserved ones escaped, so a path
  // with "?", "#" or "%" in it stays a path.
  std::string uri = "file:";
  for (const unsigned char c : source.string()) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      // Works on unsigned bytes, so the shift cannot go negative. "#" is 0x23: its high half is 2
      // and its low half 3, giving "%23".
      uri += {'%', kDigits[c >> 4], kDigits[c & 0xf]};
    }
  }
  // With a connection the message is that connection's own last one; without it, the general text
  // for the code. It returns false so that a failing path can return its result directly.
  auto fail = [&](sqlite3* connection, int code, std::string_view what) {
    if (error) {
      apmSetError(error, kErrorDatabase,
                  std::string(what) + ": " + (connection ? sqlite3_errmsg(connection) : sqlite3_errstr(code)));
      error->sqliteCode = code;
    }
    return false;
  };
  using Connection = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;
  // A writer's lock is waited for as the store waits for it: bounded, and
  // cut short by the end of the process. Declared before the connections,
  // which use it until they close.
  struct BusyWait {
    std::optional<platform::LockWait> wait;
    static int pause(void* context, int tries) {
      auto& busy = *static_cast<BusyWait*>(context);
      // Try 0 marks the start of a new wait. The same object serves every connection opened here,
      // so without a new start a later wait would go on with an earlier one's state. Returning 1
      // lets the library try the lock again; 0 makes the call fail as busy.
      if (tries == 0 || !busy.wait) busy.wait.emplace(kDefaultBusyTimeout);
      return busy.wait->pause() ? 1 : 0;
    }
  } busy;
  auto open = [&busy](const std::string& name, int flags, int& code) {
    sqlite3* raw = nullptr;
    code = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
    // Takes ownership before the code is looked at, because a failed open usually still hands out
    // a connection, which must be closed and from which fail reads its message.
    Connection connection(raw, sqlite3_close_v2);
    if (connection) sqlite3_busy_handler(connection.get(), &BusyWait::pause, &busy);
    return connection;
  };
  int code = SQLITE_OK;
  Connection target = open(destination.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, code);
  if (code != SQLITE_OK) return fail(target.get(), code, "cannot make " + destination.string());
  // Read-only first, which reads what a writer has committed to its log;
  // where the folder lets nothing be made beside the file (the log's index),
  // the file alone, which nobody can be writing there.
  for (const char* parameters : {"?mode=ro", "?immutable=1"}) {
    if (std::string_view(parameters) == "?immutable=1") {
      // The log the last writer left holds commits the file alone lacks:
      // both are copied as they are, and the copy is opened with its log,
      // which moves them into it.
      fs::path log = source;
      log += platform::kWalSuffix;
      std::error_code noLog;
      // Both tests are needed: for a missing log file_size returns the largest value of its type,
      // which is above 0, and only the error code shows that there is no log.
      if (fs::file_size(log, noLog) > 0 && !noLog) {
        // This connection has the destination file open and must be closed before the file is
        // overwritten from outside the library.
        target.reset();
        fs::path copiedLog = destination;
        // The log's copy needs the name of the database's copy plus the same suffix, or the
        // library would not find it when opening the copy.
        copiedLog += platform::kWalSuffix;
        std::error_code copied;
        fs::copy_file(source, destination, fs::copy_options::overwrite_existing, copied);
        // One error code serves all the steps, and each is skipped once it is set: a later call
        // that succeeded would clear it and hide the first failure.
        if (!copied) fs::copy_file(log, copiedLog, fs::copy_options::overwrite_existing, copied);
        // The copies keep the originals' modes: the reader's own may change.
        for (const fs::path& copy : {destination, copiedLog}) {
          if (!copied)
            fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::add, copied);
        }
        if (copied)
          return fail(nullptr, SQLITE_CANTOPEN,
                      "cannot copy " + source.string() + ": " + copied.message());
        Connection copy = open(destination.string(), SQLITE_OPEN_READWRITE, code);
        if (code == SQLITE_OK)
          code = sqlite3_exec(copy.get(), "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr,
                              nullptr);
        if (code == SQLITE_OK) return true;
        return fail(copy.get(), code, "cannot read " + source.string());
      }
    }
    Connection from = open(uri + parameters, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, code);
    if (code == SQLITE_OK) {
      sqlite3_backup* backup = sqlite3_backup_init(target.get(), "main", from.get(), "main");
      // The backup calls leave their errors in the destination connection, so that is the one
      // asked here, not the source.
      if (!backup) return fail(target.get(), sqlite3_errcode(target.get()), "cannot copy " + source.string());
      // With -1 all pages are copied in a single step, so only SQLITE_DONE means a complete copy.
      // Finishing the backup frees it after success and failure alike.
      code = sqlite3_backup_step(backup, -1);
      sqlite3_backup_finish(backup);
      if (code == SQLITE_DONE) return true;
    }
    const int primary = code & 0xff;
    // Only a source that could not be opened, or that needed writing, goes on to the immutable
    // round. A locked or damaged source stops here, since an immutable open takes no locks and
    // could read a file while it is being changed.
    if (primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY) break;
  }
  return fail(nullptr, code, "cannot read " + source.string());
}

APMSqliteStore::~APMSqliteStore() { closeDatabase(); }

// The order matters: the file is made writable, or its folder made, before the open; the busy wait
// is set before the integrity check. Each failure after the connection exists closes it again, so
// a false result leaves the store closed.
bool APMSqliteStore::openAndValidateDatabase(Error* error, const Options& options) {
  std::error_code code;
  auto status = fs::status(databasePath_, code);
  if (fs::exists(status)) {
    if (auto made = makeWritable(databasePath_); !made) {
      if (error) *error = fileError(made.error());
      return false;
    }
  } else if (databasePath_.has_parent_path()) {
    if (auto made = platform::files::createDirectories(databasePath_.parent_path()); !made) {
      if (error) *error = fileError(made.error());
      return false;
    }
  }

  // Full mutex, as the library's flags read-write | create | full mutex.
  sqlite3* connection = nullptr;
  int result = sqlite3_open_v2(databasePath_.c_str(), &connection,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
  // The library hands out a connection even when opening fails.
  handle_.reset(connection);
  if (result != SQLITE_OK) {
    // Has to come before closeDatabase, because the code and message are read from the connection.
    setDatabaseError(error, "initialize sqlite handle");
    closeDatabase();
    return false;
  }
  // Another process on the same file (the application beside a command
  // line run) holds its locks for moments: wait for them rather than fail.
  stop_ = options.stop;
  // Does nothing without a handle, so it must follow the assignment of the connection. It must
  // also precede the integrity check, which may meet another process's lock.
  setBusyTimeout(options.busyTimeout);
  // The library falls back to read-only when the file may not be written;
  // every write would fail later, one by one. Refused here, the file stays.
  if (sqlite3_db_readonly(connection, "main") == 1) {
    setLibraryError(error,
                    "Database operation \"initialize sqlite handle\" failed: " + databasePath_.string() +
                        " cannot be written",
                    "initialize sqlite handle");
    // Opening succeeded as far as the library is concerned, so the connection has no failure code
    // to offer and both fields are written by hand. SQLITE_READONLY is not damage to isDamage,
    // which is why make leaves the file in place.
    if (error) {
      error->sqliteCode = SQLITE_READONLY;
      error->monitorContext = "initialize sqlite handle," + std::to_string(SQLITE_READONLY) + ",NA";
    }
    closeDatabase();
    return false;
  }
  Error backupError;
  // A failure here is only logged; the store is usable without the backup mark.
  if (!excludePathFromBackup(databasePath_, &backupError)) {
    log(4, kCodeExcludeFromBackup, "Failed to exclude database file from backup", backupError);
  }
  if (!validateDatabaseWithError(error)) {
    closeDatabase();
    return false;
  }
  return true;
}

bool APMSqliteStore::validateDatabaseWithError(Error* error) {
  if (!apmRequirePointer(handle_.get(), error, kErrorWrongState, "Validate database failed. Database not open.")) {
    return false;
  }
  auto statement = prepare("PRAGMA integrity_check", false, nullptr);
  bool sound = false;
  if (statement && sqlite3_step(statement.get()) == SQLITE_ROW && sqlite3_column_count(statement.get()) == 1) {
    auto answer = valueAtColumn(0, statement.get());
    sound = answer && answer->text() && *answer->text() == "ok";
  }
  if (!sound) {
    setDatabaseError(error, "validate database");
    // A check that ran and found damage leaves no failure code behind.
    if (error && (error->sqliteCode == SQLITE_OK || error->sqliteCode == SQLITE_ROW ||
                  error->sqliteCode == SQLITE_DONE)) {
      // This code is what lets make delete the file and start anew. A check that failed for
      // another reason, such as a lock, keeps its own code, and the file stays.
      error->sqliteCode = SQLITE_CORRUPT;
    }
  }
  return sound;
}

void APMSqliteStore::closeDatabase() {
  if (!handle_) return;
  // The kept statements belong to this connection, and with them open the first close would be
  // refused. A lease still out finds no cache entry afterwards and finalizes its own statement.
  statementCache_.clear();
  writeStatements_.clear();
  handle_.reset();
}

bool APMSqliteStore::closeAndDeleteDatabase() {
  // The connection must let go of the files before they are removed.
  closeDatabase();
  (void)makeWritable(databasePath_);
  if (auto removed = platform::files::removeFileAndSiblings(databasePath_); !removed) {
    log(1, kCodeDeleteFailed, "Failed to delete database. Error", fileError(removed.error()));
    return false;
  }
  return true;
}

// --- Errors ---

std::string APMSqliteStore::monitorContextForDatabaseOperation(std::string_view operation) const {
  // Joins the operation, the connection's current code and whether the file may be written: a
  // begin refused by a lock on a writable file gives "begin transaction,5,A", where 5 is
  // SQLITE_BUSY.
  std::string context = operation.empty() ? std::string("Unknown operation") : std::string(operation);
  context += "," + std::to_string(sqlite3_errcode(handle_.get()));
  context += access(databasePath_.c_str(), W_OK) == 0 ? ",A" : ",NA";
  return context;
}

void APMSqliteStore::setBusyTimeout(std::chrono::milliseconds timeout) {
  if (!handle_) return;
  // Negative times count as 0, and 0 removes the handler, so that a held lock fails the call at
  // once. The connection keeps a bare pointer to this store as the handler's context, so the store
  // must stay at its address while the connection is open.
  busyTimeout_ = std::max(timeout, std::chrono::milliseconds(0));
  sqlite3_busy_handler(handle_.get(), busyTimeout_.count() > 0 ? &APMSqliteStore::onBusy : nullptr, this);
}

int APMSqliteStore::onBusy(void* context, int tries) {
  auto* store = static_cast<APMSqliteStore*>(context);
  // The library counts the tries of one wait from 0.
  if (tries == 0 || !store->busyWait_) {
    // Each wait gets a new object with the timeout and stop signal now in force, so nothing is
    // carried over from an earlier wait.
    store->busyWait_.emplace(store->busyTimeout_,
                             store->stop_ ? std::optional(*store->stop_) : std::nullopt);
  }
  return store->busyWait_->pause() ? 1 : 0;
}

void APMSqliteStore::setDatabaseError(Error* error, std::string_view operation) {
  // Recorded before the null check, so the code is kept even for callers that pass no error, as
  // beginTransaction and endTransaction do.
  if (handle_) failureCode_ = sqlite3_errcode(handle_.get());
  if (!error) return;
  std::string description;
  if (handle_) {
    description = "Database operation \"" + std::string(operation) + "\" failed with sqlite code " +
                  std::to_string(sqlite3_errcode(handle_.get())) + " and error message \"" +
                  sqlite3_errmsg(handle_.get()) + "\"";
  }
  setLibraryError(error, description, operation);
}

void APMSqliteStore::setLibraryError(Error* error, std::string_view description, std::string_view operation) {
  if (handle_) failureCode_ = sqlite3_errcode(handle_.get());
  if (!error) return;
  apmSetErrorWithContext(error, kErrorDatabase, description, monitorContextForDatabaseOperation(operation));
  // isDamage decides by this field; without it a corrupt file would not be recognised and make
  // could not replace it.
  if (handle_) error->sqliteCode = sqlite3_errcode(handle_.get());
}

std::optional<std::string> APMSqliteStore::lastErrorMessage() {
  if (!handle_) {
    log(1, kCodeNoLastError, "Failed to get last error message. Database not open");
    return std::nullopt;
  }
  // Copied because the library owns the text and may overwrite it in the next call on the
  // connection.
  return std::string(sqlite3_errmsg(handle_.get()));
}

// --- Statements ---

SqliteStatement APMSqliteStore::prepare(std::string_view sql, bool persistent, Error* error) {
  // The library takes the length as an int and reads a negative one as "up to the zero byte", so a
  // size that does not fit is refused before the cast.
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
    apmSetError(error, kErrorBadArgument, "Query contained more than one SQL statement.");
    return {};
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int result = sqlite3_prepare_v3(handle_.get(), sql.data(), static_cast<int>(sql.size()),
                                  persistent ? SQLITE_PREPARE_PERSISTENT : 0, &raw, &tail);
  // Owned at once, so each early return below finalizes the statement.
  SqliteStatement statement(raw);
  if (result != SQLITE_OK) {
    setDatabaseError(error, "prepare statement");
    return {};
  }
  if (!statement) {
    // Only white space or comments.
    apmSetError(error, kErrorBadArgument, "Received empty SQL string to prepare");
    return {};
  }
  // The tail points just past the first statement. For "SELECT 1;" that is the end of the text;
  // for "BEGIN; END" it is the blank after the semicolon, and the text is refused. Otherwise the
  // second statement would be dropped silently.
  if (tail != sql.data() + sql.size()) {
    apmSetError(error, kErrorBadArgument, "Query contained more than one SQL statement.");
    return {};
  }
  return statement;
}

SqliteStatement APMSqliteStore::prepareSQL(std::string_view sql, Error* error) {
  if (!apmRequireTrue(!sql.empty(), error, kErrorBadArgument, "Received empty SQL string to prepare") ||
      !apmRequirePointer(handle_.get(), error, kErrorWrongState, "Prepare SQL failed. Database not open.")) {
    return {};
  }
  return prepare(sql, false, error);
}

APMSqliteStore::StatementLease APMSqliteStore::statementForQuery(std::string_view query,
                                                                 const SqliteValues& parameterValues,
                                                                 Error* error) {
  // Before the cache: a cached statement would otherwise run on cleared,
  // NULL bindings without a word.
  const bool hasParameters = query.find('?') != std::string_view::npos;
  if (hasParameters &&
      !apmRequireNonZero(parameterValues.size(), error, kErrorBadArgument, "Received empty parameters")) {
    return {};
  }
  auto entry = statementCache_.find(query);
  // An entry with a null statement means that the cached one is out on a lease; only a filled
  // entry can be used here. Moving the statement out empties the entry but leaves it in place,
  // which is how a nested use of the same query is recognised.
  if (entry != statementCache_.end() && entry->second) {
    StatementLease lease(this, entry->first, std::move(entry->second), true);
    // When binding fails, the lease is destroyed on return and puts the statement back in the
    // cache, reset and cleared.
    if (!parameterValues.empty() && !bindValues(parameterValues, lease.get(), error)) return {};
    return lease;
  }
  if (!apmRequirePointer(handle_.get(), error, kErrorWrongState, "Statement for query failed. Database not open.")) {
    return {};
  }
  // "DELETE FROM t" and "SELECT a FROM t WHERE id=?" are cached; "SELECT a FROM t WHERE id=7" is
  // not, since each literal value would add an entry of its own and entries stay until the
  // database is closed.
  bool cacheable = hasParameters || !containsIgnoringCase(query, "WHERE");
  // The cached statement is out on a lease further up the stack: this use
  // gets its own.
  bool inUse = entry != statementCache_.end();
  if (inUse) cacheable = false;

  auto statement = prepare(query, cacheable, error);
  if (!statement) return {};
  // The empty entry has to exist before the lease ends, because returnStatement fills entries but
  // never makes them. Without it the statement would be finalized after its first use.
  if (cacheable) statementCache_.emplace(std::string(query), SqliteStatement());
  StatementLease lease(this, std::string(query), std::move(statement), cacheable);
  if (!parameterValues.empty() && !bindValues(parameterValues, lease.get(), error)) return {};
  return lease;
}

void APMSqliteStore::returnStatement(StatementLease& lease) {
  auto entry = statementCache_.find(lease.query_);
  if (entry == statementCache_.end()) return;  // the lease finalizes it
  // Suppose a query is leased and the same text is asked for again. The second lease is not marked
  // as cached, so on its return the empty entry stays empty and its statement is finalized. The
  // first lease then fills the entry.
  if (lease.cached_ && !entry->second) {
    // An unfinished SELECT holds its read lock until it is reset. A reset keeps the bindings, so
    // they are cleared separately.
    sqlite3_reset(lease.get());
    sqlite3_clear_bindings(lease.get());
    entry->second = std::move(lease.statement_);
    return;
  }
  if (entry->second) log(5, kCodeStatementNotCached, "Statement is not the same one in the cache");
}

// Takes ownership and finalizes the statement in every case. A statement cached for the same text
// is logged but stays in the cache.
void APMSqliteStore::cleanUpStatement(SqliteStatement statement, std::string_view query) {
  auto entry = statementCache_.find(query);
  if (entry != statementCache_.end() && entry->second) {
    log(5, kCodeStatementNotCached, "Statement is not the same one in the cache");
  }
  statement.reset();
}

bool APMSqliteStore::hasCachedStatement(std::string_view query) const {
  // True while the statement is out on a lease as well, since its entry remains.
  return statementCache_.find(query) != statementCache_.end();
}

bool APMSqliteStore::bindValues(const SqliteValues& values, sqlite3_stmt* statement, Error* error) {
  if (!apmRequirePointer(statement, error, kErrorBadArgument, "Failed to bind to NULL statement")) return false;
  // Placeholders beyond the given values thereby read as NULL instead of keeping values from an
  // earlier run.
  sqlite3_clear_bindings(statement);
  bool bound = true;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The call stands left of the &&, so the remaining values are still bound after one has
    // failed. Value 0 goes to position 1.
    bound = bindValueAt(static_cast<int>(i + 1), values[i], statement, error) && bound;
  }
  return bound;
}

// Placeholders are filled in the record's own order, the same order in which upsertSQL and
// updateSQL list the columns, so both must walk the same unchanged record. Nothing is cleared
// first; returnWriteStatement has already done that for a kept statement.
bool APMSqliteStore::bindRecordValues(const SqliteRecord& record, sqlite3_stmt* statement, Error* error) {
  bool bound = true;
  int position = 1;
  for (const auto& [column, value] : record) bound = bindValueAt(position++, value, statement, error) && bound;
  return bound;
}

bool APMSqliteStore::bindValueAt(int position, const SqliteValue& value, sqlite3_stmt* statement, Error* error) {
  if (bindValue(statement, position, value) == SQLITE_OK) return true;
  // Right away: a later successful binding clears the connection's error.
  setDatabaseError(error, "bind values");
  return false;
}

std::optional<SqliteValue> APMSqliteStore::valueAtColumn(int column, sqlite3_stmt* statement) {
  if (!statement) return std::nullopt;
  // The type of the stored value decides, not the column's declared type, so one column may give
  // different kinds in different rows. The type is asked before the value is read, because a
  // converting read could change it.
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return SqliteValue(static_cast<std::int64_t>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
      return SqliteValue(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
      auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      if (!text) return std::nullopt;
      // The length is asked after the text, so that it counts the bytes of the UTF-8 form just
      // fetched. Using it also keeps zero bytes inside the text.
      return SqliteValue(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
    }
    case SQLITE_BLOB: {
      auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
      if (!bytes) return std::nullopt;
      auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      return SqliteValue(SqliteValue::Data(bytes, bytes + size));
    }
    case SQLITE_NULL:
      return SqliteValue();
  }
  return std::nullopt;
}

bool APMSqliteStore::executeSQL(std::string_view sql, Error* error) {
  if (!apmRequireTrue(!sql.empty(), error, kErrorBadArgument, "Received empty SQL string to execute") ||
      !apmRequirePointer(handle_.get(), error, kErrorWrongState, "Execute SQL failed. Database not open.")) {
    return false;
  }
  auto statement = prepare(sql, false, error);
  if (!statement) return false;
  return executeSQLStatement(std::move(statement), error);
}

bool APMSqliteStore::executeSQLStatement(SqliteStatement statement, Error* error) {
  if (!apmRequirePointer(statement.get(), error, kErrorBadArgument,
                         "Execute SQL statement failed. Statement is NULL.") ||
      !apmRequirePointer(handle_.get(), error, kErrorWrongState, "Execute SQL statement failed. Database not open.")) {
    return false;
  }
  // Only SQLITE_DONE counts as success, so a statement that yields a row is reported as failed.
  // This path suits statements without an answer.
  bool done = sqlite3_step(statement.get()) == SQLITE_DONE;
  if (!done) setDatabaseError(error, "execute statement");
  return done;
}

// The lease is taken by value and ends with the call, so the statement is reset and back in the
// cache only after the error has been read.
bool APMSqliteStore::stepToCompletion(StatementLease statement, std::string_view operation, Error* error) {
  if (sqlite3_step(statement.get()) == SQLITE_DONE) return true;
  setDatabaseError(error, operation);
  return false;
}

// --- Transactions ---

SqliteStatement APMSqliteStore::takeWriteStatement(std::string_view sql, Error* error) {
  // Moving the statement out leaves an empty entry. If the same text is needed again before it
  // returns, a second statement is prepared instead of one in use being shared.
  if (auto kept = writeStatements_.find(sql); kept != writeStatements_.end() && kept->second) {
    return std::move(kept->second);
  }
  return prepare(sql, true, error);
}

void APMSqliteStore::returnWriteStatement(std::string_view sql, SqliteStatement statement) {
  // With the connection closed in the meantime there is no map to return to; the statement is
  // finalized when it goes out of scope.
  if (!statement || !handle_) return;
  sqlite3_reset(statement.get());
  sqlite3_clear_bindings(statement.get());
  auto kept = writeStatements_.find(sql);
  if (kept == writeStatements_.end()) kept = writeStatements_.emplace(std::string(sql), nullptr).first;
  // An entry already filled by another use keeps its statement, and this spare one is finalized at
  // the end of the call.
  if (!kept->second) kept->second = std::move(statement);
}

bool APMSqliteStore::stepWriteStatement(std::string_view sql, Error* error) {
  if (!handle_) return false;
  SqliteStatement statement = takeWriteStatement(sql, error);
  if (!statement) return false;
  const bool done = sqlite3_step(statement.get()) == SQLITE_DONE;
  // The step's error stays the connection's current one for the caller;
  // resetting only repeats it.
  if (!done) setDatabaseError(error, "execute statement");
  returnWriteStatement(sql, std::move(statement));
  return done;
}

bool APMSqliteStore::beginTransaction() {
  // EXCLUSIVE takes the write lock at the start, so a wait for another process happens here and
  // not halfway through the block's writes.
  static constexpr std::string_view kBegin = "BEGIN EXCLUSIVE TRANSACTION";
  return stepWriteStatement(kBegin, nullptr);
}

bool APMSqliteStore::endTransaction() {
  static constexpr std::string_view kEnd = "END TRANSACTION";
  return stepWriteStatement(kEnd, nullptr);
}

bool APMSqliteStore::rollbackTransaction() {
  static constexpr std::string_view kRollback = "ROLLBACK";
  return stepWriteStatement(kRollback, nullptr);
}

// Autocommit is on exactly when no transaction is open. A closed database passes on to
// rollbackTransaction, which returns false for it.
bool APMSqliteStore::rollbackIfActive() {
  // The library rolls back by itself after some failures; nothing is left to
  // undo then.
  if (handle_ && sqlite3_get_autocommit(handle_.get())) return true;
  return rollbackTransaction();
}

// The block returns true to keep its writes and false to undo them; an exception undoes them too
// and is passed on. In a nested call only the inner block's writes are undone, and the outer block
// decides about its own.
bool APMSqliteStore::performTransactionWithError(Error* error, const std::function<bool()>& block) {
  if (!apmRequireTrue(static_cast<bool>(block), error, kErrorBadArgument, "Received nil transaction block") ||
      !apmRequirePointer(handle_.get(), error, kErrorWrongState, "Database not open")) {
    return false;
  }
  // Inside a transaction already, the block gets a savepoint of its own.
  static constexpr std::string_view kSavepoint = "SAVEPOINT nested_transaction";
  // A savepoint name refers to the most recent one still open, so one name serves every depth: an
  // inner RELEASE ends the inner savepoint.
  static constexpr std::string_view kRelease = "RELEASE nested_transaction";
  static constexpr std::string_view kRollbackTo = "ROLLBACK TO nested_transaction";
  // Fixed before begin runs, because begin switches autocommit off and a later look would take an
  // outermost transaction for a nested one.
  const bool nested = !sqlite3_get_autocommit(handle_.get());
  auto begin = [&] { return nested ? stepWriteStatement(kSavepoint, nullptr) : beginTransaction(); };
  // After some failures the library has rolled back the whole transaction
  // by itself: nothing is left to release.
  auto end = [&] {
    return nested ? !sqlite3_get_autocommit(handle_.get()) && stepWriteStatement(kRelease, nullptr)
                  : endTransaction();
  };
  // Undoes the block's writes; true when none of them is left open.
  auto undo = [&] {
    if (sqlite3_get_autocommit(handle_.get())) return true;
    // ROLLBACK TO undoes the writes but leaves the savepoint itself open; the RELEASE after it
    // removes it, so that the outer transaction is left as it was before the call.
    return nested ? stepWriteStatement(kRollbackTo, nullptr) && stepWriteStatement(kRelease, nullptr)
                  : rollbackTransaction();
  };

  if (!begin()) {
    setLibraryError(error, "Failed to begin transaction", "begin transaction");
    return false;
  }
  bool succeeded = false;
  try {
    succeeded = block();
  } catch (...) {
    if (!undo()) log(1, kCodeRollbackAfterException, "Failed to rollback transaction after exception");
    throw;
  }
  if (!succeeded) {
    apmSetError(error, kErrorDatabase, "Transaction failed");
    if (!undo()) log(1, kCodeRollbackFailed, "Failed to rollback transaction");
    return false;
  }
  if (!end()) {
    // Filled before the undo, whose own statements would replace the code and message of the
    // failed commit.
    setLibraryError(error, "Failed to end transaction", "end transaction");
    // A refused commit leaves the transaction open; close it so the next one
    // can begin.
    if (!undo()) log(1, kCodeRollbackFailed, "Failed to rollback transaction");
    return false;
  }
  return true;
}

void APMSqliteStore::performReadTransaction(const std::function<void()>& block) {
  static constexpr std::string_view kBeginDeferred = "BEGIN DEFERRED TRANSACTION";
  // The block runs in any case. If the database is closed, a transaction is already open or the
  // begin fails, it runs without one of its own. Otherwise the deferred transaction takes no lock
  // until the first read, and from then on all reads see the same state.
  const bool began = handle_ && sqlite3_get_autocommit(handle_.get()) && stepWriteStatement(kBeginDeferred, nullptr);
  if (!began) {
    block();
    return;
  }
  try {
    block();
  } catch (...) {
    if (!rollbackIfActive()) log(1, kCodeRollbackAfterException, "Failed to rollback transaction after exception");
    throw;
  }
  // An end that fails can leave the transaction open, and a later begin would then be refused, so
  // a rollback is tried before anything is logged.
  if (!endTransaction() && !rollbackIfActive()) log(1, kCodeRollbackFailed, "Failed to rollback transaction");
}

// --- Records ---

std::string APMSqliteStore::upsertSQL(const SqliteRecord& record, std::string_view tableName) {
  // A record with columns a and b for table t gives "INSERT OR REPLACE INTO t (a, b) VALUES (?,
  // ?);". Names go into the text as they are; only values are bound.
  std::string columns;
  std::string placeholders;
  for (const auto& [column, value] : record) {
    columns += column + ", ";
    placeholders += "?, ";
  }
  // Cuts the last ", " from both lists. The record must have a column, which upsertRecord checks;
  // on an empty string the subtraction would wrap around to a huge size.
  columns.resize(columns.size() - 2);
  placeholders.resize(placeholders.size() - 2);
  // REPLACE removes a row with the same unique key and inserts a new one, so columns missing from
  // the record fall back to their defaults and do not keep their old values.
  return "INSERT OR REPLACE INTO " + std::string(tableName) + " (" + columns + ") VALUES (" + placeholders +
         ");";
}

std::string APMSqliteStore::updateSQL(const SqliteRecord& record, std::string_view tableName,
                                      std::string_view columnName) {
  // Columns a and b with the key column id give "UPDATE t SET a=?,b=? WHERE id=?". As above, the
  // record must not be empty, or there would be no comma to remove.
  std::string assignments;
  for (const auto& [column, value] : record) assignments += column + "=?,";
  assignments.pop_back();
  return "UPDATE " + std::string(tableName) + " SET " + assignments + " WHERE " + std::string(columnName) + "=?";
}

bool APMSqliteStore::executeRecordWrite(const std::string& sql, const SqliteRecord& record,
                                        const SqliteValue* columnValue, Error* error) {
  SqliteStatement statement = takeWriteStatement(sql, error);
  if (!statement) return false;
  bool bound = bindRecordValues(record, statement.get(), error);
  if (columnValue) {
    // The WHERE placeholder follows those of the record: with two columns they take positions 1
    // and 2, and this value takes 3. An upsert passes no such value.
    bound = bindValueAt(static_cast<int>(record.size()) + 1, *columnValue, statement.get(), error) && bound;
  }
  bool done = false;
  // After a failed binding the statement is not run, since an unbound placeholder would be written
  // as NULL. It still goes back to the map below.
  if (bound) {
    done = sqlite3_step(statement.get()) == SQLITE_DONE;
    if (!done) setDatabaseError(error, "execute statement");
  }
  returnWriteStatement(sql, std::move(statement));
  return done;
}

std::optional<std::int64_t> APMSqliteStore::executeWrite(std::string_view sql, const SqliteValues& values,
                                                         Error* error) {
  if (!apmRequireTrue(!sql.empty(), error, kErrorBadArgument, "Received empty SQL string to execute") ||
      !apmRequirePointer(handle_.get(), error, kErrorWrongState, "Execute SQL failed. Database not open.")) {
    return std::nullopt;
  }
  SqliteStatement statement = takeWriteStatement(sql, error);
  if (!statement) return std::nullopt;
  std::optional<std::int64_t> changed;
  if (bindValues(values, statement.get(), error)) {
    if (sqlite3_step(statement.get()) == SQLITE_DONE) {
      // 0 is a success that changed no row, while an empty optional is a failure. The library
      // counts only INSERT, UPDATE and DELETE, so after another kind of statement this is the
      // count of an earlier one.
      changed = sqlite3_changes64(handle_.get());
    } else {
      setDatabaseError(error, "execute statement");
    }
  }
  returnWriteStatement(sql, std::move(statement));
  return changed;
}

bool APMSqliteStore::upsertRecord(const SqliteRecord& record, std::string_view tableName, Error* error) {
  if (!apmRequireNonZero(record.size(), error, kErrorBadArgument, "Received empty record for upsert") ||
      !apmRequireTrue(!tableName.empty(), error, kErrorBadArgument, "Received empty table name for upsert") ||
      !apmRequirePointer(handle_.get(), error, kErrorWrongState, "Upsert record failed. Database not open.")) {
    return false;
  }
  // The finished text is the key under which the statement is kept, so records with the same
  // columns in the same table share one prepared statement.
  return executeRecordWrite(upsertSQL(record, tableName), record, nullptr, error);
}

bool APMSqliteStore::updateRecord(const SqliteRecord& record, std::string_view tableName,
                                  std::string_view columnName, const SqliteValue& columnValue, Error* error) {
  if (!apmRequireNonZero(record.size(), error, kErrorBadArgument, "Empty record for update") ||
      !apmRequireTrue(!tableName.empty(), error, kErrorBadArgument, "Empty table name for update") ||
      !apmRequireTrue(!columnName.empty(), error, kErrorBadArgument, "Empty column name for update") ||
      !apmRequirePointer(handle_.get(), error, kErrorWrongState, "Update record failed. Database not open.")) {
    return false;
  }
  // True means that the statement ran, even if no row had the given value in that column.
  return executeRecordWrite(updateSQL(record, tableName, columnName), record, &columnValue, error);
}

bool APMSqliteStore::updateAllRecordsInTableWithName(std::string_view tableName, std::string_view columnName,
                                                     const SqliteValue& columnValue, Error* error) {
  if (!apmRequireTrue(!tableName.empty(), error, kErrorBadArgument, "Empty table name for update") ||
      !apmRequireTrue(!columnName.empty(), error, kErrorBadArgument, "Empty column name for update") ||
      !apmRequirePointer(handle_.get(), error, kErrorWrongState, "Update record failed. Database not open.")) {
    return false;
  }
  // There is no WHERE, so each row of the table gets the value. Moving the lease into
  // stepToCompletion also hands over its return to the cache.
  auto statement = statementForQuery(
      "UPDATE " + std::string(tableName) + " SET " + std::string(columnName) + "=?", {columnValue}, error);
  if (!statement) return false;
  return stepToCompletion(std::move(statement), "update all records value", error);
}

bool APMSqliteStore::increaseColumn(std::string_view columnName, std::int64_t value, std::string_view tableName,
                                    std::string_view condition, const SqliteValues& parameterValues,
                                    Error* error) {
  if (!apmRequireTrue(!tableName.empty(), error, kErrorBadArgument, "Empty table name for increase column") ||
      !apmRequireTrue(!columnName.empty(), error, kErrorBadArgument, "Empty column name for increase column") ||
      !apmRequireTrue(!condition.empty(), error, kErrorBadArgument, "Empty condition for increase column") ||
      !apmRequirePointer(handle_.get(), error, kErrorWrongState, "Increase column failed. Database not open.")) {
    return false;
  }
  // The declared types are looked up first, because the addition below makes sense only for an
  // integer column. The error of the lookup is dropped in favour of the one message below.
  auto columns = columnInfoForTableWithName(tableName, nullptr);
  auto type = columns ? columns->find(columnName) : SqliteColumnTypes::iterator{};
  // The first check has to fail before the second looks at the type, since the iterator points to
  // nothing when the table or column is unknown. The declared type must be INTEGER in any letter
  // case; "INT" is refused.
  if (!apmRequireTrue(columns && type != columns->end(), error, kErrorBadArgument, "Invalid column or table name") ||
      !apmRequireTrue(upper(type->second) == "INTEGER", error, kErrorBadArgument, "Column type is not integer.")) {
    return false;
  }
  std::string column(columnName);
  // With column n, value 5 and condition "id=?" on table t this gives "UPDATE t SET n = n + 5
  // WHERE id=?"; a value of -2 gives "n + -2" and lowers it. The parameters belong to the
  // condition alone. A NULL in the column stays NULL.
  auto statement = statementForQuery("UPDATE " + std::string(tableName) + " SET " + column + " = " + column +
                                         " + " + std::to_string(value) + " WHERE " + std::string(condition),
                                     parameterValues, error);
  if (!statement) return false;
  return stepToCompletion(std::move(statement), "increase records value", error);
}

bool APMSqliteStore::deleteRecordFromTableWithName(std::string_view tableName, std::string_view columnName,
                                                   const SqliteValue& columnValue, Error* error) {
  if (!apmRequireTrue(!tableName.empty(), error, kErrorBadArgument, "Received empty table name for delete record") ||
      !apmRequireTrue(!columnName.empty(), error, kErrorBadArgument, "Received empty column for delete record") ||
      !apmRequirePointer(handle_.get(), error, kErrorWrongState, "Delete record failed. Database not open.")) {
    return false;
  }
  // Prepared for this one run and kept in neither map; each return below finalizes it. All rows
  // with the value are deleted, and finding none is still a success.
  auto statement =
      prepare("DELETE FROM " + std::string(tableName) + " WHERE " + std::string(columnName) + "=?", false, error);
  if (!statement) return false;
  if (!bindValueAt(1, columnValue, statement.get(), error)) return false;
  if (sqlite3_step(statement.get()) == SQLITE_DONE) return true;
  setDatabaseError(error, "delete record");
  return false;
}

std::optional<std::int32_t> APMSqliteStore::deleteRecordsFromTableWithName(std::string_view tableName,
                                                                           std::string_view condition,
                                                                           const SqliteValues& parameterValues,
                                                                           Error* error) {
  if (!apmRequireTrue(!tableName.empty(), error, kErrorBadArgument, "Received empty table name for delete record") ||
      !apmRequireTrue(!condition.empty(), error, kErrorBadArgument, "Received empty condition for delete record") ||
      !apmRequirePointer(handle_.get(), error, kErrorWrongState,
                         "Delete records with condition failed. Database not open.")) {
    return std::nullopt;
  }
  auto statement = statementForQuery(
      "DELETE FROM " + std::string(tableName) + " WHERE " + std::string(condition), parameterValues, error);
  if (!statement) return std::nullopt;
  if (!stepToCompletion(std::move(statement), "delete records with condition", error)) return std::nullopt;
  // The statement is already back in the cache, but resetting does not touch the connection's
  // count. 0 means that the condition matched nothing.
  return static_cast<std::int32_t>(sqlite3_changes(handle_.get()));
}

bool APMSqliteStore::deleteAllRecordsFromTableWithName(std::string_view tableName, Error* error) {
  if (!apmRequireTrue(!tableName.empty(), error, kErrorBadArgument,
                      "Received empty table name for delete all records") ||
      !apmRequirePointer(handle_.get(), error, kErrorWrongState, "Delete all records failed. Database not open.")) {
    return false;
  }
  auto statement = statementForQuery("DELETE FROM " + std::string(tableName), error);
  if (!statement) return false;
  return stepToCompletion(std::move(statement), "delete all records", error);
}

// --- Queries ---

APMSqliteStore::StatementLease APMSqliteStore::statementForSelect(std::string_view query,
                                                                 const SqliteValues& parameterValues,
                                                                 Error* error) {
  // The text must start with "select" in any letter case at its very first character, so a leading
  // blank or a query beginning with WITH is refused.
  if (!apmRequireTrue(!query.empty(), error, kErrorBadArgument, "Received empty query for records for query") ||
      !apmRequirePointer(handle_.get(), error, kErrorWrongState, "Query records failed. Database not open.") ||
      !apmRequireTrue(startsWithIgnoringCase(query, "select"), error, kErrorBadArgument,
                      "Received invalid select query")) {
    return {};
  }
  return statementForQuery(query, parameterValues, error);
}

std::optional<std::vector<SqliteRecord>> APMSqliteStore::recordsForQuery(std::string_view query,
                                                                         const SqliteValues& parameterValues,
                                                                         Error* error) {
  static const SqliteRowFilter kEveryRow = [](std::size_t, const SqliteRecord&) { return true; };
  return recordsForQuery(query, parameterValues, error, kEveryRow);
}

std::optional<std::vector<SqliteRecord>> APMSqliteStore::recordsForQuery(std::string_view query,
                                                                         const SqliteValues& parameterValues,
                                                                         Error* error,
                                                                         const SqliteRowFilter& filter) {
  if (!apmRequireTrue(static_cast<bool>(filter), error, kErrorBadArgument,
                      "Received empty filter for selecting records")) {
    return std::nullopt;
  }
  auto statement = statementForSelect(query, parameterValues, error);
  if (!statement) return std::nullopt;

  std::vector<SqliteRecord> rows;
  // Names are read after the first step, which may prepare the statement
  // anew (and so drop names read before it).
  std::vector<const char*> names;
  int columnCount = 0;
  bool anyRow = false;
  int result;
  while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
    if (!anyRow) {
      columnCount = sqlite3_column_count(statement.get());
      for (int column = 0; column < columnCount; ++column) {
        names.push_back(sqlite3_column_name(statement.get(), column));
      }
    }
    anyRow = true;
    SqliteRecord row;
    for (int column = 0; column < columnCount; ++column) {
      if (!names[column]) {
        log(4, kCodeNoColumnName, "Failed to get column name");
        continue;
      }
      // A NULL in the database arrives as a null value and stays in the row. An empty optional
      // means that there was no value to read; that column is then left out, and the query goes
      // on.
      auto value = valueAtColumn(column, statement.get());
      if (!value) {
        log(4, kCodeNilColumnValue, "Value is nil for column", std::string_view(names[column]));
        continue;
      }
      row.emplace(names[column], std::move(*value));
    }
    // The first refused row ends the reading; later rows are not looked at. The filter is told how
    // many rows were kept so far, so one that returns index < 10 accepts indexes 0 to 9 and yields
    // ten rows at most.
    if (!filter(rows.size(), row)) break;
    rows.push_back(std::move(row));
  }
  // SQLITE_ROW is the result left when the filter ended the loop, so it is no failure here.
  if (result != SQLITE_ROW && result != SQLITE_DONE) {
    // Rows read before the failure are no answer.
    setDatabaseError(error, "execute statement");
    return std::nullopt;
  }
  // Since reading ends at the first refusal, this happens only when the very first row was
  // refused.
  if (anyRow && rows.empty()) log(4, kCodeAllRowsFiltered, "Database contains records that were all filtered out");
  return rows;
}

std::optional<std::vector<SqliteValues>> APMSqliteStore::valuesForQuery(std::string_view query,
                                                                        const SqliteValues& parameterValues,
                                                                        Error* error) {
  auto statement = statementForSelect(query, parameterValues, error);
  if (!statement) return std::nullopt;
  std::vector<SqliteValues> rows;
  int result;
  while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
    const int columnCount = sqlite3_column_count(statement.get());
    SqliteValues& row = rows.emplace_back();
    row.reserve(static_cast<std::size_t>(columnCount));
    for (int column = 0; column < columnCount; ++column) {
      // A value that cannot be read becomes a null one instead of being left out, so each value
      // keeps the position of its column in the query.
      row.push_back(valueAtColumn(column, statement.get()).value_or(SqliteValue()));
    }
  }
  if (result != SQLITE_DONE) {
    // Rows read before the failure are no answer.
    setDatabaseError(error, "execute statement");
    return std::nullopt;
  }
  return rows;
}

std::optional<std::int64_t> APMSqliteStore::rowCountForTableWithName(std::string_view tableName, Error* error) {
  return rowCountForTableWithName(tableName, {}, std::nullopt, error);
}

std::optional<std::int64_t> APMSqliteStore::rowCountForTableWithName(std::string_view tableName,
                                                                     std::string_view columnName,
                                                                     const std::optional<SqliteValue>& columnValue,
                                                                     Error* error) {
  if (!apmRequireTrue(!tableName.empty(), error, kErrorBadArgument, "Received empty table name for row count") ||
      !apmRequirePointer(handle_.get(), error, kErrorWrongState, "Row count failed. Database not open.")) {
    return std::nullopt;
  }
  std::string query = "SELECT count(1) FROM " + std::string(tableName);
  SqliteValues values;
  // Both the column and the value are needed for the condition; if either is missing, all rows are
  // counted. Column state with a value gives "SELECT count(1) FROM t WHERE state=?".
  if (columnValue && !columnName.empty()) {
    query += " WHERE " + std::string(columnName) + "=?";
    values.push_back(*columnValue);
  }
  auto count = numberForQuery(query, values, error);
  if (!count) return std::nullopt;
  return count->int64Value();
}

std::optional<SqliteValue> APMSqliteStore::numberForQuery(std::string_view query,
                                                          const SqliteValues& parameterValues, Error* error) {
  if (!apmRequireTrue(!query.empty(), error, kErrorBadArgument, "Received empty query to get numeric result") ||
      !apmRequirePointer(handle_.get(), error, kErrorWrongState, "Query numeric result failed. Database not open.")) {
    return std::nullopt;
  }
  auto statement = statementForQuery(query, parameterValues, error);
  if (!statement) return std::nullopt;
  // Reads the first column of the first row only. A query that yields no row counts as a failure
  // here.
  if (sqlite3_step(statement.get()) != SQLITE_ROW) {
    setDatabaseError(error, "query numeric result");
    return std::nullopt;
  }
  auto value = valueAtColumn(0, statement.get());
  // A NULL result, as max gives on an empty table, returns nothing and leaves the error untouched,
  // so an empty answer does not by itself prove a failure.
  if (!value || value->isNull()) return std::nullopt;
  if (!apmRequireTrue(value->isNumber(), error, kErrorBadArgument, "Found result that was not numeric")) {
    return std::nullopt;
  }
  return value;
}

}  // namespace measurement
