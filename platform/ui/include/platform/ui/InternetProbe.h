#pragma once

#include <functional>
#include <memory>

namespace platform::ui {

// Asks whether a web server answers at all. The completion may run on any
// thread; callers hop to the main queue themselves.
class InternetProbe {
 public:
  virtual ~InternetProbe() = default;
  // `gotHttpResponse` is true when any HTTP response (whatever its status) came back.
  virtual void probe(std::function<void(bool gotHttpResponse)> completion) = 0;
};

// Answers every probe at once with a fixed outcome (tests, offline runs).
class FixedInternetProbe final : public InternetProbe {
 public:
  explicit FixedInternetProbe(bool online) : online_(online) {}
  void setOnline(bool online) { online_ = online; }
  int probeCount() const { return count_; }
  void probe(std::function<void(bool)> completion) override {
    ++count_;
    if (completion) completion(online_);
  }

 private:
  bool online_;
  int count_ = 0;
};

}  // namespace platform::ui
