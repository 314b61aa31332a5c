// Table operations of APMSqliteStore: existence, columns, drop, rename,
// copy.
#include "measurement/foundation/APMSqliteStore.h"

#include <sqlite3.h>

namespace measurement {

// Separates "no such table" (false) from "could not find out" (no value), so callers must test the
// optional before its content. Only ordinary tables count; a view of the same name gives false.
std::optional<bool> APMSqliteStore::tableExists(std::string_view name, Error* error) {
  if (!apmRequireTrue(!name.empty(), error, kErrorBadArgument, "Received empty table name for table exists") ||
      !apmRequirePointer(handle_.get(), error, kErrorWrongState, "Table exists failed. Database not open.")) {
    return std::nullopt;
  }
  // The name is bound as a value and compared by case, although SQLite itself ignores case in
  // table names: with a stored table events, asking for Events gives false.
  auto statement = prepare("SELECT name FROM sqlite_master WHERE type='table' AND name=?", false, error);
  if (!statement || !bindValues({SqliteValue(name)}, statement.get(), error)) return std::nullopt;
  // One step is enough, as a single row already proves that the table exists.
  switch (sqlite3_step(statement.get())) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      setDatabaseError(error, "execute statement");
      return std::nullopt;
  }
}

// Shared reader behind validation and the two column queries below. It checks neither the name nor
// the open database, so its callers do that first. A table that does not exist gives an empty
// list, not a failure.
std::optional<std::vector<APMSqliteStore::TableColumn>> APMSqliteStore::tableInfo(std::string_view name,
                                                                                   Error* error) {
  auto statement = statementForQuery("PRAGMA table_info(" + std::string(name) + ")", error);
  if (!statement) return std::nullopt;
  std::vector<TableColumn> columns;
  int result;
  while ((result = sqlite3_step(statement.get())) == SQLITE_ROW) {
    auto text = [&](int column) {
      // SQLite returns a null pointer for NULL, which becomes an empty string here. The bytes are
      // copied at once because the pointer does not outlive the next step.
      auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), column));
      return bytes ? std::string(bytes) : std::string();
    };
    // In a table_info row, index 1 is the column name, 2 the declared type and 3 the NOT NULL
    // flag; index 0, the column's position, is not used.
    columns.push_back({text(1), text(2), sqlite3_column_int(statement.get(), 3) != 0});
  }
  // The loop ends on any result other than a row. Only SQLITE_DONE means that all columns were
  // read; otherwise the partial list is discarded.
  if (result != SQLITE_DONE) {
    setDatabaseError(error, "execute statement");
    return std::nullopt;
  }
  return columns;
}

// Returns the names in the table's own column order. An unknown table gives an empty list, so a
// returned value does not prove that the table exists.
std::optional<std::vector<std::string>> APMSqliteStore::columnsForTableWithName(std::string_view name,
                                                                                Error* error) {
  if (!apmRequireTrue(!name.empty(), error, kErrorBadArgument, "Received empty table name for get columns") ||
      !apmRequirePointer(handle_.get(), error, kErrorWrongState, "Get table columns failed. Database not open.")) {
    return std::nullopt;
  }
  auto info = tableInfo(name, error);
  if (!info) return std::nullopt;
  std::vector<std::string> names;
  for (auto& column : *info) {
    if (!column.name.empty()) names.push_back(std::move(column.name));
  }
  return names;
}

// Gives the declared types that ensureSchemaOfTableWithName compares with its lists. Columns
// declared without a type are left out, and an unknown table gives an empty result, which that
// method reports as a missing table.
std::optional<SqliteColumnTypes> APMSqliteStore::columnInfoForTableWithName(std::string_view name, Error* error) {
  if (!apmRequireTrue(!name.empty(), error, kErrorBadArgument, "Received empty table name for column info") ||
      !apmRequirePointer(handle_.get(), error, kErrorWrongState, "Get table column info failed. Database not open.")) {
    return std::nullopt;
  }
  auto info = tableInfo(name, error);
  if (!info) return std::nullopt;
  SqliteColumnTypes types;
  for (auto& column : *info) {
    if (!column.name.empty() && !column.type.empty()) types.emplace(std::move(column.name), std::move(column.type));
  }
  return types;
}

// There is no IF EXISTS, so dropping an absent table is a failure. The rebuild relies on this
// method as its final step.
bool APMSqliteStore::dropTableWithName(std::string_view name, Error* error) {
  if (!apmRequireTrue(!name.empty(), error, kErrorBadArgument, "Received empty table name for drop table")) {
    return false;
  }
  return executeSQL("DROP TABLE " + std::string(name), error);
}

// SQLite refuses a new name that is already in use, so nothing is overwritten. The rows stay in
// place; only the name changes.
bool APMSqliteStore::renameTable(std::string_view oldName, std::string_view newName, Error* error) {
  if (!apmRequireTrue(!oldName.empty(), error, kErrorBadArgument, "Received empty old name for rename table") ||
      !apmRequireTrue(!newName.empty(), error, kErrorBadArgument, "Received empty new name for rename table") ||
      !apmRequireTrue(oldName != newName, error, kErrorBadArgument, "Received duplicate name for rename table")) {
    return false;
  }
  return executeSQL("ALTER TABLE " + std::string(oldName) + " RENAME TO " + std::string(newName), error);
}

// Copies by position, not by name, so both tables need the same number of columns in the same
// order. From a source (a, b) into a destination (b, a), the values of a would land in b. The rows
// are added to whatever the destination already holds.
bool APMSqliteStore::copyContentsFromTable(std::string_view source, std::string_view destination, Error* error) {
  if (!apmRequireTrue(!source.empty(), error, kErrorBadArgument, "Received empty source name for copy table") ||
      !apmRequireTrue(!destination.empty(), error, kErrorBadArgument,
                      "Received empty destination name for copy table") ||
      !apmRequireTrue(source != destination, error, kErrorBadArgument, "Received duplicate name for copy table")) {
    return false;
  }
  return executeSQL("INSERT INTO " + std::string(destination) + " SELECT * FROM " + std::string(source), error);
}

// The condition selects no rows, so only the column names and basic types are taken over. CREATE
// TABLE AS carries no primary key, NOT NULL or default across. If the destination exists already,
// it is left unchanged, whatever its columns, and the call still succeeds.
bool APMSqliteStore::createEmptyTable(std::string_view destination, std::string_view source, Error* error) {
  if (!apmRequireTrue(!source.empty(), error, kErrorBadArgument, "Received empty source name for create empty copy") ||
      !apmRequireTrue(!destination.empty(), error, kErrorBadArgument,
                      "Received empty destination name for create empty copy") ||
      !apmRequireTrue(source != destination, error, kErrorBadArgument,
                      "Received duplicate name for create empty copy")) {
    return false;
  }
  return executeSQL("CREATE TABLE IF NOT EXISTS " + std::string(destination) + " AS SELECT * FROM " +
                        std::string(source) + " WHERE false",
                    error);
}

}  // namespace measurement
