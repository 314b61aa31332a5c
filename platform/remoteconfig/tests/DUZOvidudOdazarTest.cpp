/*
 * Tests a remote-config service from fetching through activation, saved state and replacement of
 * the process-wide instance. The fixture gives each test its own temporary folder, a manual clock,
 * a captured console and a main queue. Its helpers start the service's work, wait until it is
 * idle, check that no completion has run yet, and then drain the queue to receive it. A fetch only
 * stages values and activation makes them readable, so the order is fetch, activate, read.
 * Services opened on the same container share the state saved there.
 */
#include "platform/remoteconfig/DUZOvidudOdazar.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RemoteConfigTestSupport.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/httpserver/LocalHTTPServer.h"

namespace platform::remoteconfig {
namespace {

namespace fs = std::filesystem;
using Status = DUZOvidudOdazarFetchStatus;
using Code = DUZOvidudOdazarErrorCode;
using testing::ScriptedServer;

struct Fetched {
  Status status;
  std::optional<DUZOvidudOdazarError> error;
};

// A loopback socket that is bound and, when asked, listening, but never
// accepts: connecting is refused, or connects and then hears nothing.
class SilentSocket {
 public:
  explicit SilentSocket(bool listening) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0);
    if (listening) {
      EXPECT_EQ(::listen(fd_, 4), 0);
    }
    // bind was given port 0, which lets the system choose a free one; only now can the number that
    // url() needs be read back.
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port_ = ntohs(address.sin_port);
  }
  ~SilentSocket() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/config"; }

 private:
  int fd_;
  int port_ = 0;
};

class DUZOvidudOdazarTest : public ::testing::Test {
 protected:
  // An empty root means the fixture's container, so services made without one see the same saved
  // state. The zero minimum interval leaves freshness to the expiration passed with each fetch;
  // with the default of 0 a fetch reads the source again even while the manual clock stands still.
  std::unique_ptr<DUZOvidudOdazar> make(std::optional<RemoteConfigSource> source,
                                        const fs::path& root = {}) {
    auto service = std::make_unique<DUZOvidudOdazar>(
        Container(root.empty() ? containerRoot : root), std::move(source),
        DUZOvidudOdazarOptions{&main, &clock, &console});
    service->setConfigSettings({.minimumFetchInterval = 0, .fetchTimeout = 10});
    return service;
  }

  // Fetches, and checks that the completion waits for the main queue.
  Fetched fetch(DUZOvidudOdazar& service, double expiration = 0) {
    std::optional<Fetched> got;
    const DispatchQueue* ranOn = nullptr;
    service.fetchWithExpirationDuration(expiration, [&](Status status, const auto& error) {
      got = Fetched{status, error};
      ranOn = DispatchQueue::current();
    });
    // Waiting first ends the service's work, so the check below shows that the result is held for
    // the main queue and is not merely late. drain then runs the completion before returning,
    // while the locals it captured by reference still live.
    service.waitUntilIdle();
    EXPECT_FALSE(got) << "the completion ran before the main queue";
    main.drain();
    EXPECT_EQ(ranOn, &main);
    // A completion that never ran gives NoFetchYet together with an error, so even the test that
    // expects NoFetchYet fails on it, since it also demands that there be no error.
    return got.value_or(
        Fetched{Status::NoFetchYet, DUZOvidudOdazarError{"none", -1, "no completion"}});
  }

  // The answer stays nullopt when no completion runs, and nullopt equals neither true nor false,
  // so a caller comparing with either value notices.
  std::optional<bool> activate(DUZOvidudOdazar& service) {
    std::optional<bool> changed;
    service.activateWithCompletion([&](bool answer, const auto& error) {
      EXPECT_FALSE(error);
      changed = answer;
    });
    service.waitUntilIdle();
    EXPECT_FALSE(changed) << "the completion ran before the main queue";
    main.drain();
    return changed;
  }

  static std::string value(const DUZOvidudOdazar& service, const std::string& key) {
    return service.configValueForKey(key).stringValue();
  }

  // ASSERT_TRUE needs a function returning void and leaves only this helper: after a failed write
  // the calling test goes on, with the failure recorded.
  void write(const fs::path& path, const std::string& text) {
    ASSERT_TRUE(files::writeFileAtomically(path, text));
  }

  // Order matters here: the paths and fileSource are built from members above them, and the queue
  // takes the addresses of clock and console. Members are destroyed in reverse, so the queue goes
  // before both, and the folder last.
  TemporaryDirectory folder;
  fs::path containerRoot = folder.path() / "container";
  fs::path sourcePath = folder.path() / "remote.json";
  RemoteConfigSource fileSource = RemoteConfigSource::file(sourcePath);
  ManualClock clock;
  Console console;
  ConsoleCapture captured{console};
  MainQueue main{QueueOptions{&clock, &console}};
};

