// Draws the onboarding and video-introduction page images of the
// application package (resources/*@2x.png): simple pictures in the theme
// colours on a transparent ground, so they read in the light and the dark
// style alike. Not part of the build; run it after changing a picture:
//
//   g++ -std=c++20 scripts/draw-page-images.cpp $(pkg-config --cflags --libs cairo) -o /tmp/draw-page-images
//   /tmp/draw-page-images resources
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace {

// Renders ten square page pictures, each by its own draw function, and writes them as PNG files.
// main walks a table of file names and draw functions and hands each function a fresh, transparent
// surface whose context is already scaled, so the layout is written in a 280 by 280 space. The
// pictures are composed from shared helpers such as card, text and videoFrame, painted back to
// front. Colour, line width and cap stay set in the context after a helper returns; the new
// context per picture keeps them from reaching the next one.
constexpr double kSide = 280;  // points; drawn at twice that in pixels
// Used for both the pixel size and the context's scale, so changing it alters the resolution and
// leaves the layout as it is.
constexpr double kScale = 2;

struct Rgb {
  double r, g, b;
};
constexpr Rgb kYellow{1.0, 0.87, 0.29};
constexpr Rgb kAmber{1.0, 0.67, 0.0};
constexpr Rgb kDarkAmber{0.78, 0.49, 0.0};
constexpr Rgb kPink{0.93, 0.25, 0.48};
constexpr Rgb kInk{0.1, 0.1, 0.1};
constexpr Rgb kGray{0.56, 0.56, 0.58};
constexpr Rgb kWhite{1, 1, 1};

void set(cairo_t* cr, Rgb c, double a = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

// Only adds the path; the caller fills or strokes it. The radius must not exceed half the shorter
// side.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -std::numbers::pi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, std::numbers::pi / 2);
  cairo_arc(cr, x + r, y + h - r, r, std::numbers::pi / 2, std::numbers::pi);
  cairo_arc(cr, x + r, y + r, r, std::numbers::pi, 3 * std::numbers::pi / 2);
  cairo_close_path(cr);
}

// The shadow is the same shape moved 1 right and 3 down, so it needs 3 free units below the card.
void card(cairo_t* cr, double x, double y, double w, double h, double r, Rgb fill) {
  // A soft shadow below, then the card.
  roundedRect(cr, x + 1, y + 3, w, h, r);
  set(cr, kInk, 0.18);
  cairo_fill(cr);
  roundedRect(cr, x, y, w, h, r);
  set(cr, fill);
  cairo_fill(cr);
}

// Text centred on (cx, baseline y).
void text(cairo_t* cr, const std::string& s, double cx, double y, double size, Rgb c, bool bold = false) {
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  // The extents depend on the font face and size in force, so both are set first.
  cairo_text_extents(cr, s.c_str(), &e);
  // The bearing is the gap between the origin and the left edge of the ink. With width 20, bearing
  // 2 and cx 140 the origin is 128 and the ink runs from 130 to 150.
  cairo_move_to(cr, cx - e.width / 2 - e.x_bearing, y);
  set(cr, c);
  cairo_show_text(cr, s.c_str());
}

// Reaches 0.6 of the size to the right and 0.4 to the left, which balances the heavier left side
// around cx.
void playTriangle(cairo_t* cr, double cx, double cy, double size, Rgb c) {
  cairo_move_to(cr, cx - size * 0.4, cy - size * 0.5);
  cairo_line_to(cr, cx + size * 0.6, cy);
  cairo_line_to(cr, cx - size * 0.4, cy + size * 0.5);
  cairo_close_path(cr);
  set(cr, c);
  cairo_fill(cr);
}

void videoFrame(cairo_t* cr, double x, double y, double w, double h) {
  card(cr, x, y, w, h, 10, kInk);
  // A grey rim keeps the frame apart from a dark ground.
  roundedRect(cr, x + 1, y + 1, w - 2, h - 2, 9);
  set(cr, kGray);
  // A stroke lies half on either side of its path, so a width of 2 on a path inset by 1 ends
  // exactly at the card's edge.
  cairo_set_line_width(cr, 2);
  cairo_stroke(cr);
  // The disc and triangle follow the shorter side: a 200 by 160 frame gets a disc of radius 35.2
  // and a triangle of size 32.
  cairo_arc(cr, x + w / 2, y + h / 2, std::min(w, h) * 0.22, 0, 2 * std::numbers::pi);
  set(cr, kPink);
  cairo_fill(cr);
  playTriangle(cr, x + w / 2, y + h / 2, std::min(w, h) * 0.2, kWhite);
}

// Paints the shackle first, then the body, then the keyhole. (cx, cy) is the centre of the body
// alone, so the shackle rises above it, and all parts scale with size.
void padlock(cairo_t* cr, double cx, double cy, double size, bool open, Rgb body) {
  const double w = size, h = size * 0.75;
  const double shackle = size * 0.32;
  cairo_set_line_width(cr, size * 0.12);
  set(cr, kGray);
  const double lift = open ? size * 0.28 : 0;
  // cairo raises the end angle until it passes the start, so this runs from 180° to 360°, the
  // upper half with y pointing down. When open, a size of 70 shifts the arc 21 right and 19.6 up.
  cairo_arc(cr, cx + (open ? size * 0.3 : 0), cy - h / 2 - lift, shackle, std::numbers::pi, 0);
  cairo_stroke(cr);
  if (!open) {
    cairo_move_to(cr, cx - shackle, cy - h / 2);
    cairo_line_to(cr, cx - shackle, cy - h / 2 + 2);
    // A new move_to starts a separate piece, so the two legs are stroked together without a line
    // between them.
    cairo_move_to(cr, cx + shackle, cy - h / 2);
    cairo_line_to(cr, cx + shackle, cy - h / 2 + 2);
    cairo_stroke(cr);
  } else {
    // An open shackle gets only its right leg; the left end hangs free.
    cairo_move_to(cr, cx + size * 0.3 + shackle, cy - h / 2 - lift);
    cairo_line_to(cr, cx + size * 0.3 + shackle, cy - h / 2);
    cairo_stroke(cr);
  }
  // Painted after the shackle so that it covers the ends of the closed legs.
  card(cr, cx - w / 2, cy - h / 2, w, h, size * 0.12, body);
  cairo_arc(cr, cx, cy - h * 0.08, size * 0.09, 0, 2 * std::numbers::pi);
  set(cr, kInk);
  cairo_fill(cr);
  // The slot starts at the centre of the disc above and keeps its colour, so both merge into one
  // keyhole.
  cairo_rectangle(cr, cx - size * 0.035, cy - h * 0.08, size * 0.07, h * 0.3);
  cairo_fill(cr);
}

void roundButton(cairo_t* cr, double cx, double cy, double r, Rgb fill) {
  cairo_arc(cr, cx + 1, cy + 3, r, 0, 2 * std::numbers::pi);
  set(cr, kInk, 0.18);
  cairo_fill(cr);
  cairo_arc(cr, cx, cy, r, 0, 2 * std::numbers::pi);
  set(cr, fill);
  cairo_fill(cr);
}

// Page 1: the application's symbol, a power on a yellow tile.
void welcome(cairo_t* cr) {
  card(cr, 50, 50, 180, 180, 36, kYellow);
  text(cr, "a", 120, 175, 110, kInk, true);
  // The smaller letter's baseline is 63 above that of the first, which makes it read as an
  // exponent.
  text(cr, "n", 182, 112, 56, kDarkAmber, true);
}

// Page 2: the five kinds of expression as a column of choices, one chosen.
void kinds(cairo_t* cr) {
  // cairo_show_text knows no markup, so the exponents are Unicode superscript letters.
  const char* labels[] = {"a\u207F", "(a\u207F)\u1D50", "(ab)\u207F", "a\u207F \u00B1 a\u1D50", "a\u207F \u00B1 b\u1D50"};
  for (int i = 0; i < 5; ++i) {
    // The rows start at 22, 72, 122, 172 and 222; the last ends at 262, inside the 280 high
    // picture.
    const double y = 22 + i * 50;
    card(cr, 40, y, 200, 40, 10, i == 3 ? kAmber : kYellow);
    text(cr, labels[i], 140, y + 28, 22, kInk, i == 3);
  }
}

// Page 3: the keypad.
void keypad(cairo_t* cr) {
  // Listed row by row and read as row * 3 + col, so row 3, column 0 takes entry 9, the π. The
  // loops need exactly twelve entries.
  const char* keys[] = {"7", "8", "9", "4", "5", "6", "1", "2", "3", "\u03C0", "0", "/"};
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 3; ++col) {
      const double x = 35 + col * 72, y = 22 + row * 62;
      card(cr, x, y, 62, 52, 10, kYellow);
      text(cr, keys[row * 3 + col], x + 31, y + 36, 26, kInk);
    }
  }
}

