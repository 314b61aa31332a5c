// The toolkit's text measurer over pango, and the file that keeps what it
// measured from one run to the next.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Cairo.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Plist.h"
#include "platform/foundation/PlistXml.h"
#include "platform/render/Renderer.h"
#include "platform/textstack/Calls.h"
#include "platform/ui/TextMeasurer.h"

namespace platform::render {

namespace {

namespace plist = platform::plist;

// Raised whenever the way text is laid out for measuring changes (the font
// options in makeLayout, the rounding below): sizes kept by older builds are
// then not used.
constexpr int kMeasuringRevision = 1;

// Where fontconfig and pango take what decides the font a text gets and its
// metrics from. A folder's time changes when an entry is added, removed or
// replaced: installing fonts runs fc-cache, which replaces files in the cache
// folders, and editing the configuration replaces its files.
const char* const kFontVariables[] = {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "PANGOCAIRO_BACKEND",
                                      "LANGUAGE", "LC_ALL", "LC_CTYPE", "LANG", "HOME", "XDG_CONFIG_HOME",
                                      "XDG_DATA_HOME", "XDG_CACHE_HOME", "LD_LIBRARY_PATH"};
const char* const kFontPaths[] = {"/etc/fonts", "/etc/fonts/fonts.conf", "/etc/fonts/conf.d", "/etc/fonts/local.conf",
                                  "/usr/share/fonts", "/usr/local/share/fonts", "/var/cache/fontconfig"};

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// The user's own font folders and settings, under the XDG folders or home.
std::vector<std::string> userFontPaths() {
  std::vector<std::string> paths;
  const std::optional<std::string> home = variable("HOME");
  auto base = [&](const char* name, const char* fallback) -> std::optional<std::string> {
    if (auto set = variable(name); set && set->front() == '/') return set;
    if (home) return *home + fallback;
    return std::nullopt;
  };
  if (auto config = base("XDG_CONFIG_HOME", "/.config")) {
    paths.push_back(*config + "/fontconfig");
    paths.push_back(*config + "/fontconfig/fonts.conf");
  }
  if (auto data = base("XDG_DATA_HOME", "/.local/share")) paths.push_back(*data + "/fonts");
  if (auto cache = base("XDG_CACHE_HOME", "/.cache")) paths.push_back(*cache + "/fontconfig");
  if (home) {
    paths.push_back(*home + "/.fonts");
    paths.push_back(*home + "/.fonts.conf");
  }
  return paths;
}

void appendFileState(std::string& out, const std::string& path) {
  out += path;
  if (const std::optional<files::FileStamp> stamp = files::FileStamp::of(path)) {
    out += ' ' + std::to_string(stamp->device) + ' ' + std::to_string(stamp->inode) + ' ' +
           std::to_string(stamp->size) + ' ' + std::to_string(stamp->modifiedSeconds) + '.' +
           std::to_string(stamp->modifiedNanoseconds) + '\n';
  } else {
    out += " -\n";
  }
}

// What sizes measured under it hold for: the measuring revision, the state
// of the text libraries' files, the variables and the state of the font
// folders and settings. Cheap: no text library is loaded (a start whose
// sizes are all kept never loads one), no font is opened.
std::string fontEnvironment() {
  std::string out = "revision " + std::to_string(kMeasuringRevision) + '\n';
  for (const std::filesystem::path& library : textstack::libraryFiles()) appendFileState(out, library);
  for (const char* name : kFontVariables) out += std::string(name) + '=' + variable(name).value_or("-") + '\n';
  for (const char* path : kFontPaths) appendFileState(out, path);
  for (const std::string& path : userFontPaths()) appendFileState(out, path);
  return out;
}

class PangoMeasurer final : public ui::TextMeasurer {
 public:
  explicit PangoMeasurer(std::optional<std::filesystem::path> keptIn) : file_(std::move(keptIn)) {
    if (file_) {
      environment_ = fontEnvironment();
      read();
    }
  }

  // Layout asks for the same labels' sizes many times (a first start lays
  // out some six hundred labels, a few dozen different ones): each is
  // shaped once, then remembered.
  ui::Size measure(const std::string& text, const ui::Font& font, double maxWidth, int maxLines) const override {
    std::lock_guard lock(mutex_);
    Key key{text, font.faceName(), font.familyName(), font.weight(), font.italic(), font.pointSize(), maxWidth,
            maxLines};
    if (auto found = sizes_.find(key); found != sizes_.end()) return found->second;
    // Without the text libraries (named once on standard error) the
    // layout goes on with the toolkit's estimate, not kept.
    if (textstack::unavailable(textstack::kDrawing)) return ui::estimateTextSize(text, font, maxWidth, maxLines);
    if (!cr_) {
      surface_.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
      cr_.reset(cairo_create(surface_.get()));
    }
    auto layout = detail::makeLayout(cr_.get(), text, font, maxWidth, maxLines, ui::TextAlignment::Left);
    ui::Size s = detail::layoutSize(layout.get());
    const ui::Size size{std::ceil(s.width), std::ceil(s.height)};
    if (sizes_.size() >= kMostRemembered) sizes_.clear();
    sizes_.emplace(std::move(key), size);
    changed_ = true;
    return size;
  }

