#pragma once

#include "measurement/foundation/testing/MonitorFixture.h"

#include "measurement/engine/APMDatabase.h"
#include "measurement/engine/ConfigurationServices.h"

#include "measurement/foundation/APMFileUtil.h"
#include "measurement/foundation/APMPersistedConfig.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace measurement::testing {

// A second connection to a database file, as another program would hold it.
class RawConnection {
 public:
  explicit RawConnection(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &handle_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(handle_);
    }
  }
  ~RawConnection() { sqlite3_close_v2(handle_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Runs SQL that must succeed.
  void run(std::string_view sql) {
    char* message = nullptr;
    if (sqlite3_exec(handle_, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (message ? message : "?");
    }
    sqlite3_free(message);
  }

  // Every row of a query, one line per row: "a=1 b='x'", in column order.
  std::string dump(std::string_view query) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle_, std::string(query).c_str(), -1, &statement, nullptr) !=
        SQLITE_OK) {
      return std::string("error: ") + sqlite3_errmsg(handle_);
    }
    std::string out;
    while (sqlite3_step(statement) == SQLITE_ROW) {
      if (!out.empty()) out += "\n";
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        if (column) out += " ";
        auto value = APMSqliteStore::valueAtColumn(column, statement);
        out += std::string(sqlite3_column_name(statement, column)) + "=" +
               (value ? value->description() : "nil");
      }
    }
    sqlite3_finalize(statement);
    return out;
  }

  // The first column of every row, as integers or as bytes.
  std::vector<std::int64_t> integers(std::string_view query) {
    std::vector<std::int64_t> values;
    each(query, [&](sqlite3_stmt* row) { values.push_back(sqlite3_column_int64(row, 0)); });
    return values;
  }
  std::vector<std::vector<std::uint8_t>> blobs(std::string_view query) {
    std::vector<std::vector<std::uint8_t>> values;
    each(query, [&](sqlite3_stmt* row) {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(row, 0));
      values.emplace_back(bytes, bytes + sqlite3_column_bytes(row, 0));
    });
    return values;
  }

 private:
  template <class F>
  void each(std::string_view query, F&& f) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(handle_, std::string(query).c_str(), -1, &statement, nullptr) !=
        SQLITE_OK) {
      ADD_FAILURE() << query << ": " << sqlite3_errmsg(handle_);
      return;
    }
    while (sqlite3_step(statement) == SQLITE_ROW) f(statement);
    sqlite3_finalize(statement);
  }

  sqlite3* handle_ = nullptr;
};

// Persisted settings and a measurement database in this test's container,
// with the default configuration whose settings the test may override.
class DatabaseFixture : public MonitorFixture {
 protected:
  DatabaseFixture() : MonitorFixture(6) {}

  std::filesystem::path databasePath() const {
    return measurementSupportFilePath(kMeasurementDatabaseName, container);
  }

  std::shared_ptr<APMDatabase> open(Error* error = nullptr) {
    APMDatabase::Environment environment;
    environment.container = &container;
    environment.clock = &clock;
    environment.configuration = [this] { return configuration.defaultRemoteConfig(); };
    environment.busyTimeout = busyTimeout;
    return APMDatabase::make(kMeasurementDatabaseName, *persistedConfig, error, environment);
  }

  // How long the database waits for another connection's lock.
  std::chrono::milliseconds busyTimeout = APMSqliteStore::kDefaultBusyTimeout;

  // Opens the database, failing the test when it cannot.
  std::shared_ptr<APMDatabase> openOrFail() {
    Error error;
    auto database = open(&error);
    EXPECT_TRUE(database) << error.debugDescription();
    return database;
  }

  // A configured setting, as the server would send it.
  void setSetting(std::string_view key, std::string value) {
    configuration.overrides().set(key, std::move(value));
  }

  DefaultConfigurationServices configuration;
  std::unique_ptr<APMPersistedConfig> persistedConfig = makePersistedConfig();
};

}  // namespace measurement::testing
