/*
 * Tests the fetch of a conversion value from a scripted network and its hand-over to a fake of the
 * platform's update service. A fetch started on the controller's worker queue posts a request to
 * "/skan"; an accepted answer goes to the updater, and the outcome is logged as a "_skan" event
 * that a later upload carries. Failures arm a retry alarm, and a finished upload arms a delay
 * alarm. Persisted settings, the clock and the controller's pending-request flag are shared by
 * these steps, so tests set them before fetching and settle the queue before checking.
 */
#include "ReporterServicesFixture.h"

#include "measurement/engine/APMAlarm.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/MeasurementServices.h"
#include "measurement/engine/testing/FakeNetwork.h"
#include "measurement/reporters/APMAdExposureReporter.h"
#include "measurement/reporters/APMMeasurementSKAN.h"
#include "measurement/reporters/APMSessionReporter.h"
#include "measurement/reporters/MeasurementReporterServices.h"

#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMIdentity.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/wire/APMPBMessages.h"

#include "platform/foundation/Gzip.h"
#include "platform/storekit/PostbackConversionValue.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace measurement::testing {
namespace {

using platform::storekit::AdNetworkError;
using platform::storekit::CoarseConversionValue;
using Response = APMPBSkAdNetworkConversionValueResponse;
using Request = APMPBSkAdNetworkConversionValueRequest;

// The ad network's update: records the values and answers with the error
// set, later and from a thread of its own, as the platform does.
class FakeConversionValueUpdater final : public platform::storekit::PostbackConversionValueUpdater {
 public:
  // One recorded update. The defaulted comparison lets whole call lists be compared in an
  // expectation.
  struct Call {
    std::int32_t fine;
    CoarseConversionValue coarse;
    bool lock;
    bool operator==(const Call&) const = default;
  };

  void updatePostbackConversionValue(std::int32_t fineValue, CoarseConversionValue coarseValue,
                                     bool lockWindow, Completion completion) override {
    std::optional<AdNetworkError> error;
    {
      // The lock covers only the recording and the copy of the error. It is released before the
      // completion runs, so a completion may call back into this fake without deadlocking.
      std::lock_guard lock(mutex_);
      calls_.push_back({fineValue, coarseValue, lockWindow});
      error = error_;
    }
    // The completion runs on another thread, yet the join holds the caller until it returns. A
    // completion that waited synchronously for the caller's queue would therefore deadlock.
    std::thread([completion = std::move(completion), error] { completion(error); }).join();
  }

  void setError(std::optional<AdNetworkError> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }
  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::optional<AdNetworkError> error_;
};

// The parts of an answer; each absent field is left out of the message.
struct Answer {
  // The defaults make an answer that is accepted as it stands: status 1, fine value 5, a result
  // good for another minute and an event a second old. Tests change only the part they are about,
  // and serve({}) uses it untouched.
  std::optional<std::int32_t> status = 1;
  std::optional<std::string> model;
  std::optional<std::int32_t> fine = 5;
  std::optional<std::int32_t> coarse;
  std::optional<bool> lock;
  // Relative to now, in milliseconds.
  std::optional<std::int64_t> resultTime = 60'000;
  std::optional<std::int64_t> eventTime = -1'000;
  std::optional<std::int64_t> backoff;

  Answer& withStatus(std::optional<std::int32_t> value) { status = value; return *this; }
  Answer& withModel(std::string value) { model = std::move(value); return *this; }
  Answer& withFine(std::optional<std::int32_t> value) { fine = value; return *this; }
  Answer& withCoarse(std::int32_t value) { coarse = value; return *this; }
  Answer& withLock(bool value) { lock = value; return *this; }
  Answer& withResultTime(std::optional<std::int64_t> value) { resultTime = value; return *this; }
  Answer& withEventTime(std::optional<std::int64_t> value) { eventTime = value; return *this; }
  Answer& withBackoff(std::int64_t value) { backoff = value; return *this; }
};

// A measurement controller of this test with the reporter services, a
// scripted network, the fake update registered and the switch on; first
// opened an hour ago.
class ConversionValueTest : public ReporterServicesFixture {
 protected:
  // The order matters: the switch, the updater class and the stored first open are in place before
  // the controller is made, so its start-up already sees them. A first open an hour ago also puts
  // the tests in the first postback window unless they move it.
  ConversionValueTest() {
    setSetting("measurement.skan.update_conversion_value_enabled", "1");
    // The factory returns the test's own updater, so the calls made through the class registry can
    // be read back from it.
    classes.registerClass(std::string(platform::storekit::kPostbackConversionValueUpdaterClass),
                          [this] {
                            return std::shared_ptr<platform::storekit::PostbackConversionValueUpdater>(
                                updater);
                          });
    firstOpenedAnHourAgo();
    controller = makeController();
    skan = reporters->conversionValues(*controller);
    // What the start-up logged.
    takeEvents();
    takeCodes();
  }

