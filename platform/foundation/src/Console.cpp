/*
 * Turns log records and plain text into lines and passes each to the installed sink or, without
 * one, to stdout or stderr. Level, sink and output share one mutex, so lines from different
 * threads do not mix. ConsoleCapture installs itself as the sink, collects lines under its own
 * mutex and puts the former sink back when destroyed.
 */
#include "platform/foundation/Console.h"

#include <cstdio>
#include <memory>

namespace platform {

std::string_view logLevelLabel(LogLevel level) {
  switch (level) {
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Warning:
      return "WARNING";
    case LogLevel::Notice:
      return "NOTICE";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Debug:
      return "DEBUG";
  }
  // Reached only by a value outside the enumerators.
  return "LOG";
}

Console& Console::shared() {
  // Deliberately leaked: worker threads may log during static destruction.
  static Console* const console = std::make_unique<Console>().release();
  return *console;
}

void Console::print(std::string_view text) {
  write({ConsoleLine::Stream::Out, std::nullopt, std::string(text)});
}

void Console::log(LogRecord record) {
  if (!record.force && !isLoggable(record.level)) {
    return;
  }
  // The text is built first because the record is moved into the line next.
  std::string text = format(record);
  write({ConsoleLine::Stream::Err, std::move(record), std::move(text)});
}

void Console::log(LogLevel level, std::string_view subsystem, std::string_view message) {
  log(LogRecord{level, std::string(subsystem), {}, {}, std::string(message), false});
}

void Console::setLevel(LogLevel level) {
  std::lock_guard lock(mutex_);
  level_ = level;
}

LogLevel Console::level() const {
  std::lock_guard lock(mutex_);
  return level_;
}

bool Console::isLoggable(LogLevel level) const {
  // The numeric order of the enumerators decides what passes: a level is logged when its value is
  // at most the current one.
  return static_cast<int>(level) <= static_cast<int>(this->level());
}

Console::Sink Console::setSink(Sink sink) {
  std::lock_guard lock(mutex_);
  // The swap leaves the former sink in the parameter, so the caller can restore it later.
  std::swap(sink, sink_);
  return sink;
}

// Empty pieces leave no gap: an Error with subsystem "net", no category, code "42" and message
// "down" gives "ERROR net 42: down".
std::string Console::format(const LogRecord& record) {
  std::string text(logLevelLabel(record.level));
  for (const std::string* piece : {&record.subsystem, &record.category, &record.code}) {
    if (!piece->empty()) {
      text += ' ';
      text += *piece;
    }
  }
  text += ": ";
  text += record.message;
  return text;
}

void Console::write(ConsoleLine line) {
  std::lock_guard lock(mutex_);
  if (sink_) {
    // The sink gets the text without a newline and runs with mutex_ held, so it must not call back
    // into this console.
    sink_(line);
    return;
  }
  std::FILE* stream = line.stream == ConsoleLine::Stream::Out ? stdout : stderr;
  line.text += '\n';
  std::fwrite(line.text.data(), 1, line.text.size(), stream);
  std::fflush(stream);
}

ConsoleCapture::ConsoleCapture(Console& console) : console_(console) {
  // The sink keeps this object's address. Nested captures must end in reverse order, since each
  // restores the sink it found.
  previous_ = console_.setSink([this](const ConsoleLine& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  });
}

// setSink waits for a write in progress, so the lambda is no longer running when the members are
// destroyed.
ConsoleCapture::~ConsoleCapture() { console_.setSink(std::move(previous_)); }

std::vector<ConsoleLine> ConsoleCapture::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::string ConsoleCapture::text() const {
  std::lock_guard lock(mutex_);
  std::string text;
  for (const ConsoleLine& line : lines_) {
    text += line.text;
    text += '\n';
  }
  return text;
}

bool ConsoleCapture::contains(std::string_view fragment) const {
  // Searches the joined text, so a fragment containing a newline can match across lines. text()
  // does the locking.
  return text().find(fragment) != std::string::npos;
}

void ConsoleCapture::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

}  // namespace platform
