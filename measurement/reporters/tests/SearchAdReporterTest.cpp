/*
 * Checks how the Search Ad reporter asks for an attribution token, posts it, and turns the reply
 * into at most one campaign event. The fixture wires a settable token source, a local HTTPS server
 * and two queues on a manual clock into each reporter it makes. A start puts work on the worker
 * queue, the request goes over the real network client, and its answer is handled on a second
 * queue, so tests call settle() before they look at results. Retry count, last attempt time and
 * recorded answer live in the persisted config, which outlasts a reporter and decides whether the
 * next one may be made.
 */
#include "SessionsFixture.h"

#include "measurement/reporters/APMSearchAdReporter.h"
#include "measurement/reporters/MeasurementReporterServices.h"

#include "measurement/engine/CurlNetwork.h"
#include "platform/httpserver/LocalHTTPServer.h"
#include "measurement/foundation/APMPersistedConfig.h"

#include "platform/attribution/Attribution.h"
#include "platform/dispatch/SerialQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <any>
#include <barrier>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace measurement::testing {
namespace {

using platform::httpserver::LocalHTTPServer;
using ::testing::EndsWith;
using Events = std::vector<std::string>;

// A token source whose answer the test sets.
class FakeAttribution final : public platform::attribution::AAAttribution {
 public:
  // Both methods take the lock, so a test can change the answer while a queue's thread is asking
  // for it.
  platform::Result<std::string> attributionToken() override {
    std::lock_guard lock(mutex_);
    return answer_;
  }
  void setAnswer(platform::Result<std::string> answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }

 private:
  std::mutex mutex_;
  // A success by default; AttributedInstallLogsOneCampaignEvent expects this very text back as the
  // request body.
  platform::Result<std::string> answer_{std::string("token-1")};
};

constexpr double kDay = 86'400;
// The campaign is a JSON number and the keyword a JSON string, so the event expected from this
// reply covers reading both kinds.
constexpr std::string_view kAttributed =
    R"({"attribution":true,"orgId":40669820,"campaignId":542370539,"adGroupId":542317095,)"
    R"("keywordId":"87675432","adId":542317136,"clickDate":"2020-04-08T17:17Z"})";

class SearchAdReporterTest : public SessionsFixture {
 protected:
  SearchAdReporterTest() {
    registerTokenSource();
    // The server is a member, so it is already constructed here and its port can be read.
    endpoints.searchAdAttributionBase = "https://127.0.0.1:" + std::to_string(server.port());
    server.setAnswer(std::string(APMSearchAdReporter::kAttributionPath),
                     LocalHTTPServer::Answer::withStatus(200, std::string(kAttributed)));
  }

  void registerTokenSource() {
    // Hands out the fixture's own source, so a later setAnswer() reaches reporters made earlier.
    // std::any gives back only the exact type stored, hence the pointer to the base class rather
    // than to the fake.
    classes.registerClass(std::string(platform::attribution::kAttributionClass), [this] {
      return std::any(std::shared_ptr<platform::attribution::AAAttribution>(tokens));
    });
  }

  std::shared_ptr<APMSearchAdReporter> makeReporter() {
    APMSearchAdReporter::Environment searchAds;
    searchAds.reporters = environment();
    searchAds.classes = &classes;
    searchAds.endpoints = endpoints;
    searchAds.network = network;
    searchAds.answerQueue = &answerQueue;
    auto reporter = APMSearchAdReporter::make(&workerQueue, persistedConfig.get(), searchAds);
    // make() returns null when it refuses, and several tests expect just that, so only a real
    // reporter is enabled.
    if (reporter) reporter->setSearchAdReporterEnabled(true);
    return reporter;
  }

  // Runs what is due on the worker queue and waits for the answers of the
  // requests it sent to be handled.
  void settle(APMSearchAdReporter& reporter) {
    // Three steps in this order: the first sync lets due work send its request, the wait covers
    // the reply, and the second sync runs whatever handling the reply put back on the worker
    // queue.
    workerQueue.sync([] {});
    EXPECT_TRUE(reporter.waitUntilIdle());
    workerQueue.sync([] {});
  }

  std::int64_t retries() { return persistedConfig->get(settings::searchAdRetryCount); }
  std::optional<NumberValue> answer() { return persistedConfig->get(settings::searchAdCampaignValue); }

