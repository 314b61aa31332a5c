/*
 * Turns a program in its wire form into plain entities and activities, and can test beforehand
 * whether it is small enough. Both jobs read the message infos through the same small slot
 * readers, and a field that is absent or holds another type is treated as missing rather than as
 * an error. The test walks nested arguments with an explicit list, while the conversion calls
 * itself for each level and applies no limit of its own. A caller that needs the limits therefore
 * has to run the test first.
 */
#include "measurement/interpreter/RuntimeProgramAdapter.h"

#include "measurement/interpreter/RuntimeState.h"

#include "platform/foundation/Utf8.h"

#include <string>
#include <variant>
#include <vector>

namespace measurement::interpreter {

namespace {

// The wire layer's own getters answer copies of whole subtrees; the walk
// reads the message infos in place instead, so a deep tree is read once.
const NANOSlot* presentSlot(const NANOMessageInfo& info, std::int32_t field) {
  // An unset field holds monostate; answering null for it keeps it distinct from a field set to
  // zero or to an empty string.
  const NANOSlot& slot = info.slot(field);
  return std::holds_alternative<std::monostate>(slot) ? nullptr : &slot;
}

// Answers nothing for an absent field, while a present empty string stays an empty string. Bytes
// that fail the UTF-8 check go through wellFormed first.
std::optional<std::string> textAt(const NANOMessageInfo& info, std::int32_t field) {
  const NANOSlot* slot = presentSlot(info, field);
  const auto* bytes = slot ? std::get_if<std::string>(slot) : nullptr;
  if (!bytes) return std::nullopt;
  if (platform::utf8::isValid(*bytes)) return *bytes;
  return platform::utf8::wellFormed(*bytes);
}

// Needs no presentSlot, since get_if on an unset slot already gives null. Callers take null as an
// empty list.
const std::vector<NANOMessageInfo>* messagesAt(const NANOMessageInfo& info, std::int32_t field) {
  const auto* array = std::get_if<NANOArray>(&info.slot(field));
  return array ? std::get_if<std::vector<NANOMessageInfo>>(array) : nullptr;
}

RuntimeEntity entityFromInfo(const NANOMessageInfo& info) {
  using E = APMPBRuntimeEntity;
  RuntimeEntity entity;
  if (const NANOSlot* type = presentSlot(info, E::kType)) {
    if (const auto* cell = std::get_if<std::uint64_t>(type)) entity.type = *cell;
  }
  entity.commandName = textAt(info, E::kFunctionName);
  entity.stringValue = textAt(info, E::kStringValue);
  if (const NANOSlot* flag = presentSlot(info, E::kBoolValue)) {
    // The wire cell is an integer, so 2 reads as true just as 1 does.
    if (const auto* cell = std::get_if<std::uint64_t>(flag)) entity.boolValue = *cell != 0;
  }
  if (const NANOSlot* number = presentSlot(info, E::kNumberValue)) {
    if (const auto* value = std::get_if<double>(number)) entity.doubleValue = *value;
  }
  if (const auto* arguments = messagesAt(info, E::kValue)) {
    entity.arguments.reserve(arguments->size());
    for (const NANOMessageInfo& argument : *arguments)
      entity.arguments.push_back(entityFromInfo(argument));
  }
  return entity;
}

std::vector<RuntimeEntity> entitiesAt(const NANOMessageInfo& info, std::int32_t field) {
  std::vector<RuntimeEntity> entities;
  if (const auto* list = messagesAt(info, field)) {
    entities.reserve(list->size());
    for (const NANOMessageInfo& element : *list) entities.push_back(entityFromInfo(element));
  }
  return entities;
}

// Counts the bytes as they arrived, before textAt passes any through wellFormed.
std::uint64_t bytesAt(const NANOMessageInfo& info, std::int32_t field) {
  const NANOSlot* slot = presentSlot(info, field);
  const auto* bytes = slot ? std::get_if<std::string>(slot) : nullptr;
  return bytes ? bytes->size() : 0;
}

}  // namespace

// Both counters run on across the instructions and the activities, so the limits hold for the
// program as a whole. A program without a message info passes, and error is set only when the
// answer is false.
bool programWithinLimits(const APMPBProgram& program, APMPError& error) {
  using E = APMPBRuntimeEntity;
  const NANOMessageInfo* info = program.messageInfo();
  if (!info) return true;
  std::uint64_t entities = 0;
  std::uint64_t textBytes = 0;
  std::vector<const NANOMessageInfo*> pending;
  // Each list walked with a list of its own, no longer than the bound.
  auto within = [&](const std::vector<NANOMessageInfo>* list) {
    if (!list) return true;
    pending.clear();
    for (const NANOMessageInfo& entity : *list) {
      // The sum is every entity found so far, visited or waiting. With a limit of 3, two found let
      // this one in as the third; three found refuse it.
      if (entities + pending.size() >= RuntimeLimits::kMaxProgramEntities) return false;
      pending.push_back(&entity);
    }
    while (!pending.empty()) {
      const NANOMessageInfo& entity = *pending.back();
      pending.pop_back();
      ++entities;
      textBytes += bytesAt(entity, E::kFunctionName) + bytesAt(entity, E::kStringValue);
      if (textBytes > RuntimeLimits::kMaxProgramTextBytes) return false;
      if (const auto* arguments = messagesAt(entity, E::kValue)) {
        // The popped entity is already in the count. Testing the whole argument list before
        // pushing keeps pending bounded: with a limit of 3, one visited and none waiting, two
        // arguments fit and three do not.
        if (entities + pending.size() + arguments->size() > RuntimeLimits::kMaxProgramEntities)
          return false;
        for (const NANOMessageInfo& argument : *arguments) pending.push_back(&argument);
      }
    }
    return true;
  };
  bool fits = within(messagesAt(*info, APMPBProgram::kInstructions));
  const NANOSlot* activities = presentSlot(*info, APMPBProgram::kActivities);
  const auto* submessage = activities ? std::get_if<NANOSubmessage>(activities) : nullptr;
  if (fits && submessage) {
    if (const auto* list = messagesAt(submessage->info(), APMPBOgtActivities::kActivities)) {
      for (const NANOMessageInfo& activity : *list) {
        textBytes += bytesAt(activity, APMPBOgtActivity::kName);
        // Once fits is false, the && skips within and no further data is walked.
        fits = fits && textBytes <= RuntimeLimits::kMaxProgramTextBytes &&
               within(messagesAt(activity, APMPBOgtActivity::kData));
      }
    }
  }
  if (fits) return true;
  error.set(kAPMPErrorResourceLimit);
  return false;
}

RuntimeEntity runtimeEntityFromProto(const APMPBRuntimeEntity& entity) {
  const NANOMessageInfo* info = entity.messageInfo();
  return info ? entityFromInfo(*info) : RuntimeEntity();
}

RuntimeProgram runtimeProgramFromProto(const APMPBProgram& program) {
  RuntimeProgram plain;
  const NANOMessageInfo* info = program.messageInfo();
  if (!info) return plain;
  plain.instructions = entitiesAt(*info, APMPBProgram::kInstructions);
  // An absent activities message reads as an empty list.
  const NANOSlot* activities = presentSlot(*info, APMPBProgram::kActivities);
  const auto* submessage = activities ? std::get_if<NANOSubmessage>(activities) : nullptr;
  if (!submessage) return plain;
  if (const auto* list = messagesAt(submessage->info(), APMPBOgtActivities::kActivities)) {
    for (const NANOMessageInfo& element : *list) {
      RuntimeActivity activity;
      // An activity without a name is kept, with an empty one.
      activity.name = textAt(element, APMPBOgtActivity::kName).value_or("");
      activity.data = entitiesAt(element, APMPBOgtActivity::kData);
      plain.activities.push_back(std::move(activity));
    }
  }
  return plain;
}

}  // namespace measurement::interpreter
