// Feeds arbitrary bytes to the campaign links: the link that opened the app
// (as a web activity, as the launch URL and as an opened URL) and the
// ad-services answer that carries a deferred link, handed to the app's
// delegate and reported. The first byte picks the system version (click IDs
// allowed or not), a click time and whether the delegate takes deferred
// links; the first line is the link, the rest the answer's body.
//
// Beyond not crashing: a web activity gives its link back; the launch link
// is kept exactly when it is a URL; an event is a campaign ("_cmp" or
// "_cmpx", origin "auto") only for pairs that make one, carries only the
// table's names with the pairs' values, drops tracking click IDs where they
// are not allowed and is never dated before the given time; "_zbraid" is set
// exactly when the event has a zbraid text, to that text.
#include "measurement/reporters/APMMeasurementDeepLinks.h"

#include "measurement/engine/APMMeasurement.h"
#include "measurement/engine/APMEngineUtil.h"
#include "measurement/engine/testing/ContainerController.h"

#include "measurement/foundation/APMEvent.h"
#include "measurement/foundation/APMStringAdditions.h"
#include "measurement/foundation/APMUserAttribute.h"

#include "measurement/foundation/testing/MemoryConfigStore.h"
#include "measurement/foundation/testing/QuietMonitor.h"

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/FoundationNames.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/ui/Application.h"
#include "platform/ui/Url.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace measurement;
namespace plist = platform::plist;

void check(bool condition) {
  if (!condition) std::abort();
}

// The campaign event's names by query key.
const std::map<std::string, std::string, std::less<>> kNames{
    {"aclid", "aclid"},
    {"anid", "anid"},
    {"utm_campaign", "campaign"},
    {"cis", "_cis"},
    {"utm_content", "content"},
    {"cp1", "cp1"},
    {"xclid", "xclid"},
    {"zad_source", "zad_source"},
    {"zclid", "zclid"},
    {"zbraid", "zbraid"},
    {"utm_medium", "medium"},
    {"utm_source", "source"},
    {"srchid", "srchid"},
    {"utm_term", "term"},
    {"utm_id", "campaign_id"},
    {"utm_creative_format", "creative_format"},
    {"utm_marketing_tactic", "marketing_tactic"},
    {"utm_source_platform", "source_platform"},
    {"sfmc_id", "sfmc_id"},
};

class LinkDelegate final : public platform::ui::ApplicationDelegate {
 public:
  bool respondsToOpenURLWithOptions() const override { return takesLinks; }
  bool openURL(const platform::ui::Url&, const plist::Dictionary&) override { return true; }
  bool takesLinks = false;
};

// What the links handed to the controller's entries.
struct Recorded {
  std::mutex mutex;
  std::vector<APMEvent> events;
  std::vector<APMUserAttribute> attributes;
};

struct Harness {
  Harness() {
    platform::Console::shared().setSink([](const platform::ConsoleLine&) {});
    oldSystem.setSystemVersion("13.7");
    application.setDelegate(delegate);
    controller = container.start();
    check(controller != nullptr);
    container.console().setSink([](const platform::ConsoleLine&) {});
    // In place of the container's monitor, which writes its preferences.
    quiet.emplace();
  }

  APMMeasurementDeepLinks links(const platform::ProcessInfo& processInfo) {
    APMMeasurementDeepLinks::Environment environment;
    environment.reporters.processInfo = &processInfo;
    environment.reporters.mainQueue = &mainQueue;
    environment.reporters.handleInternalEventOnWorkerQueue = [this](APMMeasurement&, const APMEvent& event) {
      std::lock_guard lock(recorded.mutex);
      recorded.events.push_back(event);
    };
    environment.reporters.setUserAttributeOnWorkerQueue = [this](APMMeasurement&,
                                                                 const APMUserAttribute& attribute) {
      std::lock_guard lock(recorded.mutex);
      recorded.attributes.push_back(attribute);
    };
    environment.sharedPreferences = preferences;
    environment.application = [this]() -> platform::ui::Application& { return application; };
    return APMMeasurementDeepLinks(std::move(environment));
  }

  void onWorkerQueue(const std::function<void()>& block) { controller->scheduler().workerQueue().sync(block); }

  platform::TemporaryDirectory directory{"deep_link_fuzz"};
  // The network is down: nothing of the controller's own leaves it.
  testing::ContainerController container{{directory.path(), nullptr, {}, false, nullptr}};
  std::shared_ptr<APMMeasurement> controller;
  platform::ProcessInfo oldSystem;
  platform::SerialQueue mainQueue{"main"};
  platform::ui::Application application;
  std::shared_ptr<LinkDelegate> delegate = std::make_shared<LinkDelegate>();
  std::shared_ptr<testing::MemoryConfigStore> preferences = std::make_shared<testing::MemoryConfigStore>();
  Recorded recorded;
  std::optional<testing::QuietMonitor> quiet;
};

Harness& harness() {
  static platform::NoDestructor<Harness> instance;
  return *instance;
}

