#pragma once

#include "engine/EngineObject.h"

#include <functional>
#include <map>
#include <memory>
#include <string_view>

namespace platform {
class ClassRegistry;
}

namespace engine {

using EngineObjectFactory = std::unique_ptr<EngineObject> (*)();

// Every engine class that exists by name, with a factory of new objects.
const std::map<std::string_view, EngineObjectFactory, std::less<>>& engineClasses();

// A new object of the named class; null for a name the engine does not know.
std::unique_ptr<EngineObject> makeEngineObject(std::string_view className);

// Makes the engine's classes known by name in `registry` (without shared
// instances: each object is made new through the table above). An explicit
// call, since nothing in a static library registers itself.
void registerEngineClasses(platform::ClassRegistry& registry);

}  // namespace engine
