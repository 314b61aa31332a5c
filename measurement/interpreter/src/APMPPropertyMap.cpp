/*
 * A property table that keeps insertion order. The sorted index maps a name to a slot number, and
 * the slot holds the value and an iterator back to its index entry. Removal leaves a dead slot
 * behind until compact closes the gaps, so loops over slots must test live. Name comparisons are
 * metered and charged as text work in the overloads that take an error. Values that leave the
 * table go through DeferredRelease, since one may be the last hold on a long chain.
 */
#include "measurement/interpreter/APMPPropertyMap.h"

#include "DeferredRelease.h"
#include "measurement/interpreter/APMPMarkable.h"

#include <utility>

namespace measurement::interpreter {

namespace {
// The index calls its comparator without any extra argument, so the counter reaches it through
// this pointer. Each thread has its own, and null sends the count to a throwaway.
thread_local std::uint64_t* tNameMeter = nullptr;
}  // namespace

bool NameOrder::operator()(TextView a, TextView b) const {
  std::uint64_t ignored = 0;
  return compareText(a, b, tNameMeter != nullptr ? *tNameMeter : ignored) < 0;
}

// Meters nest: each one remembers the counter it replaced and restores it on destruction. They
// must therefore end in reverse order of creation, and the counter must outlive its meter.
NameMeter::NameMeter(std::uint64_t& units) : previous_(tNameMeter) {
  tNameMeter = &units;
}

NameMeter::~NameMeter() {
  tNameMeter = previous_;
}

APMPPropertyMap::APMPPropertyMap(RuntimeStatePtr state) : state_(std::move(state)) {}

APMPPropertyMap::~APMPPropertyMap() {
  detail::DeferredRelease release;
  for (Slot& slot : slots_) release.adopt(std::move(slot.value));
}

// Comparison work falls to the active run when the map has no state of its own. Cells for new
// entries are different: store charges them only to the map's own state.
RuntimeState* APMPPropertyMap::chargedState() const {
  return state_ ? state_.get() : RuntimeState::active();
}

// A name over the limit can never have been stored, so it is rejected without a comparison. The
// pointer returned leads into slots_ and does not survive an insertion or a compaction.
const APMPPropertyMap::Slot* APMPPropertyMap::slotOf(TextView name, std::uint64_t& units) const {
  if (name.size() > RuntimeLimits::kMaxNameLength || index_.empty()) return nullptr;
  NameMeter meter(units);
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &slots_[it->second];
}

const APMPRuntimeValue* APMPPropertyMap::findMetered(TextView name, std::uint64_t& units) const {
  const Slot* slot = slotOf(name, units);
  return slot != nullptr ? &slot->value : nullptr;
}

// Null can mean that the name is absent or that the charge was refused, even for a name that
// exists. Callers must look at error to tell the two apart.
const APMPRuntimeValue* APMPPropertyMap::find(TextView name, APMPError& error) const {
  std::uint64_t units = 0;
  const APMPRuntimeValue* value = findMetered(name, units);
  if (!chargeTextWork(chargedState(), units, error)) return nullptr;
  return value;
}

bool APMPPropertyMap::hasName(TextView name, APMPError& error) const {
  return find(name, error) != nullptr;
}

APMPRuntimeValue APMPPropertyMap::valueForName(TextView name, APMPError& error) const {
  const APMPRuntimeValue* value = find(name, error);
  return value != nullptr ? *value : APMPRuntimeValue();
}

const APMPRuntimeValue* APMPPropertyMap::find(TextView name) const {
  std::uint64_t units = 0;
  return findMetered(name, units);
}

bool APMPPropertyMap::hasName(TextView name) const {
  return find(name) != nullptr;
}

APMPRuntimeValue APMPPropertyMap::valueForName(TextView name) const {
  const APMPRuntimeValue* value = find(name);
  return value != nullptr ? *value : APMPRuntimeValue();
}

void APMPPropertyMap::setValue(TextView name, APMPRuntimeValue value, APMPError& error) {
  store(name, std::move(value), false, error);
}

void APMPPropertyMap::setImmutableValue(TextView name, APMPRuntimeValue value, APMPError& error) {
  store(name, std::move(value), true, error);
}

// Writes to an immutable map or slot are ignored without an error. Every charge is made before the
// table changes, so a refused one leaves it as it was.
void APMPPropertyMap::store(TextView name, APMPRuntimeValue value, bool immutable,
                            APMPError& error) {
  if (immutable_) return;
  if (name.size() > RuntimeLimits::kMaxNameLength) {
    error.set(kAPMPErrorResourceLimit);
    return;
  }
  std::uint64_t units = 0;
  Index::iterator it;
  bool present = false;
  {
    NameMeter meter(units);
    it = index_.lower_bound(name);
    // lower_bound finds the first name not less than the one sought, so the two are equal if the
    // sought name is not less either. If they differ, the same iterator serves as the hint for the
    // insertion.
    present = it != index_.end() && !NameOrder()(name, it->first);
  }
  if (!chargeTextWork(chargedState(), units, error)) return;
  if (present) {
    Slot& slot = slots_[it->second];
    if (slot.immutable) return;
    // The old value may be the last hold on a long chain.
    APMPRuntimeValue old = std::exchange(slot.value, std::move(value));
    slot.immutable = immutable;
    detail::DeferredRelease release;
    release.adopt(std::move(old));
    return;
  }
  // Only a new name costs cells; replacing a value does not. Adding "log" costs kCellsPerEntry +
  // 3.
  if (state_ && !state_->chargeCells(RuntimeLimits::kCellsPerEntry + name.size(), error)) return;
  if (slots_.size() >= UINT32_MAX) {
    error.set(kAPMPErrorResourceLimit);
    return;
  }
  auto entry = index_.emplace_hint(it, Text(name), static_cast<std::uint32_t>(slots_.size()));
  slots_.push_back(Slot{entry, std::move(value), immutable, true});
  nameUnits_ += name.size();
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
  // The length is read from the index entry, so this has to come before the erase.
  nameUnits_ -= it->first.size();
  index_.erase(it);
  // Compacting only when fewer than half the slots are live spreads its cost over many removals.
  // With 20 slots it runs when 9 names are left, and tables of up to 16 slots are left alone.
  if (slots_.size() > 16 && index_.size() < slots_.size() / 2) compact();
}

void APMPPropertyMap::compact() {
  std::vector<Slot> live;
  live.reserve(index_.size());
  for (Slot& slot : slots_)
    if (slot.live) live.push_back(std::move(slot));
  slots_ = std::move(live);
  // The stored iterators stay valid while slots move, so each slot can write its new position into
  // its own index entry. Slots keep their relative order, and so the order of names is unchanged.
  for (std::uint32_t i = 0; i < slots_.size(); ++i) slots_[i].entry->second = i;
}

std::vector<Text> APMPPropertyMap::allNames() const {
  std::vector<Text> names;
  names.reserve(index_.size());
  for (const Slot& slot : slots_)
    if (slot.live) names.push_back(slot.entry->first);
  return names;
}

// The callback must not add or remove properties on this map, because the loop walks the slots
// directly.
void APMPPropertyMap::forEach(
    const std::function<void(const Text&, const APMPRuntimeValue&)>& visit) const {
  for (const Slot& slot : slots_)
    if (slot.live) visit(slot.entry->first, slot.value);
}

// The table is empty before any value is released, so code run by a release sees a consistent map.
// Immutable flags do not protect entries here.
void APMPPropertyMap::clear() {
  std::vector<Slot> slots = std::move(slots_);
  slots_.clear();
  Index index = std::move(index_);
  index_.clear();
  nameUnits_ = 0;
  detail::DeferredRelease release;
  for (Slot& slot : slots) release.adopt(std::move(slot.value));
}

// Counts what store charged for the entries still live, kCellsPerEntry plus the name length each,
// so removed names no longer weigh on the total.
void APMPPropertyMap::traceValues(APMPTracer& tracer) const {
  tracer.count(index_.size() * RuntimeLimits::kCellsPerEntry + nameUnits_);
  for (const Slot& slot : slots_)
    if (slot.live) tracer.mark(slot.value);
}

void APMPPropertyHolder::traceChildren(APMPTracer& tracer) {
  tracer.count(RuntimeLimits::kCellsPerObject);
  properties_.traceValues(tracer);
}

}  // namespace measurement::interpreter
