/*
 * Checks how colours are turned into hex text, dimmed for the dark style, fixed per process
 * context and applied to a tree of views. The tests start in the light style set by the fixture
 * and switch it through the global interface style. Palette and theme colours are decided at first
 * use and then kept, so a test that needs them in another style relaunches the context first.
 * ThemedTree supplies the views, while themeColour and expectSmallShadow work out what the theming
 * should have left on them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>

#include "ScreensFixture.h"
#include "engine/QuexColor.h"
#include "platform/material/Material.h"
#include "platform/rating/CosmosView.h"
#include "platform/textfield/DTTextField.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/StackView.h"
#include "screenkit/AppColor.h"
#include "screenkit/ColorManager.h"

namespace screens {
namespace {

namespace ui = platform::ui;
using ui::Color;
using ui::InterfaceStyle;

class ColorManagerTest : public ScreensFixture {};

// Components are held to 0..1, scaled by 255 and cut off, not rounded: 0.5 gives 127.5, so 127 or
// 7f, and 0.1 gives 25.5, so 25 or 19. Out of range, 1.5 becomes ff and -0.2 becomes 00; a
// component that is not a number also ends as 00.
TEST_F(ColorManagerTest, HexStringTruncatesEachComponentAndHoldsItInRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    Color color;
    const char* hex;
  } cases[] = {
      {"red", Color::rgb(1, 0, 0), "#ff0000"},
      {"red 0.5 truncates to 127", Color::rgb(0.5, 0, 0), "#7f0000"},
      {"white 0.1", Color::white(0.1), "#191919"},
      {"alpha left out", Color::rgb(0, 0, 1, 0.2), "#0000ff"},
      {"components out of range", Color::rgb(1.5, -0.2, 0.5), "#ff007f"},
      {"not a number", Color::rgb(nan, 1, 0), "#00ff00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ColorManager::hexString(c.color), c.hex);
  }
}

TEST_F(ColorManagerTest, DarkModeVariantDimsOnlyInTheDarkStyle) {
  const Color yellow = Color::rgb(1.0, 0.87, 0.29, 0.5);
  // The fixture starts in the light style, where the factor is ignored and the colour comes back
  // unchanged.
  EXPECT_EQ(ColorManager::darkModeVariant(yellow, 0.7), yellow);

  ui::setCurrentInterfaceStyle(InterfaceStyle::Dark);
  const ui::Rgba dimmed = ColorManager::darkModeVariant(yellow, 0.7).rgba();
  // Each component is multiplied by 0.7, so 0.87 becomes 0.609 and 0.29 becomes 0.203. Alpha keeps
  // its 0.5, as dimming must not change transparency.
  EXPECT_NEAR(dimmed.r, 0.7, 1e-9);
  EXPECT_NEAR(dimmed.g, 0.609, 1e-9);
  EXPECT_NEAR(dimmed.b, 0.203, 1e-9);
  EXPECT_DOUBLE_EQ(dimmed.a, 0.5);
  // A negative factor ends at black and not at negative components.
  EXPECT_EQ(ColorManager::darkModeVariant(yellow, -1).rgba(), (ui::Rgba{0, 0, 0, 0.5}));
}

TEST_F(ColorManagerTest, PaletteValuesAreDecidedAtTheirFirstUseInEachContext) {
  ui::setCurrentInterfaceStyle(InterfaceStyle::Dark);
  EXPECT_EQ(AppColor::fieldMarking(), Color::systemGray());
  // This first use fixes the colour for tag 104 in its dark form, with red at 0.93 * 0.7 = 0.651.
  const ui::Rgba pinkInDark = ColorManager::themeColor(104)->rgba();
  EXPECT_NEAR(pinkInDark.r, 0.93 * 0.7, 1e-9);

  ui::setCurrentInterfaceStyle(InterfaceStyle::Light);
  // The style is light by now, but the values decided in the dark remain for as long as the
  // context lives.
  EXPECT_EQ(AppColor::fieldMarking(), Color::systemGray());
  EXPECT_EQ(ColorManager::themeColor(104)->rgba(), pinkInDark);

  // The new context holds no decided values, so the next use picks the light ones: systemGray4 and
  // the undimmed 0.93.
  relaunch();
  EXPECT_EQ(AppColor::fieldMarking(), Color::systemGray4());
  EXPECT_EQ(ColorManager::themeColor(104), Color::rgb(0.93, 0.25, 0.48));
  // A tag without a theme colour gives no value, which callers must check before dereferencing.
  EXPECT_EQ(ColorManager::themeColor(106), std::nullopt);
}

// A button of the application's own, which the theming leaves alone.
class CustomButton : public ui::Button {};

// One tree holding every kind of view the theming tells apart.
struct ThemedTree {
  std::shared_ptr<ui::View> root = ui::View::make();
  std::shared_ptr<ui::View> plainWithChild = ui::View::make();
  std::shared_ptr<ui::View> taggedLeaf = ui::View::make();
  std::shared_ptr<ui::StackView> stack = ui::View::make<ui::StackView>();
  std::shared_ptr<ui::Button> stackedButton = ui::View::make<ui::Button>();
  std::shared_ptr<ui::Label> label = ui::View::make<ui::Label>();
  std::shared_ptr<ui::View> insideLabel = ui::View::make();
  std::shared_ptr<CustomButton> custom = ui::View::make<CustomButton>();
  std::shared_ptr<ui::View> insideCustom = ui::View::make();
  std::shared_ptr<platform::textfield::DTTextField> field = ui::View::make<platform::textfield::DTTextField>();
  std::shared_ptr<ui::View> dimmed = ui::View::make();
  std::shared_ptr<ui::View> tag150 = ui::View::make();
  std::shared_ptr<platform::material::FlatButton> flat = ui::View::make<platform::material::FlatButton>();
  std::shared_ptr<platform::rating::CosmosView> stars = ui::View::make<platform::rating::CosmosView>();
  std::shared_ptr<ui::ImageView> image = ui::View::make<ui::ImageView>();

  // The views inside the label and the custom button carry tag 101, which has a theme colour. If
  // the walk went into either parent by mistake, they would be coloured and the test would notice.
  ThemedTree() {
    taggedLeaf->tag = 101;
    plainWithChild->addSubview(taggedLeaf);
    stackedButton->tag = 102;
    stack->addArrangedSubview(stackedButton);
    label->tag = 103;
    insideLabel->tag = 101;
    label->addSubview(insideLabel);
    custom->tag = 104;
    insideCustom->tag = 101;
    custom->addSubview(insideCustom);
    dimmed->tag = 200;
    tag150->tag = 150;
    stars->tag = 104;
    image->tag = 105;
    // The list type is spelled out because the pointers have different types and each must convert
    // to a plain view pointer. Nested views are missing from the list since they already hang
    // below their parents.
    for (const std::shared_ptr<ui::View>& view : std::initializer_list<std::shared_ptr<ui::View>>{
             plainWithChild, stack, label, custom, field, dimmed, tag150, flat, stars, image}) {
      root->addSubview(view);
    }
  }
};

// Builds the expected colour through the engine's own types, so the comparison with themed views
// can be exact. In the dark style the brightness is scaled by 0.7, the factor the palette test
// sees too.
Color themeColour(double r, double g, double b, bool dark) {
  const engine::Color made{r, g, b, 1.0};
  return uiColor(dark ? engine::scaledBrightness(made, 0.7) : made);
}

// An absent shadow means zero opacity and no shadow colour at all, so a layer that was given a
// colour but left invisible fails as well.
void expectSmallShadow(const ui::Layer& layer, bool present) {
  if (present) {
    EXPECT_FALSE(layer.masksToBounds);
    EXPECT_EQ(layer.shadowColor, Color::systemGray());
    EXPECT_DOUBLE_EQ(layer.shadowOpacity, 0.7);
    EXPECT_EQ(layer.shadowOffset, (ui::Size{0, 1}));
    EXPECT_DOUBLE_EQ(layer.shadowRadius, 1);
  } else {
    EXPECT_EQ(layer.shadowOpacity, 0);
    EXPECT_EQ(layer.shadowColor, std::nullopt);
  }
}

TEST_F(ColorManagerTest, ThemeSubviewsStylesByExactClassAndTag) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    relaunch();  // the theme colours are decided anew in this style
    // Setting the style after the relaunch is early enough, because colours are fixed at their
    // first use and the tree is themed only below.
    ui::setCurrentInterfaceStyle(dark ? InterfaceStyle::Dark : InterfaceStyle::Light);
    ThemedTree tree;
    ColorManager::themeSubviews(*tree.root);

    // A plain view with subviews is walked; its plain leaf is styled.
    EXPECT_EQ(tree.plainWithChild->backgroundColor(), std::nullopt);
    // The parent gets no shadow in either style, whereas its tagged leaf gets one in the light
    // style only.
    expectSmallShadow(tree.plainWithChild->layer(), false);
    EXPECT_EQ(tree.taggedLeaf->backgroundColor(), themeColour(0.78, 0.49, 0.0, dark));
    expectSmallShadow(tree.taggedLeaf->layer(), !dark);
    // A stack view is walked; its button gets the theme and dark text.
    EXPECT_EQ(tree.stackedButton->backgroundColor(), themeColour(1.0, 0.87, 0.29, dark));
    EXPECT_EQ(tree.stackedButton->titleColorForState(ui::ControlState::Normal), AppColor::darkText());
    EXPECT_EQ(tree.stackedButton->tintColor(), AppColor::darkText());
    // A label and a button subclass are left alone, with their insides.
    for (const auto& untouched : {std::static_pointer_cast<ui::View>(tree.label), tree.insideLabel,
                                  std::static_pointer_cast<ui::View>(tree.custom), tree.insideCustom}) {
      EXPECT_EQ(untouched->backgroundColor(), std::nullopt);
      expectSmallShadow(untouched->layer(), false);
    }
    EXPECT_EQ(tree.custom->titleColorForState(ui::ControlState::Normal), std::nullopt);
    // The input field's background layer takes the system background.
    EXPECT_EQ(tree.field->dtLayer()->backgroundColor, Color::systemBackground());
    // Tag 200 dims; tag 150 only casts the light style's shadow.
    EXPECT_DOUBLE_EQ(tree.dimmed->alpha(), dark ? 0.3 : 0.5);
    EXPECT_EQ(tree.tag150->backgroundColor(), std::nullopt);
    EXPECT_DOUBLE_EQ(tree.tag150->alpha(), 1.0);
    expectSmallShadow(tree.tag150->layer(), !dark);
    // A flat button's image takes the dark text as tint.
    EXPECT_EQ(tree.flat->imageView()->tintColor(), AppColor::darkText());
    // The stars fill with the tag's colour; each star casts the shadow.
    EXPECT_EQ(tree.stars->settings().filledColor, themeColour(0.93, 0.25, 0.48, dark));
    // Stops the test when there are no stars, since the loop below would then pass without
    // checking anything.
    ASSERT_FALSE(tree.stars->layer().sublayers().empty());
    for (const auto& star : tree.stars->layer().sublayers()) expectSmallShadow(*star, !dark);
    EXPECT_EQ(tree.image->backgroundColor(), themeColour(0.71, 0.0, 0.31, dark));
  }
}

TEST_F(ColorManagerTest, ApplyShadowIsSofterInTheDarkStyle) {
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    ui::setCurrentInterfaceStyle(dark ? InterfaceStyle::Dark : InterfaceStyle::Light);
    ui::Layer layer;
    // Starts from true so that the check below proves applyShadow clears it; a layer that masks to
    // its bounds would cut off its own shadow.
    layer.masksToBounds = true;
    ColorManager::applyShadow(layer);
    EXPECT_FALSE(layer.masksToBounds);
    EXPECT_EQ(layer.shadowColor, Color::label());
    // The opacity is the same in both styles. The softness comes from the offset and radius: 1.5
    // down with radius 2 in light, no offset with radius 1 in dark.
    EXPECT_DOUBLE_EQ(layer.shadowOpacity, 0.5);
    EXPECT_EQ(layer.shadowOffset, dark ? (ui::Size{0, 0}) : (ui::Size{0, 1.5}));
    EXPECT_DOUBLE_EQ(layer.shadowRadius, dark ? 1 : 2);
  }
}

}  // namespace
}  // namespace screens
