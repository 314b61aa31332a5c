#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace engine {

enum class FormulaError { configurationFailed, decodingFailed };

// Why a catalogue could not be loaded or decoded.
struct FormulaFailure {
  FormulaError error;
  std::string message;
};

// Decodes one record (or a list of records) of type T from JSON text. On
// failure answers nothing and writes the reason into `failure` when given.
template <class T>
std::optional<T> decodeJson(std::string_view text, FormulaFailure* failure = nullptr) {
  try {
    return nlohmann::json::parse(text).get<T>();
  } catch (const nlohmann::json::exception& e) {
    if (failure) *failure = {FormulaError::decodingFailed, e.what()};
    return std::nullopt;
  }
}

// Encodes a record (or a list of records) as JSON text, keys in field order.
template <class T>
std::string encodeJson(const T& value) {
  nlohmann::ordered_json json = value;
  return json.dump();
}

}  // namespace engine
