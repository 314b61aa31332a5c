/*
 * Decides which origins, events, parameters and user properties may pass through the connector.
 * The answers come from fixed name sets, two regular expressions and a few special cases, and
 * depend only on the arguments. Logging works by blocklists, so unknown names pass, while
 * listening works by an allowlist, so unknown origins are refused. All comparisons are
 * case-sensitive.
 */
#include "measurement/engine/ZIZConnectorUtils.h"

#include "measurement/foundation/APMNameTables.h"

#include "platform/foundation/NoDestructor.h"
#include "platform/text/Regex.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace measurement {

namespace {

using Names = ZIZConnectorUtils::Names;

constexpr std::string_view kLifetimeNameProperty = "_ln";

const std::vector<platform::text::Regex>& compiledUserPropertyPatterns() {
  // Compiled once, on first use. NoDestructor keeps the patterns usable by code that still runs
  // while the program exits.
  static const platform::NoDestructor<std::vector<platform::text::Regex>> patterns([] {
    std::vector<platform::text::Regex> compiled;
    for (const auto& pattern : ZIZConnectorUtils::blocklistedUserPropertyPatterns()) {
      // The patterns are fixed texts of this file; one that does not compile
      // is a programming error the tests catch.
      if (auto regex = platform::text::Regex::compile(pattern)) compiled.push_back(*regex);
    }
    return compiled;
  }());
  return *patterns;
}

bool matchesBlocklistedPattern(std::string_view name) {
  return std::ranges::any_of(compiledUserPropertyPatterns(), [name](const auto& regex) {
    auto result = regex.find(name);
    // A search that cannot finish refuses the name rather than letting it
    // through unchecked.
    return result.found() || result.failed();
  });
}

}  // namespace

const Names& ZIZConnectorUtils::allowedListenerOrigins() {
  static const Names names{"ziam", "crash", "clx"};
  return names;
}

const Names& ZIZConnectorUtils::blocklistedOrigins() {
  static const Names names{"auto", "app", "am"};
  return names;
}

const Names& ZIZConnectorUtils::blocklistedEventNames() {
  static const Names names{"_e", "_f", "_iap", "_s", "_au"};
  return names;
}

const Names& ZIZConnectorUtils::blocklistedParameters() {
  static const Names names{"_r", "_dbg"};
  return names;
}

const Names& ZIZConnectorUtils::blocklistedUserProperties() {
  static const Names names{"_fot", "_ln", "_id", "_fi", "_lte", "_sid", "_sno"};
  return names;
}

const Names& ZIZConnectorUtils::blocklistedUserPropertyPatterns() {
  // Anchored at both ends, so only whole names match: "_ltv_USD" is blocked and "_ltv_usd" is not;
  // "_cc3" is blocked and "_cc6" is not.
  static const Names names{"^_ltv_[A-Z]{3}$", "^_cc[1-5]{1}$"};
  return names;
}

const Names& ZIZConnectorUtils::hiddenEventNames() {
  static const Names names{
      "_xa",   "_xu", "_aq",      "_aa",        "_ai",           "_ac",          "campaign_details",
      "_iapx", "_ug", "_exp_set", "_exp_clear", "_exp_activate", "_exp_timeout", "_exp_expire"};
  return names;
}

bool ZIZConnectorUtils::isOriginAllowed(std::string_view origin) {
  return !blocklistedOrigins().contains(origin);
}

bool ZIZConnectorUtils::isAppOrigin(std::string_view origin) {
  if (!origin.starts_with(kOriginApp)) return false;
  // Accepts kOriginApp itself or kOriginApp followed by '+' and more; any other longer name is
  // refused. The size test comes first, so the index stays inside the text.
  return origin.size() == kOriginApp.size() || origin[kOriginApp.size()] == '+';
}

bool ZIZConnectorUtils::isListenerOriginAllowed(std::string_view origin) {
  return allowedListenerOrigins().contains(origin);
}

bool ZIZConnectorUtils::isEventNameAllowedForListeners(std::string_view name) {
  return !hiddenEventNames().contains(name);
}

bool ZIZConnectorUtils::shouldLogEventWithName(std::string_view name,
                                               const RawParameters& parameters) {
  // One blocked parameter refuses the whole event; it is not stripped from it.
  if (name.empty() || blocklistedEventNames().contains(name)) return false;
  return std::ranges::none_of(blocklistedParameters(), [&parameters](const std::string& blocked) {
    return parameters.contains(blocked);
  });
}

bool ZIZConnectorUtils::isUserPropertyAllowed(std::string_view name, std::string_view origin) {
  if (name.empty()) return false;
  // Has to come before the blocklist, which contains this name too: "_ln" passes for "zcm" and
  // "ziam" and is refused for "clx".
  if (name == kLifetimeNameProperty) return origin == "zcm" || origin == "ziam";
  if (blocklistedUserProperties().contains(name)) return false;
  return !matchesBlocklistedPattern(name);
}

bool ZIZConnectorUtils::isUserPropertyAllowedForQuery(std::string_view name) {
  if (name.empty()) return false;
  // Stricter than the rule for setting: an underscore name missing from the blocklist can be set
  // but is not handed out.
  return name == kUserPropertyFirstOpenTime || !name.starts_with('_');
}

}  // namespace measurement
