/*
 * A mark and sweep collector that works beside shared pointers, plus the factories for functions,
 * maps and arrays. A factory charges the scope's state first, then builds the object and tracks it
 * with the scope's manager. The manager holds only weak references, so ordinary objects die with
 * their last owner and a collection is needed just for reference loops. It marks from the roots
 * and sweeps tracked objects that were not reached, which makes them drop what they hold.
 */
#include "measurement/interpreter/APMPObjectManager.h"

#include <atomic>

namespace measurement::interpreter {

namespace {

// Collection numbers are unique in the process, so an object reached by one
// collection never counts as reached by another.
std::uint64_t nextCollectionNumber() {
  // Relaxed order is enough, as the numbers only have to differ and do not publish other memory to
  // another thread.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

// A scope without a state has no budget, so its objects are free. Otherwise a refusal must stop
// the caller before it allocates.
bool chargeObject(const APMPScope& scope, std::uint64_t extraCells, APMPError& error) {
  if (!scope.state()) return true;
  return scope.state()->chargeCells(RuntimeLimits::kCellsPerObject + extraCells, error);
}

void track(const APMPScope& scope, const std::shared_ptr<APMPMarkable>& object) {
  if (APMPObjectManager* manager = scope.objectManager()) manager->addObject(object);
}

}  // namespace

void APMPObjectManager::addRoot(const std::shared_ptr<APMPMarkable>& root) {
  if (root) roots_.push_back(root);
}

void APMPObjectManager::addObject(const std::shared_ptr<APMPMarkable>& object) {
  if (object) tracked_.push_back(object);
}

std::vector<std::shared_ptr<APMPMarkable>> APMPObjectManager::roots() const {
  std::vector<std::shared_ptr<APMPMarkable>> out;
  for (const auto& entry : roots_)
    if (auto object = entry.lock()) out.push_back(std::move(object));
  return out;
}

std::vector<std::shared_ptr<APMPMarkable>> APMPObjectManager::trackedObjects() const {
  std::vector<std::shared_ptr<APMPMarkable>> out;
  for (const auto& entry : tracked_)
    if (auto object = entry.lock()) out.push_back(std::move(object));
  return out;
}

// Returns the cells counted in reachable objects, or nullopt when they exceed the limit. In the
// second case nothing has been swept, and the caller must decide what to do with the heap.
std::optional<std::uint64_t> APMPObjectManager::collectGarbage(std::uint64_t cellLimit) {
  APMPTracer tracer(nextCollectionNumber(), cellLimit);
  // The lock on a root ends with its loop step and the tracer's work list holds plain pointers, so
  // nothing may release objects between here and the end of drain.
  for (const auto& entry : roots_)
    if (auto root = entry.lock()) tracer.mark(root.get());
  tracer.drain();
  // Past the limit drain stops early, so an unmarked object may still be in use. Sweeping on such
  // marks would empty live objects.
  if (tracer.overLimit()) return std::nullopt;
  // Locked one at a time: emptying one object may free others, whose
  // entries then simply fail to lock.
  for (std::size_t i = 0; i < tracked_.size(); ++i) {
    // The lock keeps the object alive through its own sweep. Sweeping a function bound in its
    // defining scope drops its hold on that scope, which opens the loop and lets the counts reach
    // zero.
    if (auto object = tracked_[i].lock())
      if (object->lastMarkedCollection() != tracer.collection()) object->sweep();
  }
  // Entries are dropped after the sweep so that objects it freed go as well. A weak entry also
  // keeps the memory of an object built by make_shared allocated, even after its destructor has
  // run.
  compact(tracked_);
  compact(roots_);
  return tracer.cells();
}

// Empties every tracked object, reachable or not, so it suits only a heap that will not be used
// again. Roots are not swept unless they are tracked too.
void APMPObjectManager::sweepAll() {
  for (std::size_t i = 0; i < tracked_.size(); ++i)
    if (auto object = tracked_[i].lock()) object->sweep();
  compact(tracked_);
}

void APMPObjectManager::compact(std::vector<std::weak_ptr<APMPMarkable>>& entries) {
  std::erase_if(entries, [](const std::weak_ptr<APMPMarkable>& entry) { return entry.expired(); });
}

// The defining scope must not be null, as both the charge and the state come from it. A function
// "add" with two parameters and one statement is charged kCellsPerObject + 3 + 2 + 1. Null means
// that the charge was refused.
std::shared_ptr<APMPFunctionValue> APMPObjectManager::functionValueWithFunctionName(
    Text name, std::vector<Text> parameterNames, ValueList statements,
    const std::shared_ptr<APMPScope>& definingScope, APMPError& error) {
  // The function holds its own copy of its body's statements (a slot each)
  // besides its name and parameters.
  if (!chargeObject(*definingScope, name.size() + parameterNames.size() + statements.size(), error))
    return nullptr;
  RuntimeStatePtr state = definingScope->state();
  auto function =
      std::make_shared<APMPFunctionValue>(std::move(name), std::move(parameterNames),
                                          std::move(statements), definingScope, std::move(state));
  track(*definingScope, function);
  return function;
}

std::shared_ptr<APMPMapValue> APMPObjectManager::mapValueWithScope(const APMPScope& scope,
                                                                   APMPError& error) {
  if (!chargeObject(scope, 0, error)) return nullptr;
  auto map = std::make_shared<APMPMapValue>(scope.state());
  track(scope, map);
  return map;
}

std::shared_ptr<APMPArrayValue> APMPObjectManager::arrayValueWithScope(const APMPScope& scope,
                                                                       APMPError& error) {
  return arrayValueWithArray({}, scope, error);
}

// The length is tested before the charge, so an oversized list fails without spending cells. A
// list of exactly kMaxArrayLength elements is accepted.
std::shared_ptr<APMPArrayValue> APMPObjectManager::arrayValueWithArray(ValueList elements,
                                                                       const APMPScope& scope,
                                                                       APMPError& error) {
  if (elements.size() > RuntimeLimits::kMaxArrayLength) {
    error.set(kAPMPErrorResourceLimit);
    return nullptr;
  }
  if (!chargeObject(scope, elements.size(), error)) return nullptr;
  auto array = std::make_shared<APMPArrayValue>(scope.state(), std::move(elements));
  track(scope, array);
  return array;
}

std::shared_ptr<APMPArrayValue> APMPObjectManager::subarrayWithArray(const APMPArrayValue& array,
                                                                     std::uint64_t location,
                                                                     std::uint64_t length,
                                                                     const APMPScope& scope,
                                                                     APMPError& error) {
  // This covers the object alone, and it is not given back here if the range is then refused.
  if (!chargeObject(scope, 0, error)) return nullptr;
  std::shared_ptr<APMPArrayValue> subarray = array.subarrayWithRange(location, length, error);
  if (!subarray) return nullptr;
  track(scope, subarray);
  return subarray;
}

}  // namespace measurement::interpreter
