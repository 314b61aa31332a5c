/*
 * Checks the lookups from locale to language and from calculator type to short code, and the
 * opening of links. The first two call plain functions, while the link tests drain the main queue
 * by hand to see when a link is opened.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "UiFixture.h"
#include "content/Lookups.h"
#include "platform/foundation/ProcessInfo.h"

namespace shell {
namespace {

TEST(LookupsTest, LanguageCodeIsTheLocalesLanguageWhenSupportedElseEnglish) {
  platform::ProcessInfo& info = platform::ProcessInfo::shared();
  // The ProcessInfo is shared by the whole process, so the old locale is put back at the end. The
  // loop uses EXPECT, which does not return early and skip that.
  const std::string previous = info.localeIdentifier();
  const struct {
    const char* locale;
    const char* language;
  } cases[] = {
      {"pt_BR", "pt"}, {"it", "en"}, {"en_US_POSIX", "en"}, {"de_AT", "de"}, {"zh-Hans", "zh"},
      {"fr_FR@euro", "fr"}, {"hi", "hi"}, {"", "en"}, {"ptx_BR", "en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    info.setLocaleIdentifier(c.locale);
    EXPECT_EQ(languageCode(), c.language);
  }
  info.setLocaleIdentifier(previous);
}

TEST(LookupsTest, EveryCalculatorTypeHasItsOwnShortCode) {
  std::set<std::string> codes;
  for (int raw = 0; raw < kCalculatorTypeCount; ++raw) {
    SCOPED_TRACE(raw);
    const std::optional<CalculatorType> type = fromRaw(raw);
    ASSERT_TRUE(type.has_value());
    const std::string code(calculatorShortCode(*type));
    EXPECT_GE(code.size(), 2u);
    EXPECT_LE(code.size(), 5u);
    // The cast is needed because isupper is undefined for negative char values.
    for (char letter : code) EXPECT_TRUE(std::isupper(static_cast<unsigned char>(letter))) << code;
    codes.insert(code);
  }
  // The set drops duplicates, so 34 entries mean that many different codes. Raw values 0 to 33 are
  // valid; -1 and 34, tested below, lie just outside.
  EXPECT_EQ(codes.size(), 34u);
  EXPECT_EQ(calculatorShortCode(CalculatorType::power), "PLR");
  EXPECT_EQ(fromRaw(18), kOwnCalculatorType);
  EXPECT_EQ(fromRaw(-1), std::nullopt);
  EXPECT_EQ(fromRaw(34), std::nullopt);
}

class OpenLinkTest : public platform::ui::UiFixture {};

TEST_F(OpenLinkTest, TextThatIsNoUrlQueuesNothing) {
  for (const char* text : {"not a url", ""}) {
    SCOPED_TRACE(text);
    openLinkString(text);
    EXPECT_EQ(queue.pendingCount(), 0u);
  }
  queue.drain();
  EXPECT_TRUE(platform::ui::Application::shared().openedUrls().empty());
}

TEST_F(OpenLinkTest, AValidLinkOpensOnceTheMainQueueRuns) {
  openLinkString("https://store.example/app/1");
  // Still empty before the drain, which shows that opening waits for the queue.
  EXPECT_TRUE(platform::ui::Application::shared().openedUrls().empty());
  queue.drain();
  ASSERT_EQ(platform::ui::Application::shared().openedUrls().size(), 1u);
  EXPECT_EQ(platform::ui::Application::shared().openedUrls()[0].absoluteString(), "https://store.example/app/1");
}

}  // namespace
}  // namespace shell
