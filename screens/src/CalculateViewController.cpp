/*
 * Runs the input screen, where the user picks one of five forms, types its numbers on a built-in
 * keypad and starts the calculation. loadView() builds one layout per form, and viewDidLoad()
 * gives the fields their identifiers and restores earlier inputs. Fields with the same identifier
 * in different layouts are kept at the same text, so a change of form keeps what was typed.
 * calculate() gathers the texts of the shown layout, hands them to the solver, and then either
 * marks the faulty fields or stores the calculation and shows its solution. A flag in the shared
 * screen state blocks typing and clearing while that runs.
 */
#include "screens/CalculateViewController.h"

#include "ControlActions.h"

#include <algorithm>
#include <utility>

#include "content/Names.h"
#include "content/ProcessContext.h"
#include "dialogs/ManualViewController.h"
#include "dialogs/RatingViewController.h"
#include "engine/Keys.h"
#include "engine/LocalizedString.h"
#include "engine/QuexColor.h"
#include "engine/QuexMathOperation.h"
#include "engine/QuexStringOutput.h"
#include "engine/Solve.h"
#include "engine/TermOperator.h"
#include "measurement/engine/RUZIzaverido.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Font.h"
#include "platform/ui/MainQueueLink.h"
#include "platform/ui/Nib.h"
#include "platform/ui/Screen.h"
#include "screenkit/AppColor.h"
#include "screenkit/ColorManager.h"
#include "screenkit/ScreensState.h"
#include "screenkit/ViewManager.h"
#include "screens/CalcManager.h"
#include "screens/ErrorManager.h"
#include "screens/SelectionPopupTableViewController.h"
#include "screens/SolutionViewController.h"

namespace screens {

namespace ui = platform::ui;
namespace material = platform::material;
namespace keys = engine::keys;
using platform::textfield::DTTextField;

namespace {

std::string localized(const char* key) { return platform::Bundle::main()->localizedString(key); }

engine::QuexColor& palette() {
  ScreensState::current();  // the palette follows this context's interface style
  return engine::QuexColor::shared();
}

// Clears the calculation flag however the calculation ends.
class CalculatingScope {
 public:
  CalculatingScope() { ScreensState::current().isCalculating = true; }
  ~CalculatingScope() { ScreensState::current().isCalculating = false; }
  // A copy would clear the flag at its own end while the first scope was still running.
  CalculatingScope(const CalculatingScope&) = delete;
  CalculatingScope& operator=(const CalculatingScope&) = delete;
};

// The scene's geometry: the kind control under the heading, the layouts
// below it, the keypad at the bottom.
constexpr double kMargin = 16;
constexpr double kLabelY = 12;
constexpr double kControlY = 44;
constexpr double kLayoutY = 88;
// The lowest fields, in the two-term layouts, end at 136 + 48 = 184 and so fit inside.
constexpr double kLayoutHeight = 210;
// The layouts end at 88 + 210 = 298, so the keypad stays clear of them from a height of 298 + 260
// = 558 points, plus whatever inset lifts it.
constexpr double kKeypadHeight = 260;
constexpr double kKeySpacing = 6;
constexpr double kFieldWidth = 84;
constexpr double kFieldHeight = 48;
constexpr double kExponentWidth = 70;
constexpr double kExponentHeight = 40;
constexpr double kOperatorSize = 44;
constexpr double kManualSize = 44;
constexpr double kPlaceholderOffset = -12.0;
constexpr double kPlaceholderFontSize = 10;
constexpr double kClearTitleSize = 14;
constexpr double kFieldFontSize = 22;
constexpr const char* kPlaceholderFont = "HelveticaNeue";
constexpr const char* kClearTitleFont = "Avenier";

// The keypad, row by row; "⌫" and "✓" stand for the delete and Calculate keys.
constexpr std::array<std::array<const char*, 5>, 4> kKeypadRows = {{
    {"7", "8", "9", "\u03C0", "x"},
    {"4", "5", "6", "e", "y"},
    {"1", "2", "3", "/", "z"},
    {"0", ".", "-", "\u232B", "\u2713"},
}};
constexpr const char* kDeleteKey = "\u232B";
constexpr const char* kCalculateKey = "\u2713";

// Each kind's form, on its segment.
constexpr std::array<const char*, 5> kSegmentTitles = {
    "c\u00B7x\u1D43", "c\u00B7(x\u1D43)\u1D47", "(c\u00B7x\u1D43)\u1D47", "c\u2081x\u1D43\u2218c\u2082x\u1D47",
    "c\u2081x\u1D43\u2218c\u2082y\u1D47"};

// The id has to be one of keys::kFieldIds, as loadView() picks the field's list by its position
// there. The frame is relative to the layout, not to the screen.
struct FieldPlace {
  const char* id;
  const char* placeholder;
  ui::Rect frame;
};

// The fields of each layout, in the order they are laid out. Exponents sit
// raised at the upper right of their base.
std::vector<std::vector<FieldPlace>> layoutFields(double width) {
  // The fields are placed from the middle outwards. At a width of 400 the middle is 200, the
  // coefficient starts at 50 and the outer exponent runs from 318 to 388.
  const double mid = width / 2;
  const ui::Rect coefficient{mid - 150, 70, kFieldWidth, kFieldHeight};
  const ui::Rect base{mid - 50, 70, kFieldWidth, kFieldHeight};
  const ui::Rect exponent{mid + 40, 30, kExponentWidth, kExponentHeight};
  const ui::Rect outer{mid + 118, 10, kExponentWidth, kExponentHeight};
  const ui::Rect first{mid - 150, 24, kFieldWidth, kFieldHeight};
  const ui::Rect firstBase{mid - 50, 24, kFieldWidth, kFieldHeight};
  const ui::Rect firstExponent{mid + 40, 0, kExponentWidth, kExponentHeight};
  const ui::Rect second{mid - 150, 136, kFieldWidth, kFieldHeight};
  const ui::Rect secondBase{mid - 50, 136, kFieldWidth, kFieldHeight};
  const ui::Rect secondExponent{mid + 40, 112, kExponentWidth, kExponentHeight};
  const std::vector<FieldPlace> single = {
      {keys::kCoefficient1Field, "c", coefficient}, {keys::kBase1Field, "x", base}, {keys::kExponent1Field, "a", exponent}};
  // The second and third forms take the same four inputs and differ only in the kind passed to the
  // solver.
  std::vector<FieldPlace> nested = single;
  nested.push_back({keys::kExponent2Field, "b", outer});
  // The position in this list is the segment index, so the order has to match kSegmentTitles and
  // layouts().
  return {
      single,
      nested,
      nested,
      {{keys::kCoefficient1Field, "c\u2081", first},
       {keys::kBase1Field, "x", firstBase},
       {keys::kExponent1Field, "a", firstExponent},
       {keys::kCoefficient2Field, "c\u2082", second},
       {keys::kExponent2Field, "b", secondExponent}},
      {{keys::kCoefficient1Field, "c\u2081", first},
       {keys::kBase1Field, "x", firstBase},
       {keys::kExponent1Field, "a", firstExponent},
       {keys::kCoefficient2Field, "c\u2082", second},
       {keys::kBase2Field, "y", secondBase},
       {keys::kExponent2Field, "b", secondExponent}},
  };
}

// The number of code points of UTF-8 text, as the fields count positions.
std::size_t codePoints(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

// The byte offset of the code point at `position` (the end when beyond).
std::size_t byteOffset(const std::string& text, std::size_t position) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == position) return i;
    ++seen;
  }
  return text.size();
}

