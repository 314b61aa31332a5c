// The program that brings the application up (pellor-app) and, built with
// PELLOR_WINDOW_PROGRAM, the window's (pellor-window).
#include "app/Cli.h"
#include "app/Diagnostics.h"
#include "app/StopSignals.h"

#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/RUZIzaveridoConnector.h"
#include "platform/foundation/MallocArenas.h"

#ifdef PELLOR_WINDOW_PROGRAM
#include "Desktop.h"
#endif

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  // From the start: SIGINT and SIGTERM end every command through the same
  // end as below.
  app::watchStopSignals();
  // Before any thread starts: the measurement queues hand bursts of events
  // from thread to thread, and one arena keeps the process's resident size
  // at one burst's worth however many threads they pass through.
  platform::useOneMallocArena();
  // Before anything else, as the measurement component counts from here.
  measurement::APMAnalytics::load();
  // Sibling components find the interop connector through the app core.
  measurement::RUZIzaveridoConnector::load();
  // The standard streams need not stay in step with C's, and reading a task
  // must not flush the answers written so far.
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
  // Diagnostics go where the command line says, also while the program
  // ends and after.
  app::Diagnostics::install(std::cerr);
#ifdef PELLOR_WINDOW_PROGRAM
  // The window program: the window opens here, not in yet another process.
  app::setWindowRunner(app::runWindowHere);
#endif
  std::vector<std::string> args(argv, argv + argc);
  const int status = app::runCli(args, std::cin, std::cout, std::cerr);
  // What the command printed is out before the end, which may take a while.
  std::cout.flush();
  // Every way the program ends passes here: what it holds is written before
  // the exit tears down what the workers use.
  app::endProcess();
  app::endByTheStopSignal();
  return status;
}