  // Lets go of both while the base fixture's clock, settings and class registry still exist, the
  // conversion values before the controller they were made for.
  ~ConversionValueTest() override {
    skan.reset();
    controller.reset();
  }

  // Hides the base fixture's function of the same name, hence the qualified call at the end. It
  // adds the recording of events and the test host that the "/skan" path is appended to.
  std::shared_ptr<APMMeasurement> makeController() {
    MeasurementReporterServices::Environment reporting = reportingEnvironment();
    // Recorded, then stored as the controller's own road would.
    reporting.sessions.handleInternalEventOnWorkerQueue = [this](APMMeasurement& controller,
                                                                 const APMEvent& event) {
      RawParameters parameters = rawParameters(event.parameters());
      // Drops the origin from the parameters, since eventText() is already given it separately.
      parameters.erase("_o");
      record(eventText(event.origin(), event.name(), parameters));
      // The controller is handed a copy because the event arrives here as const.
      APMEvent handled = event;
      controller.handleInternalEventOnWorkerQueue(handled);
    };
    MeasurementServices services = networkServices();
    services.endpoints.conversionValueBase = "https://conversion.test";
    return ReporterServicesFixture::makeController(std::move(reporting), std::move(services));
  }

  // Starts a fetch and waits for its answer to be handled.
  void fetch() {
    onWorkerQueue([this] { skan->fetchSKANCV(); });
    settle();
  }
  // Moves the clock on and waits for what became due on the worker queue.
  void advanceAndSettle(double seconds) {
    clock.advance(seconds);
    settle();
  }

  std::int64_t nowMillis() { return measurement::millisecondsFromSeconds(clock.now()); }

  // Turns the offsets into absolute times using the clock at the moment of encoding, not of
  // serving: an event time of -1'000 becomes one second before now. An answer built before the
  // clock is advanced therefore ages with it. If encoding fails the body is empty, which the code
  // under test treats as an answer without content.
  Bytes encoded(const Answer& answer) {
    Response message;
    const std::int64_t now = nowMillis();
    if (answer.status) apmProtoSetInt32(message, Response::kStatus, *answer.status);
    if (answer.model) apmProtoSetString(message, Response::kModel, *answer.model);
    if (answer.fine) apmProtoSetInt32(message, Response::kFineValue, *answer.fine);
    if (answer.coarse) apmProtoSetInt32(message, Response::kCoarseValue, *answer.coarse);
    if (answer.lock) apmProtoSetBool(message, Response::kLockWindow, *answer.lock);
    if (answer.resultTime)
      apmProtoSetInt64(message, Response::kResultTimeMillis, now + *answer.resultTime);
    if (answer.eventTime)
      apmProtoSetInt64(message, Response::kEventTimeMillis, now + *answer.eventTime);
    if (answer.backoff) apmProtoSetInt64(message, Response::kUpdateBackoffMillis, *answer.backoff);
    return message.protoBuffer().value_or(Bytes{});
  }
  void serve(const Answer& answer) { network->setAnswer("/skan", reply(200, encoded(answer))); }

  // Counts since the start of the test, not since the last check, so expectations in one test add
  // up.
  std::size_t skanRequests() { return requestsTo("/skan").size(); }
  // The alarm may not exist before the first failure, so a missing one counts as not armed.
  bool retryArmed() { return skan->SKANRetryAlarm() && skan->SKANRetryAlarm()->hasActiveTimer(); }

