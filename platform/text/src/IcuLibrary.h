#pragma once

// ICU's C functions, looked up in its libraries the first time one is
// needed. Loading ICU costs every process several milliseconds and most
// runs never need it: ASCII text is answered without it. Its headers give
// the types, nothing is linked; they rename each function to its versioned
// symbol (u_charType to u_charType_72), which the tables follow.
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <optional>
#include <string>

#include "platform/foundation/SharedLibrary.h"

namespace platform::text {

// The common library (libicuuc): character properties, case mapping, break
// iteration, texts handed over in pieces.
#define PELLOR_ICU_COMMON_FUNCTIONS(X) \
  X(u_errorName)                       \
  X(u_charType)                        \
  X(u_isUWhiteSpace)                   \
  X(u_strToLower)                      \
  X(u_strToUpper)                      \
  X(u_strFoldCase)                     \
  X(ubrk_open)                         \
  X(ubrk_next)                         \
  X(ubrk_close)                        \
  X(utext_setup)                       \
  X(utext_close)

// The internationalisation library (libicui18n): regular expressions.
#define PELLOR_ICU_I18N_FUNCTIONS(X) \
  X(uregex_open)                     \
  X(uregex_clone)                    \
  X(uregex_close)                    \
  X(uregex_setText)                  \
  X(uregex_setTimeLimit)             \
  X(uregex_setStackLimit)            \
  X(uregex_setMatchCallback)         \
  X(uregex_setFindProgressCallback)  \
  X(uregex_setUText)                 \
  X(uregex_findNext)                 \
  X(uregex_start64)                  \
  X(uregex_end64)

struct IcuCommon {
  PELLOR_ICU_COMMON_FUNCTIONS(PELLOR_LIBRARY_FUNCTION)
};

struct IcuI18n {
  PELLOR_ICU_I18N_FUNCTIONS(PELLOR_LIBRARY_FUNCTION)
};

// Each library's table, opened on the first call (from any thread); null
// when it cannot be used: it is then named once on standard error and not
// tried again, and text beyond ASCII is answered without it as the public
// headers say.
const IcuCommon* icuCommon();
const IcuI18n* icuI18n();

// Why the regular expressions cannot be used (either library), or nothing.
std::optional<std::string> regexUnavailable();

}  // namespace platform::text