// Strings come back without quotes and with escapes resolved, while other JSON values come back as
// compact JSON text: the nested object loses its spaces and null reads "null". An empty key is an
// ordinary key, and an absent one gives empty data.
TEST_F(DUZOvidudOdazarTest, FetchedValuesBecomeActiveOnlyThroughActivation) {
  write(sourcePath, R"({"apps": {"apps": [1, "x"]}, "plain": "text", "n": 5, "f": 1.5, "b": true,
                        "nothing": null, "quote": "a\"b", "": "empty key"})");
  auto service = make(fileSource);
  Fetched fetched = fetch(*service);
  EXPECT_EQ(fetched.status, Status::Success);
  EXPECT_FALSE(fetched.error);
  EXPECT_TRUE(service->configValueForKey("plain").dataValue().empty());

  EXPECT_EQ(activate(*service), true);
  EXPECT_EQ(value(*service, "apps"), R"({"apps":[1,"x"]})");
  EXPECT_EQ(value(*service, "plain"), "text");
  EXPECT_EQ(value(*service, "n"), "5");
  EXPECT_EQ(value(*service, "f"), "1.5");
  EXPECT_EQ(value(*service, "b"), "true");
  EXPECT_EQ(value(*service, "nothing"), "null");
  EXPECT_EQ(value(*service, "quote"), "a\"b");
  EXPECT_EQ(value(*service, ""), "empty key");
  const std::vector<std::uint8_t> bytes = service->configValueForKey("plain").dataValue();
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "text");
  EXPECT_TRUE(service->configValueForKey("absent").dataValue().empty());
}

TEST_F(DUZOvidudOdazarTest, ActivationTellsWhetherValuesChanged) {
  write(sourcePath, R"({"k": "one"})");
  auto service = make(fileSource);
  EXPECT_EQ(activate(*service), false);  // nothing fetched yet
  fetch(*service);
  EXPECT_EQ(activate(*service), true);
  EXPECT_EQ(activate(*service), false);  // nothing fetched since
  fetch(*service);
  EXPECT_EQ(activate(*service), false);  // fetched again, same values
  write(sourcePath, R"({"k": "two"})");
  fetch(*service);
  EXPECT_EQ(value(*service, "k"), "one");
  EXPECT_EQ(activate(*service), true);
  EXPECT_EQ(value(*service, "k"), "two");
}

// Each case stages a good document, spoils the file and fetches again. The activation at the end
// must still give "good", which shows that the failure neither cleared nor replaced the staged
// values.
TEST_F(DUZOvidudOdazarTest, FailedFileFetchKeepsTheFetchedSet) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
    Code code;
  };
  const Case cases[] = {
      {"missing", [](const fs::path& p) { fs::remove(p); }, Code::SourceUnreadable},
      {"a folder",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       Code::SourceUnreadable},
      {"malformed", [this](const fs::path& p) { write(p, R"({"k": )"); }, Code::SourceInvalid},
      {"an array", [this](const fs::path& p) { write(p, R"([{"k": "v"}])"); }, Code::SourceInvalid},
      {"empty", [this](const fs::path& p) { write(p, ""); }, Code::SourceInvalid},
      {"too deep",
       [this](const fs::path& p) {
         // This is well-formed JSON, so nesting alone must cause the refusal: 600 arrays inside
         // one object make 601 levels.
         write(p, "{\"k\": " + std::string(600, '[') + std::string(600, ']') + "}");
       },
       Code::SourceInvalid},
      {"over 8 MiB",
       [this](const fs::path& p) {
         // Seven bytes before the string's content and two after it bring the file to the maximum
         // plus 9, so size alone rules out this otherwise valid document.
         write(p, "{\"k\": \"" + std::string(DUZOvidudOdazar::kMaximumSourceBytes, 'x') + "\"}");
       },
       Code::SourceInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = folder.path() / c.name;
    write(path, R"({"k": "good"})");
    // Each case needs its own container. In a shared one, the next service would start with "good"
    // already active, and activating the same values again would answer false.
    auto service =
        make(RemoteConfigSource::file(path), folder.path() / (std::string(c.name) + " container"));
    ASSERT_EQ(fetch(*service).status, Status::Success);
    c.spoil(path);
    Fetched failed = fetch(*service);
    EXPECT_EQ(failed.status, Status::Failure);
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(failed.error->domain, "org.pellor.remoteconfig");
    EXPECT_EQ(failed.error->code, static_cast<int>(c.code)) << failed.error->description;
    EXPECT_NE(failed.error->description.find(path.string()), std::string::npos)
        << failed.error->description;
    EXPECT_EQ(failed.error->description.find('\n'), std::string::npos);
    EXPECT_EQ(activate(*service), true);
    EXPECT_EQ(value(*service, "k"), "good");
  }
}

