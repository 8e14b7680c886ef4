// The conflicting-process text read back the way the host reads it: decoded
// as XML, then shown as HTML. Whatever a process is called, the host must
// show exactly that name.
#include "bridge/conflicting_processes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "xml/xml_parser.h"

namespace {

using testing_support::u8;

// What an HTML page shows for a text without elements: the entities of
// escapeHtml decoded (the only markup the host's line breaks use besides).
std::u16string shownAsHtml(const std::u16string& html) {
  const std::pair<std::u16string, std::u16string> entities[] = {
      {u"&lt;", u"<"}, {u"&gt;", u">"}, {u"&quot;", u"\""}, {u"&#39;", u"'"}, {u"&amp;", u"&"}};
  std::u16string out;
  for (size_t i = 0; i < html.size();) {
    bool matched = false;
    for (const auto& e : entities) {
      if (html.compare(i, e.first.size(), e.first) == 0) {
        out += e.second;
        i += e.first.size();
        matched = true;
        break;
      }
    }
    if (!matched) {
      EXPECT_NE(u'<', html[i]) << "markup in the shown text: " << u8(html);
      EXPECT_NE(u'&', html[i]) << "a stray ampersand: " << u8(html);
      out += html[i++];
    }
  }
  return out;
}

// The host's reading: XML text of the element, split at "<br>- " once the
// page has turned the escaped line breaks into elements.
std::vector<std::u16string> namesTheHostShows(const std::u16string& text) {
  XMLParser parser;
  EXPECT_TRUE(parser.initWithXMLString(text)) << u8(text);
  int32_t count = 0;
  XMLNodeList nodes = parser.getNodeListForXQuery(u"/conflictingProcess", &count);
  EXPECT_EQ(1, count);
  std::u16string html;
  parser.getTextFromNodeList(nodes, 0, html);
  std::vector<std::u16string> names;
  const std::u16string lineBreak = u"<br>";
  EXPECT_EQ(0u, html.find(lineBreak)) << u8(html);
  EXPECT_EQ(html.size() - lineBreak.size(), html.rfind(lineBreak)) << u8(html);
  for (size_t at = 0; (at = html.find(u"<br>- ", at)) != std::u16string::npos;) {
    at += 6;
    const size_t next = html.find(lineBreak, at);
    names.push_back(shownAsHtml(html.substr(at, next - at)));
  }
  return names;
}

std::u16string escapedForXml(const std::u16string& name) {
  std::u16string out;
  for (char16_t c : name) {
    if (c == u'&') out += u"&amp;";
    else if (c == u'<') out += u"&lt;";
    else if (c == u'>') out += u"&gt;";
    else out += c;
  }
  return out;
}

TEST(ConflictingProcessText, TheHostShowsEveryNameAsItIs) {
  const std::vector<std::u16string> names = {
      u"Fennick.exe", u"a<b", u"R&D.exe", u"<script>alert(1)</script>", u"&lt;already escaped&gt;",
      u"quote \" and ' apostrophe", u"caf\u00e9 \u30d7\u30ed\u30bb\u30b9.exe", u"tab\there", u"&amp;amp;"};
  std::u16string document = u"<errorData><conflictingProcesses>";
  for (const std::u16string& name : names) document += u"<process>" + escapedForXml(name) + u"</process>";
  document += u"</conflictingProcesses></errorData>";
  const std::u16string text = conflictingProcessText(131, document.c_str());
  const std::vector<std::u16string> shown = namesTheHostShows(text);
  ASSERT_EQ(names.size(), shown.size()) << u8(text);
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(u8(names[i]), u8(shown[i]));
}

TEST(ConflictingProcessText, PlainNamesStayAsTheyAre) {
  EXPECT_EQ(u"<conflictingProcess>&lt;br&gt;- Fennick.exe&lt;br&gt;- Quen 2.exe&lt;br&gt;</conflictingProcess>",
            conflictingProcessText(131, u"<errorData><conflictingProcesses><process>Fennick.exe</process>"
                                        u"<process>Quen 2.exe</process></conflictingProcesses></errorData>"));
}

TEST(ConflictingProcessText, EmptyWhereThereIsNothingToRead) {
  const char16_t* list = u"<errorData><conflictingProcesses><process>A</process></conflictingProcesses></errorData>";
  struct Case {
    const char* name;
    int32_t result;
    const char16_t* document;
  };
  const Case cases[] = {{"result 0", 0, list},     {"result 130", 130, list}, {"result 1", 1, list},
                        {"null document", 131, nullptr}, {"not XML", 131, u"A, B"}, {"empty", 131, u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(u"", conflictingProcessText(c.result, c.document));
  }
}

}  // namespace
