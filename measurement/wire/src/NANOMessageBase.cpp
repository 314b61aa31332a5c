/*
 * Pairs a message type with an owned tree of field values, and builds such pairs from a type
 * alone, from existing values or from encoded bytes. Types are compared by address, so two
 * descriptors with equal contents still count as different. Copies are deep, so changing one
 * message leaves its copy alone. The function getters hand out callables that work on the values
 * passed to them, not on the message they came from.
 */
#include "measurement/wire/NANOMessageBase.h"

#include <utility>

#include "measurement/wire/NANOCodec.h"

namespace measurement {

NANOMessageBase::NANOMessageBase(const NANOMessageType& type)
    : NANOMessageBase(type, std::make_unique<NANOMessageInfo>(type)) {}

NANOMessageBase::NANOMessageBase(const NANOMessageType& type,
                                 std::unique_ptr<NANOMessageInfo> info)
    : type_(&type), info_(std::move(info)) {}

std::optional<NANOMessageBase> NANOMessageBase::initWithMessageInfo(const NANOMessageType& type,
                                                                    const NANOMessageInfo* info) {
  if (info == nullptr) return NANOMessageBase(type);
  // Copying values of another type would leave type_ and the slots describing different layouts.
  if (&info->type() != &type) return std::nullopt;
  return NANOMessageBase(type, std::make_unique<NANOMessageInfo>(*info));
}

std::optional<NANOMessageBase> NANOMessageBase::initWithBuffer(const NANOMessageType& type,
                                                               std::span<const uint8_t> data) {
  auto info = apmProtoDecodeMessage(type, data);
  if (!info) return std::nullopt;
  return NANOMessageBase(type, std::make_unique<NANOMessageInfo>(std::move(*info)));
}

// Captures the descriptor pointer, not this, so the callable stays usable after the message is
// gone, as long as the descriptor lives.
NANOInitMessageInfoFn NANOMessageBase::initMessageInfoFn() const {
  return [type = type_](NANOMessageInfo* info) {
    if (info == nullptr) return false;
    *info = NANOMessageInfo(*type);
    return true;
  };
}

NANODeallocMessageFieldFn NANOMessageBase::deallocMessageFieldFn() const {
  return [type = type_](NANOMessageInfo* info, int32_t field) {
    return info != nullptr && &info->type() == type && info->deallocField(field);
  };
}

NANOCopyMessageInfoFn NANOMessageBase::copyMessageInfoFn() const {
  return [type = type_](NANOMessageInfo* destination, const NANOMessageInfo* source) {
    // The type check covers the source alone: the assignment replaces the destination's type along
    // with its slots.
    if (destination == nullptr || source == nullptr || &source->type() != type) return false;
    *destination = *source;
    return true;
  };
}

std::optional<std::vector<uint8_t>> NANOMessageBase::protoBuffer() const {
  if (!info_) return std::nullopt;
  return apmProtoEncodeMessage(*info_);
}

NANOMessageBase::NANOMessageBase(const NANOMessageBase& other)
    : type_(other.type_),
      info_(other.info_ ? std::make_unique<NANOMessageInfo>(*other.info_) : nullptr) {}

NANOMessageBase& NANOMessageBase::operator=(const NANOMessageBase& other) {
  if (this != &other) {
    type_ = other.type_;
    info_ = other.info_ ? std::make_unique<NANOMessageInfo>(*other.info_) : nullptr;
  }
  return *this;
}

NANOMessageBase::~NANOMessageBase() = default;

bool NANOMessageBase::operator==(const NANOMessageBase& other) const {
  if (type_ != other.type_) return false;
  // Two messages without info are equal; one with and one without are not.
  if (!info_ || !other.info_) return !info_ && !other.info_;
  return *info_ == *other.info_;
}

}  // namespace measurement
