#include "app/Cli.h"
#include "app/Diagnostics.h"
#include "app/StopSignals.h"

#include <iostream>
#include <string>
#include <vector>

// The front program: small, so that the version and a calculation start
// at once; the application is brought up by the programs it starts.
int main(int argc, char** argv) {
  // The standard streams need not stay in step with C's, and reading a task
  // must not flush the answers written so far.
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
  // A write that fails is said at the end (a closed pipe still ends it by
  // SIGPIPE, unless that was ignored): what it answered was not all read.
  app::keepStandardOutput();
  app::Diagnostics::install(std::cerr);
  std::vector<std::string> args(argv, argv + argc);
  return app::reportStandardOutput(app::runFront(args, std::cin, std::cout, std::cerr), std::cerr);
}
