/*
 * Drives events through the controller and checks what is stored, what listeners hear, what is
 * printed and what the user is told. Storage happens on the controller's worker queue and
 * listeners are told afterwards on the front controller's queue, so a test settles the controller
 * first and passes the listeners second. Suspending the worker queue while events are logged
 * gathers them into one run. The lock tests hold the database through a second connection, and
 * move the test clock to bring on the back-off's next try.
 */
#include "EventFixture.h"

#include "platform/foundation/UserNotice.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <future>
#include <limits>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

using platform::plist::Value;

// An editing program as the test scripts it: fails, edits the name, or
// creates further events.
class ScriptedEditing final : public EventEditingHost {
 public:
  bool fail = false;
  std::optional<std::string> renameTo;
  std::vector<APMEditEvent> created;
  int runs = 0;

  // A scripted failure returns before output_ is written, so the output of an earlier good run
  // stays in place. The error pointer may be null.
  bool handleEvent(const APMEditEvent& event, Error* error) override {
    ++runs;
    if (fail) {
      if (error) *error = Error("program", 7);
      return false;
    }
    output_ = event;
    if (renameTo) output_.name = *renameTo;
    return true;
  }
  // Judged by the script and not by comparing events: without a rename the output is a plain copy
  // and does not count as an edit.
  bool hasEdits() const override { return renameTo.has_value(); }
  std::optional<APMEditEvent> outputEvent() const override { return output_; }
  bool hasCreatedEvents() const override { return !created.empty(); }
  std::vector<APMEditEvent> eventsToLog() const override { return created; }

 private:
  APMEditEvent output_;
};

class PipelineTest : public EventFixture {
 protected:
  PipelineTest() {
    // passListeners waits for a block on this queue, so the queue has to be running or the wait
    // would not end.
    analytics->unsuspendOperationQueue();
    analytics->addLogEventListener([this](const APMEvent& event) {
      std::lock_guard lock(mutex);
      told.push_back(event.name());
    });
  }

  ~PipelineTest() override {
    // Listeners are told on the front controller's queue: both go while
    // what they record still exists.
    controller.reset();
    analytics.reset();
  }

  // Listeners are told through the front controller's queues: waits until
  // what the worker queue handed over so far has passed them.
  void passListeners() {
    // The block refers to a local promise, which the wait keeps in scope until the value is set.
    std::promise<void> passed;
    analytics->queueOperationWithBlock([&] { passed.set_value(); });
    passed.get_future().wait();
  }

  std::vector<std::string> storedNames() {
    std::vector<std::string> names;
    for (const auto& stored : storedEvents()) names.push_back(stored.name());
    return names;
  }
  // The listeners must pass before the lock is taken. The listener needs the same mutex, so
  // waiting for it with the mutex held would block both sides.
  std::vector<std::string> toldNames() {
    passListeners();
    std::lock_guard lock(mutex);
    return told;
  }
  // The internal road, as the component's reporters take it.
  void handleInternal(APMEvent handled) {
    onWorker([&] { controller->handleInternalEventOnWorkerQueue(handled); });
  }
  void handle(APMEvent handled) {
    onWorker([&] { controller->handleEventOnWorkerQueue(handled); });
  }
  // Gives no value both for an index past the stored events and for a parameter the event lacks,
  // so callers assert on the result before they read it. Index 0 is the first event stored.
  std::optional<APMValue> storedParameter(std::size_t index, std::string_view name) {
    auto events = storedEvents();
    if (index >= events.size()) return std::nullopt;
    auto found = events[index].parameters().find(name);
    if (found == events[index].parameters().end()) return std::nullopt;
    return found->second;
  }

  // What the user was told on standard error.
  std::vector<std::string> userNotices() {
    std::vector<std::string> notices;
    // Lines that are not user notices yield an empty text and are skipped.
    for (const auto& line : capture.lines()) {
      if (auto text = platform::userNoticeText(line); !text.empty()) notices.emplace_back(text);
    }
    return notices;
  }

  // Guards told, which listeners fill on another queue. Some tests also use it for records of
  // their own.
  std::mutex mutex;
  std::vector<std::string> told;
};

