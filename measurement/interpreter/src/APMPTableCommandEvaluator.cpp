/*
 * Runs commands from a table that maps each opcode to a handler and the argument counts it
 * accepts. A command arrives by name or as a statement, and both ways end in one routine that
 * checks counts, evaluates the arguments unless the table defers them, and calls the handler. A
 * statement remembers the entry it found.
 */
#include "measurement/interpreter/APMPCommandSets.h"

namespace measurement::interpreter {

APMPTableCommandEvaluator::APMPTableCommandEvaluator(Arguments arguments,
                                                     std::initializer_list<Row> rows,
                                                     std::size_t exactCount)
    : arguments_(arguments), exactCount_(exactCount) {
  // Statements keep pointers to these entries, so the table must stay unchanged while they can
  // still run.
  for (const Row& row : rows) handlers_.emplace(Text(row.opcode), Entry{row.handler, row.count});
}

std::vector<Text> APMPTableCommandEvaluator::allSupportedCommands() const {
  std::vector<Text> names;
  names.reserve(handlers_.size());
  for (const auto& [name, entry] : handlers_) names.push_back(name);
  return names;
}

APMPRuntimeValue APMPTableCommandEvaluator::evaluateCommand(const Text& name,
                                                            const ValueList& arguments,
                                                            APMPScope& scope,
                                                            APMPError& error) const {
  auto it = handlers_.find(name);
  return run(it == handlers_.end() ? nullptr : &it->second, arguments, scope, error);
}

APMPRuntimeValue APMPTableCommandEvaluator::evaluateStatementCommand(
    const APMPStatementValue& statement, APMPScope& scope, APMPError& error) const {
  APMPStatementValue::Dispatch& dispatch = statement.dispatch();
  // Only a hit is remembered. An unknown name is looked up again each time.
  if (dispatch.entry == nullptr) {
    auto it = handlers_.find(statement.functionName());
    if (it != handlers_.end()) dispatch.entry = &it->second;
  }
  return run(static_cast<const Entry*>(dispatch.entry), statement.arguments(), scope, error);
}

APMPRuntimeValue APMPTableCommandEvaluator::run(const Entry* entry, const ValueList& arguments,
                                                APMPScope& scope, APMPError& error) const {
  if (exactCount_ != 0 && !APMPCheckArgumentCount(arguments, exactCount_, error)) return {};
  // An unknown command gives a default value and sets no error, but the exact count above is
  // enforced first.
  if (entry == nullptr) return {};
  auto countFits = [&](const ValueList& list) {
    // The even rule is recognised by its maximum alone: 0 or 4 arguments pass, 3 fail.
    const bool even = entry->count.maximum == Count::even().maximum;
    if (even ? list.size() % 2 != 0
             : (list.size() < entry->count.minimum || list.size() > entry->count.maximum)) {
      error.set(kAPMPErrorArgumentCount);
      return false;
    }
    return true;
  };
  if (arguments_ == Arguments::Deferred) {
    if (!countFits(arguments)) return {};
    return entry->handler(arguments, scope, error);
  }
  ValueList values = APMPEvaluateArguments(arguments, scope, error);
  // Counted after evaluation, so the arguments have already run when a wrong count is reported.
  if (error || !countFits(values)) return {};
  return entry->handler(values, scope, error);
}

}  // namespace measurement::interpreter
