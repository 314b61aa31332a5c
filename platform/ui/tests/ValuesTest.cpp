/*
 * Checks the toolkit's colours, fonts and URLs against known results, then the shared application
 * object's answers and its record of opens. The current interface style and the application object
 * are process-wide state, so the colour test changes the style through a scope guard and the
 * application test resets the object at both ends. The tests stand alone, without a fixture.
 */
#include <gtest/gtest.h>

#include "platform/ui/Application.h"
#include "platform/ui/Color.h"
#include "platform/ui/Font.h"
#include "platform/ui/Url.h"

namespace platform::ui {
namespace {

// Sets the style for one scope. The destructor goes back to Light rather than to the style found
// before, so guards must not be nested: an inner one would end the outer one's style early.
class StyleGuard {
 public:
  explicit StyleGuard(InterfaceStyle s) { setCurrentInterfaceStyle(s); }
  ~StyleGuard() { setCurrentInterfaceStyle(InterfaceStyle::Light); }
};

TEST(ColorTest, SystemColoursResolveByInterfaceStyle) {
  struct Case {
    const char* name;
    Color color;
    Rgba light;
    Rgba dark;
  };
  const Case cases[] = {
      {"label", Color::label(), {0, 0, 0, 1}, {1, 1, 1, 1}},
      {"systemBackground", Color::systemBackground(), {1, 1, 1, 1}, {0, 0, 0, 1}},
      {"systemGray4", Color::systemGray4(), {209 / 255.0, 209 / 255.0, 214 / 255.0, 1}, {58 / 255.0, 58 / 255.0, 60 / 255.0, 1}},
      {"fixed white 0.1", Color::white(0.1), {0.1, 0.1, 0.1, 1}, {0.1, 0.1, 0.1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // The guard lives in its own block so that Light is over before the dark guard below is
      // made.
      StyleGuard light(InterfaceStyle::Light);
      EXPECT_EQ(c.color.rgba(), c.light);
    }
    {
      StyleGuard dark(InterfaceStyle::Dark);
      EXPECT_EQ(c.color.rgba(), c.dark);
    }
  }
  // A resolved copy no longer follows the style.
  StyleGuard dark(InterfaceStyle::Dark);
  // Black is the proof here: the dark style is current, so a colour that still followed it would
  // give white.
  Color frozen = Color::label().resolvedColor(InterfaceStyle::Light);
  EXPECT_EQ(frozen.rgba(), (Rgba{0, 0, 0, 1}));
}

TEST(ColorTest, HsbRoundTripsAndScalesBrightness) {
  Rgba yellow{1.0, 0.87, 0.29, 1};
  Hsba h = toHsba(yellow);
  // Brightness is the largest channel, here red at 1.0.
  EXPECT_DOUBLE_EQ(h.b, 1.0);
  Rgba back = fromHsba(h);
  EXPECT_NEAR(back.g, 0.87, 1e-12);
  EXPECT_NEAR(back.b, 0.29, 1e-12);
  // Brightness × 0.7 keeps hue and saturation: each channel scales by 0.7.
  Rgba darker = Color::hsb(h.h, h.s, h.b * 0.7, 1).rgba();
  EXPECT_NEAR(darker.r, 0.7, 1e-12);
  // 0.87 × 0.7 = 0.609, and for blue 0.29 × 0.7 = 0.203.
  EXPECT_NEAR(darker.g, 0.609, 1e-12);
  EXPECT_NEAR(darker.b, 0.203, 1e-12);
  // Equal channels have no spread, so saturation is exactly 0; alpha passes through unchanged.
  Hsba grey = toHsba({0.5, 0.5, 0.5, 0.3});
  EXPECT_EQ(grey.s, 0);
  EXPECT_EQ(grey.a, 0.3);
}

TEST(FontTest, FaceNamesMapToInstalledFamilies) {
  auto book = Font::named("Avenir-Book", 14);
  ASSERT_TRUE(book);
  EXPECT_EQ(book->familyName(), "DejaVu Sans");
  EXPECT_EQ(book->numericWeight(), 400);
  EXPECT_EQ(Font::named("Avenir-Heavy", 20)->numericWeight(), 700);
  EXPECT_EQ(Font::named("HelveticaNeue", 10)->pointSize(), 10);
  EXPECT_FALSE(Font::named("Avenier", 14));  // a misspelt face is no font
  EXPECT_EQ(Font::preferredFont(TextStyle::Title1).pointSize(), 28);
  EXPECT_EQ(Font::systemFont(20, FontWeight::Semibold).numericWeight(), 600);
}

TEST(UrlTest, ParsesWhatThePlatformAcceptsOnly) {
  auto u = Url::parse("https://Example.com:8443/watch?v=abc&t=90s#top");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme(), "https");
  EXPECT_EQ(u->host(), "example.com");
  EXPECT_EQ(u->port(), 8443);
  EXPECT_EQ(u->path(), "/watch");
  EXPECT_EQ(u->query(), "v=abc&t=90s");
  EXPECT_EQ(u->fragment(), "top");
  EXPECT_EQ(Url::parse("quexapp://open")->scheme(), "quexapp");
  EXPECT_TRUE(Url::parse("relative/path"));
  // In order: empty, a raw space, a non-ASCII letter, a percent sign without two hex digits, a raw
  // quote, and a port above 65535.
  for (const char* bad : {"", "has space", "https://x.com/ä", "bad%zzescape", "a\"quote", "https://x.com:99999999/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Url::parse(bad));
  }
}

TEST(ApplicationTest, RecordsOpensAndAnswersCanOpenByInjection) {
  Application::resetShared();
  auto& app = Application::shared();
  auto web = *Url::parse("https://example.com");
  auto scheme = *Url::parse("otherapp://");
  EXPECT_TRUE(app.canOpenURL(web));
  EXPECT_FALSE(app.canOpenURL(scheme));
  app.setCanOpenAnswer([](const Url& u) { return u.scheme() == "otherapp"; });
  EXPECT_TRUE(app.canOpenURL(scheme));
  // Refused queries are recorded too: one for the web link and two for the other scheme.
  EXPECT_EQ(app.canOpenQueries().size(), 3u);
  app.open(web);
  ASSERT_EQ(app.openedUrls().size(), 1u);
  EXPECT_EQ(app.openedUrls()[0].absoluteString(), "https://example.com");
  app.setInternetProbe(std::make_shared<FixedInternetProbe>(false));
  // Starts true so that the false below can only come from the callback, which has to run before
  // probe() returns.
  bool answered = true;
  app.internetProbe().probe([&](bool online) { answered = online; });
  EXPECT_FALSE(answered);
  Application::resetShared();
}

}  // namespace
}  // namespace platform::ui
