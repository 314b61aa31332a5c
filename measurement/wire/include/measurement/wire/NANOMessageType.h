#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// nanopb's message descriptor; only the codec looks inside it.
struct pb_msgdesc_s;

namespace measurement {

// Kind word of a field: exactly one cardinality bit and exactly one type bit.
inline constexpr int32_t NANOKindSingle = 0x2;
inline constexpr int32_t NANOKindRepeated = 0x8;
inline constexpr int32_t NANOKindBool = 0x20;
inline constexpr int32_t NANOKindEnum = 0x40;
inline constexpr int32_t NANOKindInt32 = 0x80;
inline constexpr int32_t NANOKindUInt32 = 0x100;
inline constexpr int32_t NANOKindInt64 = 0x200;
inline constexpr int32_t NANOKindUInt64 = 0x400;
inline constexpr int32_t NANOKindFloat = 0x800;
inline constexpr int32_t NANOKindDouble = 0x1000;
inline constexpr int32_t NANOKindString = 0x2000;
inline constexpr int32_t NANOKindMessage = 0x4000;
inline constexpr int32_t NANOKindBytes = 0x8000;

// Mask of every type bit.
inline constexpr int32_t NANOKindTypeMask = 0xFFE0;

struct NANOMessageType;

// One field of a message, in slot order.
struct NANOFieldInfo {
  const char* name;
  int32_t tag;
  // Element or submessage type of a message field; null otherwise.
  const NANOMessageType* messageType;
  // Where the field sits in the message's nanopb structure: the member itself
  // and, for fields that travel in the structure, its presence flag (-1 for
  // fields that travel through a callback).
  uint16_t nanopbOffset;
  int16_t nanopbHasOffset;
};

// Static description of one wire message: its name, its kind words and fields
// in slot order, and the nanopb structure that carries it on the wire. One
// object per message, generated from the schema; never copied or freed.
struct NANOMessageType {
  const char* name;
  int32_t fieldCount;
  const int32_t* kinds;
  const NANOFieldInfo* fields;
  // Slot of each tag from 0 to largestTag, -1 where the schema has no field.
  const int16_t* slotForTagTable;
  int32_t largestTag;
  // Null for types that have no wire form (tests build such types).
  const pb_msgdesc_s* nanopb;
  std::size_t nanopbSize;

  std::span<const int32_t> kindWords() const { return {kinds, static_cast<std::size_t>(fieldCount)}; }
  std::span<const NANOFieldInfo> fieldInfos() const {
    return {fields, static_cast<std::size_t>(fieldCount)};
  }
  bool hasSlot(int32_t slot) const { return slot >= 0 && slot < fieldCount; }
  // -1 when the message has no field with this tag.
  int32_t slotForTag(uint32_t tag) const {
    return tag <= static_cast<uint32_t>(largestTag) ? slotForTagTable[tag] : -1;
  }
};

// Every message of the measurement protocol, in schema order.
std::span<const NANOMessageType* const> allMessageTypes();

// The message type with this schema name, or null.
const NANOMessageType* messageTypeNamed(std::string_view name);

}  // namespace measurement
