/*
 * Checks how an install request is built from a payload and two optional slot texts, folder and
 * language. Table rows compare the built document with an expected one as parsed structure, so
 * spacing and the XML declaration don't matter. Further tests cover a second pass over a result,
 * payloads that don't load and come back unchanged, slot texts that XML can't hold, a null payload
 * and payloads with entity declarations. A recorder of log reports shows that good input is silent
 * and that unreadable input reports at several steps.
 */
#include "bridge/install_request.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "xml/xml_parser.h"
#include "xml/xml_test_support.h"

namespace {

using xmltest::canonical;

// A null slot adds no element, while an empty one does: the row "empty folder text" passes u"" and
// expects an empty InstallDir, with no InstallLanguage beside it.
struct Case {
  const char* name;
  const char16_t* payload;
  const char16_t* installDir;  // nullptr: the slot is empty
  const char16_t* installLanguage;
  const char16_t* expected;    // compared as documents
};

// The rows pin the order of additions: InstallDir, InstallLanguage, deleteUserPreferences, each
// after the children already there. The first two are skipped if RequestInfo already has them; the
// third is appended even next to an existing one. RequestInfo counts only as a direct child of the
// root, whatever the root is called.
const Case kCases[] = {
    {"bare request", u"<DriverInfo/>", u"C:\\Corvane\\Products", u"de-DE",
     u"<DriverInfo><RequestInfo><InstallDir>C:\\Corvane\\Products</InstallDir>"
     u"<InstallLanguage>de-DE</InstallLanguage><deleteUserPreferences>false</deleteUserPreferences>"
     u"</RequestInfo></DriverInfo>"},
    {"existing InstallDir keeps its text", u"<DriverInfo><RequestInfo><Mode>silent</Mode>"
     u"<InstallDir>D:\\Old</InstallDir></RequestInfo></DriverInfo>",
     u"C:\\New", u"fr-FR",
     u"<DriverInfo><RequestInfo><Mode>silent</Mode><InstallDir>D:\\Old</InstallDir>"
     u"<InstallLanguage>fr-FR</InstallLanguage><deleteUserPreferences>false</deleteUserPreferences>"
     u"</RequestInfo></DriverInfo>"},
    {"existing InstallLanguage", u"<DriverInfo><RequestInfo><InstallLanguage>ja-JP</InstallLanguage>"
     u"</RequestInfo></DriverInfo>",
     u"C:\\Dir", u"en-US",
     u"<DriverInfo><RequestInfo><InstallLanguage>ja-JP</InstallLanguage><InstallDir>C:\\Dir</InstallDir>"
     u"<deleteUserPreferences>false</deleteUserPreferences></RequestInfo></DriverInfo>"},
    {"deleteUserPreferences is added even when present",
     u"<DriverInfo><RequestInfo><deleteUserPreferences>true</deleteUserPreferences></RequestInfo></DriverInfo>",
     nullptr, nullptr,
     u"<DriverInfo><RequestInfo><deleteUserPreferences>true</deleteUserPreferences>"
     u"<deleteUserPreferences>false</deleteUserPreferences></RequestInfo></DriverInfo>"},
    {"no slots, no RequestInfo", u"<DriverInfo><Product id=\"42\"/></DriverInfo>", nullptr, nullptr,
     u"<DriverInfo><Product id=\"42\"/><RequestInfo><deleteUserPreferences>false</deleteUserPreferences>"
     u"</RequestInfo></DriverInfo>"},
    {"empty folder text", u"<DriverInfo><RequestInfo/></DriverInfo>", u"", nullptr,
     u"<DriverInfo><RequestInfo><InstallDir/><deleteUserPreferences>false</deleteUserPreferences>"
     u"</RequestInfo></DriverInfo>"},
    {"other root", u"<Request><x/></Request>", u"C:\\Dir", u"it-IT",
     u"<Request><x/><RequestInfo><InstallDir>C:\\Dir</InstallDir><InstallLanguage>it-IT</InstallLanguage>"
     u"<deleteUserPreferences>false</deleteUserPreferences></RequestInfo></Request>"},
    {"RequestInfo deeper down does not count",
     u"<DriverInfo><Old><RequestInfo><InstallDir>X</InstallDir></RequestInfo></Old></DriverInfo>", u"C:\\Dir",
     nullptr,
     u"<DriverInfo><Old><RequestInfo><InstallDir>X</InstallDir></RequestInfo></Old><RequestInfo>"
     u"<InstallDir>C:\\Dir</InstallDir><deleteUserPreferences>false</deleteUserPreferences></RequestInfo>"
     u"</DriverInfo>"},
    {"declaration and attributes kept",
     u"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<DriverInfo version=\"2\">\r\n  <RequestInfo mode=\"quiet\">"
     u"\r\n    <Channel>beta</Channel>\r\n  </RequestInfo>\r\n</DriverInfo>\r\n",
     nullptr, u"pt-BR",
     u"<DriverInfo version=\"2\"><RequestInfo mode=\"quiet\"><Channel>beta</Channel>"
     u"<InstallLanguage>pt-BR</InstallLanguage><deleteUserPreferences>false</deleteUserPreferences>"
     u"</RequestInfo></DriverInfo>"},
    {"texts beyond ASCII and with markup", u"<DriverInfo/>", u"C:\\Programme\\Gr\u00fc\u00dfe <Co>",
     u"\u4e2d\u6587",
     u"<DriverInfo><RequestInfo><InstallDir>C:\\Programme\\Gr\u00fc\u00dfe &lt;Co></InstallDir>"
     u"<InstallLanguage>\u4e2d\u6587</InstallLanguage><deleteUserPreferences>false</deleteUserPreferences>"
     u"</RequestInfo></DriverInfo>"},
};

TEST(InstallRequest, AddsExactlyTheMissingElementsInOrder) {
  xmltest::SinkRecorder sink;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The recorder is shared by all rows, so it is emptied first; otherwise a report from one row
    // would fail the later ones too.
    sink.clear();
    const std::u16string result = buildInstallRequest(c.payload, c.installDir, c.installLanguage).document;
    EXPECT_EQ(canonical(result), canonical(c.expected));
    // Without this check, two documents that both came back as unreadable would compare as equal
    // and the row would pass.
    EXPECT_NE(canonical(result), "<unreadable>");
    EXPECT_TRUE(sink.records().empty());
  }
}

