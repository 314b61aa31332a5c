/*
 * Checks the path from a chart model to the option records a chart is drawn from, and the small
 * text parsers beside it. The model's fluent setters collect settings, `configureChartOptions`
 * turns them into nested options, and callers may then change those options through references
 * before drawing. The other tests cover tick intervals, script text folded onto one line, and
 * colour strings. Nothing is drawn here, and each test builds its own values, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include "platform/charts/AAChartModel.h"
#include "platform/charts/AAColor.h"
#include "platform/charts/AAOptions.h"

namespace platform::charts {
namespace {

TEST(ChartOptionsTest, ModelBecomesOptionsThatCallersRefineInPlace) {
  auto model = AAChartModel()
                   .chartType(AAChartType::Spline)
                   .title("Sin")
                   .titleStyle(AAStyle().color("#8e8e93"))
                   .legendEnabled(false)
                   .dataLabelsEnabled(true)
                   .backgroundColor("#000000")
                   .colorsTheme({"#FF0000"})
                   .series({AASeriesElement().name("sin(x)").data({{0, 0}, {1, 0.841}})})
                   .markerRadius(0);
  AAOptions options = AAOptionsConstructor::configureChartOptions(model);
  EXPECT_EQ(options.chart().type(), AAChartType::Spline);
  EXPECT_EQ(options.chart().backgroundColor(), "#000000");
  EXPECT_EQ(options.title().text(), "Sin");
  EXPECT_EQ(options.title().style().color(), "#8e8e93");
  EXPECT_FALSE(options.legend().enabled());
  EXPECT_EQ(options.colors(), std::vector<std::string>{"#FF0000"});
  ASSERT_EQ(options.series().size(), 1u);
  EXPECT_EQ(options.series()[0].name(), "sin(x)");
  EXPECT_EQ(options.series()[0].data().size(), 2u);
  // The optional records must hold a value before the lines below dereference them, so this stops
  // the test instead of only noting a failure.
  ASSERT_TRUE(options.plotOptions() && options.plotOptions()->series());
  const AASeriesOptions& shared = *options.plotOptions()->series();
  EXPECT_TRUE(shared.dataLabelsEnabled());
  ASSERT_TRUE(shared.marker());
  // A radius of 0 counts as a setting: it creates a marker record, while a model that sets no
  // radius yields no marker at all.
  EXPECT_EQ(shared.marker()->radius(), 0.0);
  EXPECT_TRUE(options.tooltip().has_value());
  EXPECT_FALSE(options.lang().has_value());

  // Nested records are changed where they stand, and setters chain on them.
  options.chart().spacing({20, 10, 20, 20}).borderRadius(2).plotBorderWidth(1).borderWidth(0);
  options.xAxis().title().text("x");
  options.plotOptions()->series()->events(
      AASeriesEvents().legendItemClick("function () { return false; }"));
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ(options.chart().spacing(), (AASpacing{20, 10, 20, 20}));
  EXPECT_EQ(options.chart().plotBorderWidth(), 1.0);
  EXPECT_EQ(options.xAxis().title().text(), "x");
  EXPECT_EQ(options.plotOptions()->series()->events()->legendItemClick(),
            "function () { return false; }");

  // A model without a marker radius leaves the series' own markers alone.
  AAOptions plain = AAOptionsConstructor::configureChartOptions(AAChartModel());
  EXPECT_FALSE(plain.plotOptions()->series()->marker().has_value());
  EXPECT_EQ(plain.chart().type(), AAChartType::Line);
}

TEST(ChartOptionsTest, TickIntervalIsANumberOrAutomatic) {
  AAAxis axis;
  axis.minorTickInterval(0.2);
  EXPECT_FALSE(axis.minorTickInterval()->isAutomatic());
  EXPECT_EQ(axis.minorTickInterval()->value(), 0.2);
  axis.minorTickInterval(AATickInterval::automatic());
  EXPECT_TRUE(axis.minorTickInterval()->isAutomatic());
}

// A line break together with the whitespace around it becomes one space, and both ends are
// trimmed: the comma, CR, LF and space in the second case leave "f(a, b)". Text of nothing but
// whitespace becomes empty.
TEST(ChartOptionsTest, ScriptTextOnOneLine) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case kCases[] = {
      {"function () {\n    return false;\n}", "function () { return false; }"},
      {"\t  f(a,\r\n b)  \n", "f(a, b)"},
      {"", ""},
      {" \n\t ", ""},
      {"already one line", "already one line"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(aa_toPureJSString(c.in), c.out);
  }
}

// Hex texts need the leading # and 3, 6 or 8 digits; the 2, 7 and 9 digit cases give no colour.
// Pairs are read as bytes over 255, so E1 is 225 / 255 and a fourth pair, 80, is an alpha of 128 /
// 255. Names are case-sensitive: "red" is known and "Red" is not.
TEST(ChartOptionsTest, ColourTexts) {
  struct Case {
    const char* text;
    std::optional<ui::Rgba> rgba;
  };
  const Case kCases[] = {
      {"#ff0000", ui::Rgba{1, 0, 0, 1}},
      {"#00E13A", ui::Rgba{0, 225 / 255.0, 58 / 255.0, 1}},
      {"#fff", ui::Rgba{1, 1, 1, 1}},
      {"#00000080", ui::Rgba{0, 0, 0, 128 / 255.0}},
      {"red", ui::Rgba{1, 0, 0, 1}},
      {"transparent", ui::Rgba{0, 0, 0, 0}},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"#12", std::nullopt},
      {"#ggg", std::nullopt},
      {"#1234567", std::nullopt},
      {"#123456789", std::nullopt},
      {"Red", std::nullopt},
      {"ff0000", std::nullopt},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    auto color = aa_colorFromString(c.text);
    ASSERT_EQ(color.has_value(), c.rgba.has_value());
    if (color) {
      EXPECT_EQ(color->rgba(), *c.rgba);
    }
  }
}

}  // namespace
}  // namespace platform::charts
