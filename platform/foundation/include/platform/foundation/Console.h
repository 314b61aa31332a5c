#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Console levels, most severe first. The numbers are the logger's own and
// are ordered: a level passes when it is at most the console's level.
enum class LogLevel : int {
  Error = 3,
  Warning = 4,
  Notice = 5,
  Info = 6,
  Debug = 7,
};

// Upper-case label of a level ("ERROR", "WARNING", ...).
std::string_view logLevelLabel(LogLevel level);

// One logged message. `subsystem` names the component (reverse-domain or a
// short name), `category` a part of it, `code` an optional message code
// already formatted by the caller. A forced record is written whatever the
// console's level.
struct LogRecord {
  LogLevel level = LogLevel::Notice;
  std::string subsystem;
  std::string category;
  std::string code;
  std::string message;
  bool force = false;
};

// What reached the console: a print (standard output) or a log record
// (standard error), with the text as it is written, without the newline.
struct ConsoleLine {
  enum class Stream { Out, Err };
  Stream stream = Stream::Out;
  std::optional<LogRecord> record;  // set for log lines only
  std::string text;
};

// The process's print and log sink. Thread-safe: lines from concurrent
// callers are written whole, one at a time. By default prints go to standard
// output and log records to standard error; a sink (tests: ConsoleCapture)
// takes their place.
class Console {
 public:
  using Sink = std::function<void(const ConsoleLine&)>;

  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The process-wide console. Never destroyed, so threads may still log
  // while the process exits.
  static Console& shared();

  // Writes `text` as one line.
  void print(std::string_view text);

  // Writes the record when it is forced or its level passes the console's
  // level; otherwise drops it.
  void log(LogRecord record);
  void log(LogLevel level, std::string_view subsystem, std::string_view message);

  // The console's level; Notice at start.
  void setLevel(LogLevel level);
  LogLevel level() const;
  bool isLoggable(LogLevel level) const;

  // Replaces where lines go and returns the sink that was in place; an empty
  // sink restores the standard streams. The sink is called with the
  // console's lock held: it must not call back into this console.
  Sink setSink(Sink sink);

  // The text a record is written as: label, subsystem, category and code
  // (the empty ones left out), then ": " and the message.
  static std::string format(const LogRecord& record);

 private:
  void write(ConsoleLine line);

  mutable std::mutex mutex_;
  LogLevel level_ = LogLevel::Notice;
  Sink sink_;
};

// Collects every line written to a console while it lives, in place of the
// console's sink; restores the previous sink when destroyed. Lines are kept,
// not written out. Thread-safe.
class ConsoleCapture {
 public:
  explicit ConsoleCapture(Console& console = Console::shared());
  ~ConsoleCapture();
  ConsoleCapture(const ConsoleCapture&) = delete;
  ConsoleCapture& operator=(const ConsoleCapture&) = delete;

  std::vector<ConsoleLine> lines() const;
  // Every line's text, each followed by a newline.
  std::string text() const;
  bool contains(std::string_view fragment) const;
  void clear();

 private:
  Console& console_;
  Console::Sink previous_;
  mutable std::mutex mutex_;
  std::vector<ConsoleLine> lines_;
};

}  // namespace platform