std::string removeAll(std::string text, const std::string& what) {
  // The search goes on at the place of the erased text, as the remainder has moved up to it. The
  // searched text must not be empty, since that would be found again and again without end.
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) text.erase(at, what.size());
  return text;
}

}  // namespace

// These are the inputs the solver may insist on. calculate() passes on those that are shown, so
// the single-term form does not ask for a second exponent.
CalculateViewController::CalculateViewController()
    : requiredCertainFieldIds{keys::kExponent1Field, keys::kExponent2Field} {}

void CalculateViewController::registerScene() {
  ui::Storyboard::registerScene(shell::scenes::kMainStoryboard, shell::scenes::kCalculateViewController,
                                [] { return ui::ViewController::make<CalculateViewController>(); });
}

bool CalculateViewController::isCalculating() { return ScreensState::current().isCalculating; }

std::array<std::weak_ptr<ui::View>*, 5> CalculateViewController::layouts() {
  // Listed in segment order. Pointers to the members are returned so that loadView() can fill the
  // same slots that the other methods read.
  return {&modeAView, &modeBView, &modeCView, &modeDView, &modeEView};
}

// The label, the segmented control, the layouts and the bottom constraint are remembered through
// weak pointers and live on through the view tree, so later uses lock them first. The fields and
// operator buttons are held strongly in their lists.
void CalculateViewController::loadView() {
  const ui::Rect screen = ui::Screen::main().bounds;
  const double width = screen.width(), height = screen.height();
  auto self = std::static_pointer_cast<CalculateViewController>(shared_from_this());
  auto root = ui::View::make(screen);
  root->setBackgroundColor(ui::Color::systemBackground());
  root->autoresizingMask = ui::autoresizing::FlexibleWidth | ui::autoresizing::FlexibleHeight;

  auto label = ui::View::make<ui::Label>(ui::Rect{kMargin, kLabelY, width - 2 * kMargin - kManualSize, 24});
  label->autoresizingMask = ui::autoresizing::FlexibleWidth;
  root->addSubview(label);
  fillInLabel = label;

  auto manual = ui::View::make<material::FABButton>(ui::Rect{width - kMargin - kManualSize, 4, kManualSize, kManualSize});
  manual->setTitle("?", ui::ControlState::Normal);
  manual->titleLabel()->font = ui::Font::systemFont(20, ui::FontWeight::Bold);
  manual->tag = kCalculateButtonTag;
  manual->autoresizingMask = ui::autoresizing::FlexibleLeftMargin;
  root->addSubview(manual);
  manualButton = manual;
  connect(*manual, self, &CalculateViewController::tappedManualButton);

  std::vector<std::string> titles(kSegmentTitles.begin(), kSegmentTitles.end());
  auto control = ui::View::make<ui::SegmentedControl>(titles, ui::Rect{kMargin, kControlY, width - 2 * kMargin, 34});
  control->setSelectedSegmentIndex(0);
  control->autoresizingMask = ui::autoresizing::FlexibleWidth;
  root->addSubview(control);
  segmentedControl = control;
  connect(*control, self, &CalculateViewController::segmentedControlValueChanged, ui::ControlEvent::ValueChanged);

  // The layouts: each holds its fields directly, so a field is shown
  // exactly when its layout is.
  std::array<std::optional<FieldList>*, 6> collections = {&aTextField, &bTextField, &c1TextField,
                                                           &c2TextField, &xTextField, &yTextField};
  // The order of the collections has to follow keys::kFieldIds, because a field's index there
  // selects its list below. configureTextFields() repeats this order to give each list its
  // identifier.
  for (auto* collection : collections) *collection = FieldList{};
  operatorButton = std::vector<std::shared_ptr<material::FABButton>>{};
  const auto places = layoutFields(width);
  auto slots = layouts();
  for (std::size_t kind = 0; kind < places.size(); ++kind) {
    auto layout = ui::View::make(ui::Rect{0, kLayoutY, width, kLayoutHeight});
    layout->autoresizingMask = ui::autoresizing::FlexibleWidth;
    // Agrees with segment 0, which was selected above.
    layout->setHidden(kind != 0);
    for (const FieldPlace& place : places[kind]) {
      auto field = ui::View::make<DTTextField>(place.frame);
      field->placeholder = place.placeholder;
      field->textAlignment = ui::TextAlignment::Center;
      field->font = ui::Font::systemFont(kFieldFontSize);
      layout->addSubview(field);
      // An id that is not in keys::kFieldIds would give an index past the last collection. The
      // first coefficient occurs in all five layouts, so its list ends up with five fields.
      const auto index = static_cast<std::size_t>(
          std::find(keys::kFieldIds.begin(), keys::kFieldIds.end(), std::string_view(place.id)) -
          keys::kFieldIds.begin());
      (*collections[index])->push_back(field);
    }
    if (kind == 3) {
      // The second term shares the first one's base.
      auto sharedBase = ui::View::make<ui::Label>(ui::Rect{width / 2 - 50, 136, kFieldWidth, kFieldHeight});
      sharedBase->setText("x");
      sharedBase->textAlignment = ui::TextAlignment::Center;
      sharedBase->font = ui::Font::systemFont(kFieldFontSize);
      layout->addSubview(sharedBase);
    }
    // The last two forms join two terms with an operator. Its button is centred on the coefficient
    // column and spans 88 to 132, between the first field ending at 72 and the second starting at
    // 136.
    if (kind >= 3) {
      auto button = ui::View::make<material::FABButton>(
          ui::Rect{width / 2 - 150 + kFieldWidth / 2 - kOperatorSize / 2, 88, kOperatorSize, kOperatorSize});
      button->tag = kCalculateButtonTag;
      // The interface file shows the first operator until another is picked.
      button->setTitle(engine::operatorTitles.front(), ui::ControlState::Normal);
      layout->addSubview(button);
      operatorButton->push_back(button);
      connect(*button, self, &CalculateViewController::tappedOperatorButton);
    }
    root->addSubview(layout);
    *slots[kind] = layout;
  }

  // The keypad: rows of keys on a themed background above the banner area.
  auto banner = ui::View::make(ui::Rect{0, height, width, 0});
  // This strip has no height and serves as an anchor: the keypad and its keys hang from its top
  // edge, so moving the strip moves them together. The frames given here are only starting values,
  // since the constraints below take over.
  banner->translatesAutoresizingMaskIntoConstraints = false;
  auto keypad = ui::View::make(ui::Rect{0, height - kKeypadHeight, width, kKeypadHeight});
  keypad->tag = kKeypadBackgroundTag;
  keypad->translatesAutoresizingMaskIntoConstraints = false;
  // The keys stand over the background, not in it: the theming colours
  // only views without subviews by their tag.
  auto stack = ui::View::make<ui::StackView>(std::vector<std::shared_ptr<ui::View>>{},
                                             ui::Rect{kKeySpacing, height - kKeypadHeight + kKeySpacing,
                                                      width - 2 * kKeySpacing, kKeypadHeight - 2 * kKeySpacing});
  stack->axis = ui::LayoutAxis::Vertical;
  stack->distribution = ui::StackDistribution::FillEqually;
  stack->spacing = kKeySpacing;
  stack->translatesAutoresizingMaskIntoConstraints = false;
  for (const auto& row : kKeypadRows) {
    auto line = ui::View::make<ui::StackView>();
    line->distribution = ui::StackDistribution::FillEqually;
    line->spacing = kKeySpacing;
    for (const char* title : row) {
      auto key = ui::View::make<material::FlatButton>();
      key->titleLabel()->font = ui::Font::systemFont(24, ui::FontWeight::Medium);
      // The theming gives keys dark titles, so keys stay light in the dark style.
      key->setBackgroundColor(ui::Color::dynamic({1, 1, 1, 1}, {0.78, 0.78, 0.8, 1}));
      key->layer().cornerRadius = 8;
      // Compared as text, because equal string literals need not share an address.
      if (std::string_view(title) == kDeleteKey) {
        deleteButton = key;
        connect(*key, self, &CalculateViewController::tappedDeleteButton);
      } else if (std::string_view(title) == kCalculateKey) {
        key->tag = kCalculateButtonTag;
        calculateButton = key;
        connect(*key, self, &CalculateViewController::tappedCalculateButton);
      } else {
        // The title is also what insertAtCursor() puts into the field, so a change of label
        // changes the input.
        key->setTitle(std::string(title), ui::ControlState::Normal);
        // The page owns the view tree that owns this key, so a strong pointer in the action would
        // keep the page alive in a cycle.
        std::weak_ptr<CalculateViewController> weak = self;
        key->addAction(
            [weak](ui::Control& sender) {
              auto page = weak.lock();
              auto* button = dynamic_cast<ui::Button*>(&sender);
              if (page && button) page->tappedKeypadButtonWithValue(*button);
            },
            ui::ControlEvent::TouchUpInside);
      }
      line->addArrangedSubview(key);
    }
    stack->addArrangedSubview(line);
  }
  keypadStackView = stack;
  root->addSubview(keypad);
  root->addSubview(stack);
  root->addSubview(banner);

  // The root's edge comes first, so a positive constant places the banner above it: with 34 the
  // strip, the keypad and the keys all sit 34 points higher.
  auto bottom = root->bottomAnchor().constraintEqualTo(banner->bottomAnchor());
  ui::LayoutConstraint::activate({
      keypad->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
      keypad->trailingAnchor().constraintEqualTo(root->trailingAnchor()),
      keypad->heightAnchor().constraintEqualToConstant(kKeypadHeight),
      keypad->bottomAnchor().constraintEqualTo(banner->topAnchor()),
      stack->leadingAnchor().constraintEqualTo(root->leadingAnchor(), kKeySpacing),
      stack->trailingAnchor().constraintEqualTo(root->trailingAnchor(), -kKeySpacing),
      stack->heightAnchor().constraintEqualToConstant(kKeypadHeight - 2 * kKeySpacing),
      stack->bottomAnchor().constraintEqualTo(banner->topAnchor(), -kKeySpacing),
      banner->leadingAnchor().constraintEqualTo(root->leadingAnchor()),
      banner->trailingAnchor().constraintEqualTo(root->trailingAnchor()),
      banner->heightAnchor().constraintEqualToConstant(0),
      bottom,
  });
  bannerBackgroundView = banner;
  bottomBannerConstraint = bottom;
  setView(root);
}