// The builder's result is a request the builder itself accepts, and a second
// pass adds only another deleteUserPreferences.
TEST(InstallRequest, ResultLoadsAgain) {
  const std::u16string first = buildInstallRequest(u"<DriverInfo/>", u"C:\\Dir", u"de-DE").document;
  // The new folder and language have no effect here, because the first pass already wrote both
  // elements; the expected text still shows C:\Dir and de-DE.
  const std::u16string second = buildInstallRequest(first.c_str(), u"D:\\Other", u"en-US").document;
  EXPECT_EQ(canonical(second),
            "DriverInfo{RequestInfo{InstallDir{\"C:\\Dir\"}InstallLanguage{\"de-DE\"}"
            "deleteUserPreferences{\"false\"}deleteUserPreferences{\"false\"}}}");
}

TEST(InstallRequest, PayloadThatDoesNotLoadGoesOutAsItCame) {
  xmltest::SinkRecorder sink;
  const std::u16string payload = u"<DriverInfo><RequestInfo></DriverInfo>";
  EXPECT_EQ(buildInstallRequest(payload.c_str(), u"C:\\Dir", u"de-DE").document, payload);
  // Every step reports its own failure.
  const std::vector<std::u16string> expected = {
      u"getRootNode ... XMLParser not Initialized ...",
      u"getNodeForXQuery ... XMLParser not Initialized ...",
      u"addChildToNode ... node is null!",
      u"getNodeForXQuery ... XMLParser not Initialized ...",
      u"addChildToNode ... node is null!",
      u"getNodeForXQuery ... XMLParser not Initialized ...",
      u"addChildToNode ... node is null!",
      u"addChildToNode ... node is null!",
      u"getXMLString ... XMLParser not Initialized ...",
  };
  // The reports follow the builder's steps: fetch the root, look up and add RequestInfo,
  // InstallDir and InstallLanguage in turn, add deleteUserPreferences, write the text. The eighth
  // entry is an add with no lookup before it, which matches that element being added
  // unconditionally.
  EXPECT_EQ(sink.formats(), expected);
  for (const xmltest::Record& r : sink.records()) {
    EXPECT_EQ(r.level, 20);
    EXPECT_EQ(r.component, u"XMLParser");
  }

  // Plain text, the empty text, two roots and an unclosed root all fail to load. They must come
  // back unit for unit, even though a language is waiting to be added.
  for (const char16_t* text : {u"install now", u"", u"<a/><b/>", u"<DriverInfo>"}) {
    SCOPED_TRACE(testing_support::u8(text));
    EXPECT_EQ(buildInstallRequest(text, nullptr, u"de-DE").document, text);
  }
}

