#pragma once

// The text libraries (pango, pangocairo, cairo, harfbuzz, fontconfig and
// freetype), opened the first time a function of one is needed. Linked
// directly, they and the twenty-odd libraries they pull in (X11, xcb, png,
// pixman, fribidi, graphite, ...) are loaded and relocated at every start,
// although a start whose text sizes are kept neither measures nor paints
// any text. Their headers give the types; nothing is linked.
//
// Sources that call them include "platform/textstack/Calls.h" after these
// headers: the calls then read as plain library calls.
#include <cairo-ft.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ot.h>
#include <hb.h>
#include <pango/pangocairo.h>

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/SharedLibrary.h"

namespace platform::textstack {

enum class Library { Pango, PangoCairo, Cairo, HarfBuzz, Fontconfig, FreeType };

// The libraries drawing and measuring text need: pango over cairo.
inline constexpr std::array kDrawing{Library::Pango, Library::PangoCairo, Library::Cairo,
                                     Library::FreeType};
// The ones the math font needs: harfbuzz and fontconfig.
inline constexpr std::array kFonts{Library::HarfBuzz, Library::Fontconfig};

// Opens the libraries (each once per process: one that cannot be used is
// named once on standard error and not tried again) and says why the
// first that cannot be used cannot ("cannot open libpango-1.0.so.0: ..."),
// or nothing when all can. Safe from any thread.
std::optional<std::string> unavailable(std::span<const Library> libraries);

// Each library's file in the folder the build found it in: where it is
// loaded from unless the loader finds its name earlier (LD_LIBRARY_PATH,
// the loader's cache of folders). Its state tells a changed library
// without opening it.
std::vector<std::filesystem::path> libraryFiles();

#define PELLOR_PANGOCAIRO_FUNCTIONS(X)    \
  X(pango_cairo_context_set_font_options) \
  X(pango_cairo_create_layout)            \
  X(pango_cairo_show_layout)

#define PELLOR_PANGO_FUNCTIONS(X)             \
  X(pango_attr_font_desc_new)                 \
  X(pango_attr_foreground_new)                \
  X(pango_attr_list_insert)                   \
  X(pango_attr_list_new)                      \
  X(pango_attr_list_unref)                    \
  X(pango_font_description_free)              \
  X(pango_font_description_new)               \
  X(pango_font_description_set_absolute_size) \
  X(pango_font_description_set_family)        \
  X(pango_font_description_set_style)         \
  X(pango_font_description_set_weight)        \
  X(pango_layout_context_changed)             \
  X(pango_layout_get_context)                 \
  X(pango_layout_get_extents)                 \
  X(pango_layout_index_to_pos)                \
  X(pango_layout_set_alignment)               \
  X(pango_layout_set_attributes)              \
  X(pango_layout_set_ellipsize)               \
  X(pango_layout_set_font_description)        \
  X(pango_layout_set_height)                  \
  X(pango_layout_set_text)                    \
  X(pango_layout_set_width)                   \
  X(pango_layout_set_wrap)

#define PELLOR_CAIRO_FUNCTIONS(X)          \
  X(cairo_clip)                            \
  X(cairo_clip_extents)                    \
  X(cairo_close_path)                      \
  X(cairo_create)                          \
  X(cairo_curve_to)                        \
  X(cairo_destroy)                         \
  X(cairo_device_to_user)                  \
  X(cairo_fill)                            \
  X(cairo_fill_preserve)                   \
  X(cairo_font_face_set_user_data)         \
  X(cairo_font_options_create)             \
  X(cairo_font_options_destroy)            \
  X(cairo_font_options_set_antialias)      \
  X(cairo_font_options_set_hint_metrics)   \
  X(cairo_font_options_set_hint_style)     \
  X(cairo_format_stride_for_width)         \
  X(cairo_ft_font_face_create_for_ft_face) \
  X(cairo_get_matrix)                      \
  X(cairo_get_source)                      \
  X(cairo_identity_matrix)                 \
  X(cairo_image_surface_create)            \
  X(cairo_image_surface_create_from_png)   \
  X(cairo_image_surface_get_data)          \
  X(cairo_image_surface_get_height)        \
  X(cairo_image_surface_get_stride)        \
  X(cairo_image_surface_get_width)         \
  X(cairo_line_to)                         \
  X(cairo_mask_surface)                    \
  X(cairo_matrix_init)                     \
  X(cairo_move_to)                         \
  X(cairo_new_path)                        \
  X(cairo_paint)                           \
  X(cairo_paint_with_alpha)                \
  X(cairo_pattern_set_filter)              \
  X(cairo_pop_group_to_source)             \
  X(cairo_push_group)                      \
  X(cairo_rectangle)                       \
  X(cairo_restore)                         \
  X(cairo_rotate)                          \
  X(cairo_save)                            \
  X(cairo_scale)                           \
  X(cairo_set_font_face)                   \
  X(cairo_set_font_options)                \
  X(cairo_set_font_size)                   \
  X(cairo_set_line_cap)                    \
  X(cairo_set_line_join)                   \
  X(cairo_set_line_width)                  \
  X(cairo_set_operator)                    \
  X(cairo_set_source_rgb)                  \
  X(cairo_set_source_rgba)                 \
  X(cairo_set_source_surface)              \
  X(cairo_show_glyphs)                     \
  X(cairo_status_to_string)                \
  X(cairo_stroke)                          \
  X(cairo_stroke_preserve)                 \
  X(cairo_surface_destroy)                 \
  X(cairo_surface_finish)                  \
  X(cairo_surface_flush)                   \
  X(cairo_surface_mark_dirty)              \
  X(cairo_surface_reference)               \
  X(cairo_surface_status)                  \
  X(cairo_surface_write_to_png_stream)     \
  X(cairo_svg_surface_create)              \
  X(cairo_transform)                       \
  X(cairo_translate)                       \
  X(cairo_user_to_device)

#define PELLOR_HARFBUZZ_FUNCTIONS(X)         \
  X(hb_blob_create_from_file_or_fail)        \
  X(hb_blob_destroy)                         \
  X(hb_buffer_add_utf32)                     \
  X(hb_buffer_create)                        \
  X(hb_buffer_destroy)                       \
  X(hb_buffer_get_glyph_infos)               \
  X(hb_buffer_set_direction)                 \
  X(hb_buffer_set_script)                    \
  X(hb_draw_funcs_create)                    \
  X(hb_draw_funcs_make_immutable)            \
  X(hb_draw_funcs_set_close_path_func)       \
  X(hb_draw_funcs_set_cubic_to_func)         \
  X(hb_draw_funcs_set_line_to_func)          \
  X(hb_draw_funcs_set_move_to_func)          \
  X(hb_draw_funcs_set_quadratic_to_func)     \
  X(hb_face_create)                          \
  X(hb_face_destroy)                         \
  X(hb_face_get_upem)                        \
  X(hb_font_create)                          \
  X(hb_font_destroy)                         \
  X(hb_font_get_glyph_extents)               \
  X(hb_font_get_glyph_h_advance)             \
  X(hb_font_get_nominal_glyph)               \
  X(hb_font_set_scale)                       \
  X(hb_ot_math_get_constant)                 \
  X(hb_ot_math_get_glyph_assembly)           \
  X(hb_ot_math_get_glyph_italics_correction) \
  X(hb_ot_math_get_glyph_variants)           \
  X(hb_ot_math_get_min_connector_overlap)    \
  X(hb_ot_math_has_data)                     \
  X(hb_shape)

#define PELLOR_FONTCONFIG_FUNCTIONS(X) \
  X(FcConfigDestroy)                   \
  X(FcConfigSubstitute)                \
  X(FcDefaultSubstitute)               \
  X(FcFontMatch)                       \
  X(FcInitLoadConfigAndFonts)          \
  X(FcNameParse)                       \
  X(FcPatternDestroy)                  \
  X(FcPatternGetString)

#define PELLOR_FREETYPE_FUNCTIONS(X) \
  X(FT_Done_Face)                    \
  X(FT_Init_FreeType)                \
  X(FT_New_Face)

#if HB_VERSION_ATLEAST(7, 0, 0)
#define PELLOR_HARFBUZZ_DRAW_FUNCTIONS(X) X(hb_font_draw_glyph)
#else
#define PELLOR_HARFBUZZ_DRAW_FUNCTIONS(X) X(hb_font_get_glyph_shape)
#endif

// One table per library: the functions the program calls, looked up once.
// shared() opens the library on its first call and throws
// std::runtime_error with unavailable()'s reason when it cannot be used;
// callers check unavailable() first where a failure must be handled.
#define PELLOR_TEXT_TABLE(Name, LIST) \
  struct Name {                       \
    static const Name& shared();      \
    LIST(PELLOR_LIBRARY_FUNCTION)     \
  };

PELLOR_TEXT_TABLE(Pango, PELLOR_PANGO_FUNCTIONS)
PELLOR_TEXT_TABLE(PangoCairo, PELLOR_PANGOCAIRO_FUNCTIONS)
PELLOR_TEXT_TABLE(Cairo, PELLOR_CAIRO_FUNCTIONS)
struct HarfBuzz {
  static const HarfBuzz& shared();
  PELLOR_HARFBUZZ_FUNCTIONS(PELLOR_LIBRARY_FUNCTION)
  PELLOR_HARFBUZZ_DRAW_FUNCTIONS(PELLOR_LIBRARY_FUNCTION)
};
PELLOR_TEXT_TABLE(Fontconfig, PELLOR_FONTCONFIG_FUNCTIONS)
PELLOR_TEXT_TABLE(FreeType, PELLOR_FREETYPE_FUNCTIONS)

#undef PELLOR_TEXT_TABLE

}  // namespace platform::textstack
