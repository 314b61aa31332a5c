/*
 * Reads an XML property list into a Value, first by the quick plain reader and, when that
 * declines, from the start again through expat. Expat calls back into Reader, which keeps one
 * Frame per open element on a stack: start checks that the element may stand where it does and
 * pushes, text gathers characters, and end pops, converts and attaches the result to the parent
 * frame. The plist element's frame yields the final value. The first error is recorded and stops
 * the parser; handlers that still run after it do nothing.
 */
#include <expat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "IsoDate.h"
#include "PlistReading.h"
#include "PlistScalarText.h"
#include "PlistTags.h"
#include "XmlText.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PlistXml.h"
#include "platform/foundation/Utf8.h"

namespace platform::plist {

namespace {

using namespace detail;

// `text` in quotes for a message, cut short at a character boundary.
std::string quote(std::string_view text) {
  constexpr std::size_t kLimit = 40;
  // Counted in bytes: a text of 40 is quoted whole, one of 41 is cut to at most 40 and marked with
  // dots.
  if (text.size() <= kLimit) return "\"" + std::string(text) + "\"";
  return "\"" + std::string(text.substr(0, utf8::boundaryAtOrBefore(text, kLimit))) + "...\"";
}

// An open element. The fields in use depend on the tag: containers fill value, scalars gather
// text, and conversion waits for the end tag.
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

// Good for one document: stack, depth, result and error are not reset between calls of parse.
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
    // Runs at least once, so an empty document also reaches expat and is reported as its error.
    // With pieces of 16777216 bytes, 20000000 bytes go as one full piece and then 3222784 marked
    // last.
    do {
      const std::size_t n = std::min(document.size(), kPiece);
      const bool last = n == document.size();
      if (XML_Parse(parser_, document.data(), static_cast<int>(n), last) != XML_STATUS_OK) {
        // A handler's fail also makes XML_Parse return an error; its own message is kept over
        // expat's notice of the abort.
        if (!error_) {
          fail(XML_ErrorString(XML_GetErrorCode(parser_)));
        }
        break;
      }
      document.remove_prefix(n);
    } while (!document.empty());

    // Checked before root_, which is already set if the error comes after the closing plist tag.
    if (error_) return std::move(*error_);
    if (!root_) return Error{"not a property list: the document ended early"};
    return std::move(*root_);
  }

 private:
  static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char**) {
    static_cast<Reader*>(self)->start(name);
  }
  static void XMLCALL onEnd(void* self, const XML_Char*) { static_cast<Reader*>(self)->end(); }
  static void XMLCALL onText(void* self, const XML_Char* s, int len) {
    static_cast<Reader*>(self)->text(std::string_view(s, static_cast<std::size_t>(len)));
  }
  static void XMLCALL onDoctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*,
                                int hasInternalSubset) {
    // A plain DOCTYPE line passes; one with declarations in brackets doesn't.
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
    // Expat may still make some callbacks after being stopped, so the first message has to be kept
    // from being overwritten.
    if (error_) return;
    const auto line = XML_GetCurrentLineNumber(parser_);
    error_ = Error{"line " + std::to_string(line) + ": " + message};
    XML_StopParser(parser_, XML_FALSE);
  }

  void start(std::string_view name) {
    if (error_) return;
    const Tag tag = tagOf(name);
    if (tag == Tag::Unknown) return fail("unknown tag <" + std::string(name) + ">");
    if (stack_.empty()) {
      if (tag != Tag::Plist) return fail("the root is <" + std::string(name) + ">, not <plist>");
      stack_.emplace_back(Tag::Plist);
      return;
    }
    // Valid until the push at the end, which may move the frames.
    Frame& parent = stack_.back();
    const auto element = [name] { return "<" + std::string(name) + ">"; };
    switch (parent.tag) {
      case Tag::Plist:
        if (parent.holdsValue) return fail("<plist> holds more than one value");
        [[fallthrough]];
      case Tag::Array:
        if (tag == Tag::Key) return fail("<key> outside a <dict>");
        break;
      case Tag::Dict:
        // A dict alternates: pendingKey set means a value must come next, unset means a key must.
        if (tag == Tag::Key && parent.pendingKey) {
          return fail("key " + quote(*parent.pendingKey) + " has no value");
        }
        if (tag != Tag::Key && !parent.pendingKey) return fail(element() + " in a <dict> without a <key>");
        break;
      default:
        return fail(element() + " inside <" + std::string(nameOf(parent.tag)) + ">");
    }
    if (tag == Tag::Plist) return fail("<plist> inside another element");

    Frame frame(tag);
    if (tag == Tag::Array || tag == Tag::Dict) {
      // Counts the open containers; as many as the limit are accepted, the same as in the plain
      // reader.
      if (++containerDepth_ > kMaxNestingDepth) {
        return fail("containers nested deeper than " + std::to_string(kMaxNestingDepth));
      }
      frame.value = tag == Tag::Array ? Value(Array{}) : Value(Dictionary{});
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
        // Appended, since expat may hand over one run of text in several calls.
        top.text += s;
        return;
      default:
        if (!isBlank(s)) fail("text inside <" + std::string(nameOf(top.tag)) + ">");
    }
  }

  void end() {
    if (error_) return;
    // Expat has matched the end tag with its start, so the top frame is this element's; once it is
    // popped, back() is the parent.
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    std::optional<Value> value;
    switch (frame.tag) {
      case Tag::Plist:
        if (!frame.holdsValue) return fail("<plist> holds no value");
        root_ = std::move(frame.value);
        return;
      case Tag::Key: {
        // This is a dict, as start refuses a key anywhere else.
        Frame& dict = stack_.back();
        // Looking at the finished members is enough: start lets no second key in while one is
        // pending.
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
      case Tag::Unknown:  // never pushed: start refuses it
        return;
    }
    attach(std::move(*value));
  }

  // Puts a finished value where the enclosing element wants it. start has already ruled out a
  // second plist value, a dict value without a key and a scalar as parent, so nothing is checked
  // again.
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
        // Moving from the key leaves the optional engaged; without the reset the next key would be
        // refused because the last one seemed to have no value.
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
  // The quick reader may leave its value half filled on failure, so that one is dropped and expat
  // begins with a fresh Reader.
  if (Value value; readPlainXml(document, value)) return value;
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
  // Parse errors get the path in front; those from readFile go on unchanged.
  if (!value) return Error{path.string() + ": " + value.error().message};
  return value;
}

}  // namespace platform::plist
