#include "ControllerFixture.h"

#include "measurement/engine/APMDatabase.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/reporters/APMAdExposureReporter.h"
#include "measurement/reporters/APMScreenViewReporter.h"
#include "measurement/reporters/MeasurementReporterServices.h"

#include "measurement/foundation/APMEvent.h"

#include "platform/material/Material.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

namespace ui = platform::ui;

class Page : public ui::ViewController {
 public:
  explicit Page(std::string name) : name_(std::move(name)) {}
  std::string className() const override { return name_; }

 private:
  std::string name_;
};

// The application's toolkit on the test's main queue, with the reporter
// that its controllers' appearance reaches, over a measurement controller.
class ScreenViewScenarioTest : public ControllerFixture {
 protected:
  ScreenViewScenarioTest() {
    ui::setMainQueue(&mainQueue);
    ui::Application::resetShared();
    ui::Application::shared().setNotificationPoster(nullptr);
  }
  ~ScreenViewScenarioTest() override {
    if (token_) ui::ViewController::removeAppearanceObserver(*token_);
    mainQueue.drain();
    ui::Application::resetShared();
    ui::setMainQueue(nullptr);
  }

  // "_vs" events stored by the controller, in order.
  std::vector<std::string> storedScreenViews(APMMeasurement& controller) {
    std::vector<std::string> stored;
    onWorkerQueue(controller, [&] {
      auto database = controller.database();
      auto fingerprint = database->nextMetadataFingerprintToProcess(nullptr);
      ASSERT_TRUE(fingerprint);
      auto rows = database->rawEventsWithMetadataFingerprint(
          *fingerprint, nullptr, [](std::size_t, const SqliteRecord&) { return true; });
      ASSERT_TRUE(rows);
      for (const auto& row : *rows) {
        const APMEvent& event = row.rawEvent();
        if (event.name() != "_vs") continue;
        RawParameters parameters = rawParameters(event.parameters());
        parameters.erase("_o");
        stored.push_back(eventText(event.origin(), event.name(), parameters));
      }
    });
    return stored;
  }

  APMAdExposureReporter adExposure{environment()};
  std::optional<std::uint64_t> token_;
};

TEST_F(ScreenViewScenarioTest, AToolbarShowingTwoPagesInTurnStoresTheSecondScreenView) {
  MeasurementReporterServices::Environment reporting;
  reporting.clock = &clock;
  reporting.configuration = [this] { return configuration.defaultRemoteConfig(); };
  reporting.sessions = environment();
  reporting.sessions.logInternalEvent = nullptr;
  auto controller = makeController(std::make_shared<MeasurementReporterServices>(std::move(reporting)));
  ASSERT_TRUE(controller);

  APMScreenViewReporter::Environment screens;
  screens.reporters = environment();
  // Into the controller's event road, as the front controller hands it on.
  screens.reporters.logInternalEvent = [controller](std::string_view origin, std::string_view name,
                                                    const RawParameters& parameters) {
    auto event = APMEvent::initWithOrigin(origin, false, name, 1'700'000'000, 0, parameters);
    ASSERT_TRUE(event);
    controller->scheduler().workerQueue().async(
        [controller, event = *event]() mutable { controller->handleInternalEventOnWorkerQueue(event); });
  };
  screens.sessionReporter = [] { return nullptr; };
  screens.adExposureReporter = &adExposure;
  screens.firstInstanceID = 40;
  screens.application = []() -> ui::Application& { return ui::Application::shared(); };
  screens.measurementEnabled = [] { return true; };
  auto reporter = std::make_shared<APMScreenViewReporter>(std::move(screens));
  token_ = APMScreenViewReporter::installAppearanceObserver(
      {nullptr, &classes, &console, [reporter] { return reporter; }});
  ASSERT_TRUE(token_);

  auto toolbar = ui::ViewController::make<platform::material::ToolbarController>(
      ui::ViewController::make<Page>("FirstPage"));
  auto window = ui::View::make<ui::Window>(ui::Screen::main().bounds);
  window->setRootViewController(toolbar);
  window->makeKeyAndVisible();
  mainQueue.drain();
  toolbar->transition(ui::ViewController::make<Page>("SecondPage"));
  advance(platform::material::TransitionController::kTransitionDuration);
  settle(*controller);

  EXPECT_EQ(storedScreenViews(*controller),
            (std::vector<std::string>{"auto:_vs(_sc=FirstPage,_si=41)",
                                      "auto:_vs(_pc=FirstPage,_pi=41,_sc=SecondPage,_si=42)"}));
}

}  // namespace
}  // namespace measurement::testing