void CalculateViewController::viewDidLoad() {
  AdHandlingViewController::viewDidLoad();
  CalcManager& store = CalcManager::shared();
  if (store.currentSelectedCalculation) {
    // A selected calculation brings back its form and operator as well as its inputs, while the
    // current calculation further down restores the inputs alone.
    for (const auto& [key, value] : store.currentSelectedCalculation->setupParameter) applySetupParameter(key, value);
  }
  if (auto label = fillInLabel.lock()) label->setText(engine::LocalizedString::fillInYourGivenNumbers());
  // Has to run before configureErrorManager() and fillFields(), which both work on the field list
  // built here.
  configureTextFields();
  setupTabItem(*this, localized(shell::texts::kInput), true);
  configureErrorManager();
  configureButtons();

  if (store.currentSelectedCalculation) {
    // Copied first, because the slot is emptied before the fields are filled. Saving the empty
    // slot makes the selection count once, so a later load falls back to the current calculation.
    const engine::Calculation selected = *store.currentSelectedCalculation;
    store.currentSelectedCalculation.reset();
    store.saveCurrentSelectedCalculation();
    fillFields(selected);
  } else if (store.currentCalculation) {
    fillFields(*store.currentCalculation);
  }
  ColorManager::themeSubviews(*view());
  ViewManager::fixSegmentedControlImages(*view());
}

