#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/onboard/OnboardViewController.h"
#include "platform/ui/Button.h"
#include "platform/ui/Color.h"

namespace shell {

// One entry of a page table. The description is already localized.
struct OnboardingPageEntry {
  std::string title;
  std::string imageName;
  std::string videoName;
  std::string description;

  bool operator==(const OnboardingPageEntry&) const = default;
};

// The application's two introductions (the main onboarding and the video
// introduction), turned into the onboarding library's pages, with their
// look and the flag that records a finished onboarding.
class OnboardingManager {
 public:
  using Action = std::function<void()>;

  OnboardingManager() = delete;

  // The page tables, each built once per process context on first use.
  static const std::vector<OnboardingPageEntry>& mainOnboardingPages();
  static const std::vector<OnboardingPageEntry>& videoOnboardingPages();

  // One page per entry, in order: the application's name, quoted, put in for
  // every placeholder of the description; "letsStart" on the last page's
  // button, "next" on the others.
  static std::vector<platform::onboard::OnboardPage> pageItems(
      const std::vector<OnboardingPageEntry>& table);

  // The look for the interface style in force now; build it per
  // presentation. Main thread.
  static platform::onboard::OnboardViewController::AppearanceConfiguration
  appearanceConfiguration();

  // The advance button: the colour on its title, semibold 20, and in the
  // light style a small grey shadow.
  static void styleButton(platform::ui::Button& button, const platform::ui::Color& color);

  // Stores "isOnboardingFinished", then runs the completion when there is one.
  static void finishOnboarding(const Action& completion = nullptr);
};

}  // namespace shell
