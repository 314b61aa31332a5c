#include "app/Cli.h"
#include "app/testing/Program.h"
#include "ContainerFiles.h"
#include "app/Host.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/PlistXml.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/httpserver/LocalHTTPServer.h"
#include "platform/remoteconfig/RemoteConfigSource.h"
#include "platform/render/Renderer.h"
#include "platform/security/Keychain.h"
#include "measurement/wire/APMPBMessages.h"
#include "measurement/wire/NANOFieldAccess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using app::testing::appInstanceID;
using app::testing::measurementDatabase;
using app::testing::measurementFolder;
using app::testing::measurementSetting;

namespace {

struct CliResult {
  int status;
  std::string out;
  std::string err;
};

CliResult runPellor(std::initializer_list<std::string> list) {
  std::vector<std::string> args(list);
  args.insert(args.begin(), "pellor");
  std::ostringstream out, err;
  int status = app::runCli(args, out, err);
  return {status, out.str(), err.str()};
}

TEST(Cli, HelpAndVersion) {
  CliResult version = runPellor({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, PELLOR_VERSION "\n");

  // Each command's help under its whole name; the numbers as written.
  const struct {
    std::initializer_list<std::string> args;
    const char* usage;
  } kHelps[] = {
      {{"--help"}, "Usage: pellor [OPTIONS] [SUBCOMMAND]"},
      {{"calculate", "--help"}, "Usage: pellor calculate [OPTIONS]"},
      {{"script", "--help"}, "Usage: pellor script [OPTIONS] FILE"},
      {{"measure", "--help"}, "Usage: pellor measure [OPTIONS] [SUBCOMMAND]"},
      {{"measure", "log", "--help"}, "Usage: pellor measure log [OPTIONS] NAME [PARAMETERS...]"},
      {{"measure", "receive", "--help"}, "Usage: pellor measure receive [OPTIONS]"},
  };
  for (const auto& help : kHelps) {
    CliResult r = runPellor(help.args);
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(help.usage), std::string::npos);
    EXPECT_EQ(r.out.find("0.000000"), std::string::npos);
    EXPECT_NE(r.out.find("--container"), std::string::npos) << "the options of pellor itself are named";
  }

  // The script commands, one a line.
  const std::string script = runPellor({"script", "--help"}).out;
  for (const char* line : {"\n  kind N ", "\n  row TEXT|N ", "\n  press KEY... ", "\n  settle ", "\n  dump "}) {
    EXPECT_NE(script.find(line), std::string::npos) << line << script;
  }
}

TEST(Cli, UsageErrorsNameWhatWasNotTakenAndWhatThereIs) {
  const struct {
    std::initializer_list<std::string> args;
    const char* err;
  } kCases[] = {
      {{"bogus"}, "pellor: unknown command \"bogus\"; commands: calculate, script, measure\n"},
      {{"--no-such-option"}, "pellor: unknown option \"--no-such-option\"\n"},
      {{"measure", "bogus"}, "pellor measure: unknown subcommand \"bogus\"; subcommands: log, upload, status, receive\n"},
      {{"measure"}, "pellor measure: a subcommand is required; subcommands: log, upload, status, receive\n"},
      {{"calculate", "--kind", "0", "--z", "1"}, "pellor calculate: unknown option \"--z\"\n"},
      {{"calculate", "--a", "2"}, "pellor calculate: --kind is required (or --example, or --batch)\n"},
      {{"calculate", "--kind", "1.5"}, "pellor calculate: --kind: 1.5 is not a whole number from 0 to 4\n"},
      {{"measure", "status", "--linger", "5000"}, "pellor measure status: --linger: 5000 is not a number from 0 to 3600\n"},
      {{"--scale", "9", "--headless"}, "pellor: --scale: 9 is not a number from 0.25 to 4\n"},
      {{"script", "a.pellor", "b.pellor"}, "pellor script: unexpected argument \"b.pellor\"\n"},
      {{"--headless", "calculate", "--example"},
       "pellor calculate: --headless starts the application without a command; leave out one or the other\n"},
  };
  for (const auto& test : kCases) {
    CliResult r = runPellor(test.args);
    EXPECT_EQ(r.status, 2) << test.err;
    EXPECT_EQ(r.err, test.err);
    EXPECT_EQ(r.out, "");
  }
}

TEST(Cli, ContainerFlagChoosesTheProcessContainer) {
  platform::TemporaryDirectory folder;
  const platform::Container before = platform::Container::processDefault();
  CliResult r = runPellor({"--container", folder.path().string(), "calculate", "--example"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(platform::Container::processDefault().root(), folder.path());
  platform::Container::setProcessDefault(before);
}

TEST(Cli, RemoteConfigSourceIsChosenOrRefused) {
  CliResult refused = runPellor({"--remote-config", "ftp://host/x"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_TRUE(refused.out.empty());
  ASSERT_FALSE(refused.err.empty());
  EXPECT_EQ(refused.err.find('\n'), refused.err.size() - 1) << refused.err;
  EXPECT_EQ(refused.err.rfind("pellor: --remote-config: ", 0), 0u) << refused.err;

  CliResult chosen =
      runPellor({"--remote-config", "http://127.0.0.1:9/config", "calculate", "--example"});
  EXPECT_EQ(chosen.status, 0);
  EXPECT_EQ(platform::remoteconfig::processSource(),
            platform::remoteconfig::RemoteConfigSource::http("http://127.0.0.1:9/config"));
  platform::remoteconfig::setProcessSource(std::nullopt);
}

}  // namespace

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <unistd.h>

namespace {

using ProcessResult = app::testing::Ran;

// The built pellor with `arguments`, run to its end.
ProcessResult runProgram(std::vector<std::string> arguments) {
  return app::testing::run(app::testing::pellor(std::move(arguments)));
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The first line of `text`, with its newline (what a sanitizer build adds
// to standard error as it exits comes after).
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n') + 1); }

TEST(CalculateCommand, JsonFromTheBuiltProgram) {
  ProcessResult single = runProgram({"calculate", "--kind", "0", "--a", "2", "--c1", "2", "--x", "3", "--json"});
  EXPECT_EQ(single.status, 0);
  auto json = nlohmann::json::parse(single.out);
  EXPECT_EQ(json["latexString"], "2 \\cdot 3^{2}");
  ASSERT_EQ(json["solutionSteps"].size(), 4u);
  EXPECT_EQ(json["solutionSteps"][0]["title"], "Your Input");
  EXPECT_EQ(json["solutionSteps"][3]["title"], "Step 3    Result");
  EXPECT_EQ(json["solutionSteps"][3]["latexString"], "2 \\cdot 3^{2} = 18");
  EXPECT_FALSE(json.contains("errorKey"));

  ProcessResult power = runProgram({"calculate", "--kind", "1", "--operator", "9", "--a", "2", "--b=-1", "--x", "3", "--json"});
  EXPECT_EQ(power.status, 0);
  json = nlohmann::json::parse(power.out);
  EXPECT_EQ(json["solutionSteps"].back()["latexString"], "1 \\cdot (3^{2})^{-1} = 0.1111111111");

  ProcessResult refused = runProgram({"calculate", "--kind", "0", "--a", "1/2/3", "--json"});
  EXPECT_EQ(refused.status, 1);
  json = nlohmann::json::parse(refused.out);
  EXPECT_EQ(json, nlohmann::json::parse(
                      R"({"errorKey":"inputParameterError","errorFieldIds":["aTextField"]})"));
}

TEST(CalculateCommand, TextOutputAndRefusal) {
  CliResult ok = runPellor({"calculate", "--kind", "0", "--a", "2", "--x", "3"});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out,
            "Your Input\n  1 \\cdot 3^{2}\nStep 1    Calculate power\n  1 \\cdot 9\n"
            "Step 2    Multiplication\n  9\nStep 3    Result\n  1 \\cdot 3^{2} = 9\n");

  // Refusals name the field as the help does, then the package's message.
  const struct {
    std::initializer_list<std::string> args;
    const char* err;
  } kRefusals[] = {
      {{"calculate", "--kind", "3", "--a", "2"}, "pellor: second exponent b: Please fill in all required fields.\n"},
      {{"calculate", "--kind", "0", "--a", "1/2/3"}, "pellor: first exponent a: This is not a number.\n"},
      {{"calculate", "--kind", "0", "--a", "2", "--x", "3/"},
       "pellor: first base x: A fraction needs a number above and below the bar.\n"},
      {{"calculate", "--kind", "4", "--operator", "3", "--a", "2", "--b", "3", "--c2", "0", "--y", "2"},
       "pellor: second coefficient c2: The denominator must not be 0.\n"},
      {{"calculate", "--kind", "0", "--a", "2", "--c1", "\u03C0\u03C0"},
       "pellor: first coefficient c1: Use at most one constant, \u03C0 or e, in each number.\n"},
      {{"calculate", "--kind", "0", "--a", "2", "--x", "xy"}, "pellor: first base x: Use at most one variable in each number.\n"},
      {{"calculate", "--kind", "1", "--a", "2", "--b", "x2"},
       "pellor: second exponent b: Put \u03C0, e or the variable at the end of the number.\n"},
  };
  for (const auto& refusal : kRefusals) {
    CliResult refused = runPellor(refusal.args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, refusal.err);
  }

  for (auto args : {std::initializer_list<std::string>{"calculate", "--kind", "two"},
                    {"calculate", "--a", "2"},
                    {"calculate", "--kind", "9", "--a", "1", "--b", "1"},
                    {"calculate", "--kind=-1", "--a", "1"},
                    {"calculate", "--kind", "0", "--z", "1"}}) {
    CliResult usage = runPellor(args);
    EXPECT_EQ(usage.status, 2);
    EXPECT_EQ(usage.err.rfind("pellor calculate: ", 0), 0u) << usage.err;
  }
  CliResult example = runPellor({"calculate", "--example"});
  EXPECT_EQ(example.status, 0);
  EXPECT_EQ(example.out.rfind("Your Input\n", 0), 0u);
}

// What calculate --help shows of writing terms is what the fields take:
// each example of a row in each field the row names, in every kind that
// has the field (for a coefficient's variable, the kinds its example names,
// on the bases that are left out), beside numbers elsewhere; a negative
// term after its option, either way; and what it rules out is refused, a
// coefficient's variable beside a number base with a message of its own.
TEST(CalculateCommand, TheTermsTheHelpShowsAreTakenByTheFieldsItNames) {
  const std::string help = runPellor({"calculate", "--help"}).out;
  const std::size_t from = help.find("A TERM ");
  ASSERT_NE(from, std::string::npos) << help;
  const std::string terms = help.substr(from, help.find("\n\n", from) - from);
  // The rows: "  --a, --b    what they take (examples)", continued on
  // lines indented further.
  std::vector<std::string> rows;
  std::istringstream lines(terms);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("  --")) {
      rows.push_back(line);
    } else if (line.starts_with("    ") && !rows.empty()) {
      rows.back() += " " + line.substr(line.find_first_not_of(' '));
    }
  }
  ASSERT_EQ(rows.size(), 3u) << terms;
  // The kinds that have each field.
  const std::map<std::string, std::vector<int>> kindsOf = {{"--a", {0, 1, 2, 3, 4}}, {"--b", {1, 2, 3, 4}},
                                                           {"--c1", {0, 1, 2, 3, 4}}, {"--c2", {3, 4}},
                                                           {"--x", {0, 1, 2, 3, 4}}, {"--y", {4}}};
  std::size_t tried = 0;
  std::set<std::string> fieldsTried;
  for (const std::string& row : rows) {
    std::vector<std::string> fields;
    std::istringstream names(row.substr(0, row.find("  ", 2)));
    for (std::string name; names >> name;) fields.push_back(name.substr(0, name.find(',')));
    for (std::size_t open = row.find('('); open != std::string::npos; open = row.find('(', open + 1)) {
      std::string list = row.substr(open + 1, row.find(')', open) - open - 1);
      // "(kinds 0, 1 with the bases x and y: 2x, ...)": those kinds only,
      // on the bases left out; else numbers beside the field.
      std::optional<std::set<int>> namedKinds;
      if (const std::size_t colon = list.find(": "); colon != std::string::npos) {
        namedKinds.emplace();
        for (const char c : list.substr(0, colon))
          if (c >= '0' && c <= '4') namedKinds->insert(c - '0');
        list = list.substr(colon + 2);
      }
      for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(", ", start), list.size());
        const std::string term = list.substr(start, comma - start);
        start = comma + 2;
        for (const std::string& field : fields) {
          ASSERT_TRUE(kindsOf.contains(field)) << row;
          fieldsTried.insert(field);
          for (const int kind : kindsOf.at(field)) {
            if (namedKinds && !namedKinds->contains(kind)) continue;
            std::map<std::string, std::string> task = {{"--a", "2"}, {"--b", "3"}};
            if (!namedKinds) task.insert({{"--x", "3"}, {"--y", "2"}, {"--c1", "5"}, {"--c2", "7"}});
            task[field] = term;
            std::vector<std::string> args = {"pellor", "calculate", "--kind", std::to_string(kind)};
            for (const auto& [option, text] : task) args.insert(args.end(), {option, text});
            std::ostringstream out, err;
            SCOPED_TRACE(field + " " + term + " in kind " + std::to_string(kind));
            EXPECT_EQ(app::runCli(args, out, err), 0) << err.str();
            ++tried;
          }
        }
      }
    }
  }
  EXPECT_EQ(fieldsTried.size(), kindsOf.size()) << terms;
  EXPECT_GE(tried, 100u) << terms;

  EXPECT_NE(terms.find("--a -2, or --a=-2"), std::string::npos) << terms;
  const CliResult apart = runPellor({"calculate", "--kind", "0", "--a", "-2", "--x", "3"});
  EXPECT_EQ(apart.status, 0) << apart.err;
  EXPECT_EQ(apart.out, runPellor({"calculate", "--kind", "0", "--a=-2", "--x", "3"}).out);
  const struct {
    std::initializer_list<std::string> args;
    const char* err;
  } kRefused[] = {
      {{"calculate", "--kind", "0", "--a", "\u03C0"}, "pellor: first exponent a: This is not a number.\n"},
      {{"calculate", "--kind", "0", "--a", "2", "--x", "2x"}, "pellor: first base x: This is not a number.\n"},
      {{"calculate", "--kind", "0", "--a", "2", "--c1", "pi"}, "pellor: first coefficient c1: This is not a number.\n"},
      {{"calculate", "--kind", "0", "--a", "2", "--c1", "2x", "--x", "3"},
       "pellor: first coefficient c1: A coefficient can hold a variable only when its base is a variable.\n"},
      {{"calculate", "--kind", "4", "--a", "2", "--b", "3", "--c2", "x/2", "--y", "2"},
       "pellor: second coefficient c2: A coefficient can hold a variable only when its base is a variable.\n"},
  };
  for (const auto& refused : kRefused) {
    const CliResult r = runPellor(refused.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, refused.err);
  }
}

// Feeds `input` to calculate --batch: the answers, one JSON object a line.
std::vector<nlohmann::json> batchAnswers(const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out, err;
  std::vector<std::string> args = {"pellor", "calculate", "--batch"};
  EXPECT_EQ(app::runCli(args, in, out, err), 0);
  EXPECT_EQ(err.str(), "");
  std::istringstream lines(out.str());
  std::vector<nlohmann::json> answers;
  for (std::string line; std::getline(lines, line);) answers.push_back(nlohmann::json::parse(line));
  return answers;
}

TEST(CalculateCommand, BatchAnswersEveryLineInOrder) {
  const auto answers = batchAnswers(
      "{\"kind\":0,\"operator\":0,\"fields\":{\"a\":\"2\",\"c1\":\"2\",\"x\":\"3\"}}\n"
      "{\"kind\":0,\"fields\":{\"a\":\"1/0\"}}\n"
      "{\"kind\":0,\"fields\":{\"a\":\"2\",\"x\":\"3\"}}\r\n");
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0]["solutionSteps"].back()["latexString"], "2 \\cdot 3^{2} = 18");
  EXPECT_EQ(answers[1]["errorKey"], "inputZeroInDenominator");
  EXPECT_EQ(answers[2]["solutionSteps"].back()["latexString"], "1 \\cdot 3^{2} = 9");

