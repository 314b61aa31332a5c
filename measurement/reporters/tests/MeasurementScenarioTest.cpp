#include "ReporterServicesFixture.h"

#include "measurement/engine/APMAnalytics.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/MeasurementServices.h"
#include "measurement/engine/testing/FakeNetwork.h"
#include "measurement/reporters/APMAdExposureReporter.h"
#include "measurement/reporters/APMInAppPurchaseProductCache.h"
#include "measurement/reporters/APMInAppPurchaseTransactionReporter.h"
#include "measurement/reporters/APMReceipt.h"
#include "measurement/reporters/MeasurementReporterServices.h"

#include "measurement/foundation/APMIdentifiers.h"
#include "measurement/foundation/APMPersistedConfig.h"
#include "measurement/wire/APMPBMessages.h"
#include "measurement/wire/NANOFieldAccess.h"

#include "platform/dispatch/GlobalQueue.h"
#include "platform/storekit/FakeProductStore.h"
#include "platform/storekit/PaymentQueue.h"
#include "platform/ui/Application.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

using Bundle = APMPBMeasurementBundle;

// "name(key=value,...)" of an uploaded event, keys in order; only the keys
// a scenario looks at.
std::string uploadedText(const APMPBEvent& event) {
  std::string text = apmProtoGetString(event, APMPBEvent::kName).value_or("") + "(";
  bool first = true;
  for (const auto& entry : apmProtoGetMessageArray<APMPBEventParam>(event, APMPBEvent::kParams)) {
    const std::string name = apmProtoGetString(entry, APMPBEventParam::kName).value_or("");
    if (name != "_sno" && name != "_sn" && name != "_sc" && name != "_aib" && name != "product_id" &&
        name != "value")
      continue;
    if (!first) text += ",";
    first = false;
    text += name + "=";
    if (auto value = apmProtoGetString(entry, APMPBEventParam::kStringValue)) {
      text += *value;
    } else {
      text += std::to_string(apmProtoGetInt64(entry, APMPBEventParam::kIntValue));
    }
  }
  return text + ")";
}

// The whole component of this test: its front controller, started over a
// controller with the reporter services whose entries are the real ones,
// a scripted network and the test's clock, queues and notifications.
class MeasurementScenarioTest : public ReporterServicesFixture {
 protected:
  MeasurementScenarioTest() {
    processInfo.setModel("iPhone14,2");
    classes.registerClass(std::string(APMMeasurement::kPublicFacadeClass));
  }

  ~MeasurementScenarioTest() override {
    // The controller reaches its front controller until it is gone.
    controller.reset();
    APMMeasurement::resetSharedInstanceForTesting();
    analytics.reset();
  }

  void start() {
    MeasurementReporterServices::Environment reporting = reportingEnvironment();
    // The sessions' entries stay the component's own, as in the application.
    reporting.sessions = ReporterEnvironment{};
    reporting.sessions.clock = &clock;
    reporting.sessions.mainQueue = &mainQueue;
    reporting.sessions.notificationCenter = &notifications;
    reporting.sessions.processInfo = &processInfo;
    reporting.originalVersionMatch = [this] {
      return originalVersionMatch(bundle.get(), &processInfo);
    };
    reporting.purchaseReporter = purchaseReporter;
    useServices(std::move(reporting), networkServices());

    APMAnalytics::Environment front{
        openPreferences(APMAnalytics::kSuiteName), &clock,
        [this]() -> ConsentState& { return configuration.consent(); }, &console};
    front.classes = &classes;
    front.notificationCenter = &notifications;
    front.bundle = bundle;
    front.identifiers = &identifiers;
    front.paymentQueue = &paymentQueue;
    front.mainQueue = &mainQueue;
    front.measurement = [this] { return controllerEnvironment(); };
    analytics = std::make_unique<APMAnalytics>(std::move(front));
    analytics->startWithAppID(kAppID, "fa");
    ASSERT_TRUE(analytics->hasStarted());
    passFront();
    controller = APMMeasurement::sharedInstance();
    ASSERT_TRUE(controller);
    settle();
  }

  // Waits until what the front controller queued so far has reached the
  // worker queue and what that queued in turn has run.
  void passFront() {
    std::promise<void> passed;
    analytics->queueOperationWithBlock([&] { passed.set_value(); });
    passed.get_future().wait();
    if (controller) settle();
  }

