#include "app/Cli.h"
#include "app/Diagnostics.h"
#include "app/StopSignals.h"

#include <iostream>
#include <string>
#include <vector>

// The local receiver (`pellor measure receive`), a program of its own: the
// HTTP server and TLS it needs are loaded by no other command's process. It
// brings nothing of the application up, so it holds nothing to write at its end.
int main(int argc, char** argv) {
  // It receives until SIGINT or SIGTERM, its ordinary end.
  app::watchStopSignals();
  std::ios::sync_with_stdio(false);
  // Or until what it receives cannot be printed: a reader gone ends it in
  // order too, and then by SIGPIPE, as a pipeline expects.
  app::watchStandardOutput();
  app::Diagnostics::install(std::cerr);
  std::vector<std::string> args(argv, argv + argc);
  // The user hears why uploads are no longer taken, however output failed.
  const int status = app::reportStandardOutput(app::runReceiver(args, std::cout, std::cerr), std::cerr, true);
  app::endByAClosedPipe();
  return status;
}
