#pragma once

#include <string>

#include "platform/ui/InternetProbe.h"

namespace platform::ui {

// Probes by requesting a web page over libcurl on a thread of its own; any
// HTTP response (whatever its status) counts as online, a failed transfer as
// offline. The completion runs on that thread. Callers keep no handle: the
// request runs to its end even when nobody waits for it.
class HttpInternetProbe final : public InternetProbe {
 public:
  // A stable public page; only its reachability matters.
  static constexpr const char* kDefaultUrl = "https://www.debian.org/";
  explicit HttpInternetProbe(std::string url = kDefaultUrl, long timeoutSeconds = 0)
      : url_(std::move(url)), timeout_(timeoutSeconds) {}
  void probe(std::function<void(bool gotHttpResponse)> completion) override;

 private:
  std::string url_;
  long timeout_;  // 0: libcurl's own (none for the transfer)
};

}  // namespace platform::ui