  // Uploads what is stored, as after a configuration fetched just now, and
  // answers the bundles of every upload so far.
  std::vector<Bundle> upload() {
    passFront();
    onWorkerQueue(*controller, [this] {
      controller->database()->updateRemoteConfigSuccessfulTimestamp(clock.now(), nullptr);
      controller->uploadData();
    });
    settle();
    std::vector<Bundle> bundles;
    for (const auto& request : network->requests()) {
      if (pathOfURL(request.url) != "/a") continue;
      auto batch = APMPBMeasurementBatch::initWithBuffer(request.body);
      EXPECT_TRUE(batch);
      if (!batch) continue;
      for (auto& bundle : apmProtoGetMessageArray<Bundle>(*batch, APMPBMeasurementBatch::kBundles))
        bundles.push_back(std::move(bundle));
    }
    return bundles;
  }

  // The uploaded events named `name`, in the order they were uploaded.
  static std::vector<std::string> uploaded(const std::vector<Bundle>& bundles,
                                           std::string_view name) {
    std::vector<std::string> found;
    for (const auto& bundle : bundles) {
      for (const auto& event : apmProtoGetMessageArray<APMPBEvent>(bundle, Bundle::kEvents)) {
        if (apmProtoGetString(event, APMPBEvent::kName) == name) found.push_back(uploadedText(event));
      }
    }
    return found;
  }

  // The user property `name` in the last bundle that carries it.
  static std::optional<std::int64_t> property(const std::vector<Bundle>& bundles,
                                              std::string_view name) {
    std::optional<std::int64_t> value;
    for (const auto& bundle : bundles) {
      for (const auto& entry :
           apmProtoGetMessageArray<APMPBUserAttribute>(bundle, Bundle::kUserAttributes)) {
        if (apmProtoGetString(entry, APMPBUserAttribute::kName) == name)
          value = apmProtoGetInt64(entry, APMPBUserAttribute::kIntValue);
      }
    }
    return value;
  }

  // The store receipt whose original version is `version`.
  static Bytes receiptOf(std::string_view version) {
    return Bytes{0x31, 0x40} + receipt::utf8(receipt::kProductID, "org.pellor") +
           receipt::originalVersion(version);
  }

  APMIdentifiers identifiers{[] { return std::shared_ptr<APMIdentity>(); }, &random};
  platform::storekit::PaymentQueue paymentQueue;
  // The store's products, asked for by the purchase reporter; null: the
  // process's reporter.
  platform::storekit::FakeProductStore productStore;
  std::shared_ptr<APMInAppPurchaseProductCache> productCache =
      APMInAppPurchaseProductCache::make({&productStore, {&clock, &console}});
  std::shared_ptr<APMInAppPurchaseTransactionReporter> purchaseReporter;
};

TEST_F(MeasurementScenarioTest, SessionsOfTwoVisitsReachTheUpload) {
  start();
  // The application shows its first screen and comes to the front.
  analytics->logEventWithOrigin("app", true, "screen_view",
                                {{"screen_name", RawValue(std::string("Home"))},
                                 {"screen_class", RawValue(std::string("HomeView"))}});
  passFront();
  notifications.post(platform::ui::kDidBecomeActiveNotification);
  passFront();

  // Away for longer than the session timeout.
  notifications.post(platform::ui::kWillResignActiveNotification);
  notifications.post(platform::ui::kDidEnterBackgroundNotification);
  passFront();
  advance(1801);
  notifications.post(platform::ui::kWillEnterForegroundNotification);
  notifications.post(platform::ui::kDidBecomeActiveNotification);
  passFront();

  const auto bundles = upload();
  // The launch's session is the component's own; the one in the
  // foreground carries the screen the user sees.
  EXPECT_EQ(uploaded(bundles, "_s"),
            (std::vector<std::string>{"_s(_sno=1)", "_s(_sc=HomeView,_sn=Home,_sno=2)"}));
  EXPECT_EQ(property(bundles, "_sno"), 2);
  EXPECT_EQ(persistedConfig->get(settings::sessionNumber), 2);
}

TEST_F(MeasurementScenarioTest, AForegroundSessionSetsItsPropertiesInOrderWithTheFrontController) {
  start();
  notifications.post(platform::ui::kDidBecomeActiveNotification);
  passFront();
  notifications.post(platform::ui::kWillResignActiveNotification);
  passFront();
  advance(1801);
  const auto stored = [this](std::string_view name) {
    std::optional<std::int64_t> value;
    onWorkerQueue(*controller, [&] {
      if (auto attribute = controller->database()->userAttributeWithName(name, nullptr))
        value = attribute->value().int64Value();
    });
    return value;
  };

  // While the front controller's operations are held, the new session
  // waits behind them: decided with the other processes on the worker
  // queue, it is counted as its properties and its "_s" are stored.
  std::promise<void> release;
  analytics->queueOperationWithBlock([held = release.get_future().share()] { held.wait(); });
  notifications.post(platform::ui::kDidBecomeActiveNotification);
  settle();
  EXPECT_EQ(persistedConfig->get(settings::sessionNumber), 1);
  EXPECT_EQ(stored("_sno"), 1);

  release.set_value();
  passFront();
  EXPECT_EQ(persistedConfig->get(settings::sessionNumber), 2);
  EXPECT_EQ(stored("_sno"), 2);
  EXPECT_EQ(stored("_sid"), static_cast<std::int64_t>(clock.now()));
  const auto bundles = upload();
  EXPECT_EQ(property(bundles, "_sno"), 2);
  EXPECT_EQ(property(bundles, "_sid"), static_cast<std::int64_t>(clock.now()));
}

