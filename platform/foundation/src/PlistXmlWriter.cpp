#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IsoDate.h"
#include "PlistTags.h"
#include "XmlText.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PlistXml.h"

namespace platform::plist {

namespace {

using namespace detail;

class Writer {
 public:
  // Writes `value` at `depth` (0 for the root). Answers false after recording
  // the first refusal in error_.
  bool write(const Value& value, std::size_t depth) {
    switch (value.type()) {
      case Type::Boolean:
        line(depth, *value.boolean() ? "<true/>" : "<false/>");
        return true;
      case Type::Integer: {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, *value.integer()).ptr;
        element(depth, kInteger, std::string_view(digits, static_cast<std::size_t>(end - digits)));
        return true;
      }
      case Type::Real:
        element(depth, kReal, realText(*value.real()));
        return true;
      case Type::String:
        return writeText(kString, *value.string(), depth);
      case Type::Date: {
        const double t = value.date()->secondsSince1970;
        std::optional<std::string> text = formatIsoDate(t);
        if (!text) return refuse("a date (" + realText(t) + " s) outside years 1 to 9999");
        element(depth, kDate, *text);
        return true;
      }
      case Type::Data:
        element(depth, kData, base64Encode(*value.data()));
        return true;
      case Type::Array:
        return writeArray(*value.array(), depth);
      case Type::Dictionary:
        return writeDictionary(*value.dictionary(), depth);
    }
    return refuse("a value of unknown type");
  }

  std::string out;
  std::string error;

 private:
  // One step of the way from the root to the value being written: an
  // array's index or a dictionary's key. Only a refusal spells it out.
  struct Step {
    const std::string* key = nullptr;
    std::size_t index = 0;
  };

  bool writeArray(const Array& array, std::size_t depth) {
    if (depth >= kMaxNestingDepth) return refuse("containers nested too deeply");
    if (array.empty()) {
      line(depth, "<array/>");
      return true;
    }
    line(depth, "<array>");
    for (std::size_t i = 0; i < array.size(); ++i) {
      path_.push_back(Step{nullptr, i});
      if (!write(array[i], depth + 1)) return false;
      path_.pop_back();
    }
    line(depth, "</array>");
    return true;
  }

  bool writeDictionary(const Dictionary& dictionary, std::size_t depth) {
    if (depth >= kMaxNestingDepth) return refuse("containers nested too deeply");
    if (dictionary.empty()) {
      line(depth, "<dict/>");
      return true;
    }
    line(depth, "<dict>");
    for (const auto& [key, member] : dictionary) {
      // The key is checked before it joins the path that messages quote.
      if (!writeText(kKey, key, depth + 1)) return false;
      path_.push_back(Step{&key, 0});
      if (!write(member, depth + 1)) return false;
      path_.pop_back();
    }
    line(depth, "</dict>");
    return true;
  }

  bool writeText(std::string_view tag, std::string_view text, std::size_t depth) {
    if (std::optional<std::string> fault = xmlTextFault(text)) {
      return refuse(std::string("a ") + (tag == kKey ? "key" : "string") + " with " + *fault);
    }
    open(depth, tag);
    appendEscaped(out, text);
    close(tag);
    return true;
  }

  // <tag>content</tag> on a line of its own.
  void element(std::size_t depth, std::string_view tag, std::string_view content) {
    open(depth, tag);
    out += content;
    close(tag);
  }

  void open(std::size_t depth, std::string_view tag) {
    out.append(depth, '\t');
    out += '<';
    out += tag;
    out += '>';
  }

  void close(std::string_view tag) {
    out += "</";
    out += tag;
    out += ">\n";
  }

  static std::string realText(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "+infinity" : "-infinity";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, res.ptr);
  }

  void line(std::size_t depth, std::string_view text) {
    out.append(depth, '\t');
    out += text;
    out += '\n';
  }

  bool refuse(const std::string& what) {
    std::string where;
    for (const Step& step : path_) where += step.key ? "." + *step.key : "[" + std::to_string(step.index) + "]";
    error = "cannot write " + what + (where.empty() ? "" : " at " + where) +
            " as an XML property list";
    return false;
  }

  std::vector<Step> path_;
};

}  // namespace

Result<std::string> writeXml(const Value& value, std::size_t expectedSize) {
  Writer writer;
  // A little over the size expected: a value that grew a bit still fits.
  if (expectedSize > 0) writer.out.reserve(expectedSize + expectedSize / 8);
  writer.out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
  if (!writer.write(value, 0)) return Error{writer.error};
  writer.out += "</plist>\n";
  return std::move(writer.out);
}

namespace {

// What the writer would refuse, without the text or the path of names that
// its messages need; only a refusal pays for those, by writing.
bool writable(const Value& value, std::size_t depth) {
  switch (value.type()) {
    case Type::String:
      return !xmlTextFault(*value.string());
    case Type::Date:
      return formatIsoDate(value.date()->secondsSince1970).has_value();
    case Type::Array:
      if (depth >= kMaxNestingDepth) return false;
      for (const Value& element : *value.array()) {
        if (!writable(element, depth + 1)) return false;
      }
      return true;
    case Type::Dictionary:
      if (depth >= kMaxNestingDepth) return false;
      for (const auto& [key, member] : *value.dictionary()) {
        if (xmlTextFault(key) || !writable(member, depth + 1)) return false;
      }
      return true;
    case Type::Boolean:
    case Type::Integer:
    case Type::Real:
    case Type::Data:
      return true;
  }
  return false;
}

Result<void> refusal(const Value& value) {
  Result<std::string> written = writeXml(value);
  if (written) return Error{"cannot write the value as an XML property list"};
  return written.error();
}

}  // namespace

Result<void> checkXmlWritable(const Value& value) {
  if (writable(value, 0)) return {};
  return refusal(value);
}

Result<void> checkXmlWritable(std::string_view key, const Value& value) {
  if (!xmlTextFault(key) && writable(value, 1)) return {};
  return refusal(Value(Dictionary{{std::string(key), value}}));
}

Result<void> writeXmlFile(const std::filesystem::path& path, const Value& value) {
  Result<std::string> document = writeXml(value);
  if (!document) return Error{path.string() + ": " + document.error().message};
  return files::writeFileAtomically(path, document.value());
}

}  // namespace platform::plist
