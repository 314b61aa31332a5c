#include <expat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IsoDate.h"
#include "PlistReading.h"
#include "PlistTags.h"
#include "XmlText.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PlistXml.h"
#include "platform/foundation/Utf8.h"

namespace platform::plist {

namespace {

using namespace detail;

enum class Tag { Plist, Array, Dict, Key, String, Integer, Real, True, False, Date, Data };

struct TagName {
  std::string_view name;
  Tag tag;
};
constexpr TagName kTags[] = {
    {kPlist, Tag::Plist},     {kArray, Tag::Array}, {kDict, Tag::Dict}, {kKey, Tag::Key},
    {kString, Tag::String},   {kInteger, Tag::Integer}, {kReal, Tag::Real}, {kTrue, Tag::True},
    {kFalse, Tag::False},     {kDate, Tag::Date},   {kData, Tag::Data},
};

std::optional<Tag> tagOf(std::string_view name) {
  for (const TagName& t : kTags) {
    if (t.name == name) return t.tag;
  }
  return std::nullopt;
}

std::string_view nameOf(Tag tag) {
  for (const TagName& t : kTags) {
    if (t.tag == tag) return t.name;
  }
  return "?";
}

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool isBlank(std::string_view s) { return trim(s).empty(); }

// `text` in quotes for a message, cut short at a character boundary.
std::string quote(std::string_view text) {
  constexpr std::size_t kLimit = 40;
  if (text.size() <= kLimit) return "\"" + std::string(text) + "\"";
  return "\"" + std::string(text.substr(0, utf8::boundaryAtOrBefore(text, kLimit))) + "...\"";
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<double> parseReal(std::string_view text) {
  text = trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (equalsIgnoringCase(text, "nan")) return std::numeric_limits<double>::quiet_NaN();
  if (equalsIgnoringCase(text, "inf") || equalsIgnoringCase(text, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  // Only plain decimal notation; from_chars would also take words and hex.
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos ||
      !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.')) {
    return std::nullopt;
  }
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

struct Frame {
  explicit Frame(Tag t) : tag(t) {}
  Tag tag;
  Value value;                            // the container being filled; the plist's value
  bool holdsValue = false;                // a <plist> that has its one value
  std::optional<std::string> pendingKey;  // a <dict> whose last key awaits its value
  std::string text;                       // the character data of a scalar element
};

struct ParserDeleter {
  void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

// GCC 12 at -O2 reports moving the finished value out of its optional as a
// read of uninitialised variant storage (a known false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

class Reader {
 public:
  Result<Value> parse(std::string_view document) {
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate(nullptr));
    if (!parser) return Error{"cannot create an XML parser"};
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Reader::onStart, &Reader::onEnd);
    XML_SetCharacterDataHandler(parser_, &Reader::onText);
    XML_SetStartDoctypeDeclHandler(parser_, &Reader::onDoctype);
    XML_SetEntityDeclHandler(parser_, &Reader::onEntityDecl);
    XML_SetSkippedEntityHandler(parser_, &Reader::onSkippedEntity);
    XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);

    // Expat takes lengths as int; feed larger documents in pieces.
    constexpr std::size_t kPiece = 1 << 24;
    do {
      const std::size_t n = std::min(document.size(), kPiece);
      const bool last = n == document.size();
      if (XML_Parse(parser_, document.data(), static_cast<int>(n), last) != XML_STATUS_OK) {
        if (!error_) {
          fail(XML_ErrorString(XML_GetErrorCode(parser_)));
        }
        break;
      }
      document.remove_prefix(n);
    } while (!document.empty());

    if (error_) return std::move(*error_);
    if (!root_) return Error{"not a property list: the document ended early"};
    return std::move(*root_);
  }

  // Reads the documents this writer writes, and others of their plain form,
  // without expat, which takes most of the time of reading a large one: the
  // XML declaration, then only tags without attributes (but <plist>'s
  // version), text of printable ASCII, tabs and line feeds, and the five
  // named entities and &#13;. The same calls as expat's drive the same
  // reader. Nothing for any other document, or one the reader refuses:
  // expat reads those, for exactly its own results and messages.
  std::optional<Value> parsePlain(std::string_view document) {
    constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    if (!document.starts_with(kDeclaration)) return std::nullopt;
    // A table look-up a byte, without an early exit: the whole document is
    // read anyway when it is plain.
    static constexpr std::array<bool, 256> kOther = [] {
      std::array<bool, 256> other{};
      for (int byte = 0; byte < 256; ++byte) {
        other[byte] = byte >= 0x80 || (byte < 0x20 && byte != '\t' && byte != '\n');
      }
      return other;
    }();
    bool other = false;
    for (const char c : document) other |= kOther[static_cast<unsigned char>(c)];
    if (other) return std::nullopt;
    if (document.find("]]>") != std::string_view::npos) return std::nullopt;
    std::string decoded;
    bool rootClosed = false;
    for (std::size_t i = kDeclaration.size(); i < document.size();) {
      const std::size_t open = document.find('<', i);
      const std::string_view between = document.substr(i, open == std::string_view::npos ? open : open - i);
      if (!between.empty()) {
        if (stack_.empty()) {
          if (!isBlank(between)) return std::nullopt;
        } else {
          if (!decodeEntities(between, decoded)) return std::nullopt;
          text(decoded);
        }
      }
      if (open == std::string_view::npos) break;
      const std::size_t close = document.find('>', open);
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view tag = document.substr(open + 1, close - open - 1);
      i = close + 1;
      if (tag.starts_with('/')) {
        tag.remove_prefix(1);
        if (stack_.empty() || !isPlainName(tag) || nameOf(stack_.back().tag) != tag) return std::nullopt;
        end();
      } else {
        const bool empty = tag.ends_with('/');
        if (empty) tag.remove_suffix(1);
        if (tag == "plist version=\"1.0\"") tag = kPlist;
        if (rootClosed || !isPlainName(tag)) return std::nullopt;
        start(tag);
        if (empty && !error_) end();
      }
      if (error_) return std::nullopt;
      rootClosed = rootClosed || (stack_.empty() && root_);
    }
    if (!stack_.empty() || !root_) return std::nullopt;
    return std::move(*root_);
  }

 private:
  static bool isPlainName(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  }

  // Character data with its references replaced, into `out`; false for a
  // reference other than the five named ones and &#13;.
  static bool decodeEntities(std::string_view text, std::string& out) {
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

  static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char**) {
    static_cast<Reader*>(self)->start(name);
  }
  static void XMLCALL onEnd(void* self, const XML_Char*) { static_cast<Reader*>(self)->end(); }
  static void XMLCALL onText(void* self, const XML_Char* s, int len) {
    static_cast<Reader*>(self)->text(std::string_view(s, static_cast<std::size_t>(len)));
  }
  static void XMLCALL onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                int hasInternalSubset) {
    if (hasInternalSubset) {
      static_cast<Reader*>(self)->fail("document type declarations with an internal subset are not accepted");
    }
  }
  static void XMLCALL onEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int,
                                   const XML_Char*, const XML_Char*, const XML_Char*,
                                   const XML_Char*) {
    static_cast<Reader*>(self)->fail("entity declarations are not accepted");
  }
  static void XMLCALL onSkippedEntity(void* self, const XML_Char* name, int) {
    static_cast<Reader*>(self)->fail("undefined entity &" + std::string(name) + ";");
  }

