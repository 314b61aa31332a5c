#pragma once

#include <optional>
#include <string>

namespace platform::ui {

enum class FontWeight { UltraLight, Thin, Light, Regular, Medium, Semibold, Bold, Heavy, Black };

// Text styles of the platform's dynamic type, at their default sizes.
enum class TextStyle { LargeTitle, Title1, Title2, Title3, Headline, Body, Callout, Subheadline, Footnote, Caption1, Caption2 };

// A font: the face name the application asks for, the installed family that
// draws it, a weight and a size in points.
class Font {
 public:
  // A named face ("Avenir-Book", "HelveticaNeue", ...). Unknown names give no
  // font, like the platform does for faces it does not carry.
  static std::optional<Font> named(const std::string& faceName, double size);
  static Font systemFont(double size, FontWeight weight = FontWeight::Regular);
  static Font boldSystemFont(double size) { return systemFont(size, FontWeight::Bold); }
  static Font preferredFont(TextStyle style);
  // An installed family directly (the renderer and the math typesetter use it).
  static Font family(const std::string& family, double size, FontWeight weight = FontWeight::Regular);

  const std::string& faceName() const { return faceName_; }
  const std::string& familyName() const { return family_; }
  FontWeight weight() const { return weight_; }
  bool italic() const { return italic_; }
  double pointSize() const { return size_; }
  Font withSize(double size) const;
  // CSS-style numeric weight (400 regular, 700 bold).
  int numericWeight() const;

  bool operator==(const Font&) const = default;
  std::string describe() const;

 private:
  Font(std::string face, std::string family, FontWeight w, bool italic, double size)
      : faceName_(std::move(face)), family_(std::move(family)), weight_(w), italic_(italic), size_(size) {}
  std::string faceName_;
  std::string family_;
  FontWeight weight_ = FontWeight::Regular;
  bool italic_ = false;
  double size_ = 17;
};

// The installed family that stands in for the platform's faces.
inline constexpr const char* kSansFamily = "DejaVu Sans";
inline constexpr const char* kSystemFaceName = ".SystemFont";

}  // namespace platform::ui
