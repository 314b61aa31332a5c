#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ContextFixture.h"
#include "content/RemoteConfigManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/PlistXml.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/remoteconfig/DUZOvidudOdazar.h"

namespace shell {

// A fresh process context with a remote-config service of its own, reading
// a source file the test writes and calling back on the fixture's main
// queue; a main package in a temporary folder (its bundle identifier
// settable, the package catalogue copied from the application's); the
// manager's printed lines (Console::shared()) and the names of the
// notifications posted on the context's centre.
class RemoteConfigFixture : public ContextFixture {
 protected:
  using Service = platform::remoteconfig::DUZOvidudOdazar;

  static constexpr const char* kOwnIdentifier = "org.pellor.calculator";

  RemoteConfigFixture() : previousLocale_(platform::ProcessInfo::shared().localeIdentifier()) {
    std::filesystem::create_directories(package());
    std::filesystem::copy_file(std::filesystem::path(PELLOR_SOURCE_DIR) / "resources/RemoteConfigDefaults.plist",
                               catalogueFile());
    setBundleIdentifier(kOwnIdentifier);
    writeSource("{}");
    service = std::make_shared<Service>(platform::Container(root.path() / "service"),
                                        platform::remoteconfig::RemoteConfigSource::file(sourceFile()),
                                        platform::remoteconfig::DUZOvidudOdazarOptions{&queue, &clock, &console});
    previousService_ = Service::setRemoteConfig(service);
    observe(context());
  }
  ~RemoteConfigFixture() override {
    // Completions still on their way hold the manager: let them land first.
    settle();
    ProcessContext::reset();
    Service::setRemoteConfig(previousService_);
    platform::Bundle::setMain(nullptr);
    platform::ProcessInfo::shared().setLocaleIdentifier(previousLocale_);
  }

  RemoteConfigManager& manager() { return RemoteConfigManager::shared(); }

  std::filesystem::path package() const { return root.path() / "package"; }
  std::filesystem::path catalogueFile() const { return package() / "RemoteConfigDefaults.plist"; }
  std::filesystem::path sourceFile() const { return root.path() / "remote-config.json"; }

  // A new main package with this identifier (none: no identifier at all).
  void setBundleIdentifier(const std::optional<std::string>& identifier) {
    platform::plist::Dictionary info;
    if (identifier) info["CFBundleIdentifier"] = *identifier;
    ASSERT_TRUE(platform::plist::writeXmlFile(package() / "Info.plist", info).ok());
    // The app core configures the app from it at launch.
    ASSERT_TRUE(platform::plist::writeXmlFile(package() / "DuderoService-Info.plist",
                                              platform::plist::Dictionary{{"DUDERO_APP_ID", "1:1:ios:1"}})
                    .ok());
    platform::Bundle::setMain(std::make_shared<const platform::Bundle>(
        package(), std::vector<std::string>{"en"}, [](std::string_view) {}));
  }
  void setLocale(const std::string& locale) { platform::ProcessInfo::shared().setLocaleIdentifier(locale); }

  void writeSource(const std::string& json) {
    ASSERT_TRUE(platform::files::writeFileAtomically(sourceFile(), json).ok());
  }
  // Lets the service finish what it was asked and the main queue run the
  // completions, until neither has anything left.
  void settle() {
    do {
      service->waitUntilIdle();
    } while (queue.drain() > 0);
  }
  // Reads `json` into the service's fetched values, not yet active.
  void fetch(const std::string& json) {
    manager();  // its settings let every fetch read the source
    writeSource(json);
    service->fetchWithExpirationDuration(0, [](auto, const auto&) {});
    settle();
  }
  // Makes `json` the service's active values.
  void activate(const std::string& json) {
    fetch(json);
    service->activateWithCompletion([](bool, const auto&) {});
    settle();
  }

  // The names of notifications posted on `context`'s centre, which must
  // have no sender and no user info.
  void observe(ProcessContext& observed) {
    observed.notificationCenter().addObserver(this, "", [this](const platform::Notification& note) {
      EXPECT_EQ(note.sender, nullptr) << note.name;
      EXPECT_FALSE(note.userInfo.has_value()) << note.name;
      posted.push_back(note.name);
    });
  }
  std::vector<std::string> printedLines() const {
    std::vector<std::string> texts;
    for (const platform::ConsoleLine& line : printed.lines()) texts.push_back(line.text);
    return texts;
  }

  std::shared_ptr<Service> service;
  std::vector<std::string> posted;
  platform::ConsoleCapture printed{platform::Console::shared()};

 private:
  std::string previousLocale_;
  std::shared_ptr<Service> previousService_;
};

}  // namespace shell
