// Reads documents of the plain form the writer writes, and others like them,
// without expat, which took most of the time of reading a large one: the XML
// declaration, then only tags without attributes (but <plist>'s version) and
// without blanks inside, and text of well-formed UTF-8 without control
// characters other than tabs and line feeds, with the five named references
// and &#13;. Anything else, and anything readXml
// refuses, is left to expat, so every answer stays expat's own.
//
// The values are built where they end up: a dictionary member is inserted
// before its value is read into it, text without references is taken as a
// slice of the document, and keys that arrive in order (as the writer writes
// them) are appended at the end of their dictionary.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "IsoDate.h"
#include "PlistReading.h"
#include "PlistScalarText.h"
#include "PlistTags.h"
#include "XmlText.h"
#include "platform/foundation/PlistXml.h"

namespace platform::plist::detail {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
constexpr std::string_view kVersionedRoot = "<plist version=\"1.0\">";
constexpr std::string_view kRoot = "<plist>";
constexpr std::string_view kRootEnd = "</plist>";
constexpr std::string_view kCarriageReturn = "&#13;";

// What a byte of character data asks of the reader. A byte from 0x80 up
// starts a sequence to check.
enum ByteClass : unsigned char { kText, kMarkup, kReference, kBracket, kRefused };

constexpr std::array<unsigned char, 256> kTextBytes = [] {
  std::array<unsigned char, 256> classes{};
  for (int byte = 0; byte < 256; ++byte) {
    if (byte >= 0x80 || (byte < 0x20 && byte != '\t' && byte != '\n')) classes[byte] = kRefused;
  }
  classes['<'] = kMarkup;
  classes['&'] = kReference;
  // Only for "]]>", which XML forbids in text.
  classes[']'] = kBracket;
  return classes;
}();

// Blanks as the plain form has them: a literal CR is left to expat, which
// folds line ends.
constexpr std::array<bool, 256> kBlankBytes = [] {
  std::array<bool, 256> blank{};
  blank[' '] = blank['\t'] = blank['\n'] = true;
  return blank;
}();

// Character data with its references replaced, into `out`; false for a
// reference other than the five named ones and &#13;.
bool decodeReferences(std::string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t amp = text.find('&', i);
    out.append(text.substr(i, amp == std::string_view::npos ? amp : amp - i));
    if (amp == std::string_view::npos) break;
    const std::size_t semicolon = text.find(';', amp);
    if (semicolon == std::string_view::npos) return false;
    const std::string_view name = text.substr(amp + 1, semicolon - amp - 1);
    if (name == "amp") out += '&';
    else if (name == "lt") out += '<';
    else if (name == "gt") out += '>';
    else if (name == "quot") out += '"';
    else if (name == "apos") out += '\'';
    else if (name == "#13") out += '\r';
    else return false;
    i = semicolon + 1;
  }
  return true;
}

// The steps of reading an element are forced inline: their calls would cost
// as much as they do, for each of a large document's elements.
class PlainReader {
 public:
  // [begin, end) ends in "</plist>": every scan for a '<' stops inside it,
  // so the loops over bytes need no check of the end, nor the first letters
  // of a name after a '<'.
  PlainReader(const char* begin, const char* end) : p_(begin), end_(end) {}

  bool readDocument(Value& out) {
    while (kBlankBytes[byte()]) ++p_;
    if (!skip(kVersionedRoot) && !skip(kRoot)) return false;
    skipBlanks();
    const auto root = [&out](auto&&... args) -> Value& {
      return out = Value(std::forward<decltype(args)>(args)...);
    };
    if (!atElement() || !readValue(root, 0)) return false;
    skipBlanks();
    // After the root only blanks, which the caller cut off.
    return skip(kRootEnd) && p_ == end_;
  }

 private:
  unsigned char byte() const { return static_cast<unsigned char>(*p_); }

  bool at(std::string_view text) const {
    return static_cast<std::size_t>(end_ - p_) >= text.size() && std::memcmp(p_, text.data(), text.size()) == 0;
  }

  bool skip(std::string_view text) {
    if (!at(text)) return false;
    p_ += text.size();
    return true;
  }

  // At the start tag of an element (not at an end tag, not at text).
  bool atElement() const { return *p_ == '<' && p_[1] != '/'; }

  // Blanks between elements; a CR written as a reference is one too.
  void skipBlanks() {
    for (;;) {
      while (kBlankBytes[byte()]) ++p_;
      if (*p_ != '&' || !skip(kCarriageReturn)) return;
    }
  }

  // The start tag at p_, known by its first letter: its tag, and whether it
  // is empty (<name/>). <plist> is only the root's.
  [[gnu::always_inline]] bool readStartTag(Tag& tag, bool& empty) {
    const char* const name = p_ + 1;
    switch (name[0]) {
      case 'k': tag = Tag::Key; break;
      case 's': tag = Tag::String; break;
      case 'i': tag = Tag::Integer; break;
      case 'd': tag = name[1] == 'i' ? Tag::Dict : name[3] == 'e' ? Tag::Date : Tag::Data; break;
      case 'a': tag = Tag::Array; break;
      case 't': tag = Tag::True; break;
      case 'f': tag = Tag::False; break;
      case 'r': tag = Tag::Real; break;
      default: return false;
    }
    p_ = name;
    if (!skip(nameOf(tag))) return false;
    empty = *p_ == '/';
    if (empty) ++p_;
    return skip(">");
  }

  [[gnu::always_inline]] bool readEndTag(Tag tag) { return skip("</") && skip(nameOf(tag)) && skip(">"); }

