/*
 * Builds JSON text by appending to strings. List items and member names alike pass through
 * appendJsonStringBody, which copies clean stretches whole and has sequenceLength judge bytes
 * above ASCII. An object's body_ stays without its closing brace, so members can still be added
 * after str().
 */
#include "json_text.h"

#include <cstdio>

namespace host {

namespace {

// The length of the UTF-8 sequence at text[i], or 0 when it is malformed.
size_t sequenceLength(const char* text, size_t size, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length = 0;
  unsigned long cp = 0;
  if (lead < 0x80) return 1;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII, so the overlong
  // test below needs just lengths 3 and 4.
  if (lead >= 0xC2 && lead <= 0xDF) { length = 2; cp = lead & 0x1F; }
  else if (lead >= 0xE0 && lead <= 0xEF) { length = 3; cp = lead & 0x0F; }
  else if (lead >= 0xF0 && lead <= 0xF4) { length = 4; cp = lead & 0x07; }
  else return 0;
  if (i + length > size) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (next & 0x3F);
  }
  // E0 80 80 decodes to 0 and fails as overlong; F4 90 80 80 gives 0x110000, past the last code
  // point.
  const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string jsonString(const std::string& utf8) {
  std::string out = "\"";
  appendJsonStringBody(out, utf8);
  return out + "\"";
}

void appendJsonStringBody(std::string& out, std::string_view utf8) {
  const char* const text = utf8.data();
  const size_t size = utf8.size();
  size_t run = 0;  // the start of the bytes that go out as they are
  for (size_t i = 0; i < size;) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Printable ASCII other than the quote and the backslash: most of any text.
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const size_t length = sequenceLength(text, size, i);
      if (length > 0) {
        i += length;
        continue;
      }
    }
    out.append(text + run, i - run);
    // One byte is consumed per replacement, so text cut off after E2 82 yields two U+FFFD.
    if (c >= 0x80) {
      out += "\xEF\xBF\xBD";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    }
    run = ++i;
  }
  out.append(text + run, size - run);
}

std::string jsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += jsonString(items[i]);
  }
  return out + "]";
}

JsonObject& JsonObject::raw(const std::string& name, const std::string& json) {
  // The value goes in verbatim, and a repeated name simply adds a second member.
  body_ += body_.empty() ? "{" : ",";
  body_ += jsonString(name) + ":" + json;
  return *this;
}

}  // namespace host
