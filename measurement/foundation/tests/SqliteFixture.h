#pragma once

#include "measurement/foundation/testing/FoundationFixture.h"

#include "measurement/foundation/APMSqliteStore.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace measurement::testing {

// A second connection to a database file, as another process would hold it.
class RawConnection {
 public:
  explicit RawConnection(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &handle_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(handle_);
    }
  }
  ~RawConnection() { sqlite3_close_v2(handle_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  sqlite3* get() const { return handle_; }

  // Runs SQL that must succeed.
  void run(std::string_view sql) {
    char* message = nullptr;
    if (sqlite3_exec(handle_, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message ? message : "?");
    }
    sqlite3_free(message);
  }

 private:
  sqlite3* handle_ = nullptr;
};

// A fresh container with its monitor, and a database path inside it whose
// folders do not exist yet.
class SqliteFixture : public FoundationFixture {
 protected:
  SqliteFixture() : monitor(installMonitor()) {}

  std::filesystem::path databasePath() const {
    return container.applicationSupportDirectory() / "Dudero" / "Measurement" / "test.sql";
  }

  // A lock another connection holds fails a statement at once rather than
  // after the store's usual wait.
  static constexpr APMSqliteStore::Options kNoWait{std::chrono::milliseconds(0)};

  std::unique_ptr<APMSqliteStore> openStore(Error* error = nullptr) {
    Error ignored;
    auto store = APMSqliteStore::make(databasePath(), error ? error : &ignored, kNoWait);
    EXPECT_TRUE(store) << (error ? error : &ignored)->debugDescription();
    return store;
  }

  // Every row of a query, one line per row: "a=1 b='x'", in column order.
  static std::string dump(sqlite3* handle, std::string_view query) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle, std::string(query).c_str(), -1, &statement, nullptr) != SQLITE_OK) {
      return std::string("error: ") + sqlite3_errmsg(handle);
    }
    std::string out;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      if (!out.empty()) out += "\n";
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        if (column) out += " ";
        auto value = APMSqliteStore::valueAtColumn(column, statement);
        out += std::string(sqlite3_column_name(statement, column)) + "=" + (value ? value->description() : "nil");
      }
    }
    sqlite3_finalize(statement);
    return out;
  }

  // Whether the monitor printed a message with this code.
  bool printed(std::int64_t code) {
    monitor->flush();
    char text[16];
    std::snprintf(text, sizeof text, "I-MEA%06lld", static_cast<long long>(code));
    return logged(text);
  }

  // The health record's sampled message once its period is over.
  std::string sampledHealth() {
    monitor->flush();
    clock.advance(86'401);
    return monitor->monitoringDataForDispatch(86'400, 0).value_or("");
  }

  std::shared_ptr<APMMonitor> monitor;
};

}  // namespace measurement::testing
