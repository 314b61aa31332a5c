#pragma once

#include "platform/foundation/LockWait.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace measurement {

// How long requests in flight are given for their answers once the process
// is to end: one cut short may have been delivered, and would go again.
inline constexpr std::chrono::seconds kRequestGrace{2};

// Where the component's requests start, and how they end with the process.
// Every network the component makes passes each request through it: none
// starts once the program's stop is requested, nor once the end's time for
// starting is over, so a completion that would start the next request (an
// upload answered as the process ends) is refused at once. It counts each
// request from its start until its completion has run, so the end can give
// each one its grace. Thread-safe.
class RequestGate {
 public:
  using Clock = std::chrono::steady_clock;

  // `stop` none: the process's stop request, as installed when asked.
  explicit RequestGate(std::optional<platform::StopRequest> stop = std::nullopt);
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  // A request let through, until `leave`.
  using Ticket = std::uint64_t;
  // Lets a request start and counts it; nothing when none may start now.
  std::optional<Ticket> enter();
  // The request ended: its completion has run, or it never started.
  void leave(Ticket ticket);
  // Whether a request may start now.
  bool admits() const;
  // Lets no request start from now on.
  void close();

  // The end of the requests: new ones may start during the first `grace`
  // (what an answer in that time starts, such as the next batch), none once
  // the stop is requested. Each request in flight gets `grace` from the
  // end's start or from its own, whichever is later, and once the stop is
  // requested at most `grace` after it; so the end takes two graces at
  // most, and one after Ctrl+C. Then the gate is closed. Answers whether
  // every request ended in time; those left are for the network to end.
  bool finish(std::chrono::milliseconds grace = kRequestGrace);

  // Requests counted and not ended yet.
  std::size_t inFlight() const;

 private:
  // When the stop was first seen here; nothing while none is requested.
  // Under the mutex.
  std::optional<Clock::time_point> stopSeen() const;

  const std::optional<platform::StopRequest> stop_;
  mutable std::mutex mutex_;
  std::condition_variable left_;
  bool closed_ = false;
  mutable std::optional<Clock::time_point> stopSeenAt_;
  // Past this nothing starts; none while the end has not begun.
  std::optional<Clock::time_point> startsUntil_;
  Ticket next_ = 1;
  std::map<Ticket, Clock::time_point> inFlight_;
};

}  // namespace measurement
