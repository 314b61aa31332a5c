/*
 * Keeps one table of looked-up functions for each ICU library. U_ICU_VERSION_SHORT puts the
 * headers' major version into the file name, so the library opened matches the types compiled in.
 */
#include "IcuLibrary.h"

#include <unicode/uvernum.h>

#include "platform/foundation/NoDestructor.h"

namespace platform::text {

namespace {

const SharedLibrary<IcuCommon>& common() {
  static const NoDestructor<SharedLibrary<IcuCommon>> library(
      "libicuuc.so." U_ICU_VERSION_SHORT,
      [](const LibrarySymbols& find, IcuCommon& table) { PELLOR_ICU_COMMON_FUNCTIONS(PELLOR_LIBRARY_FIND) });
  return *library;
}

const SharedLibrary<IcuI18n>& i18n() {
  static const NoDestructor<SharedLibrary<IcuI18n>> library(
      "libicui18n.so." U_ICU_VERSION_SHORT,
      [](const LibrarySymbols& find, IcuI18n& table) { PELLOR_ICU_I18N_FUNCTIONS(PELLOR_LIBRARY_FIND) });
  return *library;
}

}  // namespace

const IcuCommon* icuCommon() { return common().table(); }

const IcuI18n* icuI18n() { return i18n().table(); }

std::optional<std::string> regexUnavailable() {
  // The common library is asked first, so its failure is the one reported even if both would fail.
  if (common().failure()) return common().failure();
  return i18n().failure();
}

}  // namespace platform::text
