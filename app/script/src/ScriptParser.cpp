/*
 * Turns script text into a list of commands and commands back into lines. One table gives each
 * command name its kind of arguments, and that kind decides how a line is checked, which field two
 * commands are compared by and which field is written back. A script is read line by line: blank
 * lines are skipped, the others are split and checked, and the first refusal ends the reading.
 * Parsing, comparing and writing must agree on the field for each kind, or a written command would
 * no longer read back as the same one.
 */
#include "app/script/ScriptParser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <istream>
#include <iterator>
#include <system_error>

namespace app::script {

namespace {

// Every ASCII white-space character separates: a name cut at a tab but not
// at a vertical tab would hand the command arguments the line never gave it.
constexpr std::string_view kBlanks = " \t\n\v\f\r";

// The result is a view into `text` and lives no longer than its characters. Text of blanks alone
// returns early, since substr would throw on npos. For "  tap x " the first and last positions are
// 2 and 6, which gives the 5 characters "tap x".
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The line without its comment, trimmed.
std::string_view commandText(std::string_view line) { return trimmed(line.substr(0, line.find('#'))); }

// Every command with its arguments and what it does, in the order help
// lists them.
constexpr CommandHelp kCommands[] = {
    {"kind", Arguments::Integer, "N", "choose the kind of expression (0 to 4, as calculate --kind)"},
    {"operator", Arguments::Integer, "N", "choose the operator (0 +, 1 -, 2 ·, 3 :) in the operator list"},
    {"tap", Arguments::Text, "ID", "tap the view with this accessibility identifier (toolbarMenuButton, aTextField, ...)"},
    {"button", Arguments::Text, "TITLE", "tap the button with this title"},
    {"row", Arguments::Text, "TEXT|N", "tap the row showing TEXT, or the Nth row (from 1) of the frontmost table"},
    {"press", Arguments::Words, "KEY...", "press keypad keys by their titles"},
    {"delete", Arguments::None, "", "tap the delete key"},
    {"calculate", Arguments::None, "", "tap the calculate key"},
    {"clear", Arguments::None, "", "tap the clear key"},
    {"share", Arguments::None, "", "tap the result page's share button"},
    {"alert", Arguments::Text, "TITLE", "tap the alert's button with this title"},
    {"advance", Arguments::Seconds, "SECONDS", "move the clock on"},
    {"settle", Arguments::None, "", "run every delayed block until nothing is due (at most 600 s on)"},
    {"background", Arguments::None, "", "the application resigns active and enters the background"},
    {"foreground", Arguments::None, "", "the application enters the foreground and becomes active"},
    {"snapshot", Arguments::Text, "FILE", "save the window as PNG"},
    {"dump", Arguments::None, "", "print the view tree"},
};

}  // namespace

std::span<const CommandHelp> commands() { return kCommands; }

// Names match exactly, case included. An unknown name leaves `arguments` as it was; sameAs and
// formatCommand rely on this to fall back to Text.
bool argumentsOf(std::string_view name, Arguments& arguments) {
  const auto found = std::find_if(std::begin(kCommands), std::end(kCommands),
                                  [name](const CommandHelp& command) { return command.name == name; });
  if (found == std::end(kCommands)) return false;
  arguments = found->arguments;
  return true;
}

// Compares only the field the command's kind uses, and never the line number. So "advance 1"
// equals "advance 1.0", though their texts differ, while Text arguments must match to the inner
// blank.
bool Command::sameAs(const Command& other) const {
  if (name != other.name) return false;
  Arguments arguments = Arguments::Text;
  argumentsOf(name, arguments);
  switch (arguments) {
    case Arguments::None:
      return true;
    case Arguments::Integer:
    case Arguments::Seconds:
      return number == other.number;
    case Arguments::Words:
      return words == other.words;
    case Arguments::Text:
      return rest == other.rest;
  }
  return false;
}

bool isBlank(std::string_view line) { return commandText(line).empty(); }

// "press 1  2 # x" gives the name "press", the rest "1  2" and the words "1" and "2". A "#" cuts
// the line wherever it stands, so no argument can hold one. A blank line is refused as an unknown
// command with an empty name, which is why parseScript skips those first.
std::variant<Command, std::string> parseLine(std::string_view line, int number) {
  const std::string_view text = commandText(line);
  Command command;
  command.line = number;
  const std::string_view name = text.substr(0, text.find_first_of(kBlanks));
  command.name = std::string(name);
  command.rest = std::string(trimmed(text.substr(name.size())));
  // `rest` starts with a non-blank on each pass, so every word has at least one character and the
  // loop ends.
  for (std::string_view rest = command.rest; !rest.empty(); rest = trimmed(rest)) {
    const std::string_view word = rest.substr(0, rest.find_first_of(kBlanks));
    command.words.emplace_back(word);
    rest.remove_prefix(word.size());
  }

  Arguments arguments{};
  if (!argumentsOf(command.name, arguments)) return "unknown command \"" + command.name + "\"";
  switch (arguments) {
    case Arguments::None:
      if (!command.words.empty()) return command.name + " takes no argument";
      break;
    case Arguments::Integer:
    case Arguments::Seconds: {
      if (command.words.size() != 1) return command.name + " takes one number";
      const std::string& word = command.words[0];
      const char* const end = word.data() + word.size();
      if (arguments == Arguments::Integer) {
        int value = 0;
        // from_chars stops at the first character it cannot use, so "3x" is caught by `stop`, and
        // a number too large for int by `error`. Only the form is checked: "kind 9" is read as 9.
        const auto [stop, error] = std::from_chars(word.data(), end, value);
        if (error != std::errc() || stop != end) return command.name + ": not a whole number: " + word;
        command.number = value;
      } else {
        double value = 0;
        const auto [stop, error] = std::from_chars(word.data(), end, value);
        // from_chars also reads "inf" and "nan" in full without an error, so they have to be
        // refused by value.
        if (error != std::errc() || stop != end || !std::isfinite(value) || value < 0) {
          return command.name + ": not a number of seconds: " + word;
        }
        command.number = value;
      }
      break;
    }
    case Arguments::Text:
    case Arguments::Words:
      if (command.rest.empty()) return command.name + " needs an argument";
      break;
  }
  return command;
}

// Blank lines and comments still count, so a refusal names the line as an editor shows it.
// Commands read before a refusal are dropped with it; empty input gives an empty list.
std::variant<std::vector<Command>, ParseError> parseScript(std::istream& in) {
  std::vector<Command> commands;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (isBlank(line)) continue;
    auto parsed = parseLine(line, number);
    if (auto* reason = std::get_if<std::string>(&parsed)) return ParseError{number, std::move(*reason)};
    commands.push_back(std::get<Command>(std::move(parsed)));
  }
  return commands;
}

std::string formatCommand(const Command& command) {
  Arguments arguments = Arguments::Text;
  argumentsOf(command.name, arguments);
  std::string line = command.name;
  switch (arguments) {
    case Arguments::None:
      break;
    case Arguments::Integer:
      // parseLine stored an int, which a double holds exactly, so the cast loses nothing; "kind
      // 007" comes back as "kind 7".
      line += ' ' + std::to_string(static_cast<int>(command.number));
      break;
    case Arguments::Seconds: {
      std::array<char, 32> buffer{};
      // Without a precision, to_chars writes the shortest digits that read back as the same
      // double, so "advance 0.50" becomes "advance 0.5".
      const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), command.number);
      line += ' ';
      line.append(buffer.data(), error == std::errc() ? end : buffer.data());
      break;
    }
    case Arguments::Words:
      for (const std::string& word : command.words) line += ' ' + word;
      break;
    case Arguments::Text:
      // Written as one text, unlike the words above, because blanks inside a title or file name
      // count when commands are compared.
      if (!command.rest.empty()) line += ' ' + command.rest;
      break;
  }
  return line;
}

}  // namespace app::script