TEST_F(PipelineTest, TheRoadOfAnEventFollowsItsFlags) {
  // The four flags in the middle go in and the last three are what must come out. An interceptor
  // takes the event in place of storage, so an intercepted row is neither stored nor told. Being
  // stored does not imply being told: the advertising origin and the event that is not enabled are
  // both stored in silence.
  const struct {
    std::string_view row;
    std::string_view origin, name;
    bool enabled, ignoreEnabled, withInterceptor, ignoreInterceptor;
    bool stored, toldListeners, intercepted;
  } cases[] = {
      {"plain public event", "app", "shop", true, false, false, false, true, true, false},
      {"public event with interceptor", "app", "shop", true, false, true, false, false, false, true},
      {"interceptor ignored", "app", "shop", true, false, true, true, true, true, false},
      {"advertising origin", "am", "shop", true, false, true, false, true, false, false},
      {"internal event with interceptor", "auto", "_x", true, false, true, false, true, true, false},
      {"not enabled: stored, nobody told", "app", "shop", false, false, true, false, true, false,
       false},
      {"enabled ignored", "app", "shop", false, true, true, false, false, false, true},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    // The table and the record of listeners are emptied for each row, so every count below is 0 or
    // 1 for that row alone.
    onWorker([&] { ASSERT_TRUE(database->performTransaction([&] {
      return database->store()->executeSQL("DELETE FROM raw_events", nullptr);
    })); });
    {
      std::lock_guard lock(mutex);
      told.clear();
    }
    std::atomic<int> intercepted = 0;
    LogEventInterceptor interceptor;
    if (c.withInterceptor) {
      interceptor = [&](std::string_view, std::string_view, const RawParameters& parameters,
                        double) {
        EXPECT_TRUE(parameters.contains("_sn")) << "screen parameters travel along";
        ++intercepted;
      };
    }
    controller->logEventWithOrigin(std::string(c.origin), !c.name.starts_with("_"),
                                   std::string(c.name), {}, clock.now(), c.enabled,
                                   c.ignoreEnabled, c.ignoreInterceptor, interceptor,
                                   {{"_sn", Value("Calculate")}, {"_si", Value(std::int64_t{4})}});
    // The interceptor refers to locals of this iteration, so the event has to be through before
    // they go.
    settle(*controller);
    EXPECT_EQ(storedNames().size(), c.stored ? 1u : 0u);
    EXPECT_EQ(toldNames().size(), c.toldListeners ? 1u : 0u);
    EXPECT_EQ(intercepted, c.intercepted ? 1 : 0);
  }

  // Collection off: the front controller passes enabled = false.
  clearPrinted();
  {
    std::lock_guard lock(mutex);
    told.clear();
  }
  // Unlike the row above that is stored with enabled = false, the controller itself is off here,
  // and the event is dropped with a message. The last row left the table empty, so a stored event
  // could come from this call alone.
  controller->setEnabled(false);
  controller->logEventWithOrigin("app", true, "shop", {}, clock.now(), false, false, false,
                                 nullptr, {});
  settle(*controller);
  EXPECT_TRUE(printed(23049));
  EXPECT_TRUE(storedNames().empty());
  EXPECT_TRUE(toldNames().empty());
}

TEST_F(PipelineTest, EventsLoggedBackToBackShareABlockAndKeepTheirPlaceInTheQueue) {
  start();
  std::vector<std::string> blocks;
  // Collects the identifier of each block, so that the blocks spent on events can be counted at
  // the end.
  controller->scheduler().setBlockObserver([&](std::string_view id) {
    std::lock_guard lock(mutex);
    blocks.emplace_back(id);
  });
  auto log = [&](std::string name) {
    controller->logEventWithOrigin("app", true, std::move(name), {}, clock.now(), true, false, false, nullptr, {});
  };
  auto& worker = controller->scheduler().workerQueue();
  // With the queue held back, the events and the block between them line up in a known order
  // before any of them runs.
  worker.suspend();
  log("first");
  log("second");
  // Queued between the events, it runs between them: it sees the first two
  // stored, and the two after it carry what it set.
  std::int64_t storedBefore = -1;
  // This block splits the events in two: "first" and "second" may share a run, but "third" must
  // not join them, or it would be stored without the default parameters set here.
  worker.async([&] {
    // A count that cannot be read becomes -1, which no real count can equal.
    storedBefore = database->store()->numberForQuery("SELECT COUNT(*) FROM raw_events", {}, nullptr)
                       ->int64Value()
                       .value_or(-1);
    controller->handleSetDefaultEventParametersOnWorkerQueue(RawParameters{{"tier", Value("gold")}}, false);
  });
  log("third");
  log("fourth");
  // A run has a limit.
  for (int i = 0; i < 150; ++i) log("many");
  worker.resume();
  settle(*controller);
  // The observer refers to the local vector, so it is taken off before the test returns.
  controller->scheduler().setBlockObserver({});

  EXPECT_EQ(storedBefore, 2);
  auto names = storedNames();
  ASSERT_EQ(names.size(), 154u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"first", "second", "third", "fourth"}));
  // Index 1 is "second", logged before the defaults were set, and index 2 is "third", logged
  // after.
  EXPECT_FALSE(storedParameter(1, "tier"));
  ASSERT_TRUE(storedParameter(2, "tier"));
  EXPECT_EQ(*storedParameter(2, "tier")->stringValue(), "gold");
  // The 2 events before the block take one run. The 152 after it, "third", "fourth" and 150 more,
  // exceed the limit of a run and take two, which makes 3.
  EXPECT_EQ(std::count(blocks.begin(), blocks.end(), "APMMeasurement:2414"), 3);
  EXPECT_EQ(toldNames().size(), 154u);
}

