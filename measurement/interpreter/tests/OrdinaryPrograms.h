#pragma once

// Programs a configuration serves every day, each with the event it edits:
// they search with short patterns many times an event and must stay far
// within a run's budget. Shared by the tests, which check what they do, and
// the benchmark, which times them beside the hostile ones.

#include "EntityNotation.h"
#include "measurement/foundation/APMEditEvent.h"
#include "measurement/interpreter/RuntimeEntity.h"

#include <string>
#include <vector>

namespace measurement::interpreter::testing {

struct OrdinaryProgram {
  const char* name;
  std::string instructions;
  APMEditEvent event;
};

// An edit callback with the event object "e", after "reg" is bound.
inline std::string ordinaryCallback(const std::string& body) {
  return "(41 \"reg\") (3 \"reg\" (require \"internal.registerCallback\"))"
         " (reg 0 (51 \"\" (7 \"e\") " +
         body + " (36 0)) (8 \"type\" \"edit\"))";
}

inline std::vector<OrdinaryProgram> ordinaryPrograms() {
  platform::plist::Dictionary secrets{{"password", "hunter2"}, {"Token", "t0k"}};
  for (int i = 1; i <= 25; ++i) secrets.emplace("p" + std::to_string(i), "v" + std::to_string(i));
  platform::plist::Array items;
  for (int i = 0; i < 200; ++i)
    items.push_back(platform::plist::Dictionary{{"item_id", "SKU-" + std::to_string(10000 + i)}});
  items.back() = platform::plist::Dictionary{{"item_id", "sku-x"}};
  return {
      // Every parameter whose name says it holds a secret is overwritten.
      {"redaction over 27 parameters",
       ordinaryCallback(
           "(55 \"k\" (2 (15 \"e\") \"getParams\" (7))"
           "  (46 (22 (19 (2 (15 \"k\") \"search\" (7 \"(?i)^(password|token|secret|ssn)\")) 0)"
           "          (46 (2 (15 \"e\") \"setParamValue\" (7 (15 \"k\") \"x\"))))))"),
       {"level_up", 1'700'000'000, std::move(secrets)}},
      // The items whose ids are not of the catalogue's form are counted.
      {"200 item ids checked",
       ordinaryCallback(
           "(41 \"bad\") (3 \"bad\" 0)"
           " (66 \"it\" (2 (15 \"e\") \"getParamValue\" (7 \"items\"))"
           "   (46 (22 (23 (2 (16 (15 \"it\") \"item_id\") \"search\" (7 \"^SKU-[0-9]+$\")) 0)"
           "           (46 (3 \"bad\" (0 (15 \"bad\") 1))))))"
           " (2 (15 \"e\") \"setParamValue\" (7 \"bad_items\" (15 \"bad\")))"),
       {"purchase", 1'700'000'000, platform::plist::Dictionary{{"items", std::move(items)}}}},
      // 500 short strings matched.
      {"500 short searches",
       ordinaryCallback(
           "(41 \"n\" \"i\") (3 \"n\" 0) (3 \"i\" 0)"
           " (42 (23 (15 \"i\") 500) (3 \"i\" (0 (15 \"i\") 1)) false"
           "   (46 (22 (2 (0 \"id_\" (15 \"i\")) \"match\" (7 \"^id_[0-9]+$\"))"
           "           (46 (3 \"n\" (0 (15 \"n\") 1))))))"
           " (2 (15 \"e\") \"setParamValue\" (7 \"matched\" (15 \"n\")))"),
       {"screen_view", 1'700'000'000, platform::plist::Dictionary{}}},
  };
}

inline RuntimeProgram ordinaryRuntimeProgram(const OrdinaryProgram& program) {
  return RuntimeProgram{EntityNotation::parseAll(program.instructions), {}};
}

}  // namespace measurement::interpreter::testing
