/*
 * Turns a LaTeX formula into a MathList, or into a ParseError with a message and a source offset.
 * The text is decoded to code points, and a recursive descent over one shared position, pos_,
 * builds the nodes. parseList is the hub: it handles scripts and closing tokens itself and hands
 * commands to parseCommand and the rest to parseCharacter, which come back to it, directly or
 * through parseArgument, for nested content. A syntax error at any depth is thrown as a Fail,
 * which LatexParser::parse turns into its return value.
 */
#include "platform/math/LatexParser.h"

#include "platform/foundation/Utf8.h"

#include <cctype>
#include <map>
#include <optional>

namespace platform::math {

namespace {

struct Fail {
  ParseError error;
};

// The character to show, with the atom type and slant its node gets. Latin letters and lowercase
// Greek commands set italic; the uppercase Greek ones leave it false.
struct Symbol {
  char32_t ch;
  AtomType type;
  bool italic = false;
};

// Commands that stand for one symbol.
const std::map<std::string, Symbol>& symbolCommands() {
  static const std::map<std::string, Symbol> map = {
      {"cdot", {U'\u22C5', AtomType::Bin}},   {"times", {U'\u00D7', AtomType::Bin}},
      {"div", {U'\u00F7', AtomType::Bin}},    {"pm", {U'\u00B1', AtomType::Bin}},
      {"mp", {U'\u2213', AtomType::Bin}},     {"ast", {U'\u2217', AtomType::Bin}},
      {"le", {U'\u2264', AtomType::Rel}},     {"leq", {U'\u2264', AtomType::Rel}},
      {"ge", {U'\u2265', AtomType::Rel}},     {"geq", {U'\u2265', AtomType::Rel}},
      {"ne", {U'\u2260', AtomType::Rel}},     {"neq", {U'\u2260', AtomType::Rel}},
      {"approx", {U'\u2248', AtomType::Rel}}, {"equiv", {U'\u2261', AtomType::Rel}},
      {"to", {U'\u2192', AtomType::Rel}},     {"rightarrow", {U'\u2192', AtomType::Rel}},
      {"Rightarrow", {U'\u21D2', AtomType::Rel}}, {"Leftrightarrow", {U'\u21D4', AtomType::Rel}},
      {"infty", {U'\u221E', AtomType::Ord}},  {"cdots", {U'\u22EF', AtomType::Inner}},
      {"ldots", {U'\u2026', AtomType::Inner}}, {"dots", {U'\u2026', AtomType::Inner}},
      {"{", {U'{', AtomType::Open}},          {"}", {U'}', AtomType::Close}},
      {"lbrace", {U'{', AtomType::Open}},     {"rbrace", {U'}', AtomType::Close}},
      {"langle", {U'\u27E8', AtomType::Open}}, {"rangle", {U'\u27E9', AtomType::Close}},
      {"|", {U'\u2016', AtomType::Ord}},      {"%", {U'%', AtomType::Ord}},
      {"$", {U'$', AtomType::Ord}},           {"#", {U'#', AtomType::Ord}},
      {"&", {U'&', AtomType::Ord}},           {"_", {U'_', AtomType::Ord}},
      {"alpha", {U'\u03B1', AtomType::Ord, true}},   {"beta", {U'\u03B2', AtomType::Ord, true}},
      {"gamma", {U'\u03B3', AtomType::Ord, true}},   {"delta", {U'\u03B4', AtomType::Ord, true}},
      {"epsilon", {U'\u03F5', AtomType::Ord, true}}, {"varepsilon", {U'\u03B5', AtomType::Ord, true}},
      {"theta", {U'\u03B8', AtomType::Ord, true}},   {"lambda", {U'\u03BB', AtomType::Ord, true}},
      {"mu", {U'\u03BC', AtomType::Ord, true}},      {"pi", {U'\u03C0', AtomType::Ord, true}},
      {"rho", {U'\u03C1', AtomType::Ord, true}},     {"sigma", {U'\u03C3', AtomType::Ord, true}},
      {"tau", {U'\u03C4', AtomType::Ord, true}},     {"phi", {U'\u03D5', AtomType::Ord, true}},
      {"varphi", {U'\u03C6', AtomType::Ord, true}},  {"omega", {U'\u03C9', AtomType::Ord, true}},
      {"Delta", {U'\u0394', AtomType::Ord}},         {"Sigma", {U'\u03A3', AtomType::Ord}},
      {"Omega", {U'\u03A9', AtomType::Ord}},         {"Pi", {U'\u03A0', AtomType::Ord}},
  };
  return map;
}

// Widths in mu, of which TeX counts 18 to the em, so \quad is one em. \! is negative and pulls its
// neighbours together.
const std::map<std::string, double>& spaceCommands() {
  static const std::map<std::string, double> map = {
      {"quad", 18}, {"qquad", 36}, {";", 5}, {":", 4}, {">", 4}, {",", 3}, {"!", -3}, {" ", 6},
  };
  return map;
}

// Gives nothing both for characters the parser refuses and for those it treats by its own rules.
// Braces, ^, _, ~ and the backslash are of the second sort; %, $, # and & need a backslash before
// them.
std::optional<Symbol> plainCharacter(char32_t c) {
  if (c >= U'0' && c <= U'9') return Symbol{c, AtomType::Ord};
  if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) return Symbol{c, AtomType::Ord, true};
  switch (c) {
    case U'+': return Symbol{c, AtomType::Bin};
    // A typed hyphen becomes the minus sign U+2212, the same symbol that a typed U+2212 gives.
    case U'-': return Symbol{U'\u2212', AtomType::Bin};
    case U'*': return Symbol{U'\u2217', AtomType::Bin};
    case U'/': return Symbol{c, AtomType::Ord};
    case U'.': return Symbol{c, AtomType::Ord};
    case U'=': case U'<': case U'>': case U':': return Symbol{c, AtomType::Rel};
    case U',': case U';': return Symbol{c, AtomType::Punct};
    case U'(': case U'[': return Symbol{c, AtomType::Open};
    case U')': case U']': return Symbol{c, AtomType::Close};
    case U'!': case U'?': return Symbol{c, AtomType::Close};
    case U'|': case U'@': case U'"': return Symbol{c, AtomType::Ord};
    case U'\'': return Symbol{U'\u2032', AtomType::Ord};
    case U'\u03C0': return Symbol{c, AtomType::Ord, true};
    case U'\u00B7': case U'\u22C5': return Symbol{U'\u22C5', AtomType::Bin};
    case U'\u2212': case U'\u00B1': case U'\u00D7': case U'\u00F7': return Symbol{c, AtomType::Bin};
    case U'\u2264': case U'\u2265': case U'\u2260': case U'\u2248': return Symbol{c, AtomType::Rel};
    default: break;
  }
  if (c >= 0x80 && c != 0xFFFD) return Symbol{c, AtomType::Ord};
  return std::nullopt;
}

// An empty result means the name is no delimiter, while the value 0 for "." means a delimiter left
// blank, so callers must test the optional and not the character. Command names keep their
// backslash here, which tells \| from |.
std::optional<char32_t> delimiterFor(const std::string& name) {
  static const std::map<std::string, char32_t> map = {
      {"(", U'('}, {")", U')'}, {"[", U'['}, {"]", U']'}, {"|", U'|'}, {".", 0},
      {"\\{", U'{'}, {"\\}", U'}'}, {"\\lbrace", U'{'}, {"\\rbrace", U'}'}, {"\\|", U'\u2016'},
      {"\\langle", U'\u27E8'}, {"\\rangle", U'\u27E9'}, {"\\lvert", U'|'}, {"\\rvert", U'|'},
      {"/", U'/'},
  };
  auto it = map.find(name);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// Holds the state of one parse. pos_ moves forward as tokens are consumed and steps back only to
// put a \right back or to aim an error at it.
class Parser {
 public:
  explicit Parser(std::u32string in, std::vector<std::size_t> offsets)
      : in_(std::move(in)), offsets_(std::move(offsets)) {}

  MathList parseAll() {
    MathList list = parseList(Stop::End, 0);
    return list;
  }

 private:
  // What ends the list being parsed. parseList consumes a closing } or ] but leaves \right for
  // parseCommand to read with its delimiter.
  enum class Stop { End, Brace, Bracket, Right };

  [[noreturn]] void fail(const std::string& message) {
    // The position is clamped because an error at the end of the input has pos_ past the last
    // character. offsets_ must hold at least one entry for this index to be valid.
    throw Fail{{message, offsets_[std::min(pos_, offsets_.size() - 1)]}};
  }

  bool atEnd() const { return pos_ >= in_.size(); }
  char32_t peek() const { return atEnd() ? 0 : in_[pos_]; }

  void skipSpaces() {
    while (!atEnd() && (in_[pos_] == U' ' || in_[pos_] == U'\t' || in_[pos_] == U'\n' || in_[pos_] == U'\r')) ++pos_;
  }

  // After a backslash: a run of letters, or one other character.
  std::string readCommandName() {
    if (atEnd()) fail("a backslash ends the input");
    std::string name;
    // isalpha is defined only for unsigned char values and EOF, so characters from 128 up are
    // passed as 0, which is no letter, and then refused below.
    if (std::isalpha(static_cast<int>(in_[pos_] < 128 ? in_[pos_] : 0))) {
      while (!atEnd() && in_[pos_] < 128 && std::isalpha(static_cast<int>(in_[pos_]))) name += static_cast<char>(in_[pos_++]);
    } else {
      if (in_[pos_] >= 128) fail("unknown command");
      name += static_cast<char>(in_[pos_++]);
    }
    return name;
  }

  // Bounds the recursion of nested groups and arguments.
  struct Nesting {
    explicit Nesting(Parser& p) : parser(p) {
      // parseList and parseArgument each hold one Nesting, so a braced argument counts twice: in
      // \frac{a}{b} the outer list is level 1, the argument 2 and the list in its braces 3.
      // Without the limit a long run of opening braces could exhaust the call stack.
      if (++parser.level_ > LatexParser::kMaxDepth) parser.fail("formula nested too deeply");
    }
    ~Nesting() { --parser.level_; }
    Parser& parser;
  };

  // Collects nodes until the token named by stop. Blanks are skipped on each pass, so x ^2 still
  // puts the 2 on x.
  MathList parseList(Stop stop, int depth) {
    Nesting nesting(*this);
    MathList list;
    while (true) {
      skipSpaces();
      if (atEnd()) {
        if (stop == Stop::Brace) fail("missing }");
        if (stop == Stop::Bracket) fail("missing ]");
        if (stop == Stop::Right) fail("\\left without \\right");
        return list;
      }
      char32_t c = in_[pos_];
      if (c == U'}') {
        if (stop != Stop::Brace) fail("unbalanced }");
        ++pos_;
        return list;
      }
      // Only the index of \sqrt ends at ]; in other lists it becomes a closing symbol. Braces
      // shield it, so in \sqrt[{]}]{x} the second ] ends the index.
      if (c == U']' && stop == Stop::Bracket) {
        ++pos_;
        return list;
      }
      if (c == U'^' || c == U'_') {
        ++pos_;
        // A script with nothing or only a space before it gets an empty group as its base, so ^2
        // parses like {}^2.
        if (list.empty() || list.back().kind == MathNode::Kind::Space) {
          MathNode empty;
          empty.kind = MathNode::Kind::Group;
          list.push_back(empty);
        }
        // The script hangs on the last node, whatever its kind. x_1^2 fills both slots of one
        // node, while x^2^3 fails at the second ^ because that slot is taken. The reference stays
        // valid during parseArgument, which fills a list of its own.
        auto& target = c == U'^' ? list.back().superscript : list.back().subscript;
        if (target) fail(c == U'^' ? "double superscript" : "double subscript");
        target = parseArgument(depth + 1, c == U'^' ? "superscript" : "subscript");
        continue;
      }
      if (c == U'\\') {
        std::size_t at = pos_;
        ++pos_;
        std::string name = readCommandName();
        if (name == "right") {
          if (stop != Stop::Right) {
            pos_ = at;
            fail("\\right without \\left");
          }
          // Leaves \right unread, since the \left branch of parseCommand that started this list
          // consumes it.
          pos_ = at;
          return list;
        }
        parseCommand(name, list, depth);
        continue;
      }
      parseCharacter(list);
    }
  }

  void parseCharacter(MathList& list) {
    char32_t c = in_[pos_];
    if (c == U'{') {
      ++pos_;
      // The group is one node, so in {ab}^2 the script applies to the whole of it.
      MathNode g;
      g.kind = MathNode::Kind::Group;
      g.body = parseList(Stop::Brace, level_ + 1);
      list.push_back(std::move(g));
      return;
    }
    if (c == U'~') {
      ++pos_;
      list.push_back(space(6));
      return;
    }
    auto sym = plainCharacter(c);
    if (!sym) fail(std::string("unexpected character '") + (c < 128 ? std::string(1, static_cast<char>(c)) : "?") + "'");
    ++pos_;
    // Digits and decimal points form one number.
    if ((c >= U'0' && c <= U'9') || c == U'.') {
      // The run is one node, so in 12^2 the script belongs to 12. Points are not counted: 1.2.3 is
      // one run too.
      std::u32string run(1, c);
      while (!atEnd() && ((in_[pos_] >= U'0' && in_[pos_] <= U'9') || in_[pos_] == U'.')) run += in_[pos_++];
      MathNode n;
      n.text = run;
      list.push_back(std::move(n));
      return;
    }
    list.push_back(symbol(*sym));
  }

  static MathNode symbol(const Symbol& s) {
    MathNode n;
    n.kind = MathNode::Kind::Symbol;
    n.type = s.type;
    n.text = std::u32string(1, s.ch);
    n.italic = s.italic;
    return n;
  }

  static MathNode space(double mu) {
    MathNode n;
    n.kind = MathNode::Kind::Space;
    n.space = mu;
    return n;
  }

  // A group's contents, or a single token (character or command).
  MathList parseArgument(int depth, const char* what) {
    Nesting nesting(*this);
    skipSpaces();
    if (atEnd()) fail(std::string("missing argument of ") + what);
    char32_t c = in_[pos_];
    if (c == U'{') {
      ++pos_;
      return parseList(Stop::Brace, depth);
    }
    // These characters close or modify something else, so x^} and x^^ both fail here.
    if (c == U'}' || c == U'^' || c == U'_' || c == U']') fail(std::string("missing argument of ") + what);
    MathList single;
    if (c == U'\\') {
      ++pos_;
      std::string name = readCommandName();
      // \left is refused as a bare argument: x^\left(a\right) fails, and the pair needs braces
      // around it.
      if (name == "right" || name == "left") fail(std::string("missing argument of ") + what);
      parseCommand(name, single, depth);
      return single;
    }
    auto sym = plainCharacter(c);
    if (!sym) fail(std::string("missing argument of ") + what);
    ++pos_;
    // So \frac12 is 1 over 2, and x^12 raises only the 1 while the 2 follows as a number of its
    // own.
    if (c >= U'0' && c <= U'9') {  // one digit only, as TeX takes it
      MathNode n;
      n.text = std::u32string(1, c);
      single.push_back(n);
      return single;
    }
    single.push_back(symbol(*sym));
    return single;
  }

  // Raw text up to the matching brace (for \text and colours).
  std::u32string rawGroup(const char* what) {
    skipSpaces();
    if (peek() != U'{') fail(std::string("missing { after ") + what);
    ++pos_;
    std::u32string out;
    // Counts the brace already consumed. Inner pairs stay in the text, so {a{b}c} gives a{b}c.
    int level = 1;
    while (true) {
      if (atEnd()) fail("missing }");
      char32_t c = in_[pos_++];
      // The backslash is dropped and the next character kept without counting as a brace, so \}
      // puts a brace in the text. Commands are not run here: \alpha comes out as the letters
      // alpha.
      if (c == U'\\' && !atEnd()) {
        out += in_[pos_++];
        continue;
      }
      if (c == U'{') ++level;
      if (c == U'}' && --level == 0) return out;
      out += c;
    }
  }

  char32_t readDelimiter(const char* after) {
    skipSpaces();
    if (atEnd()) fail(std::string("missing delimiter after ") + after);
    std::string name;
    if (in_[pos_] == U'\\') {
      ++pos_;
      name = "\\" + readCommandName();
    } else if (in_[pos_] < 128) {
      name = std::string(1, static_cast<char>(in_[pos_++]));
    } else {
      fail("unknown delimiter");
    }
    auto d = delimiterFor(name);
    if (!d) fail("unknown delimiter " + name);
    return *d;
  }

  // Appends the node for a command whose name has just been read, with pos_ right after it.
  // Symbols are tried first, then spaces, then commands with arguments; an unknown name fails
  // instead of being skipped.
  void parseCommand(const std::string& name, MathList& list, int depth) {
    if (auto it = symbolCommands().find(name); it != symbolCommands().end()) {
      list.push_back(symbol(it->second));
      return;
    }
    if (auto it = spaceCommands().find(name); it != spaceCommands().end()) {
      list.push_back(space(it->second));
      return;
    }
    if (name == "frac" || name == "dfrac" || name == "tfrac") {
      MathNode n;
      n.kind = MathNode::Kind::Fraction;
      n.type = AtomType::Inner;
      // Each call reads on from where the last one stopped, so the order matters: numerator into
      // body, then denominator into second.
      n.body = parseArgument(depth + 1, "\\frac");
      n.second = parseArgument(depth + 1, "\\frac");
      list.push_back(std::move(n));
      return;
    }
    if (name == "sqrt") {
      MathNode n;
      n.kind = MathNode::Kind::Radical;
      skipSpaces();
      if (peek() == U'[') {
        ++pos_;
        n.second = parseList(Stop::Bracket, depth + 1);
      }
      n.body = parseArgument(depth + 1, "\\sqrt");
      list.push_back(std::move(n));
      return;
    }
    if (name == "left") {
      MathNode n;
      n.kind = MathNode::Kind::LeftRight;
      n.type = AtomType::Inner;
      n.left = readDelimiter("\\left");
      // Returns only with pos_ on the backslash of a \right, since any other ending fails. The
      // name read again below is therefore known, and reading it just moves past it.
      n.body = parseList(Stop::Right, depth + 1);
      pos_ += 1;  // the backslash of \right
      readCommandName();
      n.right = readDelimiter("\\right");
      list.push_back(std::move(n));
      return;
    }
    if (name == "color" || name == "textcolor") {
      // Read raw because # is not a plain character and parseList would refuse it.
      std::u32string colorText = rawGroup("\\color");
      auto color = parseHexColor(colorText);
      if (!color) fail("invalid colour (expected #rrggbb)");
      MathNode n;
      n.kind = MathNode::Kind::Color;
      n.color = *color;
      // The colour covers one argument, so \color{#ff0000}ab colours a and not b.
      n.body = parseArgument(depth + 1, "\\color");
      list.push_back(std::move(n));
      return;
    }
    if (name == "text" || name == "mathrm" || name == "textrm" || name == "mbox" || name == "operatorname") {
      MathNode n;
      n.kind = MathNode::Kind::Text;
      n.text = rawGroup("\\text");
      list.push_back(std::move(n));
      return;
    }
    fail("unknown command \\" + name);
  }

  static std::optional<ui::Rgba> parseHexColor(const std::u32string& colorText) {
    std::size_t start = 0;
    while (start < colorText.size() && colorText[start] == U' ') ++start;
    std::u32string s = colorText.substr(start);
    while (!s.empty() && s.back() == U' ') s.pop_back();
    if (s.size() != 7 || s[0] != U'#') return std::nullopt;
    int v[6];
    for (int i = 0; i < 6; ++i) {
      char32_t c = s[static_cast<std::size_t>(i) + 1];
      if (c >= U'0' && c <= U'9') v[i] = static_cast<int>(c - U'0');
      else if (c >= U'a' && c <= U'f') v[i] = static_cast<int>(c - U'a') + 10;
      else if (c >= U'A' && c <= U'F') v[i] = static_cast<int>(c - U'A') + 10;
      else return std::nullopt;
    }
    // Each pair of hex digits gives 0 to 255, scaled to 0 to 1: #ff8000 gives 255, 128 and 0, so
    // 1, about 0.502 and 0, at full opacity.
    return ui::Rgba{(v[0] * 16 + v[1]) / 255.0, (v[2] * 16 + v[3]) / 255.0, (v[4] * 16 + v[5]) / 255.0, 1};
  }

  std::u32string in_;
  std::vector<std::size_t> offsets_;
  std::size_t pos_ = 0;
  int level_ = 0;
};

}  // namespace

std::variant<MathList, ParseError> LatexParser::parse(const std::string& latex) {
  // The limit counts bytes, not characters, and is tested before any decoding work is done.
  if (latex.size() > kMaxInputLength) return ParseError{"formula too long", kMaxInputLength};
  // Faulty bytes read as U+FFFD, which the parser refuses with their offset.
  utf8::Decoded decoded = utf8::decodeReplacing(latex);
  Parser parser(std::move(decoded.scalars), std::move(decoded.offsets));
  try {
    return parser.parseAll();
  } catch (const Fail& f) {
    return f.error;
  }
}

}  // namespace platform::math