  // What calculate --help shows as a task is one.
  const std::string help = runPellor({"calculate", "--help"}).out;
  const std::size_t example = help.find("\n  {\"kind\"");
  ASSERT_NE(example, std::string::npos) << help;
  const auto shown = batchAnswers(help.substr(example + 3, help.find('\n', example + 1) - example - 3) + "\n");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_FALSE(shown[0].contains("error")) << shown[0];
}

TEST(CalculateCommand, BatchRefusesALineByTheMemberOrThePlaceThatIsWrong) {
  const struct {
    const char* line;
    const char* error;
  } kCases[] = {
      {R"({"kind":0,"a":"2"})", R"("a": not a member of a task; fields go under "fields")"},
      {R"({"note":{"x":[1]},"kind":0})", R"("note": not a member of a task; members: kind, operator, fields)"},
      {R"({"kind":0,"fields":{"q":"1"}})", R"("q": not a field of a task; fields: a, b, c1, c2, x, y)"},
      {R"({"kind":"zero"})", R"("kind": wants a whole number, not a text)"},
      {R"({"kind":1.5,"fields":{"a":"2"}})", R"("kind": wants a whole number, not 1.5)"},
      {R"({"kind":0,"operator":null})", R"("operator": wants a whole number, not null)"},
      {R"({"kind":0,"fields":{"a":2}})", R"("a": wants a text in quotes, not 2)"},
      {R"({"kind":0,"fields":["2"]})", R"("fields": wants an object of texts, not an array)"},
      {R"({"kind":99999999999})", R"("kind": 99999999999 is out of range)"},
      {R"([{"kind":0}])", "a task is one JSON object, not an array"},
      {R"({"fields":{"a":"2"}})", R"(a task needs a "kind")"},
      {R"({"kind":6,"fields":{"a":"1","b":"1"}})", "The expression kind must be 0 to 4, not 6."},
      {"not json", R"(line 13 is not JSON: it breaks off at character 1 ("not"))"},
      {R"({"kind":0,"fields":{"a":"2"}} trailing)", R"(line 14 is not JSON: it breaks off at character 31 ("trailing"))"},
      {R"({"kind":0,"fields":{"a":"2")", "line 15 is not JSON: it ends before the task does"},
      {"{\"kind\":0,\x01}", "line 16 is not JSON: it breaks off at character 11 (byte 0x01)"},
      {"", "line 17 is empty; a task is one JSON object a line"},
  };
  std::string input;
  for (const auto& test : kCases) input += std::string(test.line) + "\n";
  const auto answers = batchAnswers(input);
  ASSERT_EQ(answers.size(), std::size(kCases));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(kCases[i].line);
    EXPECT_EQ(answers[i], (nlohmann::json{{"error", kCases[i].error}}));
  }
}

