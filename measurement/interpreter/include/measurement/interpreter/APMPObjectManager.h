#pragma once

#include "measurement/interpreter/APMPArrayValue.h"
#include "measurement/interpreter/APMPFunctionValue.h"
#include "measurement/interpreter/APMPMarkable.h"
#include "measurement/interpreter/APMPScope.h"

#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace measurement::interpreter {

// Breaks the reference cycles programs build among arrays, maps and
// functions. It holds everything weakly: ordinary reference counting frees
// what is unreachable once a collection has emptied it, and entries of
// freed objects drop out. Sweeping empties rather than frees, so a missed
// edge leaves an empty shell, never a dangling pointer.
class APMPObjectManager {
 public:
  APMPObjectManager() = default;
  APMPObjectManager(const APMPObjectManager&) = delete;
  APMPObjectManager& operator=(const APMPObjectManager&) = delete;

  // Null is ignored.
  void addRoot(const std::shared_ptr<APMPMarkable>& root);
  void addObject(const std::shared_ptr<APMPMarkable>& object);
  // The entries whose objects are still alive.
  std::vector<std::shared_ptr<APMPMarkable>> roots() const;
  std::vector<std::shared_ptr<APMPMarkable>> trackedObjects() const;

  // Marks from the roots, empties the tracked objects not reached, and
  // forgets the entries of freed objects. Answers the cells reached (see
  // APMPTracer). Marking stops once they pass `cellLimit`: then nothing is
  // emptied and the answer is nothing, so the work is bounded by the limit.
  std::optional<std::uint64_t> collectGarbage(
      std::uint64_t cellLimit = std::numeric_limits<std::uint64_t>::max());
  // Empties every tracked object, reached or not: a runtime that ends
  // frees the cycles its program built.
  void sweepAll();

  // Factories for every array, map and function a program makes: each
  // costs a fixed charge of the creation budget (plus its elements) and is
  // tracked by the manager of the scope's runtime. On error 19: null.
  static std::shared_ptr<APMPFunctionValue> functionValueWithFunctionName(
      Text name, std::vector<Text> parameterNames, ValueList statements,
      const std::shared_ptr<APMPScope>& definingScope, APMPError& error);
  static std::shared_ptr<APMPMapValue> mapValueWithScope(const APMPScope& scope, APMPError& error);
  static std::shared_ptr<APMPArrayValue> arrayValueWithScope(const APMPScope& scope,
                                                             APMPError& error);
  static std::shared_ptr<APMPArrayValue> arrayValueWithArray(ValueList elements,
                                                             const APMPScope& scope,
                                                             APMPError& error);
  static std::shared_ptr<APMPArrayValue> subarrayWithArray(const APMPArrayValue& array,
                                                           std::uint64_t location,
                                                           std::uint64_t length,
                                                           const APMPScope& scope,
                                                           APMPError& error);

 private:
  static void compact(std::vector<std::weak_ptr<APMPMarkable>>& entries);

  std::vector<std::weak_ptr<APMPMarkable>> roots_;
  std::vector<std::weak_ptr<APMPMarkable>> tracked_;
};

}  // namespace measurement::interpreter
