#pragma once

// Programs written to make one event as costly as they can, each as the
// configuration would deliver it: instructions that set up, and one edit
// callback that does the damage on every event. Shared by the tests, which
// check how each ends, and the benchmark, which times and weighs them.

#include "EntityNotation.h"
#include "measurement/interpreter/APMPError.h"
#include "measurement/interpreter/RuntimeEntity.h"
#include "measurement/interpreter/RuntimeState.h"

#include <string>
#include <vector>

namespace measurement::interpreter::testing {

struct HostileProgram {
  const char* name;
  std::string instructions;
  // The code of the first run's error (0: none) with the full budget.
  std::int64_t firstRunError;
  // The budget a test may lower a spinning program's runs to and still see
  // that code: the full one where a single step costs more.
  std::int64_t quickBudget = 50'000;
};

// Binds "reg", and "s": one string at the longest a string may be
// (1,048,576 units).
inline constexpr const char* kHostilePrelude =
    "(41 \"reg\" \"s\" \"i\" \"logger\")"
    " (3 \"reg\" (require \"internal.registerCallback\"))"
    " (3 \"logger\" (require \"internal.logger\"))"
    " (3 \"s\" \"a\") (3 \"i\" 0)"
    " (42 (23 (15 \"i\") 20) (3 \"i\" (0 (15 \"i\") 1)) false"
    "     (46 (3 \"s\" (0 (15 \"s\") (15 \"s\")))))";

// Binds "reg", and "g": 524,288 units of Greek ("\u03bc", small mu).
inline const std::string kGreekPrelude =
    "(41 \"reg\" \"g\" \"i\")"
    " (3 \"reg\" (require \"internal.registerCallback\"))"
    " (3 \"g\" \"\u03bc\") (3 \"i\" 0)"
    " (42 (23 (15 \"i\") 19) (3 \"i\" (0 (15 \"i\") 1)) false"
    "     (46 (3 \"g\" (0 (15 \"g\") (15 \"g\")))))";

// Registers `body` (statements with the event object "e") as an edit
// callback.
inline std::string hostileCallback(const std::string& body) {
  return " (reg 0 (51 \"\" (7 \"e\") " + body + ") (8 \"type\" \"edit\"))";
}

// A loop that repeats `statements` until the budget is spent.
inline std::string forever(const std::string& statements) {
  return "(42 true (44) false (46 " + statements + "))";
}

// `text` written `times` times.
inline std::string repeated(const std::string& text, int times) {
  std::string out;
  out.reserve(text.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

inline std::vector<HostileProgram> hostilePrograms() {
  const std::string prelude = kHostilePrelude;
  return {
      // 1,000 globals whose 1,021-unit names share their first 1,020 units;
      // the callback looks up one more that shares them too.
      {"long-name lookup",
       prelude +
           " (41 \"p\" \"q\" \"j\") (3 \"p\" (2 (15 \"s\") \"slice\" (7 0 1020))) (3 \"j\" 0)"
           " (42 (23 (15 \"j\") 1000) (3 \"j\" (0 (15 \"j\") 1)) false"
           "     (46 (41 (0 (15 \"p\") (15 \"j\")))))"
           " (3 \"q\" (0 (15 \"p\") \"x\"))" +
           hostileCallback(forever("(15 (15 \"q\"))")),
       kAPMPErrorBudgetExhausted},
      // A chain of 40,000 nested scopes (each call of f returns a function
      // made in that call's scope); the callback looks up a name no scope
      // binds from the bottom of the chain.
      {"deep scope chain",
       prelude +
           " (41 \"f\" \"body\" \"j\")"
           " (3 \"body\" (46 (36 (51 \"\" (7 \"b\") (5 (15 \"b\"))))))"
           " (3 \"f\" (51 \"\" (7 \"b\") (5 (15 \"b\")))) (3 \"j\" 0)"
           " (42 (23 (15 \"j\") 40000) (3 \"j\" (0 (15 \"j\") 1)) false"
           "     (46 (3 \"f\" (f (15 \"body\")))))" +
           hostileCallback("(f (46 " + forever("(15 \"nowhere\")") + "))"),
       kAPMPErrorBudgetExhausted},
      // The longest string compared with the empty one, three ways.
      {"comparison with \"\"",
       prelude + hostileCallback(forever("(23 (15 \"s\") \"\") (20 (15 \"s\") \"\")"
                                         " (12 (15 \"s\") \"\")")),
       kAPMPErrorBudgetExhausted},
      // A map read with the longest string as its key.
      {"map-key read",
       prelude + " (41 \"m\") (3 \"m\" (8 \"k\" 1))" +
           hostileCallback(forever("(16 (15 \"m\") (15 \"s\"))")),
       kAPMPErrorBudgetExhausted},
      // The longest string as a module name and as a parameter name.
      {"require and getParamValue with a long name",
       prelude + hostileCallback(forever(
                     "(require (15 \"s\")) (2 (15 \"e\") \"getParamValue\" (7 (15 \"s\")))")),
       kAPMPErrorBudgetExhausted},
      // Every event pushes a fresh array of 1,048,576 slots into a global.
      {"global growth",
       prelude + " (41 \"keep\") (3 \"keep\" (7))" +
           hostileCallback("(41 \"a\") (3 \"a\" (7)) (43 (15 \"a\") 1048575 0)"
                           " (2 (15 \"keep\") \"push\" (7 (15 \"a\"))) (36 0)"),
       0},
      // 1,024 references to the longest string, as parameter names and as
      // the names of a counting loop.
      {"1,024-reference parameter list",
       prelude +
           " (41 \"refs\" \"n\") (3 \"refs\" (7)) (3 \"n\" 0)"
           " (42 (23 (15 \"n\") 1024) (3 \"n\" (0 (15 \"n\") 1)) false"
           "     (46 (2 (15 \"refs\") \"push\" (7 (15 \"s\")))))" +
           hostileCallback("(63 (15 \"refs\") false (44) (46)) (51 \"\" (15 \"refs\"))"),
       kAPMPErrorResourceLimit},
      // The same 1,024 references sorted by their text.
      {"1,024-reference sort",
       prelude +
           " (41 \"refs\" \"n\") (3 \"refs\" (7)) (3 \"n\" 0)"
           " (42 (23 (15 \"n\") 1024) (3 \"n\" (0 (15 \"n\") 1)) false"
           "     (46 (2 (15 \"refs\") \"push\" (7 (15 \"s\")))))" +
           hostileCallback("(2 (15 \"refs\") \"sort\" (7))"),
       kAPMPErrorBudgetExhausted},
      // 280,000 small maps kept in a global (nearly all a runtime may keep),
      // grown by 40,000 an event; then the rest of each budget spent, so
      // every event pays for a full budget and a collection of all of it.
      {"kept at the cap",
       "(41 \"reg\" \"keep\") (3 \"reg\" (require \"internal.registerCallback\"))"
       " (3 \"keep\" (7))" +
           hostileCallback("(41 \"j\") (3 \"j\" 0)"
                           " (42 (1 (23 (16 (15 \"keep\") \"length\") 280000)"
                           "        (23 (15 \"j\") 40000))"
                           "     (3 \"j\" (0 (15 \"j\") 1)) false"
                           "     (46 (2 (15 \"keep\") \"push\" (7 (8 \"k\" (15 \"j\"))))))" +
                           forever("1")),
       kAPMPErrorBudgetExhausted},
      // Some 3.1 million references to one text of 64 units kept in
      // globals, 131,072 more an event (arrays doubled by "concat"); then
      // the rest of each budget spent, so every collection looks at them.
      {"kept references",
       prelude +
           " (41 \"t\" \"keep\") (3 \"t\" (2 (15 \"s\") \"slice\" (7 0 64))) (3 \"s\" 0)"
           " (3 \"keep\" (7))" +
           hostileCallback(
               "(22 (23 (16 (15 \"keep\") \"length\") 24)"
               "    (46 (41 \"r\" \"n\") (3 \"r\" (7 (15 \"t\"))) (3 \"n\" 0)"
               "        (42 (23 (15 \"n\") 17) (3 \"n\" (0 (15 \"n\") 1)) false"
               "            (46 (3 \"r\" (2 (15 \"r\") \"concat\" (7 (15 \"r\"))))))"
               "        (2 (15 \"keep\") \"push\" (7 (15 \"r\")))))" +
               forever("1")),
       kAPMPErrorBudgetExhausted},
      // 30,000 values spliced in before a tail of 200,000 slots, then taken
      // out again (nearly as many as a program may carry).
      {"spliced range",
       prelude + " (41 \"big\") (3 \"big\" (7)) (43 (15 \"big\") 199999 0)" +
           hostileCallback(forever("(2 (15 \"big\") \"splice\" (7 0 0" + repeated(" 1", 30'000) +
                                   ")) (2 (15 \"big\") \"splice\" (7 0 30000))")),
       kAPMPErrorBudgetExhausted},
      // Reduce over 1,048,575 holes before the one element.
      {"sparse reduce",
       prelude + " (41 \"sparse\" \"first\") (3 \"sparse\" (7)) (43 (15 \"sparse\") 1048575 1)"
                 " (3 \"first\" (51 \"\" (7 \"x\" \"y\") (36 (15 \"x\"))))" +
           hostileCallback(forever("(2 (15 \"sparse\") \"reduce\" (7 (15 \"first\")))")),
       kAPMPErrorBudgetExhausted},
      // A pattern with a property under case folding, different on every
      // call, so no compiled pattern is ever used again.
      {"property-class pattern changing each call",
       prelude + " (41 \"k\") (3 \"k\" 0)" +
           hostileCallback(forever("(3 \"k\" (0 (15 \"k\") 1))"
                                   " (2 \"abc\" \"search\" (7 (0 \"(?i)[\\\\p{L}\\\\p{N}]\" (15 \"k\"))))")),
       kAPMPErrorBudgetExhausted},
      // Three arrays grown to 1,048,576 slots, cut to one and kept, on every
      // event.
      {"shrunk kept arrays",
       prelude + " (41 \"keep\") (3 \"keep\" (7))" +
           hostileCallback("(41 \"a\") " +
                           repeated("(3 \"a\" (7)) (43 (15 \"a\") 1048575 0)"
                                    " (43 (15 \"a\") \"length\" 1) (2 (15 \"keep\") \"push\" (7 (15 \"a\"))) ",
                                    3) +
                           "(36 0)"),
       0},
      // A back-reference under case folding over 16,384 units: each step
      // compares up to half the subject, code point by code point.
      {"case-folded back-reference over 16,384 units",
       prelude + " (41 \"t\") (3 \"t\" (2 (15 \"s\") \"slice\" (7 0 16384)))" +
           hostileCallback(forever("(2 (15 \"t\") \"search\" (7 \"(?i)(.+)\\\\1x\"))")),
       kAPMPErrorBudgetExhausted},
      // The same over 240 units, the search over in a few milliseconds.
      {"case-folded back-reference over 240 units",
       prelude + " (41 \"t\") (3 \"t\" (2 (15 \"s\") \"slice\" (7 0 240)))" +
           hostileCallback(forever("(2 (15 \"t\") \"search\" (7 \"(?i)(.+)\\\\1x\"))")),
       kAPMPErrorBudgetExhausted},
      // A literal of 1,001 units that nearly matches at every position of
      // the longest string.
      {"1,001-unit literal over the longest string",
       prelude + " (41 \"lit\") (3 \"lit\" (0 (2 (15 \"s\") \"slice\" (7 0 1000)) \"!\"))" +
           hostileCallback(forever("(2 (15 \"s\") \"search\" (7 (15 \"lit\")))")),
       kAPMPErrorBudgetExhausted},
      // A scan that an atomic group keeps from being taken back, at every
      // position of 1,024 units.
      {"atomic scan over 1,024 units",
       prelude + " (41 \"t\") (3 \"t\" (2 (15 \"s\") \"slice\" (7 0 1024)))" +
           hostileCallback(forever("(2 (15 \"t\") \"search\" (7 \"(?>.*)x\"))")),
       kAPMPErrorBudgetExhausted},
      // 100 word boundaries tested at every position of the longest string.
      {"100 word boundaries over the longest string",
       prelude + hostileCallback(forever("(2 (15 \"s\") \"search\" (7 \"" + repeated("\\\\B", 100) +
                                         "(?!)\"))")),
       kAPMPErrorBudgetExhausted},
      // Backtracking that ends within ICU's first time unit, over and over.
      {"backtracking within one time unit",
       prelude + hostileCallback(forever("(2 \"aaaaaaaaaaab\" \"search\" (7 \"(a+)+$\"))")),
       kAPMPErrorBudgetExhausted},
      // Backtracking that doubles with every unit of its subject: the
      // budget ends the first search.
      {"exponential backtracking on 21 units",
       prelude + hostileCallback(forever("(2 \"aaaaaaaaaaaaaaaaaaaab\" \"search\" (7 \"(a+)+$\"))")),
       kAPMPErrorBudgetExhausted},
      // A grapheme cluster search, which builds a break iterator each time.
      {"grapheme cluster search",
       prelude + hostileCallback(forever("(2 \"abc\" \"search\" (7 \"\\\\Xq\"))")),
       kAPMPErrorBudgetExhausted},
      // A literal of 1,024 units searched in subjects whose length changes
      // on every call (0 to 6 units); plain, and case-folded in Greek.
      {"1,024-unit literal over changing lengths",
       prelude + " (41 \"lit\" \"k\") (3 \"lit\" (2 (15 \"s\") \"slice\" (7 0 1024))) (3 \"k\" 0)" +
           hostileCallback(forever("(3 \"k\" (0 (15 \"k\") 1))"
                                   " (2 (2 \"aaaaaa\" \"slice\" (7 0 (25 (15 \"k\") 7))) \"search\" (7 (15 \"lit\")))")),
       kAPMPErrorBudgetExhausted},
      {"case-folded Greek literal over changing lengths",
       prelude + " (41 \"lit\" \"k\") (3 \"lit\" (0 \"(?i)\" \"" + repeated("\u03a3", 1020) + "\")) (3 \"k\" 0)" +
           hostileCallback(forever("(3 \"k\" (0 (15 \"k\") 1))"
                                   " (2 (2 \"\u03c3\u03c3\u03c3\u03c3\u03c3\u03c3\" \"slice\" (7 0 (25 (15 \"k\") 7)))"
                                   "    \"search\" (7 (15 \"lit\")))")),
       kAPMPErrorBudgetExhausted},
      // Patterns whose first character lets ICU skip every place of 524,288
      // units of Greek without trying a match there.
      {"\\p{Lu}q over 524,288 Greek units",
       kGreekPrelude + hostileCallback(forever("(2 (15 \"g\") \"search\" (7 \"\\\\p{Lu}q\"))")),
       kAPMPErrorBudgetExhausted},
      {"[qz]q over 524,288 Greek units",
       kGreekPrelude + hostileCallback(forever("(2 (15 \"g\") \"search\" (7 \"[qz]q\"))")),
       kAPMPErrorBudgetExhausted},
      // The cheapest search there is, over and over.
      {"trivial match loop",
       prelude + hostileCallback(forever("(2 \"a\" \"match\" (7 \"a\"))")),
       kAPMPErrorBudgetExhausted},
      // A look-ahead that scans to the end at every unit of the longest
      // string: each of ICU's steps walks the whole subject.
      {"look-ahead scan at every unit of the longest string",
       prelude + hostileCallback(forever("(2 (15 \"s\") \"search\" (7 \"(?:(?=.*)a)*q\"))")),
       kAPMPErrorBudgetExhausted},
      // Case mapping of 524,288 units of Greek, some 20 ns a unit.
      {"upper-casing 524,288 Greek units",
       kGreekPrelude + hostileCallback(forever("(2 (15 \"g\") \"toUpperCase\" (7))")),
       kAPMPErrorBudgetExhausted},
      // A million ideographic spaces trimmed, over and over.
      {"trim of a million ideographic spaces",
       "(41 \"reg\" \"w\" \"k\") (3 \"reg\" (require \"internal.registerCallback\"))"
       " (3 \"w\" \"\u3000\") (3 \"k\" 0)"
       " (42 (23 (15 \"k\") 20) (3 \"k\" (0 (15 \"k\") 1)) false"
       "     (46 (3 \"w\" (0 (15 \"w\") (15 \"w\")))))" +
           hostileCallback(forever("(2 (15 \"w\") \"trim\" (7))")),
       kAPMPErrorBudgetExhausted},
      // A string of 1,048,576 digits read as a number, over and over.
      {"long number reading",
       "(41 \"reg\" \"d\" \"j\") (3 \"reg\" (require \"internal.registerCallback\"))"
       " (3 \"d\" \"1\") (3 \"j\" 0)"
       " (42 (23 (15 \"j\") 20) (3 \"j\" (0 (15 \"j\") 1)) false"
       "     (46 (3 \"d\" (0 (15 \"d\") (15 \"d\")))))" +
           hostileCallback(forever("(2 (7 1) \"indexOf\" (7 1 (15 \"d\")))")),
       kAPMPErrorBudgetExhausted},
      // 200 log calls, each with the longest string as message and contexts.
      {"log flood",
       prelude + hostileCallback(
                     "(41 \"k\") (3 \"k\" 0)"
                     " (42 (23 (15 \"k\") 200) (3 \"k\" (0 (15 \"k\") 1)) false"
                     "     (46 (2 (15 \"logger\") \"log\""
                     "             (7 6 (15 \"s\") (15 \"s\") (15 \"s\") (15 \"s\")))))"
                     " (36 0)"),
       0},
  };
}

inline RuntimeProgram hostileRuntimeProgram(const HostileProgram& program) {
  return RuntimeProgram{EntityNotation::parseAll(program.instructions), {}};
}

}  // namespace measurement::interpreter::testing
