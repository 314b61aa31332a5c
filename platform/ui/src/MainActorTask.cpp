/*
 * Starts coroutine bodies from a main-queue block and resumes sleeping ones there once their delay
 * has passed.
 */
#include "platform/ui/MainActorTask.h"

#include "MainLoop.h"

namespace platform::ui {

void startOnMainActor(std::function<MainActorTask()> body) {
  detail::mainAsync([body = std::move(body)] { body(); });
}

void SleepAwaiter::await_suspend(std::coroutine_handle<> h) const {
  detail::mainAfter(seconds, [h] { h.resume(); });
}

}  // namespace platform::ui
