// Schema management of APMSqliteStore: creating tables from column lists,
// validating them, adding columns and rebuilding tables whose column types
// changed.
#include "measurement/foundation/APMSqliteStore.h"

#include <algorithm>
#include <set>

namespace measurement {

namespace {

// A pair whose name equals this text exactly is a table constraint, not a column. It is pasted
// into the CREATE statement like the others, but left out of the required columns and of the type
// comparison.
constexpr std::string_view kPrimaryKey = "PRIMARY KEY";
// Appended to the table name while a rebuild is under way, so events waits as events_old. SQLite
// refuses the rename if a table of that name already exists, and the rebuild then fails.
constexpr std::string_view kRebuildSuffix = "_old";

// A column name read back from the database, as an SQL identifier.
std::string identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    // Doubling an inner quote keeps it part of the name: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Gives a quoted column list usable both after INSERT INTO and after SELECT: id and name become
// "id", "name". No names give an empty string, which the caller must not put into a statement.
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    if (!out.empty()) out += ", ";
    out += identifier(name);
  }
  return out;
}

}  // namespace

// Works in two passes. The first creates the table or adds missing columns using the declarations
// as listed. The second compares the stored types with the modified declarations and rebuilds on a
// difference. The first must succeed before the second, which needs an existing table to read.
bool APMSqliteStore::ensureTableWithName(std::string_view name, const SqliteColumnInfo& elementaryColumnInfo,
                                         const SqliteColumnInfo& addOnColumnInfo,
                                         const SqliteModifyColumnInfo& modifyColumnInfo, Error* error) {
  if (!ensureTableWithName(name, elementaryColumnInfo, addOnColumnInfo, error)) return false;
  if (modifyColumnInfo.empty()) return true;

  // The modified declarations, without table constraints: a rebuilt table
  // has no PRIMARY KEY pair.
  auto rewritten = [&](const SqliteColumnInfo& columns) {
    SqliteColumnInfo out;
    for (const auto& [column, declaration] : columns) {
      if (column == kPrimaryKey) continue;
      auto modified = modifyColumnInfo.find(column);
      // The lookup goes by column name, so a modification for a column in neither list has no
      // effect.
      out.emplace_back(column, modified != modifyColumnInfo.end() ? modified->second : declaration);
    }
    return out;
  };
  return ensureSchemaOfTableWithName(name, rewritten(elementaryColumnInfo), rewritten(addOnColumnInfo), error);
}

// Turns the column lists into SQL for the overload below. The pairs id/INTEGER and PRIMARY
// KEY/(id) for table t give "CREATE TABLE IF NOT EXISTS t ( id INTEGER, PRIMARY KEY (id));".
// Add-on columns stay out of this statement; even a new table receives them through ALTER TABLE
// during validation.
bool APMSqliteStore::ensureTableWithName(std::string_view name, const SqliteColumnInfo& elementaryColumnInfo,
                                         const SqliteColumnInfo& addOnColumnInfo, Error* error) {
  if (!apmRequireTrue(!name.empty(), error, kErrorBadArgument, "Received empty table name for ensure table") ||
      !apmRequireNonZero(elementaryColumnInfo.size(), error, kErrorBadArgument,
                         "Received empty elementary column info for ensure table")) {
    return false;
  }
  std::string table(name);
  std::string create = "CREATE TABLE IF NOT EXISTS " + table + " ( ";
  std::vector<std::string> required;
  for (const auto& [column, declaration] : elementaryColumnInfo) {
    create += column + " " + declaration + ", ";
    // If the list holds nothing but the constraint, no name is collected and the overload below
    // rejects the call.
    if (column != kPrimaryKey) required.push_back(column);
  }
  // Removes the last ", ". The check for an empty list above guarantees that at least one pair was
  // appended.
  create.resize(create.size() - 2);
  create += ");";

  SqliteAddOnStatements addOns;
  for (const auto& [column, declaration] : addOnColumnInfo) {
    if (!column.empty()) addOns.emplace_back(column, "ALTER TABLE " + table + " ADD COLUMN " + column + " " + declaration);
  }
  return ensureTableWithName(name, create, required, addOns, error);
}

