#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "measurement/wire/NANOMessageInfo.h"
#include "measurement/wire/NANOMessageType.h"

namespace measurement {

// The functions of one message type that a message object hands out. Each
// answers false for a null message info.
// Sets `info` up as an empty message of the type, whatever it held before.
using NANOInitMessageInfoFn = std::function<bool(NANOMessageInfo* info)>;
// Frees one field of `info`, a message info of the type: a single field
// becomes absent, a repeated field empty. An unknown field ID writes a line
// and answers false; a message info of another type answers false.
using NANODeallocMessageFieldFn = std::function<bool(NANOMessageInfo* info, int32_t field)>;
// Replaces what `destination` holds with a deep copy of `source`, a message
// info of the type; a source of another type answers false and changes
// nothing.
using NANOCopyMessageInfoFn =
    std::function<bool(NANOMessageInfo* destination, const NANOMessageInfo* source)>;

// A message object: owns one message info of its message type. Copies are
// deep. A moved-from object has no message info; the accessors then refuse
// it with their "hasn't been initialized" lines. The 42 APMPB classes derive
// from it and only fix the type.
class NANOMessageBase {
 public:
  // An empty message of `type`.
  explicit NANOMessageBase(const NANOMessageType& type);

  // A message of `type` holding a deep copy of `info`, or an empty one for a
  // null `info`. Answers nothing when `info` belongs to another message.
  static std::optional<NANOMessageBase> initWithMessageInfo(const NANOMessageType& type,
                                                            const NANOMessageInfo* info);
  // A message of `type` decoded from `data` (no bytes give an empty message),
  // or nothing when the bytes do not decode.
  static std::optional<NANOMessageBase> initWithBuffer(const NANOMessageType& type,
                                                       std::span<const uint8_t> data);

  NANOMessageBase(const NANOMessageBase& other);
  NANOMessageBase& operator=(const NANOMessageBase& other);
  NANOMessageBase(NANOMessageBase&& other) noexcept = default;
  NANOMessageBase& operator=(NANOMessageBase&& other) noexcept = default;
  ~NANOMessageBase();

  // The message's schema name, for example "MeasurementBundle"; static.
  const char* messageID() const { return type_->name; }
  const NANOMessageType& messageType() const { return *type_; }
  // Null only after the object was moved from. Callers may read and change
  // the message info but never replace or free it.
  NANOMessageInfo* messageInfo() { return info_.get(); }
  const NANOMessageInfo* messageInfo() const { return info_.get(); }

  NANOInitMessageInfoFn initMessageInfoFn() const;
  NANODeallocMessageFieldFn deallocMessageFieldFn() const;
  NANOCopyMessageInfoFn copyMessageInfoFn() const;

  // The encoded message (empty for a message with nothing present), or
  // nothing when it cannot be encoded or has no message info.
  std::optional<std::vector<uint8_t>> protoBuffer() const;

  bool operator==(const NANOMessageBase& other) const;

 protected:
  // Precondition: `info` is null or a message info of `type`.
  NANOMessageBase(const NANOMessageType& type, std::unique_ptr<NANOMessageInfo> info);

 private:
  const NANOMessageType* type_;
  std::unique_ptr<NANOMessageInfo> info_;
};

}  // namespace measurement