  platform::Result<void> save() const {
    std::lock_guard lock(mutex_);
    if (!file_ || !changed_) return {};
    plist::Array entries;
    entries.reserve(sizes_.size());
    for (const auto& [key, size] : sizes_) {
      const auto& [text, face, family, weight, italic, pointSize, maxWidth, maxLines] = key;
      if (!std::isfinite(pointSize) || !std::isfinite(maxWidth)) continue;
      plist::Value entry(plist::Array{text, face, family, static_cast<std::int64_t>(weight), italic, pointSize,
                                      maxWidth, maxLines, size.width, size.height});
      // A text the file format cannot carry (a control character) is
      // measured again next time.
      if (plist::checkXmlWritable(entry)) entries.push_back(std::move(entry));
    }
    plist::Dictionary document{{kEnvironmentKey, environment_}, {kSizesKey, std::move(entries)}};
    if (platform::Result<void> made = files::createDirectories(file_->parent_path()); !made) return made;
    if (platform::Result<void> written = plist::writeXmlFile(*file_, plist::Value(std::move(document))); !written)
      return written;
    changed_ = false;
    return {};
  }

 private:
  using Key = std::tuple<std::string, std::string, std::string, ui::FontWeight, bool, double, double, int>;
  static constexpr std::size_t kMostRemembered = 4096;
  static constexpr const char* kEnvironmentKey = "environment";
  static constexpr const char* kSizesKey = "sizes";

  // Sizes of another font environment, and a file that is missing, damaged
  // or of another form, count as none: everything is measured again. An
  // entry of the wrong shape is skipped.
  void read() {
    platform::Result<plist::Value> document = plist::readXmlFile(*file_);
    if (!document) return;
    const plist::Value* environment = document.value().find(kEnvironmentKey);
    const plist::Value* sizes = document.value().find(kSizesKey);
    if (!environment || !environment->string() || *environment->string() != environment_ || !sizes ||
        !sizes->array())
      return;
    for (const plist::Value& entry : *sizes->array()) {
      if (sizes_.size() >= kMostRemembered) break;
      const plist::Array* fields = entry.array();
      if (!fields || fields->size() != 10) continue;
      const plist::Array& f = *fields;
      const std::optional<std::int64_t> weight = f[3].integer();
      const std::optional<bool> italic = f[4].boolean();
      const std::optional<double> pointSize = f[5].real(), maxWidth = f[6].real(), width = f[8].real(),
                                  height = f[9].real();
      const std::optional<std::int64_t> maxLines = f[7].integer();
      if (!f[0].string() || !f[1].string() || !f[2].string() || !weight || *weight < 0 ||
          *weight > static_cast<std::int64_t>(ui::FontWeight::Black) || !italic || !pointSize || !maxWidth ||
          !maxLines || *maxLines < INT32_MIN || *maxLines > INT32_MAX || !width || !height)
        continue;
      sizes_.emplace(Key{*f[0].string(), *f[1].string(), *f[2].string(), static_cast<ui::FontWeight>(*weight),
                         *italic, *pointSize, *maxWidth, static_cast<int>(*maxLines)},
                     ui::Size{*width, *height});
    }
  }

  // Made with the first text measured: a start whose sizes are all kept
  // loads no text library.
  mutable detail::Surface surface_;
  mutable detail::Cairo cr_;
  const std::optional<std::filesystem::path> file_;
  std::string environment_;
  mutable std::mutex mutex_;
  mutable std::map<Key, ui::Size> sizes_;
  mutable bool changed_ = false;
};

std::mutex installedMutex;
std::weak_ptr<const PangoMeasurer> installed;

}  // namespace

void installTextMeasurer(std::optional<std::filesystem::path> keptIn) {
  auto measurer = std::make_shared<const PangoMeasurer>(std::move(keptIn));
  {
    std::lock_guard lock(installedMutex);
    installed = measurer;
  }
  ui::setTextMeasurer(std::move(measurer));
}

platform::Result<void> saveTextMeasurements() {
  std::shared_ptr<const PangoMeasurer> measurer;
  {
    std::lock_guard lock(installedMutex);
    measurer = installed.lock();
  }
  return measurer ? measurer->save() : platform::Result<void>{};
}

}  // namespace platform::render

