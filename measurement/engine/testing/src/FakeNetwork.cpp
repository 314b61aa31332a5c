/*
 * Plays the network service from a script kept per URL path. postURL and getURL both end in
 * start(), which picks the answer, records the request and then queues its completion or keeps it
 * for releaseCompletions(). One mutex guards the script, the record and the settings. Delegates
 * are copied under it and called after it is released, because a delegate may call back into this
 * object and the mutex cannot be locked twice by one thread.
 */
#include "measurement/engine/testing/FakeNetwork.h"

#include "platform/dispatch/DispatchQueue.h"

#include <utility>

namespace measurement::testing {

// After the scheme is removed, "host/a?x=1" is cut to "/a?x=1" and then to "/a". "host?x=1"
// becomes "?x=1", then empty, and is answered as "/". Text without "://" is taken as a path
// already and loses only its query or fragment.
std::string pathOfURL(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    url.remove_prefix(scheme + 3);
    const auto slash = url.find_first_of("/?#");
    url = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
  }
  url = url.substr(0, url.find_first_of("?#"));
  return url.empty() ? std::string("/") : std::string(url);
}

// Replaces what was left of an earlier script for the path. An empty list has the same effect as
// no script.
void FakeNetwork::setAnswers(std::string path, std::vector<Answer> answers) {
  std::lock_guard lock(mutex_);
  answers_[std::move(path)] = std::deque<Answer>(std::make_move_iterator(answers.begin()),
                                                 std::make_move_iterator(answers.end()));
}

void FakeNetwork::setNetworkConnected(bool connected) {
  ReachabilityDelegate delegate;
  {
    std::lock_guard lock(mutex_);
    // Setting the same state again does not call the delegate.
    if (connected_ == connected) return;
    connected_ = connected;
    delegate = reachabilityDelegate_;
  }
  if (delegate) delegate();
}

// Ending the hold does not deliver what is already held; that takes releaseCompletions(). Until
// then, later requests can complete ahead of the held ones.
void FakeNetwork::holdCompletions(bool hold) {
  std::lock_guard lock(mutex_);
  holding_ = hold;
}

std::size_t FakeNetwork::releaseCompletions() {
  std::vector<Pending> held;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole list first means that requests started by the released completions are not
    // part of this release. The hold itself stays as it was, so they may be held in turn.
    held.swap(held_);
  }
  // The queues are kept as plain pointers and must still exist here. Only the blocks are moved
  // out, so the size below still counts the entries.
  for (auto& pending : held) pending.queue->async(std::move(pending.deliver));
  return held.size();
}

std::vector<FakeNetwork::Request> FakeNetwork::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeNetwork::isDebugModeEnabled() const {
  std::lock_guard lock(mutex_);
  return debugMode_;
}

bool FakeNetwork::hasReachabilityDelegate() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(reachabilityDelegate_);
}

void FakeNetwork::emitLog(std::int64_t level, std::int64_t messageCode, std::string_view message) {
  LoggerDelegate delegate;
  {
    std::lock_guard lock(mutex_);
    delegate = loggerDelegate_;
  }
  if (delegate) delegate(level, messageCode, message, {});
}

bool FakeNetwork::isNetworkConnected() {
  std::lock_guard lock(mutex_);
  return connected_;
}

bool FakeNetwork::hasUploadInProgress() {
  std::lock_guard lock(mutex_);
  // Counts started requests of both methods, including those whose completions are held.
  return *inFlight_ > 0;
}

void FakeNetwork::setReachabilityDelegate(ReachabilityDelegate delegate) {
  std::lock_guard lock(mutex_);
  reachabilityDelegate_ = std::move(delegate);
}

void FakeNetwork::setLoggerDelegate(LoggerDelegate delegate) {
  std::lock_guard lock(mutex_);
  loggerDelegate_ = std::move(delegate);
}

void FakeNetwork::setIsDebugModeEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  debugMode_ = enabled;
}

void FakeNetwork::setTimeoutInterval(double seconds) {
  std::lock_guard lock(mutex_);
  // Only copied into the requests recorded from now on; no request here ever times out.
  timeout_ = seconds;
}

std::string FakeNetwork::postURL(std::string_view url, const HTTPHeaders& headers,
                                 std::vector<std::uint8_t> payload, platform::DispatchQueue& queue,
                                 bool usingBackgroundSession, NetworkCompletion completion) {
  return start("POST", url, headers, std::move(payload), queue, usingBackgroundSession,
               std::move(completion));
}

std::string FakeNetwork::getURL(std::string_view url, const HTTPHeaders& headers,
                                platform::DispatchQueue& queue, bool usingBackgroundSession,
                                NetworkCompletion completion) {
  return start("GET", url, headers, {}, queue, usingBackgroundSession, std::move(completion));
}

void FakeNetwork::handleEventsForBackgroundURLSessionID(std::string_view,
                                                        std::function<void()> completion) {
  // Runs at once on the caller's thread, whatever the identifier.
  if (completion) completion();
}

// The caller holds the mutex. With answers 500 and 200 scripted, the first request gets 500 and is
// removed from the script; the second and later ones get 200, since the last answer stays.
FakeNetwork::Answer FakeNetwork::nextAnswer(const std::string& path) {
  auto it = answers_.find(path);
  if (it == answers_.end() || it->second.empty()) return Answer{};
  Answer answer = it->second.front();
  if (it->second.size() > 1) it->second.pop_front();
  return answer;
}

std::string FakeNetwork::start(std::string method, std::string_view url, const HTTPHeaders& headers,
                               std::vector<std::uint8_t> body, platform::DispatchQueue& queue,
                               bool usingBackgroundSession, NetworkCompletion completion) {
  Pending pending{&queue, {}};
  std::string identifier;
  {
    std::lock_guard lock(mutex_);
    Answer answer = nextAnswer(pathOfURL(url));
    // A request that is not started uses up its scripted answer but no number.
    if (!answer.notStarted) identifier = "fake-session-" + std::to_string(nextIdentifier_++);
    // Recorded before the early return, so tests also see requests that were not started.
    requests_.push_back(Request{std::move(method), std::string(url), headers, std::move(body),
                                usingBackgroundSession, timeout_, identifier});
    if (identifier.empty()) return identifier;
    ++*inFlight_;
    // Holds no reference to the network, which may be gone by then.
    pending.deliver = [inFlight = inFlight_, answer = std::move(answer),
                       completion = std::move(completion)] {
      // Lowered first, so a completion that asks about uploads in progress does not find its own
      // request, and lowered even when there is no completion to call.
      --*inFlight;
      if (!completion) return;
      if (answer.transportError && !answer.responseBeforeError) {
        completion(std::nullopt, {}, answer.transportError);
        return;
      }
      // Reached on success and for a transfer cut short. In the latter case the completion gets
      // the status, headers and scripted body together with the error.
      HTTPResponse response{answer.statusCode, answer.headers,
                            static_cast<std::int64_t>(answer.body.size())};
      completion(response, answer.body, answer.transportError);
    };
    // Decided under the same lock that recorded the request, which keeps the held completions in
    // request order.
    if (holding_) {
      held_.push_back(std::move(pending));
      return identifier;
    }
  }
  queue.async(std::move(pending.deliver));
  return identifier;
}

}  // namespace measurement::testing
