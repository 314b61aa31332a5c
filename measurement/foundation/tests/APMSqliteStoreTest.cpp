/*
 * Drives a SQLite-backed store through its whole life: opening, recovery from damage, record
 * operations, queries, statement caching, transactions and closing. The fixture opens a store with
 * one "items" table, and the tests change it through the store and mostly check the outcome
 * through the raw handle. A second raw connection plays another process where locks or isolation
 * matter, and direct writes to the file simulate damage. Failures are judged by the error's code,
 * text and SQLite code together with the message numbers printed. A store must be reset before its
 * file is replaced or opened again, as several tests do.
 */
#include "SqliteFixture.h"

#include "platform/foundation/Files.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace measurement::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The integer primary key is what makes an upsert replace a row. The default on count lets records
// leave it out, which is why such rows read back as count=0.
constexpr std::string_view kCreateItems =
    "CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, count INTEGER NOT NULL DEFAULT 0, score REAL, "
    "data BLOB)";

void writeFile(const fs::path& path, std::string_view bytes) {
  // Truncating makes the given bytes the whole file. The stream closes at the end of the function,
  // so the content is written out before the caller opens the path.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Overwrites bytes of a database file behind its connections' backs and
// bumps the header's change counter, so every connection drops its cached
// pages and reads the file anew.
void overwrite(const fs::path& path, std::size_t offset, std::size_t length, char byte) {
  // Opened for reading and writing without truncation, so the bytes outside the overwritten range
  // stay as they are.
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(static_cast<std::streamoff>(offset));
  file << std::string(length, byte);
  // SQLite keeps the change counter in bytes 24 to 27 of the header. The seek is also needed by
  // the stream itself when it turns from writing to reading.
  file.seekg(24);
  unsigned char counter[4];
  file.read(reinterpret_cast<char*>(counter), 4);
  // The counter is big-endian, so this is its lowest byte: 00 00 00 05 becomes 00 00 00 06. A wrap
  // from ff to 00 without a carry still differs from the value the connections have seen.
  counter[3] = static_cast<unsigned char>(counter[3] + 1);
  file.seekp(24);
  file.write(reinterpret_cast<const char*>(counter), 4);
}

class APMSqliteStoreTest : public SqliteFixture {
 protected:
  void SetUp() override {
    store = openStore();
    ASSERT_TRUE(store);
    // A plain CREATE TABLE, which would fail if the table were already there, so a test that gets
    // past it starts without rows.
    ASSERT_TRUE(store->executeSQL(kCreateItems, &error)) << error.debugDescription();
  }

  void insertItems(int count, std::size_t blobSize = 0) {
    // One transaction holds all the inserts, so a failure part way leaves none of them.
    ASSERT_TRUE(store->performTransactionWithError(&error, [&] {
      for (int id = 1; id <= count; ++id) {
        SqliteRecord record{{"id", id}, {"name", "n" + std::to_string(id)}, {"count", id}};
        // Fills the blob with the low byte of the id, so row 2 with size 8 gets eight bytes of 02
        // and row 300 gets bytes of 2c. With size 0 the column is left out and stays NULL.
        if (blobSize) record["data"] = SqliteValue::Data(blobSize, static_cast<std::uint8_t>(id));
        if (!store->upsertRecord(record, "items", &error)) return false;
      }
      return true;
    })) << error.debugDescription();
  }

  // Gives one line per row, such as "id=1 name='n1' count=1", in key order so that whole tables
  // can be compared as one string.
  std::string items() const { return dump(store->sqliteHandle(), "SELECT id, name, count FROM items ORDER BY id"); }

  std::unique_ptr<APMSqliteStore> store;
  Error error;
};

TEST_F(APMSqliteStoreTest, OpensInNewFoldersAndKeepsDataAcrossReopening) {
  EXPECT_TRUE(fs::exists(databasePath()));
  EXPECT_EQ(store->databasePath(), databasePath());
  ASSERT_TRUE(store->upsertRecord({{"id", 1}, {"name", "kept"}}, "items", &error));
  // Destroys the first store before the second one opens the same file, so the row has to come
  // from disk.
  store.reset();

  store = openStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(items(), "id=1 name='kept' count=0");
  // This number is printed when a damaged file is replaced, so its absence shows that the existing
  // file was used.
  EXPECT_FALSE(printed(34023));
}

TEST_F(APMSqliteStoreTest, EmptyPathMakesNoStore) {
  EXPECT_EQ(APMSqliteStore::make("", &error), nullptr);
  EXPECT_EQ(error, apmErrorWithCode(1, "Received empty database path on init"));
}

TEST_F(APMSqliteStoreTest, DamagedFileIsReplacedByAFreshDatabase) {
  // 300 rows with 100 bytes each spread over many pages, so cutting the file in half loses part of
  // the table.
  insertItems(300, 100);
  store.reset();
  // Taken after the store is closed, so the copy is a complete database that the cases below can
  // damage again.
  std::string sound = platform::files::readFile(databasePath()).value();

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const Case kCases[] = {
      {"garbage", [](const fs::path& path) { writeFile(path, std::string(8192, 'x')); }},
      {"truncated", [&](const fs::path& path) { writeFile(path, std::string_view(sound).substr(0, sound.size() / 2)); }},
      {"header overwritten", [&](const fs::path& path) {
         // The case before left a fresh, empty database here, so the sound bytes are put back
         // first. The 16 bytes then overwritten are the signature by which SQLite knows its files.
         writeFile(path, sound);
         overwrite(path, 0, 16, '?');
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.damage(databasePath());
    // A leftover log beside the damaged file has to go with it, or it would lie next to the new
    // database. Its absence is checked below.
    writeFile(fs::path(databasePath()) += "-wal", "stale");
    // Earlier cases print the same message, so the capture is emptied to make the check below
    // speak for this case.
    capture.clear();

    Error first;
    store = APMSqliteStore::make(databasePath(), &first);
    ASSERT_TRUE(store);
    // The first attempt's failure stays in the out-parameter.
    EXPECT_EQ(first.code, 3);
    // Which of the two codes appears depends on the damage: a file without the signature is no
    // database, while one with a sound header and missing pages is corrupt.
    EXPECT_THAT(first.sqliteCode, ::testing::Optional(::testing::AnyOf(SQLITE_CORRUPT, SQLITE_NOTADB)));
    EXPECT_THAT(first.monitorContext.value_or(""), StartsWith("validate database,"));
    // The replacement starts out empty. The rows of the damaged file are not carried over.
    EXPECT_EQ(store->tableExists("items", &error), false);
    EXPECT_FALSE(fs::exists(fs::path(databasePath()) += "-wal"));
    EXPECT_TRUE(printed(34023));
    // Closes the database so that the next case can overwrite the file without an open connection
    // on it.
    store.reset();
  }
}

TEST_F(APMSqliteStoreTest, ReadOnlyFileIsMadeWritable) {
  store.reset();
  fs::permissions(databasePath(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  store = openStore();
  ASSERT_TRUE(store);
  // Checks the permission bits as well as the write below, because root could write to the file
  // even if the bits had not been restored.
  EXPECT_NE(fs::status(databasePath()).permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_TRUE(store->upsertRecord({{"id", 1}}, "items", &error)) << error.debugDescription();
}

TEST_F(APMSqliteStoreTest, FileLockedByAnotherConnectionIsKept) {
  ASSERT_TRUE(store->upsertRecord({{"id", 1}, {"name", "kept"}}, "items", &error));
  store.reset();
  RawConnection other(databasePath());
  // Takes the lock at once and not at the first write, so the store meets it from its first access
  // on.
  other.run("BEGIN EXCLUSIVE");
  other.run("INSERT INTO items (id, name) VALUES (2, 'other')");

  // Without a wait the call fails immediately, although the lock would be given up later.
  EXPECT_EQ(APMSqliteStore::make(databasePath(), &error, kNoWait), nullptr);
  EXPECT_EQ(error.code, 3);
  EXPECT_THAT(error.description.value_or(""), HasSubstr("sqlite code 5"));
  // SQLITE_BUSY is the code 5 named in the text. Being locked says nothing about the file's
  // content, so it must not lead to a replacement.
  EXPECT_EQ(error.sqliteCode, SQLITE_BUSY);
  EXPECT_FALSE(printed(34023));

  other.run("COMMIT");
  store = openStore();
  ASSERT_TRUE(store);
  // Both rows are there: the one stored before and the one the other connection had not yet
  // committed when the store was refused.
  EXPECT_EQ(items(), "id=1 name='kept' count=0\nid=2 name='other' count=0");
}

TEST_F(APMSqliteStoreTest, ALockHeldBrieflyElsewhereIsWaitedFor) {
  store.reset();
  RawConnection other(databasePath());
  // Another process writes for a moment while this one opens, and again
  // while it writes.
  auto holdFor = [&](std::chrono::milliseconds time) {
    // The lock is taken on the calling thread, before the function returns, so it is certainly
    // held when the store starts. Just the commit is left to the new thread.
    other.run("BEGIN EXCLUSIVE");
    other.run("INSERT INTO items (name) VALUES ('other')");
    // The connection is captured by reference and must outlive the thread, which the joins below
    // ensure. The time is copied because the parameter is gone once this returns.
    return std::thread([&other, time] {
      std::this_thread::sleep_for(time);
      other.run("COMMIT");
    });
  };
  std::thread release = holdFor(std::chrono::milliseconds(300));
  store = APMSqliteStore::make(databasePath(), &error);
  // Joined before the assertion, because leaving the test with a joinable thread would terminate
  // the program.
  release.join();
  ASSERT_TRUE(store) << error.debugDescription();

  release = holdFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(store->upsertRecord({{"name", "mine"}}, "items", &error)) << error.debugDescription();
  release.join();
  // The store's row comes last, as its write could not go through before the second lock was
  // released.
  EXPECT_EQ(dump(store->sqliteHandle(), "SELECT name FROM items ORDER BY id"),
            "name='other'\nname='other'\nname='mine'");
}

// However long a statement may wait for another connection's lock, the
// end request cuts the wait short: the write fails as locked, at once.
TEST_F(APMSqliteStoreTest, TheEndRequestCutsTheWaitForALockShort) {
  store.reset();
  // The request is already set when the store opens. Opening still succeeds because no lock stands
  // in the way yet.
  const platform::StopRequest stop([] { return true; }, -1, std::chrono::milliseconds(0));
  // With an hour allowed, a wait that ignored the request would hang the test and not just slow it
  // down.
  store = APMSqliteStore::make(databasePath(), &error, {std::chrono::hours(1), &stop});
  ASSERT_TRUE(store) << error.debugDescription();
  RawConnection other(databasePath());
  other.run("BEGIN EXCLUSIVE");
  EXPECT_FALSE(store->upsertRecord({{"name", "mine"}}, "items", &error));
  // An error without a library code becomes 0 here, SQLite's code for success, so it would not
  // pass as a lock.
  EXPECT_TRUE(APMSqliteStore::isLockedElsewhere(error.sqliteCode.value_or(0))) << error.debugDescription();
  other.run("COMMIT");
}

TEST_F(APMSqliteStoreTest, OnlyADamagedFileIsDeleted) {
  insertItems(2);
  store.reset();
  const std::string kept = "id=1 name='n1' count=1\nid=2 name='n2' count=2";
  // A full disk, a failed read or write and a lack of memory do not prove that the file's content
  // is bad, and deleting it for them would lose sound data.
  EXPECT_FALSE(APMSqliteStore::isDamage(Error("org.pellor.measurement", 3, std::nullopt, std::nullopt, SQLITE_FULL)));
  EXPECT_FALSE(APMSqliteStore::isDamage(Error("org.pellor.measurement", 3, std::nullopt, std::nullopt, SQLITE_IOERR)));
  EXPECT_FALSE(APMSqliteStore::isDamage(Error("org.pellor.measurement", 3, std::nullopt, std::nullopt, SQLITE_NOMEM)));

  // A folder in the file's place cannot be opened (SQLITE_CANTOPEN); it is
  // left as it is.
  const fs::path aside = fs::path(databasePath()) += ".aside";
  fs::rename(databasePath(), aside);
  // The inner folder is a witness: finding it after the failed open shows that nothing in this
  // place was cleared away.
  fs::create_directories(databasePath() / "inside");
  EXPECT_EQ(APMSqliteStore::make(databasePath(), &error, kNoWait), nullptr);
  EXPECT_EQ(error.sqliteCode, SQLITE_CANTOPEN);
  EXPECT_TRUE(fs::exists(databasePath() / "inside"));
  fs::remove_all(databasePath());
  // Puts the real database back, so the final check can show that its two rows came through
  // everything in between.
  fs::rename(aside, databasePath());

  // A file this user may read but not write: the library would open it
  // read-only and fail every write later. Shown as another user, which
  // only root can become.
  if (geteuid() == 0) {
    // The child process below gives up root, so it needs to read and pass through the folders on
    // the way. The walk goes from the database's folder up to the test directory and stops after
    // that one.
    for (fs::path folder = databasePath().parent_path();; folder = folder.parent_path()) {
      fs::permissions(folder, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
      if (folder == directory.path()) break;
    }
    // The exit test runs in a child process, so dropping root does not affect the tests that
    // follow. The group is changed first, because after the user is changed the right to do so is
    // gone. Exit status 3 means the change of user failed, 1 that the store gave a wrong answer,
    // and 0 that the open was refused as read-only without counting as damage.
    EXPECT_EXIT(
        {
          if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
          Error readOnly;
          auto opened = APMSqliteStore::make(databasePath(), &readOnly, kNoWait);
          _exit(!opened && readOnly.sqliteCode == SQLITE_READONLY && !APMSqliteStore::isDamage(readOnly) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
  EXPECT_FALSE(printed(34023));
  store = openStore();
  ASSERT_TRUE(store);
  EXPECT_EQ(items(), kept);
}

TEST_F(APMSqliteStoreTest, UnremovableFileLeavesNoStore) {
  // A folder where the journal would be cannot be deleted as a file.
  fs::path journal = fs::path(databasePath()) += "-journal";
  // The inner folder keeps the journal's place from being empty, so a plain removal of it fails.
  fs::create_directories(journal / "inside");
  EXPECT_FALSE(store->closeAndDeleteDatabase());
  EXPECT_TRUE(printed(34019));

  writeFile(databasePath(), std::string(4096, 'x'));
  // The garbage counts as damage, but the files cannot all be removed, so the call gives up
  // without a store. The replacement message must then not appear.
  EXPECT_EQ(APMSqliteStore::make(databasePath(), &error), nullptr);
  EXPECT_EQ(error.code, 3);
  EXPECT_FALSE(printed(34023));

  // With the obstacle gone the same garbage file can be replaced, and the delete that failed above
  // succeeds.
  fs::remove_all(journal);
  store = openStore();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->closeAndDeleteDatabase());
  EXPECT_FALSE(fs::exists(databasePath()));
  // Deleting also closes the connection, so the handle is null from here on.
  EXPECT_EQ(store->sqliteHandle(), nullptr);
}

TEST_F(APMSqliteStoreTest, RecordOperationsChangeExactlyTheirRows) {
  insertItems(3);
  // The steps build on one another: the rows named in a step are the state after it and the
  // starting point of the next.
  struct Step {
    const char* name;
    std::function<bool(APMSqliteStore&, Error*)> run;
    const char* rows;
  };
  // Followed through for count: setting all to 4 and adding 10 where id >= 2 gives 4, 14, 14.
  // Adding -3 to n1 leaves 1, and after row 2 is deleted, "count > 5" matches just row 3. Rows
  // that a step does not name are part of its expected text, so a condition that reaches too far
  // is noticed.
  const Step kSteps[] = {
      {"upsert replaces the row with the same key",
       [](APMSqliteStore& s, Error* e) { return s.upsertRecord({{"id", 2}, {"name", "B"}, {"count", 5}}, "items", e); },
       "id=1 name='n1' count=1\nid=2 name='B' count=5\nid=3 name='n3' count=3"},
      {"keyed update",
       [](APMSqliteStore& s, Error* e) { return s.updateRecord({{"name", "C"}, {"count", 7}}, "items", "id", 3, e); },
       "id=1 name='n1' count=1\nid=2 name='B' count=5\nid=3 name='C' count=7"},
      {"update all",
       [](APMSqliteStore& s, Error* e) { return s.updateAllRecordsInTableWithName("items", "count", 4, e); },
       "id=1 name='n1' count=4\nid=2 name='B' count=4\nid=3 name='C' count=4"},
      {"increase where",
       [](APMSqliteStore& s, Error* e) { return s.increaseColumn("count", 10, "items", "id >= ?", {2}, e); },
       "id=1 name='n1' count=4\nid=2 name='B' count=14\nid=3 name='C' count=14"},
      {"increase by a negative amount",
       [](APMSqliteStore& s, Error* e) { return s.increaseColumn("count", -3, "items", "name = ?", {"n1"}, e); },
       "id=1 name='n1' count=1\nid=2 name='B' count=14\nid=3 name='C' count=14"},
      {"keyed delete",
       [](APMSqliteStore& s, Error* e) { return s.deleteRecordFromTableWithName("items", "id", 2, e); },
       "id=1 name='n1' count=1\nid=3 name='C' count=14"},
      {"delete where answers the count",
       [](APMSqliteStore& s, Error* e) { return s.deleteRecordsFromTableWithName("items", "count > ?", {5}, e) == 1; },
       "id=1 name='n1' count=1"},
      {"delete where matching nothing",
       [](APMSqliteStore& s, Error* e) { return s.deleteRecordsFromTableWithName("items", "id = ?", {9}, e) == 0; },
       "id=1 name='n1' count=1"},
      {"delete all", [](APMSqliteStore& s, Error* e) { return s.deleteAllRecordsFromTableWithName("items", e); }, ""},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.name);
    EXPECT_TRUE(step.run(*store, &error)) << error.debugDescription();
    EXPECT_EQ(items(), step.rows);
    // Rows are separated by newlines, so there is one row more than newlines: three rows have two.
    // An empty text has to be told apart, or it would count as one row.
    std::int64_t lines = *step.rows ? std::count(step.rows, step.rows + std::strlen(step.rows), '\n') + 1 : 0;
    EXPECT_EQ(store->rowCountForTableWithName("items", &error), lines);
  }
  insertItems(3);
  // With a value the count is limited to the rows that match it. Without one the column name does
  // not narrow it.
  EXPECT_EQ(store->rowCountForTableWithName("items", "name", SqliteValue("n2"), &error), 1);
  EXPECT_EQ(store->rowCountForTableWithName("items", "name", std::nullopt, &error), 3);
}

TEST_F(APMSqliteStoreTest, IncreaseRefusesColumnsThatAreNotInteger) {
  insertItems(1);
  struct Case {
    const char* column;
    const char* table;
    const char* description;
  };
  // The first two columns exist with another declared type, while a missing column and a missing
  // table share one text. All four are refused with the code for bad arguments.
  const Case kCases[] = {
      {"score", "items", "Column type is not integer."},
      {"name", "items", "Column type is not integer."},
      {"missing", "items", "Invalid column or table name"},
      {"count", "missing", "Invalid column or table name"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.column);
    EXPECT_FALSE(store->increaseColumn(c.column, 1, c.table, "id = ?", {1}, &error));
    EXPECT_EQ(error, apmErrorWithCode(1, c.description));
  }
}

TEST_F(APMSqliteStoreTest, ValuesComeBackAsTheyWereStored) {
  // Column v has no declared type, so SQLite applies no conversion and a difference on reading
  // would come from the store.
  ASSERT_TRUE(store->executeSQL("CREATE TABLE vals (k INTEGER PRIMARY KEY, v)", &error));
  // The length given with the text is needed because a plain character pointer would end at the
  // inner zero byte: 3 + 1 + 6 makes 10.
  const SqliteValue kValues[] = {
      SqliteValue(INT64_MIN),
      SqliteValue(INT64_MAX),
      SqliteValue(true),
      SqliteValue(0.1),
      SqliteValue(-1e300),
      SqliteValue("Grüße ✓"),
      SqliteValue(std::string("nul\0inside", 10)),
      SqliteValue(""),
      SqliteValue(SqliteValue::Data{0, 1, 0xff}),
      SqliteValue(),
  };
  for (std::size_t k = 0; k < std::size(kValues); ++k) {
    SCOPED_TRACE(kValues[k].description());
    // The index serves as the key, so a value's place in the list tells which row it is in.
    ASSERT_TRUE(store->upsertRecord({{"k", k}, {"v", kValues[k]}}, "vals", &error)) << error.debugDescription();
    auto rows = store->recordsForQuery("SELECT v FROM vals WHERE k = ?", {k}, &error);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    // For the NULL entry this also shows that the column is present in the record with an empty
    // value, since at() throws for a missing key.
    EXPECT_EQ(rows->front().at("v"), kValues[k]);
  }
  // Index 2 holds true, which is stored as the integer 1.
  EXPECT_EQ(store->numberForQuery("SELECT v FROM vals WHERE k = 2", {}, &error), SqliteValue(1));

  // The library hands an empty blob back without bytes: it reads as missing.
  ASSERT_TRUE(store->upsertRecord({{"k", 99}, {"v", SqliteValue::Data{}}}, "vals", &error));
  // The stored value is still a blob, so the difference arises on reading and not on writing.
  EXPECT_EQ(dump(store->sqliteHandle(), "SELECT typeof(v) FROM vals WHERE k = 99"), "typeof(v)='blob'");
  auto rows = store->recordsForQuery("SELECT k, v FROM vals WHERE k = ?", {99}, &error);
  ASSERT_TRUE(rows);
  // The record has k but no v at all, unlike the NULL above, which keeps its key.
  EXPECT_EQ(*rows, (std::vector<SqliteRecord>{{{"k", 99}}}));
  EXPECT_TRUE(printed(34004));
}

TEST_F(APMSqliteStoreTest, BadArgumentsAndClosedDatabaseAreRefused) {
  insertItems(1);
  struct Case {
    const char* description;
    std::int64_t code;
    // Cases that set this stand at the end of the list, because the database is not opened again.
    bool closed;
    std::function<bool(APMSqliteStore&, Error*)> run;  // true: the call succeeded
  };
  // An empty function passed on purpose, which is refused. Leaving the argument out is allowed.
  const SqliteRowFilter noFilter;
  // The select checks build on one another. A query has to begin with the word itself, so a
  // leading blank is refused, but lower case is accepted: "select 1; DELETE ..." gets past that
  // check and fails for its second statement. A text that holds just a comment counts as empty,
  // since it prepares to no statement. Dropping a table on a closed database reports the text of
  // executing SQL.
  const Case kCases[] = {
      {"Received empty record for upsert", 1, false, [](auto& s, auto* e) { return s.upsertRecord({}, "items", e); }},
      {"Received empty table name for upsert", 1, false,
       [](auto& s, auto* e) { return s.upsertRecord({{"id", 1}}, "", e); }},
      {"Empty record for update", 1, false, [](auto& s, auto* e) { return s.updateRecord({}, "items", "id", 1, e); }},
      {"Empty column name for update", 1, false,
       [](auto& s, auto* e) { return s.updateRecord({{"name", "x"}}, "items", "", 1, e); }},
      {"Empty table name for update", 1, false,
       [](auto& s, auto* e) { return s.updateAllRecordsInTableWithName("", "count", 1, e); }},
      {"Empty condition for increase column", 1, false,
       [](auto& s, auto* e) { return s.increaseColumn("count", 1, "items", "", {}, e); }},
      {"Received empty column for delete record", 1, false,
       [](auto& s, auto* e) { return s.deleteRecordFromTableWithName("items", "", 1, e); }},
      {"Received empty condition for delete record", 1, false,
       [](auto& s, auto* e) { return s.deleteRecordsFromTableWithName("items", "", {}, e).has_value(); }},
      {"Received empty table name for delete all records", 1, false,
       [](auto& s, auto* e) { return s.deleteAllRecordsFromTableWithName("", e); }},
      {"Received empty query for records for query", 1, false,
       [](auto& s, auto* e) { return s.recordsForQuery("", {}, e).has_value(); }},
      {"Received empty filter for selecting records", 1, false,
       [&](auto& s, auto* e) { return s.recordsForQuery("SELECT 1", {}, e, noFilter).has_value(); }},
      {"Received invalid select query", 1, false,
       [](auto& s, auto* e) { return s.recordsForQuery("DELETE FROM items", {}, e).has_value(); }},
      {"Received invalid select query", 1, false,
       [](auto& s, auto* e) { return s.recordsForQuery(" SELECT 1", {}, e).has_value(); }},
      {"Query contained more than one SQL statement.", 1, false,
       [](auto& s, auto* e) { return s.recordsForQuery("select 1; DELETE FROM items", {}, e).has_value(); }},
      {"Received empty parameters", 1, false,
       [](auto& s, auto* e) { return s.recordsForQuery("SELECT * FROM items WHERE id = ?", {}, e).has_value(); }},
      {"Received empty query to get numeric result", 1, false,
       [](auto& s, auto* e) { return s.numberForQuery("", {}, e).has_value(); }},
      {"Found result that was not numeric", 1, false,
       [](auto& s, auto* e) { return s.numberForQuery("SELECT name FROM items", {}, e).has_value(); }},
      {"Received empty table name for row count", 1, false,
       [](auto& s, auto* e) { return s.rowCountForTableWithName("", e).has_value(); }},
      {"Received nil transaction block", 1, false,
       [](auto& s, auto* e) { return s.performTransactionWithError(e, {}); }},
      {"Received empty SQL string to execute", 1, false, [](auto& s, auto* e) { return s.executeSQL("", e); }},
      {"Received empty SQL string to prepare", 1, false,
       [](auto& s, auto* e) { return static_cast<bool>(s.prepareSQL(" -- nothing", e)); }},
      {"Received empty table name for drop table", 1, false, [](auto& s, auto* e) { return s.dropTableWithName("", e); }},
      {"Received duplicate name for rename table", 1, false,
       [](auto& s, auto* e) { return s.renameTable("items", "items", e); }},
      {"Received duplicate name for copy table", 1, false,
       [](auto& s, auto* e) { return s.copyContentsFromTable("items", "items", e); }},
      {"Received empty source name for create empty copy", 1, false,
       [](auto& s, auto* e) { return s.createEmptyTable("copy", "", e); }},
      {"Upsert record failed. Database not open.", 2, true,
       [](auto& s, auto* e) { return s.upsertRecord({{"id", 1}}, "items", e); }},
      {"Delete records with condition failed. Database not open.", 2, true,
       [](auto& s, auto* e) { return s.deleteRecordsFromTableWithName("items", "id = ?", {1}, e).has_value(); }},
      {"Query records failed. Database not open.", 2, true,
       [](auto& s, auto* e) { return s.recordsForQuery("SELECT 1", {}, e).has_value(); }},
      {"Row count failed. Database not open.", 2, true,
       [](auto& s, auto* e) { return s.rowCountForTableWithName("items", e).has_value(); }},
      {"Table exists failed. Database not open.", 2, true,
       [](auto& s, auto* e) { return s.tableExists("items", e).has_value(); }},
      {"Database not open", 2, true, [](auto& s, auto* e) { return s.performTransactionWithError(e, [] { return true; }); }},
      {"Execute SQL failed. Database not open.", 2, true, [](auto& s, auto* e) { return s.dropTableWithName("items", e); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.description);
    if (c.closed) store->closeDatabase();
    // A new error for each case, so a call that fails without writing one cannot pass on the text
    // left by the case before.
    Error caseError;
    EXPECT_FALSE(c.run(*store, &caseError));
    EXPECT_EQ(caseError, apmErrorWithCode(c.code, c.description));
    // A null out-parameter makes the same call a pure check.
    EXPECT_FALSE(c.run(*store, nullptr));
  }
  // With the connection closed there is no message to ask for, and the answer is a missing value.
  EXPECT_EQ(store->lastErrorMessage(), std::nullopt);
  EXPECT_TRUE(printed(34022));
}

TEST_F(APMSqliteStoreTest, FilterStopsAtTheFirstRefusedRow) {
  insertItems(5);
  struct Case {
    std::size_t refuseAt;  // index of the first refused row
    std::vector<std::int64_t> ids;
    bool allFilteredLogged;
  };
  // Refusing index 2 keeps ids 1 and 2, as the rows at index 0 and 1 come before it. An index of
  // 99 is past the five rows, so none is refused.
  const Case kCases[] = {{0, {}, true}, {2, {1, 2}, false}, {99, {1, 2, 3, 4, 5}, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.refuseAt);
    capture.clear();
    std::vector<std::size_t> askedIndexes;
    auto rows = store->recordsForQuery("SELECT id FROM items ORDER BY id", {}, &error,
                                       [&](std::size_t index, const SqliteRecord&) {
                                         askedIndexes.push_back(index);
                                         return index < c.refuseAt;
                                       });
    ASSERT_TRUE(rows);
    std::vector<std::int64_t> ids;
    for (const auto& row : *rows) ids.push_back(*row.at("id").integer());
    EXPECT_EQ(ids, c.ids);
    // The refused row is asked about too, but none after it: 1, 3 and 5 calls for the three cases.
    EXPECT_EQ(askedIndexes.size(), std::min<std::size_t>(c.refuseAt + 1, 5));
    EXPECT_EQ(printed(34005), c.allFilteredLogged);
  }
  // No rows at all is not "all filtered out".
  capture.clear();
  // The result is an empty list and not a missing value, which is kept for failed queries.
  EXPECT_EQ(store->recordsForQuery("SELECT id FROM items WHERE id > ?", {9}, &error), std::vector<SqliteRecord>{});
  EXPECT_FALSE(printed(34005));
}

TEST_F(APMSqliteStoreTest, NumberForQuery) {
  insertItems(2);
  struct Case {
    const char* query;
    SqliteValues parameters;
    std::optional<SqliteValue> number;
    std::int64_t errorCode;  // 0: no error written
  };
  // Two cases have no number but differ in the error. The sum over NULL scores is an answered
  // question without a value and writes no error, while a query without a row reports code 3.
  // Callers that care have to look at the error.
  const Case kCases[] = {
      {"SELECT max(count) FROM items", {}, SqliteValue(2), 0},
      {"SELECT sum(score) FROM items", {}, std::nullopt, 0},  // NULL over rows without scores
      {"SELECT 2.5", {}, SqliteValue(2.5), 0},
      {"SELECT count FROM items WHERE id = ?", {9}, std::nullopt, 3},  // no row
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    Error caseError;
    EXPECT_EQ(store->numberForQuery(c.query, c.parameters, &caseError), c.number);
    EXPECT_EQ(caseError.code, c.errorCode);
  }
  Error noRow;
  store->numberForQuery("SELECT count FROM items WHERE id = ?", {9}, &noRow);
  // The context starts with the operation that failed, so the same library error can be told apart
  // by where it happened.
  EXPECT_THAT(noRow.monitorContext.value_or(""), StartsWith("query numeric result,"));
}

TEST_F(APMSqliteStoreTest, FailingStepAnswersNoRows) {
  insertItems(300, 100);
  // Ordering by the primary key walks the table from its first leaf page to its last, so damage
  // near the end is met after many rows.
  const char* kQuery = "SELECT id, data FROM items ORDER BY id";
  ASSERT_EQ(store->recordsForQuery(kQuery, {}, &error)->size(), 300u);
  // Page size and count are read while the file is still sound, since later queries may fail.
  auto pageSize = store->numberForQuery("PRAGMA page_size", {}, &error)->int64Value().value();
  auto pages = store->numberForQuery("PRAGMA page_count", {}, &error)->int64Value().value();
  ASSERT_GT(pages, 4);

  struct Case {
    const char* name;
    std::int64_t firstCorruptPage;  // 1-based; every page from it to the end
  };
  // The damage grows from case to case: the second range includes the first, so the file need not
  // be repaired between them. Page 1 stays untouched because it holds the header and the schema.
  const Case kCases[] = {{"a late leaf page", pages}, {"the table's root page", 2}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Pages count from 1, so with a page size of 4096 page 2 starts at byte 4096. The length
    // covers that page and those after it.
    overwrite(databasePath(), static_cast<std::size_t>((c.firstCorruptPage - 1) * pageSize),
              static_cast<std::size_t>((pages - c.firstCorruptPage + 1) * pageSize), '\xff');
    std::size_t seen = 0;
    Error stepError;
    auto rows = store->recordsForQuery(kQuery, {}, &stepError, [&](std::size_t, const SqliteRecord&) {
      ++seen;
      return true;
    });
    // Rows that were read before the failure are not returned, so a caller cannot mistake a
    // partial list for a complete one.
    EXPECT_EQ(rows, std::nullopt);
    EXPECT_EQ(stepError.code, 3);
    EXPECT_THAT(stepError.description.value_or(""), HasSubstr("sqlite code 11"));
    // SQLITE_CORRUPT is the code 11 named in the text.
    EXPECT_EQ(stepError.sqliteCode, SQLITE_CORRUPT);
    if (c.firstCorruptPage > 2) {
      // Proves that the failure came in the middle of stepping. For the root page no such claim is
      // made.
      EXPECT_GT(seen, 0u);  // rows were read before the failure
    }
  }
}

TEST_F(APMSqliteStoreTest, DatabaseLockedByAnotherConnectionFailsWrites) {
  insertItems(1);
  RawConnection other(databasePath());
  other.run("BEGIN EXCLUSIVE");

  EXPECT_FALSE(store->upsertRecord({{"id", 2}}, "items", &error));
  EXPECT_EQ(error.code, 3);
  EXPECT_THAT(error.description.value_or(""), HasSubstr("sqlite code 5"));
  EXPECT_EQ(error.sqliteCode, SQLITE_BUSY);
  // The exclusive lock shuts out readers as well. Both reads answer with a missing value, so being
  // locked out does not look like an empty table.
  EXPECT_EQ(store->recordsForQuery("SELECT id FROM items", {}, &error), std::nullopt);
  EXPECT_EQ(store->rowCountForTableWithName("items", &error), std::nullopt);
  // A plain BEGIN takes no lock in SQLite and would succeed here, so the failure at this point
  // shows that the store's begin asks for one.
  EXPECT_FALSE(store->performTransactionWithError(&error, [] { return true; }));
  EXPECT_EQ(error.description, "Failed to begin transaction");
  EXPECT_EQ(error.sqliteCode, SQLITE_BUSY);

  other.run("COMMIT");
  // The same store works again once the lock is gone, without being reopened.
  EXPECT_TRUE(store->upsertRecord({{"id", 2}}, "items", &error)) << error.debugDescription();
  EXPECT_EQ(store->rowCountForTableWithName("items", &error), 2);
}

TEST_F(APMSqliteStoreTest, FullDatabaseIsToldApartFromOtherFailures) {
  insertItems(1);
  auto pages = store->numberForQuery("PRAGMA page_count", {}, &error)->int64Value().value();
  // The pragma answers the new limit as a row.
  ASSERT_EQ(store->numberForQuery("PRAGMA max_page_count = " + std::to_string(pages), {}, &error), pages);
  // The page limit equals the present size, so the file cannot grow, and 64 KiB do not fit into
  // what is left of its pages.
  EXPECT_FALSE(store->upsertRecord({{"id", 2}, {"data", SqliteValue::Data(64 * 1024, 7)}}, "items", &error));
  EXPECT_EQ(error.code, 3);
  EXPECT_EQ(error.sqliteCode, SQLITE_FULL);
  // Errors of the store's own checks carry no library code.
  EXPECT_FALSE(store->upsertRecord({}, "items", &error));
  // The same error object held SQLITE_FULL a moment ago, so a new error has to clear the library
  // code as well.
  EXPECT_EQ(error.sqliteCode, std::nullopt);
}

TEST_F(APMSqliteStoreTest, ParametersAreRequiredEvenWhenTheStatementIsCached) {
  insertItems(3);
  // Has to match the text the store builds for this delete to the letter, because the cache is
  // looked up by the SQL string.
  const char* kDelete = "DELETE FROM items WHERE id = ?";
  // Fills the cache with the statement that the next call must not run without its value.
  ASSERT_EQ(store->deleteRecordsFromTableWithName("items", "id = ?", {1}, &error), 1);
  ASSERT_TRUE(store->hasCachedStatement(kDelete));

  // The cached statement would run with NULL bound and delete nothing,
  // reporting success; it must be refused like a fresh one.
  error = {};
  EXPECT_EQ(store->deleteRecordsFromTableWithName("items", "id = ?", {}, &error), std::nullopt);
  EXPECT_EQ(error, apmErrorWithCode(1, "Received empty parameters"));
  // The same rule holds for numeric queries and for asking for the statement directly.
  EXPECT_FALSE(store->numberForQuery("SELECT count(1) FROM items WHERE id > ?", {}, &error));
  EXPECT_EQ(error.code, 1);
  EXPECT_FALSE(store->statementForQuery(kDelete, &error));
  EXPECT_EQ(error.code, 1);
  // Just row 1 is gone, deleted by the one call that passed a value.
  EXPECT_EQ(items(), "id=2 name='n2' count=2\nid=3 name='n3' count=3");
}

TEST_F(APMSqliteStoreTest, BoundBlobsAreCopied) {
  // The values are a temporary that is gone before the statement steps.
  auto lease = store->statementForQuery("INSERT INTO items (id, data) VALUES (?, ?)",
                                        {SqliteValue(5), SqliteValue(SqliteValue::Data(32, 0xAB))}, &error);
  ASSERT_TRUE(lease);
  std::vector<std::uint8_t> scribble(32, 0x11);  // likely to reuse the freed block
  // The step reads the bound values now, after the temporaries have been freed and their memory
  // perhaps filled with 11. A binding that merely pointed at them would store the wrong bytes.
  ASSERT_EQ(sqlite3_step(lease.get()), SQLITE_DONE);
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "AB";
  EXPECT_EQ(dump(store->sqliteHandle(), "SELECT hex(data) FROM items WHERE id = 5"), "hex(data)='" + hex + "'");
}

TEST_F(APMSqliteStoreTest, CacheKeepsParameterizedAndUnconditionalStatements) {
  insertItems(3);
  const char* kCount = "SELECT count(1) FROM items";
  sqlite3_stmt* first = nullptr;
  {
    // The inner scope gives the lease back before the query is asked for again. While it is held,
    // the statement is in use and cannot be handed out a second time.
    auto lease = store->statementForQuery(kCount, &error);
    ASSERT_TRUE(lease);
    EXPECT_TRUE(lease.isCached());
    first = lease.get();
  }
  // The same address means that the statement was taken from the cache and not prepared anew.
  EXPECT_EQ(store->statementForQuery(kCount, &error).get(), first);
  EXPECT_EQ(store->rowCountForTableWithName("items", &error), 3);
  EXPECT_EQ(store->statementForQuery(kCount, &error).get(), first);

  struct Case {
    const char* query;
    SqliteValues parameters;
    bool cached;
  };
  // A condition with the value written into it is not kept, in either letter case, since each new
  // value would be another text. One with a placeholder is kept, and so is a query without a
  // condition.
  const Case kCases[] = {
      {"SELECT count(1) FROM items WHERE id > 1", {}, false},
      {"select count(1) from items where id > 1", {}, false},
      {"SELECT count(1) FROM items WHERE id > ?", {1}, true},
      {"SELECT max(id) FROM items", {}, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    // The second round runs after the first has had its chance to fill the cache, so the queries
    // also have to work when reused.
    for (int use = 0; use < 2; ++use) {
      EXPECT_TRUE(store->numberForQuery(c.query, c.parameters, &error)) << error.debugDescription();
      EXPECT_EQ(store->hasCachedStatement(c.query), c.cached);
    }
  }
}

TEST_F(APMSqliteStoreTest, NestedUseOfACachedQueryGetsItsOwnStatement) {
  insertItems(3);
  const char* kQuery = "SELECT id FROM items ORDER BY id";
  std::vector<std::size_t> innerSizes;
  // The filter runs between two steps of the outer query. Resetting the shared statement for the
  // inner one would start the outer one over, so the inner call needs a statement of its own.
  auto outer = store->recordsForQuery(kQuery, {}, &error, [&](std::size_t, const SqliteRecord&) {
    innerSizes.push_back(store->recordsForQuery(kQuery, {}, nullptr)->size());
    return true;
  });
  ASSERT_TRUE(outer);
  EXPECT_EQ(outer->size(), 3u);
  EXPECT_EQ(innerSizes, (std::vector<std::size_t>{3, 3, 3}));
  // The extra statements must not push the original out of the cache.
  EXPECT_TRUE(store->hasCachedStatement(kQuery));
}

TEST_F(APMSqliteStoreTest, CleaningUpAStrangerToTheCacheIsMonitoredSilently) {
  const char* kCount = "SELECT count(1) FROM items";
  ASSERT_TRUE(store->rowCountForTableWithName("items", &error));
  // Prepares a separate statement with the same text as the one the row count has just put into
  // the cache.
  auto fresh = store->prepareSQL(kCount, &error);
  ASSERT_TRUE(fresh);
  // Ownership passes to the store, which finds a different statement cached under this query. It
  // reports that as a health sample and not as a printed message.
  store->cleanUpStatement(std::move(fresh), kCount);
  EXPECT_FALSE(printed(34016));
  EXPECT_EQ(sampledHealth(), "1:1W_110100:Statement is not the same one in the cache");
}

TEST_F(APMSqliteStoreTest, StatementsLeftOnTheConnectionAreTheCachedOnesWithoutBindings) {
  insertItems(3, 8);
  {
    // These die before the statements do; nothing is left bound to them.
    SqliteValue::Data blob(8, 2);
    // insertItems filled row 2 with eight bytes of 02, so this blob matches exactly one row.
    EXPECT_EQ(store->deleteRecordsFromTableWithName("items", "data = ?", {SqliteValue(blob)}, &error), 1);
    EXPECT_TRUE(store->increaseColumn("count", 1, "items", "name = ?", {std::string("n1")}, &error));
    EXPECT_TRUE(store->recordsForQuery("SELECT * FROM items WHERE data = ?", {SqliteValue(blob)}, &error));
    EXPECT_TRUE(store->updateRecord({{"data", blob}}, "items", "id", 1, &error));
    EXPECT_TRUE(store->updateAllRecordsInTableWithName("items", "data", SqliteValue(blob), &error));
  }
  // Rows 1 and 3 are left and both hold the new blob, so DISTINCT gives a single line.
  EXPECT_EQ(dump(store->sqliteHandle(), "SELECT DISTINCT hex(data) FROM items"), "hex(data)='0202020202020202'");
  // Failures on the way: a query that does not prepare, a surplus value.
  EXPECT_FALSE(store->recordsForQuery("SELECT nothing FROM nowhere", {}, &error));
  // Two values for one placeholder fail at the library while binding, which must not leave the
  // first value behind.
  EXPECT_FALSE(store->recordsForQuery("SELECT id FROM items WHERE id = ?", {1, 2}, &error));
  EXPECT_EQ(error.code, 3);
  EXPECT_FALSE(store->executeSQL("INSERT INTO items (id) VALUES (1)", &error));  // the key exists

  // Besides the query cache, the kept statements of record writes and
  // transactions (upserts, updates, BEGIN, END); none is left bound.
  std::size_t cachedOnConnection = 0;
  // Walks all statements prepared on the connection, beginning with a null argument. One that was
  // never finalized after a failure above would turn up here.
  for (sqlite3_stmt* statement = sqlite3_next_stmt(store->sqliteHandle(), nullptr); statement;
       statement = sqlite3_next_stmt(store->sqliteHandle(), statement)) {
    const std::string sql = sqlite3_sql(statement);
    SCOPED_TRACE(sql);
    if (store->hasCachedStatement(sql)) {
      ++cachedOnConnection;
    } else {
      EXPECT_THAT(sql, ::testing::AnyOf(StartsWith("INSERT OR REPLACE"), StartsWith("UPDATE"),
                                        StartsWith("BEGIN"), StartsWith("END")));
    }
    // A busy statement has been stepped but not reset, and it could keep a read transaction open.
    EXPECT_FALSE(sqlite3_stmt_busy(statement));
    // The expanded text shows bound values in place and NULL where nothing is bound, so a value
    // left behind from the calls above would be visible. The library allocates the string, and it
    // has to be freed with the library's own function.
    char* expanded = sqlite3_expanded_sql(statement);
    EXPECT_THAT(expanded, ::testing::Not(HasSubstr("x'")));
    EXPECT_THAT(expanded, ::testing::Not(HasSubstr("'n1'")));
    sqlite3_free(expanded);
  }
  // The cache may not count a statement that the connection no longer has.
  EXPECT_EQ(cachedOnConnection, store->cachedStatementCount());

  store->closeDatabase();
  EXPECT_EQ(store->sqliteHandle(), nullptr);
  EXPECT_FALSE(printed(34018));
  EXPECT_FALSE(store->upsertRecord({{"id", 9}}, "items", &error));
  EXPECT_EQ(error.code, 2);
}

TEST_F(APMSqliteStoreTest, TransactionsCommitOrRollBack) {
  auto insert = [&](int id) { return store->upsertRecord({{"id", id}}, "items", &error); };

  EXPECT_TRUE(store->performTransactionWithError(&error, [&] { return insert(1); }));

  // The row is written before the block answers false, so there is something to roll back.
  EXPECT_FALSE(store->performTransactionWithError(&error, [&] { return insert(2) && false; }));
  EXPECT_EQ(error, apmErrorWithCode(3, "Transaction failed"));

  EXPECT_THROW(store->performTransactionWithError(&error,
                                                  [&]() -> bool {
                                                    // The row written before the throw has to be undone,
                                                    // and the exception still has to reach the caller.
                                                    insert(3);
                                                    throw std::out_of_range("from the block");
                                                  }),
               std::out_of_range);

  // A commit the library refuses (a deferred foreign key) leaves no open
  // transaction behind.
  ASSERT_TRUE(store->executeSQL("PRAGMA foreign_keys = ON", &error));
  ASSERT_TRUE(store->executeSQL(
      "CREATE TABLE child (parent INTEGER REFERENCES items(id) DEFERRABLE INITIALLY DEFERRED)", &error));
  EXPECT_FALSE(store->performTransactionWithError(&error, [&] {
    return store->upsertRecord({{"parent", 42}}, "child", &error);
  }));
  EXPECT_EQ(error.description, "Failed to end transaction");
  // A nonzero answer means that no transaction is open. An open one would make the next begin
  // fail.
  EXPECT_NE(sqlite3_get_autocommit(store->sqliteHandle()), 0);

  EXPECT_TRUE(store->performTransactionWithError(&error, [&] { return insert(4); })) << error.debugDescription();
  // Rows 2 and 3 were undone by the false answer and the exception.
  EXPECT_EQ(dump(store->sqliteHandle(), "SELECT id FROM items ORDER BY id"), "id=1\nid=4");
  EXPECT_EQ(dump(store->sqliteHandle(), "SELECT count(1) FROM child"), "count(1)=0");
  EXPECT_FALSE(printed(34009));
  EXPECT_FALSE(printed(34011));
}

TEST_F(APMSqliteStoreTest, ATransactionInsideAnotherUndoesOnlyItsOwnWrites) {
  auto insert = [&](int id) { return store->upsertRecord({{"id", id}}, "items", &error); };
  // Passes any block on, so transactions can be nested to several levels. SQLite refuses a BEGIN
  // inside a transaction, so the inner ones cannot simply issue another.
  auto nested = [&](auto block) { return store->performTransactionWithError(&error, block); };
  dump(store->sqliteHandle(), "PRAGMA journal_mode=WAL");  // so another connection can look
  RawConnection other(databasePath());
  EXPECT_TRUE(store->performTransactionWithError(&error, [&] {
    EXPECT_TRUE(nested([&] { return insert(1); }));
    // Undoes row 2 but leaves row 1, which an earlier inner transaction wrote, and the outer
    // transaction goes on.
    EXPECT_FALSE(nested([&] { return insert(2) && false; }));
    EXPECT_EQ(error, apmErrorWithCode(3, "Transaction failed"));
    EXPECT_THROW(nested([&]() -> bool {
                   insert(3);
                   throw std::out_of_range("from the block");
                 }),
                 std::out_of_range);
    // Goes one level further: row 5 is written in a transaction inside the one that writes row 4.
    EXPECT_TRUE(nested([&] { return insert(4) && nested([&] { return insert(5); }); }));
    // Nothing is committed before the outer transaction is.
    EXPECT_EQ(dump(other.get(), "SELECT count(1) FROM items"), "count(1)=0");
    return true;
  }));
  EXPECT_EQ(dump(store->sqliteHandle(), "SELECT id FROM items ORDER BY id"), "id=1\nid=4\nid=5");

  // An outer rollback takes the inner successes with it.
  EXPECT_FALSE(store->performTransactionWithError(&error, [&] { return nested([&] { return insert(6); }) && false; }));
  // Row 6 is gone although its own transaction succeeded, so the count is still the three rows
  // from above.
  EXPECT_EQ(dump(store->sqliteHandle(), "SELECT count(1) FROM items"), "count(1)=3");
  EXPECT_NE(sqlite3_get_autocommit(store->sqliteHandle()), 0);
  EXPECT_FALSE(printed(34009));
  EXPECT_FALSE(printed(34011));
}

TEST_F(APMSqliteStoreTest, ReadTransactionsSeeOneStateAndLeaveNothingOpen) {
  // As the measurement database runs: readers and a writer side by side.
  dump(store->sqliteHandle(), "PRAGMA journal_mode=WAL");
  insertItems(2);
  auto count = [&] { return store->numberForQuery("SELECT COUNT(*) FROM items", {}, &error)->int64Value(); };
  RawConnection other(databasePath());
  std::optional<std::int64_t> before, after;
  store->performReadTransaction([&] {
    // This first read fixes the state that the transaction sees until it ends.
    before = count();
    other.run("INSERT INTO items (id) VALUES (3)");  // another writer is not held up
    // Still 2 although row 3 has been committed by now. Two reads outside a transaction would give
    // 2 and then 3.
    after = count();
  });
  EXPECT_EQ(before, 2);
  EXPECT_EQ(after, 2);
  EXPECT_NE(sqlite3_get_autocommit(store->sqliteHandle()), 0);
  // The read transaction is over, so the new row is visible.
  EXPECT_EQ(count(), 3);

  // Inside a write transaction the reads simply join it.
  EXPECT_TRUE(store->performTransactionWithError(&error, [&] {
    store->upsertRecord({{"id", 4}}, "items", &error);
    // The read sees the fourth row before it is committed, and its end must not end the write
    // transaction around it.
    store->performReadTransaction([&] { after = count(); });
    return true;
  }));
  EXPECT_EQ(after, 4);
  EXPECT_EQ(count(), 4);
  EXPECT_THROW(store->performReadTransaction([] { throw std::out_of_range("from the block"); }), std::out_of_range);
  // The exception passes through, but the read transaction is closed first. Left open, it would
  // hold later reads to the old state.
  EXPECT_NE(sqlite3_get_autocommit(store->sqliteHandle()), 0);
}

}  // namespace
}  // namespace measurement::testing
