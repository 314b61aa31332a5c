#pragma once

#include "EntityNotation.h"
#include "ProgramProto.h"

#include "measurement/foundation/testing/AppIdentity.h"

#include "measurement/wire/APMPBMessages.h"
#include "measurement/wire/NANOFieldAccess.h"

#include <string_view>
#include <utility>
#include <vector>

namespace measurement::testing {

// Renames every event, writes a setting and the app's platform into it, and
// logs one event beside it named after it.
inline constexpr std::string_view kRenameAndCreate = R"(
  (52 "reg" (require "internal.registerCallback") "logEvent" (require "internal.eventLogger")
      "settings" (require "internal.remoteConfig") "logger" (require "internal.logger")
      "app" (require "internal.appMetadata"))
  (reg 0 (51 "" (7 "e")
            (2 (15 "e") "setEventName" (7 "renamed_event"))
            (2 (15 "e") "setParamValue" (7 "greeting" (2 (15 "settings") "getValue" (7 "test.greeting" "none"))))
            (2 (15 "e") "setParamValue" (7 "platform" (16 (app) "platform")))
            (36 0))
       (8 "type" "edit"))
  (reg 0 (51 "" (7 "e")
            (logEvent "created_event" (2 (15 "e") "getTimestamp" (7)) (8 "source" (2 (15 "e") "getEventName" (7))))
            (2 (15 "logger") "log" (7 "created one")))
       (8 "type" "create"))
)";

// An edit callback that renames the event, then calls a method on nothing.
inline constexpr std::string_view kFailingCallback = R"(
  (52 "reg" (require "internal.registerCallback"))
  (reg 0 (51 "" (7 "e") (2 (15 "e") "setEventName" (7 "x")) (2 (45) "foo" (7)))
       (8 "type" "edit")))";

// An edit callback that reads the event and changes nothing.
inline constexpr std::string_view kEditsNothing = R"(
  (52 "reg" (require "internal.registerCallback"))
  (reg 0 (51 "" (7 "e") (2 (15 "e") "getEventName" (7)) (36 0)) (8 "type" "edit")))";

// An edit callback that keeps a fresh array of 1,048,576 slots in a global
// on every event, so the third run finds its program keeping more than a
// runtime may carry.
inline constexpr std::string_view kGrowingGlobal = R"(
  (41 "keep") (3 "keep" (7))
  (52 "reg" (require "internal.registerCallback"))
  (reg 0 (51 "" (7 "e") (41 "a") (3 "a" (7)) (43 (15 "a") 1048575 0)
                (2 (15 "keep") "push" (7 (15 "a"))) (2 (15 "e") "setEventName" (7 "grown")) (36 0))
       (8 "type" "edit")))";

inline APMPBProgram program(std::string_view notation) {
  return interpreter::testing::protoFromProgram(
      interpreter::testing::EntityNotation::parseAll(notation));
}

// A configuration of this app carrying `programs` and the setting
// "test.greeting".
inline APMPBMeasurementConfig configWith(std::vector<APMPBProgram> programs,
                                         std::string_view greeting = "hello") {
  APMPBMeasurementConfig config;
  apmProtoSetString(config, APMPBMeasurementConfig::kAppId, kAppID);
  APMPBSetting setting;
  apmProtoSetString(setting, APMPBSetting::kKey, "test.greeting");
  apmProtoSetString(setting, APMPBSetting::kValue, greeting);
  apmProtoAddMessage(config, APMPBMeasurementConfig::kSettings, std::move(setting));
  for (APMPBProgram& p : programs)
    apmProtoAddMessage(config, APMPBMeasurementConfig::kDynamicEventEditing, std::move(p));
  return config;
}

}  // namespace measurement::testing
