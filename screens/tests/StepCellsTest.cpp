/*
 * Checks the table cells that show a solution step or a history entry. A step cell moves its
 * formula into a sideways scroll view, lines it up with the title and lays a message label over
 * the row; configure then sets the title and configureFormula the formula or message. One test
 * wires the cell by hand to see what the setup does, the others take finished prototypes. Because
 * tables reuse cells, several checks fill the same cell twice and look for leftovers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ScreensFixture.h"
#include "platform/ui/Font.h"
#include "screenkit/AppColor.h"
#include "screens/StepCells.h"

namespace screens {
namespace {

namespace ui = platform::ui;
namespace math = platform::math;
namespace plist = platform::plist;

class StepCellsTest : public ScreensFixture {
 protected:
  // The constant of the scroll view's constraint that sets the formula's
  // attribute; none when there is no such constraint.
  static std::optional<double> formulaConstraint(const SolutionStepTableViewCell& cell, ui::LayoutAttribute attribute) {
    for (const auto& constraint : cell.scrollView->constraints()) {
      // Both items and the attribute must match, since the scroll view may hold constraints for
      // other purposes.
      if (constraint->firstItem() == cell.mathLabel && constraint->firstAttribute() == attribute &&
          constraint->secondItem() == cell.scrollView) {
        return constraint->constant;
      }
    }
    // An empty optional equals no number, so a missing constraint fails the comparison in the test
    // without a check of its own.
    return std::nullopt;
  }
};

TEST_F(StepCellsTest, SetupPutsTheFormulaInAScrollViewUnderTheTitle) {
  struct Case {
    double titleX, leading, trailing;
  };
  // The margins follow the title's left edge. The formula starts 4 to the right of it, 16 + 4 =
  // 20, and keeps 48 more than it free on the right, 16 + 48 = 64; a title at 30 gives 34 and 78.
  for (const Case& test : {Case{16, 20, -64}, Case{30, 34, -78}}) {
    auto cell = ui::View::make<SolutionStepTableViewCell>();
    cell->setFrame({0, 0, 390, 100});
    cell->stepTitleLabel = ui::View::make<ui::Label>(ui::Rect{test.titleX, 8, 300, 21});
    cell->contentView()->addSubview(cell->stepTitleLabel);
    // Kept in a variable of its own, since the setup puts a new label into the cell's field and
    // the test has to see that the old one was left alone.
    auto prototypeFormula = ui::View::make<math::MTMathUILabel>(ui::Rect{16, 37, 358, 55});
    cell->contentView()->addSubview(prototypeFormula);
    cell->mathLabel = prototypeFormula;
    // The title and the prototype formula must be in place before this call, because the new
    // label's size and margins are taken from them.
    cell->setupViews();

    ASSERT_NE(cell->mathLabel, prototypeFormula);
    EXPECT_EQ(prototypeFormula->superview(), cell->contentView());  // left where it was
    EXPECT_EQ(cell->mathLabel->superview(), cell->scrollView);
    EXPECT_EQ(cell->scrollView->superview(), cell->contentView());
    // The new label takes over the prototype's size but not its position: its origin is now that
    // of the scroll view.
    EXPECT_EQ(cell->mathLabel->frame(), (ui::Rect{0, 0, 358, 55}));
    EXPECT_EQ(cell->scrollView->contentSize, (ui::Size{358, 55}));
    EXPECT_TRUE(cell->scrollView->showsHorizontalScrollIndicator);
    EXPECT_EQ(formulaConstraint(*cell, ui::LayoutAttribute::Leading), test.leading);
    EXPECT_EQ(formulaConstraint(*cell, ui::LayoutAttribute::Trailing), test.trailing);
    EXPECT_EQ(formulaConstraint(*cell, ui::LayoutAttribute::CenterY), 0);
    EXPECT_EQ(cell->mathLabel->textColor, AppColor::label());

    ASSERT_TRUE(cell->messageLabel);
    EXPECT_EQ(cell->messageLabel->superview(), cell);  // the cell itself, not its content view
    // The message covers the cell's full size, shifted 28 to the right.
    EXPECT_EQ(cell->messageLabel->frame(), (ui::Rect{28, 0, 390, 100}));
    EXPECT_EQ(cell->messageLabel->textAlignment, ui::TextAlignment::Left);
    EXPECT_EQ(cell->messageLabel->font, ui::Font::systemFont(16));
  }
}

TEST_F(StepCellsTest, AWideFormulaScrollsSidewaysAndANarrowOneFillsTheRow) {
  auto cell = SolutionStepTableViewCell::makePrototype("solutionStepCell");
  cell->configure("Step 1    Convert");
  cell->configureFormula({{"latexString", "x^{2}"}});
  cell->layoutIfNeeded();
  EXPECT_EQ(cell->stepTitleLabel->frame().x(), 16);
  EXPECT_EQ(cell->scrollView->frame().y(), cell->stepTitleLabel->frame().maxY() + 8);
  EXPECT_EQ(cell->scrollView->frame().maxY(), 100);
  EXPECT_EQ(cell->mathLabel->frame().x(), 20);
  // The short formula is stretched to what the margins leave, 390 - 20 - 64 = 306, so the content
  // is exactly as wide as the row and there is nothing to scroll.
  EXPECT_EQ(cell->mathLabel->frame().width(), 390 - 20 - 64);
  EXPECT_EQ(cell->scrollView->contentSize.width, 390);

  std::string wide = "1";
  // Adds the terms 2 to 39, enough to exceed the row's width at the label's font size; the
  // assertion below confirms it.
  for (int term = 2; term < 40; ++term) wide += " + " + std::to_string(term) + "x^{" + std::to_string(term) + "}";
  cell->configureFormula({{"latexString", wide}});
  cell->layoutIfNeeded();
  const double natural = cell->mathLabel->intrinsicContentSize().width;
  ASSERT_GT(natural, 390);
  EXPECT_EQ(cell->mathLabel->frame().width(), natural);
  // The margins stay around a wide formula as well, so its end can be scrolled clear of the row's
  // edge.
  EXPECT_EQ(cell->scrollView->contentSize.width, 20 + natural + 64);
}

TEST_F(StepCellsTest, TitlesShowInTheBookFaceOrWithoutTheirBoldMarkInTheHeavyFace) {
  auto cell = SolutionStepTableViewCell::makePrototype("solutionStepCell");
  const ui::Font book = *ui::Font::named("Avenir-Book", 14);
  const ui::Font heavy = *ui::Font::named("Avenir-Heavy", 14);

  cell->configure("Result#bold");
  ASSERT_TRUE(cell->stepTitleLabel->attributedText());
  EXPECT_EQ(cell->stepTitleLabel->attributedText()->text, "Result");
  EXPECT_EQ(cell->stepTitleLabel->attributedText()->fontAt(0), heavy);
  // Index 5 is the last letter of "Result", so together with index 0 this shows the heavy face at
  // both ends of the text.
  EXPECT_EQ(cell->stepTitleLabel->attributedText()->fontAt(5), heavy);

  cell->configure("A#boldB#bold");
  // With the mark at the end, the one inside the title is removed too.
  EXPECT_EQ(cell->stepTitleLabel->attributedText()->text, "AB");

  // The same cell reused for a plain title loses the attributed one.
  cell->configure("Step 2    #bold Expand");
  // Here the mark stands in the middle and not at the end, so the title counts as plain and the
  // mark stays in the text.
  EXPECT_EQ(cell->stepTitleLabel->attributedText(), std::nullopt);
  EXPECT_EQ(cell->stepTitleLabel->text(), "Step 2    #bold Expand");
  EXPECT_EQ(cell->stepTitleLabel->font, book);
}

TEST_F(StepCellsTest, FormulaShowsTheMessageOrTheTidiedLatex) {
  struct Case {
    const char* name;
    plist::Dictionary step;
    std::string message, latex;
  };
  // A message takes the formula's place, and a value that isn't text is treated as if it were
  // absent. The tidying is seen in 2.0*(x+-3): 2.0 loses its zero decimal, the star becomes \cdot,
  // +- shrinks to a minus and the brackets become growing ones.
  const Case cases[] = {
      {"message wins", {{"title", "T"}, {"messageString", "No steps"}, {"latexString", "x"}}, "No steps", ""},
      {"latex", {{"title", "T"}, {"latexString", "2.0*(x+-3)"}}, "", R"(2\cdot \left(x-3\right))"},
      {"empty step", {}, "", ""},
      {"title only", {{"title", "T"}}, "", ""},
      {"latex not text", {{"latexString", 7}}, "", ""},
      {"message not text", {{"messageString", plist::Array{}}, {"latexString", "x"}}, "", "x"},
  };
  auto cell = SolutionStepTableViewCell::makePrototype("solutionStepCell");
  for (const Case& test : cases) {
    // What the cell showed for the row before must not stay.
    cell->configureFormula({{"messageString", "before"}});
    // Set directly, because the message configured just before would not leave a formula behind.
    cell->mathLabel->setLatex("before");
    cell->configureFormula(test.step);
    EXPECT_EQ(cell->messageLabel->text(), test.message) << test.name;
    EXPECT_EQ(cell->mathLabel->latex(), test.latex) << test.name;
    // An empty formula must not count as a parsing error either.
    EXPECT_FALSE(cell->mathLabel->error()) << test.name;
  }
}

TEST_F(StepCellsTest, TablesDequeueBothPrototypesAwoken) {
  auto table = ui::View::make<ui::TableView>(ui::Rect{0, 0, 390, 600});
  SolutionStepTableViewCell::registerPrototype(*table);
  HistoryTableViewCell::registerPrototype(*table);

  auto step = std::dynamic_pointer_cast<SolutionStepTableViewCell>(table->dequeueReusableCell("solutionStepCell"));
  ASSERT_TRUE(step);
  // Nobody called the setup here, so the formula lying in the scroll view shows that the dequeued
  // cell had run it by itself.
  EXPECT_EQ(step->mathLabel->superview(), step->scrollView);
  ASSERT_TRUE(step->messageLabel);

  auto history = std::dynamic_pointer_cast<HistoryTableViewCell>(table->dequeueReusableCell("historyCell"));
  ASSERT_TRUE(history);
  ASSERT_TRUE(history->mathLabel);
  EXPECT_EQ(history->mathLabel->textColor, AppColor::label().withAlpha(0.9));
  // A history formula stays in the content view; unlike a step's it gets no scroll view around it.
  EXPECT_EQ(history->mathLabel->superview(), history->contentView());
}

}  // namespace
}  // namespace screens
