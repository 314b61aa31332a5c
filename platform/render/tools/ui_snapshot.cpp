// ui_snapshot: writes a PNG of a view tree.
//   ui_snapshot --demo OUT.png [--scale S] [--dark]
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>

#include "platform/material/Material.h"
#include "platform/rating/CosmosView.h"
#include "platform/render/Renderer.h"
#include "platform/textfield/DTTextField.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Label.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/StackView.h"

using namespace platform;
using ui::Color;
using ui::Rect;

namespace {

// Builds the sample screen on a 390 by 720 root. Direct children of the root get fixed positions,
// while tab labels, keypad rows and keys are left for their stack views to place. The returned
// root is what main hands to the renderer.
std::shared_ptr<ui::View> demoTree() {
  const Color yellow = Color::rgb(1.0, 0.87, 0.29), amber = Color::rgb(1.0, 0.67, 0.0),
              darkAmber = Color::rgb(0.78, 0.49, 0.0), pink = Color::rgb(0.93, 0.25, 0.48);
  auto root = ui::View::make(Rect{0, 0, 390, 720});
  root->setBackgroundColor(Color::systemBackground());

  auto status = ui::View::make(Rect{0, 0, 390, 20});
  status->setBackgroundColor(darkAmber);
  root->addSubview(status);
  auto toolbar = ui::View::make<material::Toolbar>();
  toolbar->setFrame({0, 20, 390, 56});
  toolbar->setBackgroundColor(yellow);
  toolbar->setTitle("Calculate");
  toolbar->titleLabel()->font = *ui::Font::named("Avenir-Heavy", 20);
  toolbar->titleLabel()->textAlignment = ui::TextAlignment::Left;
  toolbar->titleLabel()->textColor = Color::white(0.1);
  auto menu = ui::View::make<material::IconButton>(material::Icon::menu(), Color::white(0.1));
  auto clear = ui::View::make<material::IconButton>(material::Icon::clear(), Color::white(0.1));
  toolbar->setLeftViews({menu});
  toolbar->setRightViews({clear});
  root->addSubview(toolbar);

  auto tabs = ui::View::make<ui::StackView>();
  tabs->setFrame({0, 76, 390, 40});
  tabs->distribution = ui::StackDistribution::FillEqually;
  tabs->setBackgroundColor(amber);
  for (const char* t : {"Input", "Result"}) {
    auto l = ui::View::make<ui::Label>();
    l->setText(t);
    l->font = *ui::Font::named("Avenir-Medium", 14);
    l->textAlignment = ui::TextAlignment::Center;
    // Compared as std::string, since == on two char pointers would compare addresses rather than
    // text.
    l->textColor = std::string(t) == "Input" ? Color::white(0.1) : Color::systemGray();
    tabs->addArrangedSubview(l);
  }
  root->addSubview(tabs);
  // Marks the first of two equal tabs: 390 / 2 = 195 wide. The tabs end at 76 + 40 = 116, so the
  // bar covers their last 3 units and is added after them.
  auto accent = ui::View::make(Rect{0, 113, 195, 3});
  accent->setBackgroundColor(pink);
  root->addSubview(accent);

  auto segments = ui::View::make<ui::SegmentedControl>(std::vector<std::string>{"aⁿ", "(aⁿ)ᵐ", "(ab)ⁿ", "aⁿ±aᵐ", "aⁿ±bᵐ"}, Rect{16, 128, 358, 32});
  segments->setSelectedSegmentIndex(0);
  segments->setBackgroundColor(Color::systemFill());
  segments->layer().cornerRadius = 8;
  root->addSubview(segments);

  auto fill = ui::View::make<ui::Label>(Rect{16, 172, 358, 24});
  fill->setText("Fill in your given numbers:");
  fill->font = *ui::Font::named("Avenir-Book", 14);
  root->addSubview(fill);

  // Read in parallel with `placeholders` by the loop's index, so both need one entry for each
  // field.
  const char* texts[] = {"-1", "x", "2\xCF\x80"};
  const char* placeholders[] = {"coefficient", "base", "exponent"};
  for (int i = 0; i < 3; ++i) {
    // The fields start at 16, 138 and 260, which leaves gaps of 122 - 112 = 10. Writing 16.0 makes
    // the sum a double; an int variable would be a narrowing conversion inside the braces.
    auto f = ui::View::make<textfield::DTTextField>(Rect{16.0 + i * 122, 204, 112, 44});
    f->setText(texts[i]);
    f->placeholder = placeholders[i];
    f->textAlignment = ui::TextAlignment::Center;
    f->borderColor = i == 2 ? Color::red() : Color::systemGray4();
    f->borderWidth = 2;
    root->addSubview(f);
  }

  // A vertical stack of four horizontal ones. With equal filling a row is (260 - 3 * 8) / 4 = 59
  // high and a key (250 - 2 * 8) / 3 = 78 wide.
  auto keypad = ui::View::make<ui::StackView>();
  keypad->axis = ui::LayoutAxis::Vertical;
  keypad->distribution = ui::StackDistribution::FillEqually;
  keypad->spacing = 8;
  keypad->setFrame({16, 264, 250, 260});
  const char* rows[4][3] = {{"7", "8", "9"}, {"4", "5", "6"}, {"1", "2", "3"}, {"-", "0", "/"}};
  for (auto& row : rows) {
    auto line = ui::View::make<ui::StackView>();
    line->distribution = ui::StackDistribution::FillEqually;
    line->spacing = 8;
    for (const char* key : row) {
      // The frame stays empty because the row's stack view sizes the button.
      auto b = ui::View::make<ui::Button>(Rect{}, ui::ButtonType::Custom);
      b->setTitle(key);
      b->setTitleColor(Color::white(0.1));
      b->titleLabel()->font = ui::Font::systemFont(22, ui::FontWeight::Medium);
      b->setBackgroundColor(yellow);
      b->layer().cornerRadius = 8;
      b->layer().shadowOpacity = 0.7;
      b->layer().shadowColor = Color::systemGray();
      b->layer().shadowOffset = {0, 1};
      b->layer().shadowRadius = 1;
      line->addArrangedSubview(b);
    }
    keypad->addArrangedSubview(line);
  }
  root->addSubview(keypad);

  // A progress arc drawn three quarters of the way.
  auto arcHost = ui::View::make(Rect{282, 270, 92, 92});
  auto arc = ui::ShapeLayer::make();
  arc->frame = arcHost->bounds();
  // A whole circle about the middle of the 92 by 92 host. The radius of 36 plus half the line
  // width, 3, reaches 39 of the 46 available, so the stroke is not cut off.
  arc->path = ui::BezierPath::arc({46, 46}, 36, 0, 2 * std::numbers::pi, true);
  arc->strokeColor = pink;
  // Without a fill only the ring is painted, not a disc.
  arc->fillColor.reset();
  arc->lineWidth = 6;
  arc->lineCap = ui::LineCap::Round;
  // Trims the stroke and leaves the path whole: 0.75 of 360 degrees is 270. To show other
  // progress, change this and not the arc's angles.
  arc->strokeEnd = 0.75;
  arcHost->layer().addSublayer(arc);
  root->addSubview(arcHost);

  // The width of 92 has room for five stars of 16 with four margins of 3: 80 + 12.
  auto stars = ui::View::make<rating::CosmosView>(Rect{282, 380, 92, 20});
  rating::CosmosSettings settings;
  settings.starSize = 16;
  settings.starMargin = 3;
  settings.filledColor = pink;
  settings.filledBorderColor = pink;
  settings.emptyBorderColor = pink;
  stars->setSettings(settings);
  stars->setRating(3);
  root->addSubview(stars);

  auto spinner = ui::View::make<ui::ActivityIndicatorView>(ui::ActivityIndicatorStyle::Large);
  // Placed by its centre, as no frame is given here. 328 is the middle of the right-hand column,
  // 282 + 92 / 2, shared by the arc, the stars and the round button below (300 + 56 / 2).
  spinner->setCenter({328, 440});
  spinner->startAnimating();
  root->addSubview(spinner);

  auto calculate = ui::View::make<material::FABButton>(material::Icon::check(), Color::white(0.1));
  calculate->setFrame({300, 470, 56, 56});
  calculate->setBackgroundColor(pink);
  root->addSubview(calculate);

  // Centred: 19.5 on either side of 351 makes 390.
  auto toast = ui::View::make<ui::Label>(Rect{19.5, 600, 351, 40});
  toast->setText("Please fill in all required fields.");
  toast->font = *ui::Font::named("Avenir-Book", 14);
  toast->textAlignment = ui::TextAlignment::Center;
  toast->setBackgroundColor(Color::label().withAlpha(0.8));
  toast->textColor = Color::tertiarySystemGroupedBackground();
  toast->layer().cornerRadius = 10;
  // Goes with the corner radius, so that content is cut to the rounded shape.
  toast->setClipsToBounds(true);
  root->addSubview(toast);
  return root;
}

// Returns the exit code so that main can return the call directly. 2 marks a bad command line, 1 a
// failure to draw or write.
int usage() {
  std::fprintf(stderr, "usage: ui_snapshot --demo OUT.png [--scale S] [--dark]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  double scale = 2;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option that is last and lacks its value fails the i + 1 test and falls through to usage.
    // The ++i below consumes the value so that it is not read as an option.
    if (a == "--demo" && i + 1 < argc) {
      demo = true;
      out = argv[++i];
    } else if (a == "--scale" && i + 1 < argc) {
      scale = std::atof(argv[++i]);
    } else if (a == "--dark") {
      // Takes effect during parsing, so the style is in place before any view or colour is made,
      // wherever --dark stands among the arguments.
      ui::setCurrentInterfaceStyle(ui::InterfaceStyle::Dark);
    } else {
      return usage();
    }
  }
  if (!demo || out.empty()) return usage();
  // Installed before the tree exists, so any text measured while building or drawing it goes
  // through this measurer.
  render::installTextMeasurer();
  auto tree = demoTree();
  auto image = render::snapshot(*tree, scale);
  if (!image) {
    std::fprintf(stderr, "ui_snapshot: %s\n", image.error().message.c_str());
    return 1;
  }
  // The test runs the other way from the snapshot's: a value here is the error, and an empty
  // result means the file was written.
  if (auto err = render::writePng(*image.value(), out)) {
    std::fprintf(stderr, "ui_snapshot: %s\n", err->message.c_str());
    return 1;
  }
  return 0;
}
