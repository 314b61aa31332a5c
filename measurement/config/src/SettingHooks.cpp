/*
 * Connects the foundation hooks to remote settings. Each hook asks for the current configuration
 * when it is called, so it follows a later change of configuration, and gives the setting's
 * default while there is none.
 */
#include "measurement/config/SettingHooks.h"

#include "measurement/engine/ConfigSettings.h"

#include <utility>

namespace measurement {

namespace {

template <class T>
std::function<T()> reading(const std::function<std::shared_ptr<RemoteConfig>()>& current,
                           const ConfigSetting<T>& setting) {
  // The setting is captured by reference and must outlive the hook; current is copied, so the
  // caller's function object need not.
  return [current, &setting] {
    auto config = current();
    return config ? config->get(setting) : setting.defaultValue;
  };
}

}  // namespace

void bindSettingHooks(FoundationHooks& hooks, std::function<std::shared_ptr<RemoteConfig>()> current) {
  hooks.maxPublicEventParameterValueLength = reading(current, remoteSettings::maxPublicEventParameterValueLength);
  hooks.maxPublicEventParams = reading(current, remoteSettings::maxPublicEventParams);
  hooks.itemScopedCustomParameterEnabled = reading(current, remoteSettings::itemScopedCustomParameterEnabled);
  hooks.maxItemScopedCustomParameters = reading(current, remoteSettings::maxItemScopedCustomParameters);
  hooks.adIDCacheTime = reading(current, remoteSettings::adIDCacheTime);
  hooks.gateIDFAOnATTMASEnabled = reading(current, remoteSettings::gateIDFAOnATTMASEnabled);
}

}  // namespace measurement
