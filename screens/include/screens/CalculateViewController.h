#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dialogs/AdHandlingViewController.h"
#include "engine/Calculation.h"
#include "platform/foundation/Plist.h"
#include "platform/material/Material.h"
#include "platform/textfield/DTTextField.h"
#include "platform/ui/Label.h"
#include "platform/ui/LayoutConstraint.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/StackView.h"
#include "platform/ui/TextField.h"
#include "screenkit/ViewControllerHelpers.h"

namespace screens {

using FieldList = std::vector<std::shared_ptr<platform::textfield::DTTextField>>;

// The calculate page, first page of the tab controller: the expression kind
// picked with a segmented control (one input layout per kind), the operator
// of the two-term kinds picked in a popover, the inputs typed on an in-app
// keypad, and Calculate, which reports an input error or stores the
// calculation and hands the steps to the result page. The six inputs are
// shared by identifier across the layouts. It saves what was typed when it
// is left and restores a calculation picked from the history.
//
// Made by the scene "CalculateViewController" of the storyboard "Main"
// (registerScene()). Main thread only.
class CalculateViewController : public shell::AdHandlingViewController,
                                public platform::ui::TextFieldDelegate {
 public:
  static constexpr int kKeypadBackgroundTag = 101;
  static constexpr int kCalculateButtonTag = 103;
  static constexpr double kResultRowHeight = 100.0;
  static constexpr const char* kClearButtonIdentifier = "toolbarRemoveButton";

  CalculateViewController();
  std::string className() const override { return "CalculateViewController"; }

  // Puts the scene in the kit's storyboard registry.
  static void registerScene();
  // Set while the calculate action runs (the process's one flag; the shell's
  // menu button reads it too).
  static bool isCalculating();

  void loadView() override;
  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  // Besides the rating prompt: the keys get a field to go to (below).
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // Actions.
  void tappedCalculateButton();
  void tappedKeypadButtonWithValue(platform::ui::Button& sender);
  void tappedDeleteButton();
  void tappedOperatorButton();
  void segmentedControlValueChanged();
  void tappedManualButton();
  void handleClearAllButton();

  bool textFieldShouldBeginEditing(platform::ui::TextField& field) override;

  void calculate();
  // Shows the layout of the kind; outside 0 to 4 every layout is hidden
  // and the control shows no selection. On screen, the keys get a field of
  // it to go to (below).
  void showLayout(int index);
  // Where typing goes: unless a field of the shown layout is being edited,
  // its first empty field (else its first) becomes first responder, so keys
  // and keypad act at once. Nothing while the page is not on screen.
  void focusShownLayout();
  // Tab and Shift+Tab: the next (or, backwards, the previous) field of the
  // shown layout in the order it lays them out, round from the last to the
  // first, becomes first responder with the caret after its text. Answers
  // whether a field took the focus; none does while the page is not on
  // screen.
  bool focusNextField(bool backwards);
  int selectedOperatorIndex() const { return selectedOperatorIndex_; }
  // Stores any index; the operator buttons show titles for 0 to 3 only.
  void setSelectedOperatorIndex(int index);
  void presentOperatorSelector();
  void presentManual();
  // A setup entry of a stored calculation; values that are no integer are
  // ignored, as are other keys.
  void applySetupParameter(const std::string& key, const platform::plist::Value& value);
  void saveCurrentInputs();
  void clearAll();
  // The keypad's edits at the caret of the current field.
  void insertAtCursor(platform::ui::Button& button);
  void deleteAtCursor();

  // The fields of an identifier whose layout is shown.
  FieldList visibleFields(const std::string& identifier) const;
  // The fields of the identifiers, shown or not.
  FieldList fieldsWithIds(const std::vector<std::string>& identifiers) const;
  FieldList fieldsSharingCurrentId() const;

  // Outlets, connected by the scene.
  std::weak_ptr<platform::ui::Label> fillInLabel;
  std::weak_ptr<platform::material::FABButton> manualButton;
  std::weak_ptr<platform::ui::View> bannerBackgroundView;
  std::weak_ptr<platform::ui::LayoutConstraint> bottomBannerConstraint;
  std::shared_ptr<platform::material::IconButton> clearAllButton;
  std::weak_ptr<platform::ui::SegmentedControl> segmentedControl;
  std::weak_ptr<platform::ui::View> modeAView, modeBView, modeCView, modeDView, modeEView;
  std::optional<std::vector<std::shared_ptr<platform::material::FABButton>>> operatorButton;
  std::shared_ptr<platform::ui::StackView> keypadStackView;
  std::optional<FieldList> aTextField, bTextField, c1TextField, c2TextField, xTextField, yTextField;
  std::shared_ptr<platform::material::FlatButton> deleteButton, calculateButton;

  std::shared_ptr<platform::textfield::DTTextField> currentTextField;
  int requiredAmountOfTextFields = 0;
  std::vector<std::string> requiredCertainFieldIds;
  FieldList allFields;
  std::vector<std::string> allIds;

 private:
  void configureTextFields();
  void configureErrorManager();
  void configureButtons();
  void configureToolbar();
  void setupParameters(const std::array<std::string, 6>& texts, const std::string& taskLatex);
  void fillFields(const engine::Calculation& calculation);
  std::array<std::weak_ptr<platform::ui::View>*, 5> layouts();
  // The fields of the shown layout in the order they are laid out; none
  // while the page is not on screen.
  FieldList shownLayoutFields();
  void writeToSharedFields(const std::string& text);

  int selectedOperatorIndex_ = 0;
  std::shared_ptr<NonAdaptivePopoverDelegate> popoverDelegate_ = std::make_shared<NonAdaptivePopoverDelegate>();
};

}  // namespace screens
