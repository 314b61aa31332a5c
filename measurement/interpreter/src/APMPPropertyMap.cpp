#include "measurement/interpreter/APMPPropertyMap.h"

#include "DeferredRelease.h"
#include "measurement/interpreter/APMPMarkable.h"

#include <utility>

namespace measurement::interpreter {

APMPPropertyMap::APMPPropertyMap(RuntimeStatePtr state) : state_(std::move(state)) {}

APMPPropertyMap::~APMPPropertyMap() {
  detail::DeferredRelease release;
  for (Slot& slot : slots_) release.adopt(std::move(slot.value));
}

bool APMPPropertyMap::hasName(TextView name) const {
  return index_.find(name) != index_.end();
}

const APMPRuntimeValue* APMPPropertyMap::find(TextView name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &slots_[it->second].value;
}

APMPRuntimeValue APMPPropertyMap::valueForName(TextView name) const {
  const APMPRuntimeValue* value = find(name);
  return value != nullptr ? *value : APMPRuntimeValue();
}

bool APMPPropertyMap::isNameImmutable(TextView name) const {
  auto it = index_.find(name);
  return it != index_.end() && slots_[it->second].immutable;
}

void APMPPropertyMap::setValue(TextView name, APMPRuntimeValue value, APMPError& error) {
  store(name, std::move(value), false, error);
}

void APMPPropertyMap::setImmutableValue(TextView name, APMPRuntimeValue value, APMPError& error) {
  store(name, std::move(value), true, error);
}

void APMPPropertyMap::store(TextView name, APMPRuntimeValue value, bool immutable,
                            APMPError& error) {
  if (immutable_) return;
  auto it = index_.find(name);
  if (it != index_.end()) {
    Slot& slot = slots_[it->second];
    if (slot.immutable) return;
    // The old value may be the last hold on a long chain.
    APMPRuntimeValue old = std::exchange(slot.value, std::move(value));
    slot.immutable = immutable;
    detail::DeferredRelease release;
    release.adopt(std::move(old));
    return;
  }
  if (state_ && !state_->chargeCells(1 + name.size(), error)) return;
  if (slots_.size() >= UINT32_MAX) {
    error.set(kAPMPErrorResourceLimit);
    return;
  }
  index_.emplace(Text(name), static_cast<std::uint32_t>(slots_.size()));
  slots_.push_back(Slot{Text(name), std::move(value), immutable, true});
}

void APMPPropertyMap::removeValueForName(TextView name) {
  if (immutable_) return;
  auto it = index_.find(name);
  if (it == index_.end()) return;
  Slot& slot = slots_[it->second];
  if (slot.immutable) return;
  detail::DeferredRelease release;
  release.adopt(std::move(slot.value));
  slot.live = false;
  slot.name.clear();
  index_.erase(it);
  if (slots_.size() > 16 && index_.size() < slots_.size() / 2) compact();
}

void APMPPropertyMap::compact() {
  std::vector<Slot> live;
  live.reserve(index_.size());
  for (Slot& slot : slots_)
    if (slot.live) live.push_back(std::move(slot));
  slots_ = std::move(live);
  for (std::uint32_t i = 0; i < slots_.size(); ++i) index_.find(slots_[i].name)->second = i;
}

std::vector<Text> APMPPropertyMap::allNames() const {
  std::vector<Text> names;
  names.reserve(index_.size());
  for (const Slot& slot : slots_)
    if (slot.live) names.push_back(slot.name);
  return names;
}

void APMPPropertyMap::forEach(
    const std::function<void(const Text&, const APMPRuntimeValue&)>& visit) const {
  for (const Slot& slot : slots_)
    if (slot.live) visit(slot.name, slot.value);
}

void APMPPropertyMap::clear() {
  std::vector<Slot> slots = std::move(slots_);
  slots_.clear();
  index_.clear();
  detail::DeferredRelease release;
  for (Slot& slot : slots) release.adopt(std::move(slot.value));
}

void APMPPropertyMap::traceValues(APMPTracer& tracer) const {
  for (const Slot& slot : slots_)
    if (slot.live) tracer.mark(slot.value);
}

}  // namespace measurement::interpreter
