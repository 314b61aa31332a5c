/*
 * Checks the text measurer that keeps its results in a file. Each test installs a measurer on a
 * path in a temporary folder, measures some text, saves, then installs another on the same path to
 * see what it reads back. Equal sizes alone would not show whether a size was read or laid out
 * again, so the tests forge the stored widths to 999 and look for that number. The measurer is
 * global to the process and is reset after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/foundation/Plist.h"
#include "platform/foundation/PlistXml.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/render/Renderer.h"
#include "platform/ui/Font.h"
#include "platform/ui/TextMeasurer.h"

namespace platform::render {
namespace {

namespace fs = std::filesystem;

const ui::Font kFont = ui::Font::systemFont(17);

ui::Size measured(const std::string& text, double maxWidth = 0, int maxLines = 0) {
  return ui::textMeasurer().measure(text, kFont, maxWidth, maxLines);
}

// Sets an environment variable for the test's length.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // Copied into a string, because setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) previous_ = old;
    setenv(name, value, 1);
  }
  ~ScopedVariable() {
    if (previous_) setenv(name_, previous_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

class TextMeasurementTest : public ::testing::Test {
 protected:
  void TearDown() override { ui::setTextMeasurer(nullptr); }

  // The kept file with every stored width replaced by `width`: a measurer
  // that answers it read the file instead of laying the text out.
  void forgeWidths(double width) {
    // Only widths change and the keys stay as saved, so lookups still find their entries. The file
    // must have been saved before this is called.
    plist::Value document = plist::readXmlFile(file).value();
    for (plist::Value& entry : *document.dictionary()->at("sizes").array()) (*entry.array())[8] = width;
    ASSERT_TRUE(plist::writeXmlFile(file, document));
  }

  TemporaryDirectory folder{"text-sizes"};
  // Declared after `folder`, since members are initialized in order and this one uses its path.
  const fs::path file = folder.path() / "Caches" / "TextSizes.plist";
};

TEST_F(TextMeasurementTest, SizesMeasuredOnceAreReadBackByTheNextMeasurer) {
  installTextMeasurer(file);
  const ui::Size one = measured("Calculate"), wrapped = measured("a longer text that wraps", 60, 2);
  ASSERT_TRUE(saveTextMeasurements());
  ASSERT_TRUE(fs::exists(file)) << "the folder is made as needed";

  installTextMeasurer(file);
  EXPECT_EQ(measured("Calculate"), one);
  EXPECT_EQ(measured("a longer text that wraps", 60, 2), wrapped);

  forgeWidths(999);
  installTextMeasurer(file);
  EXPECT_EQ(measured("Calculate").width, 999);
  // A line limit of 1 instead of 0 misses the forged entry, so the real width comes back.
  EXPECT_EQ(measured("Calculate", 0, 1).width, one.width) << "another key is laid out";
}

TEST_F(TextMeasurementTest, NothingNewIsNotWrittenAndAFailedWriteIsAnError) {
  installTextMeasurer(file);
  EXPECT_TRUE(saveTextMeasurements());
  EXPECT_FALSE(fs::exists(file)) << "nothing measured, nothing written";
  measured("Calculate");
  ASSERT_TRUE(saveTextMeasurements());
  const auto written = fs::last_write_time(file);
  installTextMeasurer(file);
  // Answered from the file, which leaves the save below nothing new to write.
  measured("Calculate");
  ASSERT_TRUE(saveTextMeasurements());
  EXPECT_EQ(fs::last_write_time(file), written);

  // The caches' folder cannot be made where a file stands.
  std::ofstream(folder.path() / "blocked") << "a file";
  installTextMeasurer(folder.path() / "blocked" / "TextSizes.plist");
  // Needed before the save: with nothing measured it would succeed without touching the path, as
  // at the start of this test.
  measured("Calculate");
  EXPECT_FALSE(saveTextMeasurements());
}

TEST_F(TextMeasurementTest, SizesOfAnotherFontEnvironmentOrADamagedFileAreMeasuredAgain) {
  installTextMeasurer(file);
  const ui::Size real = measured("Calculate");
  ASSERT_TRUE(saveTextMeasurements());
  forgeWidths(999);
  {
    // A variable that moves font selection: the kept sizes no longer hold.
    ScopedVariable moved("FONTCONFIG_PATH", "/nonexistent-fonts");
    // Installed while the variable is set; a measurer that accepted the kept file would answer
    // 999.
    installTextMeasurer(file);
    EXPECT_EQ(measured("Calculate"), real);
  }
  // The last sample is well-formed XML, but its root is an array where the kept file has a
  // dictionary.
  for (const std::string damaged : {"", "<plist", "<?xml version=\"1.0\"?><plist><array/></plist>"}) {
    std::ofstream(file, std::ios::trunc) << damaged;
    installTextMeasurer(file);
    EXPECT_EQ(measured("Calculate"), real) << damaged;
    ASSERT_TRUE(saveTextMeasurements()) << "rewritten whole";
    EXPECT_TRUE(plist::readXmlFile(file)) << damaged;
  }
}

}  // namespace
}  // namespace platform::render