// Input typed a line at a time: each time more is asked for, it notes how
// many answers were written by then.
class TypedLines : public std::streambuf {
 public:
  TypedLines(std::vector<std::string> lines, const std::ostringstream& out) : lines_(std::move(lines)), out_(out) {}
  std::vector<long> answeredWhenAsked;

 protected:
  int_type underflow() override {
    answeredWhenAsked.push_back(std::ranges::count(out_.str(), '\n'));
    if (next_ == lines_.size()) return traits_type::eof();
    std::string& line = lines_[next_++];
    setg(line.data(), line.data(), line.data() + line.size());
    return traits_type::to_int_type(line[0]);
  }

 private:
  std::vector<std::string> lines_;
  std::size_t next_ = 0;
  const std::ostringstream& out_;
};

TEST(CalculateCommand, BatchAnswersEachLineBeforeItWaitsForTheNext) {
  std::ostringstream out, err;
  TypedLines typed({"{\"kind\":0,\"fields\":{\"a\":\"2\",\"x\":\"3\"}}\n", "not json\n"}, out);
  std::istream in(&typed);
  std::vector<std::string> args = {"pellor", "calculate", "--batch"};
  EXPECT_EQ(app::runCli(args, in, out, err), 0);
  EXPECT_EQ(typed.answeredWhenAsked, (std::vector<long>{0, 1, 2}));
}

// An output that takes nothing: every write fails.
class NoRoom : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
  int sync() override { return -1; }
};

// Answers nobody can read (a full disk, a reader gone while SIGPIPE is
// ignored) end the reading: an endless producer does not keep the batch
// going. As a program, the end says why.
TEST(CalculateCommand, BatchStopsReadingOnceItsAnswersCannotBeWritten) {
  const std::string task = "{\"kind\":0,\"fields\":{\"a\":\"2\",\"x\":\"3\"}}\n";
  std::string input;
  for (int i = 0; i < 5000; ++i) input += task;
  std::istringstream in(input);
  NoRoom room;
  std::ostream out(&room);
  std::ostringstream err;
  std::vector<std::string> args = {"pellor", "calculate", "--batch"};
  EXPECT_EQ(app::runCli(args, in, out, err), 1);
  const auto read = in.tellg();
  ASSERT_GT(read, 0);
  ASSERT_LT(read, static_cast<std::streamoff>(input.size() / 10));

  app::testing::Launch launch = app::testing::pellor({"calculate", "--batch"});
  launch.command.insert(launch.command.begin(),
                        {"sh", "-c", "trap '' PIPE; yes '" + task.substr(0, task.size() - 1) + "' | exec \"$0\" \"$@\""});
  app::testing::Running run(launch);
  ASSERT_TRUE(run.waitFor("\n")) << run.errors();
  run.closeOutput();
  const ProcessResult ended = run.wait();
  EXPECT_EQ(ended.status, 1);
  EXPECT_NE(ended.err.find("pellor: cannot write standard output: Broken pipe\n"), std::string::npos) << ended.err;
}

}  // namespace

namespace {

TEST(Application, HeadlessStartShowsWhatTheFirstLaunchPresents) {
  platform::TemporaryDirectory fresh;
  ProcessResult first = runProgram({"--container", fresh.path().string(), "--headless"});
  EXPECT_EQ(first.status, 0);
  const std::size_t tree = first.out.find("UIWindow");
  ASSERT_NE(tree, std::string::npos) << first.out;
  // The remote-config loaders complain on a first start; standard output
  // holds the tree alone.
  EXPECT_EQ(first.out.find_first_not_of("<"), tree) << first.out.substr(0, tree);
  // The onboarding's first page with the consent alert over it.
  const std::size_t onboarding = first.out.find("text=\"Welcome to", tree);
  // The side menu has a "Privacy Policy" row too: the alert is known by its button.
  const std::size_t consent = first.out.find("title=\"Accept\"", tree);
  EXPECT_NE(onboarding, std::string::npos);
  ASSERT_NE(consent, std::string::npos);
  EXPECT_LT(onboarding, consent);
  EXPECT_NE(first.out.find("Toolbar", tree), std::string::npos);

  // Both flags stored: the window shows the pages alone.
  platform::TemporaryDirectory settled;
  const auto preferences = settled.path() / "Library/Preferences";
  std::filesystem::create_directories(preferences);
  platform::plist::Dictionary flags{{"isOnboardingFinished", true}, {"isDsgvoAccepted", true}};
  ASSERT_TRUE(platform::plist::writeXmlFile(preferences / "org.pellor.calculator.plist", flags).ok());
  ProcessResult second = runProgram({"--container", settled.path().string(), "--headless"});
  EXPECT_EQ(second.status, 0);
  ASSERT_NE(second.out.find("UIWindow"), std::string::npos);
  EXPECT_EQ(second.out.find("Welcome to"), std::string::npos);
  EXPECT_EQ(second.out.find("title=\"Accept\""), std::string::npos);
  EXPECT_NE(second.out.find("title=\"Input\""), std::string::npos);
}

TEST(Application, HeadlessStartsTheChosenDevice) {
  platform::TemporaryDirectory container;
  ProcessResult pad = runProgram({"--container", container.path().string(), "--headless", "--idiom", "pad", "--style", "dark"});
  EXPECT_EQ(pad.status, 0);
  EXPECT_EQ(pad.out.rfind("UIWindow (0 0; 820 1180)", 0), 0u) << pad.out.substr(0, 200);
}

// Runs the program as a user whose data folder is `dataHome`, with no
// container or keychain named in the environment.
ProcessResult runAsUser(const std::filesystem::path& dataHome, std::vector<std::string> args) {
  app::testing::Launch launch = app::testing::pellor(std::move(args));
  launch.unset = {"PELLOR_CONTAINER", "PELLOR_KEYCHAIN"};
  launch.set = {"XDG_DATA_HOME=" + dataHome.string()};
  return app::testing::run(launch);
}

// The count of earlier first opens a keychain file holds, empty for none.
std::string firstOpens(const std::filesystem::path& file) {
  const platform::security::Keychain keychain(file);
  const auto item =
      keychain.findOne({.service = "org.pellor.calculator", .account = platform::plist::Value("_pfo")});
  return item ? std::string(item.value().data.begin(), item.value().data.end()) : "";
}

TEST(Application, ANamedContainerKeepsAllTheRunKeepsAndTheDefaultOneKeepsItsKeychainWhereItWas) {
  platform::TemporaryDirectory home;
  const auto dataHome = home.path() / "data";
  std::filesystem::create_directory(dataHome);
  const auto container = home.path() / "container";
  ASSERT_EQ(runAsUser(dataHome, {"--container", container.string(), "--headless"}).status, 0);
  EXPECT_TRUE(std::filesystem::is_empty(dataHome));
  EXPECT_EQ(firstOpens(container / "Library/Keychains/keychain.plist"), "1");

  // An install of before keeps its identity: the keychain beside the
  // default container counts the first opens of earlier installs, and this
  // one's adds to them.
  const auto keptKeychain = dataHome / "pellor-keychain/keychain.plist";
  platform::security::Keychain kept(keptKeychain);
  ASSERT_EQ(kept.add({"org.pellor.calculator", platform::plist::Value("_pfo"), platform::plist::Value("_pfo"),
                      std::string(platform::security::kAccessibleAlwaysThisDeviceOnly), {'5'}}),
            platform::security::Status::Success);
  ASSERT_EQ(runAsUser(dataHome, {"--headless"}).status, 0);
  EXPECT_EQ(firstOpens(keptKeychain), "6");
  EXPECT_TRUE(std::filesystem::exists(dataHome / "pellor/Library/Preferences"));
  EXPECT_FALSE(std::filesystem::exists(dataHome / "pellor/Library/Keychains"));
}

TEST(Application, TheCalculatorsExistByName) {
  app::registerApplicationClasses();
  for (const char* name : {"QuexFindX", "QuexPQFormula", "QuexCalculation"}) {
    EXPECT_TRUE(platform::ClassRegistry::shared().classExists(name)) << name;
  }
}

TEST(Application, TwoLaunchesOnOneContainerAreOneAppInstanceInOneSession) {
  platform::TemporaryDirectory container;
  const std::string root = container.path().string();

  ASSERT_EQ(runProgram({"--container", root, "--headless"}).status, 0);
  const std::string first = appInstanceID(container.path());
  EXPECT_FALSE(first.empty()) << "the settings are written as the first launch ends";
  ASSERT_EQ(runProgram({"--container", root, "--headless"}).status, 0);
  EXPECT_EQ(appInstanceID(container.path()), first);

  // The second launch comes within the session's time-out: no new session.
  ProcessResult status = runProgram({"--container", root, "measure", "status", "--json"});
  ASSERT_EQ(status.status, 0);
  const auto json = nlohmann::json::parse(status.out);
  int sessionStarts = 0;
  for (const auto& raw : json["rawEvents"]) sessionStarts += raw["name"] == "_s";
  EXPECT_EQ(sessionStarts, 1) << status.out;
}

// The app instance IDs of the raw events stored in the container's
// measurement database.
std::set<std::string> storedAppInstanceIDs(const std::filesystem::path& container) {
  std::set<std::string> ids;
  sqlite3* database = nullptr;
  const auto path = measurementDatabase(container);
  if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(database, "SELECT metadata FROM raw_events_metadata WHERE metadata_fingerprint IN "
                       "(SELECT metadata_fingerprint FROM raw_events)", -1, &rows, nullptr);
    while (rows && sqlite3_step(rows) == SQLITE_ROW) {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(rows, 0));
      auto metadata = measurement::APMPBMeasurementBundle::initWithBuffer(
          std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(sqlite3_column_bytes(rows, 0))));
      if (metadata) {
        ids.insert(apmProtoGetString(*metadata, measurement::APMPBMeasurementBundle::kAppInstanceId).value_or(""));
      }
    }
    sqlite3_finalize(rows);
  }
  sqlite3_close_v2(database);
  return ids;
}

