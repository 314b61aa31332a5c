#pragma once

#include "measurement/engine/InterpreterServices.h"

#include "measurement/foundation/Error.h"

#include "measurement/wire/APMPBMessages.h"

#include "platform/foundation/Plist.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace measurement {

// What the modules of an event-editing program read of the measurement
// configuration. Both may be called from the worker queue while programs
// run, for as long as the host lives.
struct APMEventEditingSources {
  // The setting in force under a key: the configured string, or the text
  // of the number a reader has parsed it into; nothing for an unknown key.
  std::function<std::optional<std::string>(std::string_view key)> settingForKey;
  // A fresh description of the app: "platform", "package_name",
  // "vud_version" and, when known, "app_version".
  std::function<platform::plist::Dictionary()> appMetadata;
};

// Makes the hosts that run the configuration's event-editing programs. The
// interpreter provides the real one; without a factory no program runs.
class APMEventEditingFactory {
 public:
  virtual ~APMEventEditingFactory() = default;

  // A new host whose modules read `sources`; null when none can be made.
  virtual std::shared_ptr<EventEditingHost> makeHost(APMEventEditingSources sources) = 0;
  // Loads `program` into a host made here; false with `error` written when
  // the program cannot run.
  virtual bool loadProgram(EventEditingHost& host, const APMPBProgram& program, Error* error) = 0;
};

}  // namespace measurement
