#pragma once

#include "measurement/foundation/Error.h"
#include "measurement/foundation/SqliteStatement.h"
#include "measurement/foundation/SqliteValue.h"

#include "platform/foundation/LockWait.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace measurement {

// Columns of a table in order: (name, declaration), e.g. ("name", "TEXT NOT
// NULL"). A pair named "PRIMARY KEY" is a table constraint whose declaration
// is the parenthesized key list, "(audience_id, filter_id)".
using SqliteColumnInfo = std::vector<std::pair<std::string, std::string>>;
// Column name to its new declaration.
using SqliteModifyColumnInfo = std::map<std::string, std::string, std::less<>>;
// Add-on columns with the statement that adds each, in the order to apply.
using SqliteAddOnStatements = std::vector<std::pair<std::string, std::string>>;
// Column name to declared type.
using SqliteColumnTypes = std::map<std::string, std::string, std::less<>>;
// Asked before each row is taken, with the number of rows taken so far;
// false stops the reading and leaves that row out.
using SqliteRowFilter = std::function<bool(std::size_t rowIndex, const SqliteRecord& row)>;

// One SQLite database file of the measurement component: opening with an
// integrity check (a damaged file is deleted and made anew, once), tables
// from column lists brought up to date, records and queries with bound
// parameters through a cache of prepared statements, and exclusive
// transactions.
//
// Failures answer false, nullopt or an empty statement and write the
// optional `error` out-parameter (only then): code 1 for a bad argument, 2
// for a wrong state (closed database, missing table), 3 for a failed library
// call, whose description carries the library's code and message, whose
// `sqliteCode` holds that code (SQLITE_BUSY, SQLITE_CORRUPT, SQLITE_FULL...)
// and whose monitor context is "operation,code,A|NA" (A: the file is
// writable).
//
// Not thread-safe: the owner serializes every call (the measurement database
// calls it only from its worker queue). Table and column names, conditions
// and queries are SQL text supplied by the owner, never user input.
class APMSqliteStore {
 public:
  static constexpr std::int64_t kErrorBadArgument = 1;
  static constexpr std::int64_t kErrorWrongState = 2;
  static constexpr std::int64_t kErrorDatabase = 3;

  // A statement handed out by statementForQuery. Cleans itself up when it
  // goes: a statement of the cache is reset, its bindings cleared and put
  // back for the next use; any other is finalized. Must not outlive the
  // store.
  class StatementLease {
   public:
    StatementLease() = default;
    StatementLease(StatementLease&& other) noexcept;
    StatementLease& operator=(StatementLease&& other) noexcept;
    ~StatementLease();
    StatementLease(const StatementLease&) = delete;
    StatementLease& operator=(const StatementLease&) = delete;

    sqlite3_stmt* get() const { return statement_.get(); }
    explicit operator bool() const { return static_cast<bool>(statement_); }
    const std::string& query() const { return query_; }
    // Whether the statement came from the cache and goes back to it.
    bool isCached() const { return cached_; }

   private:
    friend class APMSqliteStore;
    StatementLease(APMSqliteStore* store, std::string query, SqliteStatement statement, bool cached)
        : store_(store), query_(std::move(query)), statement_(std::move(statement)), cached_(cached) {}
    void release();

    APMSqliteStore* store_ = nullptr;
    std::string query_;
    SqliteStatement statement_;
    bool cached_ = false;
  };