bool APMSqliteStore::ensureTableWithName(std::string_view name, std::string_view createSQL,
                                         const std::vector<std::string>& requiredColumnNames,
                                         const SqliteAddOnStatements& addOnColumns, Error* error) {
  if (!apmRequireTrue(!name.empty(), error, kErrorBadArgument, "Received empty table name for ensure table") ||
      !apmRequireNonZero(requiredColumnNames.size(), error, kErrorBadArgument,
                         "Received no table columns for ensure table") ||
      !apmRequireTrue(!createSQL.empty(), error, kErrorBadArgument, "Received empty create statement for ensure table") ||
      !apmRequirePointer(handle_.get(), error, kErrorWrongState, "Ensure table failed. Database not open.")) {
    return false;
  }
  // An empty optional means the lookup itself failed, which must not be mistaken for an absent
  // table and lead to a CREATE.
  auto exists = tableExists(name, error);
  if (!exists) return false;
  if (!*exists && !executeSQL(createSQL, error)) return false;
  // Validation runs for new and existing tables alike, since it also adds the add-on columns. Both
  // "invalid" and "could not be checked" become false here.
  return validateTableWithName(name, requiredColumnNames, addOnColumns, error).value_or(false);
}

// Has three results: true when the table fits the lists, perhaps after adding columns; false when
// it does not fit or an ALTER fails; and no value when the check could not be made. It can change
// the table despite its name.
std::optional<bool> APMSqliteStore::validateTableWithName(std::string_view name,
                                                          const std::vector<std::string>& requiredColumnNames,
                                                          const SqliteAddOnStatements& addOnColumns,
                                                          Error* error) {
  if (!apmRequireTrue(!name.empty(), error, kErrorBadArgument, "Received empty table name for validate table") ||
      !apmRequireNonZero(requiredColumnNames.size(), error, kErrorBadArgument,
                         "Received no table columns for validate table") ||
      !apmRequirePointer(handle_.get(), error, kErrorWrongState, "Validate table failed. Database not open.")) {
    return std::nullopt;
  }
  auto columns = tableInfo(name, error);
  // SQLite reports a missing table as no rows rather than as an error, so an empty list means
  // there is nothing to validate.
  if (!columns || columns->empty()) return std::nullopt;

  // Starts with every stored column name and loses the required and add-on names in turn. What
  // remains is unknown to both lists.
  std::set<std::string, std::less<>> extra;
  for (const auto& column : *columns) extra.insert(column.name);
  for (const auto& required : requiredColumnNames) {
    if (!extra.contains(required)) {
      apmSetError(error, kErrorWrongState, "Table is missing required columns");
      return false;
    }
  }
  // Erased in a pass of its own, after the check, so that a name listed twice as required is not
  // taken for missing the second time.
  for (const auto& required : requiredColumnNames) extra.erase(required);

  // In the order given: a later add-on may depend on an earlier one. An
  // add-on another connection added since the columns were read is there
  // as wanted: the refused ALTER is no failure. (A required column listed
  // as an add-on too is a mistake of the lists, and fails.)
  for (const auto& [column, alter] : addOnColumns) {
    // Erasing does two jobs: a non-zero count shows that the column is already stored and needs no
    // ALTER, and the name no longer counts as unknown.
    if (extra.erase(column) != 0) continue;
    // Kept apart from the caller's error, which is written only if the failure turns out to be
    // real.
    Error alterError;
    if (executeSQL(alter, &alterError)) continue;
    const bool required =
        std::find(requiredColumnNames.begin(), requiredColumnNames.end(), column) != requiredColumnNames.end();
    // The columns are read again because the earlier list predates the ALTER. A failed read gives
    // no value and is handled as a real failure, reported with the ALTER's error.
    auto now = required ? std::nullopt : columnsForTableWithName(name, nullptr);
    if (now && std::find(now->begin(), now->end(), column) != now->end()) {
      takeFailureCode();
      continue;
    }
    if (error) *error = alterError;
    return false;
  }
  // Columns unknown to the lists are harmless while they allow NULL: inserts
  // that leave them out still succeed.
  for (const auto& column : *columns) {
    // The default value is not consulted, so an unknown NOT NULL column is rejected even if it has
    // one.
    if (column.notNull && extra.contains(column.name)) {
      apmSetError(error, kErrorWrongState, "Table contains unknown non-optional columns");
      return false;
    }
  }
  return true;
}