// The pairs a link gives over the extra texts, as the campaign reads them.
plist::Dictionary pairsOf(const std::string& link, const plist::Dictionary& extra) {
  plist::Dictionary pairs = extra;
  if (auto url = platform::ui::Url::parse(link); url && url->query()) {
    for (auto& [key, value] : apm_dictionaryWithHttpArgumentsString(*url->query()))
      pairs.insert_or_assign(key, plist::Value(value));
  }
  return pairs;
}

void checkCampaign(const Recorded& recorded, const plist::Dictionary& pairs, bool clickIDsAllowed,
                   double notBefore) {
  check(recorded.events.size() <= 1 && recorded.attributes.size() <= 1);
  if (recorded.events.empty()) {
    check(recorded.attributes.empty());
    return;
  }
  check(APMMeasurementDeepLinks::isValidCampaignURLParamDictionary(pairs));
  const APMEvent& event = recorded.events.front();
  check((event.name() == "_cmp" || event.name() == "_cmpx") && event.origin() == "auto");
  check(event.timestamp() >= notBefore);
  for (const auto& parameter : event.parameters()) {
    const std::string& name = parameter.first;
    const APMValue& value = parameter.second;
    const auto key = std::find_if(kNames.begin(), kNames.end(), [&](const auto& entry) { return entry.second == name; });
    if (key == kNames.end()) continue;  // the click time, or a number handed over
    if (!clickIDsAllowed) check(name != "zclid" && name != "xclid" && name != "srchid");
    if (const std::string* text = value.stringValue()) {
      const auto pair = pairs.find(key->first);
      check(!text->empty() && pair != pairs.end() && pair->second.string() && *pair->second.string() == *text);
    }
  }
  const auto zbraid = event.parameters().find("zbraid");
  const std::string* text = zbraid == event.parameters().end() ? nullptr : zbraid->second.stringValue();
  check(recorded.attributes.size() == (text ? 1u : 0u));
  if (text) {
    const APMUserAttribute& attribute = recorded.attributes.front();
    check(attribute.name() == "_zbraid" && attribute.value().stringValue() &&
          *attribute.value().stringValue() == *text && attribute.lastSetTimestamp() == event.timestamp());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  harness();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Harness& h = harness();
  const std::uint8_t flags = data[0];
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string link = rest.substr(0, rest.find('\n'));
  const std::string body = link.size() < rest.size() ? rest.substr(link.size() + 1) : std::string();
  const APMMeasurementDeepLinks links =
      h.links((flags & 1) ? h.oldSystem : platform::ProcessInfo::shared());
  const std::optional<std::int64_t> click =
      (flags & 2) ? std::optional<std::int64_t>(static_cast<std::int64_t>(body.size()) * 1000) : std::nullopt;
  h.delegate->takesLinks = (flags & 4) != 0;
  const double eventTime = 1.7e9 + flags;

  // A web activity gives its link back, whatever it holds.
  const auto activityLink = links.deepLinkFromUserActivity(
      {{platform::ui::kUserActivityTypeKey, plist::Value(platform::ui::kUserActivityTypeBrowsingWeb)},
       {platform::ui::kUserActivityWebpageURLKey, plist::Value(link)}});
  check(activityLink == (link.empty() ? std::nullopt : std::optional<std::string>(link)));

  // The launch link is kept exactly when it is a URL.
  links.handleStoredURLAfterAppLaunch({{platform::ui::kLaunchOptionsURLKey, plist::Value(link)}});
  const auto stored = h.preferences->stringForKey(kStoredDeepLinkKey);
  check(stored == (platform::ui::Url::parse(link) ? std::optional<std::string>(link) : std::nullopt));
  h.preferences->clearAllData();

  // The opened link.
  bool clickIDsAllowed = true;
  h.onWorkerQueue([&] {
    clickIDsAllowed = links.shouldAllowClickID(*h.controller);
    links.handleOpenURLOnWorkerQueue(*h.controller, link, click, eventTime, {});
  });
  checkCampaign(h.recorded, pairsOf(link, {}), clickIDsAllowed, eventTime);
  h.recorded.events.clear();
  h.recorded.attributes.clear();

  // The answer's deferred link, through the delegate back to the campaign.
  const std::vector<std::uint8_t> bytes(body.begin(), body.end());
  const auto info = APMMeasurementDeepLinks::deepLinkInfoFromResponseData(bytes);
  if (!info) {
    h.quiet->flush();
    return 0;
  }
  const plist::Value& deferred = info->at("deeplink");
  check(deferred.string() && platform::ui::Url::parse(*deferred.string()));
  h.onWorkerQueue([&] { links.handleDeferredDeepLinkInfo(*h.controller, *info); });
  h.mainQueue.sync([] {});
  h.onWorkerQueue([] {});
  plist::Dictionary extra{{"cis", plist::Value("ddp")}};
  for (const char* key : {"zclid", "zbraid"}) {
    if (auto found = info->find(key); found != info->end() && found->second.string()) extra.emplace(key, found->second);
  }
  if (!h.delegate->takesLinks) check(h.recorded.events.empty());
  checkCampaign(h.recorded, pairsOf(*deferred.string(), extra), clickIDsAllowed, 0);
  h.recorded.events.clear();
  h.recorded.attributes.clear();
  h.quiet->flush();
  return 0;
}
