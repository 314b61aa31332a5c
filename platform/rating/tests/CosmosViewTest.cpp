/*
 * Checks the star view through its public face: the shares it reports, the layers it paints and
 * the ratings that touches produce. Tests start from fiveStars, which fixes the geometry so that
 * touch positions can be worked out by hand. They keep apart the rating as stored, the shares
 * shown for it and the paint on the layers, as each can go wrong while the others are right.
 * Touches are also checked through the callback, which must run once for an accepted touch and not
 * at all for a refused one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "platform/rating/CosmosView.h"

namespace platform::rating {
namespace {

// Five 20-point stars 5 points apart: star n (1-based) spans
// [25 (n - 1), 25 (n - 1) + 20].
std::shared_ptr<CosmosView> fiveStars(StarFillMode mode = StarFillMode::Full, double minimum = 1) {
  // The width is that of the whole row, 5 * 20 + 4 * 5 = 120. Star size and margin come from the
  // defaults of CosmosSettings, so the positions in these tests depend on those.
  auto view = ui::View::make<CosmosView>(ui::Rect{0, 0, 120, 20});
  CosmosSettings settings;
  settings.fillMode = mode;
  settings.minTouchRating = minimum;
  view->setSettings(settings);
  return view;
}

std::vector<double> fills(const CosmosView& view) {
  std::vector<double> shown;
  for (int i = 0; i < view.settings().totalStars; ++i) shown.push_back(view.shownFill(i));
  return shown;
}

TEST(CosmosViewTest, SettingsRebuildTheStarsAndARatingRefillsThem) {
  auto view = fiveStars();
  // A copy, because starLayers returns a reference to the vector that setSettings empties and
  // fills again. It also keeps the old layers alive, so a new star cannot turn up at an old
  // address and pass for the same one.
  const std::vector<std::shared_ptr<ui::ShapeLayer>> before = view->starLayers();
  ASSERT_EQ(before.size(), 5u);
  ASSERT_EQ(view->layer().sublayers().size(), 5u);
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(view->layer().sublayers()[i], before[i]);
    EXPECT_DOUBLE_EQ(before[i]->frame.x(), 25.0 * static_cast<double>(i));
  }

  // Styling put on the stars survives a new rating.
  for (const auto& star : before) {
    star->shadowOpacity = 0.7;
    star->masksToBounds = false;
  }
  view->setRating(3);
  EXPECT_EQ(view->starLayers(), before);
  for (const auto& star : view->starLayers()) EXPECT_DOUBLE_EQ(star->shadowOpacity, 0.7);
  EXPECT_EQ(fills(*view), (std::vector<double>{1, 1, 1, 0, 0}));

  // Writing the settings makes the stars anew, as many as asked.
  CosmosSettings settings = view->settings();
  settings.totalStars = 3;
  view->setSettings(settings);
  ASSERT_EQ(view->starLayers().size(), 3u);
  EXPECT_EQ(view->layer().sublayers().size(), 3u);
  for (const auto& star : view->starLayers()) {
    // The styling went with the old layers, so whoever styles the stars has to do it again after
    // writing the settings.
    EXPECT_DOUBLE_EQ(star->shadowOpacity, 0);
    for (const auto& old : before) EXPECT_NE(star, old);
  }
  // The rating belongs to the view and not to the layers, so it survives the rebuild and fills all
  // three new stars.
  EXPECT_EQ(view->rating(), 3);
}

TEST(CosmosViewTest, RatingAnswersWhatWasSetWhileTheStarsShowItHeldToRange) {
  struct Case {
    double rating;
    std::vector<double> shown;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c :
       std::vector<Case>{{nan, {0, 0, 0, 0, 0}},
                         {7, {1, 1, 1, 1, 1}},
                         {-2, {0, 0, 0, 0, 0}},
                         {std::numeric_limits<double>::infinity(), {1, 1, 1, 1, 1}}}) {
    SCOPED_TRACE(c.rating);
    auto view = fiveStars();
    view->setRating(c.rating);
    // NaN is not equal to itself, so EXPECT_EQ would fail even when the view returns exactly what
    // was set.
    if (std::isnan(c.rating))
      EXPECT_TRUE(std::isnan(view->rating()));
    else
      EXPECT_EQ(view->rating(), c.rating);
    EXPECT_EQ(fills(*view), c.shown);
    // What is painted agrees: a full star in the filled colour, an empty
    // one in the empty colour.
    for (int i = 0; i < 5; ++i) {
      // The ratings here give only whole or empty stars, so comparing the share with 1 is enough
      // to choose between the two sets of colours.
      const ui::ShapeLayer& star = *view->starLayers()[i];
      EXPECT_EQ(star.fillColor,
                c.shown[i] == 1 ? view->settings().filledColor : view->settings().emptyColor);
      EXPECT_EQ(star.strokeColor, c.shown[i] == 1 ? view->settings().filledBorderColor
                                                  : view->settings().emptyBorderColor);
    }
  }
}

TEST(CosmosViewTest, PartialStarsFollowTheFillMode) {
  struct Case {
    StarFillMode mode;
    double fourthStar;  // of the rating 3.3
  };
  // The fourth star's share of 3.3 is 0.3. Full rounds it to 0, Half takes round(0.6) / 2 = 0.5,
  // and Precise keeps it, apart from the rounding error of 3.3 - 3, which is why the check allows
  // a tolerance.
  for (const Case& c : std::vector<Case>{
           {StarFillMode::Full, 0}, {StarFillMode::Half, 0.5}, {StarFillMode::Precise, 0.3}}) {
    auto view = fiveStars(c.mode);
    view->setRating(3.3);
    EXPECT_NEAR(view->shownFill(3), c.fourthStar, 1e-12);
    // The filled part of a partly filled star ends where its share does.
    const auto part =
        std::static_pointer_cast<ui::ShapeLayer>(view->starLayers()[3]->sublayerNamed("fill"));
    ASSERT_NE(part, nullptr);
    // The right edge is the cut itself: 10 in Half and 6 in Precise. In Full the star counts as
    // empty and must have no filled part.
    if (c.fourthStar > 0)
      EXPECT_NEAR(part->path.bounds().maxX(), 20 * c.fourthStar, 1e-9);
    else
      EXPECT_TRUE(part->path.isEmpty());
  }
}

TEST(CosmosViewTest, TouchSetsTheRatingByFillModeAndReportsIt) {
  struct Case {
    StarFillMode mode;
    double x;
    double minimum;
    double expected;
  };
  // Stars repeat every 25 points. x = 66 is 16 points into the third star, a share of 0.8, which
  // Half takes up to 3. x = 2 is a share of 0.1, raised to 1 unless the minimum is 0. x = 500
  // works out far above 5 and is held to the total.
  const std::vector<Case> cases{
      {StarFillMode::Full, 60, 1, 3},    // inside the third star
      {StarFillMode::Full, 47, 1, 2},    // the margin after the second star
      {StarFillMode::Half, 55, 1, 2.5},  // first half of the third star
      {StarFillMode::Half, 66, 1, 3},    // its second half
      {StarFillMode::Precise, 55, 1, 2.25},
      {StarFillMode::Precise, 2, 1, 1},    // below the minimum
      {StarFillMode::Precise, 2, 0, 0.1},  // no minimum
      {StarFillMode::Full, -30, 1, 1},     // before the first star
      {StarFillMode::Full, -30, 0, 0},
      {StarFillMode::Precise, 500, 1, 5},  // past the last star
      {StarFillMode::Half, 119, 1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(c.mode) << " x " << c.x);
    auto view = fiveStars(c.mode, c.minimum);
    // A list rather than a single value, so that a second call of the callback would show.
    std::vector<double> reported;
    view->didFinishTouchingCosmos = [&](double rating) { reported.push_back(rating); };
    ASSERT_TRUE(view->touch(c.x));
    EXPECT_NEAR(view->rating(), c.expected, 1e-12);
    ASSERT_EQ(reported.size(), 1u);
    // Compared exactly, since the callback is given the stored rating and not a second calculation
    // of it.
    EXPECT_EQ(reported[0], view->rating());
  }
}

TEST(CosmosViewTest, TouchesAreIgnoredWhenTheyMayNotChangeTheRating) {
  auto view = fiveStars();
  view->setRating(2);
  int reports = 0;
  view->didFinishTouchingCosmos = [&](double) { ++reports; };
  EXPECT_FALSE(view->touch(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(view->tapStar(0));
  EXPECT_FALSE(view->tapStar(6));
  view->userInteractionEnabled = false;
  EXPECT_FALSE(view->touch(60));
  view->userInteractionEnabled = true;
  CosmosSettings settings = view->settings();
  settings.updateOnTouch = false;
  // Writing the settings rebuilds the stars, but the rating of 2 and the callback must stay as
  // they were.
  view->setSettings(settings);
  EXPECT_FALSE(view->touch(60));
  EXPECT_FALSE(view->tapStar(4));
  EXPECT_EQ(view->rating(), 2);
  EXPECT_EQ(reports, 0);

  settings.updateOnTouch = true;
  settings.minTouchRating = 2;
  view->setSettings(settings);
  // Star 1 lies below the minimum of 2, yet the tap is accepted and gives 2. The callback runs
  // although the rating has not changed, so the two taps make two reports.
  EXPECT_TRUE(view->tapStar(1));
  EXPECT_EQ(view->rating(), 2);
  EXPECT_TRUE(view->tapStar(4));
  EXPECT_EQ(view->rating(), 4);
  EXPECT_EQ(reports, 2);
}

}  // namespace
}  // namespace platform::rating
