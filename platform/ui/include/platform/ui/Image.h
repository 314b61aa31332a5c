#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/BezierPath.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform::ui {

enum class ImageRenderingMode { Automatic, AlwaysOriginal, AlwaysTemplate };

// Premultiplied ARGB, 32 bits a pixel, rows top to bottom (the layout of a
// cairo ARGB32 image surface).
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;
  std::uint32_t at(int x, int y) const { return argb[static_cast<std::size_t>(y) * width + x]; }
};

// An immutable picture: a PNG file of the application package, pixels drawn
// by the renderer, or a symbol drawn on demand (a glyph of the installed
// fonts, or an outline of its own).
class Image {
 public:
  enum class Kind { File, Pixels, Symbol };

  // A PNG of the application package by name ("plr_info" finds plr_info.png,
  // plr_info@2x.png or plr_info@3x.png). None when it is missing or unreadable.
  static std::shared_ptr<const Image> named(const std::string& name);
  static std::shared_ptr<const Image> fromFile(const std::filesystem::path& png, double scale = 1);
  static std::shared_ptr<const Image> fromPixels(Pixels pixels, double scale);
  // A system symbol ("lock.fill") or icon, drawn as `glyph` at `pointSize`.
  static std::shared_ptr<const Image> symbol(const std::string& name, const std::string& glyph, double pointSize = 24);
  // A symbol filled in from `outline`, a path in a square of side 1 (y
  // down): the same on every machine, whatever fonts it has.
  static std::shared_ptr<const Image> outlineSymbol(const std::string& name, BezierPath outline,
                                                    double pointSize = 24);
  static std::shared_ptr<const Image> systemNamed(const std::string& name);

  // Where named images are looked up (a file name in, a path out); the
  // application package (Bundle::main) by default.
  static void setResourceLookup(std::function<std::optional<std::filesystem::path>(const std::string& file)> lookup);

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  Size size() const { return size_; }  // in points
  double scale() const { return scale_; }
  const std::filesystem::path& path() const { return path_; }
  const std::string& glyph() const { return glyph_; }
  // A symbol's outline; none for a glyph.
  const std::shared_ptr<const BezierPath>& outline() const { return outline_; }
  std::shared_ptr<const Pixels> pixels() const { return pixels_; }
  ImageRenderingMode renderingMode() const { return renderingMode_; }
  std::shared_ptr<const Image> withTintColor(const Color& color) const;
  std::optional<Color> tintColor() const { return tint_; }

 private:
  Kind kind_ = Kind::File;
  std::string name_;
  Size size_;
  double scale_ = 1;
  std::filesystem::path path_;
  std::string glyph_;
  std::shared_ptr<const BezierPath> outline_;
  std::shared_ptr<const Pixels> pixels_;
  ImageRenderingMode renderingMode_ = ImageRenderingMode::Automatic;
  std::optional<Color> tint_;
};

// Width and height from a PNG header; none when the file is no PNG.
std::optional<std::pair<int, int>> pngDimensions(const std::filesystem::path& png);

}  // namespace platform::ui
