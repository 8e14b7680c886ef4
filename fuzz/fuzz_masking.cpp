// Masking of credentials, against a plain reference definition.
//
// Input: bytes read as a little program that writes markup: opening tags of
// every key in every letter case (with attributes, blanks, self-closing,
// never ended), closing tags (with and without a blank before '>'), other
// elements, secret text, plain text, stray '<' '>' '/', line breaks and long
// runs of filler, so that elements nest, cross, stay open and fall across
// the cut. The message goes through the real paths: buildRecord as it
// stands, the wide and the narrow write of a target (formatted, so cut at
// 4,094 units or bytes), and the summary's maskThenCut. Each must give
// exactly what the reference gives, and no secret character that lies
// inside a value may reach any of them.
//
// The reference, written as plainly as possible: a character is hidden when
// it lies, in the message as it came, between the end of an opening tag of
// some key and the closing tag of that key that ends the element (counting
// the key's elements nested inside), or the end of the message when there is
// none. Each maximal run of hidden characters becomes "****"; then the text
// is cut.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "logging/log_record.h"
#include "logging/log_targets.h"

namespace {

// ---- The reference ------------------------------------------------------------

bool space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Does m hold the name at i, ignoring the case of ASCII letters?
bool nameAt(const std::u16string& m, size_t i, const std::u16string& name) {
  if (i + name.size() > m.size()) return false;
  for (size_t k = 0; k < name.size(); ++k) {
    if (lower(m[i + k]) != name[k]) return false;
  }
  return true;
}

// An opening tag of key at i: "<key" and then '>' or a blank. Its value
// begins after the '>' that ends it; a tag that is never ended (a '<' or
// the end comes first) has its value begin right after the name. "<key .../>"
// opens nothing. Answers the value's start, or npos.
size_t openingAt(const std::u16string& m, size_t i, const std::u16string& key) {
  if (m[i] != u'<' || !nameAt(m, i + 1, key)) return std::u16string::npos;
  const size_t after = i + 1 + key.size();
  if (after >= m.size()) return std::u16string::npos;
  if (m[after] == u'>') return after + 1;
  if (!space(m[after])) return std::u16string::npos;
  for (size_t k = after; k < m.size(); ++k) {
    if (m[k] == u'<') return after;
    if (m[k] == u'>') return m[k - 1] == u'/' ? std::u16string::npos : k + 1;
  }
  return after;
}

// A closing tag of key at i: "</key", blanks, '>'.
bool closingAt(const std::u16string& m, size_t i, const std::u16string& key) {
  if (m[i] != u'<' || i + 1 >= m.size() || m[i + 1] != u'/' || !nameAt(m, i + 2, key)) return false;
  size_t k = i + 2 + key.size();
  while (k < m.size() && space(m[k])) ++k;
  return k < m.size() && m[k] == u'>';
}

std::u16string masked(const std::u16string& m) {
  std::vector<bool> hidden(m.size(), false);
  for (std::u16string_view view : ostrel::kMaskedKeys) {
    const std::u16string key(view);
    for (size_t i = 0; i < m.size(); ++i) {
      const size_t start = openingAt(m, i, key);
      if (start == std::u16string::npos) continue;
      // The element ends at the closing tag where as many of the key's
      // elements have closed as have opened since this one.
      size_t end = m.size();
      int open = 1;
      for (size_t k = start; k < m.size(); ++k) {
        if (openingAt(m, k, key) != std::u16string::npos) {
          ++open;
        } else if (closingAt(m, k, key) && --open == 0) {
          end = k;
          break;
        }
      }
      for (size_t k = start; k < end; ++k) hidden[k] = true;
    }
  }
  std::u16string out;
  for (size_t i = 0; i < m.size(); ++i) {
    if (!hidden[i]) {
      out += m[i];
    } else if (i == 0 || !hidden[i - 1]) {
      out += u"****";
    }
  }
  return out;
}

std::u16string cut(std::u16string text) {
  if (text.size() > ostrel::kMessageKept) {
    text.resize(ostrel::kMessageKept);
    if (text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
  }
  return text;
}

// ---- The message ----------------------------------------------------------------

// Secret text is made of 'Z' alone, which nothing else the program writes
// holds (the keys, the attributes and the filler do not).
std::u16string generate(const uint8_t* data, size_t size) {
  std::u16string m;
  size_t i = 0;
  auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  // A first run of filler puts the rest near the cut, or not.
  m.append(static_cast<size_t>(next()) * 18, u'f');
  // Long enough to cross the cut; short enough for the reference's loops.
  while (i < size && m.size() < 9000) {
    const uint8_t op = next();
    const std::u16string key(ostrel::kMaskedKeys[next() % (sizeof ostrel::kMaskedKeys / sizeof ostrel::kMaskedKeys[0])]);
    const uint8_t caseBits = next();
    std::u16string name = key;
    for (size_t k = 0; k < name.size(); ++k) {
      if ((caseBits >> (k % 8)) & 1 && name[k] >= u'a' && name[k] <= u'z') name[k] = static_cast<char16_t>(name[k] - 32);
    }
    switch (op % 16) {
      case 0: case 1: m += u"<" + name + u">"; break;
      case 2: m += u"<" + name + u" type=\"plain\">"; break;
      case 3: m += u"<" + name + (op & 16 ? u"\t" : u"\n") + u"a='b'" + (op & 32 ? u"/>" : u">"); break;
      case 4: m += u"<" + name + u" unended"; break;
      case 5: case 6: m += u"</" + name + u">"; break;
      case 7: m += u"</" + name + (op & 16 ? u" >" : u"\t\t>"); break;
      case 8: case 9: m.append(1 + caseBits % 7, u'Z'); break;
      case 10: m += u"plain text"; break;
      case 11: m += (op & 16) ? u"<" : (op & 32) ? u">" : u"/"; break;
      case 12: m += (op & 16) ? u"\r\n" : u" "; break;
      case 13: m.append(static_cast<size_t>(caseBits) * 8, u'f'); break;
      case 14: m += (op & 16) ? u"<ns:" + name + u">" : u"<" + name + u"s>"; break;
      default: m += u"</" + name + u" x>"; break;
    }
  }
  return m;
}

// A target whose lines are kept instead of written: the record path itself
// is the real one.
class CapturingTarget : public ostrel::LogTargetDefault {
 public:
  void writeLine(std::u16string_view line) override { last.assign(line.data(), line.size()); }
  void writeLine(std::string_view) override { fuzz_support::fail("a wide target wrote a narrow line"); }
  std::u16string last;
};

void writeWide(CapturingTarget& target, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  target.write(30, nullptr, nullptr, nullptr, nullptr, u"", u"", format, &args, 0, false);
  va_end(args);
}

void writeNarrow(CapturingTarget& target, const char* format, ...) {
  va_list args;
  va_start(args, format);
  target.write(30, nullptr, nullptr, nullptr, nullptr, "", "", format, &args, 0, false);
  va_end(args);
}

// The record's message: what follows the prefix of a record of this target.
std::u16string messageOf(const std::u16string& record, size_t prefixLength) {
  if (record.size() < prefixLength) fuzz_support::fail("a record shorter than its prefix");
  return record.substr(prefixLength);
}

void expectNoSecret(const std::u16string& reference, const std::u16string& got, const char* path) {
  if (got != reference) {
    std::fprintf(stderr, "path: %s\n", path);
    fuzz_support::fail("the record's message differs from the reference masking");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static CapturingTarget* target = [] {
    auto* t = new CapturingTarget();
    t->threshold = 0;
    return t;
  }();
  const std::u16string message = generate(data, size);
  const std::u16string whole = masked(message);

  // The length of a record's prefix on this target (no columns, INFO).
  std::u16string empty;
  target->buildRecord(1, 30, nullptr, nullptr, nullptr, nullptr, u"", u"", u"", empty);
  const size_t prefixLength = empty.size();

  std::u16string record;
  target->buildRecord(1, 30, nullptr, nullptr, nullptr, nullptr, u"", u"", message, record);
  expectNoSecret(whole, messageOf(record, prefixLength), "buildRecord");

  const std::u16string kept = cut(whole);
  writeWide(*target, u"%s", message.c_str());
  expectNoSecret(kept, messageOf(target->last, prefixLength), "wide write");

  // The program writes ASCII only: its bytes are its units.
  const std::string narrow(message.begin(), message.end());
  writeNarrow(*target, "%s", narrow.c_str());
  expectNoSecret(kept, messageOf(target->last, prefixLength), "narrow write");

  std::u16string summary = message;
  if (!ostrel::maskThenCut(summary, ostrel::MessageCut::Units)) fuzz_support::fail("a token where none was written");
  expectNoSecret(kept, summary, "summary");

  // Independently of the reference: no "<key>ZZZ</key>" of the message, an
  // element holding nothing but secret text, survives in any letter case.
  auto lowered = [](std::u16string text) {
    for (char16_t& c : text) c = lower(c);
    return text;
  };
  const std::u16string in = lowered(message);
  const std::u16string out = lowered(messageOf(record, prefixLength));
  for (std::u16string_view view : ostrel::kMaskedKeys) {
    const std::u16string key(view);
    for (size_t at = in.find(u"<" + key + u">z"); at != std::u16string::npos; at = in.find(u"<" + key + u">z", at + 1)) {
      size_t end = at + key.size() + 2;
      while (end < in.size() && in[end] == u'z') ++end;
      const std::u16string element = in.substr(at, end - at) + u"</" + key + u">";
      if (in.compare(at, element.size(), element) == 0 && out.find(element) != std::u16string::npos) {
        fuzz_support::fail("a secret value survived");
      }
    }
  }
  return 0;
}
