/*
 * Turns markup characters into entities in one pass over the UTF-16 units and, separately, tests
 * or mends text against the characters XML 1.0 allows. The test and the repair walk the text with
 * the same helper, which tells how many units the character at an index takes, so they agree on
 * what is forbidden. Escaping does not consult that helper: a forbidden character comes out of it
 * unchanged.
 */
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

constexpr char16_t kReplacement = 0xFFFD;

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The units of the character at text[i] that XML allows: 1 or 2, or 0 when
// XML does not allow the unit there.
size_t xmlCharacterAt(const std::u16string& text, size_t i) {
  const char16_t c = text[i];
  if (c < 0x20) return c == u'\t' || c == u'\n' || c == u'\r' ? 1 : 0;
  // The bound is tested before text[i + 1] is read, so a high surrogate at the very end gives 0,
  // while 0xD83D 0xDE00 gives 2.
  if (isHighSurrogate(c)) return i + 1 < text.size() && isLowSurrogate(text[i + 1]) ? 2 : 0;
  if (isLowSurrogate(c) || c == 0xFFFE || c == 0xFFFF) return 0;
  return 1;
}

}  // namespace

bool holdsOnlyXmlCharacters(const std::u16string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t units = xmlCharacterAt(text, i);
    if (units == 0) return false;
    i += units;
  }
  return true;
}

std::u16string withXmlCharactersOnly(const std::u16string& text) {
  if (holdsOnlyXmlCharacters(text)) return text;
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t units = xmlCharacterAt(text, i);
    if (units == 0) {
      out += kReplacement;
      // Skips just the bad unit: a high surrogate followed by "A" becomes U+FFFD, and "A" is then
      // judged by itself and kept.
      ++i;
    } else {
      out.append(text, i, units);
      i += units;
    }
  }
  return out;
}

std::u16string escapeHtml(const std::u16string& text) { return escaped(text, u"&#39;"); }

std::u16string escapeXml(const std::u16string& text) { return escaped(text, u"&apos;"); }
