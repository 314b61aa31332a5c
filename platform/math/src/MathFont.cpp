/*
 * Finds the math font through fontconfig, opens it with HarfBuzz and answers questions about its
 * glyphs and its MATH table. shared() builds the one instance on first use, and the lookups depend
 * on the font and scale it sets up. Script forms, bar shapes and metrics are worked out once per
 * key and kept in maps under one mutex. To recognise glyphs made of plain bars, bars() gathers the
 * outline through draw callbacks into an OutlineSink and tests each contour with barOf.
 */
#include "MathFont.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <filesystem>

#include "platform/textstack/Calls.h"

namespace platform::math::detail {

namespace {
constexpr const char* kFamily = "Latin Modern Math";
constexpr const char* kDebianPath = "/usr/share/texmf/fonts/opentype/public/lm-math/latinmodern-math.otf";

// A glyph outline as closed contours of segments; each segment keeps its end
// points and control points, and whether it is a straight line.
struct Segment {
  std::vector<std::pair<double, double>> points;  // start, controls, end
  bool straight;
};
using Contour = std::vector<Segment>;

// Receives one glyph's outline. Segments gather in open, which moves to contours when the path
// closes. A segment's start comes from HarfBuzz's draw state, so callbacks pass only the points
// after it.
struct OutlineSink {
  std::vector<Contour> contours;
  Contour open;
  void add(hb_draw_state_t* st, std::initializer_list<std::pair<double, double>> rest, bool straight) {
    Segment s{{{st->current_x, st->current_y}}, straight};
    s.points.insert(s.points.end(), rest);
    open.push_back(std::move(s));
  }
};

hb_draw_funcs_t* outlineFuncs() {
  // Built once and kept for the whole process. It holds no state of a glyph, as the sink arrives
  // through data on each draw.
  static hb_draw_funcs_t* funcs = [] {
    hb_draw_funcs_t* f = hb_draw_funcs_create();
    // A move needs no work, because add reads the start of each segment from the draw state.
    hb_draw_funcs_set_move_to_func(
        f, [](hb_draw_funcs_t*, void*, hb_draw_state_t*, float, float, void*) {}, nullptr, nullptr);
    hb_draw_funcs_set_line_to_func(
        f,
        [](hb_draw_funcs_t*, void* data, hb_draw_state_t* st, float x, float y, void*) {
          static_cast<OutlineSink*>(data)->add(st, {{x, y}}, true);
        },
        nullptr, nullptr);
    hb_draw_funcs_set_quadratic_to_func(
        f,
        [](hb_draw_funcs_t*, void* data, hb_draw_state_t* st, float cx, float cy, float x, float y, void*) {
          static_cast<OutlineSink*>(data)->add(st, {{cx, cy}, {x, y}}, false);
        },
        nullptr, nullptr);
    hb_draw_funcs_set_cubic_to_func(
        f,
        [](hb_draw_funcs_t*, void* data, hb_draw_state_t* st, float c1x, float c1y, float c2x, float c2y, float x,
           float y, void*) { static_cast<OutlineSink*>(data)->add(st, {{c1x, c1y}, {c2x, c2y}, {x, y}}, false); },
        nullptr, nullptr);
    hb_draw_funcs_set_close_path_func(
        f,
        [](hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) {
          auto* sink = static_cast<OutlineSink*>(data);
          if (!sink->open.empty()) sink->contours.push_back(std::move(sink->open));
          sink->open.clear();
        },
        nullptr, nullptr);
    hb_draw_funcs_make_immutable(f);
    return f;
  }();
  return funcs;
}

// A contour is a bar when its top and bottom edges are straight horizontal
// lines running its whole length but for the ends, and everything else (the
// ends) stays within one bar height of the left and right sides.
std::optional<Bar> barOf(const Contour& contour) {
  // The box starts inverted so that the first point sets all four sides. An empty contour leaves h
  // negative and is refused below.
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (const auto& s : contour)
    for (auto [x, y] : s.points) {
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  double h = y1 - y0, w = x1 - x0;
  // Take a box 600 wide and 40 high. It passes this test, its top and bottom must each have a
  // straight piece of at least 520, and other segments must keep their points within 40 of the
  // left or right side. Half-round ends of radius 20 leave pieces of 560, so such a bar is
  // accepted.
  if (!(h > 0) || w < 2 * h) return std::nullopt;
  double top = 0, bottom = 0;
  bool curved = false;
  for (const auto& s : contour) {
    const auto &a = s.points.front(), &b = s.points.back();
    // Exact comparison works here because y0 and y1 were taken from these same points.
    if (s.straight && a.second == b.second && (a.second == y0 || a.second == y1)) {
      (a.second == y1 ? top : bottom) = std::max(a.second == y1 ? top : bottom, std::abs(b.first - a.first));
      continue;
    }
    curved = curved || !s.straight;
    for (auto [x, y] : s.points)
      if (x > x0 + h && x < x1 - h) return std::nullopt;
  }
  if (top < w - 2 * h || bottom < w - 2 * h) return std::nullopt;
  return Bar{x0, y0, x1, y1, curved};
}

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
      // Fontconfig returns its nearest match even when the family is not installed, so the name is
      // compared; otherwise an unrelated font could be taken. The strings belong to match, so the
      // path is copied into found before match is destroyed.
      if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch &&
          std::string(reinterpret_cast<char*>(family)) == kFamily &&
          FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        found = reinterpret_cast<char*>(file);
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
  }
  // The result stays empty when neither fontconfig nor this path has the font.
  if (found.empty() && std::filesystem::exists(kDebianPath)) found = kDebianPath;
  return found;
}

const MathFont* MathFont::shared() {
  // Runs once, and other threads wait for it to finish. A null result is kept as well, so a font
  // installed later is not noticed until the process restarts.
  static const std::unique_ptr<MathFont> font = []() -> std::unique_ptr<MathFont> {
    // Without harfbuzz or fontconfig (named once on standard error) there
    // is no math font, as when the font itself is missing.
    if (textstack::unavailable(textstack::kFonts)) return nullptr;
    std::string path = locate();
    if (path.empty()) return nullptr;
    std::unique_ptr<MathFont> f(new MathFont());
    f->path_ = path;
    f->blob_ = hb_blob_create_from_file_or_fail(path.c_str());
    // Returning early destroys f, whose destructor releases only the handles already made.
    if (!f->blob_) return nullptr;
    f->face_ = hb_face_create(f->blob_, 0);
    if (!hb_ot_math_has_data(f->face_)) return nullptr;
    f->font_ = hb_font_create(f->face_);
    f->upem_ = hb_face_get_upem(f->face_);
    // With the scale equal to the units per em, HarfBuzz reports lengths in font units.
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

unsigned MathFont::glyph(char32_t c, int scriptLevel) const {
  if (scriptLevel <= 0) return glyph(c);
  scriptLevel = std::min(scriptLevel, 2);
  // Held to the end of the method. The one-argument glyph(c) called below takes no lock, so it
  // cannot block on this one; std::mutex is not recursive.
  std::lock_guard lock(cacheMutex_);
  auto [it, fresh] = scriptGlyphs_.try_emplace({c, scriptLevel}, 0);
  if (!fresh) return it->second;
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(&c), 1, 0, 1);
  hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
  hb_buffer_set_script(buffer, HB_SCRIPT_MATH);
  const hb_feature_t ssty{HB_TAG('s', 's', 't', 'y'), static_cast<uint32_t>(scriptLevel), HB_FEATURE_GLOBAL_START,
                          HB_FEATURE_GLOBAL_END};
  hb_shape(font_, buffer, &ssty, 1);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &count);
  // One character gives one glyph; anything else is not a script form.
  it->second = count == 1 ? info[0].codepoint : glyph(c);
  hb_buffer_destroy(buffer);
  return it->second;
}

std::optional<std::vector<Bar>> MathFont::bars(unsigned glyph) const {
  std::lock_guard lock(cacheMutex_);
  // A new entry starts as none, so the early returns below also cache the refusal and the outline
  // is not drawn again. Accepted bars keep the order of the contours and are not sorted by height.
  auto [it, fresh] = bars_.try_emplace(glyph);
  if (!fresh) return it->second;
  OutlineSink sink;
#if HB_VERSION_ATLEAST(7, 0, 0)
  hb_font_draw_glyph(font_, glyph, outlineFuncs(), &sink);
#else
  hb_font_get_glyph_shape(font_, glyph, outlineFuncs(), &sink);
#endif
  std::vector<Bar> out;
  for (const auto& contour : sink.contours) {
    auto bar = barOf(contour);
    if (!bar) return it->second;  // stays none
    // Bars must not touch: a bar inside another would be a hole.
    for (const auto& other : out)
      if (bar->x0 <= other.x1 && other.x0 <= bar->x1 && bar->y0 <= other.y1 && other.y0 <= bar->y1)
        return it->second;
    out.push_back(*bar);
  }
  if (!out.empty()) it->second = std::move(out);
  return it->second;
}

const std::pair<GlyphMetrics, double>& MathFont::cachedMetrics(unsigned glyph) const {
  std::lock_guard lock(cacheMutex_);
  auto [it, fresh] = glyphMetrics_.try_emplace(glyph);
  if (fresh) {
    GlyphMetrics& m = it->second.first;
    m.advance = hb_font_get_glyph_h_advance(font_, glyph);
    hb_glyph_extents_t e;
    if (hb_font_get_glyph_extents(font_, glyph, &e)) {
      // HarfBuzz measures upwards from the baseline, and height is normally negative: y_bearing
      // 700 with height -900 gives ascent 700 and descent 200. Without extents both stay 0.
      m.ascent = e.y_bearing;
      m.descent = -(e.y_bearing + e.height);
    }
    it->second.second = hb_ot_math_get_glyph_italics_correction(font_, glyph);
  }
  // The reference is used after the lock is gone, which works because an entry is not written
  // again once filled.
  return it->second;  // elements of an unordered_map stay where they are
}

GlyphMetrics MathFont::metrics(unsigned glyph) const { return cachedMetrics(glyph).first; }

double MathFont::italicCorrection(unsigned glyph) const { return cachedMetrics(glyph).second; }

// The percentage constants, such as the script scale-down, come back as plain percentages and not
// as font units.
double MathFont::constant(hb_ot_math_constant_t c) const { return hb_ot_math_get_constant(font_, c); }

std::vector<Variant> MathFont::verticalVariants(unsigned glyph) const {
  hb_ot_math_glyph_variant_t buf[32];
  // Goes in as the room in buf and comes back as the number of entries filled, so variants past 32
  // are left out.
  unsigned count = 32;
  hb_ot_math_get_glyph_variants(font_, glyph, HB_DIRECTION_BTT, 0, &count, buf);
  std::vector<Variant> out;
  for (unsigned i = 0; i < count; ++i) out.push_back({buf[i].glyph, static_cast<double>(buf[i].advance)});
  return out;
}

std::vector<AssemblyPart> MathFont::verticalAssembly(unsigned glyph) const {
  // Parts are listed from bottom to top, and at most 16 are kept. The result is empty when the
  // font has no assembly for the glyph. The assembly's italic correction is read but not passed
  // on.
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