// A slot text that XML cannot carry (a control character, U+FFFE, U+FFFF, a
// lone surrogate) would make the document one that no conforming parser
// reads, and a folder changed to fit it would be another folder: the
// request is refused, naming the element, and no document is made. A slot
// that would not be written (its element is there, or the payload is no
// XML) refuses nothing.
TEST(InstallRequest, SlotTextThatXmlCannotCarryRefusesTheRequest) {
  struct Case {
    const char* name;
    const char16_t* payload;
    std::u16string installDir;
    std::u16string installLanguage;
    const char16_t* refused;  // nullptr: built
  };
  const Case cases[] = {
      {"U+0001 in the folder", u"<DriverInfo/>", u"C:\\Dir\x01", u"de-DE", u"InstallDir"},
      {"U+001F in the folder", u"<DriverInfo/>", u"\x1F", u"de-DE", u"InstallDir"},
      {"U+FFFF in the language", u"<DriverInfo/>", u"C:\\Dir", u"de\xFFFF", u"InstallLanguage"},
      {"U+FFFE in the language", u"<DriverInfo/>", u"C:\\Dir", u"\xFFFE", u"InstallLanguage"},
      {"lone high surrogate in the folder", u"<DriverInfo/>", u"C:\\\xD800x", u"", u"InstallDir"},
      {"lone low surrogate at the end", u"<DriverInfo/>", u"C:\\Dir", u"en\xDC00", u"InstallLanguage"},
      {"reversed pair", u"<DriverInfo/>", u"\xDC00\xD800", u"", u"InstallDir"},
      {"folder kept from the payload", u"<DriverInfo><RequestInfo><InstallDir>D:\\Old</InstallDir></RequestInfo>"
       u"</DriverInfo>", u"C:\\\x01", u"de-DE", nullptr},
      {"payload that is no XML", u"<DriverInfo>", u"C:\\\x01", u"\xFFFF", nullptr},
      {"pair, tab, line ends and U+FFFD are fine", u"<DriverInfo/>", u"C:\\\U0001F600\t\r\n\xFFFD\xE000\xD7FF",
       u"de-DE", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // c_str() is never null, so both slots count as filled in every row, including those whose
    // language is the empty text.
    const InstallRequest built = buildInstallRequest(c.payload, c.installDir.c_str(), c.installLanguage.c_str());
    if (c.refused != nullptr) {
      ASSERT_NE(built.refusedElement, nullptr);
      EXPECT_EQ(std::u16string(built.refusedElement), c.refused);
      // A refusal must not come with a half-built document, so the caller can tell it by
      // refusedElement alone.
      EXPECT_TRUE(built.document.empty());
      continue;
    }
    EXPECT_EQ(built.refusedElement, nullptr);
    XMLParser input;
    XMLParser output;
    // The payload itself decides what is expected. If it loads, the built document must load as
    // well; if not, it must come back unchanged, even with slot texts that XML can't hold.
    if (input.initWithXMLString(c.payload)) {
      EXPECT_TRUE(output.initWithXMLString(built.document));
    } else {
      EXPECT_EQ(built.document, c.payload);
    }
  }
}

TEST(InstallRequest, NullPayloadGivesTheEmptyText) {
  EXPECT_EQ(buildInstallRequest(nullptr, u"C:\\Dir", u"de-DE").document, u"");
}

// A request that declares entities does not load and is passed on untouched
// (Wine's msxml3, which ignores ProhibitDTD, loads some of them without
// resolving anything): the local file is never read into the request and the
// nested entities never grow it.
TEST(InstallRequest, HostileDeclarationsPassThroughUnexpanded) {
  testing_support::TempDir dir;
  const std::u16string secretPath = dir.file(u"secret.txt");
  ASSERT_TRUE(testing_support::writeBytes(secretPath, "TOPSECRET"));
  std::u16string url = (secretPath[0] == u'/' ? u"file://" : u"file:///") + secretPath;
  for (char16_t& ch : url) {
    if (ch == u'\\') ch = u'/';
  }
  std::u16string bomb = u"<!DOCTYPE DriverInfo [<!ENTITY a \"1234567890\">";
  const char16_t* names[] = {u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h"};
  // Each entity refers to the one before it ten times. Entity a has 10 characters, b has 100, and
  // h would reach 10 times 10 to the 7th, or 100 million, if it were expanded.
  for (int k = 1; k < 8; ++k) {
    std::u16string value;
    for (int n = 0; n < 10; ++n) value += u"&" + std::u16string(names[k - 1]) + u";";
    bomb += u"<!ENTITY " + std::u16string(names[k]) + u" \"" + value + u"\">";
  }
  bomb += u"]><DriverInfo><RequestInfo><Note>&h;</Note></RequestInfo></DriverInfo>";

  const std::u16string payloads[] = {
      u"<!DOCTYPE DriverInfo [<!ENTITY x SYSTEM \"" + url +
          u"\">]><DriverInfo><RequestInfo><Note>&x;</Note></RequestInfo></DriverInfo>",
      bomb,
  };
  for (const std::u16string& payload : payloads) {
    SCOPED_TRACE(testing_support::u8(payload.substr(0, 40)));
    const std::u16string result = buildInstallRequest(payload.c_str(), u"C:\\Dir", nullptr).document;
    EXPECT_EQ(result.find(u"TOPSECRET"), std::u16string::npos);
    // A parser may still load such a payload, so a changed result is accepted as long as it grew
    // only by the added elements. These take 83 characters here, well within the 200 allowed,
    // while an expanded h would be far beyond.
    if (result != payload) {
      EXPECT_LT(result.size(), payload.size() + 200);
      EXPECT_NE(result.find(u"<deleteUserPreferences>false</deleteUserPreferences>"), std::u16string::npos);
    }
  }
}

}  // namespace
