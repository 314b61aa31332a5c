#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "measurement/wire/NANOMessageType.h"

namespace measurement {

class NANOMessageInfo;

// Elements of a repeated field. Which alternative a field holds follows from
// its kind word: one 64-bit cell per element for bool, enum and the integer
// types, a float or double per element, the bytes of each string or bytes
// value, or one message info per submessage.
using NANOArray = std::variant<std::vector<uint64_t>, std::vector<float>, std::vector<double>,
                               std::vector<std::string>, std::vector<NANOMessageInfo>>;

// Owns the message info of a single submessage field; copies are deep.
class NANOSubmessage {
 public:
  explicit NANOSubmessage(NANOMessageInfo info);
  NANOSubmessage(const NANOSubmessage& other);
  NANOSubmessage& operator=(const NANOSubmessage& other);
  NANOSubmessage(NANOSubmessage&&) noexcept = default;
  NANOSubmessage& operator=(NANOSubmessage&&) noexcept = default;
  ~NANOSubmessage();

  NANOMessageInfo& info() { return *info_; }
  const NANOMessageInfo& info() const { return *info_; }
  bool operator==(const NANOSubmessage& other) const;

 private:
  std::unique_ptr<NANOMessageInfo> info_;
};

// One field's value. A single field is absent (monostate) or holds its value:
// a 64-bit cell for bool, enum, int32 and uint32 (the value's low 32 bits,
// zero-extended) and for int64 and uint64, a float, a double, the bytes of a
// string or bytes value, or a submessage. A repeated field always holds its
// (possibly empty) array.
using NANOSlot = std::variant<std::monostate, uint64_t, float, double, std::string,
                              NANOSubmessage, NANOArray>;

// The in-memory form of one wire message: one slot per field, in slot order.
// It owns everything its slots hold; copies are deep. A moved-from message
// info has no slots and serves as "not initialised".
class NANOMessageInfo {
 public:
  // An empty message: single fields absent, repeated fields empty.
  explicit NANOMessageInfo(const NANOMessageType& type);

  NANOMessageInfo(const NANOMessageInfo&) = default;
  NANOMessageInfo& operator=(const NANOMessageInfo&) = default;
  NANOMessageInfo(NANOMessageInfo&& other) noexcept;
  NANOMessageInfo& operator=(NANOMessageInfo&& other) noexcept;
  ~NANOMessageInfo();

  const NANOMessageType& type() const { return *type_; }
  const char* name() const { return type_->name; }
  std::span<const int32_t> kinds() const { return type_->kindWords(); }
  int32_t kind(int32_t field) const { return type_->kinds[field]; }

  // Empty only after the message info was moved from.
  std::span<NANOSlot> slots() { return slots_; }
  std::span<const NANOSlot> slots() const { return slots_; }
  // Precondition: `field` is a slot of this message.
  NANOSlot& slot(int32_t field) { return slots_[static_cast<std::size_t>(field)]; }
  const NANOSlot& slot(int32_t field) const { return slots_[static_cast<std::size_t>(field)]; }

  // Frees one field: a single field becomes absent, a repeated field empty.
  // An unknown field ID prints a line and answers false.
  bool deallocField(int32_t field);

  bool operator==(const NANOMessageInfo& other) const;

 private:
  const NANOMessageType* type_;
  std::vector<NANOSlot> slots_;
};

// The empty array a repeated field of this kind holds.
NANOArray emptyArrayForKind(int32_t kind);

}  // namespace measurement
