// Reads arbitrary bytes as a script. A script that is refused names a line
// it has; in one that is read, each command's name and arguments are its
// line's text apart from blanks and the comment, each command writes back to
// a line that reads as the same command, and the written script reads as the
// same list.
#include "app/script/ScriptParser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using namespace app::script;

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream in(text);
  auto parsed = parseScript(in);
  if (const auto* error = std::get_if<ParseError>(&parsed)) {
    const auto lines = std::count(text.begin(), text.end(), '\n') + 1;
    check(error->line >= 1 && error->line <= lines && !error->reason.empty());
    return 0;
  }
  const auto& commands = std::get<std::vector<Command>>(parsed);
  std::vector<std::string> lines;
  {
    std::istringstream again(text);
    for (std::string line; std::getline(again, line);) lines.push_back(line);
  }
  std::string written;
  for (const Command& command : commands) {
    check(command.line >= 1 && static_cast<std::size_t>(command.line) <= lines.size());
    std::string_view source = lines[static_cast<std::size_t>(command.line) - 1];
    source = source.substr(0, source.find('#'));
    const auto name = source.find(command.name);
    check(name != std::string_view::npos && isBlank(source.substr(0, name)));
    const std::string_view after = source.substr(name + command.name.size());
    const auto rest = command.rest.empty() ? after.size() : after.find(command.rest);
    check(rest != std::string_view::npos && isBlank(after.substr(0, rest)) &&
          (command.rest.empty() || rest > 0) && isBlank(after.substr(rest + command.rest.size())));

    const std::string line = formatCommand(command);
    check(!isBlank(line));
    auto again = parseLine(line, command.line);
    const Command* read = std::get_if<Command>(&again);
    check(read && read->sameAs(command));
    written += line + '\n';
  }
  std::istringstream writtenIn(written);
  auto reread = parseScript(writtenIn);
  const auto* list = std::get_if<std::vector<Command>>(&reread);
  check(list && list->size() == commands.size());
  for (std::size_t i = 0; i < commands.size(); ++i) {
    check((*list)[i].sameAs(commands[i]) && (*list)[i].line == static_cast<int>(i) + 1);
  }
  return 0;
}