TEST_F(DUZOvidudOdazarTest, WithoutASourceNothingIsFetchedAndNothingFails) {
  auto service = make(std::nullopt);
  Fetched fetched = fetch(*service);
  EXPECT_EQ(fetched.status, Status::NoFetchYet);
  EXPECT_FALSE(fetched.error);
  EXPECT_EQ(activate(*service), false);
  EXPECT_FALSE(fs::exists(service->stateFilePath()));
}

// One service goes through the cases in order, so the good first answer stays staged under the
// failures. The 500 carries a valid document to show that such a body is not used: activation
// gives "served", not "error page".
TEST_F(DUZOvidudOdazarTest, HttpAnswersMapToStatuses) {
  ScriptedServer server;
  struct Case {
    int status;
    std::string body;
    Status expected;
    std::optional<Code> code;
  };
  const Case cases[] = {
      {200, R"({"k": "served"})", Status::Success, std::nullopt},
      {500, R"({"k": "error page"})", Status::Failure, Code::HttpStatus},
      {404, "not here", Status::Failure, Code::HttpStatus},
      {429, "slow down", Status::Throttled, Code::Throttled},
      {200, "[1, 2]", Status::Failure, Code::SourceInvalid},
      {200, "{\"k\": \"" + std::string(DUZOvidudOdazar::kMaximumSourceBytes, 'x') + "\"}",
       Status::Failure, Code::SourceInvalid},
  };
  auto service = make(RemoteConfigSource::http(server.url()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    server.answer(c.status, c.body);
    Fetched fetched = fetch(*service);
    EXPECT_EQ(fetched.status, c.expected);
    ASSERT_EQ(fetched.error.has_value(), c.code.has_value());
    if (c.code) {
      EXPECT_EQ(fetched.error->code, static_cast<int>(*c.code)) << fetched.error->description;
    }
  }
  // Only the first answer was a good document, and the failures kept it.
  EXPECT_EQ(activate(*service), true);
  EXPECT_EQ(value(*service, "k"), "served");
}

// Both ways of getting no answer end in the same code: a refused connection, and an established
// one on which nothing arrives before the time-out.
TEST_F(DUZOvidudOdazarTest, UnreachableOrSilentServersFail) {
  SilentSocket refusing(false);
  auto service = make(RemoteConfigSource::http(refusing.url()));
  Fetched refused = fetch(*service);
  EXPECT_EQ(refused.status, Status::Failure);
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code, static_cast<int>(Code::NetworkFailure));

  SilentSocket silent(true);
  service = make(RemoteConfigSource::http(silent.url()));
  // Replaces the time-out of 10 from make, which the silent server would otherwise use up in full.
  service->setConfigSettings({.minimumFetchInterval = 0, .fetchTimeout = 0.2});
  Fetched timedOut = fetch(*service);
  EXPECT_EQ(timedOut.status, Status::Failure);
  ASSERT_TRUE(timedOut.error);
  EXPECT_EQ(timedOut.error->code, static_cast<int>(Code::NetworkFailure));
}

// A program that ends gives up the fetch that waits for its answer at once,
// and reads nothing for the fetches asked for afterwards; each completes,
// as a failure that says why.
TEST_F(DUZOvidudOdazarTest, AbandonedFetchesEndAtOnceAndReadNothing) {
  httpserver::LocalHTTPServer server(httpserver::LocalHTTPServer::Scheme::http);
  server.setAnswer("/config", httpserver::LocalHTTPServer::Answer::hang());
  auto service = make(RemoteConfigSource::http(server.url("/config")));
  service->setConfigSettings({.minimumFetchInterval = 0, .fetchTimeout = 60});
  std::vector<Fetched> fetched;
  const auto completion = [&](Status status, const std::optional<DUZOvidudOdazarError>& error) {
    fetched.push_back({status, error});
  };
  service->fetchWithExpirationDuration(0, completion);
  service->fetchWithExpirationDuration(0, completion);
  // The first request has to reach the server before the fetches are abandoned; otherwise the
  // count of exactly one request at the end could be zero.
  ASSERT_TRUE(server.waitForRequests(1));
  EXPECT_FALSE(service->waitUntilIdle(std::chrono::milliseconds(0)));
  service->abandonFetches();
  // Long before the fetch's time-out, or the server's hang, would end it.
  ASSERT_TRUE(service->waitUntilIdle(std::chrono::seconds(30)));
  main.drain();
  ASSERT_EQ(fetched.size(), 2u);
  for (const Fetched& each : fetched) {
    EXPECT_EQ(each.status, Status::Failure);
    ASSERT_TRUE(each.error);
    EXPECT_EQ(each.error->code, static_cast<int>(Code::Abandoned));
    EXPECT_EQ(each.error->description,
              "Cannot fetch from " + server.url("/config") + ": abandoned as the program ends");
  }
  EXPECT_EQ(server.requests().size(), 1u) << "the second fetch read nothing";
}

