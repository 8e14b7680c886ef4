/*
 * Puts XMLParser through its public calls on real documents: text is loaded, queried by path,
 * read, extended with new elements and written out again. Results are mostly compared in the
 * canonical form of the serialised document, so the pugixml and the msxml3 backend can be held to
 * the same expectations. A recorder in the fixture collects what parsers without a logger report,
 * because silence or a report is part of each expected answer: text that does not load is silent,
 * a missing document or parent reports at level 20, and a refusal by the DOM at level 40. Checks
 * that Wine's msxml3 cannot meet are skipped one by one.
 */
#include "xml/xml_parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "xml/wine_check.h"
#include "xml/xml_test_support.h"

namespace {

using xmltest::canonical;

constexpr const char16_t* kNotInitializedList = u"getNodeListForXQuery ... XMLParser not Initialized ...";
// The three query calls all report a rejected query with this one text, whichever of them was
// called. The placeholders are still in it because the recorder keeps the format and its numbers
// apart.
constexpr const char16_t* kQueryFailed = u"Caught exception in ... nodeExistsXQuery. com error:%x  system error:%d";

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the parser
// refuses, the test is marked as failed and the caller goes on with an empty string.
std::u16string serialised(XMLParser& parser) {
  std::u16string xml;
  EXPECT_TRUE(parser.getXMLString(xml));
  return xml;
}

// GoogleTest makes a new fixture object for each test, so every test begins with a recorder of its
// own; tests that loop over cases clear it between them.
class XmlParserTest : public ::testing::Test {
 protected:
  xmltest::SinkRecorder sink;
};

// ---- A parser without a document ----------------------------------------------

TEST_F(XmlParserTest, NewParserAnswersNegativelyWithItsDebugReports) {
  // A parser with a document provides real handles, so that the checks of a
  // handle and of the parser's own state can be told apart.
  XMLParser loaded;
  ASSERT_TRUE(loaded.initWithXMLString(u"<a><b>x</b></a>"));
  XMLElement root;
  ASSERT_TRUE(loaded.getRootNode(root));
  ASSERT_TRUE(root);
  XMLNodeList list = loaded.getNodeListForXQuery(u"/a/b");
  ASSERT_TRUE(list);
  // From here on the recorder must hold only what the case under test reports.
  sink.clear();

  // Each call folds its answer and its output parameters into one bool, so that true means that
  // something positive came back, either as the return value or as a changed output.
  struct Case {
    const char* name;
    std::function<bool(XMLParser&)> call;  // true when the answer is positive
    const char16_t* report;                // nullptr: silent
  };
  const Case cases[] = {
      {"nodeExistsXQuery", [](XMLParser& p) { return p.nodeExistsXQuery(u"/a"); }, nullptr},
      {"getNodeForXQuery", [](XMLParser& p) { return bool(p.getNodeForXQuery(u"/a")); },
       u"getNodeForXQuery ... XMLParser not Initialized ..."},
      {"getNodeListForXQuery",
       [](XMLParser& p) {
         // Starts at 7 so that the zero expected afterwards must have been written by the call.
         int32_t count = 7;
         bool found = bool(p.getNodeListForXQuery(u"/a", &count));
         return found || count != 0;
       },
       kNotInitializedList},
      {"getXMLString",
       [](XMLParser& p) {
         // The text must come back unchanged: a refused call does not clear its output.
         std::u16string out = u"kept";
         return p.getXMLString(out) || out != u"kept";
       },
       u"getXMLString ... XMLParser not Initialized ..."},
      {"getRootNode",
       [](XMLParser& p) {
         XMLElement out;
         return p.getRootNode(out) || bool(out);
       },
       u"getRootNode ... XMLParser not Initialized ..."},
      {"getTextFromNodeList with another parser's list",
       [&](XMLParser& p) {
         // The list is real but belongs to the other parser. This one has no document, so it
         // refuses without a report.
         std::u16string out = u"kept";
         return p.getTextFromNodeList(list, 0, out) || out != u"kept";
       },
       nullptr},
      {"getTextFromNodeList with a null list",
       [](XMLParser& p) {
         std::u16string out;
         return p.getTextFromNodeList(XMLNodeList(), 0, out);
       },
       nullptr},
      {"addChildToNode with result",
       [&](XMLParser& p) {
         // The parent is a real element here, so the parser's own missing document is what has to
         // stop the call.
         XMLElement out;
         return p.addChildToNode(u"c", u"t", root, out) || bool(out);
       },
       u"addChildToNode ... XMLParser not Initialized ..."},
      {"addChildToNode", [&](XMLParser& p) { return p.addChildToNode(u"c", u"t", root); },
       u"addChildToNode ... XMLParser not Initialized ..."},
      // The null parent is checked before the parser's state.
      {"addChildToNode with result, null parent",
       [](XMLParser& p) {
         XMLElement out;
         return p.addChildToNode(u"c", u"t", XMLNode(), out);
       },
       u"addChildToNode ... node is null!"},
      {"addChildToNode, null parent", [](XMLParser& p) { return p.addChildToNode(u"c", u"t", XMLNode()); },
       u"addChildToNode ... node is null!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink.clear();
    // A new parser for every case, so that no case depends on what an earlier call did.
    XMLParser parser;
    EXPECT_FALSE(c.call(parser));
    if (c.report == nullptr) {
      EXPECT_TRUE(sink.records().empty());
    } else {
      // Must be an ASSERT, because the lines below read the first record.
      ASSERT_EQ(sink.records().size(), 1u);
      EXPECT_EQ(sink.records()[0].format, c.report);
      EXPECT_EQ(sink.records()[0].level, 20);
    }
  }
  // The other parser's document was not touched.
  EXPECT_EQ(canonical(serialised(loaded)), "a{b{\"x\"}}");
}

// The same refused query is made twice, first by a parser without a logger and then by one with a
// logger. The report must arrive in one of the two places and not in both, with the same level,
// component, context and format.
TEST_F(XmlParserTest, ReportsGoToTheParsersLoggerInsteadOfTheSink) {
  {
    XMLParser parser;
    parser.getNodeListForXQuery(u"/a");
    ASSERT_EQ(sink.records().size(), 1u);
    const xmltest::Record& r = sink.records()[0];
    EXPECT_EQ(r.module, u"OstrelUtils");
    EXPECT_EQ(r.component, u"XMLParser");
    EXPECT_EQ(r.context, u"");
    EXPECT_EQ(r.format, kNotInitializedList);
  }
  sink.clear();
  // Declared before the parser that points to it, so it is destroyed after it.
  xmltest::RecordingLogger logger;
  XMLParser parser(&logger);
  parser.getNodeListForXQuery(u"/a");
  EXPECT_TRUE(sink.records().empty());
  ASSERT_EQ(logger.records.size(), 1u);
  EXPECT_EQ(logger.records[0].level, 20);
  EXPECT_EQ(logger.records[0].component, u"XMLParser");
  EXPECT_EQ(logger.records[0].context, u"");
  EXPECT_EQ(logger.records[0].format, kNotInitializedList);
}

// ---- Loading ----------------------------------------------------------------

TEST_F(XmlParserTest, TextThatIsNoDocumentKeepsThePreviousOneSilently) {
  // One parser takes all the texts in turn, so the document loaded here has to survive every
  // failed load. Among the texts are open and mismatched tags, a second root, text after the root,
  // and a comment without any root element.
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(u"<?xml version=\"1.0\"?><first a=\"1\"><x>old</x></first>"));
  const char16_t* malformed[] = {
      u"",           u"   ",          u"not xml",       u"<a>",          u"<a></b>",
      u"<a><b></a>", u"<a/><b/>",     u"<a/>trailing",  u"<a x=\"1/>",   u"<!-- only a comment -->",
      u"<1a/>",      u"<a><!-- open </a>",
  };
  for (const char16_t* text : malformed) {
    SCOPED_TRACE(testing_support::u8(text));
    EXPECT_FALSE(parser.initWithXMLString(text));
  }
  EXPECT_TRUE(sink.records().empty());
  EXPECT_EQ(canonical(serialised(parser)), "first(a=\"1\"){x{\"old\"}}");
}

// A text that does not load says where it broke (line and column, both
// from 1, on both backends) and the parser's reason; a load that succeeds
// clears it.
TEST_F(XmlParserTest, ATextThatDoesNotLoadSaysWhereItBroke) {
  XMLParser parser;
  // Only the beginning of the message is given. In the first text the end tag that does not fit
  // the open b stands on the third line, and in the second the extra root stands on the second.
  // Columns are left open, as is the line for the attribute that is not closed.
  const struct {
    const char16_t* text;
    const char* where;
  } cases[] = {
      {u"<a>\n  <b>\n</a>\n", "line 3, column "},
      {u"<a/>\n<b/>", "line 2, column "},
      {u"<a x=\"1>\n</a>", "line "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing_support::u8(c.text));
    ASSERT_FALSE(parser.initWithXMLString(c.text));
    const std::string failure = testing_support::u8(parser.loadFailure());
    ASSERT_FALSE(failure.empty());
    // Wine's msxml3 fills in no place (line 0) for a failed load.
    if (runningUnderWine() && failure.rfind("line ", 0) != 0) continue;
    EXPECT_EQ(0u, failure.rfind(c.where, 0)) << failure;
    EXPECT_GT(failure.size(), std::string(c.where).size()) << "a reason follows: " << failure;
  }
  // The same parser is used again, so an empty message here shows that the old failure was cleared
  // and not merely that none was ever set.
  ASSERT_TRUE(parser.initWithXMLString(u"<a/>"));
  EXPECT_TRUE(parser.loadFailure().empty());
}

// The verdict of a conforming XML 1.0 parser, the same on both backends: a
// text that is not well-formed never loads (and so goes to the worker as
// the host sent it), whatever a lenient parser could make of it; one that
// is well-formed loads with the content it says.
TEST_F(XmlParserTest, WellFormednessIsThatOfXml10) {
  struct Case {
    const char* name;
    std::u16string text;
    const char* loaded;  // the canonical document, or nullptr: refused
    // Wine's msxml3 does not check namespaces (an undeclared prefix loads);
    // the real component refuses these as it should.
    bool wineLoads = false;
  };
  // The canonical form is name(attributes){content}, with texts in quotes and neighbouring text
  // and CDATA joined. Line ends show the rules at work: x, CR LF, y, CR, z becomes x, LF, y, LF, z
  // in text, while the CR LF in the attribute becomes one space. A reference is resolved once
  // only, so &#38;lt; gives the four characters &lt; and not a less-than sign.
  const Case cases[] = {
      {"undefined entity", u"<DriverInfo>a&nbsp;b</DriverInfo>", nullptr},
      {"undefined entity in an attribute", u"<a b=\"&nbsp;\"/>", nullptr},
      {"reference to U+0000", u"<DriverInfo>&#0;</DriverInfo>", nullptr},
      {"reference to U+0001", u"<a>&#1;</a>", nullptr},
      {"reference to U+FFFF", u"<a>&#xFFFF;</a>", nullptr},
      {"reference to a surrogate", u"<a>&#xD800;</a>", nullptr},
      {"reference beyond U+10FFFF", u"<a>&#x110000;</a>", nullptr},
      {"reference to U+0001 in an attribute", u"<a b=\"&#x1;\"/>", nullptr},
      {"reference without digits", u"<a>&#x;</a>", nullptr},
      {"reference without its semicolon", u"<a>&amp b</a>", nullptr},
      {"duplicate attribute", u"<DriverInfo a=\"1\" a=\"2\"/>", nullptr},
      {"U+0001 in text", u"<DriverInfo>\x01</DriverInfo>", nullptr},
      {"U+001F in an attribute", u"<a b=\"\x1F\"/>", nullptr},
      {"U+FFFF in text", u"<a>\xFFFF</a>", nullptr},
      {"U+FFFE in text", u"<a>\xFFFE</a>", nullptr},
      {"unpaired high surrogate", u"<a>x\xD800y</a>", nullptr},
      {"unpaired low surrogate", u"<a>\xDC00</a>", nullptr},
      {"U+0000 inside the text", std::u16string(u"<a>x\0y</a>", 9), nullptr},
      {"bare ampersand", u"<DriverInfo>AT&T</DriverInfo>", nullptr},
      {"bare ampersand in an attribute", u"<a b=\"AT&T\"/>", nullptr},
      {"less-than in an attribute", u"<DriverInfo a=\"<\"/>", nullptr},
      {"bare less-than in text", u"<a>1 < 2</a>", nullptr},
      {"mismatched tags", u"<a><b></a></b>", nullptr},
      {"end tag of another case", u"<a></A>", nullptr},
      {"unquoted attribute", u"<a b=1/>", nullptr},
      {"attribute without a value", u"<a b/>", nullptr},
      {"]]> in text", u"<a>x]]>y</a>", nullptr},
      {"double hyphen in a comment", u"<a><!-- x -- y --></a>", nullptr},
      {"declaration after white space", u" <?xml version=\"1.0\"?><a/>", nullptr},
      {"second declaration", u"<?xml version=\"1.0\"?><?xml version=\"1.0\"?><a/>", nullptr},
      {"name beginning with a digit", u"<a><1b/></a>", nullptr},
      {"predefined entities", u"<DriverInfo a=\"&lt;&amp;&gt;\">&amp;&lt;&gt;&quot;&apos;</DriverInfo>",
       "DriverInfo(a=\"<&>\"){\"&<>\"'\"}"},
      {"character references", u"<a>&#65;&#x42;&#x10000;&#xD7FF;&#xE000;&#xFFFD;</a>",
       "a{\"AB\U00010000\uD7FF\uE000\uFFFD\"}"},
      {"greater-than and quotes in text", u"<a>1 > 0 \"'</a>", "a{\"1 > 0 \"'\"}"},
      {"quotes inside the other quotes", u"<a b='\"' c=\"'\"/>", "a(b=\"\"\",c=\"'\"){}"},
      {"CDATA section", u"<a><![CDATA[<&>]]></a>", "a{\"<&>\"}"},
      {"declaration, comment, PI", u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><!-- c --><a/><?p x?>", "a{}"},
      {"names and texts beyond ASCII", u"<\u00e4 \u00f6=\"\u4e2d\">\u00e9\U0001F600</\u00e4>",
       "\u00e4(\u00f6=\"\u4e2d\"){\"\u00e9\U0001F600\"}"},
      {"white space around the root", u"\r\n\t<a>x</a>\r\n", "a{\"x\"}"},
      {"tab and line feed by reference", u"<a>x&#9;&#10;y</a>", "a{\"x\t\ny\"}"},
      {"a byte-order mark before the root", u"\uFEFF<a>x</a>", "a{\"x\"}"},
      {"declaration naming UTF-16", u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><a>x</a>", "a{\"x\"}"},
      {"declaration naming ISO-8859-1", u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\u00e9</a>",
       "a{\"\u00e9\"}"},
      {"XML declaration inside the root", u"<a><?xml version=\"1.0\"?></a>", nullptr},
      {"processing instruction named XML", u"<a><?XML x?></a>", nullptr},
      {"standalone neither yes nor no", u"<?xml version=\"1.0\" standalone=\"maybe\"?><a/>", nullptr},
      {"undeclared namespace prefix", u"<p:a/>", nullptr, true},
      {"prefix declared empty", u"<a xmlns:p=\"\"/>", nullptr, true},
      {"name with two colons", u"<a:b:c/>", nullptr, true},
      {"name with two colons, prefix declared", u"<a:b:c xmlns:a=\"u\"/>", nullptr, true},
      {"declared namespaces", u"<p:a xmlns:p=\"urn:x\" p:b=\"1\"><q xmlns=\"urn:y\"/></p:a>",
       "p:a(p:b=\"1\",xmlns:p=\"urn:x\"){q(xmlns=\"urn:y\"){}}"},
      {"one attribute twice through two prefixes", u"<a xmlns:p=\"u\" xmlns:q=\"u\" p:b=\"1\" q:b=\"2\"/>", nullptr},
      {"xmlns declared as a prefix", u"<a xmlns:xmlns=\"u\"/>", nullptr, true},
      {"less-than by reference in an attribute", u"<a b=\"&#60;\"/>", "a(b=\"<\"){}"},
      {"tab by reference in an attribute", u"<a b=\"x&#9;y\"/>", "a(b=\"x\ty\"){}"},
      {"escaped reference", u"<a>&#38;lt;</a>", "a{\"&lt;\"}"},
      // A reader turns a carriage return written as it stands into a line
      // feed: only a reference keeps it.
      {"carriage return by reference in text", u"<a>x&#13;y&#13;&#10;z</a>", "a{\"x\ry\r\nz\"}"},
      {"carriage return by reference in an attribute", u"<a b=\"x&#13;y\"/>", "a(b=\"x\ry\"){}"},
      {"carriage return beside other markup",
       u"<a><!-- c --><![CDATA[<d>]]>x&#13;x<?p q?><b c=\"'>\" d='\"'/>y&#13;y</a>",
       "a{\"<d>x\rx\"b(c=\"'>\",d=\"\"\"){}\"y\ry\"}"},
      {"line ends as they stand", u"<a b=\"x\r\ny\">x\r\ny\rz</a>", "a(b=\"x y\"){\"x\ny\nz\"}"},
      {"NEL and LINE SEPARATOR", u"<a>\u0085\u2028</a>", "a{\"\u0085\u2028\"}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink.clear();
    XMLParser parser;
    const bool loaded = parser.initWithXMLString(c.text);
    // Skips only the cases marked for Wine; all the others have to give the same verdict there.
    if (c.wineLoads && runningUnderWine()) continue;
    EXPECT_EQ(loaded, c.loaded != nullptr);
    // A refusal is a plain false, as for any malformed text.
    EXPECT_TRUE(sink.records().empty());
    // Nothing is left to compare after a refusal. The second condition covers a text that loaded
    // against expectation: the check above has already failed, and there is no canonical form to
    // hold it to.
    if (!loaded || c.loaded == nullptr) continue;
    EXPECT_EQ(canonical(serialised(parser)), c.loaded);
  }
}

// A text of some megabytes is judged and loaded whole, characters beyond
// ASCII included wherever a parser's buffers may split them.
TEST_F(XmlParserTest, LargeDocumentLoadsWhole) {
  // In UTF-8 the bodies come to about 3 MB, 3 MB and 2.8 MB, for example 1500000 characters of two
  // bytes. The leading tag has three bytes, so characters of several bytes can fall across the
  // edge of a buffer.
  struct Case {
    const char* name;
    std::u16string unit;  // repeated to fill the text
    size_t count;
    bool loads;
  };
  const Case cases[] = {
      {"two-byte characters", u"\u00e9", 1500000, true},
      {"three-byte characters", u"\u20ac", 1000000, true},
      {"four-byte characters", u"\U0001F600", 700000, true},
      {"an undefined entity at the end", u"\u00e9", 1500000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string body;
    body.reserve(c.unit.size() * c.count);
    for (size_t k = 0; k < c.count; ++k) body += c.unit;
    // The fault comes after some megabytes of proper text, so a parser that judged only the
    // beginning would accept this document.
    const std::u16string tail = c.loads ? u"</a>" : u"&nbsp;</a>";
    XMLParser parser;
    ASSERT_EQ(parser.initWithXMLString(u"<a>" + body + tail), c.loads);
    if (!c.loads) continue;
    XMLNodeList list = parser.getNodeListForXQuery(u"/a");
    std::u16string text;
    ASSERT_TRUE(parser.getTextFromNodeList(list, 0, text));
    // Compares inside EXPECT_TRUE so that a failure does not print both texts, which are megabytes
    // long.
    EXPECT_TRUE(text == body);
  }
}

// A successful load replaces the whole document: the first root can no longer be found, and the
// second is the only content written out.
TEST_F(XmlParserTest, ALaterDocumentReplacesTheFirst) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(u"<first/>"));
  ASSERT_TRUE(parser.initWithXMLString(u"<second><c>1</c></second>"));
  EXPECT_FALSE(parser.nodeExistsXQuery(u"/first"));
  EXPECT_TRUE(parser.nodeExistsXQuery(u"/second/c"));
  EXPECT_EQ(canonical(serialised(parser)), "second{c{\"1\"}}");
}

// A request document comes from outside: loading never reads the local file
// and never grows the text. pugixml and the real component refuse any DTD;
// Wine's msxml3 ignores ProhibitDTD and loads some of these, without
// resolving or expanding anything.
TEST_F(XmlParserTest, DocumentsWithADtdReadNothingAndExpandNothing) {
  testing_support::TempDir dir;
  const std::u16string secretPath = dir.file(u"secret.txt");
  // The file really exists and can be read, so a parser that followed the reference would bring
  // its text into the document and be caught below.
  ASSERT_TRUE(testing_support::writeBytes(secretPath, "TOPSECRET"));
  std::u16string url = (secretPath[0] == u'/' ? u"file://" : u"file:///") + secretPath;
  for (char16_t& c : url) {
    if (c == u'\\') c = u'/';
  }

  // Ten levels of ten references each: 10^9 copies of the innermost text.
  std::u16string bomb = u"<!DOCTYPE r [<!ENTITY e0 \"HAHAHAHAHA\">";
  // Entity e1 refers ten times to e0, e2 ten times to e1, and so on up to e9. Fully expanded, e9
  // would be 10^9 copies of a text of ten characters, or 10^10 characters, from an input of well
  // under a thousand. The names are built from a single digit, so the loop cannot go past 9.
  for (int k = 1; k < 10; ++k) {
    const std::u16string prev = u"&e" + std::u16string(1, char16_t(u'0' + k - 1)) + u";";
    std::u16string value;
    for (int n = 0; n < 10; ++n) value += prev;
    bomb += u"<!ENTITY e" + std::u16string(1, char16_t(u'0' + k)) + u" \"" + value + u"\">";
  }
  bomb += u"]><r>&e9;</r>";

  struct Case {
    const char* name;
    std::u16string text;
  };
  const Case cases[] = {
      {"external entity", u"<!DOCTYPE r [<!ENTITY x SYSTEM \"" + url + u"\">]><r>&x;</r>"},
      {"external entity, plain path", u"<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secretPath + u"\">]><r>&x;</r>"},
      {"external parameter entity", u"<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + url + u"\"> %p;]><r/>"},
      {"external DTD", u"<!DOCTYPE r SYSTEM \"" + url + u"\"><r/>"},
      {"nested entities", bomb},
      {"harmless DTD", u"<!DOCTYPE r><r>ok</r>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XMLParser parser;
    const bool loaded = parser.initWithXMLString(c.text);
    // Elsewhere every one of these texts must be refused, even the DTD that declares nothing.
    // Under Wine a load is allowed, but then the checks below apply to it.
    if (!runningUnderWine()) {
      EXPECT_FALSE(loaded);
    }
    if (!loaded) continue;
    std::u16string xml;
    ASSERT_TRUE(parser.getXMLString(xml));
    EXPECT_EQ(xml.find(u"TOPSECRET"), std::u16string::npos);
    // The output may be a little longer than the input, for example by a declaration, but it must
    // not hold expanded entities.
    EXPECT_LT(xml.size(), c.text.size() + 100);
    XMLNodeList root = parser.getNodeListForXQuery(u"/r");
    std::u16string text;
    ASSERT_TRUE(root);
    EXPECT_TRUE(parser.getTextFromNodeList(root, 0, text));
    EXPECT_EQ(text.find(u"TOPSECRET"), std::u16string::npos);
    EXPECT_LT(text.size(), 100u);
  }
}

// ---- Queries ----------------------------------------------------------------

TEST_F(XmlParserTest, ChildPathsSelectElementsInDocumentOrder) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(u"<a><b>x</b><d><b>inner</b></d><b>y</b></a>"));

  int32_t count = -1;
  // Only direct children of a match, so the b inside d is left out and the count is 2.
  XMLNodeList list = parser.getNodeListForXQuery(u"/a/b", &count);
  ASSERT_TRUE(list);
  EXPECT_EQ(count, 2);
  std::u16string text;
  EXPECT_TRUE(parser.getTextFromNodeList(list, 0, text));
  EXPECT_EQ(text, u"x");
  EXPECT_TRUE(parser.getTextFromNodeList(list, 1, text));
  EXPECT_EQ(text, u"y");

  // At any depth there are three matches, in the order of the text and not of their depth: x,
  // inner, y. That puts the nested one at index 1.
  list = parser.getNodeListForXQuery(u"//b", &count);
  ASSERT_TRUE(list);
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(parser.getTextFromNodeList(list, 1, text));
  EXPECT_EQ(text, u"inner");

  EXPECT_TRUE(parser.getNodeListForXQuery(u"/a/d"));  // no count asked
  EXPECT_TRUE(parser.getNodeForXQuery(u"/a/b"));
  EXPECT_TRUE(parser.nodeExistsXQuery(u"/a/d/b"));

  EXPECT_FALSE(parser.nodeExistsXQuery(u"/a/c"));
  EXPECT_FALSE(parser.getNodeForXQuery(u"/a/c"));
  // Set to -1 so that the zero below is known to come from the call, which must write the count
  // even when it returns no list.
  count = -1;
  EXPECT_FALSE(parser.getNodeListForXQuery(u"/a/c", &count));
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(parser.nodeExistsXQuery(u"/A/B"));  // names are case-sensitive
  EXPECT_TRUE(sink.records().empty());
}

// The text of a node is all the text below it, joined in document order without separators: x, y,
// z and w from three nested elements give xyzw. References and CDATA are already resolved in it,
// and an attribute gives its value.
TEST_F(XmlParserTest, TextOfANodeIsItsWholeStringValue) {
  struct Case {
    const char* name;
    const char16_t* document;
    const char16_t* query;
    const char16_t* text;
  };
  const Case cases[] = {
      {"descendants joined", u"<a><b>x<i>y<u>z</u></i>w</b></a>", u"/a/b", u"xyzw"},
      {"references decoded", u"<a><b>&lt;&#65;&amp;&#x42;&gt;&quot;&apos;</b></a>", u"/a/b", u"<A&B>\"'"},
      {"CDATA", u"<a><b><![CDATA[<not a tag>]]></b></a>", u"/a/b", u"<not a tag>"},
      {"beyond ASCII", u"<a><b>Grüße \u4e2d \U0001F600</b></a>", u"/a/b", u"Grüße \u4e2d \U0001F600"},
      {"character reference beyond the BMP", u"<a><b>&#x1F600;</b></a>", u"/a/b", u"\U0001F600"},
      {"attribute", u"<a id=\"7\"><b/></a>", u"/a/@id", u"7"},
      {"root", u"<a>1<b>2</b>3</a>", u"/a", u"123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XMLParser parser;
    ASSERT_TRUE(parser.initWithXMLString(c.document));
    XMLNodeList list = parser.getNodeListForXQuery(c.query);
    ASSERT_TRUE(list);
    std::u16string text;
    EXPECT_TRUE(parser.getTextFromNodeList(list, 0, text));
    EXPECT_EQ(text, c.text);
  }
}

// An attribute or a text node counts as existing, but getNodeForXQuery hands out elements only and
// returns nothing for it, without a report. An empty answer there therefore does not mean that the
// query matched nothing.
TEST_F(XmlParserTest, SelectionsThatAreNoElementsGiveNoElement) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(u"<a id=\"7\"><b>text</b></a>"));
  for (const char16_t* query : {u"/a/@id", u"/a/b/text()"}) {
    SCOPED_TRACE(testing_support::u8(query));
    EXPECT_TRUE(parser.nodeExistsXQuery(query));
    EXPECT_FALSE(parser.getNodeForXQuery(query));
  }
  EXPECT_TRUE(sink.records().empty());
}

// The one DOM failure that leaves the parser: the caller must catch it.
TEST_F(XmlParserTest, ItemPastTheEndThrowsTheDomError) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(u"<a><b>x</b><b>y</b></a>"));
  XMLNodeList list = parser.getNodeListForXQuery(u"/a/b");
  ASSERT_TRUE(list);
  // Holds a known text to show at the end that neither failed read has touched the output.
  std::u16string text = u"kept";
  try {
    // The list has two items, 0 and 1, so 2 is the first index past the end. A try block is used
    // in place of EXPECT_THROW because the status inside the error is checked too.
    parser.getTextFromNodeList(list, 2, text);
    ADD_FAILURE() << "no dom::Error";
  } catch (const dom::Error& e) {
    EXPECT_EQ(e.status(), dom::kPointer);
  }
  EXPECT_THROW(parser.getTextFromNodeList(list, -1, text), dom::Error);
  EXPECT_EQ(text, u"kept");
  EXPECT_TRUE(sink.records().empty());
}

