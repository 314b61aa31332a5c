#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "IsoDate.h"
#include "PlistTags.h"
#include "TextBlocks.h"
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

// Short pieces of markup are copied as a whole block of kBlock bytes,
// padded: one fixed-size copy each, then the end of what was written moves by
// their true length. Every room made counts the block's slack.
constexpr std::size_t kBlock = 16;

struct Piece {
  std::array<char, kBlock> bytes{};
  std::size_t size = 0;
};

constexpr Piece piece(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
  Piece p;
  for (const std::string_view part : {a, b, c}) {
    for (const char byte : part) p.bytes[p.size++] = byte;
  }
  return p;
}

constexpr std::size_t kTags = static_cast<std::size_t>(Tag::Unknown);

// <tag> and </tag> with its line feed, by Tag.
constexpr std::array<Piece, kTags> kStartTags = [] {
  std::array<Piece, kTags> pieces{};
  for (std::size_t tag = 0; tag < kTags; ++tag) pieces[tag] = piece("<", nameOf(static_cast<Tag>(tag)), ">");
  return pieces;
}();
constexpr std::array<Piece, kTags> kEndTags = [] {
  std::array<Piece, kTags> pieces{};
  for (std::size_t tag = 0; tag < kTags; ++tag) pieces[tag] = piece("</", nameOf(static_cast<Tag>(tag)), ">\n");
  return pieces;
}();
// A character written as a reference.
const Piece& referenceFor(char c) {
  static constexpr Piece kAmp = piece("&amp;");
  static constexpr Piece kLt = piece("&lt;");
  static constexpr Piece kGt = piece("&gt;");
  static constexpr Piece kCr = piece("&#13;");
  switch (c) {
    case '&': return kAmp;
    case '<': return kLt;
    case '>': return kGt;
    default: return kCr;
  }
}

constexpr Piece kTabs = piece("\t\t\t\t\t\t\t\t", "\t\t\t\t\t\t\t\t");

