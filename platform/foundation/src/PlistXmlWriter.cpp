#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "IsoDate.h"
#include "PlistTags.h"
#include "XmlText.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PlistXml.h"

namespace platform::plist {

namespace {

using namespace detail;

// How the writer takes each byte of a string or key.
enum ByteClass : unsigned char { kCopy, kEscape, kMultibyte, kRefused };

constexpr std::array<unsigned char, 256> kTextBytes = [] {
  std::array<unsigned char, 256> classes{};
  for (int byte = 0; byte < 0x20; ++byte) classes[byte] = kRefused;
  for (int byte = 0x80; byte < 0x100; ++byte) classes[byte] = kMultibyte;
  classes['\t'] = classes['\n'] = kCopy;
  // Carriage returns are written as references because readers fold a
  // literal CR into LF.
  classes['&'] = classes['<'] = classes['>'] = classes['\r'] = kEscape;
  return classes;
}();

std::string_view referenceFor(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return "&#13;";
  }
}

class Writer {
 public:
  // Room for `expectedSize` bytes is reserved at once, so a document of
  // about that size is not moved as it grows.
  explicit Writer(std::size_t expectedSize) {
    // A little over the size expected: a value that grew a bit still fits.
    if (expectedSize > 0) out_.reserve(expectedSize + expectedSize / 8);
    out_ += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
  }

  // Writes `value` at `depth` (0 for the root). Answers false after recording
  // the first refusal, whose path the containers around it then fill in.
  bool write(const Value& value, std::size_t depth) {
    switch (value.type()) {
      case Type::Boolean:
        line(depth, *value.boolean() ? "<true/>" : "<false/>");
        return true;
      case Type::Integer: {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, *value.integer()).ptr;
        element(depth, Tag::Integer, std::string_view(digits, static_cast<std::size_t>(end - digits)));
        return true;
      }
      case Type::Real:
        element(depth, Tag::Real, realText(*value.real()));
        return true;
      case Type::String:
        return writeText(Tag::String, *value.string(), depth);
      case Type::Date: {
        const double t = value.date()->secondsSince1970;
        std::optional<std::string> text = formatIsoDate(t);
        if (!text) return refuse("a date (" + realText(t) + " s) outside years 1 to 9999");
        element(depth, Tag::Date, *text);
        return true;
      }
      case Type::Data:
        element(depth, Tag::Data, base64Encode(*value.data()));
        return true;
      case Type::Array:
        return writeArray(*value.array(), depth);
      case Type::Dictionary:
        return writeDictionary(*value.dictionary(), depth);
    }
    return refuse("a value of unknown type");
  }

  std::string finish() && {
    out_ += "</plist>\n";
    return std::move(out_);
  }

  // The first refusal, with the path to the value refused.
  std::string error() const {
    return "cannot write " + refused_ + (where_.empty() ? "" : " at " + where_) + " as an XML property list";
  }

 private:
  bool writeArray(const Array& array, std::size_t depth) {
    if (depth >= kMaxNestingDepth) return refuse("containers nested too deeply");
    if (array.empty()) {
      line(depth, "<array/>");
      return true;
    }
    line(depth, "<array>");
    for (std::size_t i = 0; i < array.size(); ++i) {
      if (!write(array[i], depth + 1)) return within("[" + std::to_string(i) + "]");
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
      // A refused key is not part of the path its message quotes.
      if (!writeText(Tag::Key, key, depth + 1)) return false;
      if (!write(member, depth + 1)) return within("." + key);
    }
    line(depth, "</dict>");
    return true;
  }

  // Text is checked and escaped in one pass; only a refusal pays for the
  // message.
  bool writeText(Tag tag, std::string_view text, std::size_t depth) {
    open(depth, tag);
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size();) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (kTextBytes[byte] == kCopy) {
        ++i;
        continue;
      }
      if (kTextBytes[byte] == kMultibyte) {
        if (const std::size_t length = xmlCharLengthAt(text, i)) {
          i += length;
          continue;
        }
      }
      if (kTextBytes[byte] != kEscape) {
        return refuse(std::string("a ") + (tag == Tag::Key ? "key" : "string") + " with " + *xmlTextFault(text));
      }
      out_.append(text.substr(run, i - run));
      out_ += referenceFor(text[i]);
      run = ++i;
    }
    out_.append(text.substr(run));
    close(tag);
    return true;
  }

  // <tag>content</tag> on a line of its own.
  void element(std::size_t depth, Tag tag, std::string_view content) {
    open(depth, tag);
    out_ += content;
    close(tag);
  }

  void open(std::size_t depth, Tag tag) {
    out_.append(depth, '\t');
    out_ += '<';
    out_ += nameOf(tag);
    out_ += '>';
  }

  void close(Tag tag) {
    out_ += "</";
    out_ += nameOf(tag);
    out_ += ">\n";
  }

  void line(std::size_t depth, std::string_view text) {
    out_.append(depth, '\t');
    out_ += text;
    out_ += '\n';
  }

  static std::string realText(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "+infinity" : "-infinity";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, res.ptr);
  }

  bool refuse(std::string what) {
    refused_ = std::move(what);
    return false;
  }

  // A refusal inside the container member at `step`, on the way back out.
  bool within(const std::string& step) {
    where_.insert(0, step);
    return false;
  }

  std::string out_;
  std::string refused_;
  std::string where_;
};

}  // namespace

Result<std::string> writeXml(const Value& value, std::size_t expectedSize) {
  Writer writer(expectedSize);
  if (!writer.write(value, 0)) return Error{writer.error()};
  return std::move(writer).finish();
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