void CalculateViewController::fillFields(const engine::Calculation& calculation) {
  for (const auto& field : allFields) {
    if (field->accessibilityIdentifier.empty()) continue;
    const auto found = calculation.inputParameters.find(field->accessibilityIdentifier);
    // An input that the calculation lacks empties its field, so no older text mixes with the
    // restored ones. Hidden layouts are filled too and are ready when the form changes.
    field->setText(found == calculation.inputParameters.end() ? std::string() : found->second);
  }
}

void CalculateViewController::configureTextFields() {
  allIds.assign(keys::kFieldIds.begin(), keys::kFieldIds.end());
  const std::array<const std::optional<FieldList>*, 6> collections = {&aTextField, &bTextField, &c1TextField,
                                                                       &c2TextField, &xTextField, &yTextField};
  auto self = std::static_pointer_cast<CalculateViewController>(shared_from_this());
  // Starting from an empty list keeps a repeated call from entering the fields twice.
  allFields.clear();
  for (std::size_t i = 0; i < collections.size(); ++i) {
    if (!*collections[i]) continue;
    for (const auto& field : **collections[i]) {
      field->delegate = self;
      // An empty input view takes the place of the system keyboard, since this screen has its own
      // keypad.
      field->inputView = ui::View::make(ui::Rect{});
      field->autocorrectionType = ui::AutocorrectionType::No;
      field->inputAssistantItem.leadingBarButtonGroups.clear();
      field->inputAssistantItem.trailingBarButtonGroups.clear();
      field->accessibilityIdentifier = allIds[i];
      allFields.push_back(field);
    }
  }
}

