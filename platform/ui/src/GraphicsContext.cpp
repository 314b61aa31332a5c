/*
 * Keeps the current drawing context in one shared slot; a Scope replaces it and restores the
 * previous one on destruction, so scopes nest.
 */
#include "platform/ui/GraphicsContext.h"

namespace platform::ui {

namespace {
GraphicsContext*& slot() {
  static GraphicsContext* current = nullptr;
  return current;
}
}  // namespace

GraphicsContext* GraphicsContext::current() { return slot(); }

GraphicsContext::Scope::Scope(GraphicsContext* context) : previous_(slot()) { slot() = context; }
GraphicsContext::Scope::~Scope() { slot() = previous_; }

}  // namespace platform::ui
