/*
 * Checks the small building blocks around the solver: localized texts, operator and quadrant raw
 * values, and the colour palette. LocalizedString and the main Bundle are process-wide, so the
 * tests that replace them put them back before they end. Texts and palette colours are both
 * computed on first read and then kept, until a new lookup or style source is set.
 */
#include "engine/ChartKinds.h"
#include "engine/Keys.h"
#include "engine/LocalizedString.h"
#include "engine/QuexColor.h"
#include "engine/TermOperator.h"

#include <gtest/gtest.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/TemporaryDirectory.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace engine {
namespace {

TEST(LocalizedString, FallsBackToTheKeyAndLooksUpOnce) {
  // No translation table: every text is its key.
  LocalizedString::setLookup([](std::string_view key) { return std::string(key); });
  EXPECT_EQ(LocalizedString::error(), "error");
  EXPECT_EQ(LocalizedString::yourInput(), "Your Input");
  // The expected text is the key itself, whose capitals differ from the method name; a translation
  // table has to use this exact spelling.
  EXPECT_EQ(LocalizedString::touchToUnlock(), "touchTounlock");

  int calls = 0;
  // Captures the local counter by reference, so this lookup must be replaced before the test
  // returns.
  LocalizedString::setLookup([&](std::string_view key) {
    ++calls;
    return key == "Step" ? std::string("Schritt") : std::string(key);
  });
  EXPECT_EQ(LocalizedString::step(), "Schritt");
  EXPECT_EQ(LocalizedString::step(), "Schritt");
  EXPECT_EQ(LocalizedString::result(), "Result");
  // Three reads but two lookups: the second step() is answered from the stored text.
  EXPECT_EQ(calls, 2);
  LocalizedString::setLookup(nullptr);
}

TEST(LocalizedString, ComesFromTheMainPackageByDefault) {
  namespace fs = std::filesystem;
  const platform::TemporaryDirectory package("engine-localized-package");
  const fs::path& root = package.path();
  fs::create_directories(root / "en.lproj");
  std::ofstream(root / "Info.plist")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
         "<key>CFBundleDevelopmentRegion</key><string>en</string></dict></plist>";
  // Only two keys are given, so that yourInput() below shows the fallback to the key inside an
  // existing table.
  std::ofstream(root / "en.lproj" / "Localizable.json") << R"({"error": "Error", "Step": "Stage"})";

  auto previous = platform::Bundle::main();
  platform::Bundle::setMain(std::make_shared<platform::Bundle>(
      root, std::vector<std::string>{"en"}, [](std::string_view) {}));
  // Comes after setMain so that the texts are read again, now from the new package. A text kept
  // from an earlier test would hide the change.
  LocalizedString::setLookup(nullptr);
  EXPECT_EQ(LocalizedString::error(), "Error");
  EXPECT_EQ(LocalizedString::step(), "Stage");
  EXPECT_EQ(LocalizedString::yourInput(), "Your Input");

  // The main package is restored before the lookup is reset, so that later reads find the previous
  // one.
  platform::Bundle::setMain(previous);
  LocalizedString::setLookup(nullptr);
}

TEST(LocalizedString, EveryInputErrorHasAMessageInThePackage) {
  // The callback turns any line the bundle reports into a test failure.
  const platform::Bundle package(PELLOR_SOURCE_DIR "/resources", std::vector<std::string>{"en"},
                                 [](std::string_view line) { ADD_FAILURE() << line; });
  for (const char* key : {keys::kNotEnoughInputValues, keys::kInputParameterError, keys::kFractionIncomplete,
                          keys::kInputZeroInDenominator, keys::kTooManyNaturalConstants, keys::kTooManyVariables,
                          keys::kNaturalConstantInWrongPosition, keys::kVariableInCoefficientWithNumberBase}) {
    const std::string message = package.localizedString(key);
    // A key without a translation comes back unchanged, so a different text proves that the table
    // has an entry.
    EXPECT_NE(message, key);
    EXPECT_TRUE(message.ends_with(".")) << message;
  }
}

TEST(TermOperator, FromRawValue) {
  // 4 is the first value past division, which is operator index 3.
  for (int raw : {4, -1, 100}) EXPECT_FALSE(termOperatorFromRaw(raw)) << raw;
  auto op = termOperatorFromRaw(2);
  ASSERT_TRUE(op);
  EXPECT_EQ(*op, TermOperator::multiplication);
  EXPECT_EQ(latex(*op), "\\cdot");
  EXPECT_EQ(title(*op), "\u22C5");
  EXPECT_EQ(latex(TermOperator::division), ":");
}

TEST(ChartKinds, QuadrantFromRawValue) {
  EXPECT_EQ(quadrantFromRaw("IV"), Quadrant::fourth);
  EXPECT_EQ(quadrantFromRaw("I"), Quadrant::first);
  // Matching is case-sensitive: "IV" is accepted, "iv" is not.
  EXPECT_FALSE(quadrantFromRaw("iv"));
  EXPECT_FALSE(quadrantFromRaw("V"));
  EXPECT_EQ(rawValue(Quadrant::third), "III");
}

// The largest component is the brightness (value) of the HSV model.
double brightness(const Color& c) { return std::max({c.red, c.green, c.blue}); }

TEST(QuexColor, DarkStyleScalesBrightnessOnFirstReadOnly) {
  InterfaceStyle style = InterfaceStyle::dark;
  QuexColor palette([&] { return style; });
  Color crimson = palette.crimson();
  // Crimson's largest component is 0.71, so the dark style brings it down to 0.497.
  EXPECT_NEAR(brightness(crimson), 0.71 * 0.7, 1e-12);
  // Hue and saturation stay: the ratios between the components are kept.
  EXPECT_NEAR(crimson.blue / crimson.red, 0.31 / 0.71, 1e-12);
  EXPECT_EQ(crimson.green, 0.0);
  EXPECT_EQ(crimson.alpha, 1.0);

  // The palette sees this change through the captured reference. Crimson was already made and
  // stays dark, while yellow is first read now and gets its full brightness.
  style = InterfaceStyle::light;
  EXPECT_EQ(palette.crimson(), crimson);
  EXPECT_EQ(palette.yellow(), (Color{1.0, 0.87, 0.29, 1.0}));

  // An unspecified style leaves the colour undimmed, just as light does.
  QuexColor unspecified([] { return InterfaceStyle::unspecified; });
  EXPECT_EQ(unspecified.amber(), (Color{1.0, 0.67, 0.0, 1.0}));
}

TEST(QuexColor, ANewStyleSourceLetsEveryColourBeMadeAnew) {
  QuexColor palette([] { return InterfaceStyle::dark; });
  const Color dimmed = palette.yellow();
  EXPECT_NEAR(brightness(dimmed), 0.7, 1e-12);

  // Replacing the source discards the colours already made; a changed answer from the same source
  // does not.
  palette.setStyleSource([] { return InterfaceStyle::light; });
  EXPECT_EQ(palette.yellow(), (Color{1.0, 0.87, 0.29, 1.0}));
  palette.setStyleSource([] { return InterfaceStyle::dark; });
  EXPECT_EQ(palette.yellow(), dimmed);
}

TEST(QuexColor, ScaledBrightnessKeepsHueForEveryThemeColour) {
  const Color kColors[] = {{1.0, 0.67, 0.0}, {1.0, 0.87, 0.29}, {0.78, 0.49, 0.0},
                           {0.93, 0.25, 0.48}, {0.71, 0.0, 0.31}};
  for (const Color& c : kColors) {
    Color dark = scaledBrightness(c, 0.7);
    EXPECT_NEAR(dark.red, c.red * 0.7, 1e-12);
    EXPECT_NEAR(dark.green, c.green * 0.7, 1e-12);
    EXPECT_NEAR(dark.blue, c.blue * 0.7, 1e-12);
  }
  // A negative factor is clamped to black, and alpha stays 1.
  EXPECT_EQ(scaledBrightness({0.5, 0.5, 0.5}, -1), (Color{0, 0, 0, 1}));
}

}  // namespace
}  // namespace engine