// The floating placeholder takes the two colours (dark amber at rest,
// yellow while editing), is shown, sits 12 points up in HelveticaNeue 10;
// the frame is 1 point wide in the marking colour.
void CalculateViewController::configureErrorManager() {
  ErrorManager& errors = ErrorManager::shared();
  // The error manager is shared, so it is given this screen's fields. calculate() and clearAll()
  // go through its list when they reset the borders.
  errors.allFields = allFields;
  errors.requiredAmountOfFields = requiredAmountOfTextFields;
  // If the named font cannot be found, the system font of the same size stands in.
  const ui::Font placeholderFont =
      ui::Font::named(kPlaceholderFont, kPlaceholderFontSize).value_or(ui::Font::systemFont(kPlaceholderFontSize));
  for (const auto& field : allFields) {
    field->floatPlaceholderColor = uiColor(palette().darkAmber());
    field->floatPlaceholderActiveColor = uiColor(palette().yellow());
    field->floatingDisplayStatus = true;
    field->placeholderOffsetY = kPlaceholderOffset;
    field->floatPlaceholderFont = placeholderFont;
    field->borderWidth = 1;
    field->borderColor = AppColor::fieldMarking();
  }
}

void CalculateViewController::configureButtons() {
  if (deleteButton) deleteButton->setImage(material::Icon::arrowBack());
  if (calculateButton) calculateButton->setImage(material::Icon::check());
}

void CalculateViewController::viewWillAppear(bool animated) {
  AdHandlingViewController::viewWillAppear(animated);
  if (bannerView) bannerView->setHidden(true);
  // Lifts the keypad clear of the bottom safe area. The layout is forced right after, so the keys
  // are in place before the screen is seen.
  if (auto bottom = bottomBannerConstraint.lock()) bottom->constant = bottomSafeAreaInset();
  view()->setNeedsLayout();
  view()->layoutIfNeeded();
  configureToolbar();
  ErrorManager::shared().updateFieldState();
}

void CalculateViewController::configureToolbar() {
  const std::shared_ptr<material::ToolbarController> toolbar = material::toolbarController(*this);
  // Outside a toolbar controller the screen goes without a title and a clear button. Inside one,
  // each appearance makes a new button and hands it over as the complete right side.
  if (!toolbar) return;
  clearAllButton = ui::View::make<material::IconButton>();
  clearAllButton->setTitle(localized(shell::texts::kClear), ui::ControlState::Normal);
  clearAllButton->setTitleColor(AppColor::darkText(), ui::ControlState::Normal);
  // The face the toolbar asks for is not installed; the button keeps its own.
  if (auto font = ui::Font::named(kClearTitleFont, kClearTitleSize)) clearAllButton->titleLabel()->font = *font;
  clearAllButton->accessibilityIdentifier = kClearButtonIdentifier;
  connect(*clearAllButton, std::static_pointer_cast<CalculateViewController>(shared_from_this()),
          &CalculateViewController::handleClearAllButton);
  toolbar->toolbar()->setTitle(localized(shell::texts::kCalculateTitle));
  toolbar->toolbar()->setRightViews({clearAllButton});
}

void CalculateViewController::viewDidAppear(bool animated) {
  AdHandlingViewController::viewDidAppear(animated);
  // This is the first point at which focus can be relied on: shownLayoutFields() returns nothing
  // while the layout is outside a window, so an earlier showLayout() during loading may have left
  // the focus unset.
  focusShownLayout();
  shell::RatingViewController::shared().presentIfDue(*this);
}

FieldList CalculateViewController::shownLayoutFields() {
  auto control = segmentedControl.lock();
  const auto slots = layouts();
  const int index = control ? control->selectedSegmentIndex() : ui::SegmentedControl::kNoSegment;
  // With no control or no matching segment there is no layout, and callers take the empty list as
  // nothing to focus.
  if (index < 0 || index >= static_cast<int>(slots.size())) return {};
  const std::shared_ptr<ui::View> layout = slots[static_cast<std::size_t>(index)]->lock();
  if (!layout || !layout->window() || layout->isHidden()) return {};
  FieldList fields;
  for (const auto& view : layout->subviews()) {
    // The cast leaves out the operator button and the shared base label. The fields keep the order
    // in which loadView() added them, which is also the order focusNextField() follows.
    if (auto field = std::dynamic_pointer_cast<DTTextField>(view)) fields.push_back(std::move(field));
  }
  return fields;
}

void CalculateViewController::focusShownLayout() {
  const FieldList fields = shownLayoutFields();
  if (fields.empty()) return;
  const std::shared_ptr<ui::View> editing = ui::View::currentFirstResponder();
  // A field of this layout that is already being edited keeps the focus. Two fields belong to the
  // same layout when they have the same superview.
  if (editing && editing->superviewPointer() == fields.front()->superviewPointer()) return;
  // With coefficient and base filled in, the focus goes to the empty exponent; with everything
  // filled in, it goes to the first field.
  const auto firstEmpty = std::find_if(fields.begin(), fields.end(), [](const auto& field) { return field->text().empty(); });
  (firstEmpty != fields.end() ? *firstEmpty : fields.front())->becomeFirstResponder();
}

