#pragma once

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Console.h"
#include "platform/ui/Application.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/Nib.h"

namespace platform::ui {

// A fresh main queue on a manual clock with a captured console, a fresh
// application object and empty interface-file registries.
class UiFixture : public ::testing::Test {
 protected:
  UiFixture() : queue(QueueOptions{&clock, &console}), capture(console) {
    setMainQueue(&queue);
    Application::resetShared();
    Application::shared().setNotificationPoster(nullptr);
  }
  ~UiFixture() override {
    queue.drain();
    Application::resetShared();
    Nib::unregisterAll();
    Storyboard::unregisterAll();
    setMainQueue(nullptr);
  }
  // Moves the clock on and runs what became due.
  void advance(double seconds) {
    clock.advance(seconds);
    queue.drain();
  }

  ManualClock clock;
  Console console;
  MainQueue queue;
  ConsoleCapture capture;
};

}  // namespace platform::ui
