#pragma once

#include "engine/QuexPellor.h"

#include <string>

namespace engine {

// One calculation's result as a JSON object on one line: on success
// {"latexString": ..., "solutionSteps": [{"title": ..., "latexString": ...}, ...]},
// on refusal {"errorKey": ..., "errorFieldIds": [...]}; absent fields are
// left out.
std::string calculateResultJson(const CalculateResult& result);
// The same, appended to `out`.
void appendCalculateResultJson(std::string& out, const CalculateResult& result);

// `text` as a JSON string literal, quotes included.
std::string jsonString(std::string_view text);

}  // namespace engine
