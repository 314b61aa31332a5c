#include "platform/foundation/SharedLibrary.h"

#include <dlfcn.h>

#include "platform/foundation/UserNotice.h"

namespace platform {

void* LibrarySymbols::address(const char* symbol) const {
  void* found = dlsym(handle_, symbol);
  if (!found && missing_.empty()) missing_ = symbol;
  return found;
}

std::optional<std::string> SharedLibraryLoader::open(const char* name,
                                                     const std::function<void(const LibrarySymbols&)>& fill) {
  std::optional<std::string> failure;
  // Local: the library's own symbols stay out of the global scope, where
  // they could stand in for another library's of the same name.
  if (void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
    std::string missing;
    fill(LibrarySymbols(handle, missing));
    if (!missing.empty()) failure = "cannot use " + std::string(name) + ": it has no " + missing;
  } else {
    const char* why = dlerror();
    failure = "cannot open " + std::string(name) + ": " + (why ? why : "unknown error");
  }
  if (failure) tellUser("pellor: " + *failure);
  return failure;
}

}  // namespace platform
