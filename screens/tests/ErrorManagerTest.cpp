/*
 * Shows errors through the shared ErrorManager in a window and checks what a key turns into: one
 * event, one console line, a border colour on the given fields, and a toast, an alert or neither.
 * The fixture installs a small table of texts and reads toasts and alerts back from the root
 * controller. The other tests cover the alert without a root controller, the switching off of
 * empty fields once enough are filled, and the texts in the package's own resources.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ScreensFixture.h"
#include "engine/LocalizedString.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Label.h"
#include "screenkit/AppColor.h"
#include "screens/ErrorManager.h"

namespace screens {
namespace {

namespace ui = platform::ui;
using platform::textfield::DTTextField;

class ErrorManagerTest : public ScreensFixture {
 protected:
  ErrorManagerTest() {
    // A key without a text comes back unchanged, which is why "unknownKey§1" is expected to show
    // the toast "unknownKey". The transparent comparator std::less<> lets the map be searched with
    // a string_view.
    engine::LocalizedString::setLookup([](std::string_view key) {
      static const std::map<std::string, std::string, std::less<>> texts{
          {"error", "Error"},
          {"notEnoughInputValues", "Fill in all fields."},
          {"inputParameterError", "Not a number."},
          {"oppositionError", "Opposed."},
          {"mustBeGreatherThanX", "More than %0."},
          {"mustBeLessThanX", "Less than %0."},
          {"mustBeBiggerThanXAndLessThanY", "Between %0 and %1."}};
      const auto found = texts.find(key);
      return found == texts.end() ? std::string(key) : found->second;
    });
  }
  // The lookup is global and would outlive the fixture, so it is taken out again for the tests
  // that follow.
  ~ErrorManagerTest() override { engine::LocalizedString::setLookup(nullptr); }

  // The toasts on the root view, by their text.
  std::vector<std::string> toasts() const {
    std::vector<std::string> texts;
    for (const auto& view : root->view()->subviews()) {
      if (auto label = ui::viewCast<ui::Label>(view)) texts.push_back(label->text());
    }
    return texts;
  }
  std::shared_ptr<ui::AlertController> alert() const {
    // Null both when nothing is presented and when the presented controller is not an alert.
    return std::dynamic_pointer_cast<ui::AlertController>(root->presentedViewController());
  }
  void clearScreen() {
    // Walks a copy, because removeFromSuperview changes the list of subviews being read.
    for (const auto& view : std::vector(root->view()->subviews())) view->removeFromSuperview();
    if (root->presentedViewController()) root->dismiss(false);
    queue.drain();
  }

  // Members are initialised in the order they are declared, so window must stay above root, which
  // is read from it.
  std::shared_ptr<ui::Window> window = showWindow();
  std::shared_ptr<ui::ViewController> root = window->rootViewController();
};

TEST_F(ErrorManagerTest, EachKeyIsLoggedMarkedAndShownAsItsKindAsks) {
  struct Case {
    std::string key;
    bool withFields;
    // Without a value the fields are expected to keep the colour they started with.
    std::optional<ui::Color> marking;  // of the given fields
    std::string consoleLine;
    std::vector<std::string> toasts;
    std::optional<std::string> alertMessage;
  };
  const ui::Color red = ui::Color::rgb(1, 0, 0), orange = ui::Color::rgb(1, 0.5, 0);
  // The key is split at "§" and empty parts are dropped; the first part left names the text and
  // the others fill its places, so "mustBeGreatherThanX§2" gives "More than 2." For the limit
  // texts the number of arguments must match the places: one argument for the two-place range, or
  // two for "Less than %0.", shows no toast. The event, the console line and the marking still
  // come, and they carry the whole key, not the split one.
  const std::vector<Case> cases{
      {"notEnoughInputValues", true, orange, "INPUT: NOT ENOUGH INPUT VALUES", {"Fill in all fields."}, {}},
      {"inputParameterError", true, red, "INPUT ERROR: inputParameterError", {"Not a number."}, {}},
      {"mustBeGreatherThanX§2", true, red, "INPUT ERROR: mustBeGreatherThanX§2", {"More than 2."}, {}},
      {"mustBeBiggerThanXAndLessThanY§1", true, red, "INPUT ERROR: mustBeBiggerThanXAndLessThanY§1", {}, {}},
      {"mustBeBiggerThanXAndLessThanY§1§5", true, red, "INPUT ERROR: mustBeBiggerThanXAndLessThanY§1§5",
       {"Between 1 and 5."}, {}},
      // "%0" goes first, so an argument holding "%1" is replaced again.
      {"mustBeBiggerThanXAndLessThanY§%1§5", true, red, "INPUT ERROR: mustBeBiggerThanXAndLessThanY§%1§5",
       {"Between 5 and 5."}, {}},
      {"mustBeLessThanX§3§4", true, red, "INPUT ERROR: mustBeLessThanX§3§4", {}, {}},
      // Split at the whole "§", never at one of its bytes: "ǧ" ends in the same byte.
      {"mustBeLessThanX§ǧ", true, red, "INPUT ERROR: mustBeLessThanX§ǧ", {"Less than ǧ."}, {}},
      {"§§inputParameterError§", true, red, "INPUT ERROR: §§inputParameterError§", {"Not a number."}, {}},
      {"oppositionError", true, red, "INPUT ERROR: oppositionError", {}, "Opposed."},
      {"unknownKey§1", true, red, "INPUT ERROR: unknownKey§1", {"unknownKey"}, {}},
      {"", true, red, "INPUT ERROR: ", {}, {}},
      {"§§", true, red, "INPUT ERROR: §§", {}, {}},
      {"fractionIncomplete", false, std::nullopt, "INPUT ERROR: fractionIncomplete", {"fractionIncomplete"}, {}},
  };

  struct Seen {
    std::string name, errorCase;
    // Taken inside the event callback, so these two tell what was on screen at that moment and not
    // after showError returned.
    std::size_t toastsThen;
    bool alertThen;
  };
  std::vector<Seen> seen;
  // The callback writes to seen by reference, so the sink is declared after it and destroyed
  // before it. A missing or non-text "error_case" is recorded as "?", which matches none of the
  // keys above.
  measurement::ScopedEventSink sink([&](const std::string& name, const measurement::RUZIzaverido::Parameters& p) {
    const platform::plist::Value* errorCase = p ? p->count("error_case") ? &p->at("error_case") : nullptr : nullptr;
    seen.push_back({name, errorCase && errorCase->string() ? *errorCase->string() : "?", toasts().size(),
                    alert() != nullptr});
  });

  for (const Case& test : cases) {
    clearScreen();
    capture.clear();
    seen.clear();
    std::vector<std::shared_ptr<DTTextField>> fields;
    // Only the first two fields are handed over; the third shows that others are left alone and
    // supplies the starting colour.
    for (int n = 0; n < 3; ++n) fields.push_back(ui::View::make<DTTextField>());
    const ui::Color untouched = fields[2]->borderColor;

    ErrorManager::shared().showError(
        test.key, test.withFields ? std::vector<std::shared_ptr<DTTextField>>{fields[0], fields[1]}
                                  : std::vector<std::shared_ptr<DTTextField>>{});

    // An ASSERT, since the lines below read seen[0]. Even the empty key must log exactly one
    // event.
    ASSERT_EQ(seen.size(), 1u) << test.key;
    EXPECT_EQ(seen[0].name, "quex_got_error") << test.key;
    EXPECT_EQ(seen[0].errorCase, test.key);
    EXPECT_EQ(seen[0].toastsThen, 0u) << test.key;  // logged before anything is shown
    EXPECT_FALSE(seen[0].alertThen) << test.key;

    ASSERT_EQ(capture.lines().size(), 1u) << test.key;
    EXPECT_EQ(capture.lines()[0].text, test.consoleLine);
    EXPECT_EQ(fields[0]->borderColor, test.marking.value_or(untouched)) << test.key;
    EXPECT_EQ(fields[1]->borderColor, test.marking.value_or(untouched)) << test.key;
    EXPECT_EQ(fields[2]->borderColor, untouched) << test.key;

    EXPECT_EQ(toasts(), test.toasts) << test.key;
    if (test.alertMessage) {
      ASSERT_TRUE(alert()) << test.key;
      EXPECT_EQ(alert()->alertTitle(), "Error");
      EXPECT_EQ(alert()->message(), test.alertMessage);
      EXPECT_EQ(alert()->preferredStyle(), ui::AlertControllerStyle::Alert);
      EXPECT_EQ(alert()->actionTitles(), std::vector<std::string>{"OK"});
    } else {
      EXPECT_FALSE(alert()) << test.key;
    }
  }
}

TEST_F(ErrorManagerTest, AnAlertNeedsAKeyWindowWithARootController) {
  // The fixture's own pointer keeps the old root alive, so it can still be asked after the window
  // has let it go.
  window->setRootViewController(nullptr);
  ErrorManager::shared().errorMessage("oppositionError");
  EXPECT_FALSE(root->presentedViewController());
}

TEST_F(ErrorManagerTest, EmptyFieldsAreSwitchedOffOnceEnoughAreFilled) {
  auto layout = ui::View::make(ui::Rect{0, 0, 390, 400});
  auto hiddenLayout = ui::View::make(ui::Rect{0, 0, 390, 400});
  hiddenLayout->setHidden(true);
  std::vector<std::shared_ptr<DTTextField>> shown, hidden;
  for (int n = 0; n < 3; ++n) {
    shown.push_back(ui::View::make<DTTextField>());
    layout->addSubview(shown.back());
  }
  hidden.push_back(ui::View::make<DTTextField>());
  hiddenLayout->addSubview(hidden.back());
  auto loose = ui::View::make<DTTextField>();  // in no layout at all

  ErrorManager& manager = ErrorManager::shared();
  // Shown, hidden and loose fields are mixed, so the manager can't go by their position in the
  // list.
  manager.allFields = {shown[0], hidden[0], shown[1], loose, shown[2]};
  const auto background = [](const std::shared_ptr<DTTextField>& field) { return field->dtLayer()->backgroundColor; };

  // Off by default: nothing changes.
  shown[2]->setEnabled(false);
  manager.updateFieldState();
  EXPECT_FALSE(shown[2]->isEnabled());

  // Two fields are filled and two are required, so the third, still empty, goes off. The "x"
  // counts like the "2": here a field only has to hold some text.
  manager.requiredAmountOfFields = 2;
  shown[0]->setText("2");
  shown[1]->setText("x");
  manager.updateFieldState();
  EXPECT_TRUE(shown[0]->isEnabled());
  EXPECT_TRUE(shown[1]->isEnabled());
  EXPECT_EQ(background(shown[0]), AppColor::enabledFieldBackground());
  EXPECT_FALSE(shown[2]->isEnabled());
  EXPECT_EQ(background(shown[2]), ui::Color::systemFill());
  // Fields outside the shown layout are neither counted nor touched.
  EXPECT_TRUE(hidden[0]->isEnabled());
  EXPECT_NE(background(hidden[0]), ui::Color::systemFill());
  EXPECT_TRUE(loose->isEnabled());

  // One filled field is now fewer than the two required, so the empty ones come back on. The field
  // still holding "2" also returns to the plain background.
  shown[1]->setText("");
  manager.updateFieldState();
  for (const auto& field : shown) {
    EXPECT_TRUE(field->isEnabled());
    EXPECT_EQ(background(field), ui::Color::systemBackground());
  }
}

TEST_F(ErrorManagerTest, ThePackageHasATextForEveryInputError) {
  // Reads the package's English texts directly, not the table the fixture installed.
  const platform::Bundle package(PELLOR_SOURCE_DIR "/resources", std::vector<std::string>{"en"});
  for (const char* key : {"notEnoughInputValues", "inputParameterError", "fractionIncomplete",
                          "inputZeroInDenominator", "toManyNaturalConstantsInSubstring", "toManyVariablesInSubstring",
                          "naturalConstantInWrongPositionOfSubstring", "variableInCoefficientWithNumberBase",
                          "oppositionError"}) {
    const std::string text = package.localizedString(key);
    EXPECT_NE(text, key);
    // These texts take no arguments, so a place left in one would reach the user as a bare "%0".
    EXPECT_EQ(text.find('%'), std::string::npos) << key;
  }
  EXPECT_NE(package.localizedString("mustBeGreatherThanX").find("%0"), std::string::npos);
  EXPECT_NE(package.localizedString("mustBeLessThanX").find("%0"), std::string::npos);
  const std::string range = package.localizedString("mustBeBiggerThanXAndLessThanY");
  // A missing "%0" fails here, because npos is the largest value and less than nothing. A missing
  // "%1" would pass for the same reason, hence the next check.
  EXPECT_LT(range.find("%0"), range.find("%1"));
  EXPECT_NE(range.find("%1"), std::string::npos);
}

}  // namespace
}  // namespace screens
