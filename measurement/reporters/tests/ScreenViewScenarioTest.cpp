/*
 * Follows screen views from a controller's appearance to the uploaded batch. Pages shown in a
 * toolbar reach an APMScreenViewReporter through the appearance observer, and its events are
 * queued on the worker queue of a real measurement controller. After an upload over the fake
 * network, the posted bodies are decoded and the `_vs` events compared as text. The main queue,
 * the clock and the worker queue each have to be moved on by the test, in that order, before the
 * upload holds both events.
 */
#include "ReporterServicesFixture.h"
#include "ScreenPages.h"

#include "measurement/engine/APMDatabase.h"
#include "measurement/engine/APMMeasurement.h"
#include "measurement/reporters/APMAdExposureReporter.h"
#include "measurement/reporters/APMScreenViewReporter.h"
#include "measurement/reporters/MeasurementReporterServices.h"

#include "measurement/engine/testing/FakeNetwork.h"

#include "measurement/foundation/APMEvent.h"

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessage.h"

#include "platform/material/Material.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace measurement::testing {
namespace {

namespace ui = platform::ui;

// The application's toolkit on the test's main queue, with the reporter
// that its controllers' appearance reaches, over a measurement controller.
class ScreenViewScenarioTest : public ReporterServicesFixture {
 protected:
  // Sets the main queue before the shared application is made anew. The poster is null, so
  // application notifications are not forwarded from here.
  ScreenViewScenarioTest() {
    ui::setMainQueue(&mainQueue);
    ui::Application::resetShared();
    ui::Application::shared().setNotificationPoster(nullptr);
  }
  ~ScreenViewScenarioTest() override {
    // The controller goes before the toolkit it reports on.
    controller.reset();
    // The observer's callback holds the reporter, whose event callback holds the controller as
    // well, so this removal belongs before the toolkit is reset.
    if (token_) ui::ViewController::removeAppearanceObserver(*token_);
    mainQueue.drain();
    ui::Application::resetShared();
    ui::setMainQueue(nullptr);
  }

  // "_vs" events of the batches posted, in order.
  std::vector<std::string> uploadedScreenViews() {
    std::vector<std::string> found;
    for (const auto& request : network->requests()) {
      if (request.method != "POST") continue;
      auto batch = APMPBMeasurementBatch::initWithBuffer(request.body);
      EXPECT_TRUE(batch);
      // The expectation above records a failure without leaving the function, so an undecodable
      // body is skipped here.
      if (!batch) continue;
      for (const auto& bundle : apmProtoGetMessageArray<APMPBMeasurementBundle>(
               *batch, APMPBMeasurementBatch::kBundles)) {
        for (const auto& event :
             apmProtoGetMessageArray<APMPBEvent>(bundle, APMPBMeasurementBundle::kEvents)) {
          if (apmProtoGetString(event, APMPBEvent::kName) != "_vs") continue;
          std::map<std::string, std::string> parameters;
          for (const auto& parameter :
               apmProtoGetMessageArray<APMPBEventParam>(event, APMPBEvent::kParams)) {
            const std::string name =
                apmProtoGetString(parameter, APMPBEventParam::kName).value_or("");
            // A parameter without a string value is taken as an integer, which is how `_si`
            // becomes "41". The map sorts by name, so the text does not depend on the order in the
            // message.
            parameters[name] =
                apmProtoHasField(parameter, APMPBEventParam::kStringValue)
                    ? apmProtoGetString(parameter, APMPBEventParam::kStringValue).value_or("")
                    : std::to_string(apmProtoGetInt64(parameter, APMPBEventParam::kIntValue));
          }
          std::string text = "_vs(";
          for (const auto& [name, value] : parameters) {
            // `_o` is left out of the text. The comma is chosen by looking at the text so far, so
            // skipping the first name leaves no stray comma.
            if (name == "_o") continue;
            text += (text.back() == '(' ? "" : ",") + name + "=" + value;
          }
          found.push_back(text + ")");
        }
      }
    }
    return found;
  }

  std::optional<std::uint64_t> token_;
};

TEST_F(ScreenViewScenarioTest, AToolbarShowingTwoPagesInTurnStoresTheSecondScreenView) {
  MeasurementReporterServices::Environment reporting = reportingEnvironment();
  // Cleared before the environment is moved into the controller.
  reporting.sessions.logInternalEvent = nullptr;
  controller = makeController(std::move(reporting), networkServices());
  ASSERT_TRUE(controller);

  APMScreenViewReporter::Environment screens;
  screens.reporters = environment();
  // Into the controller's event road, as the front controller hands it on.
  screens.reporters.logInternalEvent = [controller = controller](std::string_view origin,
                                                                 std::string_view name,
                                                                 const RawParameters& parameters) {
    // The event time is a fixed number, so it does not follow the test's clock.
    auto event = APMEvent::initWithOrigin(origin, false, name, 1'700'000'000, 0, parameters);
    ASSERT_TRUE(event);
    // The event is copied into the task because the local one is gone when the worker queue runs
    // it.
    controller->scheduler().workerQueue().async(
        [controller, event = *event]() mutable { controller->handleInternalEventOnWorkerQueue(event); });
  };
  screens.sessionReporter = [] { return nullptr; };
  screens.adExposureReporter = &adExposure;
  // The first page gets 41 and the second 42.
  screens.firstInstanceID = 40;
  screens.application = []() -> ui::Application& { return ui::Application::shared(); };
  screens.measurementEnabled = [] { return true; };
  auto reporter = std::make_shared<APMScreenViewReporter>(std::move(screens));
  // Installed before the window is shown, as FirstPage's appearance would otherwise go unreported.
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
  // Moves time on by the length of the transition so that SecondPage has fully appeared before the
  // queues are settled.
  advance(platform::material::TransitionController::kTransitionDuration);
  settle(*controller);
  // The first settle lets both events be stored before the upload starts; the second lets the
  // upload's request go out.
  onWorkerQueue(*controller, [&] { controller->uploadData(); });
  settle(*controller);

  // The toolbar itself yields no event, as the screen is the page inside it. FirstPage has no
  // `_pc` or `_pi` because no screen came before it.
  EXPECT_EQ(uploadedScreenViews(),
            (std::vector<std::string>{"_vs(_sc=FirstPage,_si=41)",
                                      "_vs(_pc=FirstPage,_pi=41,_sc=SecondPage,_si=42)"}));
}

}  // namespace
}  // namespace measurement::testing