// Five first opens logged back to back share one run; the third fails as
// the case says. The others are stored once each, and what follows a stored
// event (the first-open count, "Event logged", the listeners' notice)
// follows only those, once they are committed.
TEST_F(PipelineTest, ARunKeepsWhatItReportsWhenOneOfItsEventsFails) {
  // The tag's text stands unchanged in the event's stored bytes. Both arguments of instr are
  // blobs, so the search compares bytes.
  const std::string poisoned = "WHEN instr(NEW.data, CAST('poison' AS BLOB)) > 0";
  // The three failures leave different things behind. ABORT undoes the one statement and keeps the
  // transaction open; ROLLBACK ends the transaction and takes the events already inserted with it;
  // the refused commit shows up after all five inserts have succeeded. The outcome has to be the
  // same four events each time.
  const struct {
    std::string_view row;
    std::vector<std::string> setup;
  } cases[] = {
      {"a statement fails",
       {"CREATE TRIGGER poison BEFORE INSERT ON raw_events " + poisoned +
        " BEGIN SELECT RAISE(ABORT, 'refused'); END"}},
      {"the library ends the transaction",
       {"CREATE TRIGGER poison BEFORE INSERT ON raw_events " + poisoned +
        " BEGIN SELECT RAISE(ROLLBACK, 'ended'); END"}},
      // A deferred foreign key is checked at the commit, which it refuses.
      {"the commit is refused",
       {"CREATE TABLE parent (id INTEGER PRIMARY KEY)",
        "CREATE TABLE child (parent INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED)",
        "CREATE TRIGGER poison AFTER INSERT ON raw_events " + poisoned +
            " BEGIN INSERT INTO child VALUES (1); END"}},
  };
  // The cap plays no part while four events are stored. It matters at the end of each case, where
  // the table is filled up to it.
  setting("measurement.store.max_stored_events_per_app", "6");
  start();
  struct Notice {
    std::string tag;
    std::int64_t committed;
  };
  std::vector<Notice> notices;
  analytics->addLogEventListener([&](const APMEvent& event) {
    auto tag = event.parameters().find("tag");
    // Other events reach this listener too, such as those stored at the end of a case, and they
    // carry no tag to look up.
    if (event.name() != "_f" || tag == event.parameters().end()) return;
    const std::string text = *tag->second.stringValue();
    // Read through a connection of its own: only what is committed.
    const auto committed = RawConnection(databasePath())
                               .integers("SELECT count(*) FROM raw_events WHERE instr(data, CAST('" +
                                         text + "' AS BLOB)) > 0")
                               .at(0);
    // Taken after the query, so the mutex is not held while the database is read.
    std::lock_guard lock(mutex);
    notices.push_back({text, committed});
  });
  auto& worker = controller->scheduler().workerQueue();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    onWorker([&] {
      // With the largest possible row ID as the bound, the whole table is emptied.
      ASSERT_TRUE(database->deleteRawEventsWithMaxRowID(std::numeric_limits<std::int64_t>::max(), nullptr));
      // SQLite keeps this switch per connection, so it is set on the controller's own connection.
      // Without it the deferred foreign key would not be enforced, and the third case would not
      // fail.
      database->store()->executeSQL("PRAGMA foreign_keys = ON", nullptr);
    });
    for (const auto& sql : c.setup) RawConnection(databasePath()).run(sql);
    // The first-open count is kept in the keychain and would otherwise carry over, giving 8 in the
    // second case instead of 4.
    keychain.deleteKeychainValueWithIdentifier("_pfo", "org.pellor.tests");
    clearPrinted();
    {
      std::lock_guard lock(mutex);
      notices.clear();
    }

    // All five must be waiting when the queue resumes, or they would not share a run.
    worker.suspend();
    for (std::string tag : {"e1", "e2", "e3 poison", "e4", "e5"}) {
      controller->logEventWithOrigin("auto", false, "_f", {{"tag", Value(tag)}}, clock.now(), true,
                                     false, false, nullptr, {});
    }
    worker.resume();
    settle(*controller);
    passListeners();

    std::vector<std::string> stored;
    for (const auto& event : storedEvents()) stored.push_back(*event.parameters().at("tag").stringValue());
    EXPECT_EQ(stored, (std::vector<std::string>{"e1", "e2", "e4", "e5"}));
    EXPECT_EQ(firstOpenCount(), "4");
    EXPECT_EQ(printedCount(23072), 4);
    {
      std::lock_guard lock(mutex);
      ASSERT_EQ(notices.size(), 4u);
      for (const auto& notice : notices) {
        EXPECT_NE(notice.tag, "e3 poison");
        // Exactly 1 rules out two mistakes: 0 would mean the listener heard too early, and 2 would
        // mean the event was stored again when the run was repeated.
        EXPECT_EQ(notice.committed, 1) << notice.tag << " told before it was committed";
      }
    }

    // The stored-events cap (6) counts what the table holds: three more
    // events make it full, not one over.
    RawConnection(databasePath()).run("DROP TRIGGER poison");
    // Four rows are there, so two more reach the cap of 6 and the third must not add a seventh. If
    // the failed run had left a wrong count behind, the table would stop short of 6 or pass it.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(store("after"));
    EXPECT_EQ(rawEventCount(), 6);
    // The child goes first because it refers to the parent.
    for (const auto& sql : {"DROP TABLE IF EXISTS child", "DROP TABLE IF EXISTS parent"})
      RawConnection(databasePath()).run(sql);
  }
}