// Page 4: numbered steps, the changed part highlighted.
void steps(cairo_t* cr) {
  for (int i = 0; i < 4; ++i) {
    const double y = 24 + i * 62;
    card(cr, 24, y, 232, 50, 8, kWhite);
    cairo_arc(cr, 48, y + 25, 14, 0, 2 * std::numbers::pi);
    set(cr, kAmber);
    cairo_fill(cr);
    text(cr, std::to_string(i + 1), 48, y + 32, 18, kInk, true);
    cairo_set_line_width(cr, 6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    set(cr, kGray);
    cairo_move_to(cr, 76, y + 18);
    // Each row's upper line is 18 shorter than the one before, ending at 236, 218, 200 and 182.
    cairo_line_to(cr, 236 - i * 18, y + 18);
    cairo_stroke(cr);
    set(cr, i == 2 ? kPink : kGray);
    cairo_move_to(cr, 76, y + 34);
    cairo_line_to(cr, 150, y + 34);
    cairo_stroke(cr);
  }
}

// Page 5: the history, a stack of earlier calculations and a clock.
void history(cairo_t* cr) {
  for (int i = 0; i < 3; ++i) {
    const double y = 40 + i * 64;
    card(cr, 30, y, 170, 52, 8, i == 0 ? kYellow : kWhite);
    cairo_set_line_width(cr, 6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    set(cr, kGray);
    cairo_move_to(cr, 48, y + 26);
    cairo_line_to(cr, 150 - i * 20, y + 26);
    cairo_stroke(cr);
  }
  // Drawn after the cards because it overlaps them: it spans x from 178 to 258, while the cards
  // end at 200.
  roundButton(cr, 218, 84, 40, kAmber);
  cairo_set_line_width(cr, 6);
  set(cr, kInk);
  cairo_arc(cr, 218, 84, 26, 0, 2 * std::numbers::pi);
  cairo_stroke(cr);
  // Both hands are one path bent at the clock's centre, with the round caps still set from the
  // loop.
  cairo_move_to(cr, 218, 66);
  cairo_line_to(cr, 218, 84);
  cairo_line_to(cr, 232, 94);
  cairo_stroke(cr);
}

// Video page 1: a video below the steps.
void videoBelowSteps(cairo_t* cr) {
  for (int i = 0; i < 2; ++i) {
    cairo_set_line_width(cr, 6);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    set(cr, kGray);
    cairo_move_to(cr, 40, 30 + i * 24);
    cairo_line_to(cr, 240 - i * 60, 30 + i * 24);
    cairo_stroke(cr);
  }
  videoFrame(cr, 40, 90, 200, 160);
}

// Video page 2: the locked strip and its unlock button.
void lockedStrip(cairo_t* cr) {
  videoFrame(cr, 30, 40, 220, 150);
  // The veil has the frame's own rectangle and radius; at 0.9 opacity the video shows through
  // faintly. The padlock comes afterwards to keep its full colours.
  roundedRect(cr, 30, 40, 220, 150, 10);
  set(cr, kWhite, 0.9);
  cairo_fill(cr);
  padlock(cr, 140, 125, 60, false, kYellow);
  card(cr, 60, 210, 160, 40, 20, kDarkAmber);
  text(cr, "\u2192", 140, 238, 24, kInk, true);
}

// Video page 3: a strip of videos to swipe through.
void strip(cairo_t* cr) {
  // The outer frames cross the picture's edges, at -60 to 60 and 220 to 340, and the surface cuts
  // them in half, so the row seems to continue.
  videoFrame(cr, -60, 70, 120, 120);
  videoFrame(cr, 80, 70, 120, 120);
  videoFrame(cr, 220, 70, 120, 120);
  cairo_set_line_width(cr, 6);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  set(cr, kAmber);
  // The shaft and both heads are three pieces of one path, painted by a single stroke.
  cairo_move_to(cr, 90, 230);
  cairo_line_to(cr, 190, 230);
  cairo_move_to(cr, 106, 218);
  cairo_line_to(cr, 90, 230);
  cairo_line_to(cr, 106, 242);
  cairo_move_to(cr, 174, 218);
  cairo_line_to(cr, 190, 230);
  cairo_line_to(cr, 174, 242);
  cairo_stroke(cr);
}

// Video page 4: the padlock button, open.
void padlockButton(cairo_t* cr) {
  roundButton(cr, 140, 140, 90, kYellow);
  // The body sits 16 below the button's centre to leave room for the raised shackle.
  padlock(cr, 140, 156, 70, true, kWhite);
}

// Video page 5: the button that shows this introduction again.
void manualButton(cairo_t* cr) {
  roundButton(cr, 140, 140, 90, kYellow);
  text(cr, "?", 140, 174, 96, kInk, true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RESOURCES_DIR\n", argv[0]);
    return 2;
  }
  // The first member becomes the file name, so renaming an entry renames the picture it writes.
  const std::vector<std::pair<std::string, std::function<void(cairo_t*)>>> pictures = {
      {"main_onboarding_1", welcome},         {"single_onboarding_2", kinds},
      {"single_onboarding_3", keypad},        {"single_onboarding_4", steps},
      {"main_onboarding_4", history},         {"onboarding_video_1", videoBelowSteps},
      {"onboarding_video_2", lockedStrip},    {"onboarding_video_3", strip},
      {"onboarding_video_4", padlockButton},  {"onboarding_video_5", manualButton},
  };
  const int pixels = static_cast<int>(kSide * kScale);
  for (const auto& [name, draw] : pictures) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixels, pixels);
    cairo_t* cr = cairo_create(surface);
    // Set before drawing, so that line widths and font sizes are doubled along with the positions.
    cairo_scale(cr, kScale, kScale);
    draw(cr);
    // The surface holds its own reference and stays valid for writing once the context is gone.
    cairo_destroy(cr);
    const std::string path = std::string(argv[1]) + "/" + name + "@2x.png";
    const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
    // Released before the status check, so the early return leaks nothing.
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "%s: %s\n", path.c_str(), cairo_status_to_string(status));
      // Stops at the first failure; pictures written before it remain on disk.
      return 1;
    }
  }
  return 0;
}
