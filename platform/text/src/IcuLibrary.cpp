#include "platform/text/IcuLibrary.h"

#include <unicode/uvernum.h>

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace platform::text {

namespace {

// ICU's headers rename each function to its versioned symbol
// (u_charType_72): the name is spelt after that renaming.
#define PELLOR_ICU_SYMBOL(function) PELLOR_ICU_SPELLING(function)
#define PELLOR_ICU_SPELLING(function) #function

class Library {
 public:
  explicit Library(const char* name) : name_(name), handle_(dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) fail(dlerror());
  }

  // Never closed: the functions stay in use until the process ends.
  template <typename Function>
  void find(Function& function, const char* symbol) const {
    function = reinterpret_cast<Function>(dlsym(handle_, symbol));
    if (!function) fail(std::string("no ") + symbol);
  }

 private:
  [[noreturn]] void fail(const char* why) const { fail(std::string(why ? why : "unknown error")); }
  [[noreturn]] void fail(const std::string& why) const {
    throw std::runtime_error("ICU: cannot open " + std::string(name_) + ": " + why);
  }

  const char* name_;
  void* handle_;
};

}  // namespace

IcuCommon::IcuCommon() {
  const Library library("libicuuc.so." U_ICU_VERSION_SHORT);
  library.find(errorName, PELLOR_ICU_SYMBOL(u_errorName));
  library.find(charType, PELLOR_ICU_SYMBOL(u_charType));
  library.find(isUWhiteSpace, PELLOR_ICU_SYMBOL(u_isUWhiteSpace));
  library.find(strToLower, PELLOR_ICU_SYMBOL(u_strToLower));
  library.find(strToUpper, PELLOR_ICU_SYMBOL(u_strToUpper));
  library.find(strFoldCase, PELLOR_ICU_SYMBOL(u_strFoldCase));
  library.find(breakOpen, PELLOR_ICU_SYMBOL(ubrk_open));
  library.find(breakNext, PELLOR_ICU_SYMBOL(ubrk_next));
  library.find(breakClose, PELLOR_ICU_SYMBOL(ubrk_close));
}

const IcuCommon& IcuCommon::shared() {
  static const IcuCommon common;
  return common;
}

IcuI18n::IcuI18n() {
  const Library library("libicui18n.so." U_ICU_VERSION_SHORT);
  library.find(regexOpen, PELLOR_ICU_SYMBOL(uregex_open));
  library.find(regexClone, PELLOR_ICU_SYMBOL(uregex_clone));
  library.find(regexClose, PELLOR_ICU_SYMBOL(uregex_close));
  library.find(regexSetText, PELLOR_ICU_SYMBOL(uregex_setText));
  library.find(regexSetTimeLimit, PELLOR_ICU_SYMBOL(uregex_setTimeLimit));
  library.find(regexSetStackLimit, PELLOR_ICU_SYMBOL(uregex_setStackLimit));
  library.find(regexSetMatchCallback, PELLOR_ICU_SYMBOL(uregex_setMatchCallback));
  library.find(regexFindNext, PELLOR_ICU_SYMBOL(uregex_findNext));
  library.find(regexStart64, PELLOR_ICU_SYMBOL(uregex_start64));
  library.find(regexEnd64, PELLOR_ICU_SYMBOL(uregex_end64));
  library.find(numberFormatterOpen, PELLOR_ICU_SYMBOL(unumf_openForSkeletonAndLocale));
  library.find(numberFormatterClose, PELLOR_ICU_SYMBOL(unumf_close));
  library.find(numberResultOpen, PELLOR_ICU_SYMBOL(unumf_openResult));
  library.find(numberResultClose, PELLOR_ICU_SYMBOL(unumf_closeResult));
  library.find(numberFormatDouble, PELLOR_ICU_SYMBOL(unumf_formatDouble));
  library.find(numberResultToString, PELLOR_ICU_SYMBOL(unumf_resultToString));
}

const IcuI18n& IcuI18n::shared() {
  static const IcuI18n i18n;
  return i18n;
}

}  // namespace platform::text
