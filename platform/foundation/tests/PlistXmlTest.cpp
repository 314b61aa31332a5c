/*
 * Holds the XML property list writer and reader to each other and to expat. Values go out through
 * writeXml and must come back equal, both through readXml and through the quick path,
 * readPlainXml, that it tries on plain documents. Hand-written documents are read a second time by
 * readXmlThroughExpat, whose answer is the measure. Refusals are checked by their words: the
 * writer names the path to the value, the reader the line, and the file functions add the file's
 * path. checkXmlWritable must refuse with the same message as the writer.
 */
#include "platform/foundation/PlistXml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "PlistReading.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/TemporaryDirectory.h"
#include "platform/testing/MalformedUtf8.h"

namespace platform::plist {
namespace {

using ::testing::HasSubstr;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Builds from the inside out, with one container for each level: a dictionary for even i, an array
// for odd. A depth of 0 gives the bare string, and 2 gives an array holding a dictionary holding
// "leaf".
Value nested(std::size_t depth) {
  Value v = "leaf";
  for (std::size_t i = 0; i < depth; ++i) {
    Value outer = i % 2 ? Value(Array{}) : Value(Dictionary{});
    // array() answers null for a dictionary, so this test also tells which kind was just made.
    if (Array* a = outer.array()) {
      a->push_back(std::move(v));
    } else {
      outer.dictionary()->emplace("k", std::move(v));
    }
    // v was moved into outer above and is empty of meaning until this gives it the new level.
    v = std::move(outer);
  }
  return v;
}

TEST(PlistXml, RoundTripIsExact) {
  struct Case {
    const char* name;
    Value value;
  };
  // The values sit at the edges of what the format holds. 253402300800 is the first second of year
  // 10000, so nextafter gives the last date that can be written; the refusal test has the dates
  // just outside both ends. Carriage returns are here because a parser folds raw ones into
  // newlines, so they survive only if the writer escapes them.
  const Case cases[] = {
      {"true", true},
      {"false", false},
      {"zero", 0},
      {"int64 min", std::numeric_limits<std::int64_t>::min()},
      {"int64 max", std::numeric_limits<std::int64_t>::max()},
      {"negative", -42},
      {"negative zero", -0.0},
      {"+inf", kInf},
      {"-inf", -kInf},
      {"nan", kNaN},
      {"largest double", std::numeric_limits<double>::max()},
      {"smallest normal", std::numeric_limits<double>::min()},
      {"smallest subnormal", std::numeric_limits<double>::denorm_min()},
      {"one tenth", 0.1},
      {"a third", 1.0 / 3.0},
      {"integral real", 3.0},
      {"epoch", Date{0}},
      {"sub-second date", Date{1700000000.123456}},
      {"sub-second before 1970", Date{-0.1}},
      {"tiny before 1970", Date{-1e-300}},
      {"tiny after 1970", Date{std::numeric_limits<double>::denorm_min()}},
      {"first instant of year 1", Date{-62135596800.0}},
      {"last representable before year 10000", Date{std::nextafter(253402300800.0, 0.0)}},
      {"empty data", Data{}},
      {"all byte values", [] {
         Data d;
         // 256 bytes are 85 groups of three and one byte over, so the base64 form ends in padding.
         for (int i = 0; i < 256; ++i) d.push_back(static_cast<std::uint8_t>(i));
         return Value(d);
       }()},
      {"empty string", ""},
      {"markup characters", "<a href=\"x\">&amp; 'q' ]]> </a>"},
      {"tabs, newlines, CR, CRLF", "a\tb\nc\rd\r\ne\n"},
      {"leading and trailing blanks", "  \n padded \t "},
      {"non-ASCII", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80 \xe5\x86\xaa"},
      {"C1 control (allowed in XML 1.0)", "\xc2\x85"},
      {"empty array", Array{}},
      {"empty dictionary", Dictionary{}},
      {"nested containers",
       Dictionary{{"list", Array{1, "two", Array{}, Dictionary{{"x", Date{1.5}}}}},
                  {"<&>", Dictionary{{"", Data{0}}, {"\r", 2.5}}},
                  {"flag", false}}},
      {"deepest allowed nesting", nested(kMaxNestingDepth)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> xml = writeXml(c.value);
    ASSERT_TRUE(xml.ok()) << xml.error().message;
    EXPECT_TRUE(checkXmlWritable(c.value).ok());
    Result<Value> back = readXml(xml.value());
    ASSERT_TRUE(back.ok()) << back.error().message << "\n" << xml.value();
    // Value's equality tells -0.0 from 0.0 and takes NaN as equal to NaN, so this is exact for
    // those rows too. EXPECT_TRUE is used so that a failure shows the document.
    EXPECT_TRUE(back.value() == c.value) << xml.value();
    // What the writer writes, the quick path reads, without expat.
    Value quick;
    // False would mean that the quick path left the document to expat. readXml would still give
    // the right value then, so the check above would not notice.
    EXPECT_TRUE(detail::readPlainXml(xml.value(), quick)) << xml.value();
    EXPECT_TRUE(quick == c.value) << xml.value();
  }
}

// Text is checked and escaped a block of sixteen bytes at a time: what
// needs escaping or checking must be found wherever it falls in a block.
TEST(PlistXml, WriterEscapesAndChecksTextAcrossItsBlocks) {
  const std::string fifteen(15, 'x');
  const std::string sixteen(16, 'x');
  // In the first row the character to escape is the last byte of a block, index 15; in the second
  // it is the first byte of the next, index 16. Rows with several such characters check that the
  // text between them is copied once and in order.
  const std::string strings[] = {
      fifteen + "&",
      sixteen + "<",
      sixteen + ">" + sixteen,
      fifteen + "\r\n" + sixteen + "&",
      "&" + sixteen + "\t" + fifteen + "<",
      fifteen + "\xc3\xa9" + sixteen + "&",            // a sequence across a block's edge
      sixteen + sixteen + "\xf0\x9f\x98\x80" + "]]>",  // after two whole blocks
      std::string(100, '&'),
  };
  for (const std::string& text : strings) {
    SCOPED_TRACE(text);
    // The same text serves as key and as string, so both places where the writer puts text are
    // covered.
    const Value value = Dictionary{{text, text}};
    Result<std::string> xml = writeXml(value);
    ASSERT_TRUE(xml.ok()) << xml.error().message;
    // Expat is the judge of what was written.
    Result<Value> back = detail::readXmlThroughExpat(xml.value());
    ASSERT_TRUE(back.ok()) << back.error().message << "\n" << xml.value();
    EXPECT_TRUE(back.value() == value) << xml.value();
  }

  struct Refusal {
    std::string text;
    const char* message;
  };
  // Offsets count bytes of the original string, not of the escaped output: fifteen letters and "&"
  // put U+0001 at byte 16, although the "&" is written as five. In the third row 16 letters, a
  // two-byte character and 15 letters make 33. A truncated sequence is reported at its first byte.
  const Refusal refusals[] = {
      {sixteen + std::string(1, '\0'), "character U+0000 at byte 16, which XML 1.0 cannot carry"},
      {fifteen + "&" + "\x01", "character U+0001 at byte 16, which XML 1.0 cannot carry"},
      {sixteen + "\xc3\xa9" + fifteen + "\xff", "invalid UTF-8 at byte 33"},
      {sixteen + sixteen + "\xe2\x82", "truncated UTF-8 sequence at byte 32"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.message);
    // The array around the text is what puts "at [0]" into the message.
    Result<std::string> xml = writeXml(Array{r.text});
    ASSERT_FALSE(xml.ok());
    EXPECT_EQ(xml.error().message,
              std::string("cannot write a string with ") + r.message + " at [0] as an XML property list");
  }
}

TEST(PlistXml, WriterRefusalNamesThePathFromTheRoot) {
  // Only the last string is at fault. Its path is read from the root down: key a, index 1, key c,
  // index 1, with indexes counted from zero.
  const Value value = Dictionary{{"a", Array{1, Dictionary{{"b", true}, {"c", Array{"ok", "\x01"}}}}}};
  Result<std::string> xml = writeXml(value);
  ASSERT_FALSE(xml.ok());
  EXPECT_EQ(xml.error().message,
            "cannot write a string with character U+0001 at byte 0, which XML 1.0 cannot carry at .a[1].c[1] as an "
            "XML property list");
}

// The document is the same whatever room was expected for it.
TEST(PlistXml, WriterOutputDoesNotDependOnTheSizeExpected) {
  Array entries;
  for (int i = 0; i < 2000; ++i) {
    // The texts run from 0 to 39 letters before the "&", so the escape falls at many positions in
    // the output.
    entries.push_back(Dictionary{{"n", i}, {"text", std::string(static_cast<std::size_t>(i % 40), 'a') + "&"}});
  }
  const Value value = Dictionary{{"entries", std::move(entries)}};
  const std::string document = writeXml(value).value();
  // The second argument is a hint about size. Too small, exact and too large must all give the
  // same bytes, so output that outgrows the room is exercised as well.
  for (const std::size_t expected : {std::size_t{1}, document.size() / 2, document.size(), document.size() * 4}) {
    SCOPED_TRACE(expected);
    EXPECT_EQ(writeXml(value, expected).value(), document);
  }
  EXPECT_TRUE(readXml(document).value() == value);
}

TEST(PlistXml, WriterOutputIsPlainXmlPropertyList) {
  // A small value with a form of each kind that needs care: a character written as an entity, a
  // carriage return written as a reference because a parser would turn a raw one into a newline,
  // one byte that needs base64 padding, and an empty container written as a single tag. The
  // expected text fixes indentation and line ends too, so a change of layout fails here even if it
  // still reads back.
  Value v = Dictionary{{"a", Array{true, 1}}, {"b", "x<y\r"}, {"c", Data{0xff}}, {"d", Dictionary{}}};
  Result<std::string> xml = writeXml(v);
  ASSERT_TRUE(xml.ok());
  EXPECT_EQ(xml.value(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<plist version=\"1.0\">\n"
            "<dict>\n"
            "\t<key>a</key>\n"
            "\t<array>\n"
            "\t\t<true/>\n"
            "\t\t<integer>1</integer>\n"
            "\t</array>\n"
            "\t<key>b</key>\n"
            "\t<string>x&lt;y&#13;</string>\n"
            "\t<key>c</key>\n"
            "\t<data>/w==</data>\n"
            "\t<key>d</key>\n"
            "\t<dict/>\n"
            "</dict>\n"
            "</plist>\n");
}

TEST(PlistXml, WriterRefusesWhatXmlCannotCarry) {
  struct Case {
    const char* name;
    Value value;
    const char* message;
  };
  // Each row has one fault, and the third field is the part of the message that must name it. The
  // array row shows that the byte offset counts within the string and the path tells which string.
  // The two dates in seconds lie just outside the range: 253402300800 opens year 10000, and
  // -62135596801 is one second before year 1.
  const Case cases[] = {
      {"NUL", std::string("a\0b", 3), "U+0000"},
      {"control character", "bell\x07", "U+0007"},
      {"vertical tab in a key", Dictionary{{"a\x0b", 1}}, "key with character U+000B"},
      {"U+FFFE", "\xef\xbf\xbe", "U+FFFE"},
      {"lone continuation byte", Array{"ok", "\x80"}, "invalid UTF-8 at byte 0 at [1]"},
      {"overlong slash", "\xc0\xaf", "invalid UTF-8"},
      {"encoded surrogate", "\xed\xa0\x80", "invalid UTF-8"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "invalid UTF-8"},
      {"truncated sequence", Dictionary{{"k", "\xe2\x82"}}, "truncated UTF-8 sequence at byte 0 at .k"},
      {"NaN date", Date{kNaN}, "date"},
      {"date in year 10000", Date{253402300800.0}, "outside years 1 to 9999"},
      {"date before year 1", Date{-62135596801.0}, "outside years 1 to 9999"},
      {"nesting too deep", nested(kMaxNestingDepth + 1), "nested too deeply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> xml = writeXml(c.value);
    ASSERT_FALSE(xml.ok());
    EXPECT_THAT(xml.error().message, HasSubstr(c.message));
    // The check without writing refuses the same, in the same words.
    Result<void> check = checkXmlWritable(c.value);
    ASSERT_FALSE(check.ok());
    // The messages are compared whole, so a caller may check first and report the same reason that
    // writing would have given.
    EXPECT_EQ(check.error().message, xml.error().message);
  }
  // As a member, the key and one more level count too.
  EXPECT_TRUE(checkXmlWritable("k", nested(kMaxNestingDepth - 1)).ok());
  // This depth is allowed for a value by itself, as the round trip shows; below a key it lies one
  // container deeper and passes the limit.
  EXPECT_THAT(checkXmlWritable("k", nested(kMaxNestingDepth)).error().message, HasSubstr("nested too deeply"));
  // The value 1 can be written, so the refusal can come from the key alone.
  EXPECT_THAT(checkXmlWritable("a\x0b", 1).error().message, HasSubstr("key with character U+000B"));
}

TEST(PlistXml, WriterRefusesMalformedUtf8AtItsFirstBadByte) {
  // The table gives, for each malformed string, the offset of the first bad byte and whether the
  // sequence is cut short by the end of the string or wrong in itself. The message has to tell
  // these two apart.
  for (const auto& c : testdata::kMalformedUtf8) {
    SCOPED_TRACE(c.name);
    Result<std::string> xml = writeXml(Dictionary{{"k", std::string(c.bytes)}});
    ASSERT_FALSE(xml.ok());
    EXPECT_THAT(xml.error().message, HasSubstr((c.truncated ? "truncated UTF-8 sequence at byte " : "invalid UTF-8 at byte ") +
                                               std::to_string(c.fault)));
  }
}

TEST(PlistXml, RefusedValueLeavesTheFileAlone) {
  TemporaryDirectory dir;
  const auto file = dir.path() / "prefs.plist";
  // A good file is put there first, so that a refused write has something to damage.
  ASSERT_TRUE(writeXmlFile(file, Dictionary{{"kept", 1}}).ok());

  Result<void> r = writeXmlFile(file, Dictionary{{"bad", "\x01"}});
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().message, HasSubstr(file.string()));
  Result<Value> back = readXmlFile(file);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), Value(Dictionary{{"kept", 1}}));
  // A default directory_iterator is the end, so this counts the entries: the file alone, with no
  // temporary beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(PlistXml, ReaderAcceptsCommonDocumentForms) {
  // These are forms that the writer does not produce but other programs do: a byte order mark, a
  // DOCTYPE with an external identifier, comments, CDATA, line ends of two characters and empty
  // elements written as a pair of tags. A DOCTYPE with an internal subset is another matter and is
  // refused, as the test of malformed input shows.
  const std::string document =
      "\xef\xbb\xbf<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
      "<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" \"http://example.invalid/plist.dtd\">\r\n"
      "<!-- a comment -->\r\n"
      "<plist version=\"1.0\">\r\n"
      "<dict>\r\n"
      "  <key>bools</key><array><true/><false></false></array>\r\n"
      "  <key>ints</key><array><integer> +5 </integer><integer>-0</integer></array>\r\n"
      "  <key>reals</key><array><real>1.5E3</real><real>-Infinity</real><real>.5</real><real>7</real></array>\r\n"
      "  <key>date</key><date>2001-01-01T00:00:00Z</date>\r\n"
      "  <key>data</key><data>\r\n    AAEC\r\n    Aw==\r\n  </data>\r\n"
      "  <key>cdata</key><string><![CDATA[<raw> & ]]></string>\r\n"
      "  <key>refs</key><string>&#x41;&#66;&quot;&apos;</string>\r\n"
      "  <key>empty</key><string/>\r\n"
      "</dict>\r\n"
      "</plist>\r\n";
  Result<Value> v = readXml(document);
  ASSERT_TRUE(v.ok()) << v.error().message;
  // Blanks around an integer are dropped, and its plus sign is allowed. The real written as 7 must
  // stay a Real, since Value(7) and Value(7.0) are unequal. The base64 is split over two lines:
  // AAEC gives bytes 0, 1, 2 and Aw== gives 3. The references &#x41; and &#66; are A and B.
  const Value expected = Dictionary{
      {"bools", Array{true, false}},
      {"ints", Array{5, 0}},
      {"reals", Array{1500.0, -kInf, 0.5, 7.0}},
      {"date", Date{978307200}},
      {"data", Data{0, 1, 2, 3}},
      {"cdata", "<raw> & "},
      {"refs", "AB\"'"},
      {"empty", ""},
  };
  EXPECT_EQ(v.value(), expected);
}

// Opens and closes the given number of arrays with nothing in the innermost, so the count is the
// nesting depth itself.
std::string nestedArrays(std::size_t depth) {
  std::string document;
  for (std::size_t i = 0; i < depth; ++i) document += "<array>";
  for (std::size_t i = 0; i < depth; ++i) document += "</array>";
  return document;
}

// Documents in the writer's plain form are read without expat; whatever
// that quick path takes or leaves, the answer (value, or message with its
// line) is expat's own.
TEST(PlistXml, PlainDocumentsReadAsExpatReadsThem) {
  const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
  const std::string tail = "</plist>\n";
  // No expected results are listed, since expat supplies them; a new row needs just the document.
  // Rows that the quick path reads, hands on, or finds broken are all judged alike, so moving the
  // border between the two readers needs no change here.
  const std::string documents[] = {
      head + "<dict>\n\t<key>a &amp; b</key>\n\t<string>&lt;x&gt; &quot;q&quot; &apos;&#13;\tend</string>\n"
             "\t<key>n</key>\n\t<array>\n\t\t<integer> 7 </integer>\n\t\t<real>-0.5</real>\n\t\t<true/>\n"
             "\t\t<date>2001-01-01T00:00:00Z</date>\n\t\t<data>AAEC</data>\n\t\t<dict/>\n\t\t<array/>\n"
             "\t\t<string/>\n\t</array>\n</dict>\n" + tail,
      head + "<string>a > b</string>" + tail + "\n  \n",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist><false/></plist>",
      head + "<string>caf\xc3\xa9</string>" + tail,
      // Left to expat: a reference it must resolve, line ends it must fold, forms it must read.
      head + "<string>&#65;&#x42;</string>" + tail,
      head + "<string>a\r\nb</string>" + tail,
      head + "<string>x]]>y</string>" + tail,
      head + "<!-- note --><true/>" + tail,
      head + "<true />" + tail,
      // Refused: expat's messages, with their lines.
      head + "<dict>\n<key>a</key>\n<key>b</key><true/></dict>" + tail,
      head + "<dict><key>a</key><true/>\n<key>a</key><false/></dict>" + tail,
      head + "<array>\n</dict>" + tail,
      head + "<array>\nword</array>" + tail,
      head + "<number>1</number>" + tail,
      head + "<integer>x</integer>" + tail,
      head + "<string>&bogus;</string>" + tail,
      head + "<string>&amp</string>" + tail,
      head + "<true/>" + tail + "<true/>",
      // Where the quick path takes its short cuts: the writer's indentation
      // (and what only looks like it), element names, end tags near the end
      // of the document, text a block at a time, keys out of order.
      head + "<dict>\n\t<key>b</key>\n\t\t\t<array>\n</array>\n  <key>a</key>\n\t<dict>\n\t\t<key>c</key>"
             "\n\t\t<true>\n\t</true>\n\t</dict>\n</dict>\n" + tail,
      head + "<dict>&#13;<key/>&#13;\n\t<string>x</string>\n\t<key>k</key><date>2001-01-01T00:00:00Z</date>"
             "</dict>" + tail,
      head + "<array><integer>1</integer><integers>2</integers></array>" + tail,
      head + "<array><dat>AA==</dat></array>" + tail,
      head + "<array><data >AA==</data></array>" + tail,
      head + "<array><true>x/true></array>" + tail,
      head + "<array><string>a</strin></array>" + tail,
      head + "<array><string>a</stringx></array>" + tail,
      head + "<array>" + tail,
      head + "<array></plist>",
      head + "<dict><key>k</key></plist>",
      head + "<string>0123456789abcdef]]0123456789abcdef]]</string>" + tail,
      head + "<string>0123456789abcdef0123456789abc&amp;d</string>" + tail,
      head + "<string>0123456789abcdef0123456789abcde\x80</string>" + tail,
      head + "<string>0123456789abcdef0123456789abcde]]>0</string>" + tail,
      head + "<string>0123456789abcdef\t0123456789abcdef&lt;</string>" + tail,
      head + "<dict><key>b</key><true/><key>a</key><false/><key>c</key><array/></dict>" + tail,
      head + "<dict><key>b</key><true/><key>a</key><false/><key>b</key><array/></dict>" + tail,
      head + "<dict><key>a</key><dict/><key>a</key><dict><key>x</key><true/></dict></dict>" + tail,
      head + "<dict><key>a&amp;</key><string>&lt;</string><key>a&amp;</key><string>x</string></dict>" + tail,
      head + "<dict><key>a&amp;b</key><string>&lt;&gt;</string></dict>" + tail,
      // UTF-8: what expat takes and what it refuses, also across a block.
      head + "<dict><key>\xc3\xa9</key><string>0123456789abcde\xe2\x82\xac \xf0\x9f\x98\x80 \xc2\x85 "
             "\xef\xbf\xbd \xf4\x8f\xbf\xbf</string></dict>" + tail,
      head + "<string>\xef\xbf\xbe</string>" + tail,
      head + "<string>\xef\xbf\xbf</string>" + tail,
      head + "<string>\xed\xa0\x80</string>" + tail,
      head + "<string>\xc0\xaf</string>" + tail,
      head + "<string>\xf4\x90\x80\x80</string>" + tail,
      head + "<string>0123456789abcdef\xe2\x82</string>" + tail,
      head + "<string>\x80</string>" + tail,
      head + "<dict>\xc2\xa0<key>a</key><true/></dict>" + tail,
      head + "<integer>\xd9\xa3</integer>" + tail,
      head + nestedArrays(kMaxNestingDepth) + tail,
      head + nestedArrays(kMaxNestingDepth + 1) + tail,
      head + "<true/>" + tail + "junk",
      head + "<true/>",
      head + "<dict>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n</plist>\n",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<dict/>",
      head + std::string(1, '\x01') + tail,
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    const Result<Value> read = readXml(document);
    const Result<Value> expat = detail::readXmlThroughExpat(document);
    // If the two disagree, this prints the message of the one that failed; error() is not asked of
    // a reader that succeeded.
    ASSERT_EQ(read.ok(), expat.ok()) << (read.ok() ? expat.error().message : read.error().message);
    if (read.ok()) {
      EXPECT_EQ(read.value(), expat.value());
    } else {
      // The whole message is compared, line number included, so callers cannot tell which of the
      // two readers refused a document.
      EXPECT_EQ(read.error().message, expat.error().message);
    }
  }
}

// Each document breaks one rule, of XML itself or of property lists, and must give an error that
// starts with its line. An undefined entity appears twice because an external DTD changes the
// case: XML then lets a parser pass over the entity, so the reader has to refuse it by its own
// check.
TEST(PlistXml, MalformedInputGivesAnErrorWithTheLine) {
  struct Case {
    const char* name;
    std::string document;
    const char* message;  // expected part of the message, which starts "line N: "
  };
  const std::string head = "<?xml version=\"1.0\"?>\n";
  const Case cases[] = {
      {"empty document", "", "line 1: "},
      {"not XML", "hello", "line 1: "},
      {"truncated", head + "<plist><dict><key>a</key><integer>1", "line 2: "},
      {"mismatched tag", head + "<plist>\n<array></dict>\n</plist>", "line 3: mismatched tag"},
      {"wrong root", head + "<dict/>", "line 2: the root is <dict>, not <plist>"},
      {"empty plist", head + "<plist>\n</plist>", "line 3: <plist> holds no value"},
      {"two root values", head + "<plist><true/>\n<false/></plist>", "line 3: <plist> holds more than one value"},
      {"unknown tag", head + "<plist>\n<dict><key>a</key><number>1</number></dict></plist>",
       "line 3: unknown tag <number>"},
      {"nested plist", head + "<plist><array><plist/></array></plist>", "<plist> inside another element"},
      {"duplicate key", head + "<plist><dict>\n<key>a</key><true/>\n<key>a</key><false/></dict></plist>",
       "line 4: duplicate key \"a\""},
      {"key without value", head + "<plist><dict><key>a</key>\n</dict></plist>", "line 3: key \"a\" has no value"},
      {"two keys in a row", head + "<plist><dict><key>a</key><key>b</key></dict></plist>", "key \"a\" has no value"},
      {"value without key", head + "<plist><dict><true/></dict></plist>", "<true> in a <dict> without a <key>"},
      {"key in array", head + "<plist><array><key>a</key></array></plist>", "<key> outside a <dict>"},
      {"element in string", head + "<plist><string>a<true/></string></plist>", "<true> inside <string>"},
      {"text in dict", head + "<plist><dict>stray</dict></plist>", "text inside <dict>"},
      {"text in true", head + "<plist><true>yes</true></plist>", "text inside <true>"},
      {"integer overflow", head + "<plist><integer>9223372036854775808</integer></plist>", "not a 64-bit integer"},
      {"integer with junk", head + "<plist><integer>12a</integer></plist>", "\"12a\" is not a 64-bit integer"},
      {"empty integer", head + "<plist><integer/></plist>", "not a 64-bit integer"},
      {"hex real", head + "<plist><real>0x1p3</real></plist>", "not a real number"},
      {"real overflow", head + "<plist><real>1e400</real></plist>", "not a real number"},
      {"date without zone", head + "<plist><date>2001-01-01T00:00:00</date></plist>", "not a date"},
      {"date with bad day", head + "<plist><date>2001-02-30T00:00:00Z</date></plist>", "not a date"},
      {"date in year 0", head + "<plist><date>0000-12-31T00:00:00Z</date></plist>", "not a date"},
      {"bad base64", head + "<plist><data>AB*D</data></plist>", "invalid base64"},
      {"base64 with a lone digit", head + "<plist><data>AAAAA</data></plist>", "invalid base64"},
      {"undefined entity", head + "<plist><string>&nope;</string></plist>", "line 2: "},
      {"undefined entity with external DTD",
       head + "<!DOCTYPE plist SYSTEM \"plist.dtd\">\n<plist><string>&nope;</string></plist>",
       "line 3: undefined entity &nope;"},
      {"internal subset",
       head + "<!DOCTYPE plist [\n<!ENTITY a \"aaaa\">\n]>\n<plist><string>&a;</string></plist>",
       "internal subset"},
      {"external entity",
       head + "<!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><plist><string>&x;</string></plist>",
       "internal subset"},
      {"character reference XML forbids", head + "<plist><string>&#1;</string></plist>", "line 2: "},
      {"invalid UTF-8", head + "<plist><string>\xc0\xaf</string></plist>", "line 2: "},
      {"nesting too deep",
       head + "<plist>" + [] {
         std::string s;
         // Counting up to and including the limit opens one array too many. None is closed, so the
         // depth must be refused when the element opens, before the end of the text is found
         // missing.
         for (std::size_t i = 0; i <= kMaxNestingDepth; ++i) s += "<array>";
         return s;
       }(),
       "nested deeper than 512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Value> v = readXml(c.document);
    ASSERT_FALSE(v.ok());
    EXPECT_THAT(v.error().message, HasSubstr(c.message));
    // Searching backwards from position 0 can match nowhere but at the start, so this checks the
    // prefix.
    EXPECT_EQ(v.error().message.rfind("line ", 0), 0u) << v.error().message;
  }
}

TEST(PlistXml, ReadFileNamesThePath) {
  TemporaryDirectory dir;
  const auto missing = dir.path() / "missing.plist";
  Result<Value> r = readXmlFile(missing);
  ASSERT_FALSE(r.ok());
  // A file that cannot be read keeps the system's error code, so a caller can tell a missing file
  // from a broken one.
  EXPECT_EQ(r.error().systemError, ENOENT);
  EXPECT_THAT(r.error().message, HasSubstr(missing.string()));

  const auto broken = dir.path() / "broken.plist";
  ASSERT_TRUE(files::writeFileAtomically(broken, "<plist>\n<dict>").ok());
  r = readXmlFile(broken);
  ASSERT_FALSE(r.ok());
  // The file was read and its contents are at fault, so there is no system error, and the code
  // stays 0.
  EXPECT_EQ(r.error().systemError, 0);
  EXPECT_THAT(r.error().message, HasSubstr(broken.string() + ": line 2: "));
}

}  // namespace
}  // namespace platform::plist
