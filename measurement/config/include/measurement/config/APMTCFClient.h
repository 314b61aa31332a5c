#pragma once

#include "measurement/config/APMTCFData.h"
#include "measurement/config/ForwardingConfigurationServices.h"

#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/ConfigurationServices.h"

#include "measurement/foundation/FoundationHooks.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace measurement {

class APMAnalytics;

// The front controller's entries the TCF reader calls.
class APMTCFFrontController {
 public:
  virtual ~APMTCFFrontController() = default;

  // Logs a non-public event.
  virtual void logInternalEventWithOrigin(std::string_view origin, std::string_view name,
                                          const InternalEventParameters& parameters) = 0;
  // Consent settings under the front controller's suite key that names
  // their source.
  virtual void setConsent(const ConsentSettings& settings, std::string_view key) = 0;
};

// The front controller's own entries: internal events go down the
// foundation's event road, consent to its setConsent with the key, which
// names the source.
class APMTCFAnalyticsFrontController final : public APMTCFFrontController {
 public:
  // Asked on each call; the answer must outlive the call.
  explicit APMTCFAnalyticsFrontController(std::function<APMAnalytics&()> analytics);

  void logInternalEventWithOrigin(std::string_view origin, std::string_view name,
                                  const InternalEventParameters& parameters) override;
  void setConsent(const ConsentSettings& settings, std::string_view key) override;

 private:
  std::function<APMAnalytics&()> analytics_;
};

// Turns the app's IAB TCF data into consent of source 5: notices when the
// keys changed since the last look (across launches, through a suite of its
// own), logs "_tcf" with a compact summary, and, when the data applies to
// this vendor, sets ad storage, ad personalization and ad user data through
// the front controller.
//
// Called on the measurement worker queue only; `setIsDMARegion` and
// `isDMARegion` may be called from anywhere.
class APMTCFClient final : public TCFClient {
 public:
  static constexpr std::string_view kSuiteName = "org.pellor.measurement.tcf";
  static constexpr std::string_view kStringRepresentationKey = "tcf_StringRepresentation";
  static constexpr std::string_view kEventName = "_tcf";
  static constexpr std::string_view kEventParameter = "_tcfd";
  static constexpr std::string_view kConsentKey = APMAnalytics::kConsentSettingsTCFKey;

  // `frontController` must not be null; a null `userDefaults` is the suite
  // named above.
  explicit APMTCFClient(std::shared_ptr<APMTCFFrontController> frontController,
                        APMTCFData data = APMTCFData(),
                        std::shared_ptr<APMConfigStore> userDefaults = nullptr);

  const APMTCFData& tcfData() const { return tcfData_; }
  APMConfigStore& userDefaults() { return *userDefaults_; }

  void readTCFData();
  bool shouldApplyTCFData() const;
  // Reads the keys; when they changed, logs and stores them and applies
  // them when they apply.
  void setConsentFromTCFData() override;
  void logTCFChangedEvent();
  void storeCurrentData();
  // "isTCFDataEnabled=1,cmpSDKID=300,...": the parts present, in fixed order.
  std::string stringRepresentationFromTCFData() const;
  static std::string consentStatusFromEnabled(bool enabled);
  // Whether the keys read are those stored last; no keys at all with
  // nothing stored count as unchanged.
  bool persistedValuesEqualCurrentData();
  // "1" and four characters of the 64-digit table: CMP ID high and low
  // digit, policy version, flags ("0" for a value outside its range).
  std::string tcfBundleParameterValue() const;
  void clearPersistedValues();

  bool isDMARegion() const { return isDMARegion_; }
  void setIsDMARegion(bool isDMARegion) override { isDMARegion_ = isDMARegion; }

 private:
  APMTCFData tcfData_;
  std::shared_ptr<APMConfigStore> userDefaults_;
  std::shared_ptr<APMTCFFrontController> frontController_;
  std::atomic<bool> isDMARegion_{true};
};

// The configuration layer with the TCF reader; every other piece comes from
// the base layer.
class TCFConfigurationServices final : public ForwardingConfigurationServices {
 public:
  using Factory = std::function<std::shared_ptr<TCFClient>()>;

  // `base` must not be null. An empty `factory` makes APMTCFClient over the
  // app's preferences and its own suite, with the running controller's
  // front controller (the process's before there is one).
  explicit TCFConfigurationServices(std::shared_ptr<ConfigurationServices> base,
                                    Factory factory = {});

  std::shared_ptr<TCFClient> makeTCFClient() override;

 private:
  const Factory factory_;
};

}  // namespace measurement
