#include "xml/xml_escape.h"

namespace {

std::u16string escaped(const std::u16string& text, const char16_t* apostrophe) {
  std::u16string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    switch (c) {
      case u'&': out += u"&amp;"; break;
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += apostrophe; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::u16string escapeHtml(const std::u16string& text) { return escaped(text, u"&#39;"); }

std::u16string escapeXml(const std::u16string& text) { return escaped(text, u"&apos;"); }
