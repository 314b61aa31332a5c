/*
 * Stores a message's values as one slot per field, laid out by the type's descriptor. Repeated
 * fields start as an empty array of the matching element type, and deallocField brings a slot back
 * to its empty state. Submessages are held through a pointer and copied deeply, so a nested value
 * belongs to one parent. A moved-from info keeps its type but has no slots.
 */
#include "measurement/wire/NANOMessageInfo.h"

#include <utility>

#include "WireTexts.h"
#include "measurement/wire/WireLog.h"

namespace measurement {

NANOSubmessage::NANOSubmessage(NANOMessageInfo info)
    : info_(std::make_unique<NANOMessageInfo>(std::move(info))) {}

NANOSubmessage::NANOSubmessage(const NANOSubmessage& other)
    : info_(std::make_unique<NANOMessageInfo>(*other.info_)) {}

NANOSubmessage& NANOSubmessage::operator=(const NANOSubmessage& other) {
  if (this != &other) info_ = std::make_unique<NANOMessageInfo>(*other.info_);
  return *this;
}

NANOSubmessage::~NANOSubmessage() = default;

bool NANOSubmessage::operator==(const NANOSubmessage& other) const {
  return *info_ == *other.info_;
}

// Bool, integer and enum kinds fall through to the last line and share 64-bit cells.
NANOArray emptyArrayForKind(int32_t kind) {
  if (kind & NANOKindFloat) return std::vector<float>{};
  if (kind & NANOKindDouble) return std::vector<double>{};
  if (kind & (NANOKindString | NANOKindBytes)) return std::vector<std::string>{};
  if (kind & NANOKindMessage) return std::vector<NANOMessageInfo>{};
  return std::vector<uint64_t>{};
}

NANOMessageInfo::NANOMessageInfo(const NANOMessageType& type)
    : type_(&type), slots_(static_cast<std::size_t>(type.fieldCount)) {
  for (int32_t field = 0; field < type.fieldCount; ++field) {
    if (type.kinds[field] & NANOKindRepeated) slot(field) = emptyArrayForKind(type.kinds[field]);
  }
}

NANOMessageInfo::NANOMessageInfo(NANOMessageInfo&& other) noexcept
    : type_(other.type_), slots_(std::move(other.slots_)) {
  other.slots_.clear();
}

NANOMessageInfo& NANOMessageInfo::operator=(NANOMessageInfo&& other) noexcept {
  if (this != &other) {
    type_ = other.type_;
    slots_ = std::move(other.slots_);
    // Move assignment leaves a vector valid but unspecified; clearing it guarantees the empty
    // state that deallocField checks for.
    other.slots_.clear();
  }
  return *this;
}

NANOMessageInfo::~NANOMessageInfo() = default;

bool NANOMessageInfo::deallocField(int32_t field) {
  if (!type_->hasSlot(field) || slots_.empty()) {
    wireLogf(texts::kUnknownFieldDealloc, name(), field);
    return false;
  }
  NANOSlot& value = slot(field);
  if (!(kind(field) & NANOKindRepeated)) {
    value = std::monostate{};
  } else if (auto* array = std::get_if<NANOArray>(&value)) {
    // Drops the elements but keeps the array's element type, so the slot still fits its field's
    // kind.
    std::visit([](auto& elements) { elements.clear(); }, *array);
  }
  return true;
}

bool NANOMessageInfo::operator==(const NANOMessageInfo& other) const {
  return type_ == other.type_ && slots_ == other.slots_;
}

}  // namespace measurement