// A fetch that finds the last one recent enough still reports Success, so only the server's hit
// count tells whether the source was read.
TEST_F(DUZOvidudOdazarTest, RecentFetchFromTheSameSourceReadsNothing) {
  ScriptedServer server;
  server.answer(200, R"({"k": "v"})");
  auto service = make(RemoteConfigSource::http(server.url()));
  EXPECT_EQ(fetch(*service, 100).status, Status::Success);
  EXPECT_EQ(server.hits(), 1);

  clock.advance(99);
  EXPECT_EQ(fetch(*service, 100).status, Status::Success);
  EXPECT_EQ(server.hits(), 1);
  clock.advance(1);  // exactly the expiration old: read again
  EXPECT_EQ(fetch(*service, 100).status, Status::Success);
  EXPECT_EQ(server.hits(), 2);

  // The minimum interval wins over a shorter expiration.
  service->setConfigSettings({.minimumFetchInterval = 1000, .fetchTimeout = 10});
  // The age is now 500: past the expiration of 0 but below the minimum interval of 1000, so the
  // larger of the two decides.
  clock.advance(500);
  EXPECT_EQ(fetch(*service, 0).status, Status::Success);
  EXPECT_EQ(server.hits(), 2);

  // A clock set back cannot keep the last fetch fresh forever.
  clock.setNow(clock.now() - 3600);
  // The last fetch now lies 3600 - 500 = 3100 ahead of the clock, and that negative age must count
  // as stale.
  EXPECT_EQ(fetch(*service, 100).status, Status::Success);
  EXPECT_EQ(server.hits(), 3);

  // A failed read does not count as a fetch to wait after.
  clock.advance(2000);
  // The next read is the fourth hit. Because it fails, the last good fetch keeps its age of 2000,
  // and the call after it goes out at once as the fifth.
  server.answer(500, "");
  EXPECT_EQ(fetch(*service, 100).status, Status::Failure);
  server.answer(200, R"({"k": "w"})");
  EXPECT_EQ(fetch(*service, 100).status, Status::Success);
  EXPECT_EQ(server.hits(), 5);
}

// A changed file beats the expiration: the last fetch is only 1 old out of 1000, an age at which
// an unchanged HTTP source is not asked again.
TEST_F(DUZOvidudOdazarTest, ChangedFileIsReadAgainWithinTheExpiration) {
  write(sourcePath, R"({"k": "one"})");
  auto service = make(fileSource);
  fetch(*service, 1000);
  activate(*service);
  write(sourcePath, R"({"k": "two"})");
  clock.advance(1);
  EXPECT_EQ(fetch(*service, 1000).status, Status::Success);
  EXPECT_EQ(activate(*service), true);
  EXPECT_EQ(value(*service, "k"), "two");
}

// The first service ends with "active" in use and "waiting" fetched but not activated, and both
// must survive it. The second therefore reads "active" at once and can activate "waiting" without
// another request.
TEST_F(DUZOvidudOdazarTest, ANewServiceOnTheContainerGoesOnWhereTheLastStopped) {
  ScriptedServer server;
  server.answer(200, R"({"k": "active"})");
  {
    auto first = make(RemoteConfigSource::http(server.url()));
    fetch(*first, 1000);
    activate(*first);
    server.answer(200, R"({"k": "waiting"})");
    clock.advance(1000);
    fetch(*first, 1000);
  }
  EXPECT_EQ(server.hits(), 2);
  {
    auto second = make(RemoteConfigSource::http(server.url()));
    EXPECT_EQ(value(*second, "k"), "active");
    // The last fetch is remembered with its source.
    EXPECT_EQ(fetch(*second, 1000).status, Status::Success);
    EXPECT_EQ(server.hits(), 2);
    EXPECT_EQ(activate(*second), true);
    EXPECT_EQ(value(*second, "k"), "waiting");
  }
  // Same container, different URL: the remembered fetch belongs to another source, so this one is
  // read although the clock has not moved.
  auto third = make(RemoteConfigSource::http(server.url("/other")));
  EXPECT_EQ(value(*third, "k"), "waiting");
  EXPECT_EQ(fetch(*third, 1000).status, Status::Success);
  EXPECT_EQ(server.hits(), 3);
  EXPECT_TRUE(captured.lines().empty()) << captured.text();
}

