/*
 * Maps formulas, symbols and units to and from JSON and implements the unit catalogue. The JSON
 * library finds the to_json and from_json pairs by argument type, so they also serve for whole
 * lists of records. The unit catalogue loads its list in the constructor and reports a failed load
 * to the log it is given. Its convertUnitText works on targetUnit and defaultUnitKey alone and
 * does not consult the loaded list.
 */
#include "engine/FormulaError.h"
#include "engine/Keys.h"
#include "engine/QuexFormula.h"
#include "engine/QuexFormulaSymbol.h"
#include "engine/QuexFormulaUnit.h"

#include "platform/foundation/Bundle.h"

#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

namespace engine {

namespace {

template <class T>
void readRequired(const nlohmann::json& json, const char* key, T& field) {
  // at throws when the key is missing and get_to when the type does not fit, so one bad required
  // field makes the whole record fail.
  json.at(key).get_to(field);
}

template <class T>
void readOptional(const nlohmann::json& json, const char* key, std::optional<T>& field) {
  auto found = json.find(key);
  // A missing key and an explicit null both clear the field, so an earlier value cannot survive; a
  // value of the wrong type still throws.
  if (found == json.end() || found->is_null()) {
    field.reset();
  } else {
    field = found->get<T>();
  }
}

// Escapes every character that has a meaning in an ECMAScript pattern.
std::string escapePattern(std::string_view text) {
  static const std::string kSpecial = R"(\^$.|?*+()[]{}/-)";
  std::string out;
  for (char c : text) {
    if (kSpecial.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// A replacement that regex_replace inserts literally.
std::string literalReplacement(std::string_view text) {
  std::string out;
  for (char c : text) {
    // In a regex_replace format "$" starts a reference and "$$" stands for one "$", so "$1" has to
    // be passed as "$$1".
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& json, const Formula& f) {
  // ordered_json keeps insertion order, so the order of these assignments is the key order in the
  // output.
  json = nlohmann::ordered_json::object();
  json["category"] = f.category;
  json["subcategory"] = f.subcategory;
  json["topic"] = f.topic;
  json["type"] = f.type;
  json["imageName"] = f.imageName;
  json["searched"] = f.searched;
  json["given"] = f.given;
  json["latex"] = f.latex;
  json["identifier"] = f.identifier;
  // An unset value is left out instead of written as null; readOptional takes both as unset.
  if (f.conditions) json["conditions"] = *f.conditions;
  json["description"] = f.description;
}

void from_json(const nlohmann::json& json, Formula& f) {
  readRequired(json, "category", f.category);
  readRequired(json, "subcategory", f.subcategory);
  readRequired(json, "topic", f.topic);
  readRequired(json, "type", f.type);
  readRequired(json, "imageName", f.imageName);
  readRequired(json, "searched", f.searched);
  readRequired(json, "given", f.given);
  readRequired(json, "latex", f.latex);
  readRequired(json, "identifier", f.identifier);
  readOptional(json, "conditions", f.conditions);
  readRequired(json, "description", f.description);
}

void to_json(nlohmann::ordered_json& json, const Symbol& s) {
  json = nlohmann::ordered_json::object();
  json["category"] = s.category;
  json["subcategory"] = s.subcategory;
  json["topic"] = s.topic;
  json["key"] = s.key;
  json["latex"] = s.latex;
  json["name"] = s.name;
  json["unit"] = s.unit;
  if (s.rules) json["rules"] = *s.rules;
}

void from_json(const nlohmann::json& json, Symbol& s) {
  readRequired(json, "category", s.category);
  readRequired(json, "subcategory", s.subcategory);
  readRequired(json, "topic", s.topic);
  readRequired(json, "key", s.key);
  readRequired(json, "latex", s.latex);
  readRequired(json, "name", s.name);
  readRequired(json, "unit", s.unit);
  readOptional(json, "rules", s.rules);
}

void to_json(nlohmann::ordered_json& json, const Unit& u) {
  json = nlohmann::ordered_json::object();
  json["key"] = u.key;
  json["latex"] = u.latex;
  json["name"] = u.name;
  json["factor"] = u.factor;
}

void from_json(const nlohmann::json& json, Unit& u) {
  readRequired(json, "key", u.key);
  readRequired(json, "latex", u.latex);
  readRequired(json, "name", u.name);
  readRequired(json, "factor", u.factor);
}

QuexFormulaSymbol& QuexFormulaSymbol::shared() {
  static QuexFormulaSymbol catalogue;
  return catalogue;
}

QuexFormulaUnit::QuexFormulaUnit(std::filesystem::path packageRoot, std::ostream& log)
    : packageRoot_(std::move(packageRoot)) {
  // A failure does not stop construction: the object exists with units unchanged, and one line in
  // the log names the kind of failure.
  if (auto failure = loadUnits(keys::kUnitsOfLengthResource)) {
    log << (failure->error == FormulaError::configurationFailed ? "configurationFailed"
                                                                 : "decodingFailed")
        << ": " << failure->message << '\n';
  }
}

QuexFormulaUnit& QuexFormulaUnit::shared() {
  // Diagnostics go to standard error, never into a command's output.
  static QuexFormulaUnit catalogue(platform::Bundle::main()->bundlePath(), std::cerr);
  return catalogue;
}

std::optional<FormulaFailure> QuexFormulaUnit::loadUnits(std::string_view name) {
  std::filesystem::path path = packageRoot_ / (std::string(name) + ".json");
  std::error_code ec;
  // With the error code overload a failing lookup counts as a missing file instead of throwing.
  if (!std::filesystem::is_regular_file(path, ec)) {
    return FormulaFailure{FormulaError::configurationFailed,
                          "no resource " + path.filename().string()};
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream data;
  data << in.rdbuf();
  // This tests the file stream, not data: an empty file sets the fail bit of data only and goes on
  // to the decoder.
  if (!in) {
    return FormulaFailure{FormulaError::configurationFailed,
                          "cannot read " + path.filename().string()};
  }
  FormulaFailure failure{FormulaError::decodingFailed, {}};
  auto decoded = decodeJson<std::vector<Unit>>(data.str(), &failure);
  if (!decoded) return failure;
  // The list is replaced only once decoding has succeeded, so a failed load keeps the former one.
  units = std::move(*decoded);
  return std::nullopt;
}

std::string QuexFormulaUnit::convertUnitText(std::string_view text, bool useKey) const {
  if (!targetUnit || targetUnit->key == defaultUnitKey) return std::string(text);
  // The word boundaries keep longer names whole: with a default key of "m", the "m" in "5 m"
  // matches but the one in "3 cm" does not. Only the name is exchanged; the number in front stays
  // as it is.
  std::regex pattern("\\b" + escapePattern(defaultUnitKey) + "\\b");
  std::string input(text);
  if (!std::regex_search(input, pattern)) return input;
  return std::regex_replace(input, pattern,
                            literalReplacement(useKey ? targetUnit->key : targetUnit->latex));
}

}  // namespace engine
