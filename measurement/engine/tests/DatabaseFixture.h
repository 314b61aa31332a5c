#pragma once

#include "EngineFixture.h"

#include "measurement/engine/APMDatabase.h"
#include "measurement/engine/ConfigurationServices.h"

#include "measurement/foundation/APMFileUtil.h"
#include "measurement/foundation/APMPersistedConfig.h"

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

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

 private:
  sqlite3* handle_ = nullptr;
};

// Persisted settings and a measurement database in this test's container,
// with the default configuration whose settings the test may override.
class DatabaseFixture : public EngineFixture {
 protected:
  DatabaseFixture() {
    APMPersistedConfig::Environment environment;
    environment.container = &container;
    environment.clock = &clock;
    environment.random = &random;
    environment.console = &console;
    environment.sharedPreferences = sharedPreferences;
    environment.forgetPreferencesSuite = [](std::string_view) {};
    persistedConfig = APMPersistedConfig::make("org.pellor.measurement.test", environment);
  }

  std::filesystem::path databasePath() const {
    return measurementSupportFilePath(kMeasurementDatabaseName, container);
  }

  std::shared_ptr<APMDatabase> open(Error* error = nullptr) {
    APMDatabase::Environment environment;
    environment.container = &container;
    environment.clock = &clock;
    environment.configuration = [this] { return configuration.defaultRemoteConfig(); };
    return APMDatabase::make(kMeasurementDatabaseName, *persistedConfig, error, environment);
  }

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
  std::unique_ptr<APMPersistedConfig> persistedConfig;
};

}  // namespace measurement::testing