  void fail(const std::string& message) {
    if (error_) return;
    // The quick path has no parser, and no use for the message: expat reads
    // the document again for it.
    if (!parser_) {
      error_ = Error{message};
      return;
    }
    const auto line = XML_GetCurrentLineNumber(parser_);
    error_ = Error{"line " + std::to_string(line) + ": " + message};
    XML_StopParser(parser_, XML_FALSE);
  }

  void start(std::string_view name) {
    if (error_) return;
    const std::optional<Tag> tag = tagOf(name);
    if (!tag) return fail("unknown tag <" + std::string(name) + ">");
    if (stack_.empty()) {
      if (*tag != Tag::Plist) return fail("the root is <" + std::string(name) + ">, not <plist>");
      stack_.emplace_back(Tag::Plist);
      return;
    }
    Frame& parent = stack_.back();
    const auto element = [name] { return "<" + std::string(name) + ">"; };
    switch (parent.tag) {
      case Tag::Plist:
        if (parent.holdsValue) return fail("<plist> holds more than one value");
        [[fallthrough]];
      case Tag::Array:
        if (*tag == Tag::Key) return fail("<key> outside a <dict>");
        break;
      case Tag::Dict:
        if (*tag == Tag::Key && parent.pendingKey) {
          return fail("key " + quote(*parent.pendingKey) + " has no value");
        }
        if (*tag != Tag::Key && !parent.pendingKey) return fail(element() + " in a <dict> without a <key>");
        break;
      default:
        return fail(element() + " inside <" + std::string(nameOf(parent.tag)) + ">");
    }
    if (*tag == Tag::Plist) return fail("<plist> inside another element");

    Frame frame(*tag);
    if (*tag == Tag::Array || *tag == Tag::Dict) {
      if (++containerDepth_ > kMaxNestingDepth) {
        return fail("containers nested deeper than " + std::to_string(kMaxNestingDepth));
      }
      frame.value = *tag == Tag::Array ? Value(Array{}) : Value(Dictionary{});
    }
    stack_.push_back(std::move(frame));
  }

