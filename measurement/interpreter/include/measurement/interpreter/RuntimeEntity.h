#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace measurement::interpreter {

// One literal or statement of a program as the configuration delivers it;
// absent fields stay absent. Filled from the wire by the configuration.
struct RuntimeEntity {
  enum Type : std::uint64_t { kString = 1, kNumber = 2, kBoolean = 3, kStatement = 4 };

  std::optional<std::uint64_t> type;
  // A statement's arguments, in order.
  std::vector<RuntimeEntity> arguments;
  // A statement's command: a decimal opcode or a function name (UTF-8).
  std::optional<std::string> commandName;
  std::optional<std::string> stringValue;
  std::optional<bool> boolValue;
  std::optional<double> doubleValue;

  RuntimeEntity() = default;
  RuntimeEntity(const RuntimeEntity&) = default;
  RuntimeEntity(RuntimeEntity&&) noexcept = default;
  RuntimeEntity& operator=(const RuntimeEntity&) = default;
  RuntimeEntity& operator=(RuntimeEntity&&) noexcept = default;
  // Frees nested arguments in a loop: a hostile tree may be very deep.
  ~RuntimeEntity();
};

// An activity: the name of a program function and the entities whose maps
// it receives.
struct RuntimeActivity {
  std::string name;
  std::vector<RuntimeEntity> data;
};

struct RuntimeProgram {
  std::vector<RuntimeEntity> instructions;
  std::vector<RuntimeActivity> activities;
};

}  // namespace measurement::interpreter
