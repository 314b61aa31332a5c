#pragma once

#include <gtest/gtest.h>

#include "UiFixture.h"
#include "content/ProcessContext.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/TemporaryDirectory.h"

namespace shell {

// The kit's fixture (manual-clock main queue, fresh Application, captured
// console) with a fresh process context on a temporary container. The
// context's preferences write on a queue timed by the same manual clock, so
// nothing is written behind a test's back; relaunch() writes them out and
// starts a new context that reads them back. Each context has a
// notification centre of its own: observe the one of the context at hand.
class ContextFixture : public platform::ui::UiFixture {
 protected:
  ContextFixture() { ProcessContext::reset(options()); }
  ~ContextFixture() override {
    queue.drain();
    ProcessContext::reset();
  }

  ProcessContext& context() { return ProcessContext::current(); }
  platform::UserDefaults& defaults() { return context().standardDefaults(); }
  // A restart: what the main queue holds runs first, as a process would
  // finish its turn before it quits.
  ProcessContext& relaunch() {
    queue.drain();
    return ProcessContext::relaunch();
  }
  ProcessContext::Options options() {
    ProcessContext::Options made{platform::Container(root.path()), {}, {}, nullptr};
    made.preferences.writeQueue = &writer;
    made.preferences.console = &console;
    return made;
  }

  platform::TemporaryDirectory root{"shell"};
  platform::SerialQueue writer{"preferences", platform::QueueOptions{&clock, &console}};
};

}  // namespace shell
