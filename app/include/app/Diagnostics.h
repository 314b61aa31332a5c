#pragma once

#include <filesystem>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "measurement/wire/WireLog.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/LogFile.h"

namespace app {

// Where the diagnostics of the libraries (the measurement monitor and wire
// runtime, the remote-content loader, the toolkit's warnings) go: to the log
// file in the container, and to standard error only when the user asked for
// them (--debug). Lines the user must act on always reach standard error.
// One per process, never destroyed: lines logged while the process ends
// still find it.
class Diagnostics {
 public:
  static constexpr const char* kLogFileName = "pellor.log";

  static Diagnostics& shared();

  // The log file from now on. Lines that came before one was chosen (a
  // few, while the command line is read) are written to it first.
  void setLogFile(const std::filesystem::path& path);
  // Whether diagnostics are also shown on standard error.
  void setMirrored(bool mirrored);
  bool mirrored() const;

  // Sends the console's lines through the router to `err` from now on, to
  // the process's very end: the program's own choice, made once in main.
  static void install(std::ostream& err);

  // Sends the console's lines through the router to `err` while it lives;
  // the sink before comes back afterwards.
  class Scope {
   public:
    explicit Scope(std::ostream& err);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    platform::Console::Sink previous_;
    measurement::WireLogSink previousWire_;
  };

 private:
  void route(const platform::ConsoleLine& line, std::ostream& err);

  mutable std::mutex mutex_;
  std::optional<platform::LogFile> file_;
  std::vector<std::string> held_;
  bool mirrored_ = false;
};

}  // namespace app
