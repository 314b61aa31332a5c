#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <optional>

namespace app {

// SIGINT and SIGTERM as a request to end in order. Once they are watched,
// the first of them only marks the request: a flag that the commands' waits
// check, and a descriptor that turns readable for a loop that polls (the
// window's). The command then returns into the process's one end
// (endProcess, app/Cli.h). A second signal ends the process at once, by
// that signal. A signal ignored when the program started stays ignored (a
// background job's SIGINT).
//
// Once per process, from main before any thread starts: the handlers are
// the process's.
void watchStopSignals();

// Standard output through a buffer of this program's that remembers the
// first write that failed (a full disk, a closed descriptor, a reader gone
// while SIGPIPE is ignored) and drops what is written afterwards, so that
// reportStandardOutput can tell; std::cout fails from then on (a flush
// after the write leaves it false), so a command can stop writing. A standard output closed as the program
// started stays one that cannot be written: no file opened later takes its
// place. Once per process, from main, before anything is written to
// std::cout (and after sync_with_stdio, which gives std::cout a buffer of
// its own).
void keepStandardOutput();

// keepStandardOutput, and a standard output whose reader is gone (the end
// of a pipeline that exited, or was interrupted with this program) as a
// request to end in order, the same request as a signal's: SIGPIPE no
// longer kills the process, and the write into the closed pipe asks for the
// end, unless a signal asked first. The process then ends as one killed by
// SIGPIPE. A SIGPIPE ignored when the program started stays ignored: the
// run then ends in order and reportStandardOutput says so instead.
void watchStandardOutput();

// After the run's last write to std::cout, which it flushes: when a write
// failed, says "pellor: cannot write standard output: CAUSE" on `err` and
// answers 1 in place of a 0 `status`; else `status`. A reader gone while
// SIGPIPE is caught is left to endByTheStopSignal, unless `sayAReaderGone`:
// then it is said as well (a program that stops on it, whose end the user
// must hear of).
int reportStandardOutput(int status, std::ostream& err, bool sayAReaderGone = false);

// Whether a signal, or the reader of standard output gone, asked the
// process to end.
bool stopRequested();
// When it asked; nothing while nothing did.
std::optional<std::chrono::steady_clock::time_point> stopRequestedAt();

// Readable from the first request on (it is never read); -1 while the
// signals are not watched.
int stopDescriptor();

// Sleeps `time`, or less when a signal asks the process to end; answers
// whether the whole time passed.
bool sleepUnlessStopped(std::chrono::duration<double> time);

// Waits with `wait`, which waits at most the time it is given and answers
// whether what it waits for happened, for at most `limit`, and for at most
// `grace` after a signal asked the process to end. Answers whether it
// happened.
bool waitUnlessStopped(const std::function<bool(std::chrono::milliseconds)>& wait, std::chrono::milliseconds limit,
                       std::chrono::milliseconds grace);

// For a run that a signal ends as it ends otherwise (the window, which it
// closes): the process exits with the run's own status.
void takeStopAsTheEnd();

// endByTheStopSignal only when the reader of standard output going asked
// for the end: for a program whose ordinary end is a signal.
void endByAClosedPipe();

// After the process's end: when a signal asked for it, flushes the standard
// streams and ends the process by that signal, so that a shell sees an
// interrupted program (and stops the script that ran it); by SIGPIPE when
// the reader of standard output went first, unless SIGPIPE was ignored as
// the program started. Else nothing.
void endByTheStopSignal();

}  // namespace app
