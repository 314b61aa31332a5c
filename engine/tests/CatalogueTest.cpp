/*
 * Loads unit, formula and symbol catalogues from JSON and checks what happens on good, missing and
 * malformed input. Files are written to a temporary directory, a catalogue is built over it with a
 * string stream as its log, and the test then reads both the units and the complaint. Loading
 * reports a failure through its return value and leaves the earlier units in place. The last test
 * replaces the main bundle in a child process, since the shared catalogue can be made once per
 * process.
 */
#include "engine/FormulaError.h"
#include "engine/QuexFormula.h"
#include "engine/QuexFormulaSymbol.h"
#include "engine/QuexFormulaUnit.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace engine {
namespace {

namespace fs = std::filesystem;

// Gives each test its own empty directory, so a missing file is the starting condition until
// writeUnits is called.
class CatalogueTest : public ::testing::Test {
 protected:
  void writeUnits(const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a catalogue reads it. Opening truncates, so a second call replaces the old text.
    std::ofstream(root_ / "unitsOfLength.json") << text;
  }

  platform::TemporaryDirectory directory_{"engine-catalogue"};
  // Refers to the path held by directory_, so it must be declared after it: members are
  // initialised in declaration order.
  const fs::path& root_ = directory_.path();
};

TEST_F(CatalogueTest, PackageUnitsDecode) {
  std::ostringstream log;
  QuexFormulaUnit catalogue(PELLOR_SOURCE_DIR "/resources", log);
  EXPECT_EQ(log.str(), "");
  ASSERT_FALSE(catalogue.units.empty());
  auto metre = std::find_if(catalogue.units.begin(), catalogue.units.end(),
                            [](const Unit& u) { return u.key == "m"; });
  ASSERT_NE(metre, catalogue.units.end());
  EXPECT_EQ(metre->factor, 1.0);
}

TEST_F(CatalogueTest, MissingOrMalformedResourceLeavesTheCatalogueEmpty) {
  std::ostringstream missingLog;
  // Has to run before the first writeUnits, while the directory is still empty.
  QuexFormulaUnit missing(root_, missingLog);
  EXPECT_TRUE(missing.units.empty());
  EXPECT_NE(missingLog.str().find("configurationFailed"), std::string::npos);

  // In order: no JSON at all, an object in place of the array, a missing factor, a factor given as
  // text, and a key given as a number.
  const char* kMalformed[] = {
      "not json",
      R"({"key": "m"})",
      R"([{"key": "m", "latex": "m", "name": "Metre"}])",
      R"([{"key": "m", "latex": "m", "name": "Metre", "factor": "1"}])",
      R"([{"key": 1, "latex": "m", "name": "Metre", "factor": 1}])",
  };
  for (const char* text : kMalformed) {
    SCOPED_TRACE(text);
    writeUnits(text);
    std::ostringstream log;
    QuexFormulaUnit catalogue(root_, log);
    EXPECT_TRUE(catalogue.units.empty());
    EXPECT_NE(log.str().find("decodingFailed"), std::string::npos);

    writeUnits(R"([{"key": "m", "latex": "m", "name": "Metre", "factor": 1}])");
    // An empty result means success. The good load puts one unit in place, so the bad load that
    // follows has something it could wrongly clear.
    ASSERT_FALSE(catalogue.loadUnits("unitsOfLength"));
    writeUnits(text);
    auto failure = catalogue.loadUnits("unitsOfLength");
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->error, FormulaError::decodingFailed);
    EXPECT_FALSE(failure->message.empty());
    // One unit left shows that the failed load neither emptied the list nor added to it.
    EXPECT_EQ(catalogue.units.size(), 1u);
  }
}

