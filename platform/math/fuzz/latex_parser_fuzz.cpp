// libFuzzer target: any input parses to a formula or an error, and a
// formula lays out, without crashing or hanging.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/math/LatexParser.h"
#include "platform/math/Typesetter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string latex(reinterpret_cast<const char*>(data), size);
  auto parsed = platform::math::LatexParser::parse(latex);
  static const auto typesetter = platform::math::Typesetter::create();
  if (auto* list = std::get_if<platform::math::MathList>(&parsed); list && typesetter)
    (void)typesetter->layout(*list, 20);
  return 0;
}
