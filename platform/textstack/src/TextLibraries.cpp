/*
 * Opens each text library on first use and keeps its table of function pointers for the rest of
 * the process. Both shared() and unavailable() reach a library through the same accessor (pango(),
 * cairo() and so on), so whichever runs first does the opening and the other finds the kept
 * result, good or bad. libraryFiles() stands apart: it joins recorded names and folders and opens
 * nothing.
 */
#include "platform/textstack/TextLibraries.h"

#include "platform/foundation/NoDestructor.h"

namespace platform::textstack {

namespace {

// The names the libraries are opened by (their SONAMEs, as linking would
// record them) and the folder the build found them in.
constexpr const char* kNames[] = {PELLOR_PANGO_LIBRARY,      PELLOR_PANGOCAIRO_LIBRARY,
                                  PELLOR_CAIRO_LIBRARY,      PELLOR_HARFBUZZ_LIBRARY,
                                  PELLOR_FONTCONFIG_LIBRARY, PELLOR_FREETYPE_LIBRARY};
// Same order as kNames and enum Library, whose values index kNames: HarfBuzz is 3 and takes the
// fourth entry. A library added at different places would be opened by another's name.
constexpr const char* kFolders[] = {PELLOR_PANGO_FOLDER,      PELLOR_PANGOCAIRO_FOLDER,
                                    PELLOR_CAIRO_FOLDER,      PELLOR_HARFBUZZ_FOLDER,
                                    PELLOR_FONTCONFIG_FOLDER, PELLOR_FREETYPE_FOLDER};

// A library's table, opened on the first call for it. Never destroyed:
// surfaces and fonts kept in statics are released through it at exit.
// Each table has one caller below, so one instance of the static each.
template <typename Table, typename Fill>
const SharedLibrary<Table>& once(Library library, Fill fill) {
  // Concurrent first callers wait here for a single opening; later calls ignore both arguments.
  // The lambda's type is part of the instance, so a second caller with its own lambda would open
  // the library again.
  static const NoDestructor<SharedLibrary<Table>> opened(kNames[static_cast<int>(library)], fill);
  return *opened;
}

const SharedLibrary<Pango>& pango() {
  return once<Pango>(Library::Pango,
                     [](const LibrarySymbols& find, Pango& table) { PELLOR_PANGO_FUNCTIONS(PELLOR_LIBRARY_FIND) });
}

const SharedLibrary<PangoCairo>& pangoCairo() {
  return once<PangoCairo>(Library::PangoCairo, [](const LibrarySymbols& find, PangoCairo& table) {
    PELLOR_PANGOCAIRO_FUNCTIONS(PELLOR_LIBRARY_FIND)
  });
}

const SharedLibrary<Cairo>& cairo() {
  return once<Cairo>(Library::Cairo,
                     [](const LibrarySymbols& find, Cairo& table) { PELLOR_CAIRO_FUNCTIONS(PELLOR_LIBRARY_FIND) });
}

const SharedLibrary<HarfBuzz>& harfBuzz() {
  return once<HarfBuzz>(Library::HarfBuzz, [](const LibrarySymbols& find, HarfBuzz& table) {
    // The second list holds one name chosen by the HarfBuzz headers' version: hb_font_draw_glyph
    // from 7.0.0 on, hb_font_get_glyph_shape before.
    PELLOR_HARFBUZZ_FUNCTIONS(PELLOR_LIBRARY_FIND)
    PELLOR_HARFBUZZ_DRAW_FUNCTIONS(PELLOR_LIBRARY_FIND)
  });
}

const SharedLibrary<Fontconfig>& fontconfig() {
  return once<Fontconfig>(Library::Fontconfig, [](const LibrarySymbols& find, Fontconfig& table) {
    PELLOR_FONTCONFIG_FUNCTIONS(PELLOR_LIBRARY_FIND)
  });
}

const SharedLibrary<FreeType>& freeType() {
  return once<FreeType>(Library::FreeType, [](const LibrarySymbols& find, FreeType& table) {
    PELLOR_FREETYPE_FUNCTIONS(PELLOR_LIBRARY_FIND)
  });
}

}  // namespace

const Pango& Pango::shared() { return pango().functions(); }
const PangoCairo& PangoCairo::shared() { return pangoCairo().functions(); }
const Cairo& Cairo::shared() { return cairo().functions(); }
const HarfBuzz& HarfBuzz::shared() { return harfBuzz().functions(); }
const Fontconfig& Fontconfig::shared() { return fontconfig().functions(); }
const FreeType& FreeType::shared() { return freeType().functions(); }

std::optional<std::string> unavailable(std::span<const Library> libraries) {
  for (const Library library : libraries) {
    // Points at the kept reason, so a string is copied only when one is returned.
    const std::optional<std::string>* why = nullptr;
    switch (library) {
      case Library::Pango:
        why = &pango().failure();
        break;
      case Library::PangoCairo:
        why = &pangoCairo().failure();
        break;
      case Library::Cairo:
        why = &cairo().failure();
        break;
      case Library::HarfBuzz:
        why = &harfBuzz().failure();
        break;
      case Library::Fontconfig:
        why = &fontconfig().failure();
        break;
      case Library::FreeType:
        why = &freeType().failure();
        break;
    }
    // Stops at the first failure: with kFonts, a failing HarfBuzz returns before Fontconfig is
    // opened by this call. An empty span gives nothing.
    if (why && *why) return *why;
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> libraryFiles() {
  std::vector<std::filesystem::path> files;
  // Pairs folder and name by index, without checking that the file exists.
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    files.push_back(std::filesystem::path(kFolders[i]) / kNames[i]);
  return files;
}

}  // namespace platform::textstack