// Each text breaks a different rule: cut-off JSON, an array at the top, another version number, an
// active value that is not a string, and a fetch time given as a word.
TEST_F(DUZOvidudOdazarTest, DamagedStateIsSetAsideAndTheServiceStartsEmpty) {
  const char* damaged[] = {
      "{\"version\": 1, \"active\": ",
      "[]",
      R"({"version": 2, "active": {}})",
      R"({"version": 1, "active": {"k": 5}})",
      R"({"version": 1, "active": {}, "lastFetch": {"time": "noon", "source": "x"}})",
  };
  const fs::path state =
      Container(containerRoot).applicationSupportDirectory() / DUZOvidudOdazar::kStateFileName;
  ASSERT_TRUE(files::createDirectories(state.parent_path()));
  int setAside = 0;
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    write(state, text);
    captured.clear();
    auto service = make(fileSource);
    ++setAside;
    EXPECT_EQ(captured.lines().size(), 1u) << captured.text();
    EXPECT_TRUE(captured.contains("is damaged")) << captured.text();
    EXPECT_FALSE(fs::exists(state));
    fs::path aside = state;
    // The += appends to the file name without a separator. The first damaged file gets ".corrupt",
    // the second ".corrupt-2", and so on up to ".corrupt-5", because the earlier ones stay in
    // place.
    aside += setAside == 1 ? ".corrupt" : ".corrupt-" + std::to_string(setAside);
    EXPECT_TRUE(fs::exists(aside)) << aside;
  }
  // The service saves afresh, and the next one reads that.
  write(sourcePath, R"({"k": "fresh"})");
  {
    auto service = make(fileSource);
    fetch(*service);
    activate(*service);
  }
  captured.clear();
  auto reopened = make(fileSource);
  EXPECT_EQ(value(*reopened, "k"), "fresh");
  EXPECT_TRUE(captured.lines().empty()) << captured.text();
}

// A directory where the state file belongs makes the state unreadable rather than damaged. The
// service must still fetch and activate, and must neither move the directory aside nor replace it.
TEST_F(DUZOvidudOdazarTest, UnreadableStateIsNeverSavedOver) {
  const fs::path state =
      Container(containerRoot).applicationSupportDirectory() / DUZOvidudOdazar::kStateFileName;
  ASSERT_TRUE(files::createDirectories(state / "inside"));
  write(sourcePath, R"({"k": "v"})");
  auto service = make(fileSource);
  EXPECT_TRUE(captured.contains("Cannot read remote-config state")) << captured.text();
  EXPECT_EQ(fetch(*service).status, Status::Success);
  EXPECT_EQ(activate(*service), true);
  EXPECT_EQ(value(*service, "k"), "v");
  EXPECT_TRUE(fs::is_directory(state / "inside"));
}

TEST_F(DUZOvidudOdazarTest, TheProcessInstanceCanBeReplaced) {
  std::shared_ptr<DUZOvidudOdazar> mine = make(fileSource);
  std::shared_ptr<DUZOvidudOdazar> before = DUZOvidudOdazar::setRemoteConfig(mine);
  EXPECT_EQ(DUZOvidudOdazar::remoteConfig(), mine);

  // Without one installed, the next is made from the process's source.
  setProcessSource(RemoteConfigSource::file("/nowhere/remote.json"));
  EXPECT_EQ(DUZOvidudOdazar::setRemoteConfig(nullptr), mine);
  std::shared_ptr<DUZOvidudOdazar> made = DUZOvidudOdazar::remoteConfig();
  EXPECT_NE(made, mine);
  EXPECT_EQ(made->source(), RemoteConfigSource::file("/nowhere/remote.json"));
  EXPECT_EQ(DUZOvidudOdazar::remoteConfig(), made);

  DUZOvidudOdazar::setRemoteConfig(before);
  // The slot stays set, now holding no source, so later calls to processSource in this process do
  // not consult the environment.
  setProcessSource(std::nullopt);
}

}  // namespace
}  // namespace platform::remoteconfig
