/*
 * Supplies the pages, the look and the finishing step of two introductions. Each starts as a
 * constant table of image names and text keys, which is localized on first use and kept in the
 * process context. pageItems() turns such a table into the pages of the onboarding kit, and
 * appearanceConfiguration() gives the matching colours and fonts, with styleButton() as its
 * callback for the advance button. finishOnboarding() records the end in a single flag that does
 * not tell the two introductions apart.
 */
#include "dialogs/OnboardingManager.h"

#include <optional>
#include <string_view>

#include "content/Names.h"
#include "content/ProcessContext.h"
#include "engine/LocalizedString.h"
#include "engine/QuexColor.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/InterfaceStyle.h"
#include "screenkit/AppColor.h"
#include "screenkit/ScreensState.h"

namespace shell {

namespace ui = platform::ui;
using platform::onboard::OnboardPage;
using platform::onboard::OnboardViewController;

namespace {

// Holds a key instead of the text, because the tables are compile-time constants and the language
// is only known at run time.
struct PageRow {
  const char* imageName;
  const char* descriptionKey;
};

constexpr PageRow kMainPages[] = {
    {"main_onboarding_1", "onboardingA"},   {"single_onboarding_2", "onboardingB"},
    {"single_onboarding_3", "onboardingC"}, {"single_onboarding_4", "onboardingD"},
    {"main_onboarding_4", "onboardingE"},
};

constexpr PageRow kVideoPages[] = {
    {"onboarding_video_1", "onboardingVideo1"}, {"onboarding_video_2", "onboardingVideo2"},
    {"onboarding_video_3", "onboardingVideo3"}, {"onboarding_video_4", "onboardingVideo4"},
    {"onboarding_video_5", "onboardingVideo5"},
};

std::string text(std::string_view key) {
  return platform::Bundle::main()->localizedString(key);
}

// The row count is deduced from the array, so a row added to a table becomes a page without a
// number to update elsewhere.
template <std::size_t N>
std::vector<OnboardingPageEntry> build(const PageRow (&rows)[N]) {
  std::vector<OnboardingPageEntry> table;
  for (const PageRow& row : rows)
    table.push_back({"", row.imageName, "", text(row.descriptionKey)});
  return table;
}

// The tables of one process context: localized when first built, then kept.
struct OnboardingTables {
  // An empty optional means not built yet. Once built, a table keeps its texts even if the
  // language changes, and the references handed out point into it.
  std::optional<std::vector<OnboardingPageEntry>> main;
  std::optional<std::vector<OnboardingPageEntry>> video;
};

// The search resumes after the inserted text, so a replacement that contains the placeholder is
// not expanded again: with "#" replaced by "a#", "x#y#" becomes "xa#ya#" and the loop ends. The
// placeholder must not be empty, since an empty one is found at every position.
std::string replacingAll(std::string text, std::string_view placeholder,
                         const std::string& replacement) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + replacement.size())) {
    text.replace(at, placeholder.size(), replacement);
  }
  return text;
}

}  // namespace

const std::vector<OnboardingPageEntry>& OnboardingManager::mainOnboardingPages() {
  auto& tables = ProcessContext::current().shared<OnboardingTables>();
  if (!tables.main) tables.main = build(kMainPages);
  return *tables.main;
}

const std::vector<OnboardingPageEntry>& OnboardingManager::videoOnboardingPages() {
  auto& tables = ProcessContext::current().shared<OnboardingTables>();
  if (!tables.video) tables.video = build(kVideoPages);
  return *tables.video;
}

std::vector<OnboardPage> OnboardingManager::pageItems(
    const std::vector<OnboardingPageEntry>& table) {
  std::vector<OnboardPage> pages;
  pages.reserve(table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    const OnboardingPageEntry& entry = table[i];
    std::string description = entry.description;
    // The application's title is only looked up for texts that mention it, and it is put in
    // between quotation marks.
    if (description.find(texts::kAppNamePlaceholder) != std::string::npos) {
      description = replacingAll(std::move(description), texts::kAppNamePlaceholder,
                                 "\"" + engine::LocalizedString::appTitle() + "\"");
    }
    // Written as a sum because the size is unsigned. Of five pages, index 4 gets the starting text
    // on its button and indexes 0 to 3 get the text for going on.
    const bool last = i + 1 == table.size();
    pages.push_back({entry.title, entry.imageName, entry.videoName, std::move(description),
                     text(last ? texts::kLetsStart : texts::kNext), std::nullopt, nullptr});
  }
  return pages;
}

OnboardViewController::AppearanceConfiguration OnboardingManager::appearanceConfiguration() {
  screens::ScreensState::current();  // the theme colours follow this context's interface style
  engine::QuexColor& palette = engine::QuexColor::shared();
  const ui::Color tint =
      screens::uiColor(ui::isDarkStyle() ? palette.yellow() : palette.darkAmber());
  OnboardViewController::AppearanceConfiguration look;
  look.tintColor = tint;
  look.titleColor = ui::Color::label();
  look.textColor = ui::Color::label();
  look.backgroundColor = ui::Color::systemBackground();
  look.imageContentMode = ui::ContentMode::Center;
  look.titleFont = ui::Font::preferredFont(ui::TextStyle::Title1);
  look.textFont = ui::Font::preferredFont(ui::TextStyle::Body);
  // The tint is captured by value because the kit calls this after the function has returned. The
  // colour is thus fixed when the configuration is made, while styleButton() checks for the dark
  // style again at each call.
  look.advanceButtonStyling = [tint](ui::Button& button) { styleButton(button, tint); };
  look.actionButtonStyling = nullptr;
  return look;
}

void OnboardingManager::styleButton(ui::Button& button, const ui::Color& color) {
  button.setTitleColor(color, ui::ControlState::Normal);
  button.titleLabel()->font = ui::Font::systemFont(20, ui::FontWeight::Semibold);
  if (ui::isDarkStyle()) {
    // No shadow shows on a dark page: a raised face gives the button the
    // shape the shadow gives it on a light one.
    button.setBackgroundColor(ui::Color::tertiarySystemGroupedBackground());
    return;
  }
  ui::Layer& layer = button.layer();
  // A layer that clips to its bounds would cut off its own shadow.
  layer.masksToBounds = false;
  layer.shadowColor = ui::Color::systemGray();
  layer.shadowOpacity = 0.7;
  layer.shadowOffset = {0, 1};
  layer.shadowRadius = 1;
}

void OnboardingManager::finishOnboarding(const Action& completion) {
  // Stored before the completion runs, so code started from there already finds the onboarding
  // finished.
  ProcessContext::current().standardDefaults().set(prefs::kIsOnboardingFinished, true);
  if (completion) completion();
}

}  // namespace shell