bool CalculateViewController::focusNextField(bool backwards) {
  const FieldList fields = shownLayoutFields();
  if (fields.empty()) return false;
  const auto count = static_cast<std::ptrdiff_t>(fields.size());
  const std::shared_ptr<ui::View> editing = ui::View::currentFirstResponder();
  // With nothing being edited, or a view from elsewhere, the search ends at end() and the default
  // below is used.
  const auto at = std::find(fields.begin(), fields.end(), editing);
  // From outside the layout the way in is its first field, or its last.
  std::ptrdiff_t next = backwards ? count - 1 : 0;
  // Wraps around at both ends. With four fields, forward from 3 gives (3 + 1) % 4 = 0 and
  // backwards from 0 gives (0 + 3) % 4 = 3; adding count - 1 in place of subtracting 1 avoids a
  // negative remainder.
  if (at != fields.end()) next = ((at - fields.begin()) + (backwards ? count - 1 : 1)) % count;
  const std::shared_ptr<DTTextField>& field = fields[static_cast<std::size_t>(next)];
  // If the field refuses the focus, its selection is left alone and the caller learns that nothing
  // moved.
  if (!field->becomeFirstResponder()) return false;
  // Typing goes on after what the field holds.
  const std::size_t end = codePoints(field->text());
  field->setSelectedTextRange(ui::TextRange{end, end});
  return true;
}

void CalculateViewController::viewWillDisappear(bool animated) {
  AdHandlingViewController::viewWillDisappear(animated);
  saveCurrentInputs();
}

void CalculateViewController::saveCurrentInputs() {
  engine::Calculation current;
  for (const auto& field : allFields) {
    // Several fields share an identifier and the last one written wins, so empty fields are passed
    // over lest they blank a filled one.
    if (field->text().empty() || field->accessibilityIdentifier.empty()) continue;
    current.inputParameters[field->accessibilityIdentifier] = field->text();
  }
  CalcManager& store = CalcManager::shared();
  store.currentCalculation = std::move(current);
  // Written as well, so typed inputs survive a restart.
  store.saveCurrentCalculation();
  store.saveCurrentSelectedCalculation();
}

bool CalculateViewController::textFieldShouldBeginEditing(ui::TextField& field) {
  // Remembers the target for the keypad. It stays set when editing ends, which is why
  // insertAtCursor() also checks that the field still has the focus.
  currentTextField = std::dynamic_pointer_cast<DTTextField>(field.shared_from_this());
  return true;
}

void CalculateViewController::segmentedControlValueChanged() {
  if (auto control = segmentedControl.lock()) showLayout(control->selectedSegmentIndex());
}

void CalculateViewController::showLayout(int index) {
  auto slots = layouts();
  for (auto* slot : slots) {
    if (auto layout = slot->lock()) layout->setHidden(true);
  }
  // The segment has to be set before focusShownLayout(), which finds the layout through it.
  if (auto control = segmentedControl.lock()) control->setSelectedSegmentIndex(index);
  // An index outside the layouts leaves all of them hidden, and calculate() then has no texts to
  // pass on.
  if (index < 0 || index >= static_cast<int>(slots.size())) return;
  if (auto layout = slots[static_cast<std::size_t>(index)]->lock()) layout->setHidden(false);
  focusShownLayout();
}

void CalculateViewController::setSelectedOperatorIndex(int index) {
  // Kept even when it is out of range. The button titles then stay as they were, and calculate()
  // falls back to addition for an index that names no operator.
  selectedOperatorIndex_ = index;
  if (index < 0 || index >= static_cast<int>(engine::operatorTitles.size()) || !operatorButton) return;
  // Both two-term layouts have a button of their own, and they have to show the same operator.
  for (const auto& button : *operatorButton) {
    button->setTitle(engine::operatorTitles[static_cast<std::size_t>(index)], ui::ControlState::Normal);
  }
}

void CalculateViewController::applySetupParameter(const std::string& key, const platform::plist::Value& value) {
  const std::optional<std::int64_t> number = value.integer();
  if (!number) return;
  // The keys are the ones that setupParameters() writes. Other entries, such as the app key, match
  // neither branch and change nothing.
  if (key == keys::kInputCalculationSelection) {
    showLayout(static_cast<int>(*number));
  } else if (key == keys::kInputCalculationSelection2) {
    setSelectedOperatorIndex(static_cast<int>(*number));
  }
}

void CalculateViewController::tappedOperatorButton() { presentOperatorSelector(); }

void CalculateViewController::presentOperatorSelector() {
  if (!operatorButton || operatorButton->empty()) return;
  // The popup may report a choice after this page is gone, so the page is held weakly and looked
  // up again.
  std::weak_ptr<CalculateViewController> weak = std::static_pointer_cast<CalculateViewController>(shared_from_this());
  SelectionPopupTableViewController::present(
      *this, *operatorButton->front(), std::vector<std::string>(engine::operatorTitles.begin(), engine::operatorTitles.end()),
      selectedOperatorIndex_, 80, ui::TextAlignment::Center, popoverDelegate_, [weak](int row) {
        if (auto self = weak.lock()) self->setSelectedOperatorIndex(row);
      });
}

void CalculateViewController::tappedManualButton() { presentManual(); }

void CalculateViewController::presentManual() {
  auto manual = ui::ViewController::make<shell::ManualViewController>();
  manual->modalPresentationStyle = ui::ModalPresentationStyle::PageSheet;
  manual->imageName = shell::images::kManualImage;
  present(manual, true);
}