// Another process holds the write lock past the busy timeout while events
// come. They wait, in order, and nothing of them is lost: once the lock
// goes, the back-off's try or the next run stores them all. Only the first
// run waits for the lock; those after it try without waiting.
TEST_F(PipelineTest, EventsWaitForALockHeldElsewhereAndAreAllStored) {
  // This wait takes real time, unlike the back-off, which follows the test clock, so it is kept
  // short.
  busyTimeout = std::chrono::milliseconds(100);
  start();
  auto& worker = controller->scheduler().workerQueue();
  // Runs on through both cases without a reset, so one comparison shows loss, repetition and wrong
  // order among all events so far.
  std::int64_t logged = 0;
  // The queue is suspended while the events are logged, so that the 100 of a call form one run.
  auto logRun = [&](int count) {
    worker.suspend();
    for (int i = 0; i < count; ++i) {
      controller->logEventWithOrigin("app", true, "cycle", {{"n", Value(logged++)}}, clock.now(), true, false,
                                     false, nullptr, {});
    }
    worker.resume();
    settle(*controller);
  };
  // The "n" of each stored event, in the order stored.
  auto storedSequence = [&] {
    std::vector<std::int64_t> sequence;
    for (const auto& data : RawConnection(databasePath()).blobs("SELECT data FROM raw_events WHERE name = 'cycle' ORDER BY rowid")) {
      const auto event = APMPBEvent::initWithBuffer(data);
      for (const auto& parameter : apmProtoGetMessageArray<APMPBEventParam>(*event, APMPBEvent::kParams)) {
        // An event can carry parameters besides the one logged here, so "n" is picked out by name.
        if (apmProtoGetString(parameter, APMPBEventParam::kName) == "n")
          sequence.push_back(apmProtoGetInt64(parameter, APMPBEventParam::kIntValue));
      }
    }
    return sequence;
  };
  // The sequence expected after count events: upTo(3) is 0, 1, 2.
  auto upTo = [](std::int64_t count) {
    std::vector<std::int64_t> sequence(static_cast<std::size_t>(count));
    std::iota(sequence.begin(), sequence.end(), 0);
    return sequence;
  };
  const struct {
    std::string_view row;
    int runs;
    bool byBackoff;
  } cases[] = {{"one run, stored at the back-off's try", 1, true},
               {"ten runs, stored with the next", 10, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    clearPrinted();
    const std::int64_t before = logged;
    {
      RawConnection other(databasePath());
      other.run("BEGIN EXCLUSIVE");
      for (int run = 0; run < c.runs; ++run) logRun(100);
      // Nothing new has come in while the lock is held: the sequence is empty in the first case,
      // and still 0 to 99 in the second.
      EXPECT_EQ(storedSequence(), upTo(before));
      other.run("COMMIT");
    }
    if (c.byBackoff) {
      // One second reaches the first try of the back-off.
      clock.advance(1);
      settle(*controller);
    } else {
      // The clock stands still here, so it is this run, not the back-off, that stores the waiting
      // events. The total is then 100 from the first case, 1000 that waited and this one, 1101 in
      // all.
      logRun(1);
    }
    EXPECT_EQ(storedSequence(), upTo(logged));
    EXPECT_EQ(printedCount(12056), 1) << "the first run waited for the lock, and only it";
    EXPECT_EQ(printedCount(23080), 1);
    // This is the message for lost events, and these were merely late.
    EXPECT_FALSE(printed(23075));
  }
}

// The database is locked by another process as the controller starts: the
// start waits for it, and so do the events meanwhile. Once it is free the
// start goes on, and every event is stored.
TEST_F(PipelineTest, TheStartAndItsEventsWaitForALockHeldElsewhere) {
  busyTimeout = std::chrono::milliseconds(100);
  markOpenedBefore();
  {
    RawConnection other(databasePath());
    other.run("BEGIN EXCLUSIVE");
    // Creation succeeds although the database cannot be opened yet. The controller exists without
    // a database until a later try finds the lock gone.
    controller = APMMeasurement::make("1:123:ios:abc", true, false, {}, environment());
    ASSERT_TRUE(controller);
    settle(*controller);
    EXPECT_FALSE(controller->database());
    for (const char* name : {"first", "second"}) {
      controller->logEventWithOrigin("app", true, name, {}, clock.now(), true, false, false, nullptr, {});
    }
    settle(*controller);
    EXPECT_TRUE(printed(23086));
    EXPECT_FALSE(printed(23011)) << "the start is not given up";
    other.run("COMMIT");
  }
  clock.advance(1);
  settle(*controller);
  // The controller was made here directly and had no database then, so the fixture's pointer is
  // filled in once the start has gone through.
  database = controller->database();
  ASSERT_TRUE(database);
  EXPECT_TRUE(controller->isEnabled());
  const auto names = storedNames();
  const auto first = std::find(names.begin(), names.end(), "first");
  // The start may store events of its own, so the two are not looked for at fixed places: "second"
  // just has to follow "first" directly.
  EXPECT_TRUE(first != names.end() && first + 1 != names.end() && first[1] == "second") << ::testing::PrintToString(names);
}

// A start that waited for a lock and then got the database starts the
// back-off afresh: a later lock is waited for the busy timeout again, and
// events wait behind it from the first back-off step on.
TEST_F(PipelineTest, AStartThatGotTheDatabaseStartsTheBackOffAfresh) {
  busyTimeout = std::chrono::milliseconds(100);
  markOpenedBefore();
  {
    RawConnection other(databasePath());
    other.run("BEGIN EXCLUSIVE");
    controller = APMMeasurement::make("1:123:ios:abc", true, false, {}, environment());
    ASSERT_TRUE(controller);
    settle(*controller);
    EXPECT_TRUE(controller->waitsForLock());
    EXPECT_TRUE(onWorker([&] { return controller->startFoundDatabaseLocked(); }));
    // The first try comes after 1 second and still meets the lock, which lengthens the next wait
    // to 2 seconds. The back-off is thus past its first step when the start succeeds.
    clock.advance(1);
    settle(*controller);
    EXPECT_FALSE(controller->database()) << "still locked at the first try";
    other.run("COMMIT");
  }
  clock.advance(2);
  settle(*controller);
  database = controller->database();
  ASSERT_TRUE(database);
  EXPECT_FALSE(controller->waitsForLock());
  // A wait of zero asks for the present state without giving the controller more time.
  EXPECT_TRUE(controller->waitUntilNothingWaitsForLock(std::chrono::milliseconds(0)));

  clearPrinted();
  RawConnection other(databasePath());
  other.run("BEGIN EXCLUSIVE");
  controller->logEventWithOrigin("app", true, "later", {}, clock.now(), true, false, false, nullptr,
                                 {});
  settle(*controller);
  EXPECT_EQ(printedCount(12056), 1) << "the run waited for the lock";
  EXPECT_EQ(printedCount(23080), 1) << "and its event waits from the first step";
  EXPECT_TRUE(controller->waitsForLock());
  other.run("COMMIT");
  // One second is enough because the back-off began again at its first step. Had it gone on from
  // the longer steps of the start, "later" would still be waiting.
  clock.advance(1);
  settle(*controller);
  EXPECT_EQ(storedNames().back(), "later");
  EXPECT_FALSE(controller->waitsForLock());
}

// What waits for a lock still held at the end of the process is given up
// after one more wait: lost, and said so.
TEST_F(PipelineTest, EventsStillWaitingForALockAtTheEndAreGivenUpAndSaid) {
  busyTimeout = std::chrono::milliseconds(100);
  std::vector<std::string> notStored;
  // Set before the start, so that the controller is made with it.
  services.eventNotStored = [&](const APMEvent& event, const std::string& cause) {
    notStored.push_back(event.name() + ": " + cause);
  };
  start();
  RawConnection other(databasePath());
  other.run("BEGIN EXCLUSIVE");
  for (const char* name : {"first", "second"}) {
    controller->logEventWithOrigin("app", true, name, {}, clock.now(), true, false, false, nullptr, {});
  }
  settle(*controller);
  // Drops what was printed while the events began to wait, so the counts below belong to the end
  // alone.
  clearPrinted();
  // The lock is still held, so the last try fails and both events are reported, in the order they
  // were logged.
  onWorker([&] { controller->finishWorkOnWorkerQueue(); });
  EXPECT_EQ(notStored,
            (std::vector<std::string>{"first: database is locked", "second: database is locked"}));
  // One message for two lost events: the log does not repeat it for each, while the service
  // callback above hears of both.
  EXPECT_EQ(printedCount(23075), 1);
  EXPECT_NE(printedText(23075).find("database is locked"), std::string::npos) << printedText(23075);
  EXPECT_EQ(userNotices(), std::vector<std::string>{
                               "pellor: measurement data could not be stored: database is locked "
                               "(2 events lost)"});
  other.run("COMMIT");
}

// A session starts while another process holds the lock: "_sid", "_sno"
// and "_s", each written on its own, wait for it as events do, in order,
// and only the first waits the busy timeout. Freed, they are all stored;
// still held at the end, they are given up after one more wait, and said.
TEST_F(PipelineTest, ASessionStartThatMeetsALockWaitsOnceAndLosesNothingUnsaid) {
  busyTimeout = std::chrono::milliseconds(100);
  for (const bool freed : {true, false}) {
    SCOPED_TRACE(freed ? "freed" : "held to the end");
    start();
    clearPrinted();
    const double now = clock.now();
    RawConnection other(databasePath());
    other.run("BEGIN EXCLUSIVE");
    // The three writes go in one block, so no try of the back-off can come between them.
    onWorker([&] {
      for (const auto& [name, value] : {std::pair{"_sid", std::int64_t(now)}, std::pair{"_sno", std::int64_t{7}}}) {
        controller->setUserAttributeOnWorkerQueue(
            *APMUserAttribute::initWithOrigin("auto", name, APMValue::initWithInt64(value), now));
      }
      // The event is queued behind the two properties and must not overtake them, although it goes
      // to another table.
      auto session = APMEvent::initWithOrigin("auto", false, "_s", now, 0, {});
      controller->handleInternalEventOnWorkerQueue(*session);
    });
    EXPECT_TRUE(controller->waitsForLock());
    EXPECT_EQ(printedCount(12056), 1) << "only the first write waited for the lock";
    EXPECT_EQ(printedCount(23080), 1);
    EXPECT_FALSE(printed(23085)) << "no user property is dropped";
    EXPECT_FALSE(printed(23075)) << "no event is lost";
    if (freed) {
      other.run("COMMIT");
      // A single try stores everything that waited, the properties as well as the event.
      clock.advance(1);
      settle(*controller);
      EXPECT_FALSE(controller->waitsForLock());
      EXPECT_EQ(RawConnection(databasePath()).dump("SELECT name FROM user_attributes WHERE name IN ('_sid', '_sno') ORDER BY name"),
                "name='_sid'\nname='_sno'");
      EXPECT_EQ(storedNames().back(), "_s");
      EXPECT_EQ(toldNames().back(), "_s") << "its listeners hear of it once it is stored";
      EXPECT_TRUE(userNotices().empty());
    } else {
      onWorker([&] { controller->finishWorkOnWorkerQueue(); });
      // The one event is "_s" and the two properties are "_sid" and "_sno". Both kinds of loss are
      // joined in one notice.
      EXPECT_EQ(userNotices(), std::vector<std::string>{"pellor: measurement data could not be stored: database is "
                                                        "locked (1 event and 2 user properties lost)"});
      other.run("COMMIT");
    }
    // Each pass makes its own controller, so this one goes before the next starts.
    controller.reset();
  }
}

// A database that cannot grow (a full disk) loses the events it is given:
// the loss is counted and said in the log at the first event and every
// thousandth, and each event to the services; the user is told once, at the
// end, how many. Once it can grow again, events are stored.
TEST_F(PipelineTest, EventsLostToAFullDatabaseAreCountedAndSaidOnce) {
  std::atomic<int> notStored = 0;
  services.eventNotStored = [&](const APMEvent&, const std::string&) { ++notStored; };
  start();
  const std::int64_t before = rawEventCount();
  clearPrinted();
  // SQLite does not set the limit below the present size of the file. Asking for 1 page therefore
  // freezes the database at the size it has, and an insert that needs a new page fails as on a
  // full disk.
  onWorker([&] { database->store()->executeSQL("PRAGMA max_page_count = 1", nullptr); });
  auto& worker = controller->scheduler().workerQueue();
  // 11 runs of 100 make 1100 events, enough to pass the thousandth loss and too few to reach a
  // third message.
  for (int run = 0; run < 11; ++run) {
    worker.suspend();
    for (int i = 0; i < 100; ++i) {
      controller->logEventWithOrigin("app", true, "lost", {{"i", Value(std::int64_t{i})}}, clock.now(), true, false,
                                     false, nullptr, {});
    }
    worker.resume();
    settle(*controller);
  }
  // A few may fit in the room the last pages have left.
  EXPECT_EQ(notStored + rawEventCount() - before, 1100);
  // More than 1000 losses are needed for the second message, even after the few events that still
  // found room.
  EXPECT_GT(notStored, 1000);
  EXPECT_EQ(printedCount(23075), 2) << "the 1st and the 1001st";
  EXPECT_NE(printedText(23075).find("database or disk is full"), std::string::npos) << printedText(23075);
  EXPECT_TRUE(userNotices().empty()) << "before the end";

  // The frozen limit is lifted, so the file can grow again on the same connection.
  onWorker([&] { database->store()->executeSQL("PRAGMA max_page_count = 1073741823", nullptr); });
  const std::int64_t full = rawEventCount();
  EXPECT_TRUE(store("kept"));
  EXPECT_EQ(rawEventCount(), full + 1);
  onWorker([&] { controller->finishWorkOnWorkerQueue(); });
  // The number comes from the callback's own count, which ties the user's notice to the losses the
  // services heard of. The event stored after the limit was lifted is not among them.
  EXPECT_EQ(userNotices(), std::vector<std::string>{
                               "pellor: measurement data could not be stored: database or disk "
                               "is full (" +
                               std::to_string(notStored.load()) + " events lost)"});
}

TEST_F(PipelineTest, RefusedEventsAreLoggedNotStored) {
  start();
  // Two kinds of refusal: no event at all, and a name that begins with a digit. Each has a message
  // of its own.
  controller->logEvent(std::nullopt);
  controller->logEventWithOrigin("app", true, "1bad", {}, clock.now(), true, false, false, nullptr,
                                 {});
  settle(*controller);
  EXPECT_TRUE(printed(23048));
  EXPECT_TRUE(printed(23219));
  EXPECT_TRUE(storedEvents().empty());
}

TEST_F(PipelineTest, TheSafelistLetsOnlyItsEventsThrough) {
  start({"shop"});
  handle(event("shop"));
  handle(event("browse"));
  EXPECT_EQ(storedNames(), std::vector<std::string>{"shop"});
  EXPECT_TRUE(printed(23174));
  // The event that passes is marked with this parameter.
  ASSERT_TRUE(storedParameter(0, "da_safelisted"));
  EXPECT_EQ(storedParameter(0, "da_safelisted")->int64Value(), 1);
}

TEST_F(PipelineTest, ASubscriptionPurchaseIsStoredOnce) {
  start();
  RawParameters purchase{{"subscription", Value(std::int64_t{1})},
                         {"_did", Value(std::int64_t{77})},
                         {"product_id", Value("monthly")}};
  // The subscription flag and a numeric _did identify the purchase, so the second of these two is
  // recognised and dropped.
  handle(event("_iap", purchase));
  handle(event("_iap", purchase));
  // The same digits as text do not match the number 77, so this purchase is stored as a second
  // event.
  purchase["_did"] = Value("77");
  handle(event("_iap", purchase));
  EXPECT_EQ(storedNames().size(), 2u) << "a text _did is no subscription ID";
  EXPECT_EQ(printedCount(23182), 1);
  // -1: the purchase had no identifier to tell it by.
  purchase["_did"] = Value(std::int64_t{-1});
  handle(event("_iap", purchase));
  handle(event("_iap", purchase));
  // Both purchases with -1 are kept, 2 + 2 = 4. Treating -1 as a real identifier would drop the
  // second as a repeat.
  EXPECT_EQ(storedNames().size(), 4u);
  EXPECT_EQ(printedCount(23182), 1);
}

TEST_F(PipelineTest, StoredRolloutsGoAheadOfASessionStartOnce) {
  start();
  persistedConfig->set(settings::zavizeziFeatureRollouts, std::string("V"));
  // One event goes in and two come out: the stored value is turned into "_ssr" and placed ahead of
  // the session start.
  handle(event("_s"));
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"_ssr", "_s"}));
  ASSERT_TRUE(storedParameter(0, "_ffr"));
  EXPECT_EQ(*storedParameter(0, "_ffr")->stringValue(), "V");

  // The value equals the one already reported, so the event is dropped and the count stays at 2.
  handle(event("_ssr", {{"_ffr", Value("V")}}));
  EXPECT_EQ(storedNames().size(), 2u);
  // A changed value is stored and also replaces the persisted one, which later events then carry.
  handle(event("_ssr", {{"_ffr", Value("W")}}));
  EXPECT_EQ(storedNames().size(), 3u);
  EXPECT_EQ(persistedConfig->get(settings::zavizeziFeatureRollouts), "W");

  // This is the fourth event, index 3, after "_ssr", "_s" and the second "_ssr".
  handle(event("_ae"));
  ASSERT_TRUE(storedParameter(3, "_ffr"));
  EXPECT_EQ(*storedParameter(3, "_ffr")->stringValue(), "W");
}

