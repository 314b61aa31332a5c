#pragma once

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace engine {

// The root of the engine's classes that exist by name: each object answers
// the name it is registered under (see EngineClasses.h).
class EngineObject {
 public:
  virtual ~EngineObject() = default;

  virtual std::string_view className() const = 0;

 protected:
  EngineObject() = default;
  EngineObject(const EngineObject&) = default;
  EngineObject& operator=(const EngineObject&) = default;
};

// A class name as a template argument, so a class states its name once.
template <std::size_t N>
struct ClassNameLiteral {
  constexpr ClassNameLiteral(const char (&text)[N]) { std::copy_n(text, N, chars); }
  constexpr std::string_view view() const { return {chars, N - 1}; }

  char chars[N]{};
};

template <ClassNameLiteral Name>
class NamedEngineObject : public EngineObject {
 public:
  static constexpr std::string_view kClassName = Name.view();

  std::string_view className() const override { return kClassName; }
};

}  // namespace engine