TEST_F(MeasurementScenarioTest, APurchaseAddsToTheLifetimeValueOfTheNextBundle) {
  start();
  analytics->logEventWithOrigin("app", true, "purchase",
                                {{"currency", RawValue(std::string("eur"))},
                                 {"value", RawValue(APMValue::initWithDouble(1.5))}});
  const auto bundles = upload();
  EXPECT_EQ(uploaded(bundles, "purchase").size(), 1u);
  EXPECT_EQ(property(bundles, "_ltv_EUR"), 1'500'000);
}

TEST_F(MeasurementScenarioTest, AFirstOpenInTheVersionFirstBoughtIsAfterInstall) {
  bundle = makePackage("1.0.1", receiptOf("1.0.1"));
  start();
  EXPECT_EQ(property(upload(), "_fi"), 1);
}

TEST_F(MeasurementScenarioTest, AFirstOpenInALaterVersionIsNot) {
  bundle = makePackage("1.0.1", receiptOf("1.0"));
  start();
  EXPECT_EQ(property(upload(), "_fi"), 0);
}

TEST_F(MeasurementScenarioTest, AStorePurchaseIsReportedOnce) {
  bundle = makePackage("1.0.1", Bytes{0x31, 0x40} + receipt::recordStart() +
                                     receipt::utf8(receipt::kProductID, "coins") +
                                     receipt::utf8(receipt::kTransactionID, "1000000123") +
                                     receipt::utf8(receipt::kOriginalTransactionID, "1000000123") +
                                     receipt::ia5(receipt::kPurchaseDate, "2024-03-05T10:20:30Z") +
                                     receipt::integer(receipt::kPurchaseType, {1}));
  productStore.setProduct({"coins", "0.99", "EUR", "Coins", std::nullopt});
  std::promise<void> cached;
  productCache->requestProductsWithProductIdentifiers(
      {"coins"}, &platform::globalQueue(), [&](auto, auto, auto) { cached.set_value(); });
  cached.get_future().wait();
  APMInAppPurchaseTransactionReporter::Environment purchases;
  purchases.bundle = bundle;
  purchases.productCache = productCache;
  purchaseReporter = APMInAppPurchaseTransactionReporter::make(std::move(purchases));
  start();

  platform::storekit::PaymentTransaction purchase;
  purchase.transactionState = platform::storekit::TransactionState::Purchased;
  purchase.transactionIdentifier = purchase.originalTransactionIdentifier = "1000000123";
  purchase.transactionDate = 1709634030;
  purchase.payment = {"coins", 1};
  for (int delivery = 0; delivery < 2; ++delivery) {
    paymentQueue.updateTransactions({purchase});
    // Filtered on the worker queue, reported on the global queue, logged
    // through the front controller.
    passFront();
    for (int i = 0; i < 2; ++i) platform::globalQueue().sync([] {});
    passFront();
  }
  const auto bundles = upload();
  EXPECT_EQ(uploaded(bundles, "_iap"),
            std::vector<std::string>{"_iap(product_id=coins,value=990000)"});
  EXPECT_EQ(property(bundles, "_ltv_EUR"), 990'000);
  EXPECT_EQ(productStore.requests().size(), 1u);
}

TEST_F(MeasurementScenarioTest, UserDataWithoutTheOnDeviceAddOnIsRefusedAndSendsNothing) {
  start();
  const std::size_t sent = network->requests().size();
  takeCodes();
  analytics->setUserData({{"email_address", platform::plist::Value("a@b.c")},
                          {"phone_number", platform::plist::Value("+1555")}});
  // The front controller holds later operations for a moment.
  clock.advance(0.5);
  passFront();
  EXPECT_TRUE(tookCode(23233));
  EXPECT_EQ(network->requests().size(), sent);
  onWorkerQueue(*controller, [this] {
    EXPECT_FALSE(controller->database()->containsUserAttributeWithName("_psmcount", nullptr).value_or(true));
  });
}

}  // namespace
}  // namespace measurement::testing