// One raw event as stored in the container's measurement database.
struct StoredEvent {
  std::string name;
  // Its integer parameters.
  std::map<std::string, std::int64_t, std::less<>> integers;
  std::set<std::string, std::less<>> parameters;
};

std::vector<StoredEvent> storedEvents(const std::filesystem::path& container) {
  std::vector<StoredEvent> events;
  sqlite3* database = nullptr;
  const auto path = measurementDatabase(container);
  if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(database, "SELECT name, data FROM raw_events ORDER BY rowid", -1, &rows, nullptr);
    while (rows && sqlite3_step(rows) == SQLITE_ROW) {
      StoredEvent stored{reinterpret_cast<const char*>(sqlite3_column_text(rows, 0)), {}, {}};
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(rows, 1));
      if (auto event = measurement::APMPBEvent::initWithBuffer(
              std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(sqlite3_column_bytes(rows, 1))))) {
        for (const auto& parameter :
             apmProtoGetMessageArray<measurement::APMPBEventParam>(*event, measurement::APMPBEvent::kParams)) {
          const std::string name = apmProtoGetString(parameter, measurement::APMPBEventParam::kName).value_or("");
          stored.parameters.insert(name);
          if (apmProtoHasField(parameter, measurement::APMPBEventParam::kIntValue)) {
            stored.integers[name] = apmProtoGetInt64(parameter, measurement::APMPBEventParam::kIntValue);
          }
        }
      }
      events.push_back(std::move(stored));
    }
    sqlite3_finalize(rows);
  }
  sqlite3_close_v2(database);
  return events;
}

std::size_t countNamed(const std::vector<StoredEvent>& events, std::string_view name) {
  return static_cast<std::size_t>(
      std::count_if(events.begin(), events.end(), [&](const StoredEvent& event) { return event.name == name; }));
}

// What a first start made together by several processes must leave: one
// first open and one session, numbered 1 in the events and the settings, and
// no table or start that failed on the way.
void expectOneFirstStart(const std::filesystem::path& container, const std::vector<StoredEvent>& events) {
  EXPECT_EQ(countNamed(events, "_f"), 1u);
  ASSERT_EQ(countNamed(events, "_s"), 1u);
  for (const auto& event : events) {
    if (event.name == "_s") {
      EXPECT_EQ(event.integers.at("_sno"), 1);
    }
  }
  const auto number = measurementSetting(container, "/dudero/measurement/session_number");
  ASSERT_TRUE(number);
  EXPECT_EQ(number->integer(), 1);
  std::ifstream log(container / "Library/Logs/pellor.log");
  const std::string logged((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  for (const char* failure : {"I-MEA012047", "I-MEA012002", "I-MEA023011"}) {
    EXPECT_EQ(logged.find(failure), std::string::npos) << failure;
  }
}

// Two launches at once on a fresh container: each makes the app instance
// ID and starts a session unless the other did first, and each stores its
// screen views.
TEST(Application, TwoLaunchesTogetherOnAFreshContainerAreOneAppInstanceInOneSession) {
  platform::TemporaryDirectory container;
  const auto launch = app::testing::pellor({"--container", container.path().string(), "--headless"});
  app::testing::Running first(launch), second(launch);
  ASSERT_EQ(first.wait().status, 0);
  ASSERT_EQ(second.wait().status, 0);

  const std::string id = appInstanceID(container.path());
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(storedAppInstanceIDs(container.path()), std::set<std::string>{id});

  const auto events = storedEvents(container.path());
  expectOneFirstStart(container.path(), events);
  // Each launch's five screen views (the calculate page, the menu, the page
  // again, the introduction and the consent dialog), the first of them with
  // no screen before it.
  EXPECT_EQ(countNamed(events, "_vs"), 2u * 5);
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const StoredEvent& event) { return event.name == "_vs" && !event.parameters.contains("_pc"); }),
            2);
}

// Processes that make a fresh container's first start together make one: a
// few trials, as each is won by whichever comes first, run at once on
// containers of their own. Every process stores its event.
TEST(Application, ProcessesStartingTogetherOnAFreshContainerMakeOneFirstStart) {
  constexpr int kTrials = 3;
  std::vector<platform::TemporaryDirectory> containers(kTrials);
  std::vector<std::unique_ptr<app::testing::Running>> processes;
  for (const auto& container : containers) {
    for (const char* name : {"by_first", "by_second"}) {
      processes.push_back(std::make_unique<app::testing::Running>(
          app::testing::pellor({"--container", container.path().string(), "measure", "log", name})));
    }
  }
  for (auto& process : processes) {
    const auto ran = process->wait();
    EXPECT_EQ(ran.status, 0) << ran.err;
  }
  for (const auto& container : containers) {
    SCOPED_TRACE(container.path().string());
    const auto events = storedEvents(container.path());
    EXPECT_EQ(countNamed(events, "by_first"), 1u);
    EXPECT_EQ(countNamed(events, "by_second"), 1u);
    expectOneFirstStart(container.path(), events);
  }
}

