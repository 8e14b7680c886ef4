/*
 * Turns the details text of a completion event into plain process names. conflictingProcesses
 * strips outer whitespace, requires the opening and closing tag, cuts the body at the
 * still-encoded break and only then decodes each piece through decodeEntities, which hands numeric
 * references to appendCodePoint for UTF-16 encoding. Splitting before decoding matters: once
 * decoded, the encoded break could no longer be found. There is no shared mutable state; the
 * functions depend on their arguments and constants alone.
 */
#include "details_text.h"

#include <cstdlib>

namespace host {

namespace {

const std::u16string kOpen = u"<conflictingProcess>";
const std::u16string kClose = u"</conflictingProcess>";
const std::u16string kBreak = u"&lt;br&gt;";

void appendCodePoint(std::u16string& out, unsigned long cp) {
  // Zero, lone surrogates and values past the Unicode range become U+FFFD, so the output stays
  // well-formed. An overflowing number arrives as strtoul's maximum and lands here too.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    out += u'\uFFFD';
  } else if (cp >= 0x10000) {
    // U+1F600 leaves 0xF600 after the subtraction: the top ten bits give 0xD83D, the low ten
    // 0xDE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  } else {
    out += static_cast<char16_t>(cp);
  }
}

std::u16string trimmed(const std::u16string& text) {
  const size_t first = text.find_first_not_of(u" \t\r\n");
  if (first == std::u16string::npos) return std::u16string();
  return text.substr(first, text.find_last_not_of(u" \t\r\n") - first + 1);
}

}  // namespace

std::u16string decodeEntities(const std::u16string& text) {
  static const struct {
    const char16_t* name;
    char16_t value;
  } named[] = {{u"amp", u'&'}, {u"lt", u'<'}, {u"gt", u'>'}, {u"quot", u'"'}, {u"apos", u'\''}};
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t end = text[i] == u'&' ? text.find(u';', i) : std::u16string::npos;
    // At most nine characters may stand between & and ;. Otherwise the & is copied as plain text
    // and scanning goes on behind it.
    if (end == std::u16string::npos || end - i > 10) {
      out += text[i];
      continue;
    }
    const std::u16string entity = text.substr(i + 1, end - i - 1);
    bool decoded = false;
    for (const auto& entry : named) {
      if (entity == entry.name) {
        out += entry.value;
        decoded = true;
      }
    }
    if (!decoded && entity.size() > 1 && entity[0] == u'#') {
      const bool hex = entity[1] == u'x' || entity[1] == u'X';
      std::string digits;
      for (size_t k = hex ? 2 : 1; k < entity.size(); ++k) digits += static_cast<char>(entity[k] < 128 ? entity[k] : '?');
      char* stop = nullptr;
      const unsigned long cp = std::strtoul(digits.c_str(), &stop, hex ? 16 : 10);
      if (!digits.empty() && stop != nullptr && *stop == '\0') {
        appendCodePoint(out, cp);
        decoded = true;
      }
    }
    if (!decoded) {
      out += text[i];
      continue;
    }
    // Skips past the semicolon, so decoded text is not decoded again: "&amp;lt;" gives "&lt;".
    i = end;
  }
  return out;
}

bool conflictingProcesses(const std::u16string& details, std::vector<std::u16string>& names) {
  const std::u16string text = trimmed(details);
  // The length test comes first because it keeps the subtraction for the closing tag from wrapping
  // and the two tags from overlapping.
  if (text.size() < kOpen.size() + kClose.size() || text.compare(0, kOpen.size(), kOpen) != 0 ||
      text.compare(text.size() - kClose.size(), kClose.size(), kClose) != 0) {
    return false;
  }
  const std::u16string body = text.substr(kOpen.size(), text.size() - kOpen.size() - kClose.size());
  std::vector<std::u16string> found;
  size_t start = 0;
  for (;;) {
    const size_t next = body.find(kBreak, start);
    std::u16string item = body.substr(start, next == std::u16string::npos ? std::u16string::npos : next - start);
    if (item.compare(0, 2, u"- ") == 0) item.erase(0, 2);
    item = trimmed(decodeEntities(item));
    // Empty pieces are dropped: "&lt;br&gt;- A&lt;br&gt;- B" splits into "", "- A" and "- B", and
    // gives A and B.
    if (!item.empty()) found.push_back(item);
    if (next == std::u16string::npos) break;
    start = next + kBreak.size();
  }
  // Assigned only on success, so a caller's names stay untouched when the text is no list.
  names = found;
  return true;
}

}  // namespace host
