/*
 * Checks how script text becomes commands and goes back to text: one line through parseLine, a
 * whole stream through parseScript, and the way back through formatCommand. Both readers answer a
 * variant of result or refusal, so the tests assert which one it holds before taking it out.
 */
#include "app/script/ScriptParser.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace app::script {
namespace {

TEST(ScriptParser, EveryKindOfBlankSeparatesTheNameFromItsArguments) {
  struct Case {
    const char* line;
    const char* name;
    std::vector<std::string> words;
    // The arguments as one text. Blanks between them stay as typed, so "2\t/ 3" keeps its tab
    // where words splits.
    const char* rest;
  };
  const Case cases[] = {
      {"button Let's start", "button", {"Let's", "start"}, "Let's start"},
      {"\tpress 2\t/ 3  # the exponent", "press", {"2", "/", "3"}, "2\t/ 3"},
      // A vertical tab or form feed is a blank like any other: the name ends
      // there, and the arguments are all that follows it.
      {"button\vOK Cancel", "button", {"OK", "Cancel"}, "OK Cancel"},
      {"tap\faTextField\r", "tap", {"aTextField"}, "aTextField"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.line);
    auto parsed = parseLine(test.line, 7);
    // The streamed message is evaluated only when the assertion fails, so std::get does not throw
    // on a line that was taken.
    ASSERT_TRUE(std::holds_alternative<Command>(parsed)) << std::get<std::string>(parsed);
    const Command& command = std::get<Command>(parsed);
    EXPECT_EQ(command.line, 7);
    EXPECT_EQ(command.name, test.name);
    EXPECT_EQ(command.words, test.words);
    EXPECT_EQ(command.rest, test.rest);
  }
}

TEST(ScriptParser, CommandsWriteBackAsLinesThatReadTheSame) {
  std::istringstream in(
      "# comment\n\nkind 4\noperator 3\nadvance 0.1\nadvance 1e-7\npress - 1\nbutton  Got it \nsettle\nbackground\nforeground\n");
  auto parsed = parseScript(in);
  ASSERT_TRUE(std::holds_alternative<std::vector<Command>>(parsed));
  std::vector<std::string> lines;
  for (const Command& command : std::get<std::vector<Command>>(parsed)) lines.push_back(formatCommand(command));
  // Comments and empty lines leave no command, and numbers are written anew: 1e-7 comes back as
  // 1e-07.
  EXPECT_EQ(lines, (std::vector<std::string>{"kind 4", "operator 3", "advance 0.1", "advance 1e-07", "press - 1",
                                             "button Got it", "settle", "background", "foreground"}));
}

TEST(ScriptParser, AScriptIsRefusedAtItsFirstBadLine) {
  std::istringstream in("settle\n# fine\nkind 1 2\nfly\n");
  auto parsed = parseScript(in);
  ASSERT_TRUE(std::holds_alternative<ParseError>(parsed));
  // Comment lines are counted too: settle is 1, the comment 2, the bad kind 3.
  EXPECT_EQ(std::get<ParseError>(parsed).line, 3);
  EXPECT_EQ(std::get<ParseError>(parsed).reason, "kind takes one number");
}

}  // namespace
}  // namespace app::script
