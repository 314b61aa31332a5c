// Draws the manual image ("plr_info") and the promotion picture pair
// ("promo_pellor_en", "promo_pellor_de") of the application package
// (resources/*@2x.png): cards in the theme colours with their own light
// ground, so they read in the light and the dark style alike. Not part of
// the build; run it after changing a picture:
//
//   g++ -std=c++20 scripts/draw-manual-and-promotion-images.cpp $(pkg-config --cflags --libs pangocairo) -o /tmp/draw
//   /tmp/draw resources
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

namespace {

// Renders one manual picture and a promotion picture in two languages as PNG files. main runs one
// draw function per picture; each creates its own cairo surface and context, paints from back to
// front beginning with card, writes the file through save and then releases both objects.
// Coordinates are plain pixels, since no scale is set. The shape helpers share the context's
// current path and source colour: roundedRect and star only add to the path, and a later fill
// paints and clears it, so the colour has to be set before that fill.
struct Rgb {
  double r, g, b;
};
constexpr Rgb kYellow{1.0, 0.87, 0.29};
constexpr Rgb kDarkAmber{0.78, 0.49, 0.0};
constexpr Rgb kPink{0.93, 0.25, 0.48};
constexpr Rgb kDarkText{0.1, 0.1, 0.1};
constexpr Rgb kWhite{1, 1, 1};

void setColour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// Pango markup in a box of the given width, top left at (x, y); answers the
// height it took.
double text(cairo_t* cr, const std::string& markup, const char* font, double x, double y, double width,
            PangoAlignment alignment, Rgb colour) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* description = pango_font_description_from_string(font);
  pango_layout_set_font_description(layout, description);
  // Pango counts in units of PANGO_SCALE (1024) per pixel, so a 560 wide box becomes 573440. This
  // width governs both the wrapping and the centring.
  pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_alignment(layout, alignment);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  // Every string passed in is parsed as markup, so a literal & or < has to be written as an
  // entity.
  pango_layout_set_markup(layout, markup.c_str(), -1);
  setColour(cr, colour);
  // The current point becomes the layout's top left corner, not the baseline of its first line.
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  int w = 0, h = 0;
  // The height includes wrapped lines; drawManual depends on that to place its next step.
  pango_layout_get_pixel_size(layout, &w, &h);
  // The layout keeps its own copy of the description, so both objects are released here.
  pango_font_description_free(description);
  g_object_unref(layout);
  return h;
}

// Adds four quarter circles clockwise from the top right; cairo joins each arc to the one before
// with a straight line, which gives the sides. The radius must not exceed half the shorter side:
// the badge, 60 high with radius 30, is exactly at that limit and gets semicircular ends.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  const double pi = std::numbers::pi;
  // Drops any current point left by an earlier call, which the first arc would otherwise be joined
  // to by a line.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -pi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, pi / 2);
  cairo_arc(cr, x + r, y + h - r, r, pi / 2, pi);
  cairo_arc(cr, x + r, y + r, r, pi, 3 * pi / 2);
  cairo_close_path(cr);
}

// Places ten corners 36° apart, alternating between the outer radius and 0.382 of it: with outer
// 26 the inner corners lie about 9.9 from the centre. Only the path is added, so several stars can
// share one fill.
void star(cairo_t* cr, double cx, double cy, double outer) {
  for (int i = 0; i < 10; ++i) {
    const double r = i % 2 == 0 ? outer : outer * 0.382;
    // The y axis points down, so starting at -90° puts the first tip at the top.
    const double a = -std::numbers::pi / 2 + i * std::numbers::pi / 5;
    if (i == 0) cairo_move_to(cr, cx + r * std::cos(a), cy + r * std::sin(a));
    else cairo_line_to(cr, cx + r * std::cos(a), cy + r * std::sin(a));
  }
  cairo_close_path(cr);
}

// A card filling the picture: rounded corners, a band across its top.
void card(cairo_t* cr, double width, double height, double radius, Rgb ground, double band, Rgb bandColour) {
  setColour(cr, ground);
  roundedRect(cr, 0, 0, width, height, radius);
  cairo_fill(cr);
  // The saved state confines the clip to the band; without the restore, everything drawn later
  // would be clipped to the card as well.
  cairo_save(cr);
  // The fill above cleared the path, so the outline is built again for the clip, which rounds the
  // band's upper corners.
  roundedRect(cr, 0, 0, width, height, radius);
  cairo_clip(cr);
  setColour(cr, bandColour);
  cairo_rectangle(cr, 0, 0, width, band);
  cairo_fill(cr);
  cairo_restore(cr);
}