FieldList CalculateViewController::visibleFields(const std::string& identifier) const {
  FieldList found;
  for (const auto& field : allFields) {
    // A field counts as visible when the layout directly around it is not hidden. showLayout()
    // reveals at most one layout and no layout uses an identifier twice, so the result has one
    // field or none.
    const ui::View* layout = field->superviewPointer();
    if (field->accessibilityIdentifier == identifier && layout && !layout->isHidden()) found.push_back(field);
  }
  return found;
}

FieldList CalculateViewController::fieldsWithIds(const std::vector<std::string>& identifiers) const {
  FieldList found;
  // Hidden layouts are searched as well, so an error reported for an identifier reaches its field
  // in every form.
  for (const auto& field : allFields) {
    if (std::find(identifiers.begin(), identifiers.end(), field->accessibilityIdentifier) != identifiers.end()) {
      found.push_back(field);
    }
  }
  return found;
}

FieldList CalculateViewController::fieldsSharingCurrentId() const {
  FieldList found;
  // The result includes the current field itself, which writeToSharedFields() therefore skips.
  const std::string current = currentTextField ? currentTextField->accessibilityIdentifier : std::string();
  for (const auto& field : allFields) {
    if (field->accessibilityIdentifier == current) found.push_back(field);
  }
  return found;
}

void CalculateViewController::tappedCalculateButton() {
  // A second tap during a running calculation is dropped.
  if (!isCalculating()) calculate();
}

void CalculateViewController::calculate() {
  // Held to the end of the method, early returns included. Until then insertAtCursor() and
  // deleteAtCursor() do nothing and clearAll() stops after resetting the borders.
  CalculatingScope calculating;
  ErrorManager& errors = ErrorManager::shared();
  // Removes the marks of an earlier error, so that after this run only the fields at fault now
  // stand out.
  for (const auto& field : errors.allFields) {
    if (field) field->borderColor = AppColor::fieldMarking();
  }

  std::array<std::string, 6> texts;
  engine::CalculateTask task;
  for (std::size_t i = 0; i < allIds.size() && i < texts.size(); ++i) {
    // Only the shown layout counts. In the single-term form the second coefficient, second base
    // and second exponent go out as empty texts, even if hidden fields still hold something.
    const FieldList shown = visibleFields(allIds[i]);
    texts[i] = shown.empty() ? std::string() : shown.front()->text();
    task.fields[i] = texts[i];
  }
  std::vector<std::string> required;
  for (const std::string& id : requiredCertainFieldIds) {
    // The single-term form shows just the first exponent, so one entry remains; the other four
    // forms show both.
    if (!visibleFields(id).empty()) required.push_back(id);
  }
  task.requiredFields = std::move(required);
  auto control = segmentedControl.lock();
  task.kind = control ? control->selectedSegmentIndex() : ui::SegmentedControl::kNoSegment;
  task.operatorIndex =
      static_cast<int>(engine::termOperatorFromRaw(selectedOperatorIndex_).value_or(engine::TermOperator::addition));

  const platform::Result<engine::CalculateResult> answer = engine::solve(task);
  if (!answer.ok()) {
    // No layout is shown: there is no expression to work out.
    ui::mainQueue().console().print("CALCULATE: " + answer.error().message);
    return;
  }
  const engine::CalculateResult& result = answer.value();
  // A mistake in the input arrives inside a successful answer and is shown at the fields named by
  // the solver. Returning here keeps the failed attempt out of the history.
  if (result.errorKey) {
    errors.showError(*result.errorKey, fieldsWithIds(result.errorFieldIds.value_or(std::vector<std::string>{})));
    return;
  }
  const std::vector<platform::plist::Dictionary> steps =
      engine::stepDictionaries(result.solutionSteps.value_or(std::vector<engine::SolutionStep>{}));
  // Enters the calculation in the history before the solution is shown, using the texts that were
  // actually solved.
  setupParameters(texts, result.latexString.value_or(std::string()));
  SolutionViewController::showSolution(*this, steps, std::vector<SolutionViewController::ChartRow>{},
                                       std::string(shell::images::kManualImage), std::nullopt, kResultRowHeight);
  // The steps are copied, not moved, because their count is still read for the event below.
  platform::plist::Array logged(steps.begin(), steps.end());
  measurement::RUZIzaverido::logEventWithName(
      shell::events::kQuexCalculate,
      platform::plist::Dictionary{{shell::events::kParamSolutionSteps, std::move(logged)},
                                  {shell::events::kParamSolutionStepsCount, static_cast<std::int64_t>(steps.size())}});
}

void CalculateViewController::setupParameters(const std::array<std::string, 6>& texts, const std::string& taskLatex) {
  engine::Calculation calculation;
  // All six identifiers are stored, with an empty text for inputs the form does not use.
  for (std::size_t i = 0; i < allIds.size() && i < texts.size(); ++i) calculation.inputParameters[allIds[i]] = texts[i];
  calculation.latexString = taskLatex;
  auto control = segmentedControl.lock();
  // viewDidLoad() uses the first two entries to bring back the form and the operator when this
  // calculation is selected again.
  calculation.setupParameter = {
      {keys::kInputCalculationSelection,
       static_cast<std::int64_t>(control ? control->selectedSegmentIndex() : ui::SegmentedControl::kNoSegment)},
      {keys::kInputCalculationSelection2, static_cast<std::int64_t>(selectedOperatorIndex_)},
      {keys::kAppKey, std::string(keys::kAppCode)},
  };
  CalcManager::shared().addCalculation(std::move(calculation));
}

