#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "measurement/wire/NANOFieldAccess.h"
#include "measurement/wire/NANOMessageBase.h"

namespace measurement {

// Base of the APMPB message classes: a message object whose type is fixed at
// compile time. `Derived` is the class itself.
template <class Derived, const NANOMessageType& Type>
class NANOMessage : public NANOMessageBase {
 public:
  static const NANOMessageType& descriptor() { return Type; }

  // An empty message.
  NANOMessage() : NANOMessageBase(Type) {}

  // A deep copy of `info`, or an empty message for null; nothing when `info`
  // belongs to another message. The caller keeps `info`.
  static std::optional<Derived> initWithMessageInfo(const NANOMessageInfo* info) {
    return fromMessage(NANOMessageBase::initWithMessageInfo(Type, info));
  }
  // Decodes one message; no bytes give an empty message, bytes that do not
  // decode give nothing (the decoder has written why).
  static std::optional<Derived> initWithBuffer(std::span<const uint8_t> data) {
    return fromMessage(NANOMessageBase::initWithBuffer(Type, data));
  }
  // Takes over a message object of this type; nothing for another type.
  static std::optional<Derived> fromMessage(std::optional<NANOMessageBase> message) {
    if (!message || &message->messageType() != &Type) return std::nullopt;
    Derived derived;
    static_cast<NANOMessageBase&>(derived) = std::move(*message);
    return derived;
  }
};

// Typed forms of the submessage and array accessors for the message classes.

template <class T>
std::optional<T> apmProtoGetMessage(const NANOMessageBase& message, int32_t field) {
  return T::fromMessage(apmProtoGetMessage(message, field, &T::descriptor()));
}

// The elements of a repeated message field as objects of T (elements of
// another message are left out); empty when the field is not a repeated field.
template <class T>
std::vector<T> apmProtoGetMessageArray(const NANOMessageBase& message, int32_t field) {
  std::vector<T> elements;
  auto objects = apmProtoGetArray(message, field, &T::descriptor());
  if (!objects) return elements;
  elements.reserve(objects->size());
  for (NANOObject& object : *objects) {
    if (auto element = T::fromMessage(std::get<NANOMessageBase>(std::move(object)))) {
      elements.push_back(std::move(*element));
    }
  }
  return elements;
}

}  // namespace measurement
