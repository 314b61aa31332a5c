#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace engine {

// One formula of the catalogue. "conditions" is optional: absent when
// missing and not written when absent; every other key is required.
struct Formula {
  std::string category;
  std::string subcategory;
  std::string topic;
  std::string type;
  std::string imageName;
  std::string searched;
  std::vector<std::string> given;
  std::string latex;
  std::string identifier;
  std::optional<std::vector<std::string>> conditions;
  std::string description;

  bool operator==(const Formula&) const = default;
};

void to_json(nlohmann::ordered_json& json, const Formula& formula);
void from_json(const nlohmann::json& json, Formula& formula);

// The formula catalogue; nothing fills it in this application.
class QuexFormula {
 public:
  std::vector<Formula> formulas;
};

}  // namespace engine