// Wine's msxml3 crashes on a malformed query; the real component and pugixml
// reject it.
TEST_F(XmlParserTest, RejectedQueryIsReportedOnceAsADomError) {
  if (runningUnderWine()) GTEST_SKIP() << "Wine's msxml3 crashes on a malformed query";
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(u"<a><b>x</b></a>"));
  // A predicate without a step before it, which is no valid path. A valid path that matches
  // nothing would be silent instead.
  const std::u16string query = u"/a/[";

  struct Case {
    const char* name;
    std::function<bool()> call;
  };
  const Case cases[] = {
      {"nodeExistsXQuery", [&] { return parser.nodeExistsXQuery(query); }},
      {"getNodeForXQuery", [&] { return bool(parser.getNodeForXQuery(query)); }},
      {"getNodeListForXQuery",
       [&] {
         // Starts at 9, so the call must set the count to zero even when the query is rejected.
         int32_t count = 9;
         return bool(parser.getNodeListForXQuery(query, &count)) || count != 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink.clear();
    EXPECT_FALSE(c.call());
    ASSERT_EQ(sink.records().size(), 1u);
    const xmltest::Record& r = sink.records()[0];
    EXPECT_EQ(r.level, 40);
    EXPECT_EQ(r.format, kQueryFailed);
    // Two numbers belong to the two placeholders of the format. Only the first, the status, has to
    // be other than zero; the system error may be anything.
    ASSERT_EQ(r.numbers.size(), 2u);
    EXPECT_NE(r.numbers[0], 0u);  // the failing status code
  }
  // Three rejected queries later the document is still loaded and unchanged.
  EXPECT_EQ(canonical(serialised(parser)), "a{b{\"x\"}}");
}

// ---- Changes ----------------------------------------------------------------

TEST_F(XmlParserTest, AddedChildrenComeLastUnderTheirParent) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(u"<DriverInfo><First>1</First></DriverInfo>"));
  XMLElement root;
  ASSERT_TRUE(parser.getRootNode(root));
  ASSERT_TRUE(root);

  // Backslashes and spaces mean nothing in XML, so the path must appear in the document as it
  // stands.
  const std::u16string folder = u"C:\\Program Files\\Corvane Desktop";
  EXPECT_TRUE(parser.addChildToNode(u"InstallDir", folder, root));
  EXPECT_TRUE(parser.addChildToNode(u"Empty", u"", root));
  // The form of the call with an output hands back the new element, which can then be the parent
  // of the next one. That is how Inner comes to be inside Outer and not beside it.
  XMLElement outer;
  EXPECT_TRUE(parser.addChildToNode(u"Outer", u"", root, outer));
  ASSERT_TRUE(outer);
  EXPECT_TRUE(parser.addChildToNode(u"Inner", u"in", outer));
  EXPECT_TRUE(sink.records().empty());

  // New elements stand after First and in the order in which they were added, each at the end of
  // its parent.
  EXPECT_EQ(canonical(serialised(parser)),
            "DriverInfo{First{\"1\"}InstallDir{\"C:\\Program Files\\Corvane Desktop\"}Empty{}Outer{Inner{\"in\"}}}");
  // The new elements are part of the document: queries find them.
  XMLNodeList list = parser.getNodeListForXQuery(u"/DriverInfo/InstallDir");
  std::u16string text;
  ASSERT_TRUE(list);
  EXPECT_TRUE(parser.getTextFromNodeList(list, 0, text));
  EXPECT_EQ(text, folder);
  EXPECT_TRUE(parser.getNodeForXQuery(u"/DriverInfo/Outer/Inner"));
}