TEST_F(PipelineTest, DefaultParameters) {
  start();
  // The parameters are set on the worker queue, so each call settles before the test looks at the
  // result.
  auto set = [&](std::optional<RawParameters> parameters) {
    controller->setDefaultEventParameters(std::move(parameters));
    settle(*controller);
  };
  // Turns "nothing persisted" into an empty dictionary, so both states compare alike.
  auto stored = [&] {
    return persistedConfig->get(settings::defaultEventParameters)
        .value_or(platform::plist::Dictionary{});
  };
  set(RawParameters{{"level", Value(std::int64_t{3})},
                    {"mode", Value("dark")},
                    {"items", Value(platform::plist::Array{})},
                    {"_bad", Value("x")}});
  // Two of the four survive: the array is no valid value and "_bad" no valid name. The valid ones
  // are kept even though others in the same call are refused.
  EXPECT_EQ(stored(), (platform::plist::Dictionary{{"level", Value(std::int64_t{3})},
                                                   {"mode", Value("dark")}}));
  EXPECT_TRUE(printed(23213));
  EXPECT_TRUE(printed(23214));
  // A single error is recorded for the call, although two parameters were refused.
  EXPECT_EQ(recordedErrorCodes(), std::vector<std::int64_t>{27});

  controller->logEventWithOrigin("app", true, "shop", {{"mode", Value("light")}}, clock.now(),
                                 true, false, false, nullptr, {});
  settle(*controller);
  ASSERT_TRUE(storedParameter(0, "level"));
  EXPECT_EQ(storedParameter(0, "level")->int64Value(), 3);
  EXPECT_EQ(*storedParameter(0, "mode")->stringValue(), "light") << "the event's own win";
  handleInternal(event("_x"));
  ASSERT_TRUE(storedParameter(1, "level")) << "internal events get them too";
  handleInternal(event("_err", {{"_err", Value(std::int64_t{2})}}));
  EXPECT_FALSE(storedParameter(2, "level")) << "but not error events";

  set(RawParameters{{"mode", RawValue::nullObject()}});
  // A call merges into what is stored: the null removes "mode", and "level", which the call does
  // not mention, stays. No dictionary at all, as in the next call, clears everything.
  EXPECT_EQ(stored(), (platform::plist::Dictionary{{"level", Value(std::int64_t{3})}}));
  set(std::nullopt);
  EXPECT_TRUE(stored().empty());

  RawParameters many;
  for (int i = 0; i < 101; ++i) {
    char name[8];
    // The zero padding makes alphabetical order follow the number, so "p100" is certain to be the
    // last of the 101 names.
    std::snprintf(name, sizeof name, "p%03d", i);
    many[name] = Value(std::int64_t{i});
  }
  set(many);
  EXPECT_EQ(stored().size(), 100u);
  EXPECT_FALSE(stored().contains("p100")) << "the alphabetically last goes";
  EXPECT_EQ(recordedErrorCodes().back(), 26);

  controller->setEnabled(false);
  set(std::nullopt);
  EXPECT_TRUE(printed(23211));
  // With collection off the request to clear is refused with a message, and the 100 parameters
  // remain.
  EXPECT_EQ(stored().size(), 100u);
}

