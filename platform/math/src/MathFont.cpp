#include "MathFont.h"

#include <fontconfig/fontconfig.h>

#include <filesystem>

namespace platform::math::detail {

namespace {
constexpr const char* kFamily = "Latin Modern Math";
constexpr const char* kDebianPath = "/usr/share/texmf/fonts/opentype/public/lm-math/latinmodern-math.otf";
}  // namespace

std::string MathFont::locate() {
  std::string found;
  if (FcConfig* config = FcInitLoadConfigAndFonts()) {
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(kFamily));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
      FcChar8* family = nullptr;
      FcChar8* file = nullptr;
      if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
          std::string(reinterpret_cast<char*>(family)) == kFamily &&
          FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        found = reinterpret_cast<char*>(file);
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
  }
  if (found.empty() && std::filesystem::exists(kDebianPath)) found = kDebianPath;
  return found;
}

const MathFont* MathFont::shared() {
  static const std::unique_ptr<MathFont> font = []() -> std::unique_ptr<MathFont> {
    std::string path = locate();
    if (path.empty()) return nullptr;
    std::unique_ptr<MathFont> f(new MathFont());
    f->path_ = path;
    f->blob_ = hb_blob_create_from_file_or_fail(path.c_str());
    if (!f->blob_) return nullptr;
    f->face_ = hb_face_create(f->blob_, 0);
    if (!hb_ot_math_has_data(f->face_)) return nullptr;
    f->font_ = hb_font_create(f->face_);
    f->upem_ = hb_face_get_upem(f->face_);
    hb_font_set_scale(f->font_, static_cast<int>(f->upem_), static_cast<int>(f->upem_));
    return f;
  }();
  return font.get();
}

MathFont::~MathFont() {
  if (font_) hb_font_destroy(font_);
  if (face_) hb_face_destroy(face_);
  if (blob_) hb_blob_destroy(blob_);
}

unsigned MathFont::glyph(char32_t c) const {
  hb_codepoint_t g = 0;
  if (!hb_font_get_nominal_glyph(font_, c, &g)) return 0;
  return g;
}

GlyphMetrics MathFont::metrics(unsigned glyph) const {
  GlyphMetrics m;
  m.advance = hb_font_get_glyph_h_advance(font_, glyph);
  hb_glyph_extents_t e;
  if (hb_font_get_glyph_extents(font_, glyph, &e)) {
    m.ascent = e.y_bearing;
    m.descent = -(e.y_bearing + e.height);
  }
  return m;
}

double MathFont::italicCorrection(unsigned glyph) const { return hb_ot_math_get_glyph_italics_correction(font_, glyph); }

double MathFont::constant(hb_ot_math_constant_t c) const { return hb_ot_math_get_constant(font_, c); }

std::vector<Variant> MathFont::verticalVariants(unsigned glyph) const {
  hb_ot_math_glyph_variant_t buf[32];
  unsigned count = 32;
  hb_ot_math_get_glyph_variants(font_, glyph, HB_DIRECTION_BTT, 0, &count, buf);
  std::vector<Variant> out;
  for (unsigned i = 0; i < count; ++i) out.push_back({buf[i].glyph, static_cast<double>(buf[i].advance)});
  return out;
}

std::vector<AssemblyPart> MathFont::verticalAssembly(unsigned glyph) const {
  hb_ot_math_glyph_part_t parts[16];
  unsigned count = 16;
  hb_position_t italic = 0;
  hb_ot_math_get_glyph_assembly(font_, glyph, HB_DIRECTION_BTT, 0, &count, parts, &italic);
  std::vector<AssemblyPart> out;
  for (unsigned i = 0; i < count; ++i)
    out.push_back({parts[i].glyph, static_cast<double>(parts[i].start_connector_length),
                   static_cast<double>(parts[i].end_connector_length), static_cast<double>(parts[i].full_advance),
                   (parts[i].flags & HB_OT_MATH_GLYPH_PART_FLAG_EXTENDER) != 0});
  return out;
}

double MathFont::minConnectorOverlap() const { return hb_ot_math_get_min_connector_overlap(font_, HB_DIRECTION_BTT); }

}  // namespace platform::math::detail