// A remote-content fetch that gets no answer holds up no signal's end: it
// gets the grace a request in flight gets, is abandoned, and the run ends
// in order, by the signal.
TEST(Application, ASignalEndsAFetchThatGetsNoAnswerAfterItsGrace) {
  using platform::httpserver::LocalHTTPServer;
  LocalHTTPServer server(LocalHTTPServer::Scheme::http);
  server.setAnswer("/remote.json", LocalHTTPServer::Answer::hang());
  platform::TemporaryDirectory container;
  app::testing::Running run(app::testing::pellor(
      {"--container", container.path().string(), "--headless", "--remote-config", server.url("/remote.json")}));
  ASSERT_TRUE(server.waitForRequests(1));
  const auto signalled = std::chrono::steady_clock::now();
  run.signal(SIGTERM);
  const ProcessResult ended = run.wait();
  EXPECT_EQ(ended.signal, SIGTERM) << ended.status << ended.err;
  // The fetch's own time-out, and the server's hang, are a minute.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, std::chrono::seconds(30));
  EXPECT_EQ(ended.out, "") << "stopped before the tree";
  EXPECT_EQ(ended.err.find("remote config"), std::string::npos) << "nothing to act on: " << ended.err;
  EXPECT_NE(readText(container.path() / "Library/Logs/pellor.log").find(": abandoned as the program ends"),
            std::string::npos);
  EXPECT_FALSE(appInstanceID(container.path()).empty()) << "the settings were written";
}

TEST(Application, AContainerThatIsNoFolderIsAUsageErrorAndOneThatCannotBeWrittenTurnsMeasurementOff) {
  platform::TemporaryDirectory folder;
  const auto file = folder.path() / "file";
  std::ofstream(file) << "not a folder";
  CliResult flag = runPellor({"--container", file.string(), "--headless"});
  EXPECT_EQ(flag.status, 2);
  EXPECT_EQ(flag.err, "pellor: --container " + file.string() + " is not a folder\n");
  app::testing::Launch named = app::testing::pellor({"--headless"});
  named.set = {"PELLOR_CONTAINER=" + file.string()};
  ProcessResult variable = app::testing::run(named);
  EXPECT_EQ(variable.status, 2);
  EXPECT_EQ(variable.err.substr(0, variable.err.find('\n') + 1),
            "pellor: $PELLOR_CONTAINER " + file.string() + " is not a folder\n");

  // A folder this user may not write: root may write anywhere, so the run
  // is made as nobody.
  std::vector<std::string> asUser;
  if (geteuid() == 0) {
    if (std::system("setpriv --help >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv to run as another user";
    asUser = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  namespace fs = std::filesystem;
  fs::permissions(folder.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  const auto readOnly = folder.path() / "read-only";
  fs::create_directory(readOnly);
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  app::testing::Launch launch = app::testing::pellor({"--container", readOnly.string(), "--headless"});
  launch.command.insert(launch.command.begin(), asUser.begin(), asUser.end());
  launch.set = {"HOME=" + folder.path().string()};
  ProcessResult run = app::testing::run(launch);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("UIWindow"), std::string::npos) << "the calculator still works";
  const std::string said = run.err;
  EXPECT_EQ(said.substr(0, said.find('\n') + 1),
            "pellor: --container " + readOnly.string() +
                " cannot be written: measurement is off and nothing is saved in this run\n");
  EXPECT_EQ(said.find("ERROR"), std::string::npos) << said;
  EXPECT_TRUE(fs::is_empty(readOnly));
}

}  // namespace

namespace {

// Writes `text` as a script file in `folder`.
std::filesystem::path scriptFile(const platform::TemporaryDirectory& folder, const std::string& text) {
  const auto path = folder.path() / "run.pellor";
  std::ofstream(path) << text;
  return path;
}

// Runs the shell commands `body` with `$M` a file system of `size` (a tmpfs)
// mounted on `mountPoint`, in a mount namespace of their own so that
// nothing outlives them. Answers their exit status, or nothing where no
// file system could be mounted (the caller skips).
std::optional<int> runOnSmallFileSystem(const platform::TemporaryDirectory& folder,
                                        const std::filesystem::path& mountPoint, const std::string& size,
                                        const std::string& body) {
  const auto mounted = folder.path() / "mounted";
  const auto run = folder.path() / "run.sh";
  std::ofstream(run) << "mount -t tmpfs -o size=" << size << " pellor-small \"$M\" || exit 0\n"
                     << "touch '" << mounted.string() << "'\n"
                     << body;
  const std::string namespaced = geteuid() == 0 ? "unshare -m" : "unshare -r -m";
  const int raw =
      std::system(("M='" + mountPoint.string() + "' " + namespaced + " sh '" + run.string() + "' 2>/dev/null").c_str());
  if (!std::filesystem::exists(mounted)) return std::nullopt;
  return WEXITSTATUS(raw);
}

TEST(Script, TheExampleTakesANewUserThroughTheFirstStartToASharedSolution) {
  platform::TemporaryDirectory folder;
  const auto shareDir = folder.path() / "shared";
  const std::string example = std::string(PELLOR_SOURCE_DIR) + "/app/examples/first-start-share.pellor";
  // Without --container the run has a temporary one, gone once it ends,
  // after everything in it was written.
  const auto temporary = folder.path() / "tmp";
  std::filesystem::create_directory(temporary);
  app::testing::Launch launch =
      app::testing::pellor({"script", example, "--share-dir", shareDir.string(), "--scale", "1"});
  launch.set = {"TMPDIR=" + temporary.string()};
  ProcessResult run = app::testing::run(launch);
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(std::filesystem::is_empty(temporary));
  const std::string said = run.err;
  for (const char* complaint : {"platform.preferences", "I-MEA041004", "I-MEA043000", "I-MEA043004"}) {
    EXPECT_EQ(said.find(complaint), std::string::npos) << said;
  }
  // The event as stored: the list of steps is no parameter, its count is.
  const std::size_t calculated = run.out.find("stored quex_calculate {\"_err\":21,");
  ASSERT_NE(calculated, std::string::npos) << run.out;
  const std::string line = run.out.substr(calculated, run.out.find('\n', calculated) - calculated);
  EXPECT_NE(line.find("\"solutionStepsCount\":11"), std::string::npos) << line;
  EXPECT_TRUE(line.ends_with("} (dropped solutionSteps)")) << line;
  const std::size_t tapped = run.out.find("stored quex_tapped_share {");
  const std::size_t shared = run.out.find("shared " + (shareDir / "share-1.png").string() + " 454x1100\n");
  EXPECT_NE(tapped, std::string::npos) << run.out;
  ASSERT_NE(shared, std::string::npos) << run.out;
  EXPECT_LT(tapped, shared);
  // Eleven step rows of 100 points; the table reaches 50 points past the
  // 390-point screen, and the Result's formula 14 points past the table.
  auto image = platform::render::readPng(shareDir / "share-1.png");
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image.value()->size(), (platform::ui::Size{454, 1100}));
}

// What a script prints depends on the script alone: runs at once on fresh
// containers print the same lines once identifiers and times are masked.
// Run as a user, without --container, they leave nothing in the data
// folder or the temporary one.
TEST(Script, TheSameScriptPrintsTheSameEventsEveryRunAndLeavesNothingBehind) {
  platform::TemporaryDirectory folder;
  const auto dataHome = folder.path() / "data";
  const auto temporary = folder.path() / "tmp";
  std::filesystem::create_directory(dataHome);
  std::filesystem::create_directory(temporary);
  app::testing::Launch launch =
      app::testing::pellor({"script", std::string(PELLOR_SOURCE_DIR) + "/app/examples/first-start-share.pellor"});
  launch.unset = {"PELLOR_CONTAINER", "PELLOR_KEYCHAIN"};
  launch.set = {"XDG_DATA_HOME=" + dataHome.string(), "TMPDIR=" + temporary.string()};
  app::testing::Running runs[] = {app::testing::Running(launch), app::testing::Running(launch)};
  const std::regex identifiersAndTimes("-?[0-9]{9,}");
  std::vector<std::string> printed;
  for (app::testing::Running& run : runs) {
    const ProcessResult ended = run.wait();
    ASSERT_EQ(ended.status, 0) << ended.err;
    printed.push_back(std::regex_replace(ended.out, identifiersAndTimes, "N"));
  }
  EXPECT_NE(printed[0].find("stored _f "), std::string::npos) << printed[0];
  EXPECT_EQ(printed[1], printed[0]);
  EXPECT_TRUE(std::filesystem::is_empty(dataHome));
  EXPECT_TRUE(std::filesystem::is_empty(temporary));
}

// Whether `signal`, sent to the process, still waits to be taken by one of
// its threads.
bool signalPending(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("ShdPnd:") && !line.starts_with("SigPnd:")) continue;
    const unsigned long long mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
    if (mask & (1ULL << (signal - 1))) return true;
  }
  return false;
}

