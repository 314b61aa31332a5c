#include "app/Diagnostics.h"

#include <ostream>
#include <string_view>

#include "measurement/wire/WireLog.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/UserNotice.h"

namespace app {

namespace {
// Lines kept until a log file is chosen; more than a few means something
// logs before the command line is read, which nothing should.
constexpr std::size_t kMostHeld = 100;

// The wire runtime writes its diagnostics (a served message it cannot
// decode, say) a line or a piece of one at a time; each becomes a log line
// of the component, so it reaches the log and not the terminal.
void logWireText(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (const std::string_view line = text.substr(0, end); !line.empty())
      platform::Console::shared().log(
          platform::LogRecord{platform::LogLevel::Error, "org.pellor.measurement", "wire", {}, std::string(line)});
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}
}  // namespace

Diagnostics& Diagnostics::shared() {
  static platform::NoDestructor<Diagnostics> diagnostics;
  return *diagnostics;
}

void Diagnostics::setLogFile(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  if (file_ && file_->path() == path) return;
  file_.emplace(path);
  for (const std::string& line : held_) file_->append(line);
  held_.clear();
}

void Diagnostics::setMirrored(bool mirrored) {
  std::lock_guard lock(mutex_);
  mirrored_ = mirrored;
}

bool Diagnostics::mirrored() const {
  std::lock_guard lock(mutex_);
  return mirrored_;
}

void Diagnostics::route(const platform::ConsoleLine& line, std::ostream& err) {
  std::lock_guard lock(mutex_);
  if (const std::string_view notice = platform::userNoticeText(line); !notice.empty()) {
    err << notice << '\n' << std::flush;
  } else if (mirrored_) {
    err << line.text << '\n' << std::flush;
  }
  if (file_) {
    file_->append(line.text);
  } else if (held_.size() < kMostHeld) {
    held_.push_back(line.text);
  }
}

void Diagnostics::install(std::ostream& err) {
  platform::Console::shared().setSink(
      [&err](const platform::ConsoleLine& line) { Diagnostics::shared().route(line, err); });
  measurement::setWireLogSink(logWireText);
}

Diagnostics::Scope::Scope(std::ostream& err)
    : previous_(platform::Console::shared().setSink(
          [&err](const platform::ConsoleLine& line) { Diagnostics::shared().route(line, err); })),
      previousWire_(measurement::setWireLogSink(logWireText)) {}

Diagnostics::Scope::~Scope() {
  measurement::setWireLogSink(std::move(previousWire_));
  platform::Console::shared().setSink(std::move(previous_));
}

}  // namespace app
