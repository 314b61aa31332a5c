#pragma once

// ICU's C functions, looked up in its libraries the first time one is
// needed. Loading ICU costs every process several milliseconds and most
// runs never need it: ASCII text is answered without it. The program's one
// way to reach ICU; its headers give the types, nothing is linked.
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/unumberformatter.h>
#include <unicode/uregex.h>
#include <unicode/ustring.h>

namespace platform::text {

// The common library (libicuuc): character properties, case mapping, break
// iteration. shared() opens it on its first call and throws
// std::runtime_error naming the library ("ICU: cannot open libicuuc.so.72:
// ...") when it cannot be opened or lacks a function; a later call tries
// again. Safe from any thread.
class IcuCommon {
 public:
  static const IcuCommon& shared();

  decltype(&::u_errorName) errorName = nullptr;
  decltype(&::u_charType) charType = nullptr;
  decltype(&::u_isUWhiteSpace) isUWhiteSpace = nullptr;
  decltype(&::u_strToLower) strToLower = nullptr;
  decltype(&::u_strToUpper) strToUpper = nullptr;
  decltype(&::u_strFoldCase) strFoldCase = nullptr;
  decltype(&::ubrk_open) breakOpen = nullptr;
  decltype(&::ubrk_next) breakNext = nullptr;
  decltype(&::ubrk_close) breakClose = nullptr;

 private:
  IcuCommon();
};

// The internationalisation library (libicui18n): regular expressions and
// number formatting. Opened, and failing, as IcuCommon.
class IcuI18n {
 public:
  static const IcuI18n& shared();

  decltype(&::uregex_open) regexOpen = nullptr;
  decltype(&::uregex_clone) regexClone = nullptr;
  decltype(&::uregex_close) regexClose = nullptr;
  decltype(&::uregex_setText) regexSetText = nullptr;
  decltype(&::uregex_setTimeLimit) regexSetTimeLimit = nullptr;
  decltype(&::uregex_setStackLimit) regexSetStackLimit = nullptr;
  decltype(&::uregex_setMatchCallback) regexSetMatchCallback = nullptr;
  decltype(&::uregex_findNext) regexFindNext = nullptr;
  decltype(&::uregex_start64) regexStart64 = nullptr;
  decltype(&::uregex_end64) regexEnd64 = nullptr;

  decltype(&::unumf_openForSkeletonAndLocale) numberFormatterOpen = nullptr;
  decltype(&::unumf_close) numberFormatterClose = nullptr;
  decltype(&::unumf_openResult) numberResultOpen = nullptr;
  decltype(&::unumf_closeResult) numberResultClose = nullptr;
  decltype(&::unumf_formatDouble) numberFormatDouble = nullptr;
  decltype(&::unumf_resultToString) numberResultToString = nullptr;

 private:
  IcuI18n();
};

}  // namespace platform::text
