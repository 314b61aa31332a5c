/*
 * Takes a tree of entities apart with a loop, so deep nesting uses heap for the pending list
 * rather than one stack frame per level.
 */
#include "measurement/interpreter/RuntimeEntity.h"

namespace measurement::interpreter {

RuntimeEntity::~RuntimeEntity() {
  if (arguments.empty()) return;
  std::vector<RuntimeEntity> pending = std::move(arguments);
  while (!pending.empty()) {
    RuntimeEntity entity = std::move(pending.back());
    pending.pop_back();
    for (RuntimeEntity& argument : entity.arguments) pending.push_back(std::move(argument));
    entity.arguments.clear();
  }
}

}  // namespace measurement::interpreter
