#pragma once

#include <optional>
#include <string_view>

namespace engine {

// A quadrant of the unit circle; raw values "I" to "IV".
enum class Quadrant { first, second, third, fourth };

std::optional<Quadrant> quadrantFromRaw(std::string_view raw);
std::string_view rawValue(Quadrant quadrant);

enum class TrigonometricType { sin, cos, tan };

}  // namespace engine
