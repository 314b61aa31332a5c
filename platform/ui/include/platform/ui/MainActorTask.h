#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace platform::ui {

// Asynchronous work on the main queue, written as C++ coroutines.
//
//   MainActorTask share() { ...; bool ok = co_await sleepFor(2.0); auto img = co_await capture(); }
//   startOnMainActor([] { return share(); });
//
// A coroutine runs on the main queue until it awaits; `sleepFor` resumes it
// there after the delay on the main queue's clock, so tests drive it with a
// manual clock. Main thread only.

// A fire-and-forget coroutine: starts at once, frees itself when it ends.
struct MainActorTask {
  struct promise_type {
    MainActorTask get_return_object() { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
};

// Queues `body` (which starts a MainActorTask) on the main queue and returns.
void startOnMainActor(std::function<MainActorTask()> body);

// An awaitable result of an asynchronous operation. Starts at once; the
// awaiting coroutine resumes when it has finished. Await it exactly once,
// and keep it alive until then (awaiting the temporary does).
template <class T>
class Async {
 public:
  struct promise_type {
    std::optional<T> value;
    std::coroutine_handle<> continuation;
    Async get_return_object() { return Async(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_never initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
        if (auto c = h.promise().continuation) return c;
        return std::noop_coroutine();
      }
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void return_value(T v) { value = std::move(v); }
    void unhandled_exception() { std::terminate(); }
  };

  Async(Async&& o) noexcept : handle_(std::exchange(o.handle_, nullptr)) {}
  Async(const Async&) = delete;
  ~Async() {
    if (handle_) handle_.destroy();
  }

  bool await_ready() const noexcept { return handle_.done(); }
  void await_suspend(std::coroutine_handle<> awaiting) noexcept { handle_.promise().continuation = awaiting; }
  T await_resume() { return std::move(*handle_.promise().value); }

 private:
  explicit Async(std::coroutine_handle<promise_type> h) : handle_(h) {}
  std::coroutine_handle<promise_type> handle_;
};

// Suspends the awaiting coroutine for `seconds` of the main queue's clock.
// Resumes with true (the wait has no way to fail here; false is kept for
// callers that report a failed wait).
struct SleepAwaiter {
  double seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const;
  bool await_resume() const noexcept { return true; }
};
inline SleepAwaiter sleepFor(double seconds) { return {seconds}; }

}  // namespace platform::ui
