/*
 * Copies runtime entities, instructions and activities into wire messages, recursing through the
 * arguments and keeping the order of lists.
 */
#pragma once

// Wire programs from plain ones, for tests that feed the configuration's
// form: the reverse of the adapter, field by field.

#include "measurement/interpreter/RuntimeEntity.h"

#include "measurement/wire/APMPBMessages.h"
#include "measurement/wire/NANOFieldAccess.h"

#include <vector>

namespace measurement::interpreter::testing {

// Sets only the fields the entity has, so a missing type, name or value stays missing on the wire
// and malformed entities survive the trip. Recursion goes as deep as the argument tree.
inline APMPBRuntimeEntity protoFromEntity(const RuntimeEntity& entity) {
  using E = APMPBRuntimeEntity;
  E proto;
  // The plain type is wider than the wire field, so only values that fit 32 bits come through
  // unchanged.
  if (entity.type) apmProtoSetInt32(proto, E::kType, static_cast<std::int32_t>(*entity.type));
  if (entity.commandName) apmProtoSetString(proto, E::kFunctionName, *entity.commandName);
  if (entity.stringValue) apmProtoSetString(proto, E::kStringValue, *entity.stringValue);
  if (entity.boolValue) apmProtoSetBool(proto, E::kBoolValue, *entity.boolValue);
  if (entity.doubleValue) apmProtoSetDouble(proto, E::kNumberValue, *entity.doubleValue);
  for (const RuntimeEntity& argument : entity.arguments)
    apmProtoAddMessage(proto, E::kValue, protoFromEntity(argument));
  return proto;
}

inline APMPBProgram protoFromProgram(const std::vector<RuntimeEntity>& instructions,
                                     const std::vector<RuntimeActivity>& activities = {}) {
  APMPBProgram program;
  for (const RuntimeEntity& entity : instructions)
    apmProtoAddMessage(program, APMPBProgram::kInstructions, protoFromEntity(entity));
  // With no activities the field stays unset instead of holding an empty list. The adapter test
  // relies on this to check that an absent message reads as none.
  if (!activities.empty()) {
    APMPBOgtActivities list;
    for (const RuntimeActivity& activity : activities) {
      APMPBOgtActivity proto;
      apmProtoSetString(proto, APMPBOgtActivity::kName, activity.name);
      for (const RuntimeEntity& entity : activity.data)
        apmProtoAddMessage(proto, APMPBOgtActivity::kData, protoFromEntity(entity));
      apmProtoAddMessage(list, APMPBOgtActivities::kActivities, std::move(proto));
    }
    apmProtoSetMessage(program, APMPBProgram::kActivities, list);
  }
  return program;
}

}  // namespace measurement::interpreter::testing
