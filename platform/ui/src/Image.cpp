/*
 * Creates images from PNG files, pixel buffers, and symbols made of a glyph or an outline. Sizes
 * of files and buffers are in points, which are pixels divided by scale. named goes through a
 * replaceable lookup to a path and on to fromFile, while systemNamed uses a small table or a drawn
 * padlock. The factories hand out const images, so later changes are made on a copy.
 */
#include "platform/ui/Image.h"

#include <fstream>
#include <map>
#include <numbers>

#include "platform/foundation/Bundle.h"

namespace platform::ui {

namespace {

// Holds the one lookup that named uses; until it is replaced, it searches the main bundle.
std::function<std::optional<std::filesystem::path>(const std::string&)>& lookupSlot() {
  static std::function<std::optional<std::filesystem::path>(const std::string&)> lookup =
      [](const std::string& file) { return Bundle::main()->pathForResource(file); };
  return lookup;
}

// Platform symbol names the application uses, drawn with glyphs of the
// installed sans font.
const std::map<std::string, std::string>& symbolGlyphs() {
  static const std::map<std::string, std::string> map = {
      {"xmark", "\xE2\x9C\x95"},
      {"plus", "+"},
      {"square.and.arrow.up", "\xE2\x87\xA7"},
  };
  return map;
}

// A padlock in a square of side 1: the body, and the shackle as an arch of
// constant thickness, its legs reaching into the body. Open, the shackle is
// raised and its right leg stops short of the body. Every contour runs
// clockwise, so where the legs overlap the body the fill stays whole.
BezierPath padlock(bool open) {
  constexpr double pi = std::numbers::pi;
  constexpr double bodyTop = 0.46, outer = 0.25, inner = 0.16, legsEnd = bodyTop + 0.04;
  const double centreY = open ? 0.22 : 0.34;
  // Open, the right leg ends at 0.32 and leaves a gap of 0.14 above the body; closed, both legs
  // end at 0.5, inside it.
  const double rightLegEnd = open ? centreY + 0.1 : legsEnd;
  BezierPath path = BezierPath::roundedRect({0.16, bodyTop, 0.68, 0.46}, 0.08);
  // The contour goes up the outer left side, over the arch, down the right leg, and back along the
  // inner edge.
  path.moveTo({0.5 - outer, legsEnd});
  path.lineTo({0.5 - outer, centreY});
  path.addArc({0.5, centreY}, outer, pi, 2 * pi, true);
  path.lineTo({0.5 + outer, rightLegEnd});
  path.lineTo({0.5 + inner, rightLegEnd});
  path.lineTo({0.5 + inner, centreY});
  // The inner arc runs the opposite way to the outer one, from right to left, so that the two
  // edges enclose the band between them.
  path.addArc({0.5, centreY}, inner, 2 * pi, pi, false);
  path.lineTo({0.5 - inner, legsEnd});
  path.close();
  return path;
}

}  // namespace

// Reads only the first 24 bytes: the signature, the IHDR chunk name at 12, the width at 16 and the
// height at 20. A shorter file or a mismatch gives an empty result.
std::optional<std::pair<int, int>> pngDimensions(const std::filesystem::path& png) {
  std::ifstream in(png, std::ios::binary);
  unsigned char header[24];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
  static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (int i = 0; i < 8; ++i)
    if (header[i] != sig[i]) return std::nullopt;
  if (header[12] != 'I' || header[13] != 'H' || header[14] != 'D' || header[15] != 'R') return std::nullopt;
  // Joins four bytes, highest first: 0, 0, 1, 2 give 258. The casts come before the shifts so that
  // a high top byte does not overflow a signed int.
  auto be32 = [&](int at) {
    return (static_cast<std::uint32_t>(header[at]) << 24) | (static_cast<std::uint32_t>(header[at + 1]) << 16) |
           (static_cast<std::uint32_t>(header[at + 2]) << 8) | header[at + 3];
  };
  std::uint32_t w = be32(16), h = be32(20);
  if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return std::nullopt;
  return std::pair<int, int>(static_cast<int>(w), static_cast<int>(h));
}

// Affects later calls of named throughout the process; an empty function makes them return null.
void Image::setResourceLookup(std::function<std::optional<std::filesystem::path>(const std::string&)> lookup) {
  lookupSlot() = std::move(lookup);
}

std::shared_ptr<const Image> Image::named(const std::string& name) {
  if (name.empty() || !lookupSlot()) return nullptr;
  static const std::pair<const char*, double> variants[] = {{"@2x", 2}, {"@3x", 3}, {"", 1}};
  for (const auto& [suffix, scale] : variants) {
    if (auto path = lookupSlot()(name + suffix + ".png")) {
      if (auto image = fromFile(*path, scale)) {
        // fromFile returns a const image named after the file, such as "icon@2x", so a copy is
        // made to carry the requested name.
        auto copy = std::make_shared<Image>(*image);
        copy->name_ = name;
        return copy;
      }
    }
  }
  return nullptr;
}

// Takes only the dimensions from the file and keeps its path: 60 by 40 pixels at scale 2 give 30
// by 20 points.
std::shared_ptr<const Image> Image::fromFile(const std::filesystem::path& png, double scale) {
  auto dims = pngDimensions(png);
  if (!dims || scale <= 0) return nullptr;
  auto image = std::make_shared<Image>();
  image->kind_ = Kind::File;
  image->path_ = png;
  image->name_ = png.stem().string();
  image->scale_ = scale;
  image->size_ = {dims->first / scale, dims->second / scale};
  return image;
}

std::shared_ptr<const Image> Image::fromPixels(Pixels pixels, double scale) {
  // The buffer must hold exactly one value per pixel. The sides are widened before multiplying so
  // that large ones do not overflow int.
  if (pixels.width <= 0 || pixels.height <= 0 || scale <= 0 ||
      pixels.argb.size() != static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height))
    return nullptr;
  auto image = std::make_shared<Image>();
  image->kind_ = Kind::Pixels;
  image->scale_ = scale;
  image->size_ = {pixels.width / scale, pixels.height / scale};
  image->pixels_ = std::make_shared<const Pixels>(std::move(pixels));
  return image;
}

