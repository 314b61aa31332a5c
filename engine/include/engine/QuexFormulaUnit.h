#pragma once

#include "engine/FormulaError.h"

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace engine {

// One unit; all keys required.
struct Unit {
  std::string key;
  std::string latex;
  std::string name;
  double factor = 1.0;

  bool operator==(const Unit&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Unit& unit);
void from_json(const nlohmann::json& json, Unit& unit);

// The unit catalogue and the conversion of unit names in step texts.
class QuexFormulaUnit {
 public:
  // Loads "unitsOfLength" from `packageRoot`; a failure is written to `log`
  // and leaves the catalogue empty.
  QuexFormulaUnit(std::filesystem::path packageRoot, std::ostream& log);

  // Made on first use from the main application package.
  static QuexFormulaUnit& shared();

  // Replaces `units` with the JSON array in the resource `<name>.json` of the
  // package. Answers the failure, if any; the units stay as they were then.
  std::optional<FormulaFailure> loadUnits(std::string_view name);

  // `text` with every whole word `defaultUnitKey` replaced by the target
  // unit's key (`useKey`) or LaTeX; unchanged without a target unit or when
  // the target is the default.
  std::string convertUnitText(std::string_view text, bool useKey) const;

  std::string defaultUnitKey = "m";
  std::vector<Unit> units;
  std::optional<Unit> targetUnit;

 private:
  std::filesystem::path packageRoot_;
};

}  // namespace engine
