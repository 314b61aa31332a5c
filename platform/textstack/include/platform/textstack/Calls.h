#pragma once

// Makes each text library function of the lists in TextLibraries.h, named
// plainly inside namespace platform, a call through its table. Include it
// after every library header a source uses, and never from a header other
// sources include without meaning to.
#include <utility>

#include "platform/textstack/TextLibraries.h"

namespace platform::textstack::calls {

// Stands for the function a table's member points to: calls it, and turns
// into its pointer where one is passed on.
template <auto member>
struct Call;

template <typename Table, typename Function, Function Table::*member>
struct Call<member> {
  template <typename... Arguments>
  decltype(auto) operator()(Arguments&&... arguments) const {
    return (Table::shared().*member)(std::forward<Arguments>(arguments)...);
  }
  operator Function() const { return Table::shared().*member; }
};

// An object, not a function, of each name: the library's own declaration
// of it in the global namespace is then never called, not even where
// argument-dependent lookup would find it.
#define PELLOR_TEXT_CALL(function) inline constexpr Call<&PELLOR_TEXT_TABLE::function> function{};
#define PELLOR_TEXT_TABLE Pango
PELLOR_PANGO_FUNCTIONS(PELLOR_TEXT_CALL)
#undef PELLOR_TEXT_TABLE
#define PELLOR_TEXT_TABLE PangoCairo
PELLOR_PANGOCAIRO_FUNCTIONS(PELLOR_TEXT_CALL)
#undef PELLOR_TEXT_TABLE
#define PELLOR_TEXT_TABLE Cairo
PELLOR_CAIRO_FUNCTIONS(PELLOR_TEXT_CALL)
#undef PELLOR_TEXT_TABLE
#define PELLOR_TEXT_TABLE HarfBuzz
PELLOR_HARFBUZZ_FUNCTIONS(PELLOR_TEXT_CALL)
PELLOR_HARFBUZZ_DRAW_FUNCTIONS(PELLOR_TEXT_CALL)
#undef PELLOR_TEXT_TABLE
#define PELLOR_TEXT_TABLE Fontconfig
PELLOR_FONTCONFIG_FUNCTIONS(PELLOR_TEXT_CALL)
#undef PELLOR_TEXT_TABLE
#define PELLOR_TEXT_TABLE FreeType
PELLOR_FREETYPE_FUNCTIONS(PELLOR_TEXT_CALL)
#undef PELLOR_TEXT_TABLE
#undef PELLOR_TEXT_CALL

}  // namespace platform::textstack::calls

// Unqualified, the names are found here, in namespace platform, before the
// libraries' declarations in the global namespace.
namespace platform {
using namespace textstack::calls;
}  // namespace platform