void CalculateViewController::handleClearAllButton() { clearAll(); }

void CalculateViewController::clearAll() {
  measurement::RUZIzaverido::logEventWithName(shell::events::kTappedClear, std::nullopt);
  ErrorManager& errors = ErrorManager::shared();
  for (const auto& field : errors.allFields) {
    if (field) field->borderColor = AppColor::fieldMarking();
  }
  // During a calculation only the event and the border reset above take place; the inputs and
  // stored values stay.
  if (isCalculating()) return;

  const std::shared_ptr<material::TabsController> tabs = material::tabsController(*this);
  std::shared_ptr<SolutionViewController> result;
  // The solution screen is looked for in the second tab. If it is not there, a notification asks
  // whoever listens to clear the current calculation.
  if (tabs && tabs->viewControllers().size() > 1) {
    result = std::dynamic_pointer_cast<SolutionViewController>(tabs->viewControllers()[1]);
  }
  if (result) {
    result->clearAll();
  } else {
    shell::ProcessContext::current().notificationCenter().post(shell::notifications::kClearCurrentCalculation);
  }
  for (const auto& field : allFields) field->setText({});
  // These two objects are shared and outlast the inputs, so they have to be reset by hand.
  engine::QuexMathOperation::shared().withFraction = false;
  engine::QuexStringOutput::shared().clear();
  errors.updateFieldState();

  // Saving an emptied slot removes its key, so neither the inputs nor a selection returns at the
  // next start. The list of calculations is not touched.
  CalcManager& store = CalcManager::shared();
  store.currentCalculation.reset();
  store.saveCurrentCalculation();
  store.saveCurrentSelectedCalculation();
  store.currentSelectedCalculation.reset();
  store.saveCurrentSelectedCalculation();
  if (tabs) tabs->select(0);
}

void CalculateViewController::tappedKeypadButtonWithValue(ui::Button& sender) { insertAtCursor(sender); }

void CalculateViewController::tappedDeleteButton() { deleteAtCursor(); }

void CalculateViewController::writeToSharedFields(const std::string& text) {
  // The callers have checked that there is a current field. Its text is copied to the fields with
  // the same identifier in the other layouts, so switching the form does not lose it.
  currentTextField->setText(text);
  for (const auto& field : fieldsSharingCurrentId()) {
    if (field != currentTextField) field->setText(text);
  }
}

void CalculateViewController::insertAtCursor(ui::Button& button) {
  if (isCalculating() || !currentTextField || !currentTextField->selectedTextRange()) return;
  const ui::TextRange selection = *currentTextField->selectedTextRange();
  // Signed, because taking out a minus sign with the caret at the front brings it to -1. It counts
  // code points, as the field's selection does.
  long caret = static_cast<long>(selection.start);
  // Removes selected text first, so that a key replaces the selection.
  currentTextField->replace(selection, "");
  // A field's text is never absent, so an empty field takes input too.
  if (!currentTextField->isFirstResponder()) {
    // Without the focus the key's value is not inserted, but the selected text may already be
    // gone, so the field state is still brought up to date.
    ErrorManager::shared().updateFieldState();
    return;
  }
  std::string text = currentTextField->text();
  const std::string value = button.titleForState(ui::ControlState::Normal).value_or(std::string());
  // The minus key switches the sign wherever the caret stands: "5" with the caret at 1 becomes
  // "-5" with the caret at 2, and a second press restores both.
  if (value == "-") {
    if (text.find('-') != std::string::npos) {
      text = removeAll(std::move(text), "-");
      --caret;
    } else {
      text.insert(0, "-");
      ++caret;
    }
  } else {
    text.insert(byteOffset(text, static_cast<std::size_t>(caret)), value);
    ++caret;
  }
  writeToSharedFields(text);
  const std::size_t length = codePoints(text);
  // Holds the caret inside the text: "-5" with the caret at 0 loses its sign, the caret becomes
  // -1, and it is set to 0.
  const std::size_t at = caret < 0 ? 0 : std::min(static_cast<std::size_t>(caret), length);
  currentTextField->setSelectedTextRange(ui::TextRange{at, at});
  ErrorManager::shared().updateFieldState();
}

void CalculateViewController::deleteAtCursor() {
  if (isCalculating() || !currentTextField || currentTextField->text().empty() ||
      !currentTextField->selectedTextRange()) {
    return;
  }
  const ui::TextRange selection = *currentTextField->selectedTextRange();
  // With the caret at the front there is nothing before it to delete, and start - 1 below would
  // wrap around because the positions are unsigned.
  if (selection.start == 0 && selection.end == 0) return;
  std::string text = currentTextField->text();
  const std::size_t from = selection.isEmpty() ? selection.start - 1 : selection.start;
  const std::size_t begin = byteOffset(text, from);
  text.erase(begin, byteOffset(text, selection.end) - begin);
  writeToSharedFields(text);
  // The caret is set after the text has been written and stands where the deleted part began.
  currentTextField->setSelectedTextRange(ui::TextRange{from, from});
  ErrorManager::shared().updateFieldState();
}

}  // namespace screens