TEST_F(PipelineTest, EventEditing) {
  auto editing = std::make_shared<ScriptedEditing>();
  // Put into the script before the start, so the controller has the editing program when it
  // handles its first event.
  scripted->script->editing = editing;
  start();

  editing->fail = true;
  handle(event("shop"));
  EXPECT_EQ(storedNames(), std::vector<std::string>{"shop"}) << "stored once, unedited";
  EXPECT_TRUE(printed(23223));

  editing->fail = false;
  editing->renameTo = "purchase_done";
  APMEditEvent made;
  made.name = "made_here";
  made.timestamp = clock.now();
  APMEditEvent fromSibling = made;
  // This parameter names the origin the created event is stored under. Without it, as for
  // "made_here" above, the origin is "app".
  fromSibling.parameters["_o"] = Value("zrc");
  editing->created = {made, fromSibling};
  handle(event("shop"));
  auto events = storedEvents();
  // One from the failed run, then the edited event and the two created ones. The renamed event
  // replaces "shop" and is not stored beside it.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].name(), "purchase_done");
  EXPECT_EQ(events[2].name(), "made_here");
  EXPECT_EQ(events[2].origin(), "app");
  EXPECT_EQ(events[3].origin(), "zrc");
}

TEST_F(PipelineTest, BlockedEventsReportOnlyWhileNoBlocklistSwitchIsOn) {
  scripted->script->blocklist = {"shop", "_err"};
  start();
  handle(event("shop"));
  EXPECT_TRUE(storedEvents().empty());
  // The event is gone, but the block itself is recorded as an error.
  EXPECT_EQ(recordedErrorCodes(), std::vector<std::int64_t>{11});
  // Reporting a block makes an error, so a blocked error event that reported its own block would
  // lead to another one. The list must stay as it was.
  handle(event("_err", {{"_err", Value(std::int64_t{11})}}));
  EXPECT_EQ(recordedErrorCodes(), std::vector<std::int64_t>{11}) << "a blocked error makes no new error";

  setting("measurement.upload.blacklist_internal", "1");
  // The event is still blocked, but with the switch on nothing is recorded for it.
  handle(event("shop"));
  EXPECT_EQ(recordedErrorCodes().size(), 1u);
}

