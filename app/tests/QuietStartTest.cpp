// What a start of the built program says, writes and loads: nothing on
// standard error unless asked for, the diagnostics in the container's log,
// no preference written when nothing changed, no GTK outside the window.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unicode/uvernum.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/testing/Program.h"
#include "platform/foundation/Plist.h"
#include "platform/httpserver/LocalHTTPServer.h"
#include "platform/foundation/PlistXml.h"
#include "platform/foundation/TemporaryDirectory.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The variable `name` as this process has it, with `option` added to the
// options it lists.
std::string withOption(const char* name, const char* option) {
  const char* value = std::getenv(name);
  return std::string(name) + "=" + (value ? std::string(value) + ":" : "") + option;
}

using app::testing::Ran;

// Runs the built pellor with `args` (and `variables` added to the
// environment), standard output and error each kept. A sanitizer build's
// leak checker keeps its list of suppressions to itself, so standard error
// holds only what the program wrote.
Ran runPellor(const std::vector<std::string>& args, const std::vector<std::string>& extraVariables = {}) {
  app::testing::Launch launch = app::testing::pellor(args);
  launch.set = {withOption("LSAN_OPTIONS", "print_suppressions=0")};
  launch.set.insert(launch.set.end(), extraVariables.begin(), extraVariables.end());
  return app::testing::run(launch);
}

class QuietStart : public ::testing::Test {
 protected:
  Ran pellor(std::vector<std::string> args, const std::vector<std::string>& variables = {}) {
    args.insert(args.begin(), {"--container", container().string()});
    return runPellor(args, variables);
  }
  fs::path container() const { return folder.path() / "container"; }
  fs::path logFile() const { return container() / "Library/Logs/pellor.log"; }
  // The standard preferences: the file that holds the history.
  fs::path historyFile() const {
    for (const auto& entry : fs::directory_iterator(container() / "Library/Preferences")) {
      auto list = platform::plist::readXmlFile(entry.path());
      if (list && list.value().find("Calculations")) return entry.path();
    }
    return {};
  }

  platform::TemporaryDirectory folder{"quiet"};
  platform::TemporaryDirectory scratch{"quiet-io"};
};

