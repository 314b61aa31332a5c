#include <charconv>
#include <cmath>
#include <optional>
#include <string>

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
      case Type::Integer:
        line(depth, element(kInteger, std::to_string(*value.integer())));
        return true;
      case Type::Real:
        line(depth, element(kReal, realText(*value.real())));
        return true;
      case Type::String:
        return writeText(kString, *value.string(), depth);
      case Type::Date: {
        const double t = value.date()->secondsSince1970;
        std::optional<std::string> text = formatIsoDate(t);
        if (!text) return refuse("a date (" + realText(t) + " s) outside years 1 to 9999");
        line(depth, element(kDate, *text));
        return true;
      }
      case Type::Data:
        line(depth, element(kData, base64Encode(*value.data())));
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
  bool writeArray(const Array& array, std::size_t depth) {
    if (depth >= kMaxNestingDepth) return refuse("containers nested too deeply");
    if (array.empty()) {
      line(depth, "<array/>");
      return true;
    }
    line(depth, "<array>");
    for (std::size_t i = 0; i < array.size(); ++i) {
      path_.push_back("[" + std::to_string(i) + "]");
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
      path_.push_back("." + key);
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
    std::string escaped;
    appendEscaped(escaped, text);
    line(depth, element(tag, escaped));
    return true;
  }

  static std::string element(std::string_view tag, std::string_view content) {
    std::string s = "<";
    s += tag;
    s += '>';
    s += content;
    s += "</";
    s += tag;
    s += '>';
    return s;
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
    for (const std::string& step : path_) where += step;
    error = "cannot write " + what + (where.empty() ? "" : " at " + where) +
            " as an XML property list";
    return false;
  }

  std::vector<std::string> path_;
};

}  // namespace

Result<std::string> writeXml(const Value& value) {
  Writer writer;
  writer.out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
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