  void text(std::string_view s) {
    if (error_ || stack_.empty()) return;
    Frame& top = stack_.back();
    switch (top.tag) {
      case Tag::Key:
      case Tag::String:
      case Tag::Integer:
      case Tag::Real:
      case Tag::Date:
      case Tag::Data:
        top.text += s;
        return;
      default:
        if (!isBlank(s)) fail("text inside <" + std::string(nameOf(top.tag)) + ">");
    }
  }

  void end() {
    if (error_) return;
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    std::optional<Value> value;
    switch (frame.tag) {
      case Tag::Plist:
        if (!frame.holdsValue) return fail("<plist> holds no value");
        root_ = std::move(frame.value);
        return;
      case Tag::Key: {
        Frame& dict = stack_.back();
        if (dict.value.find(frame.text)) return fail("duplicate key " + quote(frame.text));
        dict.pendingKey = std::move(frame.text);
        return;
      }
      case Tag::Dict:
        if (frame.pendingKey) return fail("key " + quote(*frame.pendingKey) + " has no value");
        [[fallthrough]];
      case Tag::Array:
        --containerDepth_;
        value = std::move(frame.value);
        break;
      case Tag::String:
        value = std::move(frame.text);
        break;
      case Tag::True:
        value = true;
        break;
      case Tag::False:
        value = false;
        break;
      case Tag::Integer:
        if (std::optional<std::int64_t> i = parseInteger(frame.text)) {
          value = *i;
        } else {
          return fail(quote(frame.text) + " is not a 64-bit integer");
        }
        break;
      case Tag::Real:
        if (std::optional<double> d = parseReal(frame.text)) {
          value = *d;
        } else {
          return fail(quote(frame.text) + " is not a real number");
        }
        break;
      case Tag::Date:
        if (std::optional<double> t = parseIsoDate(trim(frame.text))) {
          value = Date{*t};
        } else {
          return fail(quote(frame.text) + " is not a date of the form YYYY-MM-DDTHH:MM:SSZ");
        }
        break;
      case Tag::Data:
        if (auto bytes = base64Decode(frame.text)) {
          value = std::move(*bytes);
        } else {
          return fail("<data> holds invalid base64");
        }
        break;
    }
    attach(std::move(*value));
  }

  void attach(Value value) {
    Frame& parent = stack_.back();
    switch (parent.tag) {
      case Tag::Plist:
        parent.value = std::move(value);
        parent.holdsValue = true;
        break;
      case Tag::Array:
        parent.value.array()->push_back(std::move(value));
        break;
      case Tag::Dict:
        parent.value.dictionary()->emplace(std::move(*parent.pendingKey), std::move(value));
        parent.pendingKey.reset();
        break;
      default:
        break;
    }
  }

  XML_Parser parser_ = nullptr;
  std::vector<Frame> stack_;
  std::size_t containerDepth_ = 0;
  std::optional<Value> root_;
  std::optional<Error> error_;
};

}  // namespace

Result<Value> readXml(std::string_view document) {
  if (std::optional<Value> value = Reader().parsePlain(document)) return std::move(*value);
  return Reader().parse(document);
}

Result<Value> detail::readXmlThroughExpat(std::string_view document) { return Reader().parse(document); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

Result<Value> readXmlFile(const std::filesystem::path& path) {
  Result<std::string> contents = files::readFile(path);
  if (!contents) return contents.error();
  Result<Value> value = readXml(contents.value());
  if (!value) return Error{path.string() + ": " + value.error().message};
  return value;
}

}  // namespace platform::plist
