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
  // The share of the budget an event may use, in percent.
  int budgetPercent = 5;
};

// Patterns of the kind configurations use to find personal data.
inline constexpr const char* kEmailPattern = "[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\\\.[A-Za-z]{2,}";
inline constexpr const char* kPhonePattern = "\\\\+?[0-9][0-9 ().-]{7,}[0-9]";
// Fifty parameter names a configuration refuses, as one case-insensitive
// alternation of 430-odd units.
inline constexpr const char* kDenyPattern =
    "(?i)^(?:pass(?:word|wd)?|pwd|secret|token|api_?(?:key|token|secret)|auth(?:orization)?"
    "|session(?:_?id)?|cookie|ssn|social_security|credit_?card|card_?number|cvv|cvc|iban"
    "|account_?number|routing|pin|otp|private_?key|access_?token|refresh_?token|bearer|jwt"
    "|e_?mail|phone|mobile|address|street|zip|postcode|dob|birth_?date|birthday|passport"
    "|license|tax_?id|national_?id|user_?name|login|first_?name|last_?name|full_?name"
    "|ip_?address|device_?id|imei|salary|signature|fingerprint)$";

// Fifty texts of 40 to 200 characters, most with an address or a number
// to hide, some with two.
inline platform::plist::Dictionary freeTextParameters(int count) {
  const char* const kWords[] = {"please", "call", "me", "about", "the", "order", "we", "placed",
                                "last", "week", "thanks", "for", "your", "help", "regards"};
  platform::plist::Dictionary parameters;
  for (int i = 0; i < count; ++i) {
    std::string text;
    const std::size_t length = 40 + static_cast<std::size_t>(i * 37 % 121);
    for (int w = i; text.size() < length; ++w) {
      if (w % 9 == 4 && i % 5 != 0) {
        text += "mary.sue" + std::to_string(i) + "@mail-" + std::to_string(w) + ".example.com ";
      } else if (w % 11 == 7 && i % 3 != 0) {
        text += "+1 (555) 010-" + std::to_string(1000 + i * 7 + w) + " ";
      } else {
        text += std::string(kWords[w % 15]) + " ";
      }
    }
    text.pop_back();
    parameters.emplace("note_" + std::to_string(i), text);
  }
  return parameters;
}

// The parameter names of a deny-list's event: 48 ordinary, and two it
// must remove.
inline platform::plist::Dictionary namedParameters() {
  const char* const kNames[] = {"screen", "level", "item", "price", "currency", "quantity", "coupon", "campaign"};
  platform::plist::Dictionary parameters;
  for (int i = 0; i < 48; ++i) parameters.emplace(std::string(kNames[i % 8]) + "_" + std::to_string(i), i);
  parameters.emplace("Password", "hunter2");
  parameters.emplace("api_token", "t0k");
  return parameters;
}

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
      // Every address and number in 50 free texts masked: each text
      // searched, then matched and replaced until none is left.
      {"masking over 50 parameters",
       ordinaryCallback(std::string("(41 \"pats\") (3 \"pats\" (7 \"") + kEmailPattern + "\" \"" + kPhonePattern +
                        "\"))"
                        " (55 \"k\" (2 (15 \"e\") \"getParams\" (7))"
                        "  (46 (41 \"v\") (3 \"v\" (2 (15 \"e\") \"getParamValue\" (7 (15 \"k\"))))"
                        "      (66 \"p\" (15 \"pats\")"
                        "        (46 (42 (19 (2 (15 \"v\") \"search\" (7 (15 \"p\"))) 0) (44) false"
                        "              (46 (3 \"v\" (2 (15 \"v\") \"replace\""
                        "                            (7 (16 (2 (15 \"v\") \"match\" (7 (15 \"p\"))) 0) \"[hidden]\")))))))"
                        "      (2 (15 \"e\") \"setParamValue\" (7 (15 \"k\") (15 \"v\")))))"),
       {"support_note", 1'700'000'000, freeTextParameters(50)}, 10},
      // Every parameter whose name a deny-list of 50 patterns refuses is
      // removed.
      {"deny-list over 50 names",
       ordinaryCallback(std::string("(55 \"k\" (2 (15 \"e\") \"getParams\" (7))"
                                    "  (46 (22 (19 (2 (15 \"k\") \"search\" (7 \"") +
                        kDenyPattern +
                        "\")) 0)"
                        "          (46 (2 (15 \"e\") \"setParamValue\" (7 (15 \"k\") (45)))))))"),
       {"checkout", 1'700'000'000, namedParameters()}, 10},
      // One address search in each of 60 texts; those with one are
      // replaced whole.
      {"e-mail search over 60 parameters",
       ordinaryCallback(std::string("(55 \"k\" (2 (15 \"e\") \"getParams\" (7))"
                                    "  (46 (41 \"v\") (3 \"v\" (2 (15 \"e\") \"getParamValue\" (7 (15 \"k\"))))"
                                    "      (22 (1 (20 (40 (15 \"v\")) \"string\")"
                                    "             (19 (2 (15 \"v\") \"search\" (7 \"") +
                        kEmailPattern +
                        "\")) 0))"
                        "          (46 (2 (15 \"e\") \"setParamValue\" (7 (15 \"k\") \"[hidden]\"))))))"),
       {"contact_form", 1'700'000'000, freeTextParameters(60)}, 10},
  };
}

inline RuntimeProgram ordinaryRuntimeProgram(const OrdinaryProgram& program) {
  return RuntimeProgram{EntityNotation::parseAll(program.instructions), {}};
}

}  // namespace measurement::interpreter::testing
