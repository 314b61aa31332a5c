#pragma once

#include "engine/EngineObject.h"

namespace engine {

// A calculation object without fields of its own; nothing reads it.
class QuexCalculation final : public NamedEngineObject<"QuexCalculation"> {};

}  // namespace engine
