#pragma once

// What the event benchmarks share: the event they store, a way to fill the
// raw-event table beforehand, and the bare sqlite3 insert they are compared
// with.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sqlite3.h>

#include "measurement/foundation/APMEvent.h"
#include "measurement/wire/NANOFieldAccess.h"

#include "platform/foundation/MallocArenas.h"
#include "platform/foundation/ProcessInfo.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace measurement::bench {

inline constexpr std::string_view kEventName = "calculation_done";

// Five parameters, as the application hands them over: text, integers and
// a decimal.
inline platform::plist::Dictionary eventParameters(std::int64_t i) {
  return {{"item_name", platform::plist::Value("item " + std::to_string(i % 50))},
          {"quantity", platform::plist::Value(std::int64_t{i % 7})},
          {"price", platform::plist::Value(2.5 + static_cast<double>(i % 10))},
          {"screen", platform::plist::Value(std::string("calculate"))},
          {"steps", platform::plist::Value(std::int64_t{12})}};
}

inline APMEvent makeEvent(std::int64_t i, double timestamp) {
  const auto parameters = eventParameters(i);
  return *APMEvent::initWithOrigin("app", true, std::string(kEventName), timestamp, 0,
                                   RawParameters(parameters.begin(), parameters.end()));
}

// The stored form of a raw event: the message without its name, which has a
// column of its own.
inline std::vector<std::uint8_t> rawEventData(std::int64_t i, double timestamp) {
  APMPBEvent proto = makeEvent(i, timestamp).protoEvent();
  apmProtoClearField(proto, APMPBEvent::kName);
  return *proto.protoBuffer();
}

// Fills raw_events with `rows` rows of the event's stored form in one
// transaction, through a second connection.
inline void seedRawEvents(const std::filesystem::path& path, std::int64_t rows, double timestamp) {
  const auto data = rawEventData(0, timestamp);
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, "
                     "is_realtime) VALUES (?, ?, 1, ?, 0)",
                     -1, &insert, nullptr);
  for (std::int64_t i = 0; i < rows; ++i) {
    sqlite3_bind_text(insert, 1, kEventName.data(), static_cast<int>(kEventName.size()),
                      SQLITE_STATIC);
    sqlite3_bind_double(insert, 2, timestamp);
    sqlite3_bind_blob(insert, 3, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// A raw-event table of its own in WAL mode with synchronous=NORMAL, as the
// measurement database is, taking one row per transaction: the floor any
// durable store of an event stands on.
class BareRawEventTable {
 public:
  explicit BareRawEventTable(const std::filesystem::path& path) {
    sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db_,
                 "CREATE TABLE raw_events (name TEXT NOT NULL, timestamp REAL NOT NULL, "
                 "metadata_fingerprint INTEGER NOT NULL, data BLOB NOT NULL, is_realtime INTEGER)",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(db_,
                       "INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, "
                       "is_realtime) VALUES (?, ?, ?, ?, 0)",
                       -1, &insert_, nullptr);
  }
  ~BareRawEventTable() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  BareRawEventTable(const BareRawEventTable&) = delete;
  BareRawEventTable& operator=(const BareRawEventTable&) = delete;

  // Encodes event `i` and inserts it in a transaction of its own.
  void insert(std::int64_t i) {
    const double timestamp = 1.7e9 + static_cast<double>(i);
    const auto data = rawEventData(i, timestamp);
    sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_bind_text(insert_, 1, kEventName.data(), static_cast<int>(kEventName.size()),
                      SQLITE_STATIC);
    sqlite3_bind_double(insert_, 2, timestamp);
    sqlite3_bind_int64(insert_, 3, 42);
    sqlite3_bind_blob(insert_, 4, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    sqlite3_step(insert_);
    sqlite3_reset(insert_);
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

// The benchmark program's main: the process keeps to one core (the one it
// runs on now), so the queues' hand-overs cost what they cost on a phone's
// busy core rather than hiding on idle ones. Its memory is set up as the
// program's is, with one malloc arena.
inline int runOnOneCore(int argc, char** argv) {
  platform::useOneMallocArena();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) std::perror("sched_setaffinity");
  // A phone always has a preferred language; under the C locale every
  // event would log its absence, a sampled error written to disk.
  platform::ProcessInfo::shared().setPreferredLanguages({"en-US"});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace measurement::bench
