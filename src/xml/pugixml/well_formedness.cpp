#include "xml/pugixml/well_formedness.h"

#include <expat.h>

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

namespace dom {
namespace {

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<std::remove_pointer<XML_Parser>::type, ParserFree>;

// Called at "<!DOCTYPE name", before anything of the internal subset: the
// parse ends there, so no declaration in it is ever processed.
void XMLCALL refuseDoctype(void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  XML_StopParser(static_cast<XML_Parser>(userData), XML_FALSE);
}

// UTF-16 to UTF-8, false at a surrogate that is not half of a pair (which
// no XML document holds; a lenient conversion would hide it behind U+FFFD).
bool strictUtf8(const std::u16string& text, std::string& out) {
  out.resize(text.size() * 3);
  char* p = &out[0];
  const size_t n = text.size();
  for (size_t i = 0; i < n; ++i) {
    uint32_t c = text[i];
    if (c < 0x80) {
      *p++ = static_cast<char>(c);
      continue;
    }
    if (c < 0x800) {
      *p++ = static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0xD800 || c > 0xDFFF) {
      *p++ = static_cast<char>(0xE0 | (c >> 12));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
      if (c > 0xDBFF || i + 1 == n || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
      *p++ = static_cast<char>(0xF0 | (c >> 18));
      *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  out.resize(static_cast<size_t>(p - out.data()));
  return true;
}

// XML_Parse takes an int length; a larger text goes in pieces (expat
// carries a character split between pieces over).
constexpr size_t kPieceBytes = size_t{1} << 20;

// With namespace processing on, expat refuses what the COM component
// refuses as a namespace fault: a prefix that no xmlns declares, an empty
// prefixed declaration (xmlns:p=""), a name with two colons. The separator
// only joins URI and local name in what the handlers would see (none here).
constexpr XML_Char kNamespaceSeparator = '\x01';

std::u16string widened(const char* text) {
  std::u16string out;
  for (const char* p = text; p != nullptr && *p != 0; ++p) out += static_cast<char16_t>(static_cast<unsigned char>(*p));
  return out;
}

}  // namespace

bool isWellFormedDocument(const std::u16string& text, std::string& utf8, LoadFailure* failure) {
  if (!strictUtf8(text, utf8)) {
    if (failure != nullptr) *failure = LoadFailure{0, 0, u"a UTF-16 surrogate that is not half of a pair"};
    return false;
  }
  // The encoding given here overrides any encoding declaration.
  Parser parser(XML_ParserCreateNS("UTF-8", kNamespaceSeparator));
  if (!parser) throw std::bad_alloc();
  XML_SetUserData(parser.get(), parser.get());
  XML_SetStartDoctypeDeclHandler(parser.get(), refuseDoctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  size_t at = 0;
  do {
    const size_t bytes = utf8.size() - at < kPieceBytes ? utf8.size() - at : kPieceBytes;
    const bool last = at + bytes == utf8.size();
    if (XML_Parse(parser.get(), utf8.data() + at, static_cast<int>(bytes), last ? 1 : 0) != XML_STATUS_OK) {
      const XML_Error code = XML_GetErrorCode(parser.get());
      if (code == XML_ERROR_NO_MEMORY) throw std::bad_alloc();
      if (failure != nullptr) {
        // expat counts columns from 0.
        failure->line = static_cast<long>(XML_GetCurrentLineNumber(parser.get()));
        failure->column = static_cast<long>(XML_GetCurrentColumnNumber(parser.get())) + 1;
        failure->reason = code == XML_ERROR_ABORTED ? u"a document type declaration (DOCTYPE), which is not accepted"
                                                    : widened(XML_ErrorString(code));
      }
      return false;
    }
    at += bytes;
  } while (at < utf8.size());
  return true;
}

}  // namespace dom
