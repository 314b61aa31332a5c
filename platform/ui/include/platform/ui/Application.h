#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/InternetProbe.h"
#include "platform/ui/Url.h"

namespace platform::ui {

// The running application: opens links through the system and answers
// whether a link can be opened. `shared()` is the process's instance; tests
// make it fresh with `resetShared()`. Main thread only.
class Application {
 public:
  static Application& shared();
  static void resetShared();

  // Records the request and hands it to the open handler (none: nothing
  // else happens, as in a headless run).
  void open(const Url& url);
  const std::vector<Url>& openedUrls() const { return opened_; }
  void setOpenHandler(std::function<void(const Url&)> handler) { openHandler_ = std::move(handler); }

  // By default web links (http, https) can be opened and other schemes (an
  // installed application's) cannot. Every question is recorded.
  bool canOpenURL(const Url& url);
  void setCanOpenAnswer(std::function<bool(const Url&)> answer) { canOpen_ = std::move(answer); }
  const std::vector<Url>& canOpenQueries() const { return queries_; }

  // The reachability probe used by the internet check; an offline one until set.
  InternetProbe& internetProbe() { return *probe_; }
  void setInternetProbe(std::shared_ptr<InternetProbe> probe);

 private:
  std::vector<Url> opened_;
  std::vector<Url> queries_;
  std::function<void(const Url&)> openHandler_;
  std::function<bool(const Url&)> canOpen_;
  std::shared_ptr<InternetProbe> probe_ = std::make_shared<FixedInternetProbe>(false);
};

}  // namespace platform::ui