  // Past a character from 0x80 up that XML carries, well-formed; false for
  // anything else, which expat refuses. Kept out of the loops over plain
  // text, which most documents only need.
  [[gnu::noinline]] bool skipCharacter() {
    if (byte() < 0x80) return false;
    const std::size_t length = xmlCharLengthAt(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
    p_ += length;
    return length > 0;
  }

  // The character data of a scalar element and its end tag: a slice of the
  // document, or its decoding into `decoded` when it holds references.
  [[gnu::always_inline]] bool readText(Tag tag, bool empty, std::string& decoded, std::string_view& text) {
    if (empty) {
      text = {};
      return true;
    }
    const char* const start = p_;
    bool references = false;
    for (;;) {
      while (kTextBytes[byte()] == kText) ++p_;
      const unsigned char kind = kTextBytes[byte()];
      if (kind == kMarkup) break;
      if (kind == kRefused) {
        if (!skipCharacter()) return false;
        continue;
      }
      if (kind == kBracket && at("]]>")) return false;
      references = references || kind == kReference;
      ++p_;
    }
    text = std::string_view(start, static_cast<std::size_t>(p_ - start));
    if (references) {
      if (!decodeReferences(text, decoded)) return false;
      text = decoded;
    }
    return readEndTag(tag);
  }

  // The element at p_, inside `depth` containers, made by `place` from the
  // arguments of a Value's constructor where it belongs, so it is not moved.
  template <class Place>
  bool readValue(const Place& place, std::size_t depth) {
    Tag tag = Tag::Unknown;
    bool empty = false;
    if (!readStartTag(tag, empty)) return false;
    std::string_view text;
    switch (tag) {
      case Tag::Array:
        if (depth >= kMaxNestingDepth) return false;
        return readArray(*place(Array{}).array(), depth + 1, empty);
      case Tag::Dict:
        if (depth >= kMaxNestingDepth) return false;
        return readDictionary(*place(Dictionary{}).dictionary(), depth + 1, empty);
      case Tag::True:
      case Tag::False:
        place(tag == Tag::True);
        if (empty) return true;
        skipBlanks();
        return readEndTag(tag);
      case Tag::String:
        if (!readText(tag, empty, decodedText_, text)) return false;
        place(text);
        return true;
      case Tag::Integer: {
        if (!readText(tag, empty, decodedText_, text)) return false;
        const std::optional<std::int64_t> integer = parseInteger(text);
        if (!integer) return false;
        place(*integer);
        return true;
      }
      case Tag::Real: {
        if (!readText(tag, empty, decodedText_, text)) return false;
        const std::optional<double> real = parseReal(text);
        if (!real) return false;
        place(*real);
        return true;
      }
      case Tag::Date: {
        if (!readText(tag, empty, decodedText_, text)) return false;
        const std::optional<double> seconds = parseIsoDate(trim(text));
        if (!seconds) return false;
        place(Date{*seconds});
        return true;
      }
      case Tag::Data: {
        if (!readText(tag, empty, decodedText_, text)) return false;
        std::optional<Data> bytes = base64Decode(text);
        if (!bytes) return false;
        place(std::move(*bytes));
        return true;
      }
      case Tag::Plist:
      case Tag::Key:
      case Tag::Unknown:
        break;
    }
    return false;
  }

  bool readArray(Array& array, std::size_t depth, bool empty) {
    if (empty) return true;
    const auto append = [&array](auto&&... args) -> Value& {
      return array.emplace_back(std::forward<decltype(args)>(args)...);
    };
    for (;;) {
      skipBlanks();
      if (!atElement()) return readEndTag(Tag::Array);
      if (!readValue(append, depth)) return false;
    }
  }

  bool readDictionary(Dictionary& dictionary, std::size_t depth, bool empty) {
    if (empty) return true;
    for (;;) {
      skipBlanks();
      if (!atElement()) return readEndTag(Tag::Dict);
      Tag tag = Tag::Unknown;
      bool emptyKey = false;
      std::string_view key;
      // Its own buffer: a key with references is still needed when the
      // value's text is decoded.
      if (!readStartTag(tag, emptyKey) || tag != Tag::Key || !readText(tag, emptyKey, decodedKey_, key)) {
        return false;
      }
      bool inserted = true;
      const auto insert = [this, &dictionary, key, &inserted](auto&&... args) -> Value& {
        // The writer writes keys in order, so the hint at the end is right
        // for each and the insertion costs one comparison.
        const std::size_t size = dictionary.size();
        Value& member = dictionary
                            .emplace_hint(dictionary.end(), std::piecewise_construct, std::forward_as_tuple(key),
                                          std::forward_as_tuple(std::forward<decltype(args)>(args)...))
                            ->second;
        if (dictionary.size() > size) return member;
        // A duplicate: its value is read aside, and then refused. The
        // arguments were moved from, but a value read aside only needs its
        // type.
        inserted = false;
        return discarded_ = Value(std::forward<decltype(args)>(args)...);
      };
      skipBlanks();
      if (!atElement() || !readValue(insert, depth) || !inserted) return false;
    }
  }

  const char* p_;
  const char* const end_;
  std::string decodedKey_;
  std::string decodedText_;
  Value discarded_;
};

}  // namespace

bool readPlainXml(std::string_view document, Value& out) {
  if (!document.starts_with(kDeclaration)) return false;
  document.remove_prefix(kDeclaration.size());
  while (!document.empty() && kBlankBytes[static_cast<unsigned char>(document.back())]) document.remove_suffix(1);
  if (!document.ends_with(kRootEnd)) return false;
  return PlainReader(document.data(), document.data() + document.size()).readDocument(out);
}

}  // namespace platform::plist::detail