std::shared_ptr<const Image> Image::symbol(const std::string& name, const std::string& glyph, double pointSize) {
  auto image = std::make_shared<Image>();
  image->kind_ = Kind::Symbol;
  image->name_ = name;
  image->glyph_ = glyph;
  // The size is a square of pointSize, whatever the glyph's own proportions.
  image->size_ = {pointSize, pointSize};
  image->renderingMode_ = ImageRenderingMode::AlwaysTemplate;
  return image;
}

std::shared_ptr<const Image> Image::systemNamed(const std::string& name) {
  // The padlocks are drawn, not typeset: few fonts have them.
  if (name == "lock.fill" || name == "lock.open.fill") return outlineSymbol(name, padlock(name == "lock.open.fill"));
  auto it = symbolGlyphs().find(name);
  if (it == symbolGlyphs().end()) return nullptr;
  return symbol(name, it->second);
}

std::shared_ptr<const Image> Image::outlineSymbol(const std::string& name, BezierPath outline, double pointSize) {
  auto image = std::make_shared<Image>();
  image->kind_ = Kind::Symbol;
  image->name_ = name;
  image->outline_ = std::make_shared<const BezierPath>(std::move(outline));
  // Here pointSize sets the image size, while the outline keeps its own units; the padlock's are
  // fractions of a unit square.
  image->size_ = {pointSize, pointSize};
  image->renderingMode_ = ImageRenderingMode::AlwaysTemplate;
  return image;
}

// The copy shares the pixel buffer and outline with the original, so tinting is cheap and leaves
// the original unchanged.
std::shared_ptr<const Image> Image::withTintColor(const Color& color) const {
  auto copy = std::make_shared<Image>(*this);
  copy->tint_ = color;
  return copy;
}

}  // namespace platform::ui