// Texts with markup characters and beyond ASCII survive a round trip through
// the serialised form, which must stay well-formed.
TEST_F(XmlParserTest, AddedTextsRoundTripThroughTheSerialisedDocument) {
  // Each text would damage the document if it were written as it stands. The fourth one looks like
  // references but is plain text: its ampersands have to be escaped on writing, so that reading
  // gives back &amp; as five characters and not as one.
  const std::u16string texts[] = {
      u"a<b>c\"d'e",
      u"]]> <![CDATA[",
      u"a & b",
      u"&amp; &#65; &x;",
      u"Grüße \u4e2d\u6587 \U0001F600",
  };
  for (const std::u16string& value : texts) {
    SCOPED_TRACE(testing_support::u8(value));
    if (runningUnderWine() && value.find(u'&') != std::u16string::npos) {
      // Wine's msxml3 parses an untyped element's new typed value as markup,
      // so an ampersand empties the element; the real component does not.
      continue;
    }
    // Declared outside the block so that only this string outlives the first parser. Whatever the
    // second one finds has to have been in the serialised text.
    std::u16string xml;
    {
      XMLParser parser;
      ASSERT_TRUE(parser.initWithXMLString(u"<r/>"));
      XMLElement root;
      ASSERT_TRUE(parser.getRootNode(root));
      ASSERT_TRUE(parser.addChildToNode(u"v", value, root));
      ASSERT_TRUE(parser.getXMLString(xml));
    }
    XMLParser reread;
    ASSERT_TRUE(reread.initWithXMLString(xml));
    XMLNodeList list = reread.getNodeListForXQuery(u"/r/v");
    ASSERT_TRUE(list);
    std::u16string text;
    EXPECT_TRUE(reread.getTextFromNodeList(list, 0, text));
    EXPECT_EQ(text, value);
  }
}