// Reports a failure and returns false instead of exiting, so main can still try the remaining
// pictures.
bool save(cairo_surface_t* surface, const std::string& path) {
  if (cairo_surface_write_to_png(surface, path.c_str()) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// The promotion: a yellow card with a pink band, the power rules on a white
// panel, five stars and a badge.
bool drawPromotion(const std::string& path, const char* tagline, const char* badge, const char* footer) {
  const int width = 640, height = 800;
  // On failure cairo returns a surface in an error state, not null; drawing on it has no effect
  // and save then reports the error.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  card(cr, width, height, 36, kYellow, 150, kPink);
  text(cr, "<b>Pellor Pro</b>", "DejaVu Sans 46", 0, 38, width, PANGO_ALIGN_CENTER, kWhite);
  text(cr, tagline, "DejaVu Sans 24", 40, 190, width - 80, PANGO_ALIGN_CENTER, kDarkText);
  setColour(cr, kWhite);
  roundedRect(cr, 60, 300, width - 120, 250, 24);
  cairo_fill(cr);
  text(cr,
       "a<sup>n</sup> · a<sup>m</sup> = a<sup>n+m</sup>\n"
       "(a<sup>n</sup>)<sup>m</sup> = a<sup>n·m</sup>\n"
       "(a·b)<sup>n</sup> = a<sup>n</sup> · b<sup>n</sup>",
       "DejaVu Serif Italic 34", 60, 330, width - 120, PANGO_ALIGN_CENTER, kDarkAmber);
  setColour(cr, kDarkAmber);
  // The centres lie 64 apart around the middle of the 640 wide card: 192, 256, 320, 384 and 448.
  for (int i = 0; i < 5; ++i) star(cr, width / 2.0 + (i - 2) * 64, 612, 26);
  cairo_fill(cr);
  setColour(cr, kPink);
  roundedRect(cr, 150, 668, width - 300, 60, 30);
  cairo_fill(cr);
  text(cr, std::string("<b>") + badge + "</b>", "DejaVu Sans 22", 150, 681, width - 300, PANGO_ALIGN_CENTER, kWhite);
  text(cr, footer, "DejaVu Sans 16", 40, 748, width - 80, PANGO_ALIGN_CENTER, kDarkText);
  const bool ok = save(surface, path);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return ok;
}

// The manual: the power rules the calculator applies, and how to use it.
bool drawManual(const std::string& path) {
  const int width = 680, height = 1260;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  card(cr, width, height, 32, kWhite, 120, kYellow);
  text(cr, "<b>Powers: the rules</b>", "DejaVu Sans 36", 0, 34, width, PANGO_ALIGN_CENTER, kDarkText);

  struct Rule {
    const char* formula;
    const char* words;
  };
  const Rule rules[] = {
      {"a<sup>n</sup> · a<sup>m</sup> = a<sup>n+m</sup>", "same base: add the exponents"},
      {"a<sup>n</sup> : a<sup>m</sup> = a<sup>n−m</sup>", "same base: subtract the exponents"},
      {"(a<sup>n</sup>)<sup>m</sup> = a<sup>n·m</sup>", "power of a power: multiply"},
      {"a<sup>n</sup> · b<sup>n</sup> = (a·b)<sup>n</sup>", "same exponent: multiply the bases"},
      {"a<sup>0</sup> = 1,  a<sup>−n</sup> = 1 : a<sup>n</sup>", "zero and negative exponents"},
      {"a<sup>1/n</sup> = <sup>n</sup>√a", "a fraction as exponent is a root"},
  };
  // y is the running top edge of the next element, starting 40 below the 120 high band.
  double y = 160;
  for (const Rule& rule : rules) {
    setColour(cr, kYellow);
    roundedRect(cr, 40, y, width - 80, 108, 20);
    cairo_fill(cr);
    text(cr, rule.formula, "DejaVu Serif Italic 34", 40, y + 6, width - 80, PANGO_ALIGN_CENTER, kDarkAmber);
    text(cr, rule.words, "DejaVu Sans 20", 40, y + 68, width - 80, PANGO_ALIGN_CENTER, kDarkText);
    // A box of 108 plus a gap of 16; the six rules move y from 160 to 904.
    y += 124;
  }
  y += 10;
  text(cr, "<b>How to use</b>", "DejaVu Sans 28", 40, y, width - 80, PANGO_ALIGN_LEFT, kPink);
  y += 50;
  const char* steps[] = {
      "Choose the kind of expression above the fields.",
      "Type numbers or fractions; π or e in a coefficient or base; x as a base, and then in its coefficient.",
      "Tap Calculate: the Result tab shows each step.",
  };
  // The bound must match the number of entries in steps.
  for (int i = 0; i < 3; ++i) {
    setColour(cr, kPink);
    cairo_arc(cr, 58, y + 16, 16, 0, 2 * std::numbers::pi);
    cairo_fill(cr);
    text(cr, "<b>" + std::to_string(i + 1) + "</b>", "DejaVu Sans 18", 42, y + 2, 32, PANGO_ALIGN_CENTER, kWhite);
    // Advances by the text height plus 16, but at least 46, so the 32 high disc keeps its distance
    // from the next one: a 25 high text gives 46, a 75 high one 91.
    y += std::max(46.0, text(cr, steps[i], "DejaVu Sans 21", 90, y, width - 130, PANGO_ALIGN_LEFT, kDarkText) + 16);
  }
  const bool ok = save(surface, path);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "resources";
  bool ok = drawManual(folder + "/plr_info@2x.png");
  // The call stands before && ok so that it runs even when an earlier picture failed.
  ok = drawPromotion(folder + "/promo_pellor_en@2x.png", "Every power rule, step by step", "No ads",
                     "All five kinds of power expressions") && ok;
  ok = drawPromotion(folder + "/promo_pellor_de@2x.png", "Jede Potenzregel, Schritt für Schritt", "Ohne Werbung",
                     "Alle fünf Arten von Potenzausdrücken") && ok;
  return ok ? 0 : 1;
}
