/*
 * Checks how a solution page becomes one long image and how that image reaches the share sheet.
 * The lower tests stitch solid images and read single pixels; the middle ones run the table
 * capture as a main actor task and compare it with rows captured one by one. The last ones go
 * through the page's share call, where an alert, a loading overlay and a timed wait overlap. Time
 * moves forward through the fixture's queue and clock calls, so each stage can be inspected. Most
 * tests set the main screen's scale first, because it decides how points map to pixels.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SolutionPageFixture.h"
#include "engine/Calculation.h"
#include "engine/Solve.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/MainActorTask.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/Screen.h"
#include "screenkit/ScreensState.h"
#include "screens/Screenshot.h"
#include "screens/StepCells.h"

namespace screens {
namespace {

namespace ui = platform::ui;
using ImageRef = std::shared_ptr<const ui::Image>;

// The top byte is alpha, so these three are fully opaque; the stitching test reads that byte to
// find transparent canvas.
constexpr std::uint32_t kRed = 0xffff0000u, kGreen = 0xff00ff00u, kBlue = 0xff0000ffu;

// The image has scale 1, so its size in points equals its size in pixels. The width is widened
// before the multiplication so the product isn't computed as an int.
ImageRef solid(int width, int height, std::uint32_t argb) {
  ui::Pixels pixels{width, height,
                    std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, argb)};
  return ui::Image::fromPixels(std::move(pixels), 1);
}

// The main screen for one test.
class ScreenFor {
 public:
  // Remembers the current main screen and puts it back on destruction. Declared as a local in a
  // test, it restores the screen before the fixture is torn down.
  explicit ScreenFor(const ui::Screen& screen) : before_(ui::Screen::main()) {
    ui::Screen::setMain(screen);
  }
  ~ScreenFor() { ui::Screen::setMain(before_); }
  // A copy would restore the old screen a second time, possibly in the middle of another test.
  ScreenFor(const ScreenFor&) = delete;
  ScreenFor& operator=(const ScreenFor&) = delete;

 private:
  ui::Screen before_;
};

ui::Screen atScale(double scale) {
  ui::Screen screen = ui::Screen::phone();
  screen.scale = scale;
  return screen;
}

class ShareTest : public SolutionPageTest {
 protected:
  ShareTest() {
    // The handler captures this fixture, so it has to be removed before the fixture's members go.
    ui::Application::shared().setShareHandler(
        [this](const std::vector<ImageRef>& items) { shared.push_back(items); });
  }
  // What the bases still run at their end must not reach `shared`.
  ~ShareTest() override { ui::Application::shared().setShareHandler(nullptr); }
  // Runs the capture as the page's task would and answers what it gave.
  std::optional<ImageRef> captureTable() {
    // The task writes its result from the main queue, so the slot is shared between it and this
    // function. It is still empty if the task is waiting on time when the queue has been drained,
    // so this helper suits tables without chart rows. Callers check both the optional and the
    // pointer in it.
    auto result = std::make_shared<std::optional<ImageRef>>();
    auto table = page->tableView;
    ui::startOnMainActor(
        [result, table]() -> ui::MainActorTask { *result = co_await longTableScreenshot(table); });
    queue.drain();
    return *result;
  }
  std::shared_ptr<ui::AlertController> alert() const {
    // The cast gives null both when nothing is presented and when something else is, so this and
    // the sheet's counterpart also tell the two apart.
    return std::dynamic_pointer_cast<ui::AlertController>(page->presentedViewController());
  }
  std::shared_ptr<ui::ActivityViewController> sheet() const {
    return std::dynamic_pointer_cast<ui::ActivityViewController>(page->presentedViewController());
  }
  bool overlayShown() const { return window->viewWithTag(shell::tags::kLoadingOverlay) != nullptr; }
  bool taking() const { return ScreensState::current().isTakingScreenshot; }

  // One entry for each run of the share handler, so the size tells a single share from a repeated
  // one.
  std::vector<std::vector<ImageRef>> shared;
};

TEST_F(ShareTest, StitchingStacksPiecesLeftAlignedOnATransparentCanvas) {
  ScreenFor screen(atScale(1));
  EXPECT_FALSE(stitchImagesVertically({}));

  const ImageRef image = stitchImagesVertically(
      {solid(320, 100, kRed), solid(320, 100, kGreen), solid(300, 240, kBlue)});
  ASSERT_TRUE(image);
  // The canvas is as wide as the widest piece, 320, and as high as all of them: 100 + 100 + 240 =
  // 440.
  EXPECT_EQ(image->size(), (ui::Size{320, 440}));
  const auto pixels = image->pixels();
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->at(0, 0), kRed);
  EXPECT_EQ(pixels->at(319, 199), kGreen);
  EXPECT_EQ(pixels->at(0, 200), kBlue);
  EXPECT_EQ(pixels->at(299, 439), kBlue);
  EXPECT_EQ(pixels->at(310, 300) >> 24, 0u)
      << "the strip right of the narrower piece stays transparent";
}

TEST_F(ShareTest, AnImageTooLongForTheScreensScaleIsDrawnCoarserNotLost) {
  ScreenFor screen(atScale(2));
  const ImageRef image = stitchImagesVertically({solid(10, 10000, kRed), solid(10, 10000, kBlue)});
  ASSERT_TRUE(image) << "20,000 points at scale 2 exceed the renderer's 32,767 pixels";
  EXPECT_EQ(image->size().height, 20000);
  // The points stay at 20,000 and the scale gives way: to fit 32,767 pixels it can be at most
  // about 1.63.
  EXPECT_LT(image->scale(), 2);
  ASSERT_TRUE(image->pixels());
  EXPECT_LE(image->pixels()->height, platform::render::kMaxSurfaceSide);
  // Three quarters down is the middle of the lower piece at whatever scale was chosen, so this
  // shows that the end of the image wasn't cut off.
  EXPECT_EQ(image->pixels()->at(5, image->pixels()->height * 3 / 4), kBlue);
  EXPECT_EQ(capture.lines().size(), 1u) << capture.text();
}

TEST_F(ShareTest, TheLongScreenshotHoldsEveryRowInTableOrderAndRestoresTheOffset) {
  ScreenFor screen(atScale(1));
  loadLinks();
  build();
  show(steps(3));
  // Three steps in the first section and the row from the video link in the second, so the capture
  // has to cross a section boundary.
  ASSERT_EQ(rowsPerSection(), (std::vector<int>{3, 1}));
  const auto& table = page->tableView;
  // An offset other than zero is needed to tell restoring the position from resetting it to the
  // top.
  table->setContentOffset({0, 40});

  const std::optional<ImageRef> image = captureTable();
  ASSERT_TRUE(image && *image);
  EXPECT_EQ(table->contentOffset(), (ui::Point{0, 40}));
  const ui::IndexPath rows[] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}};
  double height = 0;
  for (const ui::IndexPath& row : rows) height += table->rectForRow(row).height();
  EXPECT_EQ((*image)->size(), (ui::Size{table->bounds().width(), height}));

  // Each row, captured alone, is the strip of the long image at its place.
  const auto stitched = (*image)->pixels();
  // Running top of the current row in the long image. At scale 1 pixel heights can be added up
  // directly.
  int y = 0;
  for (const ui::IndexPath& row : rows) {
    SCOPED_TRACE(testing::Message() << row.section << "/" << row.row);
    // A table holds cells just for the rows near its visible part, so each row is scrolled into
    // view before its cell is asked for.
    table->scrollToRow(row, ui::ScrollPosition::Top, false);
    const auto piece = screenshot(*table->cellForRow(row));
    ASSERT_TRUE(piece);
    const auto own = piece.value()->pixels();
    bool same = true;
    // Compares a grid of every seventh line and fifth column, and stops at the first difference.
    for (int py = 0; py < own->height && same; py += 7) {
      for (int px = 0; px < own->width && same; px += 5)
        same = own->at(px, py) == stitched->at(px, y + py);
    }
    EXPECT_TRUE(same);
    y += own->height;
  }
}

TEST_F(ShareTest, AFormulaWiderThanItsRowIsSharedWholeTheResultIncluded) {
  ScreenFor screen(atScale(1));
  build();
  // Two terms with different bases, every input long.
  engine::CalculateTask task;
  task.kind = 4;
  task.fields = {"13/7", "-11/3", "1234567/9876543", "-0.333333", "7.125e", "999\u03C0"};
  const auto solved = engine::solve(task);
  ASSERT_TRUE(solved.ok() && solved.value().solutionSteps) << solved.value().errorKey.value_or("");
  show(engine::stepDictionaries(*solved.value().solutionSteps));
  const auto& table = page->tableView;
  const int rows = table->numberOfRows(0);

  // Where each row's formula ends, in the row's points.
  std::vector<double> ends;
  for (int row = 0; row < rows; ++row) {
    table->scrollToRow({0, row}, ui::ScrollPosition::Top, false);
    auto cell = ui::viewCast<SolutionStepTableViewCell>(table->cellForRow({0, row}));
    ASSERT_TRUE(cell);
    // The formula's position and width are valid only after layout, and the cell has just been
    // fetched.
    cell->layoutIfNeeded();
    const ui::Point start = cell->mathLabel->convertPoint({0, 0}, cell.get());
    // Adding the scroll offset back makes the end independent of how far the formula is scrolled.
    // A label starting at 20 with a width of 500 ends at 520; scrolled by 30 it starts at -10, and
    // -10 + 30 + 500 is 520 again.
    ends.push_back(start.x + cell->scrollView->contentOffset().x + cell->mathLabel->intrinsicContentSize().width);
  }
  table->setContentOffset({0, 0});
  const double widest = *std::max_element(ends.begin(), ends.end());
  // Without a formula wider than the page the width check below would prove nothing.
  ASSERT_GT(widest, table->bounds().width()) << "the task must be wider than the page";

  const std::optional<ImageRef> image = captureTable();
  ASSERT_TRUE(image && *image);
  EXPECT_GE((*image)->size().width, widest);
  // The Result row, the last step: ink in the last points of its formula.
  const auto pixels = (*image)->pixels();
  const int top = static_cast<int>(table->rectForRow({0, rows - 1}).minY());
  const int end = static_cast<int>(ends.back());
  // Keeps the pixel reads below inside the image's width.
  ASSERT_LE(end, pixels->width);
  int ink = 0;
  for (int y = top; y < top + 100; ++y) {
    // Anything but opaque white counts as ink. The last 8 columns before the formula's end are
    // searched over the row's 100 lines, so a formula cut off at the page's width would leave
    // none.
    for (int x = end - 8; x < end; ++x) ink += pixels->at(x, y) != 0xffffffffu;
  }
  EXPECT_GT(ink, 0) << "the Result row ends at " << end;
}

// The page's share with a chart row: the alert's OK tapped while the row's
// wait runs, or after the capture has ended.
class ShareOkTest : public ShareTest, public testing::WithParamInterface<bool> {};

// Two things must both be over before the sheet may come: the capture, which waits two seconds for
// the chart row, and the alert. Each parameter value lets a different one finish last.
TEST_P(ShareOkTest, TheSheetComesOnceAfterBothTheCaptureAndTheAlert) {
  const bool okDuringWait = GetParam();
  ScreenFor screen(atScale(1));
  build();
  show(steps(2), {chartRow(2)});
  // Listens to the main queue's console from before the share, so a refused presentation would
  // leave its warning here.
  const platform::ConsoleCapture warnings(ui::mainQueue().console());
  page->share();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "quex_tapped_share");
  EXPECT_EQ(events[0].parameters->at("solutionStepsCount").integer(), 2);
  EXPECT_FALSE(taking()) << "the task starts on the main queue";

  queue.drain();  // the task runs up to the chart row's wait
  ASSERT_TRUE(alert());
  EXPECT_EQ(alert()->alertTitle(),
            platform::Bundle::main()->localizedString("sharingImageQualityTitle"));
  EXPECT_EQ(alert()->message(),
            platform::Bundle::main()->localizedString("sharingImageQualityText"));
  EXPECT_TRUE(taking());
  EXPECT_TRUE(overlayShown());

  if (okDuringWait) {
    ASSERT_TRUE(alert()->tap("OK"));
    queue.drain();
    EXPECT_FALSE(page->presentedViewController()) << "nothing captured yet";
    // With OK already tapped, the capture alone holds the sheet back: nothing at 1.9 seconds, the
    // sheet at 2.0.
    advance(1.9);
    EXPECT_FALSE(page->presentedViewController());
    advance(0.1);
  } else {
    advance(2.0);
    EXPECT_TRUE(alert()) << "the sheet waits for the alert";
    // The screenshot state and the overlay end with the capture and don't wait for the alert to be
    // answered.
    EXPECT_FALSE(taking());
    EXPECT_FALSE(overlayShown());
    ASSERT_TRUE(alert()->tap("OK"));
    queue.drain();
  }
  EXPECT_FALSE(taking());
  EXPECT_FALSE(overlayShown());
  ASSERT_TRUE(sheet());
  ASSERT_EQ(sheet()->activityItems().size(), 1u);
  EXPECT_EQ(sheet()->activityItems()[0]->size().width, page->tableView->bounds().width());
  // Leaves time for a late second attempt, which would add another entry.
  advance(5);
  EXPECT_EQ(shared.size(), 1u);
  // The request that found the alert up was passed over without a word.
  EXPECT_FALSE(warnings.contains("Attempt to present")) << warnings.text();
}

INSTANTIATE_TEST_SUITE_P(OkDuringOrAfterTheWait, ShareOkTest, testing::Bool());

TEST_F(ShareTest, WithoutStepsOnlyTheTapIsLogged) {
  build();
  page->share();
  queue.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].parameters->at("solutionStepsCount").integer(), 0);
  EXPECT_FALSE(page->presentedViewController());
  EXPECT_FALSE(overlayShown());
  EXPECT_FALSE(taking());
  // An empty list of images must not bring up an empty sheet either.
  page->presentShareSheet({});
  EXPECT_FALSE(page->presentedViewController());
}

TEST_F(ShareTest, OnAPadTheSheetHangsFromThePagesBottomEdge) {
  ScreenFor screen(ui::Screen::pad());
  build(820);
  show(steps(1));
  page->presentShareSheet({solid(10, 10, kRed)});
  ASSERT_TRUE(sheet());
  const auto popover = sheet()->popoverPresentationController();
  EXPECT_EQ(popover->sourceView.lock(), page->view());
  const ui::Rect bounds = page->view()->bounds();
  // The anchor starts at the page's full height, just below its bottom edge, and spans the whole
  // width.
  EXPECT_EQ(popover->sourceRect, (ui::Rect{0, bounds.height(), bounds.width(), 50}));
}

}  // namespace
}  // namespace screens
