#include "platform/textstack/TextLibraries.h"

#include <dlfcn.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <variant>

#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/UserNotice.h"

namespace platform::textstack {

namespace {

// The names the libraries are opened by (their SONAMEs, as linking would
// record them) and the folder the build found them in.
constexpr const char* kNames[] = {PELLOR_PANGO_LIBRARY,      PELLOR_PANGOCAIRO_LIBRARY,
                                  PELLOR_CAIRO_LIBRARY,      PELLOR_HARFBUZZ_LIBRARY,
                                  PELLOR_FONTCONFIG_LIBRARY, PELLOR_FREETYPE_LIBRARY};
constexpr const char* kFolders[] = {PELLOR_PANGO_FOLDER,      PELLOR_PANGOCAIRO_FOLDER,
                                    PELLOR_CAIRO_FOLDER,      PELLOR_HARFBUZZ_FOLDER,
                                    PELLOR_FONTCONFIG_FOLDER, PELLOR_FREETYPE_FOLDER};

const char* nameOf(Library library) {
  return kNames[static_cast<int>(library)];
}

class Handle {
 public:
  explicit Handle(Library library)
      : name_(nameOf(library)), handle_(dlopen(name_, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle_) {
      const char* why = dlerror();
      throw std::runtime_error("cannot open " + std::string(name_) + ": " +
                               (why ? why : "unknown error"));
    }
  }

  // Never closed: the functions stay in use until the process ends, and in
  // the window the toolkit holds the same libraries anyway.
  template <typename Function>
  void find(Function& function, const char* symbol) const {
    function = reinterpret_cast<Function>(dlsym(handle_, symbol));
    if (!function) throw std::runtime_error(std::string(name_) + " has no " + symbol);
  }

 private:
  const char* name_;
  void* handle_;
};

#define PELLOR_TEXT_FIND(function) handle.find(table.function, #function);

// A library's table, or why it could not be made. Made once: a library that
// is missing or broken stays so for the run. Never destroyed: surfaces and
// fonts kept in statics are released through it at exit.
template <typename Table>
using Opened = std::variant<Table, std::string>;

template <typename Table, typename Fill>
Opened<Table> open(Library library, Fill fill) {
  try {
    const Handle handle(library);
    Table table;
    fill(handle, table);
    return table;
  } catch (const std::runtime_error& failure) {
    return std::string(failure.what());
  }
}

template <typename Table>
const Table& tableOf(const Opened<Table>& opened) {
  if (const auto* why = std::get_if<std::string>(&opened)) throw std::runtime_error(*why);
  return std::get<Table>(opened);
}

// The table of `Table`, opened on the first call for it (each table has one
// caller below, so one instance of the static each).
template <typename Table, typename Fill>
const Opened<Table>& once(Library library, Fill fill) {
  static const NoDestructor<Opened<Table>> opened(open<Table>(library, fill));
  return *opened;
}

const Opened<Pango>& pango() {
  return once<Pango>(Library::Pango, [](const Handle& handle, Pango& table) { PELLOR_PANGO_FUNCTIONS(PELLOR_TEXT_FIND) });
}

const Opened<PangoCairo>& pangoCairo() {
  return once<PangoCairo>(Library::PangoCairo, [](const Handle& handle, PangoCairo& table) {
    PELLOR_PANGOCAIRO_FUNCTIONS(PELLOR_TEXT_FIND)
  });
}

const Opened<Cairo>& cairo() {
  return once<Cairo>(Library::Cairo, [](const Handle& handle, Cairo& table) { PELLOR_CAIRO_FUNCTIONS(PELLOR_TEXT_FIND) });
}

const Opened<HarfBuzz>& harfBuzz() {
  return once<HarfBuzz>(Library::HarfBuzz, [](const Handle& handle, HarfBuzz& table) {
    PELLOR_HARFBUZZ_FUNCTIONS(PELLOR_TEXT_FIND)
    PELLOR_HARFBUZZ_DRAW_FUNCTIONS(PELLOR_TEXT_FIND)
  });
}

const Opened<Fontconfig>& fontconfig() {
  return once<Fontconfig>(Library::Fontconfig, [](const Handle& handle, Fontconfig& table) {
    PELLOR_FONTCONFIG_FUNCTIONS(PELLOR_TEXT_FIND)
  });
}

const Opened<FreeType>& freeType() {
  return once<FreeType>(Library::FreeType,
                        [](const Handle& handle, FreeType& table) { PELLOR_FREETYPE_FUNCTIONS(PELLOR_TEXT_FIND) });
}

#undef PELLOR_TEXT_FIND

template <typename Table>
const std::string* failureOf(const Opened<Table>& opened) {
  return std::get_if<std::string>(&opened);
}

}  // namespace

const Pango& Pango::shared() {
  return tableOf(pango());
}
const PangoCairo& PangoCairo::shared() {
  return tableOf(pangoCairo());
}
const Cairo& Cairo::shared() {
  return tableOf(cairo());
}
const HarfBuzz& HarfBuzz::shared() {
  return tableOf(harfBuzz());
}
const Fontconfig& Fontconfig::shared() {
  return tableOf(fontconfig());
}
const FreeType& FreeType::shared() {
  return tableOf(freeType());
}

std::optional<std::string> unavailable(std::span<const Library> libraries) {
  for (const Library library : libraries) {
    const std::string* why = nullptr;
    switch (library) {
      case Library::Pango:
        why = failureOf(pango());
        break;
      case Library::PangoCairo:
        why = failureOf(pangoCairo());
        break;
      case Library::Cairo:
        why = failureOf(cairo());
        break;
      case Library::HarfBuzz:
        why = failureOf(harfBuzz());
        break;
      case Library::Fontconfig:
        why = failureOf(fontconfig());
        break;
      case Library::FreeType:
        why = failureOf(freeType());
        break;
    }
    if (why) return *why;
  }
  return std::nullopt;
}

void tellUnavailable(std::string_view task, std::string_view why) {
  static std::atomic<bool> told = false;
  if (told.exchange(true)) return;
  tellUser("pellor: cannot " + std::string(task) + ": " + std::string(why));
}

std::vector<std::filesystem::path> libraryFiles() {
  std::vector<std::filesystem::path> files;
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    files.push_back(std::filesystem::path(kFolders[i]) / kNames[i]);
  return files;
}

}  // namespace platform::textstack