// The application in the background, with a session the test expires.
class BackgroundReporters final : public DefaultReporterServices {
 public:
  class InactiveScreens final : public ScreenViewReporter {
   public:
    // This answer is what puts the application in the background for the controller.
    bool isAppActive() override { return false; }
    RawParameters screenParameters() override { return {}; }
    void trackScreenWithParameters(const RawParameters&, double) override {}
    void setScreenName(std::optional<std::string>, std::optional<std::string>) override {}
  };
  class Session final : public SessionReporter {
   public:
    // Keeps a reference to its owner, so the reporters must outlive the sessions they make. The
    // test holds them in a shared pointer for that.
    explicit Session(BackgroundReporters& owner) : owner_(owner) {}
    void setReportingEnabled(bool) override {}
    void setTimeoutSessionInterval(double) override {}
    bool isSessionExpired() override { return owner_.expired; }
    void extendSession() override { ++owner_.extended; }

   private:
    BackgroundReporters& owner_;
  };

  ScreenViewReporter& screenViewReporter() override { return screens; }
  std::shared_ptr<SessionReporter> makeSessionReporter(APMPersistedConfig&) override {
    return std::make_shared<Session>(*this);
  }
  // Counts the starts made in the background and ignores others, so the check also proves that the
  // flag was passed on.
  void reportSessionStart(APMMeasurement&, double, bool appInBackground) override {
    if (appInBackground) ++startedInBackground;
  }

