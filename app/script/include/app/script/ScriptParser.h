#pragma once

#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace app::script {

// How a command takes its arguments.
enum class Arguments { None, Integer, Seconds, Text, Words };

// One command of a script: its name and arguments as the line gave them.
struct Command {
  int line = 0;
  std::string name;
  std::vector<std::string> words;  // the arguments split at blanks
  std::string rest;                // the arguments as one text
  double number = 0;               // kind, operator, advance

  // Whether the two do the same wherever they stood: the same name and the
  // same arguments of the kind the command takes (blanks between words
  // count as one).
  bool sameAs(const Command& other) const;
};

// Why a script was refused: the line and the reason.
struct ParseError {
  int line = 0;
  std::string reason;
};

// A command of the language as help lists it.
struct CommandHelp {
  std::string_view name;
  Arguments arguments;
  std::string_view synopsis;  // how its arguments are written
  std::string_view summary;   // what it does, in one line
};

// Every command, in the order help lists them.
std::span<const CommandHelp> commands();

// The arguments a command name takes; false for a name that is no command.
bool argumentsOf(std::string_view name, Arguments& arguments);

// Whether the line holds no command: blanks, a comment, or nothing.
bool isBlank(std::string_view line);

// The command of one line (numbered `number`), or the reason it is none.
// "#" starts a comment; blanks are spaces, tabs and the other ASCII white
// space, and separate the name from the arguments.
std::variant<Command, std::string> parseLine(std::string_view line, int number);

// Every command of a script, one a line, blank lines and comments left out;
// or the first line that is not a command.
std::variant<std::vector<Command>, ParseError> parseScript(std::istream& in);

// The line that reads back as the command (seconds in their shortest exact
// form).
std::string formatCommand(const Command& command);

}  // namespace app::script