// A pipeline whose reader goes (interrupted with the run by Ctrl+C, or
// done reading) does not cut the run's end short: the signal, or else the
// closed pipe, asks for the end, which runs whole, and the process ends by
// what asked first. A named container keeps what the run held: the next
// run is the same app instance in the same session. A temporary one is
// removed last.
TEST(Script, AClosedPipeEndsTheRunInOrder) {
  platform::TemporaryDirectory folder;
  std::string steps = "button Accept\n";
  for (int i = 0; i < 2000; ++i) steps += "background\nforeground\n";
  const auto path = scriptFile(folder, steps);
  const auto named = folder.path() / "named";
  struct Case {
    bool signalled;
    bool inNamedContainer;
    int endedBy;  // 0: exits 1, saying why
    bool pipeIgnored = false;
  };
  const Case cases[] = {{true, true, SIGINT}, {false, false, SIGPIPE}, {false, false, 0, true}};
  std::vector<std::unique_ptr<app::testing::Running>> runs;
  std::vector<std::filesystem::path> temporaries;
  for (const Case& test : cases) {
    temporaries.push_back(folder.path() / ("tmp" + std::to_string(runs.size())));
    std::filesystem::create_directory(temporaries.back());
    std::vector<std::string> args = {"script", path.string()};
    if (test.inNamedContainer) args.insert(args.end(), {"--container", named.string()});
    app::testing::Launch launch = app::testing::pellor(args);
    launch.set = {"TMPDIR=" + temporaries.back().string()};
    // As `trap '' PIPE` leaves it: a parent that asks for EPIPE and a status.
    if (test.pipeIgnored)
      launch.command.insert(launch.command.begin(), {"sh", "-c", "trap '' PIPE; exec \"$0\" \"$@\""});
    runs.push_back(std::make_unique<app::testing::Running>(launch));
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    ASSERT_TRUE(runs[i]->waitFor("stored ")) << runs[i]->errors();
    // As Ctrl+C reaches the whole pipeline: the signal, and the reader gone.
    // The run takes the signal before the pipe closes: both at once, either
    // may ask first.
    if (cases[i].signalled) {
      runs[i]->signal(SIGINT);
      while (signalPending(runs[i]->pid(), SIGINT)) std::this_thread::yield();
    }
    runs[i]->closeOutput();
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    const ProcessResult ended = runs[i]->wait();
    EXPECT_EQ(ended.signal, cases[i].endedBy) << ended.status << ended.err;
    if (cases[i].endedBy == 0) {
      EXPECT_EQ(ended.status, 1);
      EXPECT_EQ(firstLine(ended.err), "pellor: cannot write standard output: Broken pipe\n");
      EXPECT_EQ(ended.err.find("pellor:", 1), std::string::npos) << ended.err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(temporaries[i]));
  }
  const std::string id = appInstanceID(named);
  ASSERT_FALSE(id.empty()) << "the settings were written";
  const ProcessResult next =
      runProgram({"--container", named.string(), "script", scriptFile(folder, "settle\n").string()});
  ASSERT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(appInstanceID(named), id);
  EXPECT_EQ(next.out.find("stored _s "), std::string::npos) << next.out;
}