  InactiveScreens screens;
  // Atomic because the test thread and the worker queue share them: the test sets expired, the
  // worker raises the two counts.
  std::atomic<bool> expired = false;
  std::atomic<int> extended = 0;
  std::atomic<int> startedInBackground = 0;
};

TEST_F(PipelineTest, ExtendSessionInTheBackground) {
  auto reporters = std::make_shared<BackgroundReporters>();
  services.reporters = reporters;
  start();
  handle(event("shop", {{"extend_session", Value(std::int64_t{1})}}));
  EXPECT_EQ(reporters->extended, 1);
  // Any value but 1 is no request to extend: a message is printed and the session is left alone.
  handle(event("shop", {{"extend_session", Value(std::int64_t{2})}}));
  EXPECT_TRUE(printed(23179));
  EXPECT_EQ(reporters->extended, 1);

  onWorker([&] {
    // The first three belong to the session. "level" is an ordinary property and is there to show
    // that the clean-up does not take too much.
    for (std::string name : {"_sid", "_sno", "_se", "level"}) {
      ASSERT_TRUE(database->updateUserAttribute(
          *APMUserAttribute::initWithOrigin("auto", name, APMValue::initWithInt64(1), clock.now()),
          nullptr));
    }
  });
  reporters->expired = true;
  handle(event("shop", {{"extend_session", Value(std::int64_t{1})}}));
  EXPECT_EQ(reporters->startedInBackground, 1) << "an expired session starts anew";
  // Of the four properties written above the three of the session are deleted and "level" remains.
  // "_fot" is left out of the count because it is not one of those written here.
  EXPECT_EQ(integers("SELECT count(*) FROM user_attributes WHERE name != '_fot'").at(0), 1)
      << "the session's properties go with it";
  // All three events are stored, including the one whose extend_session value was refused.
  EXPECT_EQ(storedEvents().size(), 3u);
}

TEST_F(PipelineTest, InternalEventsReachListenersAsHandled) {
  start();
  // With debug mode on, events are marked realtime while they are handled, not when they are made.
  monitor->setDebugModeEnabled(true);
  std::vector<bool> realtime;
  analytics->addLogEventListener(
      [&](const APMEvent& event) { realtime.push_back(event.isRealtime()); });
  handleInternal(event("_x"));
  // The listener fills the vector on another queue, so it has to have run before the vector is
  // read.
  passListeners();
  EXPECT_EQ(realtime, std::vector<bool>{true}) << "flags set while storing are seen";
}

}  // namespace
}  // namespace measurement::testing
