#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "engine/QuexColor.h"
#include "platform/ui/Nib.h"
#include "screenkit/ScreensState.h"

namespace shell {

// The theme colours, following the current context's interface style.
inline engine::QuexColor& palette() {
  screens::ScreensState::current();
  return engine::QuexColor::shared();
}

// A scene of our own interface files; one missing or of another class is a
// broken build, not a state the application can go on from.
template <class T>
std::shared_ptr<T> scene(const char* storyboard, const char* identifier) {
  std::shared_ptr<T> made = platform::ui::Storyboard::instantiateAs<T>(storyboard, identifier);
  if (!made) {
    std::fprintf(stderr, "Fatal error: the scene \"%s\" of \"%s\" is missing or of another class.\n", identifier,
                 storyboard);
    std::abort();
  }
  return made;
}

}  // namespace shell