  static constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};
  struct Options {
    // How long a statement waits for a lock another connection (another
    // process) holds before it fails with SQLITE_BUSY.
    std::chrono::milliseconds busyTimeout{kDefaultBusyTimeout};
    // Ends such a wait sooner (platform::LockWait); null: the process's.
    // Must outlive the store.
    const platform::StopRequest* stop = nullptr;
  };

  // Opens (creating the file and its folders) and validates the database at
  // `path`, read-write. When the file turns out damaged (see isDamage),
  // deletes it with its journal siblings and tries once more; any other
  // failure (a lock held elsewhere, a file or folder that cannot be written,
  // a full disk, an I/O error) keeps the file as it is. Null when the path
  // is empty or the open fails. A store that opened on the second attempt
  // leaves the first attempt's error in `error`.
  static std::unique_ptr<APMSqliteStore> make(std::filesystem::path path, Error* error);
  static std::unique_ptr<APMSqliteStore> make(std::filesystem::path path, Error* error, Options options);
  // Whether an error says the file itself is damaged: SQLITE_CORRUPT,
  // SQLITE_NOTADB, or an integrity check that ran and did not answer "ok"
  // (reported as SQLITE_CORRUPT). The only failures that justify deleting a
  // database with its data.
  static bool isDamage(const Error& error);
  // Whether an error of ensuring a table says its stored columns contradict
  // the declared ones (a required column missing, an unknown column that
  // may not be NULL): a file no migration can mend.
  static bool contradictsSchema(const Error& error);
  // Whether the file begins as a database of the library does; false when
  // it cannot be read.
  static bool looksLikeDatabase(const std::filesystem::path& path);
  // Whether a result code says another connection held a lock past the
  // busy timeout: the file is sound, and a later try may well succeed.
  static bool isLockedElsewhere(int sqliteCode);
  // The library's words for a result code ("database or disk is full").
  static std::string describeCode(int sqliteCode);
  // Writes a consistent copy of the database at `source` to `destination`
  // (made or replaced) through the library's backup, in one read of
  // `source`: a writer in another process may go on meanwhile, and its
  // write-ahead log is read with it. Writes nothing beside `source`, which
  // may lie in a folder that cannot be written. False, with a code-3 error,
  // when `source` cannot be read or the copy cannot be written.
  static bool copyDatabase(const std::filesystem::path& source, const std::filesystem::path& destination,
                           Error* error);

  // Only through make(); the token keeps the constructor private to it.
  class ConstructionToken {
    friend class APMSqliteStore;
    ConstructionToken() = default;
  };
  APMSqliteStore(ConstructionToken, std::filesystem::path path);
  // Closes the database.
  ~APMSqliteStore();
  APMSqliteStore(const APMSqliteStore&) = delete;
  APMSqliteStore& operator=(const APMSqliteStore&) = delete;

  // Null once closed.
  sqlite3* sqliteHandle() const { return handle_.get(); }
  const std::filesystem::path& databasePath() const { return databasePath_; }
  // Label of the dispatch queue the store was made on; empty off any queue.
  const std::string& queueLabel() const { return queueLabel_; }

  // Finalizes the cached statements and releases the connection. A closed
  // store stays closed: every later operation fails with code 2.
  void closeDatabase();
  // Closes, makes the file writable and deletes it with its "-journal",
  // "-wal" and "-shm" siblings. True when nothing is left (also when there
  // was no file); a failed removal is logged (34019).
  bool closeAndDeleteDatabase();

  // --- Schema ---

  // Creates the table from the lists when missing, validates its columns and
  // adds the missing add-on columns in list order. With modifications, a
  // table whose stored column types differ from the lists with the modified
  // declarations is rebuilt in one exclusive transaction, its rows copied by
  // column name; the rebuilt table has no PRIMARY KEY pair constraint.
  bool ensureTableWithName(std::string_view name, const SqliteColumnInfo& elementaryColumnInfo,
                           const SqliteColumnInfo& addOnColumnInfo,
                           const SqliteModifyColumnInfo& modifyColumnInfo, Error* error);
  bool ensureTableWithName(std::string_view name, const SqliteColumnInfo& elementaryColumnInfo,
                           const SqliteColumnInfo& addOnColumnInfo, Error* error);
  bool ensureTableWithName(std::string_view name, std::string_view createSQL,
                           const std::vector<std::string>& requiredColumnNames,
                           const SqliteAddOnStatements& addOnColumns, Error* error);
  // Rebuilds the table when its stored types differ from the lists
  // (elementary columns by the first word of their declaration, add-on
  // columns by the whole declaration).
  bool ensureSchemaOfTableWithName(std::string_view name, const SqliteColumnInfo& elementaryColumnInfo,
                                   const SqliteColumnInfo& addOnColumnInfo, Error* error);
  // True when every required column exists and every other column is an
  // add-on or allows NULL; adds the missing add-on columns on the way (one
  // that another connection added meanwhile counts as added). False
  // (code 2) for a missing required column or an unknown NOT NULL column;
  // nullopt when the table has no columns or cannot be read.
  std::optional<bool> validateTableWithName(std::string_view name,
                                            const std::vector<std::string>& requiredColumnNames,
                                            const SqliteAddOnStatements& addOnColumns, Error* error);

  std::optional<bool> tableExists(std::string_view name, Error* error);
  std::optional<std::vector<std::string>> columnsForTableWithName(std::string_view name, Error* error);
  // Empty for a missing table.
  std::optional<SqliteColumnTypes> columnInfoForTableWithName(std::string_view name, Error* error);
  bool dropTableWithName(std::string_view name, Error* error);
  bool renameTable(std::string_view oldName, std::string_view newName, Error* error);
  // Copies every row by column position; both tables must have the same
  // columns in the same order.
  bool copyContentsFromTable(std::string_view source, std::string_view destination, Error* error);
  bool createEmptyTable(std::string_view destination, std::string_view source, Error* error);

  // --- Records ---

  // INSERT OR REPLACE of one row: a row with the same primary key is
  // replaced.
  bool upsertRecord(const SqliteRecord& record, std::string_view tableName, Error* error);
  // Sets the record's columns in the rows whose `columnName` equals
  // `columnValue`.
  bool updateRecord(const SqliteRecord& record, std::string_view tableName, std::string_view columnName,
                    const SqliteValue& columnValue, Error* error);
  bool updateAllRecordsInTableWithName(std::string_view tableName, std::string_view columnName,
                                       const SqliteValue& columnValue, Error* error);
  // Adds `value` to an INTEGER column in the rows matching `condition`.
  bool increaseColumn(std::string_view columnName, std::int64_t value, std::string_view tableName,
                      std::string_view condition, const SqliteValues& parameterValues, Error* error);
  bool deleteRecordFromTableWithName(std::string_view tableName, std::string_view columnName,
                                     const SqliteValue& columnValue, Error* error);
  // The number of rows deleted.
  std::optional<std::int32_t> deleteRecordsFromTableWithName(std::string_view tableName,
                                                             std::string_view condition,
                                                             const SqliteValues& parameterValues,
                                                             Error* error);
  bool deleteAllRecordsFromTableWithName(std::string_view tableName, Error* error);
  // Runs one INSERT, UPDATE or DELETE with the values bound in order, on a
  // statement kept for the next call with the same text: for writes made
  // often. The number of rows it changed, or nothing on failure.
  std::optional<std::int64_t> executeWrite(std::string_view sql, const SqliteValues& values, Error* error);

  // --- Queries ---

  // The rows of a query that begins with "select" (any case). A failure of
  // the library while reading answers nullopt, never the rows read so far.
  std::optional<std::vector<SqliteRecord>> recordsForQuery(std::string_view query,
                                                           const SqliteValues& parameterValues,
                                                           Error* error);
  std::optional<std::vector<SqliteRecord>> recordsForQuery(std::string_view query,
                                                           const SqliteValues& parameterValues,
                                                           Error* error, const SqliteRowFilter& filter);
  // The same rows, each as its values in column order: for queries made
  // often, whose columns the caller names. A column without a value reads
  // as NULL.
  std::optional<std::vector<SqliteValues>> valuesForQuery(std::string_view query,
                                                          const SqliteValues& parameterValues, Error* error);
  std::optional<std::int64_t> rowCountForTableWithName(std::string_view tableName, Error* error);
  // Counts the rows whose column equals the value; all rows when the column
  // name is empty or there is no value.
  std::optional<std::int64_t> rowCountForTableWithName(std::string_view tableName, std::string_view columnName,
                                                       const std::optional<SqliteValue>& columnValue,
                                                       Error* error);
  // The first column of the first row, an integer or a real. NULL answers
  // nullopt without an error; no row at all answers nullopt with code 3.
  std::optional<SqliteValue> numberForQuery(std::string_view query, const SqliteValues& parameterValues,
                                            Error* error);

  // --- Transactions ---

  // Runs `block` inside "BEGIN EXCLUSIVE TRANSACTION": commits when it
  // answers true, rolls back when it answers false. An exception from the
  // block rolls back and is rethrown unchanged. The only way to open a
  // transaction, so none is left open by mistake. Called inside a
  // transaction, the block gets a savepoint instead: its failure undoes its
  // own writes, and its success waits for the outer commit.
  bool performTransactionWithError(Error* error, const std::function<bool()>& block);
  // Runs a block of reads in one deferred transaction, so the store is
  // locked once for all of them and they see one state; a writer elsewhere
  // does not hold them up. When the transaction cannot begin (or one is open
  // already) the block runs anyway, each read on its own.
  void performReadTransaction(const std::function<void()>& block);

  // --- Statements and values ---

  // The statement for a query text: the cached one when there is one,
  // otherwise prepared, and kept in the cache when the text has "?"
  // parameters or no WHERE clause. A text with "?" needs values (code 1
  // otherwise, cached or not). Bound with `parameterValues` when there are
  // any.
  StatementLease statementForQuery(std::string_view query, const SqliteValues& parameterValues, Error* error);
  // The same for a query that must begin with "select" (any case).
  StatementLease statementForSelect(std::string_view query, const SqliteValues& parameterValues, Error* error);
  StatementLease statementForQuery(std::string_view query, Error* error) {
    return statementForQuery(query, {}, error);
  }
  // Whether the cache keeps a statement for exactly this text.
  bool hasCachedStatement(std::string_view query) const;
  std::size_t cachedStatementCount() const { return statementCache_.size(); }
  // Cleans up a statement used for `query`: finalizes it, after logging
  // 34016 when the cache keeps another statement for the same text.
  void cleanUpStatement(SqliteStatement statement, std::string_view query);

  // A fresh statement for exactly one SQL statement; any text after it fails
  // with code 1.
  SqliteStatement prepareSQL(std::string_view sql, Error* error);
  bool executeSQL(std::string_view sql, Error* error);
  // Steps once and finalizes; true when the statement ran to completion.
  bool executeSQLStatement(SqliteStatement statement, Error* error);
  // Clears the bindings, then binds value i to parameter i+1. Text and blobs
  // are copied by the library, so the values may go before the statement
  // runs. Every value is tried; the last failure is the one reported.
  bool bindValues(const SqliteValues& values, sqlite3_stmt* statement, Error* error);
  // The value of a column of the current row by its storage class; nullopt
  // for a null statement and for an empty blob or text the library hands
  // back without bytes.
  static std::optional<SqliteValue> valueAtColumn(int column, sqlite3_stmt* statement);

  // The connection's last error message; nullopt (and logged, 34022) when
  // closed.
  std::optional<std::string> lastErrorMessage();
  // The library's result code of the last call that failed since the
  // previous take (SQLITE_OK when none did), whether or not the caller asked
  // for the error: tells a failure of the file (full, locked, unreadable)
  // from a refusal of the owner's own.
  int takeFailureCode() { return std::exchange(failureCode_, 0); }
  // How long a statement waits for another connection's lock from now on
  // (0: not at all); the end of the process cuts the wait short.
  void setBusyTimeout(std::chrono::milliseconds timeout);

 private:
  struct QueryHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  bool openAndValidateDatabase(Error* error, const Options& options);
  bool validateDatabaseWithError(Error* error);
  // A code-3 error from the connection's current error, carrying the
  // library's result code.
  void setDatabaseError(Error* error, std::string_view operation);
  // A code-3 error with a fixed description and the library's current code.
  void setLibraryError(Error* error, std::string_view description, std::string_view operation);
  bool beginTransaction();
  bool endTransaction();
  bool rollbackTransaction();
  std::string monitorContextForDatabaseOperation(std::string_view operation) const;
  // Rolls back when a transaction is open; true when none is left open.
  bool rollbackIfActive();

  SqliteStatement prepare(std::string_view sql, bool persistent, Error* error);
  void returnStatement(StatementLease& lease);
  bool stepToCompletion(StatementLease statement, std::string_view operation, Error* error);
  // Bind one value, or a record's values from position 1 in key order,
  // storing the error of a refused binding.
  bool bindValueAt(int position, const SqliteValue& value, sqlite3_stmt* statement, Error* error);
  bool bindRecordValues(const SqliteRecord& record, sqlite3_stmt* statement, Error* error);
  // Transaction control and record writes run for every stored event: their
  // statements are kept apart from the query cache and used again. Taken
  // out while in use, so a nested use of the same text prepares its own.
  SqliteStatement takeWriteStatement(std::string_view sql, Error* error);
  void returnWriteStatement(std::string_view sql, SqliteStatement statement);
  // Steps a kept statement once to completion; true on SQLITE_DONE.
  bool stepWriteStatement(std::string_view sql, Error* error);
  // Binds a record's values (and the value of the WHERE column) to a kept
  // statement of `sql` and steps it.
  bool executeRecordWrite(const std::string& sql, const SqliteRecord& record,
                          const SqliteValue* columnValue, Error* error);
  static std::string upsertSQL(const SqliteRecord& record, std::string_view tableName);
  static std::string updateSQL(const SqliteRecord& record, std::string_view tableName,
                               std::string_view columnName);
  // One row of "PRAGMA table_info".
  struct TableColumn {
    std::string name;
    std::string type;
    bool notNull = false;
  };
  std::optional<std::vector<TableColumn>> tableInfo(std::string_view name, Error* error);
  bool rebuildTable(std::string_view name, const SqliteColumnInfo& elementaryColumnInfo,
                    const SqliteColumnInfo& addOnColumnInfo, Error* error);

  // Closes the connection: sqlite3_close, and when statements are still out
  // (34018), sqlite3_close_v2, which closes once the last one is finalized.
  struct ConnectionCloser {
    void operator()(sqlite3* connection) const;
  };
  using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

  // Declared before the cache, so the cached statements go first.
  Connection handle_;
  // Query text to its statement. An entry whose statement is empty is out on
  // a lease; a nested use of the same text meanwhile gets a fresh statement.
  std::unordered_map<std::string, SqliteStatement, QueryHash, std::equal_to<>> statementCache_;
  std::unordered_map<std::string, SqliteStatement, QueryHash, std::equal_to<>> writeStatements_;
  std::string queueLabel_;
  int failureCode_ = 0;
  // The wait for another connection's lock, in the library's busy handler.
  static int onBusy(void* store, int tries);
  std::chrono::milliseconds busyTimeout_{0};
  const platform::StopRequest* stop_ = nullptr;
  std::optional<platform::LockWait> busyWait_;
  std::filesystem::path databasePath_;
};

}  // namespace measurement