// A run through a pipe under a lock another process holds, interrupted
// twice: Ctrl+C, and again while a step waits for the lock, which ends the
// process at once (as SIGKILL does here: two SIGINTs sent back to back may
// arrive as one). What the steps done printed has reached the reader as
// each ended, though the steps after print nothing.
TEST(Script, EveryLineOfTheStepsDoneReachesAPipeBeforeASecondCtrlC) {
  platform::TemporaryDirectory folder;
  const auto container = folder.path() / "c";
  ASSERT_EQ(runProgram({"--container", container.string(), "measure", "log", "first"}).status, 0);
  // More steps than run in the time the test waits for the tree, even as
  // the lock makes them quick.
  std::string steps = "dump\n";
  for (int i = 0; i < 20'000; ++i) steps += "background\nforeground\n";
  const auto path = scriptFile(folder, steps);
  app::testing::Running run(app::testing::pellor({"--container", container.string(), "script", path.string()}));
  // Once the start is done, the lock: the steps after the tree store
  // nothing, and print nothing, while it is held.
  const bool started = run.waitFor("stored _vs ");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(measurementDatabase(container).c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(other, 30'000);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The tree's last line: the consent alert's button.
  const std::string lastLine = "text=\"Accept\" font=.SystemFont 15\n";
  const bool printed = run.waitFor(lastLine);
  run.signal(SIGINT);
  run.signal(SIGKILL);
  const ProcessResult ended = run.wait();
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(other);
  EXPECT_TRUE(started && printed) << ended.out;
  EXPECT_EQ(ended.signal, SIGKILL) << ended.status << ended.err;
  const std::size_t tree = ended.out.find("\nUIWindow ");
  ASSERT_NE(tree, std::string::npos) << ended.out;
  EXPECT_NE(ended.out.find(lastLine, tree), std::string::npos) << ended.out;
}

// Standard output that cannot be written (a full device, a descriptor
// closed by the caller) makes no run a success: each command says so in
// one line once it has ended, and exits 1. A script runs whole and stores
// what a run whose output is read stores.
TEST(Output, ACommandWhoseOutputCannotBeWrittenSaysSoAndExits1) {
  platform::TemporaryDirectory folder;
  const auto container = folder.path() / "status";
  ASSERT_EQ(runProgram({"--container", container.string(), "measure", "log", "first"}).status, 0);
  const auto path = scriptFile(folder, "dump\n");
  const auto read = folder.path() / "read";
  ASSERT_EQ(runProgram({"--container", read.string(), "script", path.string()}).status, 0);
  const auto names = [](const std::filesystem::path& stored) {
    std::multiset<std::string> names;
    for (const StoredEvent& event : storedEvents(stored)) names.insert(event.name);
    return names;
  };
  ASSERT_FALSE(names(read).empty());

  const struct {
    const char* redirect;
    const char* cause;
  } kOutputs[] = {{">/dev/full", "No space left on device"}, {">&-", "Bad file descriptor"}};
  for (const auto& output : kOutputs) {
    SCOPED_TRACE(output.redirect);
    const auto scripted = folder.path() / ("scripted" + std::string(output.redirect + 1));
    const std::vector<std::string> commands[] = {
        {"calculate", "--kind", "0", "--a", "2", "--x", "3"},
        {"calculate", "--batch"},
        {"--container", container.string(), "measure", "status"},
        {"--container", scripted.string(), "script", path.string()},
    };
    for (const auto& args : commands) {
      SCOPED_TRACE(args[args.size() > 4 ? 2 : 0]);
      app::testing::Launch launch = app::testing::pellor(args);
      launch.command.insert(launch.command.begin(), {"sh", "-c", std::string("exec \"$0\" \"$@\" ") + output.redirect});
      launch.input = "{\"kind\":0,\"fields\":{\"a\":\"2\",\"x\":\"3\"}}\n";
      const ProcessResult ran = app::testing::run(launch);
      EXPECT_EQ(ran.status, 1);
      EXPECT_EQ(firstLine(ran.err), std::string("pellor: cannot write standard output: ") + output.cause + "\n");
      EXPECT_EQ(ran.err.find("pellor:", 1), std::string::npos) << ran.err;
    }
    EXPECT_EQ(names(scripted), names(read));
    EXPECT_FALSE(appInstanceID(scripted).empty()) << "the settings were written";
    EXPECT_EQ(readText(scripted / "Library/Logs/pellor.log").find("UIWindow"), std::string::npos)
        << "no file opened took the place of standard output";
  }
}

// A script sharing into a small file system that fills: the image that
// does not fit leaves no PNG cut short, the one it would replace is kept
// as it was, and the run exits 1 naming the cause. The file system is
// mounted in a mount namespace of the run's own.
TEST(Script, ASharedImageThatDoesNotFitLeavesTheFileItWouldReplace) {
  platform::TemporaryDirectory folder;
  const auto shareDir = folder.path() / "shared";
  const auto kept = folder.path() / "kept";
  std::filesystem::create_directories(shareDir);
  std::filesystem::create_directories(kept);
  const std::string example = std::string(PELLOR_SOURCE_DIR) + "/app/examples/first-start-share.pellor";
  const std::string before = std::string(PELLOR_SOURCE_DIR) + "/resources/unit_circle_arrow@2x.png";
  const auto err = folder.path() / "err.txt";
  std::ostringstream body;
  body << "cp '" << before << "' \"$M/share-1.png\"\n"
       << "'" << PELLOR_EXECUTABLE << "' script '" << example << "' --share-dir \"$M\" >/dev/null 2>'" << err.string()
       << "'\n"
       << "status=$?\n"
       << "cp -a \"$M/.\" '" << kept.string() << "'\n"
       << "exit $status\n";
  const std::optional<int> status = runOnSmallFileSystem(folder, shareDir, "48k", body.str());
  if (!status) GTEST_SKIP() << "no file system of its own could be mounted";
  EXPECT_EQ(*status, 1);
  const std::string said = readText(err);
  EXPECT_NE(said.find("share-1.png: No space left on device\n"), std::string::npos) << said;
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(kept)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"share-1.png"});
  EXPECT_EQ(readText(kept / "share-1.png"), readText(before));
}

TEST(Script, BadScriptsAreRefusedBeforeAnythingRunsAndStuckCommandsStopTheRun) {
  platform::TemporaryDirectory folder;
  struct Case {
    const char* text;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"# first start\nsettle\nfly away\n", 2, ":3: unknown command \"fly\""},
      {"kind\n", 2, ":1: kind takes one number"},
      {"advance soon\n", 2, ":1: advance: not a number of seconds: soon"},
      {"dump\nsettle now\n", 2, ":2: settle takes no argument"},
      {"alert\n", 2, ":1: alert needs an argument"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    const auto path = scriptFile(folder, test.text);
    CliResult r = runPellor({"script", path.string()});
    EXPECT_EQ(r.status, test.status) << r.err;
    EXPECT_NE(r.err.find(path.string() + test.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << "nothing ran";
  }

  // Commands that cannot act stop the run at their line (the application
  // runs, so in a process of its own).
  const Case stuck[] = {
      {"settle\nbutton No such button\ndump\n", 1, ":2: no button \"No such button\""},
      {"alert Later\n", 1, ":1: the alert has no button \"Later\""},
      {"button Accept\nalert Accept\n", 1, ":2: no alert"},
      {"background\nforeground\nforeground\n", 1, ":3: not in the background"},
  };
  for (const Case& test : stuck) {
    SCOPED_TRACE(test.text);
    const auto path = scriptFile(folder, test.text);
    ProcessResult r = runProgram({"script", path.string()});
    EXPECT_EQ(r.status, test.status) << r.err;
    EXPECT_NE(r.err.find(path.string() + test.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("UIWindow"), std::string::npos) << "the run stopped before the dump";
  }
}

// A new user's first start, as the example script has it.
constexpr const char* kFirstStart =
    "button Accept\nbutton Next\nbutton Next\nbutton Next\nbutton Next\nbutton Let's start\nsettle\n";

TEST(Script, EachShareHandsOnOneImageAndTheSheetGoesAfterwards) {
  platform::TemporaryDirectory folder;
  const auto shareDir = folder.path() / "shared";
  const auto path = scriptFile(folder, std::string(kFirstStart) +
                                           "tap aTextField\npress 2\ncalculate\nsettle\n"
                                           "share\nalert OK\nshare\nalert OK\n");
  ProcessResult run = runProgram({"script", path.string(), "--share-dir", shareDir.string(), "--scale", "1"});
  ASSERT_EQ(run.status, 0) << run.out;
  for (const char* name : {"share-1.png", "share-2.png"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(run.out.find("shared " + (shareDir / name).string() + " "), std::string::npos) << run.out;
    EXPECT_TRUE(platform::render::readPng(shareDir / name));
  }
}

TEST(Script, CommandsActOnlyOnWhatATapWouldReach) {
  platform::TemporaryDirectory folder;
  const std::string task = std::string(kFirstStart) + "tap aTextField\npress 2\ncalculate\nsettle\n";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      // The consent alert over the onboarding over the page.
      {"press 1\n", ":1: the key \"1\" is covered by the alert \""},
      {"button Next\n", ":1: the button \"Next\" is covered by the alert \""},
      {"button Accept\ntap c1TextField\n", ":2: \"c1TextField\" is covered by the introduction"},
      {"button Accept\ntap toolbarMenuButton\n", ":2: \"toolbarMenuButton\" is covered by the introduction"},
      // The share's alert over the result page.
      {task + "share\nclear\n", ":13: the clear button is covered by the alert \""},
      // The open side menu, beside the page.
      {task + "tap toolbarMenuButton\nsettle\nshare\n", ":14: the share button is covered by the side menu"},
      // The manual's sheet over the calculate page.
      {std::string(kFirstStart) + "button ?\nsettle\npress 1\n", ":10: the key \"1\" is covered by the Assistance sheet"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.text);
    const auto path = scriptFile(folder, test.text);
    ProcessResult r = runProgram({"script", path.string()});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(path.string() + test.message), std::string::npos) << r.err;
  }
}

TEST(Script, TheSideMenuLeadsToTheHistoryWhoseEntryIsRestored) {
  platform::TemporaryDirectory folder;
  // The first start's history holds the example: (-1·x²) : (3·3^(2/3)).
  const auto path = scriptFile(folder, std::string(kFirstStart) +
                                           "tap toolbarMenuButton\nsettle\nrow History\nsettle\n"
                                           "row 1\nsettle\ndump\n");
  ProcessResult run = runProgram({"script", path.string()});
  ASSERT_EQ(run.status, 0) << run.out;
  const std::size_t picked = run.out.find("stored tapped_history_item {");
  ASSERT_NE(picked, std::string::npos) << run.out;
  const std::size_t tree = run.out.find("UIWindow", picked);
  ASSERT_NE(tree, std::string::npos);
  for (const char* shown : {"id=c1TextField", "text=\"-1\"", "id=bTextField", "text=\"2/3\""}) {
    EXPECT_NE(run.out.find(shown, tree), std::string::npos) << shown;
  }
}

// The measurement component runs on the script's clock: engagement is the
// time advanced in the foreground, the timer reports a full hour, and a
// return from the background starts a session only past the timeout.
TEST(Script, TheScriptsClockDrivesSessionsAndEngagement) {
  platform::TemporaryDirectory folder;
  const auto path = scriptFile(folder, std::string(kFirstStart) +
                                           "background\nforeground\nadvance 5\ntap aTextField\npress 2\n"
                                           "calculate\nsettle\nadvance 3600\n"
                                           "background\nadvance 1800\nforeground\n"
                                           "background\nadvance 1801\nforeground\n");
  ProcessResult run = runProgram({"script", path.string()});
  ASSERT_EQ(run.status, 0) << run.out;
  // The five seconds on the calculate page, credited to it as it is left.
  EXPECT_NE(run.out.find("stored _e {\"_et\":5000,\"_o\":\"auto\",\"_sc\":\"CalculateViewController\","),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("stored _e {\"_et\":3600000,"), std::string::npos) << run.out;
  // The launch's session, and one more after the 1801 s away only.
  std::vector<std::string> sessions;
  for (std::size_t at = run.out.find("stored _s {"); at != std::string::npos; at = run.out.find("stored _s {", at + 1))
    sessions.push_back(run.out.substr(at, run.out.find('\n', at) - at));
  ASSERT_EQ(sessions.size(), 2u) << run.out;
  EXPECT_NE(sessions[0].find("\"_sno\":1}"), std::string::npos) << sessions[0];
  EXPECT_NE(sessions[1].find("\"_sno\":2}"), std::string::npos) << sessions[1];
  EXPECT_TRUE(run.out.ends_with(sessions[1] + "\n")) << "stored on the last return";

  // An advance runs what falls due within it when it falls due: the timer's
  // hour, then the rest as the app leaves, however the time is advanced; a
  // page pushed at its start is shown from the animation's end on, so the
  // time is its page's.
  struct Case {
    const char* commands;
    std::vector<std::string> stored;  // in this order
  };
  const Case cases[] = {
      {"advance 3700\nbackground\n", {"_e {\"_et\":3600000,", "_e {\"_et\":100000,"}},
      {"advance 3600\nadvance 100\nbackground\n", {"_e {\"_et\":3600000,", "_e {\"_et\":100000,"}},
      {"tap toolbarMenuButton\nsettle\nrow History\nadvance 3\nbackground\n",
       {"_e {\"_et\":3250,\"_o\":\"auto\",\"_sc\":\"HistoryTableViewController\","}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.commands);
    const auto timed = scriptFile(folder, std::string(kFirstStart) + test.commands);
    ProcessResult engaged = runProgram({"script", timed.string()});
    ASSERT_EQ(engaged.status, 0) << engaged.out;
    std::size_t at = 0;
    for (const std::string& stored : test.stored) {
      at = engaged.out.find("stored " + stored, at);
      ASSERT_NE(at, std::string::npos) << stored << '\n' << engaged.out;
    }
  }
}

// The measurement folder on a small file system of its own that fills up
// under a script's events: those not stored are named, the user is told
// once on standard error, the log counts the loss, and the database is kept
// with what it held. The file system is mounted in a mount namespace of the
// run's own: as root, or as the root of a user namespace.
TEST(Script, EventsLostToAFullDiskAreNamedSaidOnceAndCounted) {
  platform::TemporaryDirectory folder;
  const auto container = folder.path() / "c";
  const auto measurement = measurementFolder(container);
  std::filesystem::create_directories(measurement);
  std::string cycles;
  for (int i = 0; i < 300; ++i) cycles += "background\nforeground\n";
  const auto path = scriptFile(folder, cycles);
  const std::string program = std::string("'") + PELLOR_EXECUTABLE + "' --container '" + container.string() + "' ";
  const auto out = folder.path() / "out.txt";
  const auto err = folder.path() / "err.txt";
  const auto kept = folder.path() / "kept";
  std::filesystem::create_directories(kept);
  // Room is left for the database's shared index and a few commits.
  std::ostringstream body;
  body << program << "measure log first >/dev/null 2>&1 || exit 1\n"
       << "room=$(df -k --output=avail \"$M\" | tail -1)\n"
       << "head -c $(( (room - 96) * 1024 )) /dev/zero >\"$M/filler\"\n"
       << program << "script '" << path.string() << "' >'" << out.string() << "' 2>'" << err.string()
       << "' || exit 2\n"
       << "cp \"$M\"/dudero-measurement.sql* '" << kept.string() << "'\n";
  const std::optional<int> status = runOnSmallFileSystem(folder, measurement, "1m", body.str());
  if (!status) GTEST_SKIP() << "no file system of its own could be mounted";
  ASSERT_EQ(*status, 0) << readText(err);

  // Once, at the end, with the count of the events named dropped.
  const std::string said = readText(err);
  const std::string printed = readText(out);
  std::size_t dropped = 0;
  for (std::size_t at = printed.find("\ndropped "); at != std::string::npos;
       at = printed.find("\ndropped ", at + 1))
    ++dropped;
  EXPECT_GT(dropped, 0u) << printed;
  EXPECT_EQ(said.substr(0, said.find('\n') + 1),
            "pellor: measurement data could not be stored: database or disk is full (" +
                std::to_string(dropped) + " events lost)\n");
  EXPECT_EQ(said.find("pellor:", 1), std::string::npos) << said;
  EXPECT_NE(printed.find("\ndropped _e\n"), std::string::npos) << printed;
  const std::string log = readText(container / "Library/Logs/pellor.log");
  EXPECT_NE(log.find("Data loss. Cannot store event. Event name, error, events lost so far"), std::string::npos) << log;
  // What was stored before the disk filled is there, in a sound file.
  sqlite3* database = nullptr;
  ASSERT_EQ(sqlite3_open_v2((kept / "dudero-measurement.sql").c_str(), &database, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  auto answer = [&](const char* query) {
    sqlite3_stmt* statement = nullptr;
    std::string text;
    if (sqlite3_prepare_v2(database, query, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW)
      text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    sqlite3_finalize(statement);
    return text;
  };
  EXPECT_EQ(answer("PRAGMA integrity_check"), "ok");
  EXPECT_NE(answer("SELECT count(*) FROM raw_events"), "0");
  sqlite3_close_v2(database);
}

// Another process holds the database as a script starts: the start and the
// events wait for it, to the script's end. The lock is let go once the first
// step has run; the end then stores what waited, and the run prints it
// before it exits: every event stored is printed.
TEST(Script, WhatTheEndStoresIsPrintedBeforeTheRunExits) {
  platform::TemporaryDirectory folder;
  const auto container = folder.path() / "c";
  ASSERT_EQ(runProgram({"--container", container.string(), "measure", "log", "first"}).status, 0);
  const auto database = measurementDatabase(container);
  auto rawEvents = [&] {
    sqlite3* handle = nullptr;
    std::int64_t count = -1;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_open_v2(database.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(handle, "SELECT count(*) FROM raw_events", -1, &statement, nullptr) ==
            SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close_v2(handle);
    return count;
  };
  const std::int64_t before = rawEvents();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(database.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  const auto path = scriptFile(folder, "dump\nbackground\nforeground\nbackground\nforeground\n");
  app::testing::Running run(
      app::testing::pellor({"--container", container.string(), "script", path.string()}));
  const bool dumped = run.waitFor("UIWindow");
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close_v2(other);
  ASSERT_TRUE(dumped) << run.errors();
  const ProcessResult ran = run.wait();
  ASSERT_EQ(ran.status, 0) << ran.err;
  std::int64_t stored = 0;
  for (std::size_t at = ran.out.find("\nstored "); at != std::string::npos;
       at = ran.out.find("\nstored ", at + 1))
    ++stored;
  EXPECT_GE(stored, 2) << ran.out;
  EXPECT_EQ(stored, rawEvents() - before) << ran.out;
  EXPECT_EQ(ran.out.find("dropped"), std::string::npos) << ran.out;
  EXPECT_EQ(ran.err.find("pellor:"), std::string::npos) << ran.err;
}

// The container's log on a small file system of its own that is full as a
// run starts and freed while it runs (the run lingers after its event): the
// lines written after the free are there, the first saying how many were
// not.
TEST(Log, LinesComeBackOnceTheDiskHasRoomAgain) {
  platform::TemporaryDirectory folder;
  const auto container = folder.path() / "c";
  const auto logs = container / "Library/Logs";
  std::filesystem::create_directories(logs);
  const auto out = folder.path() / "out.txt";
  const auto kept = folder.path() / "pellor.log";
  // --debug lines go to the log; the filler is removed once the event is
  // reported, and the end's lines follow the linger.
  std::ostringstream body;
  body << "cat /dev/zero >\"$M/filler\" 2>/dev/null\n"
       << "'" << PELLOR_EXECUTABLE << "' --container '" << container.string()
       << "' --debug measure log quex_calculate --linger 1 >'" << out.string() << "' 2>/dev/null &\n"
       << "for i in $(seq 600); do grep -q stored '" << out.string() << "' 2>/dev/null && break; sleep 0.1; done\n"
       << "rm \"$M/filler\"\n"
       << "wait $! || exit 2\n"
       << "cp \"$M/pellor.log\" '" << kept.string() << "'\n";
  const std::optional<int> status = runOnSmallFileSystem(folder, logs, "256k", body.str());
  if (!status) GTEST_SKIP() << "no file system of its own could be mounted";
  ASSERT_EQ(*status, 0);
  const std::string log = readText(kept);
  const std::size_t gap = log.find("] WARNING log: ");
  ASSERT_NE(gap, std::string::npos) << log;
  const std::size_t after = log.find("could not be written before this one\n", gap);
  ASSERT_NE(after, std::string::npos) << log;
  EXPECT_NE(log.find("] ", after), std::string::npos) << "no line after the gap: " << log;
}

TEST(Script, WhatIsNoReadableTextFileIsRefusedWithTheCauseAndNoneOfItsBytes) {
  platform::TemporaryDirectory folder;
  const auto binary = folder.path() / "program";
  std::ofstream(binary, std::ios::binary) << std::string("\x7f" "ELF\x02\x01\x01\0\0\0dump\n", 14) << "\xff\xfe";
  const struct {
    std::filesystem::path file;
    const char* cause;
  } kCases[] = {
      {folder.path(), "is a folder, not a script"},
      {folder.path() / "none.pellor", "No such file or directory"},
      {binary, "is not a script: it holds bytes that are not text"},
  };
  for (const auto& test : kCases) {
    CliResult r = runPellor({"script", test.file.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "pellor: " + test.file.string() + ": " + test.cause + "\n");
    EXPECT_EQ(r.out, "");
  }

  const auto blocked = folder.path() / "file";
  std::ofstream(blocked) << "not a folder";
  CliResult unwritable =
      runPellor({"script", scriptFile(folder, "share\n").string(), "--share-dir", blocked.string()});
  EXPECT_EQ(unwritable.status, 2);
  EXPECT_NE(unwritable.err.find("cannot be written"), std::string::npos) << unwritable.err;
}

// The options of pellor itself stand before or after the command alike.
TEST(Script, OptionsOfTheProgramMayFollowTheScript) {
  platform::TemporaryDirectory folder;
  const auto path = scriptFile(folder, "dump\n");
  const auto container = folder.path() / "container";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"script", path.string(), "--container", container.string(), "--idiom", "pad"},
        {"--idiom", "pad", "script", path.string(), "--container", container.string()}}) {
    SCOPED_TRACE(args.front());
    std::filesystem::remove_all(container);
    ProcessResult run = runProgram(args);
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("\nUIWindow (0 0; 820 1180)"), std::string::npos) << run.out;
    EXPECT_TRUE(std::filesystem::exists(container / "Library" / "Preferences")) << "the run kept its data there";
  }
}

}  // namespace
