#pragma once

#include <cairo.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/foundation/Result.h"
#include "platform/ui/Color.h"
#include "platform/ui/GraphicsContext.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

namespace platform::render {

// Why a drawing could not be made.
struct RenderError {
  std::string message;
};

// An image or the error that prevented it.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(RenderError error) : v_(std::move(error)) {}
  bool ok() const { return std::holds_alternative<T>(v_); }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<T>(v_); }
  const RenderError& error() const { return std::get<RenderError>(v_); }

 private:
  std::variant<T, RenderError> v_;
};

using ImageResult = Result<std::shared_ptr<const ui::Image>>;

// cairo's largest surface side in pixels.
inline constexpr int kMaxSurfaceSide = 32767;

// Draws into an image of a given size in points at a pixel scale (the
// platform's image renderer). Sizes that round to zero pixels or exceed
// cairo's limit give an error, never a crash.
class ImageRenderer {
 public:
  ImageRenderer(ui::Size size, double scale, bool opaque = false) : size_(size), scale_(scale), opaque_(opaque) {}
  ImageResult image(const std::function<void(ui::GraphicsContext&)>& draw) const;

 private:
  ui::Size size_;
  double scale_;
  bool opaque_;
};

// Paints a view and its subtree (the layer's render-in-context): the view's
// own background, content, drawRect, subviews in order, then extra
// sublayers; hidden and fully transparent views are skipped. The context
// must come from this module (ImageRenderer); origin at the view's top left.
void renderView(ui::View& view, ui::GraphicsContext& context);

// The same into a cairo context of the caller's (a window's drawing area,
// say): the view's top left at the context's origin, in the context's units.
void renderView(ui::View& view, cairo_t* cairo);

// The view's subtree as an image of its bounds size (after a layout pass).
ImageResult snapshot(ui::View& view, double scale, std::optional<ui::Color> background = std::nullopt);

// PNG and SVG files of an image. A PNG replaces `path` whole or not at all:
// on an error (a full disk) no file is left cut short, and one it would
// have replaced is kept.
std::optional<RenderError> writePng(const ui::Image& image, const std::filesystem::path& path);
std::optional<RenderError> writeSvg(const ui::Image& image, const std::filesystem::path& path);
// Reads a PNG into pixels at the given scale.
ImageResult readPng(const std::filesystem::path& path, double scale = 1);

// Makes the toolkit measure text with the real fonts (pango). Laying text
// out is most of what a start costs after loading the program, and a start
// measures the same few dozen texts as the one before: with `keptIn`, the
// sizes measured are read from that file, valid while the fonts, their
// configuration and the text libraries stay as they were, so a start that
// measures only known texts lays none out.
void installTextMeasurer(std::optional<std::filesystem::path> keptIn = std::nullopt);
// Writes the sizes measured into the installed measurer's file when some are
// new (creating its folder); nothing to write is success.
platform::Result<void> saveTextMeasurements();

}  // namespace platform::render
