#include "measurement/engine/ReporterServices.h"

namespace measurement {

namespace {

class DefaultSessionReporter final : public SessionReporter {
 public:
  void setReportingEnabled(bool) override {}
  void setTimeoutSessionInterval(double) override {}
  bool isSessionExpired() override { return false; }
  void extendSession() override {}
};

class DefaultSearchAdReporter final : public SearchAdReporter {
 public:
  void setSearchAdReporterEnabled(bool) override {}
  void start() override {}
};

}  // namespace

std::shared_ptr<SessionReporter> DefaultReporterServices::makeSessionReporter(APMPersistedConfig&) {
  return std::make_shared<DefaultSessionReporter>();
}

std::shared_ptr<SearchAdReporter> DefaultReporterServices::makeSearchAdReporter(
    platform::DispatchQueue&, APMPersistedConfig&) {
  return std::make_shared<DefaultSearchAdReporter>();
}

}  // namespace measurement
