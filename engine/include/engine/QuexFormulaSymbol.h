#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace engine {

// One formula symbol. "rules" is optional: absent when missing and not
// written when absent; every other key is required.
struct Symbol {
  std::string category;
  std::string subcategory;
  std::string topic;
  std::string key;
  std::string latex;
  std::string name;
  std::string unit;
  std::optional<std::map<std::string, double>> rules;

  bool operator==(const Symbol&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Symbol& symbol);
void from_json(const nlohmann::json& json, Symbol& symbol);

// The symbol catalogue of the variables input mode; it starts empty.
class QuexFormulaSymbol {
 public:
  static QuexFormulaSymbol& shared();

  std::vector<Symbol> symbols;
};

}  // namespace engine
