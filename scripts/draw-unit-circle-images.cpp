// Draws the two pictures of the unit-circle chart (resources/*@2x.png): the
// circle with its axes ("unit_circle") and the arrow that turns about the
// centre ("unit_circle_arrow"). Both are squares on a transparent ground in
// colours that read in the light and the dark style alike. The chart draws
// its arcs at 0.375 of the picture's width around the middle, so the circle
// is drawn there and the arrow's tip touches it. Not part of the build; run
// it after changing a picture:
//
//   g++ -std=c++20 scripts/draw-unit-circle-images.cpp $(pkg-config --cflags --libs pangocairo) -o
//   /tmp/draw /tmp/draw resources
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

namespace {

constexpr int kSide = 600;  // pixels; 300 points at 2x
constexpr double kCentre = kSide / 2.0;
constexpr double kRadius = 0.375 * kSide;

struct Rgb {
  double r, g, b;
};
constexpr Rgb kGrey{0.56, 0.56, 0.58};
constexpr Rgb kPurple{0.75, 0.35, 0.98};

void setColour(cairo_t* cr, Rgb c, double alpha = 1) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// Text centred on (x, y).
void label(cairo_t* cr, const std::string& text, double x, double y) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* description = pango_font_description_from_string("DejaVu Sans 20");
  pango_layout_set_font_description(layout, description);
  pango_layout_set_text(layout, text.c_str(), -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  setColour(cr, kGrey);
  cairo_move_to(cr, x - w / 2.0, y - h / 2.0);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(description);
  g_object_unref(layout);
}

// A filled arrowhead whose tip is at (x, y), pointing at `angle` (radians,
// screen coordinates).
void arrowHead(cairo_t* cr, double x, double y, double angle, double length, double halfWidth) {
  const double c = std::cos(angle), s = std::sin(angle);
  cairo_move_to(cr, x, y);
  cairo_line_to(cr, x - length * c - halfWidth * s, y - length * s + halfWidth * c);
  cairo_line_to(cr, x - length * c + halfWidth * s, y - length * s - halfWidth * c);
  cairo_close_path(cr);
  cairo_fill(cr);
}

bool save(cairo_surface_t* surface, const std::string& path) {
  if (cairo_surface_write_to_png(surface, path.c_str()) != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

// The circle: a faint disc, the circle itself, ticks every 30°, the two
// axes with arrowheads and their names, and the four points ±1 marked.
bool drawCircle(const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
  cairo_t* cr = cairo_create(surface);
  const double pi = std::numbers::pi;

  setColour(cr, kGrey, 0.08);
  cairo_arc(cr, kCentre, kCentre, kRadius, 0, 2 * pi);
  cairo_fill(cr);
  setColour(cr, kGrey);
  cairo_set_line_width(cr, 3);
  cairo_arc(cr, kCentre, kCentre, kRadius, 0, 2 * pi);
  cairo_stroke(cr);

  cairo_set_line_width(cr, 2);
  for (int step = 0; step < 12; ++step) {
    const double a = step * pi / 6;
    cairo_move_to(cr, kCentre + (kRadius - 8) * std::cos(a), kCentre - (kRadius - 8) * std::sin(a));
    cairo_line_to(cr, kCentre + (kRadius + 8) * std::cos(a), kCentre - (kRadius + 8) * std::sin(a));
  }
  cairo_stroke(cr);

  const double end = kSide - 24;
  cairo_set_line_width(cr, 2.5);
  cairo_move_to(cr, 24, kCentre);
  cairo_line_to(cr, end - 10, kCentre);
  cairo_move_to(cr, kCentre, kSide - 24);
  cairo_line_to(cr, kCentre, 24 + 10);
  cairo_stroke(cr);
  arrowHead(cr, end, kCentre, 0, 22, 9);
  arrowHead(cr, kCentre, 24, -pi / 2, 22, 9);
  label(cr, "x", end - 8, kCentre - 24);
  label(cr, "y", kCentre + 24, 30);

  label(cr, "1", kCentre + kRadius + 20, kCentre + 22);
  label(cr, "\u22121", kCentre - kRadius - 26, kCentre + 22);
  label(cr, "1", kCentre - 18, kCentre - kRadius - 22);
  label(cr, "\u22121", kCentre - 26, kCentre + kRadius + 22);
  label(cr, "0", kCentre - 16, kCentre + 20);

  const bool ok = save(surface, path);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return ok;
}

// The arrow: from a dot at the centre to the circle on the right, so that
// turning the square about its middle turns the arrow about the centre.
bool drawArrow(const std::string& path) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSide, kSide);
  cairo_t* cr = cairo_create(surface);
  setColour(cr, kPurple);
  cairo_set_line_width(cr, 7);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, kCentre, kCentre);
  cairo_line_to(cr, kCentre + kRadius - 28, kCentre);
  cairo_stroke(cr);
  arrowHead(cr, kCentre + kRadius, kCentre, 0, 34, 15);
  cairo_arc(cr, kCentre, kCentre, 10, 0, 2 * std::numbers::pi);
  cairo_fill(cr);
  const bool ok = save(surface, path);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "resources";
  bool ok = drawCircle(folder + "/unit_circle@2x.png");
  ok = drawArrow(folder + "/unit_circle_arrow@2x.png") && ok;
  return ok ? 0 : 1;
}
