#include "measurement/wire/NANOMessageBase.h"

#include <utility>

namespace measurement {

NANOMessageBase::NANOMessageBase(const NANOMessageType& type)
    : NANOMessageBase(type, std::make_unique<NANOMessageInfo>(type)) {}

NANOMessageBase::NANOMessageBase(const NANOMessageType& type,
                                 std::unique_ptr<NANOMessageInfo> info)
    : type_(&type), info_(std::move(info)) {}

std::optional<NANOMessageBase> NANOMessageBase::initWithMessageInfo(const NANOMessageType& type,
                                                                    const NANOMessageInfo* info) {
  if (info == nullptr) return NANOMessageBase(type);
  if (&info->type() != &type) return std::nullopt;
  return NANOMessageBase(type, std::make_unique<NANOMessageInfo>(*info));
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
  if (!info_ || !other.info_) return !info_ && !other.info_;
  return *info_ == *other.info_;
}

}  // namespace measurement
