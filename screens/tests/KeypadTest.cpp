#include <gtest/gtest.h>

#include <filesystem>

#include "CalculatePageFixture.h"
#include "engine/Keys.h"
#include "platform/render/Renderer.h"
#include "platform/ui/InterfaceStyle.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextMeasurer.h"
#include "screenkit/AppColor.h"
#include "screenkit/ScreensState.h"
#include "screens/InputCells.h"
#include "screens/Screenshot.h"

namespace screens {
namespace {

namespace ui = platform::ui;
namespace render = platform::render;
namespace keys = engine::keys;

class KeypadTest : public CalculatePageFixture {
 protected:
  // The coefficient field of layout A, focused, holding `text` with the selection.
  std::shared_ptr<platform::textfield::DTTextField> focus(const std::string& text, ui::TextRange selection) {
    auto f = field(keys::kCoefficient1Field, 0);
    f->setText(text);
    EXPECT_TRUE(f->tap());
    f->setSelectedTextRange(selection);
    return f;
  }
};

TEST_F(KeypadTest, KeysEditTheFocusedFieldAtTheCaretAndEveryFieldOfItsIdentifier) {
  build();
  struct Case {
    const char* text;
    ui::TextRange selection;
    std::vector<std::string> keys;  // "<" is the delete key
    const char* expected;
    std::size_t caret;
  };
  const Case cases[] = {
      {"12", {2, 2}, {"3"}, "123", 3},
      {"12", {0, 1}, {"5"}, "52", 1},
      {"12", {2, 2}, {"-"}, "-12", 3},
      {"12", {2, 2}, {"-", "-"}, "12", 2},
      {"-12", {0, 0}, {"-"}, "12", 0},  // the caret stays inside the text
      {"", {0, 0}, {"7"}, "7", 1},
      {"2", {1, 1}, {"\u03C0"}, "2\u03C0", 2},
      {"2", {1, 1}, {"\u03C0", "<"}, "2", 1},
      {"x\u03C0", {2, 2}, {"<"}, "x", 1},
      {"12", {0, 0}, {"<"}, "12", 0},
      {"123", {0, 3}, {"<"}, "", 0},
      {"123", {2, 2}, {"<"}, "13", 1},
      {"123", {1, 2}, {"<"}, "13", 1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(testing::Message() << '"' << test.text << "\" " << test.selection.start << "-" << test.selection.end);
    auto f = focus(test.text, test.selection);
    for (const std::string& k : test.keys) {
      if (k == "<") {
        page->deleteButton->tap();
      } else {
        press(k);
      }
    }
    EXPECT_EQ(f->text(), test.expected);
    EXPECT_EQ(f->selectedTextRange(), (ui::TextRange{test.caret, test.caret}));
    if (std::string(test.text) != test.expected) {
      for (int kind = 1; kind < 5; ++kind) {
        EXPECT_EQ(field(keys::kCoefficient1Field, kind)->text(), test.expected) << kind;
      }
    }
    EXPECT_EQ(field(keys::kExponent1Field, 3)->text(), "");
  }
}

TEST_F(KeypadTest, KeysDoNothingWithoutAFocusedFieldASelectionOrWhileCalculating) {
  build();
  ui::View::currentFirstResponder()->resignFirstResponder();  // the page focused one as it appeared
  press("1");  // nothing focused
  for (const auto& f : page->allFields) EXPECT_EQ(f->text(), "");

  auto f = focus("12", {2, 2});
  ScreensState::current().isCalculating = true;
  press("3");
  page->deleteButton->tap();
  EXPECT_EQ(f->text(), "12");
  ScreensState::current().isCalculating = false;

  f->setSelectedTextRange(std::nullopt);
  press("3");
  page->deleteAtCursor();
  EXPECT_EQ(f->text(), "12");

  // Not editing: the selection goes, nothing comes in.
  f->setSelectedTextRange(ui::TextRange{0, 1});
  f->resignFirstResponder();
  press("5");
  EXPECT_EQ(f->text(), "2");
  EXPECT_EQ(field(keys::kCoefficient1Field, 3)->text(), "");  // not written to the others
}

// Keys act at once: where no field of the shown layout is being edited, its
// first empty field (else its first) takes them, as the page appears and as
// the kind changes.
TEST_F(KeypadTest, TheShownLayoutsFirstEmptyFieldTakesTheKeysWhenNoneHas) {
  build();
  press("5");
  EXPECT_EQ(field(keys::kCoefficient1Field, 0)->text(), "5") << "the first field of the single term";

  // Kind D: its coefficient holds the 5 already, the base (its next) is empty.
  page->showLayout(3);
  EXPECT_TRUE(field(keys::kBase1Field, 3)->isFirstResponder());
  for (const auto& typed : page->allFields) {
    if (typed->accessibilityIdentifier != keys::kBase2Field) typed->setText("1");
  }
  page->showLayout(4);
  EXPECT_TRUE(field(keys::kBase2Field, 4)->isFirstResponder()) << "the second base, the one empty field";
  field(keys::kBase2Field, 4)->setText("1");
  // All typed: the first field.
  page->showLayout(3);
  EXPECT_TRUE(field(keys::kCoefficient1Field, 3)->isFirstResponder());
  // A field being edited keeps the keys.
  ASSERT_TRUE(field(keys::kExponent2Field, 3)->tap());
  page->showLayout(3);
  EXPECT_TRUE(field(keys::kExponent2Field, 3)->isFirstResponder());
  // Leaving the page ends the editing; back on it, the first field has them.
  tabs->select(1);
  queue.drain();
  tabs->select(0);
  queue.drain();
  EXPECT_TRUE(field(keys::kCoefficient1Field, 3)->isFirstResponder());
}

// Tab and Shift+Tab of the window: through the shown layout's fields in the
// order they are laid out, round at either end, the caret after the text.
TEST_F(KeypadTest, TabMovesThroughTheShownLayoutsFieldsInOrderAndRound) {
  build();
  press("2");
  ASSERT_TRUE(page->focusNextField(false));
  press("3");
  EXPECT_EQ(field(keys::kCoefficient1Field, 0)->text(), "2");
  EXPECT_EQ(field(keys::kBase1Field, 0)->text(), "3") << "the second field of the single term";
  ASSERT_TRUE(page->focusNextField(false));
  EXPECT_TRUE(field(keys::kExponent1Field, 0)->isFirstResponder());
  ASSERT_TRUE(page->focusNextField(false));
  EXPECT_TRUE(field(keys::kCoefficient1Field, 0)->isFirstResponder()) << "round from the last to the first";
  EXPECT_EQ(page->currentTextField, field(keys::kCoefficient1Field, 0)) << "the keypad writes there";
  EXPECT_EQ(field(keys::kCoefficient1Field, 0)->selectedTextRange(), (ui::TextRange{1, 1}));
  ASSERT_TRUE(page->focusNextField(true));
  EXPECT_TRUE(field(keys::kExponent1Field, 0)->isFirstResponder()) << "and back from the first to the last";

  // Kind E, six fields: from the first coefficient backwards to the second exponent.
  page->showLayout(4);
  field(keys::kBase2Field, 4)->setText("\u03C0x");
  ASSERT_TRUE(field(keys::kCoefficient1Field, 4)->tap());
  ASSERT_TRUE(page->focusNextField(true));
  EXPECT_TRUE(field(keys::kExponent2Field, 4)->isFirstResponder());
  ASSERT_TRUE(page->focusNextField(true));
  EXPECT_EQ(field(keys::kBase2Field, 4)->selectedTextRange(), (ui::TextRange{2, 2})) << "by characters";

  // Off the page the keys take no field.
  tabs->select(1);
  queue.drain();
  EXPECT_FALSE(page->focusNextField(false));
}

TEST_F(KeypadTest, TheKeypadOffersOneCharacterPerKeyAndNoSystemKeyboard) {
  build();
  for (const char* title : {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", ".", "/", "-", "\u03C0", "e", "x",
                            "y", "z"}) {
    EXPECT_TRUE(key(title)) << title;
  }
  EXPECT_EQ(page->view()->viewWithTag(CalculateViewController::kKeypadBackgroundTag)->className(), "UIView");
  EXPECT_EQ(page->calculateButton->tag, CalculateViewController::kCalculateButtonTag);
  EXPECT_EQ(page->allIds, (std::vector<std::string>(keys::kFieldIds.begin(), keys::kFieldIds.end())));
  EXPECT_EQ(page->allFields.size(), 3u + 4 + 4 + 5 + 6);
  for (const auto& f : page->allFields) {
    ASSERT_TRUE(f->inputView);
    EXPECT_EQ(f->inputView->frame().size, (ui::Size{}));
    EXPECT_EQ(f->autocorrectionType, ui::AutocorrectionType::No);
    EXPECT_EQ(f->placeholderOffsetY, -12);
  }
  ASSERT_TRUE(page->clearAllButton);
  EXPECT_EQ(page->clearAllButton->accessibilityIdentifier, "toolbarRemoveButton");
  EXPECT_EQ(toolbar->toolbar()->rightViews().size(), 1u);
}

TEST_F(KeypadTest, TheInputCellsPrepareTheirFieldsForTheKeypad) {
  EnumeratedInputTableViewCell enumerated;
  auto label = ui::View::make<ui::Label>();
  auto integer = ui::View::make<platform::textfield::DTTextField>();
  enumerated.enumeratingLabel = label;
  enumerated.integerTextField = integer;  // the other outlet stays empty
  enumerated.awakeFromNib();
  EXPECT_EQ(integer->textAlignment, ui::TextAlignment::Center);
  EXPECT_EQ(integer->backgroundLayer().backgroundColor, AppColor::background());
  EXPECT_TRUE(integer->inputView);

  ValueInputTableViewCell value;
  value.inputTextField = ui::View::make<platform::textfield::DTTextField>();
  value.inputTextField->textAlignment = ui::TextAlignment::Right;
  value.awakeFromNib();
  EXPECT_EQ(value.inputTextField->textAlignment, ui::TextAlignment::Right);
  EXPECT_EQ(value.inputTextField->autocorrectionType, ui::AutocorrectionType::No);
}

TEST_F(KeypadTest, ACroppedScreenshotShowsTheViewsTopLeftRegion) {
  auto view = ui::View::make(ui::Rect{0, 0, 100, 100});
  view->setBackgroundColor(ui::Color::rgb(0, 0, 1));
  auto corner = ui::View::make(ui::Rect{0, 0, 10, 10});
  corner->setBackgroundColor(ui::Color::rgb(1, 0, 0));
  view->addSubview(corner);
  auto image = screenshotForCroppingRectWithCroppingRect(*view, {50, 50, 10, 10});
  ASSERT_TRUE(image) << image.error().message;
  const auto& pixels = *image.value()->pixels();
  const double scale = ui::Screen::main().scale;
  EXPECT_EQ(pixels.width, static_cast<int>(10 * scale));
  for (int y = 0; y < pixels.height; ++y) {
    for (int x = 0; x < pixels.width; ++x) ASSERT_EQ(pixels.at(x, y), 0xFFFF0000u) << x << "," << y;
  }
  auto whole = screenshot(*view);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole.value()->pixels()->at(static_cast<int>(60 * scale), static_cast<int>(60 * scale)), 0xFF0000FFu);
}

class CalculatePagePictureTest : public CalculatePageFixture {
 protected:
  CalculatePagePictureTest() {
    render::installTextMeasurer();
    std::filesystem::copy(std::filesystem::path(PELLOR_SOURCE_DIR) / "resources/en.lproj", package() / "en.lproj",
                          std::filesystem::copy_options::recursive);
    setBundleIdentifier(kOwnIdentifier);
  }
  ~CalculatePagePictureTest() override { ui::setTextMeasurer(nullptr); }
};

TEST_F(CalculatePagePictureTest, EveryLayoutPaintsInBothStyles) {
  const auto dir = std::filesystem::path(PELLOR_BINARY_DIR) / "screens_test_out";
  std::filesystem::create_directories(dir);
  for (auto style : {ui::InterfaceStyle::Light, ui::InterfaceStyle::Dark}) {
    ui::setCurrentInterfaceStyle(style);
    relaunch();
    defaults().set(shell::prefs::kIsRatingAlreadyDone, true);
    build();
    field(keys::kExponent1Field, 0)->tap();
    for (const char* k : {"2", "/", "3"}) press(k);
    field(keys::kCoefficient1Field, 0)->tap();
    for (const char* k : {"1", "-"}) press(k);
    for (int kind = 0; kind < 5; ++kind) {
      selectKind(kind);
      page->setSelectedOperatorIndex(kind == 4 ? 3 : 0);
      window->layoutIfNeeded();
      auto image = render::snapshot(*window, 2);
      ASSERT_TRUE(image) << image.error().message;
      const std::string name = std::string("calculate_") + static_cast<char>('a' + kind) +
                               (style == ui::InterfaceStyle::Dark ? "_dark.png" : "_light.png");
      EXPECT_FALSE(render::writePng(*image.value(), dir / name));
    }
  }
}

// The field being typed into, as drawn: its focus frame and floating
// label, its caret, and the end of an entry too long for it.
TEST_F(CalculatePagePictureTest, TheFieldTypedIntoShowsItsFocusItsCaretAndTheEndOfALongEntry) {
  build();
  const auto exponent = field(keys::kExponent1Field, 0);
  ASSERT_TRUE(exponent->tap());
  for (const char* k : {"1", "3", "/", "7", "7", "7"}) press(k);
  ASSERT_EQ(exponent->text(), "13/777");
  ASSERT_GT(ui::textMeasurer().measure("13/777", exponent->font, 0, 1).width, exponent->bounds().width())
      << "the entry must be too long for the field";
  const auto layout = page->modeAView.lock();
  // The layout around the field, the floating label above it included.
  const ui::Rect frame = exponent->frame();
  auto picture = [&] {
    window->layoutIfNeeded();
    auto image = render::snapshot(*layout, 2);
    EXPECT_TRUE(image) << image.error().message;
    return image.value();
  };
  auto pixel = [](const std::shared_ptr<const ui::Image>& image, double x, double y) {
    return image->pixels()->at(static_cast<int>(x * 2), static_cast<int>(y * 2));
  };
  const double lineHeight = ui::textMeasurer().measure("7", exponent->font, 0, 1).height;
  // The column of the caret: the rightmost one in the field dark from top
  // to bottom of a text line, taller than any digit's stroke.
  auto caretColumn = [&](const std::shared_ptr<const ui::Image>& image) -> std::optional<double> {
    std::optional<double> found;
    for (double x = frame.minX(); x < frame.maxX(); x += 0.5) {
      int run = 0, longest = 0;
      for (double y = frame.minY(); y < frame.maxY(); y += 0.5) {
        const std::uint32_t p = pixel(image, x, y);
        const bool dark = (p >> 24) == 0xff && ((p >> 16) & 0xff) < 90 && ((p >> 8) & 0xff) < 90 && (p & 0xff) < 90;
        run = dark ? run + 1 : 0;
        longest = std::max(longest, run);
      }
      if (longest * 0.5 >= lineHeight * 0.8) found = x;
    }
    return found;
  };

  const auto focused = picture();
  const std::optional<double> caret = caretColumn(focused);
  ASSERT_TRUE(caret) << "a caret is drawn";
  EXPECT_GT(*caret, frame.maxX() - 12) << "at the field's right edge, after the entry's end";
  // What shows left of the caret is the entry's end: it is the same for an
  // entry with another start and changes with another end.
  const double endWidth = ui::textMeasurer().measure("777", exponent->font, 0, 1).width;
  auto sameEnd = [&](const std::shared_ptr<const ui::Image>& other) {
    for (double y = frame.minY() + 1; y < frame.maxY() - 1; y += 0.5) {
      for (double x = *caret - endWidth; x < *caret; x += 0.5) {
        if (pixel(focused, x, y) != pixel(other, x, y)) return false;
      }
    }
    return true;
  };
  exponent->setText("99/777");
  EXPECT_TRUE(sameEnd(picture()));
  exponent->setText("13/778");
  EXPECT_FALSE(sameEnd(picture()));
  exponent->setText("13/777");

  // Typing elsewhere: no caret here, and the frame and the floating label
  // above the field change colour.
  ASSERT_TRUE(field(keys::kCoefficient1Field, 0)->tap());
  const auto unfocused = picture();
  EXPECT_FALSE(caretColumn(unfocused));
  auto differing = [&](const ui::Rect& band) {
    int count = 0;
    for (double y = band.minY(); y < band.maxY(); y += 0.5) {
      for (double x = band.minX(); x < band.maxX(); x += 0.5) count += pixel(focused, x, y) != pixel(unfocused, x, y);
    }
    return count;
  };
  EXPECT_GT(differing({frame.minX() + 1, frame.midY() - 4, 2, 8}), 0) << "the frame's left edge";
  EXPECT_GT(differing({frame.minX(), frame.minY() - 12, frame.width(), 12}), 20) << "the floating label";
}

}  // namespace
}  // namespace screens
