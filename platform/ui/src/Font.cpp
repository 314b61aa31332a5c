/*
 * Describes fonts by face name, family, weight, slant and size, without opening a font file. The
 * factories differ in where the family comes from: a table of known face names, the system sans
 * family or the caller. Fonts are values, so withSize changes a copy.
 */
#include "platform/ui/Font.h"

#include <map>

#include "platform/ui/Geometry.h"

namespace platform::ui {

namespace {

struct Face {
  const char* family;
  FontWeight weight;
  bool italic;
};

// The faces the application names, drawn by fonts that Debian installs
// (fonts-dejavu-core). Weights that DejaVu lacks fall back to its nearest.
const std::map<std::string, Face>& faceMap() {
  // Built once, on the first call. Lookups need the exact name, including case.
  static const std::map<std::string, Face> map = {
      {"Avenir-Book", {kSansFamily, FontWeight::Regular, false}},
      {"Avenir-Roman", {kSansFamily, FontWeight::Regular, false}},
      {"Avenir-Medium", {kSansFamily, FontWeight::Medium, false}},
      {"Avenir-Heavy", {kSansFamily, FontWeight::Bold, false}},
      {"Avenir-Black", {kSansFamily, FontWeight::Black, false}},
      {"Avenir-Light", {kSansFamily, FontWeight::Light, false}},
      {"HelveticaNeue", {kSansFamily, FontWeight::Regular, false}},
      {"HelveticaNeue-Bold", {kSansFamily, FontWeight::Bold, false}},
      {"HelveticaNeue-Medium", {kSansFamily, FontWeight::Medium, false}},
      {"Helvetica", {kSansFamily, FontWeight::Regular, false}},
      {"Helvetica-Bold", {kSansFamily, FontWeight::Bold, false}},
  };
  return map;
}

}  // namespace

// The font keeps the requested face name, while family, weight and slant come from the table.
// Unknown names give an empty result, so the caller chooses the substitute.
std::optional<Font> Font::named(const std::string& faceName, double size) {
  auto it = faceMap().find(faceName);
  if (it == faceMap().end()) return std::nullopt;
  return Font(faceName, it->second.family, it->second.weight, it->second.italic, size);
}

Font Font::systemFont(double size, FontWeight weight) { return Font(kSystemFaceName, kSansFamily, weight, false, size); }

Font Font::preferredFont(TextStyle style) {
  switch (style) {
    case TextStyle::LargeTitle: return systemFont(34);
    case TextStyle::Title1: return systemFont(28);
    case TextStyle::Title2: return systemFont(22);
    case TextStyle::Title3: return systemFont(20);
    case TextStyle::Headline: return systemFont(17, FontWeight::Semibold);
    case TextStyle::Body: return systemFont(17);
    case TextStyle::Callout: return systemFont(16);
    case TextStyle::Subheadline: return systemFont(15);
    case TextStyle::Footnote: return systemFont(13);
    case TextStyle::Caption1: return systemFont(12);
    case TextStyle::Caption2: return systemFont(11);
  }
  // Reached only by a value outside the listed styles, which gets the same size as Body.
  return systemFont(17);
}

// The family is taken as given, without a lookup, and also serves as the face name.
Font Font::family(const std::string& family, double size, FontWeight weight) {
  return Font(family, family, weight, false, size);
}

Font Font::withSize(double size) const {
  Font f = *this;
  f.size_ = size;
  return f;
}

// Turns the weight into a number from 200 to 900 that rises with heaviness; Thin, at 250, lies
// between UltraLight and Light.
int Font::numericWeight() const {
  switch (weight_) {
    case FontWeight::UltraLight: return 200;
    case FontWeight::Thin: return 250;
    case FontWeight::Light: return 300;
    case FontWeight::Regular: return 400;
    case FontWeight::Medium: return 500;
    case FontWeight::Semibold: return 600;
    case FontWeight::Bold: return 700;
    case FontWeight::Heavy: return 800;
    case FontWeight::Black: return 900;
  }
  return 400;
}

// Gives the face name and the size without trailing zeros, such as "Avenir-Heavy 17".
std::string Font::describe() const { return faceName_ + " " + formatNumber(size_); }

}  // namespace platform::ui
