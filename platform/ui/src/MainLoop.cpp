/*
 * Sends the toolkit's clock reads, deferred work and warnings to one main queue that can be
 * replaced. The queue is looked up on each call, and setting null returns to the shared one; the
 * pointer is not owned.
 */
#include "MainLoop.h"

#include "platform/ui/MainQueueLink.h"

namespace platform::ui {

namespace {
MainQueue*& slot() {
  static MainQueue* queue = nullptr;
  return queue;
}
}  // namespace

MainQueue& mainQueue() { return slot() ? *slot() : MainQueue::shared(); }
void setMainQueue(MainQueue* queue) { slot() = queue; }

namespace detail {

double mainNow() { return mainQueue().clock().uptime(); }

void mainAfter(double seconds, std::function<void()> work) { mainQueue().asyncAfter(seconds, std::move(work)); }

void mainAsync(std::function<void()> work) { mainQueue().async(std::move(work)); }

void log(const std::string& line) { mainQueue().console().log(LogLevel::Warning, "UIKit", line); }

}  // namespace detail
}  // namespace platform::ui