  std::shared_ptr<FakeConversionValueUpdater> updater =
      std::make_shared<FakeConversionValueUpdater>();
  std::shared_ptr<APMMeasurementSKAN> skan;
};

// Both window limits are inclusive: exactly 48 hours (172'800'000 ms) is still the first window,
// and exactly 35 days (3'024'000'000 ms) is still within the last. One millisecond more moves to
// the next state.
TEST_F(ConversionValueTest, PostbackWindowsCountFromTheFirstOpen) {
  struct Case {
    std::int64_t sinceFirstOpen;  // ms
    bool firstWindow;
    bool pastAll;
    double delay;  // the delay alarm's, when armed
  };
  const Case kCases[] = {
      {172'800'000, true, false, 20},
      {172'800'001, false, false, 120},
      {3'024'000'000, false, false, 120},
      {3'024'000'001, false, true, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sinceFirstOpen);
    // Moves the stored first open back instead of the clock forward, so no alarm comes due between
    // rows.
    persistedConfig->set(settings::firstOpenTimestampMilliseconds, nowMillis() - c.sinceFirstOpen);
    onWorkerQueue([&] {
      EXPECT_EQ(skan->isInFirstSKANPostbackWindow(), c.firstWindow);
      EXPECT_EQ(reporters->isInFirstSKANPostbackWindow(*controller), c.firstWindow);
      EXPECT_EQ(skan->isPastAllSKANPostbackWindows(), c.pastAll);
      EXPECT_EQ(skan->shouldFetchSKANConversionValue(), !c.pastAll);
      // Arms the delay alarm, 20 seconds in the first window and 120 in the later ones; past all
      // windows it arms none.
      reporters->scheduleSKANCVFetchAfterDataUpload(*controller);
    });
    APMAlarm* alarm = skan->SKANDelayAlarm();
    if (c.pastAll) {
      EXPECT_FALSE(alarm && alarm->hasActiveTimer());
    } else {
      ASSERT_TRUE(alarm);
      EXPECT_EQ(alarm->name(), "SKAN conversion value delay fetch");
      EXPECT_EQ(alarm->scheduledTimestamp(), clock.now() + c.delay);
    }
    // Without this the timer of the previous row would still be active in the last one, which
    // expects none.
    if (alarm) alarm->cancel();
  }
}

// The rows sit on the edges of each step: 16.1, 14.5, 14.0 and 13.7 each give a new version, and
// what is below 13.7, such as 13.6.9, gives "0".
TEST_F(ConversionValueTest, VersionFollowsTheSystem) {
  const std::pair<const char*, const char*> kCases[] = {
      {"16.1", "4.0"}, {"16.0", "3.0"}, {"14.6", "3.0"}, {"14.5", "2.2"},
      {"14.0", "2.1"}, {"13.7", "1.0"}, {"13.6.9", "0"}, {"12", "0"},
  };
  for (const auto& [system, version] : kCases) {
    processInfo.setSystemVersion(system);
    onWorkerQueue([&, system = system, version = version] { EXPECT_EQ(skan->SKANVersion(), version) << system; });
  }
}

TEST_F(ConversionValueTest, FetchPostsTheRequestAndHandsTheValueToThePlatform) {
  // A recognisable earlier value: it must be sent in the request and then be replaced by the event
  // time of the answer.
  persistedConfig->set(settings::SKANEvaluationEventTimeMillis, 111);
  // Older than the answer's event time of one second ago, so the answer is not refused as
  // outdated.
  persistedConfig->set(settings::lastUploadedEventTimestampMillis, nowMillis() - 5'000);
  // The setting is in milliseconds, while the request's timeout is checked in seconds: 45000
  // becomes 45.
  setSetting("measurement.network.network_timeout", "45000");
  serve(Answer().withModel("m1").withFine(63).withCoarse(2).withLock(true).withBackoff(7'200'000));
  // Taken before the fetch to match what serve() encoded; both read the same clock, which nothing
  // advances in this test.
  const std::int64_t eventTime = nowMillis() - 1'000;
  fetch();

  auto requests = network->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].url, "https://conversion.test/skan");
  EXPECT_EQ(requests[0].headers, (HTTPHeaders{{"Accept-Encoding", "gzip"}}));
  EXPECT_FALSE(requests[0].usingBackgroundSession);
  EXPECT_EQ(requests[0].timeout, 45);
  auto request = Request::initWithBuffer(requests[0].body);
  ASSERT_TRUE(request);
  EXPECT_EQ(apmProtoGetInt64(*request, Request::kLibraryVersion),
            APMIdentity::measurementLibraryVersion());
  EXPECT_EQ(apmProtoGetString(*request, Request::kAppId), identity->appID());
  EXPECT_EQ(apmProtoGetString(*request, Request::kAppInstanceId), identity->appInstanceID());
  EXPECT_EQ(apmProtoGetString(*request, Request::kSkanVersion), "4.0");
  EXPECT_EQ(apmProtoGetInt64(*request, Request::kEvaluationEventTimeMillis), 111);
  EXPECT_EQ(apmProtoGetInt64(*request, Request::kLastUploadedEventTimestampMillis),
            nowMillis() - 5'000);

  // Coarse value 2 in the answer reaches the platform as Medium, with the fine value and the lock
  // passed on unchanged.
  EXPECT_EQ(updater->calls(),
            (std::vector<FakeConversionValueUpdater::Call>{{63, CoarseConversionValue::Medium, true}}));
  EXPECT_EQ(persistedConfig->get(settings::SKANEvaluationEventTimeMillis), eventTime);
  EXPECT_EQ(persistedConfig->get(settings::SKANEvaluationUpdateBackoffMillis), 7'200'000);
  EXPECT_EQ(takeEvents(), std::vector<std::string>{
                              "auto:_skan(_skanc=2,_skane=" + std::to_string(eventTime) +
                              ",_skanf=63,_skanl=1,_skanm=m1)"});
  EXPECT_TRUE(tookCode(23248));
  // Both flags must be clear again after success, as either one left set would hold back later
  // fetches.
  EXPECT_FALSE(skan->isSKANRequestInProgress());
  EXPECT_FALSE(controller->isNetworkRequestPending());
  // Only failures count, so an accepted answer leaves the count at zero.
  EXPECT_EQ(skan->SKANRetryCount(), 0);
}

TEST_F(ConversionValueTest, BodiesAreInflatedWhenTheServiceSaysGzip) {
  struct Case {
    const char* encoding;
    bool gzipped;
  };
  // Only the spelling "GZip" comes with a compressed body here. With "gzip", as with no header,
  // the body is plain and must be read as it is.
  const Case kCases[] = {{nullptr, false}, {"GZip", true}, {"gzip", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.encoding ? c.encoding : "none");
    Bytes body = encoded(Answer().withFine(9));
    if (c.gzipped) body = platform::dul_dataByGzippingData(body).value();
    HTTPHeaders headers;
    if (c.encoding) headers["Content-Encoding"] = c.encoding;
    network->setAnswer("/skan", reply(200, body, headers));
    fetch();
    // Stops the test here if no update arrived, because back() on an empty list is undefined.
    ASSERT_FALSE(updater->calls().empty());
    EXPECT_EQ(updater->calls().back().fine, 9);
    // The answer's event time is now the evaluated one, so the next is
    // not refused as outdated.
    persistedConfig->set(settings::lastUploadedEventTimestampMillis, 0);
  }
  // Every row expects the same fine value 9, so only the total shows that each row made an update
  // of its own.
  EXPECT_EQ(updater->calls().size(), 3u);
}

// Separates answers that are final from those worth asking for again. Unusable content (an empty
// or unreadable body, no value, a fine value of 64 or -1) is dropped, and so is status 2. Missing
// or stale times, a missing or unknown status and failed requests arm the retry alarm.
TEST_F(ConversionValueTest, AnswersAreAcceptedOrRetriedOrDropped) {
  struct Case {
    const char* name;
    FakeNetwork::Answer answer;
    std::optional<std::int64_t> code;
    bool updated;
    bool retried;
  };
  // Encodes when the table is built. The offsets stay right for every row because the loop does
  // not advance the clock.
  auto ok = [this](const Answer& answer) { return reply(200, encoded(answer)); };
  // The literal in "garbage" is split because a hex escape takes in every hex digit that follows,
  // and "a" is one: joined, the last two bytes would become one.
  const Case kCases[] = {
      {"accepted", ok(Answer().withFine(63)), 23248, true, false},
      {"coarse alone", ok(Answer().withFine(std::nullopt).withCoarse(3)), 23248, true, false},
      {"no event time", ok(Answer().withEventTime(std::nullopt)), 23244, false, true},
      {"no fine or coarse", ok(Answer().withFine(std::nullopt)), 23251, false, false},
      {"fine too large", ok(Answer().withFine(64)), 23245, false, false},
      {"fine negative", ok(Answer().withFine(-1)), 23245, false, false},
      {"no result time", ok(Answer().withResultTime(std::nullopt)), 23255, false, true},
      {"expired", ok(Answer().withResultTime(-1'000)), 23246, false, true},
      {"outdated", ok(Answer().withEventTime(-20'000)), 23247, false, true},
      {"nothing to update", ok(Answer().withStatus(2)), std::nullopt, false, false},
      {"no status", ok(Answer().withStatus(std::nullopt)), std::nullopt, false, true},
      {"unknown status", ok(Answer().withStatus(3)), std::nullopt, false, true},
      {"empty body", reply(200), 23242, false, false},
      {"garbage", reply(200, bytesOf("\x12\x05" "a")), 23243, false, false},
      {"server error", reply(500), 23241, false, true},
      {"transport error", transportError(), 23241, false, true},
      {"not started", notStarted(), 23241, false, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The line between fresh and outdated: an event one second old is newer than this and passes,
    // while the 20 second old one of "outdated" is refused.
    persistedConfig->set(settings::lastUploadedEventTimestampMillis, nowMillis() - 10'000);
    const std::size_t callsBefore = updater->calls().size();
    // Clears the codes of earlier rows, so that a code found below belongs to this answer.
    takeCodes();
    network->setAnswer("/skan", c.answer);
    fetch();
    const auto codes = takeCodes();
    // Rows without a code state no expectation about codes; they are judged by the update, the
    // retry and the flags alone.
    if (c.code) {
      EXPECT_NE(std::find(codes.begin(), codes.end(), *c.code), codes.end());
    }
    EXPECT_EQ(updater->calls().size(), callsBefore + (c.updated ? 1 : 0));
    EXPECT_EQ(retryArmed(), c.retried);
    EXPECT_EQ(skan->SKANRetryCount(), c.retried ? 1 : 0);
    EXPECT_FALSE(skan->isSKANRequestInProgress());
    EXPECT_FALSE(controller->isNetworkRequestPending());
    // Undoes what the row left behind. An alarm still armed or a count carried over would break
    // the next row, which expects a count of exactly 0 or 1.
    if (skan->SKANRetryAlarm()) skan->SKANRetryAlarm()->cancel();
    onWorkerQueue([this] { skan->stopProcessingSKANResponseAndResetRetryCount(); });
    persistedConfig->set(settings::SKANEvaluationUpdateBackoffMillis, 0);
  }
}

TEST_F(ConversionValueTest, RetriesStopAtTheLimit) {
  network->setAnswer("/skan", reply(500));
  fetch();
  // The first fetch has already failed once. Each of the four rounds lets the alarm fire and adds
  // one failure, which makes five requests; the fifth failure logs the limit code and arms no
  // further alarm.
  for (int failure = 1; failure < 5; ++failure) {
    SCOPED_TRACE(failure);
    ASSERT_TRUE(retryArmed());
    // A fixed interval, no doubling.
    EXPECT_EQ(skan->SKANRetryAlarm()->scheduledTimestamp(), clock.now() + 120);
    EXPECT_FALSE(tookCode(23250));
    advanceAndSettle(120);
  }
  EXPECT_EQ(skanRequests(), 5u);
  EXPECT_EQ(skan->SKANRetryCount(), 5);
  EXPECT_TRUE(tookCode(23250));
  EXPECT_FALSE(retryArmed());

  // A 304 ends the failures.
  network->setAnswer("/skan", reply(304));
  fetch();
  EXPECT_EQ(skan->SKANRetryCount(), 0);
  EXPECT_FALSE(retryArmed());
}

TEST_F(ConversionValueTest, DuringABackoffTheSecondFailureIsTheLast) {
  // The backoff is measured from the evaluated event time: one second of the 24 hours (86'400'000
  // ms) has passed, so the limit is cut to 1.
  persistedConfig->set(settings::SKANEvaluationEventTimeMillis, nowMillis() - 1'000);
  persistedConfig->set(settings::SKANEvaluationUpdateBackoffMillis, 86'400'000);
  onWorkerQueue([this] { EXPECT_EQ(skan->SKANFetchRetryLimit(), 1); });
  network->setAnswer("/skan", reply(500));
  fetch();
  EXPECT_TRUE(retryArmed());
  // The single retry allowed. Its failure makes the second request the last one.
  advanceAndSettle(120);
  EXPECT_TRUE(tookCode(23250));
  EXPECT_FALSE(retryArmed());
  EXPECT_EQ(skanRequests(), 2u);

  // Once it has run out the configured limits apply again: the first
  // window's and, after it, the later one.
  setSetting("measurement.skan.first_window.cv_fetch_retry_limit", "6");
  setSetting("measurement.skan.cv_fetch_retry_limit", "2");
  // The event was evaluated one second before the test began and the clock has since moved 120
  // seconds, so a backoff of one second is over.
  persistedConfig->set(settings::SKANEvaluationUpdateBackoffMillis, 1'000);
  onWorkerQueue([this] { EXPECT_EQ(skan->SKANFetchRetryLimit(), 6); });
  // One millisecond past the first window's 48 hours, which switches from the limit of 6 to that
  // of 2.
  persistedConfig->set(settings::firstOpenTimestampMilliseconds, nowMillis() - 172'800'001);
  onWorkerQueue([this] { EXPECT_EQ(skan->SKANFetchRetryLimit(), 2); });
}

// Each row takes away one condition and leaves the others met, so the row shows that this
// condition alone is enough to stop the fetch.
TEST_F(ConversionValueTest, NothingIsFetchedWithoutTheFeature) {
  struct Case {
    const char* name;
    const char* system;
    bool switchOn;
    bool updateService;
  };
  const Case kCases[] = {
      {"system 16.0", "16.0", true, true},
      {"switch off", "17.5", false, true},
      {"no update service", "17.5", true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    processInfo.setSystemVersion(c.system);
    setSetting("measurement.skan.update_conversion_value_enabled", c.switchOn ? "1" : "0");
    // Nothing registers the class again, so this row has to stay last or later rows would lack the
    // service too.
    if (!c.updateService)
      classes.unregisterClass(platform::storekit::kPostbackConversionValueUpdaterClass);
    onWorkerQueue([this] {
      EXPECT_FALSE(skan->shouldFetchSKANConversionValue());
      skan->scheduleSKANCVFetchAfterDataUpload();
    });
    // Calls the fetch directly as well, since it must refuse on its own and not rely on callers
    // having asked first.
    fetch();
    EXPECT_EQ(skanRequests(), 0u);
    // Not merely idle: scheduling must not even have created the alarm.
    EXPECT_FALSE(skan->SKANDelayAlarm());
  }
}

TEST_F(ConversionValueTest, AFetchWaitsForOtherRequestsAndForTheNetwork) {
  // Stands for a request of the controller's own, such as an upload. The fetch gives up with a
  // code and is not remembered for later.
  controller->setIsNetworkRequestPending(true);
  fetch();
  EXPECT_TRUE(tookCode(23240));
  EXPECT_EQ(skanRequests(), 0u);
  controller->setIsNetworkRequestPending(false);

  // Offline: the fetch runs once reachability reports the network back
  // (the network tells the controller while an upload waits for it).
  network->setNetworkConnected(false);
  // Unlike the refusal above, a fetch made offline is remembered in a flag and caught up on.
  fetch();
  EXPECT_TRUE(skan->fetchSKANWhenNetworkConnected());
  EXPECT_EQ(skanRequests(), 0u);
  serve({});
  // A report that reachability changed is not enough while the network is still down; the
  // remembered fetch must survive it.
  controller->reachabilityDidChange();
  settle();
  EXPECT_EQ(skanRequests(), 0u);
  network->setNetworkConnected(true);
  controller->reachabilityDidChange();
  settle();
  EXPECT_EQ(skanRequests(), 1u);
  EXPECT_FALSE(skan->fetchSKANWhenNetworkConnected());
  EXPECT_EQ(updater->calls().size(), 1u);

  // A request in flight keeps a second one back.
  network->holdCompletions(true);
  // Puts the mark of the last upload back to the beginning, so that the answer served again is not
  // refused as outdated.
  persistedConfig->set(settings::lastUploadedEventTimestampMillis, 0);
  fetch();
  EXPECT_TRUE(skan->isSKANRequestInProgress());
  EXPECT_TRUE(controller->isNetworkRequestPending());
  fetch();
  // Two requests in all: the one after the reconnection and the one now held. The second fetch of
  // this pair is refused, and the final count of two updates shows that it is not made up for
  // after the release.
  EXPECT_EQ(skanRequests(), 2u);
  network->releaseCompletions();
  settle();
  EXPECT_FALSE(skan->isSKANRequestInProgress());
  EXPECT_EQ(updater->calls().size(), 2u);
}

TEST_F(ConversionValueTest, ActivationAndTheDelayAlarmFetch) {
  // No "_skan", so no upload comes between.
  updater->setError(AdNetworkError{"OtherDomain", 1});
  serve({});
  // Becoming active fetches at once, with no delay alarm in between.
  controller->handleAppDidBecomeActiveEvent();
  settle();
  EXPECT_EQ(skanRequests(), 1u);

  persistedConfig->set(settings::lastUploadedEventTimestampMillis, 0);
  onWorkerQueue([this] { reporters->scheduleSKANCVFetchAfterDataUpload(*controller); });
  // One second short of the first window's 20 second delay; the next step reaches it exactly and
  // the fetch runs.
  advanceAndSettle(19);
  EXPECT_EQ(skanRequests(), 1u);
  advanceAndSettle(1);
  EXPECT_EQ(skanRequests(), 2u);
  EXPECT_EQ(updater->calls().size(), 2u);
}

// Both parts of the error must match: the rows with the right domain but code 3, and with code 10
// but another domain, log no event and leave code 23249 instead.
TEST_F(ConversionValueTest, OnlyTheToleratedPlatformErrorStillLogsTheEvent) {
  struct Case {
    std::optional<AdNetworkError> error;
    bool logged;
  };
  const Case kCases[] = {
      {AdNetworkError{"SKANErrorDomain", 10}, true},
      {AdNetworkError{"SKANErrorDomain", 3}, false},
      {AdNetworkError{"OtherDomain", 10}, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error->domain + std::to_string(c.error->code));
    updater->setError(c.error);
    persistedConfig->set(settings::lastUploadedEventTimestampMillis, 0);
    // Encoded anew for each row with only a fine value, so the expected event has no coarse value,
    // lock or model.
    serve(Answer().withFine(4));
    fetch();
    const auto events = takeEvents();
    if (c.logged) {
      ASSERT_EQ(events.size(), 1u);
      // Only the fields the answer had.
      EXPECT_EQ(events[0], "auto:_skan(_skane=" + std::to_string(nowMillis() - 1'000) +
                               ",_skanf=4)");
      EXPECT_FALSE(tookCode(23249));
    } else {
      EXPECT_TRUE(events.empty());
      EXPECT_TRUE(tookCode(23249));
    }
  }
}

// Builds reporter services without the recording entry that the fixture installs. The event must
// then reach the controller by itself, so it is looked for in the database and the fixture's
// record stays empty.
TEST_F(ConversionValueTest, WithoutAnEntryGivenTheEventTakesTheControllersRoad) {
  MeasurementReporterServices::Environment reporting;
  reporting.clock = &clock;
  reporting.classes = &classes;
  reporting.sessions.processInfo = &processInfo;
  reporting.sessions.configuration = [this] { return configuration.defaultRemoteConfig(); };
  MeasurementReporterServices own(std::move(reporting));
  auto values = own.conversionValues(*controller);
  serve(Answer().withFine(7));
  onWorkerQueue([&] { values->fetchSKANCV(); });
  settle();
  ASSERT_EQ(updater->calls().size(), 1u);
  EXPECT_TRUE(takeEvents().empty());

  std::vector<std::string> stored;
  // The database is read on the worker queue, where the controller uses it. A failed ASSERT leaves
  // only this block, not the test; the list then stays empty and the last expectation fails too.
  onWorkerQueue([&] {
    auto database = controller->database();
    auto fingerprint = database->nextMetadataFingerprintToProcess(nullptr);
    ASSERT_TRUE(fingerprint);
    // The callback accepts every row, so all raw events of that fingerprint are read.
    auto rows = database->rawEventsWithMetadataFingerprint(
        *fingerprint, nullptr, [](std::size_t, const SqliteRecord&) { return true; });
    ASSERT_TRUE(rows);
    for (const auto& row : *rows) stored.push_back(row.rawEvent().name());
  });
  EXPECT_NE(std::find(stored.begin(), stored.end(), "_skan"), stored.end());
}

// Follows the whole round: a successful upload clears the failures and arms the delay alarm, the
// alarm fetches and updates the value, and the resulting event leaves with the next upload.
TEST_F(ConversionValueTest, AnUploadThatEmptiesTheQueueLeadsToTheUpdateAndTheNextCarriesIt) {
  network->setAnswer("/skan", reply(500));
  fetch();
  EXPECT_EQ(skan->SKANRetryCount(), 1);
  // Cancelling the alarm does not reset the count, which stays 1 until the upload succeeds, and it
  // leaves the delay alarm as the only one to fire below.
  skan->SKANRetryAlarm()->cancel();

  // One queued bundle and nothing else waiting; a configuration fetched
  // just now.
  onWorkerQueue([this] {
    auto database = controller->database();
    // Leaves the inserted bundle as the only thing to upload. Raw events kept from the start-up
    // would also turn up in the second upload, which is expected to carry "_skan" alone.
    database->store()->executeSQL("DELETE FROM raw_events", nullptr);
    database->updateRemoteConfigSuccessfulTimestamp(clock.now(), nullptr);
    APMPBMeasurementBundle bundle;
    apmProtoSetString(bundle, APMPBMeasurementBundle::kAppId, std::string(kAppID));
    apmProtoSetInt64(bundle, APMPBMeasurementBundle::kStartTimestampMillis, nowMillis());
    apmProtoSetInt64(bundle, APMPBMeasurementBundle::kEndTimestampMillis, nowMillis());
    Error error;
    EXPECT_TRUE(database->insertBundle(bundle, false, &error)) << error.debugDescription();
  });
  // Evaluated after the uploaded bundle's events.
  serve(Answer().withFine(21).withCoarse(3).withResultTime(600'000).withEventTime(10'000));
  onWorkerQueue([this] { controller->uploadData(); });
  settle();
  EXPECT_EQ(requestsTo("/a").size(), 1u);
  // The upload's success ends the failures, and the delay runs.
  EXPECT_EQ(skan->SKANRetryCount(), 0);
  ASSERT_TRUE(skan->SKANDelayAlarm());
  EXPECT_EQ(skan->SKANDelayAlarm()->scheduledTimestamp(), clock.now() + 20);
  // At this point the value fetch is only scheduled; nothing has reached the platform yet.
  EXPECT_TRUE(updater->calls().empty());

  advanceAndSettle(20);
  // The answer had no lock, which the platform receives as false, and coarse value 3 arrives as
  // High.
  EXPECT_EQ(updater->calls(),
            (std::vector<FakeConversionValueUpdater::Call>{{21, CoarseConversionValue::High, false}}));

  // The next upload carries the event.
  onWorkerQueue([this] { controller->uploadData(); });
  settle();
  const auto uploads = requestsTo("/a");
  ASSERT_EQ(uploads.size(), 2u);
  auto batch = APMPBMeasurementBatch::initWithBuffer(uploads.back().body);
  ASSERT_TRUE(batch);
  std::vector<std::string> uploaded;
  for (const auto& bundle :
       apmProtoGetMessageArray<APMPBMeasurementBundle>(*batch, APMPBMeasurementBatch::kBundles)) {
    for (const auto& event :
         apmProtoGetMessageArray<APMPBEvent>(bundle, APMPBMeasurementBundle::kEvents)) {
      // An event without a name becomes an empty string, which makes the comparison below fail
      // instead of being passed over.
      uploaded.push_back(apmProtoGetString(event, APMPBEvent::kName).value_or(""));
    }
  }
  EXPECT_EQ(uploaded, std::vector<std::string>{"_skan"});
}

}  // namespace
}  // namespace measurement::testing
