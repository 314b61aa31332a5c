/*
 * Passes requests on to an inner network service and keeps a record of each one and its answer.
 * The post and get methods go through record, which appends an Exchange, wraps the completion so
 * that the answer lands in that entry, and starts the inner request. The count of unfinished
 * requests rises before the start and falls after the caller's completion has run, or when the
 * start returns an empty identifier. Readers and completions share this state under one mutex.
 */
#include "measurement/engine/RecordingNetwork.h"

#include <utility>

namespace measurement {

RecordingNetwork::RecordingNetwork(std::shared_ptr<DULNetwork> inner) : inner_(std::move(inner)) {}

// Returns a copy taken under the lock, so it can be read while requests go on; entries still in
// flight show completed as false.
std::vector<RecordingNetwork::Exchange> RecordingNetwork::exchanges() const {
  std::lock_guard lock(state_->mutex);
  return state_->exchanges;
}

std::size_t RecordingNetwork::unfinished() const {
  std::lock_guard lock(state_->mutex);
  return state_->unfinished;
}

bool RecordingNetwork::waitUntilFinished(std::chrono::milliseconds deadline) const {
  std::unique_lock lock(state_->mutex);
  // Gives the condition's value at the end: true at once when nothing is in flight, false when the
  // deadline passes with requests still open.
  return state_->finished.wait_for(lock, deadline, [&] { return state_->unfinished == 0; });
}

template <class Start>
std::string RecordingNetwork::record(std::string method, std::string_view url,
                                     const std::vector<std::uint8_t>& body,
                                     NetworkCompletion completion, Start&& start) {
  std::size_t index = 0;
  {
    std::lock_guard lock(state_->mutex);
    // The entry is remembered by index because a later push_back may move the vector's storage,
    // which would leave a reference dangling.
    index = state_->exchanges.size();
    Exchange exchange;
    exchange.method = std::move(method);
    exchange.url = std::string(url);
    exchange.requestBody = body;
    state_->exchanges.push_back(std::move(exchange));
    // Counted before the request starts: its completion may run at once.
    ++state_->unfinished;
  }
  NetworkCompletion recorded = [state = state_, index, completion = std::move(completion)](
                                   const std::optional<HTTPResponse>& response,
                                   const std::vector<std::uint8_t>& answer,
                                   const std::optional<Error>& error) {
    {
      std::lock_guard lock(state->mutex);
      Exchange& exchange = state->exchanges[index];
      // Status 0 stands for no response at all.
      exchange.status = response ? response->statusCode : 0;
      exchange.responseBody = answer;
      exchange.error = error;
    }
    // The caller's completion may start the next request; it is counted
    // before this one is finished, so a waiter never sees a gap.
    if (completion) completion(response, answer, error);
    // The lock was free while the caller's completion ran, since that may call record again and
    // take the same mutex. Until this point an entry can hold its answer with completed still
    // false.
    std::lock_guard lock(state->mutex);
    state->exchanges[index].completed = true;
    --state->unfinished;
    state->finished.notify_all();
  };
  std::string identifier = start(std::move(recorded));
  // Taken only after start returns, because a completion run inside start needs the same mutex. In
  // that case completed is set before started.
  std::lock_guard lock(state_->mutex);
  // Relies on an empty identifier meaning that the completion will not run; if it did, the count
  // would fall twice for one request.
  if (identifier.empty()) {
    // Never completes.
    --state_->unfinished;
    state_->finished.notify_all();
  } else {
    state_->exchanges[index].started = true;
  }
  return identifier;
}

std::string RecordingNetwork::postURL(std::string_view url, const HTTPHeaders& headers,
                                      std::vector<std::uint8_t> payload,
                                      platform::DispatchQueue& queue, bool usingBackgroundSession,
                                      NetworkCompletion completion) {
  // This copy goes into the record, while the payload itself is moved on to the inner service.
  const std::vector<std::uint8_t> body = payload;
  return record("POST", url, body, std::move(completion), [&](NetworkCompletion recorded) {
    return inner_->postURL(url, headers, std::move(payload), queue, usingBackgroundSession,
                           std::move(recorded));
  });
}

std::string RecordingNetwork::postURL(std::string_view url, const HTTPHeaders& headers,
                                      std::vector<std::uint8_t> payload,
                                      platform::DispatchQueue& queue, bool usingBackgroundSession,
                                      const AnswerBodyLimit& limit, NetworkCompletion completion) {
  const std::vector<std::uint8_t> body = payload;
  return record("POST", url, body, std::move(completion), [&](NetworkCompletion recorded) {
    return inner_->postURL(url, headers, std::move(payload), queue, usingBackgroundSession, limit,
                           std::move(recorded));
  });
}

std::string RecordingNetwork::getURL(std::string_view url, const HTTPHeaders& headers,
                                     platform::DispatchQueue& queue, bool usingBackgroundSession,
                                     NetworkCompletion completion) {
  return record("GET", url, {}, std::move(completion), [&](NetworkCompletion recorded) {
    return inner_->getURL(url, headers, queue, usingBackgroundSession, std::move(recorded));
  });
}

}  // namespace measurement