TEST_F(CatalogueTest, ConvertUnitTextReplacesTheWholeWordLiterally) {
  std::ostringstream log;
  // No file exists here, so the catalogue is empty; the conversions below work from the default
  // key and the target unit alone.
  QuexFormulaUnit catalogue(root_, log);
  EXPECT_EQ(catalogue.convertUnitText("5 m", false), "5 m");
  catalogue.targetUnit = Unit{"m", "\\text{m}", "Metre", 1};
  // The target has the default key m, so the text stays as typed and is not even rewritten to the
  // unit's LaTeX form.
  EXPECT_EQ(catalogue.convertUnitText("5 m", false), "5 m");

  // A regular expression replacement would read $1 as a captured group; it has to come out as
  // typed. The flag selects the plain key instead of the LaTeX form.
  catalogue.targetUnit = Unit{"cm", "\\text{$1cm}", "Centimetre", 0.01};
  EXPECT_EQ(catalogue.convertUnitText("5 m", false), "5 \\text{$1cm}");
  EXPECT_EQ(catalogue.convertUnitText("5 m", true), "5 cm");
  // The m inside mm is part of a longer word and stays, whereas the m before ^ in the next check
  // counts as a word.
  EXPECT_EQ(catalogue.convertUnitText("5 mm", false), "5 mm");
  EXPECT_EQ(catalogue.convertUnitText("m^{2} = m", true), "cm^{2} = cm");

  // Read as a pattern, the dot would match any character and m. would match mx. The key must be
  // taken literally.
  catalogue.defaultUnitKey = "m.";
  EXPECT_EQ(catalogue.convertUnitText("5 mx", true), "5 mx");
}

TEST(Catalogue, OptionalKeysRoundTrip) {
  const std::string formulaJson =
      R"({"category":"c","subcategory":"s","topic":"t","type":"y","imageName":"i",)"
      R"("searched":"q","given":["a","b"],"latex":"l","identifier":"id","description":"d"})";
  auto formula = decodeJson<Formula>(formulaJson);
  ASSERT_TRUE(formula);
  EXPECT_FALSE(formula->conditions);
  // Comparing whole texts fixes the key order and the lack of spaces, and shows that absent
  // conditions are left out instead of written as null.
  EXPECT_EQ(encodeJson(*formula), formulaJson);

  Formula withConditions = *formula;
  withConditions.conditions = std::vector<std::string>{"x > 0"};
  EXPECT_EQ(decodeJson<Formula>(encodeJson(withConditions)), withConditions);

  const std::string symbolJson =
      R"({"category":"c","subcategory":"s","topic":"t","key":"v","latex":"v",)"
      R"("name":"speed","unit":"m"})";
  auto symbol = decodeJson<Symbol>(symbolJson);
  ASSERT_TRUE(symbol);
  EXPECT_FALSE(symbol->rules);
  EXPECT_EQ(encodeJson(*symbol), symbolJson);
  symbol->rules = std::map<std::string, double>{{"min", 0.5}};
  EXPECT_EQ(decodeJson<Symbol>(encodeJson(*symbol)), symbol);

  // Starts with a different error, so finding decodingFailed afterwards proves that decodeJson set
  // it.
  FormulaFailure failure{FormulaError::configurationFailed, ""};
  EXPECT_FALSE(decodeJson<Symbol>(R"({"category":"c"})", &failure));
  EXPECT_EQ(failure.error, FormulaError::decodingFailed);
  EXPECT_TRUE(QuexFormulaSymbol::shared().symbols.empty());
}

// The shared catalogue is loaded inside commands whose standard output is
// their answer (pellor calculate --json), so its complaint must go to
// standard error. Run in a child process: the catalogue is made once.
TEST(CatalogueDeathTest, SharedCatalogueComplainsOnStandardErrorOnly) {
  // In this style the child starts the test program afresh and runs just this test, so no shared
  // catalogue made earlier is carried over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 0: nothing reached standard output and the catalogue is empty.
  auto loadWithoutPackage = [] {
    const platform::TemporaryDirectory package("engine-empty-package");
    // Must come before the first call of shared(), which loads from the main bundle.
    platform::Bundle::setMain(std::make_shared<platform::Bundle>(
        package.path(), std::vector<std::string>{"en"}, [](std::string_view) {}));
    const std::filesystem::path out = package.path() / "stdout.txt";
    // Standard output goes to a file so that its size can be measured. Code 2 tells a failed
    // redirection from a failed check, which gives 1.
    if (!std::freopen(out.c_str(), "w", stdout)) return 2;
    const bool empty = QuexFormulaUnit::shared().units.empty();
    // Buffered text would not yet count in the file size, and the check could pass wrongly.
    std::fflush(stdout);
    return empty && std::filesystem::file_size(out) == 0 ? 0 : 1;
  };
  // The lambda has returned by the time _Exit runs, so its temporary directory is already gone;
  // _Exit itself runs no destructors or exit handlers.
  EXPECT_EXIT(std::_Exit(loadWithoutPackage()), ::testing::ExitedWithCode(0),
              "configurationFailed: no resource unitsOfLength.json");
}

}  // namespace
}  // namespace engine