class Writer {
 public:
  // Room for `expectedSize` bytes is reserved at once (pages are touched only
  // as they are written), so a document of about that size is not moved as
  // it grows.
  explicit Writer(std::size_t expectedSize) {
    // A little over the size expected: a value that grew a bit still fits.
    if (expectedSize > 0) out_.reserve(expectedSize + expectedSize / 8);
    w_ = limit_ = out_.data();
    put("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n");
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Writes `value` at `depth` (0 for the root). Answers false after recording
  // the first refusal, whose path the containers around it then fill in.
  bool write(const Value& value, std::size_t depth) {
    switch (value.type()) {
      case Type::Boolean:
        line(depth, *value.boolean() ? kTrueLine : kFalseLine);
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
    put("</plist>\n");
    out_.resize(size());
    return std::move(out_);
  }

  // The first refusal, with the path to the value refused.
  std::string error() const {
    return "cannot write " + refused_ + (where_.empty() ? "" : " at " + where_) + " as an XML property list";
  }

 private:
  static constexpr Piece kTrueLine = piece("<true/>\n");
  static constexpr Piece kFalseLine = piece("<false/>\n");
  static constexpr Piece kEmptyArrayLine = piece("<array/>\n");
  static constexpr Piece kEmptyDictLine = piece("<dict/>\n");
  static constexpr Piece kArrayLine = piece("<array>\n");
  static constexpr Piece kDictLine = piece("<dict>\n");
  static constexpr Piece kArrayEndLine = piece("</array>\n");
  static constexpr Piece kDictEndLine = piece("</dict>\n");

  // The document is made this much longer at a time than what is written:
  // resizing fills the new bytes with zeros, so the room reserved up front
  // is touched only as the writing reaches it, a little ahead.
  static constexpr std::size_t kStep = 1024;

  std::size_t size() const { return static_cast<std::size_t>(w_ - out_.data()); }

  // Makes room for `n` more bytes at w_.
  void room(std::size_t n) {
    if (static_cast<std::size_t>(limit_ - w_) < n) grow(n);
  }

  [[gnu::noinline]] void grow(std::size_t n) {
    const std::size_t used = size();
    out_.resize(std::max(out_.size() + kStep, used + n));
    w_ = out_.data() + used;
    limit_ = out_.data() + out_.size();
  }

  // The appends write into room made before.
  void append(std::string_view text) {
    std::memcpy(w_, text.data(), text.size());
    w_ += text.size();
  }

  // Needs kBlock bytes of room.
  void append(const Piece& piece) {
    std::memcpy(w_, piece.bytes.data(), kBlock);
    w_ += piece.size;
  }

  // Needs depth + kBlock bytes of room.
  void indent(std::size_t depth) {
    if (depth <= kBlock) {
      std::memcpy(w_, kTabs.bytes.data(), kBlock);
      w_ += depth;
      return;
    }
    std::memset(w_, '\t', depth);
    w_ += depth;
  }

  void put(std::string_view text) {
    room(text.size());
    append(text);
  }

  bool writeArray(const Array& array, std::size_t depth) {
    if (depth >= kMaxNestingDepth) return refuse("containers nested too deeply");
    if (array.empty()) {
      line(depth, kEmptyArrayLine);
      return true;
    }
    line(depth, kArrayLine);
    for (std::size_t i = 0; i < array.size(); ++i) {
      if (!write(array[i], depth + 1)) return within("[" + std::to_string(i) + "]");
    }
    line(depth, kArrayEndLine);
    return true;
  }

  bool writeDictionary(const Dictionary& dictionary, std::size_t depth) {
    if (depth >= kMaxNestingDepth) return refuse("containers nested too deeply");
    if (dictionary.empty()) {
      line(depth, kEmptyDictLine);
      return true;
    }
    line(depth, kDictLine);
    for (const auto& [key, member] : dictionary) {
      // A refused key is not part of the path its message quotes.
      if (!writeText(Tag::Key, key, depth + 1)) return false;
      if (!write(member, depth + 1)) return within("." + key);
    }
    line(depth, kDictEndLine);
    return true;
  }

  // <tag>text</tag> on a line of its own. Text is copied whole first: most
  // has nothing to escape and only printable ASCII, found by looking at the
  // copy a block at a time. From the first byte that needs more, the rest is
  // checked and escaped in one pass a byte at a time; a string's bytes are
  // followed by a NUL, which ends each run of plain bytes there.
  bool writeText(Tag tag, const std::string& text, std::size_t depth) {
    room(depth + text.size() + 3 * kBlock);
    indent(depth);
    append(kStartTags[static_cast<std::size_t>(tag)]);
    std::memcpy(w_, text.data(), text.size());
    std::size_t plain = 0;
    while (plain < text.size()) {
      // The block may reach past the copy into the room made: its bytes
      // there do not count.
      if (const unsigned found = specialBytes(w_ + plain, '&', '<', '>')) {
        plain += static_cast<std::size_t>(std::countr_zero(found));
        break;
      }
      plain += kTextBlock;
    }
    if (plain >= text.size()) {
      w_ += text.size();
      append(kEndTags[static_cast<std::size_t>(tag)]);
      return true;
    }
    w_ += plain;
    const char* s = text.c_str() + plain;
    const char* const end = text.c_str() + text.size();
    const char* run = s;
    for (;;) {
      while (kTextBytes[static_cast<unsigned char>(*s)] == kCopy) ++s;
      if (s == end) break;
      switch (kTextBytes[static_cast<unsigned char>(*s)]) {
        case kEscape: {
          room(static_cast<std::size_t>(s - run) + kBlock);
          append(std::string_view(run, static_cast<std::size_t>(s - run)));
          append(referenceFor(*s));
          run = ++s;
          continue;
        }
        case kMultibyte:
          if (const std::size_t length = xmlCharLengthAt(text, static_cast<std::size_t>(s - text.data()))) {
            s += length;
            continue;
          }
          break;
        default:
          break;
      }
      // Only a refusal pays for the message.
      return refuse(std::string("a ") + (tag == Tag::Key ? "key" : "string") + " with " + *xmlTextFault(text));
    }
    room(static_cast<std::size_t>(end - run) + kBlock);
    append(std::string_view(run, static_cast<std::size_t>(end - run)));
    append(kEndTags[static_cast<std::size_t>(tag)]);
    return true;
  }

  // <tag>content</tag> on a line of its own.
  void element(std::size_t depth, Tag tag, std::string_view content) {
    room(depth + content.size() + 3 * kBlock);
    indent(depth);
    append(kStartTags[static_cast<std::size_t>(tag)]);
    append(content);
    append(kEndTags[static_cast<std::size_t>(tag)]);
  }

  void line(std::size_t depth, const Piece& text) {
    room(depth + 2 * kBlock);
    indent(depth);
    append(text);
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
  char* w_ = nullptr;
  char* limit_ = nullptr;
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