  std::shared_ptr<FakeAttribution> tokens = std::make_shared<FakeAttribution>();
  // Must stay above the network, whose initializer reads this server's CA file to accept its HTTPS
  // certificate.
  LocalHTTPServer server;
  // The queues come before the network: members go in reverse order, so the
  // network's thread is joined before the queue it posts answers to is gone.
  platform::SerialQueue workerQueue{"worker", {&clock, &console}};
  platform::SerialQueue answerQueue{"answers", {&clock, &console}};
  std::shared_ptr<CurlNetwork> network = std::make_shared<CurlNetwork>(
      CurlNetwork::Options{.caFile = server.caFile().string()});
  MeasurementEndpoints endpoints;
};

TEST_F(SearchAdReporterTest, CreationIsRefusedWithoutItsPartsAndOnceSettled) {
  EXPECT_FALSE(APMSearchAdReporter::make(nullptr, persistedConfig.get()));
  EXPECT_EQ(takeSampled(), "1:1E_110100:Cannot init Search Ad reporter. Queue must be provided");
  EXPECT_FALSE(APMSearchAdReporter::make(&workerQueue, nullptr));
  EXPECT_EQ(takeSampled(),
            "1:1E_110100:Cannot init Search Ad reporter. Persisted config must be provided");

  // Ten used attempts are the limit and refuse creation without a code; nine still leave one to
  // make.
  persistedConfig->set(settings::searchAdRetryCount, std::int64_t{10});
  EXPECT_FALSE(makeReporter());
  EXPECT_TRUE(takeCodes().empty());
  persistedConfig->set(settings::searchAdRetryCount, std::int64_t{9});
  EXPECT_TRUE(makeReporter());

  // A recorded "not attributed" settles the matter as much as a positive answer does.
  persistedConfig->set(settings::searchAdCampaignValue, NumberValue(false));
  EXPECT_FALSE(makeReporter());
  EXPECT_TRUE(tookCode(32002));
}

// With no earlier attempt stored, the first is due at once. A failed token request still uses up
// one attempt and stores its time.
TEST_F(SearchAdReporterTest, FirstStartAttemptsAtOnceThenDaily) {
  tokens->setAnswer(platform::Error{"No token today"});
  auto reporter = makeReporter();
  ASSERT_TRUE(reporter);
  const double start = clock.now();
  reporter->start();
  settle(*reporter);
  EXPECT_EQ(retries(), 1);
  EXPECT_EQ(persistedConfig->get(settings::lastSearchAdLookUpTimestamp), start);
  EXPECT_EQ(reporter->scheduledTimestamp(), start + kDay);
  const auto codes = takeCodes();
  EXPECT_THAT(codes, ::testing::Contains(32006));
  EXPECT_THAT(codes, ::testing::Contains(32018));
  // Without a token there is nothing to post, so the failure never reaches the server.
  EXPECT_TRUE(server.requests().empty());

  // At 86,399 seconds the second attempt is not yet due; the one second added below makes it so.
  clock.advance(kDay - 1);
  workerQueue.sync([] {});
  EXPECT_EQ(retries(), 1);
  clock.advance(1);
  workerQueue.sync([] {});
  EXPECT_EQ(retries(), 2);
  EXPECT_EQ(reporter->scheduledTimestamp(), start + 2 * kDay);

  // A later start within the day waits for the rest of it.
  reporter.reset();
  // The new reporter works from the stored time of the second attempt, start + 86,400, so its next
  // is at start + 172,800 and not a day after this start.
  clock.advance(3600);
  reporter = makeReporter();
  reporter->start();
  EXPECT_EQ(reporter->scheduledTimestamp(), start + 2 * kDay);
}

TEST_F(SearchAdReporterTest, AttributedInstallLogsOneCampaignEvent) {
  persistedConfig->set(settings::firstOpenTimestampMilliseconds, std::int64_t{1'700'000'000'000});
  auto reporter = makeReporter();
  reporter->start();
  settle(*reporter);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/v1/");
  EXPECT_EQ(requests[0].header("cache-control"), "no-cache");
  EXPECT_EQ(requests[0].header("Content-Type"), "text/plain");
  EXPECT_EQ(requests[0].body, "token-1");

  // The click time is the first open less one millisecond: 1,700,000,000,000 becomes
  // 1,699,999,999,999.
  EXPECT_EQ(takeEvents(), Events{"auto:_cmp(campaign=542370539,click_timestamp=1699999999999,"
                                 "medium=search,source=Apple,term=87675432)"});
  EXPECT_EQ(answer(), NumberValue(true));
  EXPECT_EQ(reporter->scheduledTimestamp(), std::nullopt);

  // A late second answer changes nothing.
  reporter->logCampaignEventWithSearchAdCampaign(false, "1", "2");
  EXPECT_TRUE(takeEvents().empty());
  EXPECT_EQ(answer(), NumberValue(true));
  EXPECT_EQ(takeSampled(), "1:1W_110100:Search Ad Campaign is already tracked");
  EXPECT_FALSE(makeReporter());
  EXPECT_TRUE(tookCode(32002));
}

TEST_F(SearchAdReporterTest, EachKindOfAnswer) {
  using Answer = LocalHTTPServer::Answer;
  struct Case {
    const char* name;
    Answer reply;
    // The answer that should be stored; empty means none was, so another attempt follows a day
    // later.
    std::optional<bool> recorded;
    // A code that must be among those logged; when empty, the codes are not checked.
    std::optional<std::int64_t> code;
  };
  // Only a clear "not attributed" is recorded here. The test answer claims an attribution, yet its
  // 1234567890 identifiers make it count as none, with code 32016.
  const Case cases[] = {
      {"not attributed", Answer::withStatus(200, R"({"attribution":false})"), false, {}},
      {"test answer",
       Answer::withStatus(200, R"({"attribution":true,"adId":1234567890,"campaignId":"1234567890"})"),
       {}, 32016},
      // An error reply is no answer, even with a body that reads like one.
      {"server error", Answer::withStatus(500, R"({"attribution":false})"), {}, 32015},
      {"reset", Answer::reset(), {}, 32015},
      {"not JSON", Answer::withStatus(200, "<html></html>"), {}, 32017},
      {"not an object", Answer::withStatus(200, "[true]"), {}, 32017},
      {"empty object", Answer::withStatus(200, "{}"), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first row records an answer, which would make the next makeReporter() return null.
    // Clearing also drops the last attempt time, so each row's attempt is due at once.
    persistedConfig->clearValues();
    server.setAnswer(std::string(APMSearchAdReporter::kAttributionPath), c.reply);
    takeCodes();
    auto reporter = makeReporter();
    const double attempt = clock.now();
    reporter->start();
    settle(*reporter);
    // The attempt is counted whether or not the reply settled anything.
    EXPECT_EQ(retries(), 1);
    EXPECT_TRUE(takeEvents().empty());
    if (c.recorded) {
      EXPECT_EQ(answer(), NumberValue(*c.recorded));
      // Nothing more is ever attempted.
      EXPECT_EQ(reporter->scheduledTimestamp(), std::nullopt);
      EXPECT_FALSE(makeReporter());
    } else {
      EXPECT_EQ(answer(), std::nullopt);
      EXPECT_EQ(reporter->scheduledTimestamp(), attempt + kDay);
    }
    const auto codes = takeCodes();
    if (c.code) {
      EXPECT_THAT(codes, ::testing::Contains(*c.code));
    }
  }
}

TEST_F(SearchAdReporterTest, CampaignEventParameters) {
  struct Case {
    std::int64_t firstOpen;
    const char* campaign;
    const char* term;
    const char* event;
  };
  // The click time is the first open less one: 2 gives 1, while 1 would give 0 and the parameter
  // is left out, as it is for 0. Empty campaign and term strings are left out too.
  const Case cases[] = {
      {2, "c", "t", "auto:_cmp(campaign=c,click_timestamp=1,medium=search,source=Apple,term=t)"},
      {1, "c", "", "auto:_cmp(campaign=c,medium=search,source=Apple)"},
      {0, "", "t", "auto:_cmp(medium=search,source=Apple,term=t)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    // Each row records an answer, so without clearing the second reporter would be refused and the
    // call below would go through null.
    persistedConfig->clearValues();
    persistedConfig->set(settings::firstOpenTimestampMilliseconds, c.firstOpen);
    auto reporter = makeReporter();
    reporter->logCampaignEventWithSearchAdCampaign(true, c.campaign, c.term);
    EXPECT_EQ(takeEvents(), Events{c.event});
  }
}

TEST_F(SearchAdReporterTest, NotStartedWithoutTokensOrOnASimulator) {
  struct Case {
    const char* name;
    const char* version;
    const char* model;
    bool tokenClass;
    std::int64_t code;
  };
  const Case cases[] = {
      {"old system", "14.2", "iPhone14,2", true, 32014},
      {"no token class", "17.5", "iPhone14,2", false, 32014},
      {"simulator", "17.5", "x86_64", true, 32019},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    processInfo.setSystemVersion(c.version);
    processInfo.setModel(c.model);
    // The simulator row has to put back the class that the row before it removed, so that only the
    // model differs from a supported device.
    if (c.tokenClass) {
      registerTokenSource();
    } else {
      classes.unregisterClass(platform::attribution::kAttributionClass);
    }
    takeCodes();
    auto reporter = makeReporter();
    reporter->start();
    workerQueue.sync([] {});
    // The whole list is compared: one code and no other. The retry count below stays 0, so a start
    // that is turned down costs no attempt.
    EXPECT_EQ(takeCodes(), std::vector<std::int64_t>{c.code});
    EXPECT_EQ(reporter->scheduledTimestamp(), std::nullopt);
    EXPECT_EQ(retries(), 0);
  }
}

TEST_F(SearchAdReporterTest, DisabledReporterOnlyStopsThePendingTimer) {
  // An attempt one hour ago leaves 82,800 of the 86,400 seconds to wait.
  persistedConfig->set(settings::lastSearchAdLookUpTimestamp, clock.now() - 3600);
  auto reporter = makeReporter();
  reporter->start();
  const double next = clock.now() + kDay - 3600;
  EXPECT_EQ(reporter->scheduledTimestamp(), next);

  reporter->setSearchAdReporterEnabled(false);
  reporter->scheduleSearchAdReport();
  EXPECT_EQ(reporter->scheduledTimestamp(), std::nullopt);
  // Goes past the time the attempt was due, to show that nothing fires while disabled.
  clock.advance(kDay);
  workerQueue.sync([] {});
  EXPECT_EQ(retries(), 0);

  // The alarm was kept: enabled again, the reporter can be scheduled.
  reporter->setSearchAdReporterEnabled(true);
  // The last attempt now lies 90,000 seconds back, more than a day, so this one is due at once.
  reporter->scheduleSearchAdReport();
  settle(*reporter);
  EXPECT_EQ(retries(), 1);
}

TEST_F(SearchAdReporterTest, TenAttemptsAtMost) {
  // The token class is there, but gives no tokens: every attempt fails.
  classes.registerClass(std::string(platform::attribution::kAttributionClass));
  auto reporter = makeReporter();
  reporter->start();
  // Each round checks the attempt already due, then moves to the next day; after nine rounds the
  // tenth attempt is due and runs below.
  for (int day = 1; day <= 9; ++day) {
    workerQueue.sync([] {});
    EXPECT_EQ(retries(), day);
    clock.advance(kDay);
  }
  workerQueue.sync([] {});
  EXPECT_EQ(retries(), 10);
  EXPECT_EQ(reporter->scheduledTimestamp(), std::nullopt);
  monitor->flush();
  capture.clear();
  EXPECT_THAT(takeSampled(), EndsWith(":Search Ad Campaign attribution exceeds the max number of "
                                      "retries. Do not schedule again."));
  // Cancelled for this run, and never made again.
  reporter->scheduleSearchAdReport();
  EXPECT_EQ(takeSampled(), "1:1W_110100:Search Ad Campaign attribution alarm is already canceled");
  EXPECT_FALSE(makeReporter());
  EXPECT_TRUE(takeCodes().empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SearchAdReporterTest, AnswersArrivingTogetherLogOneEvent) {
  auto reporter = makeReporter();
  // One round may not make the two calls overlap, so the race is repeated.
  for (int round = 0; round < 20; ++round) {
    // Forgets the answer of the round before, which would otherwise make both calls late ones.
    persistedConfig->set(settings::searchAdCampaignValue, std::nullopt);
    // Holds each thread until the other has arrived, so that both check for a recorded answer at
    // nearly the same moment.
    std::barrier together(2);
    auto answerOnce = [&] {
      together.arrive_and_wait();
      reporter->logCampaignEventWithSearchAdCampaign(true, "c", "t");
    };
    std::thread first(answerOnce);
    std::thread second(answerOnce);
    first.join();
    second.join();
    // Either thread may win, but the check and the recording must act as one step, or both would
    // log.
    EXPECT_EQ(takeEvents().size(), 1u);
  }
}

TEST_F(SearchAdReporterTest, TheReporterServicesMakeIt) {
  MeasurementReporterServices::Environment environment;
  // The local variable hides the fixture's method of the same name, hence the qualified call.
  environment.sessions = SessionsFixture::environment();
  environment.searchAds.classes = &classes;
  environment.searchAds.endpoints = endpoints;
  environment.searchAds.network = network;
  environment.searchAds.answerQueue = &answerQueue;
  MeasurementReporterServices services(environment);
  auto reporter = services.makeSearchAdReporter(workerQueue, *persistedConfig);
  ASSERT_TRUE(reporter);
  reporter->setSearchAdReporterEnabled(true);
  reporter->start();
  workerQueue.sync([] {});
  // Proves that the reporter built by the services really reaches the server, before the cast that
  // settle() needs.
  ASSERT_TRUE(server.waitForRequests(1));
  auto* searchAds = dynamic_cast<APMSearchAdReporter*>(reporter.get());
  ASSERT_TRUE(searchAds);
  settle(*searchAds);
  EXPECT_EQ(takeEvents().size(), 1u);

  // The answer recorded above makes the services return null as well.
  EXPECT_FALSE(services.makeSearchAdReporter(workerQueue, *persistedConfig));
}

}  // namespace
}  // namespace measurement::testing
