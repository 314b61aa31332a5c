#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/wire/NANOMessageBase.h"
#include "measurement/wire/NANOObject.h"

// Field access of the wire messages. Every accessor takes a message object
// and a field ID (the field's slot, never its tag), checks the field's kind
// word and reads or writes the slot. Misuse writes one line to the wire log
// (WireLog.h) and answers the neutral value (false, 0, 0.0 or nothing); a
// refused setter leaves the message unchanged, except apmProtoSetArray, which
// leaves the field empty. Getters answer copies; setters copy what they get.
// A message object is used by one thread at a time.
namespace measurement {

// A repeated field is always present; a single field when it holds a value.
bool apmProtoHasField(const NANOMessageBase& message, int32_t field);
// A single field becomes absent, a repeated field empty.
void apmProtoClearField(NANOMessageBase& message, int32_t field);

// Single bool fields.
bool apmProtoGetBool(const NANOMessageBase& message, int32_t field);
void apmProtoSetBool(NANOMessageBase& message, int32_t field, bool value);
// Single enum, int32 and uint32 fields (the low 32 bits of the cell).
int32_t apmProtoGetInt32(const NANOMessageBase& message, int32_t field);
void apmProtoSetInt32(NANOMessageBase& message, int32_t field, int32_t value);
// Single int64 and uint64 fields.
int64_t apmProtoGetInt64(const NANOMessageBase& message, int32_t field);
void apmProtoSetInt64(NANOMessageBase& message, int32_t field, int64_t value);
// Single double fields.
double apmProtoGetDouble(const NANOMessageBase& message, int32_t field);
void apmProtoSetDouble(NANOMessageBase& message, int32_t field, double value);

// Single string fields. The getter answers nothing for an absent field or
// bytes that are not UTF-8; an empty string is a present value. The setter
// clears the field for nothing and refuses text that is not UTF-8.
std::optional<std::string> apmProtoGetString(const NANOMessageBase& message, int32_t field);
void apmProtoSetString(NANOMessageBase& message, int32_t field,
                       std::optional<std::string_view> value);

// Single submessage fields. The getter answers a copy as an object of
// `messageClass`, nothing when the field is absent or holds another message
// (a null class is refused with a line). The setter stores a deep copy and
// refuses a submessage of another type or one without message info.
std::optional<NANOMessageBase> apmProtoGetMessage(const NANOMessageBase& message, int32_t field,
                                                  const NANOMessageType* messageClass);
void apmProtoSetMessage(NANOMessageBase& message, int32_t field,
                        const NANOMessageBase& submessage);

// Repeated fields as objects: numbers for bool, enum, integer, float and
// double elements (each of the field's own type), strings, data, or message
// objects of `elementClass`. Elements that do not convert (text that is not
// UTF-8, messages of another class) are left out. Answers nothing for a
// single field.
std::optional<std::vector<NANOObject>> apmProtoGetArray(const NANOMessageBase& message,
                                                        int32_t field,
                                                        const NANOMessageType* elementClass);
// Replaces the field's elements with `array` (nothing empties the field). The
// first element that does not fit the field is refused with a line and leaves
// the field empty.
void apmProtoSetArray(NANOMessageBase& message, int32_t field,
                      const std::optional<std::vector<NANOObject>>& array);

// Appends `element` to a repeated message field (a deep copy, or the element
// itself when moved in). An element of another message, or one without
// message info, is refused with a line and leaves the field unchanged.
bool apmProtoAddMessage(NANOMessageBase& message, int32_t field, const NANOMessageBase& element);
bool apmProtoAddMessage(NANOMessageBase& message, int32_t field, NANOMessageBase&& element);

// Converts a string object into a string record. Nothing answers true and
// leaves the record alone; another object, or text that is not UTF-8,
// answers false and leaves it alone.
bool apmProtoObjectToValue(const NANOObject* object, std::string& record);
// Copies a data object into a bytes record, with the same rules.
bool apmProtoDataToBytes(const NANOObject* object, std::string& record);

// Value functions on one slot or record. A null target prints a line and
// does nothing else. A cell that exists is overwritten in place.
void apmProtoFreeArray(NANOArray* array);
void apmProtoFreeString(std::string* record);
// Stores the value's low 32 bits, zero-extended.
void apmProtoAllocBool(NANOSlot* slot, bool value);
void apmProtoAllocUInt32(NANOSlot* slot, uint32_t value);
void apmProtoAllocUInt64(NANOSlot* slot, uint64_t value);
void apmProtoAllocFloat(NANOSlot* slot, float value);
void apmProtoAllocDouble(NANOSlot* slot, double value);
void apmProtoCopyString(NANOSlot* slot, const char* bytes, std::size_t length);

}  // namespace measurement
