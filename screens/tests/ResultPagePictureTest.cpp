/*
 * Paints the result page under its tab bar and toolbar, once in light and once in dark style, and
 * writes each picture as a PNG to the test output directory. The steps come from solving the
 * example calculation, not from made-up rows. The pictures are not compared with a reference; the
 * checks cover the number of rows, the title, and that painting and writing succeed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "content/Names.h"
#include "engine/Calculation.h"
#include "engine/ExampleCalculation.h"
#include "engine/Keys.h"
#include "engine/Solve.h"
#include "platform/render/Renderer.h"
#include "platform/ui/InterfaceStyle.h"
#include "platform/ui/TextMeasurer.h"
#include "screens/SolutionViewController.h"
#include "screens/Toolbars.h"

namespace screens {
namespace {

namespace ui = platform::ui;
namespace render = platform::render;

// The example calculation's steps as the calculate page hands them over.
std::vector<SolutionViewController::Step> exampleSteps() {
  engine::CalculateTask task;
  task.kind = engine::kExampleKind;
  task.operatorIndex = engine::kExampleOperator;
  // The task holds its fields by position and the example holds them by id; kFieldIds gives the
  // order that joins the two.
  for (std::size_t i = 0; i < engine::keys::kFieldIds.size(); ++i) {
    task.fields[i] = engine::exampleInputParameters().at(engine::keys::kFieldIds[i]);
  }
  auto result = engine::solve(task);
  EXPECT_TRUE(result.ok());
  // EXPECT does not stop the function, so a failed solve is caught again before its value is read.
  // The empty list then fails the size check in paint.
  if (!result.ok() || !result.value().solutionSteps) return {};
  return engine::stepDictionaries(*result.value().solutionSteps);
}

class ResultPagePictureTest : public ScreensFixture {
 protected:
  ResultPagePictureTest() {
    render::installTextMeasurer();
    SolutionViewController::registerScene();
    // The package's English texts, so the picture reads as the program does.
    std::filesystem::copy(std::filesystem::path(PELLOR_SOURCE_DIR) / "resources/en.lproj", package() / "en.lproj",
                          std::filesystem::copy_options::recursive);
    setBundleIdentifier(kOwnIdentifier);
  }
  ~ResultPagePictureTest() override { ui::setTextMeasurer(nullptr); }

  // The result page under the tab bar and the toolbar, showing the example.
  void paint(ui::InterfaceStyle style, const char* file) {
    ui::setCurrentInterfaceStyle(style);
    relaunch();  // the palette is made anew in this style
    auto calculate = ui::ViewController::make();
    auto page = ui::Storyboard::instantiateAs<SolutionViewController>(shell::scenes::kSolutionStoryboard,
                                                                       shell::scenes::kSolutionViewController);
    auto tabs = ui::ViewController::make<AppPageTabBarController>(
        std::vector<std::shared_ptr<ui::ViewController>>{calculate, page});
    auto toolbar = ui::ViewController::make<BasicToolbarController>(tabs);
    auto window = showWindow();
    window->setRootViewController(toolbar);
    queue.drain();

    const auto steps = exampleSteps();
    ASSERT_GT(steps.size(), 3u);
    // It is given the calculate controller, not the page; the row count below shows that the steps
    // reached the page in the other tab.
    SolutionViewController::showSolution(*calculate, steps, std::vector<SolutionViewController::ChartRow>{},
                                         "plr_info", std::nullopt, 100.0);
    queue.drain();
    toolbar->layoutView();
    window->layoutIfNeeded();
    EXPECT_EQ(page->tableView->numberOfRows(0), static_cast<int>(steps.size()));
    EXPECT_EQ(toolbar->toolbar()->title(), "Power Calculator");

    auto image = render::snapshot(*window, 2);
    ASSERT_TRUE(image) << image.error().message;
    auto dir = std::filesystem::path(PELLOR_BINARY_DIR) / "screens_test_out";
    std::filesystem::create_directories(dir);
    // writePng's result is false when the file was written.
    EXPECT_FALSE(render::writePng(*image.value(), dir / file));
  }
};

// A failed ASSERT leaves only the paint call it is in, so the dark picture is still tried after a
// failed light one.
TEST_F(ResultPagePictureTest, TheExampleSolutionPaintsInBothStyles) {
  paint(ui::InterfaceStyle::Light, "result_page_light.png");
  paint(ui::InterfaceStyle::Dark, "result_page_dark.png");
}

}  // namespace
}  // namespace screens