// Wine's msxml3 refuses only the empty name; the real component and the
// pugixml backend refuse every name that is no XML name, so that the output
// stays well-formed.
TEST_F(XmlParserTest, ElementNameTheDomRefusesIsReportedAndAddsNothing) {
  XMLParser parser;
  ASSERT_TRUE(parser.initWithXMLString(u"<r><k/></r>"));
  XMLElement root;
  ASSERT_TRUE(parser.getRootNode(root));
  // Tells for each name which form of addChildToNode is used and whether Wine refuses it as well.
  // The names fail for different reasons: a space inside, a digit at the start, or a markup
  // character.
  struct Case {
    const char16_t* name;
    bool withResult;
    bool wineRefuses;
  };
  const Case cases[] = {
      {u"", true, true},          {u"", false, true},         {u"bad name", true, false},
      {u"1bad", false, false},    {u"a>b", true, false},      {u"<x", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing_support::u8(c.name) + (c.withResult ? " with result" : ""));
    if (runningUnderWine() && !c.wineRefuses) continue;
    sink.clear();
    XMLElement out;
    // A handle that was filled although the call answered false counts as added too, so both signs
    // of success have to be missing.
    const bool added = c.withResult ? parser.addChildToNode(c.name, u"t", root, out) || bool(out)
                                    : parser.addChildToNode(c.name, u"t", root);
    EXPECT_FALSE(added);
    ASSERT_EQ(sink.records().size(), 1u);
    // A refusal by the DOM has level 40, whereas the parser's own checks for a missing document or
    // parent report at level 20.
    EXPECT_EQ(sink.records()[0].level, 40);
    EXPECT_EQ(sink.records()[0].format,
              u"Caught exception in ... addChildToNode. com error:%x  system error:%d");
    ASSERT_EQ(sink.records()[0].numbers.size(), 2u);
    EXPECT_NE(sink.records()[0].numbers[0], 0u);
  }
  // Looked at once after all the names: the root must still hold k alone, so no refused element
  // was left half attached.
  EXPECT_EQ(canonical(serialised(parser)), "r{k{}}");
}

}  // namespace