// Compares stored and expected types by column name and rebuilds on any difference, not just a
// changed type. A stored column that neither list mentions also makes them differ, and its values
// are not carried into the rebuilt table.
bool APMSqliteStore::ensureSchemaOfTableWithName(std::string_view name, const SqliteColumnInfo& elementaryColumnInfo,
                                                 const SqliteColumnInfo& addOnColumnInfo, Error* error) {
  if (!apmRequireTrue(!name.empty(), error, kErrorBadArgument, "Received empty table name for ensure table schema") ||
      !apmRequireNonZero(elementaryColumnInfo.size(), error, kErrorBadArgument,
                         "Received empty column info for ensure table schema")) {
    return false;
  }
  auto stored = columnInfoForTableWithName(name, error);
  if (!stored) return false;
  if (!apmRequireNonZero(stored->size(), error, kErrorWrongState, "Table does not exist for ensure table schema")) {
    return false;
  }
  SqliteColumnTypes expected;
  for (const auto& [column, declaration] : elementaryColumnInfo) {
    if (column == kPrimaryKey) continue;
    // Only the first word is compared, because SQLite reports the type without constraints:
    // "INTEGER NOT NULL" gives "INTEGER". Without a space, find returns npos and substr keeps the
    // whole declaration.
    auto type = declaration.substr(0, declaration.find(' '));
    if (!column.empty() && !type.empty()) expected.emplace(column, type);
  }
  for (const auto& [column, declaration] : addOnColumnInfo) {
    if (!column.empty() && !declaration.empty()) expected.emplace(column, declaration);
  }
  if (*stored == expected) return true;
  return rebuildTable(name, elementaryColumnInfo, addOnColumnInfo, error);
}

// Replaces the table in four steps: rename it, create the new one, copy the rows, drop the old
// one. They share one transaction because the rows are under the other name partway through.
bool APMSqliteStore::rebuildTable(std::string_view name, const SqliteColumnInfo& elementaryColumnInfo,
                                  const SqliteColumnInfo& addOnColumnInfo, Error* error) {
  std::string table(name);
  std::string old = table + std::string(kRebuildSuffix);
  Error stepError;
  Error transactionError;
  bool rebuilt = performTransactionWithError(&transactionError, [&] {
    // The rename has to come first. With the original name still taken, ensureTableWithName would
    // find the existing table and keep its old column types.
    if (!renameTable(table, old, &stepError) ||
        !ensureTableWithName(table, elementaryColumnInfo, addOnColumnInfo, &stepError)) {
      return false;
    }
    auto newColumns = columnsForTableWithName(table, &stepError);
    auto oldColumns = columnsForTableWithName(old, &stepError);
    if (!newColumns || !oldColumns) return false;
    // By name, never by position: the old table may order its columns
    // differently or hold columns the new one does not have.
    std::vector<std::string> shared;
    // With old columns a, b, c and new columns b, a, d, the shared list is b, a. Values of c are
    // left behind, and d gets its default or NULL; if d allows neither, the INSERT fails and so
    // does the rebuild.
    for (const auto& column : *newColumns) {
      if (std::find(oldColumns->begin(), oldColumns->end(), column) != oldColumns->end()) shared.push_back(column);
    }
    // With no shared column the lists would be empty and the statement invalid, so the copy is
    // skipped.
    if (!shared.empty() && !executeSQL("INSERT INTO " + table + " (" + joined(shared) + ") SELECT " +
                                           joined(shared) + " FROM " + old,
                                       &stepError)) {
      return false;
    }
    // Dropped last, once the rows have been copied. This also frees the name for a later rebuild.
    return dropTableWithName(old, &stepError);
  });
  // The transaction's own error when it has one, else the failing step's.
  if (!rebuilt && error) *error = transactionError.code != 0 ? transactionError : stepError;
  return rebuilt;
}

}  // namespace measurement