TEST_F(QuietStart, AStartSaysNothingOnStandardErrorAndKeepsItsDiagnosticsInTheLog) {
  const Ran first = pellor({"--headless"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.out.rfind("UIWindow", 0), 0u) << "the tree alone: " << first.out.substr(0, 200);
  // The component's start is in the log, with no hint to a real-looking site.
  const std::string log = readFile(logFile());
  EXPECT_THAT(log, HasSubstr("I-MEA023007"));
  EXPECT_THAT(log, Not(HasSubstr("malformed JSON")));
  EXPECT_THAT(log, Not(HasSubstr("Config not fetched")));

  // Each start shows the calculate page, which counts down to the rating
  // prompt; once the user has rated, a start changes nothing.
  const fs::path history = historyFile();
  ASSERT_FALSE(history.empty());
  auto stored = platform::plist::readXmlFile(history).value();
  (*stored.dictionary())["isRatingAlreadyDone"] = true;
  ASSERT_TRUE(platform::plist::writeXmlFile(history, stored).ok());
  const auto written = fs::last_write_time(history);
  const std::string before = readFile(history);
  // The second start takes the text sizes the first one measured from the
  // caches, and lays the page out just the same.
  const fs::path sizes = container() / "Library/Caches/TextSizes.plist";
  ASSERT_TRUE(fs::exists(sizes));
  const auto sizesWritten = fs::last_write_time(sizes);
  const Ran second = pellor({"--headless"});
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(fs::last_write_time(history), written) << "nothing changed, nothing written";
  EXPECT_EQ(readFile(history), before);
  EXPECT_EQ(fs::last_write_time(sizes), sizesWritten) << "no text measured anew, none written";
}

TEST_F(QuietStart, TheExampleScriptSaysNothingOnStandardError) {
  const std::string example = std::string(PELLOR_SOURCE_DIR) + "/app/examples/first-start-share.pellor";
  const Ran run = runPellor({"script", example, "--share-dir", (scratch.path() / "shared").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

TEST_F(QuietStart, DebugShowsTheComponentsLinesAsDoItsOwnSwitches) {
  for (const char* asked : {"--debug", "-RUZIzaveridoDebugEnabled"}) {
    SCOPED_TRACE(asked);
    const Ran run = pellor({"--headless", asked});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("I-MEA023007"));
    EXPECT_THAT(run.out, Not(HasSubstr("I-MEA"))) << "diagnostics never mix with the answer";
  }
  // The switch the component's hint names is taken, and then the way back.
  const Ran off = pellor({"--headless", "-noRUZIzaveridoDebugEnabled"});
  EXPECT_EQ(off.status, 0);
  EXPECT_EQ(off.err, "");
}

TEST_F(QuietStart, AMissingRemoteConfigSourceIsNamedOnceWithItsCause) {
  const fs::path missing = folder.path() / "missing.json";
  const Ran run = pellor({"--remote-config", missing.string(), "--headless"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "pellor: remote config: Cannot fetch from " + missing.string() +
                         ": No such file or directory\n");
}

// A served measurement configuration the wire runtime cannot decode (a
// setting's value over its 1 MiB) is refused; why is the log's to say, not
// the terminal's.
TEST_F(QuietStart, AServedConfigurationThatCannotBeDecodedIsNamedInTheLog) {
  auto field = [](int number, const std::string& bytes) {
    std::string out(1, static_cast<char>(number << 3 | 2));
    for (std::size_t length = bytes.size();; length >>= 7) {
      out += static_cast<char>((length & 0x7f) | (length > 0x7f ? 0x80 : 0));
      if (length <= 0x7f) break;
    }
    return out + bytes;
  };
  const auto resources = platform::plist::readXmlFile(fs::path(PELLOR_SOURCE_DIR) / "resources/DuderoService-Info.plist");
  ASSERT_TRUE(resources);
  const platform::plist::Value* entry = resources.value().find("DUDERO_APP_ID");
  const std::string* appID = entry ? entry->string() : nullptr;
  ASSERT_TRUE(appID);
  using platform::httpserver::LocalHTTPServer;
  LocalHTTPServer server(LocalHTTPServer::Scheme::http);
  server.setAnswer("/config/app/" + *appID,
                   LocalHTTPServer::Answer::withStatus(
                       200, field(2, *appID) + field(4, field(1, "k") + field(2, std::string((1u << 20) + 1, 'v')))));
  server.setAnswer("/a", LocalHTTPServer::Answer::withStatus(204));
  const Ran run = pellor({"measure", "upload", "--server", server.url("")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(server.requests("/config/app/" + *appID).size(), 1u);
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(readFile(logFile()), HasSubstr("Buffer is too big. 1048577 > 1048576"));
}

TEST_F(QuietStart, AKeyTheSourceHoldsBadlyIsNamedWithTheSource) {
  const fs::path source = folder.path() / "remote.json";
  std::ofstream(source) << R"({"ads": "{not json"})";
  const Ran run = pellor({"--remote-config", source.string(), "--headless"});
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.err, ::testing::StartsWith("pellor: remote config " + source.string() + ": key \"ads\": "));
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// A library opened on demand that cannot be opened (an empty file found
// before it) is named once on standard error, and what needs it fails as
// the command's own answer: nothing crashes, nothing reads "out of memory".
TEST_F(QuietStart, ALibraryThatCannotBeOpenedIsNamedOnceAndWhatNeedsItFails) {
  struct Case {
    std::string file;
    std::vector<std::string> args;
    int status;
    std::string answer;
  };
  const Case kCases[] = {
      // The screens are laid out with estimated sizes, which are not kept.
      {"libpango-1.0.so.0", {"--headless"}, 0, "UIWindow"},
      // Nothing is sent, and the upload says so.
      {"libcurl.so.4", {"measure", "upload", "--server", "http://127.0.0.1:9"}, 1, "nothing was sent"},
      // A name beyond ASCII cannot be checked, so it is refused.
      {"libicuuc.so." U_ICU_VERSION_SHORT, {"measure", "log", "caf\u00e9"}, 0, "caf\u00e9: refused"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const fs::path broken = scratch.path() / ("broken-" + c.file);
    fs::create_directories(broken);
    std::ofstream(broken / c.file).flush();
    const Ran run = pellor(c.args, {"LD_LIBRARY_PATH=" + broken.string()});
    EXPECT_EQ(run.status, c.status);
    EXPECT_THAT(run.out, HasSubstr(c.answer));
    EXPECT_EQ(run.err, "pellor: cannot open " + c.file + ": " + (broken / c.file).string() + ": file too short\n");
  }
  EXPECT_FALSE(fs::exists(container() / "Library/Caches/TextSizes.plist"));
  const Ran again = pellor({"--headless"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.err, "");
  EXPECT_TRUE(fs::exists(container() / "Library/Caches/TextSizes.plist"));
}

// The commands load no GTK: the executable that serves them does not link
// it, and a running command maps none.
TEST(NoToolkitOutsideTheWindow, TheCommandsProgramNeitherLinksNorMapsGtk) {
  const fs::path helpers = PELLOR_HELPER_FOLDER;
  for (const fs::path& program : {fs::path(PELLOR_EXECUTABLE), helpers / "pellor-app", helpers / "pellor-receive"}) {
    SCOPED_TRACE(program.string());
    app::testing::Launch ldd;
    ldd.command = {"ldd", program.string()};
    const std::string libraries = app::testing::run(ldd).out;
    EXPECT_THAT(libraries, HasSubstr("libc.so"));
    EXPECT_THAT(libraries, Not(HasSubstr("libgtk")));
  }

  // A running command that has said it is ready: loaded, and still there,
  // so its mapped objects can be read.
  platform::TemporaryDirectory container("quiet-receive");
  app::testing::Running receiver(
      app::testing::pellor({"--container", container.path().string(), "measure", "receive"}));
  receiver.waitFor("\n");
  const std::string ready = receiver.received();
  const std::string maps = readFile("/proc/" + std::to_string(receiver.pid()) + "/maps");
  receiver.signal(SIGINT);
  receiver.wait();
  EXPECT_THAT(ready, HasSubstr("listening on"));
  EXPECT_THAT(maps, HasSubstr("libstdc++"));
  EXPECT_THAT(maps, Not(HasSubstr("libgtk")));
}

struct MappedAtExit {
  bool stoppedAtExit = false;
  int execs = 0;  // programs started in its place
  int status = -1;
  std::string maps;
  std::string environment;  // the last program's, NUL-separated
};

// Runs pellor with `args` as a traced child held at its end: the kernel
// stops it on its way out, after all its work and before its memory goes,
// so its maps show everything it loaded over the whole run. The leak
// checker is off for it, as that checker cannot run under a tracer.
MappedAtExit runHeldAtExit(const std::vector<std::string>& args, const std::vector<std::string>& extraVariables = {}) {
  app::testing::Launch launch = app::testing::pellor(args);
  launch.set = {withOption("ASAN_OPTIONS", "detect_leaks=0")};
  launch.set.insert(launch.set.end(), extraVariables.begin(), extraVariables.end());
  std::vector<std::string> arguments = launch.command, variables = app::testing::environmentOf(launch);
  const std::vector<char*> argv = app::testing::execList(arguments), envp = app::testing::execList(variables);

  MappedAtExit result;
  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  // The first stop is the exec's.
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return result;
  // pellor starts the program that serves a command in its own place: that
  // exec stops it too, and the maps at exit are the last program's.
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  while (waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    int deliver = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      result.stoppedAtExit = true;
      result.maps = readFile("/proc/" + std::to_string(pid) + "/maps");
      result.environment = readFile("/proc/" + std::to_string(pid) + "/environ");
    } else if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXEC << 8))) {
      ++result.execs;
    } else {
      deliver = WSTOPSIG(status);  // a signal of its own: passed on
    }
    ptrace(PTRACE_CONT, pid, nullptr, deliver);
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The maps of whole runs of the commands, not only the executable's own
// list: a library opened on demand would show here. The version and a
// calculation are answered by pellor itself, which loads none of what the
// application needs to come up; --headless is served by the program
// pellor starts for it, which makes no request, and opens the text
// libraries only to measure texts it has not kept from a start before.
TEST(NoToolkitOutsideTheWindow, EachCommandMapsOnlyTheLibrariesItUses) {
  platform::TemporaryDirectory container("quiet-maps");
  // ICU too, even for a calculation that writes decimals.
  const std::vector<std::string> applicationLibraries = {"libgtk", "libpango", "libcairo",       "libsqlite3",
                                                         "libcurl", "libgio",  "libssl",         "libcpp-httplib",
                                                         "libicu"};
  const std::vector<std::string> textLibraries = {"libpango", "libcairo", "libharfbuzz", "libfontconfig",
                                                  "libfreetype"};
  // Nor libcurl, with the many libraries it needs: opened only for a
  // request; nor the local receiver's HTTP server and TLS; nor ICU, which
  // the launch's texts, all ASCII, do without; nor OpenSSL's digests, which
  // would read its configuration.
  const std::vector<std::string> neverAtStart = {"libgtk", "libcurl",  "libgnutls", "libssl",
                                                 "libcpp-httplib", "libicu", "libcrypto"};
  std::vector<std::string> neverAtSecondStart = neverAtStart;
  neverAtSecondStart.insert(neverAtSecondStart.end(), textLibraries.begin(), textLibraries.end());
  // Nor GIO: the network monitor reads the kernel's routes itself, and only
  // pango, at a first start, brings GIO in.
  neverAtSecondStart.push_back("libgio");
  const struct {
    std::vector<std::string> args;
    int execs;
    std::vector<std::string> absent;
    std::vector<std::string> present;
  } cases[] = {
      // The first start measures its texts: pango over cairo.
      {{"--container", container.path().string(), "--headless"}, 1, neverAtStart, {"libpango", "libcairo"}},
      // The second finds them all kept and loads no text library.
      {{"--container", container.path().string(), "--headless"}, 1, neverAtSecondStart, {}},
      {{"--container", container.path().string(), "calculate", "--kind", "0", "--a", "2", "--c1", "2", "--x",
        "3"},
       0,
       applicationLibraries,
       {}},
      {{"--container", container.path().string(), "calculate", "--kind", "0", "--a", "2", "--c1", "2", "--x",
        "0.5"},
       0,
       applicationLibraries,
       {}},
      {{"--version"}, 0, applicationLibraries, {}},
  };
  for (const auto& command : cases) {
    SCOPED_TRACE(command.args.back() + " after " + std::to_string(&command - cases) + " runs");
    const MappedAtExit run = runHeldAtExit(command.args);
    ASSERT_TRUE(run.stoppedAtExit);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.execs, command.execs);
    EXPECT_THAT(run.maps, HasSubstr("libstdc++"));
    for (const std::string& library : command.absent) EXPECT_THAT(run.maps, Not(HasSubstr(library)));
    for (const std::string& library : command.present) EXPECT_THAT(run.maps, HasSubstr(library));
  }
}

// What GLIBC_TUNABLES held when the program started, `length` bytes of it
// (the C library splits the variable in place as it reads it).
std::string tunablesAtStart(const std::string& environment, std::size_t length) {
  const std::string name = std::string(1, '\0') + "GLIBC_TUNABLES=";
  const std::size_t start = environment.find(name);
  if (start == std::string::npos) return {};
  std::string value = environment.substr(start + name.size(), length);
  std::ranges::replace(value, '\0', ':');
  return value;
}

// pellor sets the application's allocator for pellor-app and keeps the
// user's own tunables, after its own so that theirs win.
TEST(ApplicationProgram, KeepsTheUsersTunables) {
  const std::string kOurs = "glibc.malloc.hugetlb=1:glibc.malloc.top_pad=4194304:glibc.malloc.mmap_threshold=33554432";
  platform::TemporaryDirectory container("quiet-tunables");
  const std::vector<std::string> headless = {"--container", container.path().string(), "--headless"};
  const MappedAtExit ours = runHeldAtExit(headless);
  ASSERT_TRUE(ours.stoppedAtExit);
  EXPECT_EQ(ours.status, 0);
  EXPECT_EQ(tunablesAtStart(ours.environment, kOurs.size() + 1), kOurs + ":");
  const std::string kTheirs = ":glibc.malloc.arena_max=2:";
  const MappedAtExit theirs = runHeldAtExit(headless, {"GLIBC_TUNABLES=glibc.malloc.arena_max=2"});
  ASSERT_TRUE(theirs.stoppedAtExit);
  EXPECT_EQ(theirs.status, 0);
  EXPECT_EQ(tunablesAtStart(theirs.environment, kOurs.size() + kTheirs.size()), kOurs + kTheirs);
}

}  // namespace
