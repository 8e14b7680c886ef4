#include "xml/pugixml/well_formedness.h"

#include <expat.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace dom {
namespace {

// The text is handed over in the machine's own byte order.
const XML_Char* nativeUtf16() {
  const uint16_t probe = 1;
  unsigned char first = 0;
  std::memcpy(&first, &probe, 1);
  return first == 1 ? "UTF-16LE" : "UTF-16BE";
}

struct ParserFree {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};
using Parser = std::unique_ptr<std::remove_pointer<XML_Parser>::type, ParserFree>;

// Called at "<!DOCTYPE name", before anything of the internal subset: the
// parse ends there, so no declaration in it is ever processed.
void XMLCALL refuseDoctype(void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  XML_StopParser(static_cast<XML_Parser>(userData), XML_FALSE);
}

// expat's UTF-16 decoder takes a high surrogate with whatever unit follows
// it as one character; XML allows only whole pairs.
bool surrogatesArePaired(const std::u16string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c < 0xD800 || c > 0xDFFF) continue;
    if (c > 0xDBFF || i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
    ++i;
  }
  return true;
}

// XML_Parse takes an int length; a larger text goes in pieces of whole
// code units (expat carries a character split between pieces over).
constexpr size_t kPieceUnits = size_t{1} << 20;

}  // namespace

bool isWellFormedDocument(const std::u16string& text) {
  if (!surrogatesArePaired(text)) return false;
  // The encoding given here overrides any encoding declaration.
  Parser parser(XML_ParserCreate(nativeUtf16()));
  if (!parser) throw std::bad_alloc();
  XML_SetUserData(parser.get(), parser.get());
  XML_SetStartDoctypeDeclHandler(parser.get(), refuseDoctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

  size_t at = 0;
  do {
    const size_t units = text.size() - at < kPieceUnits ? text.size() - at : kPieceUnits;
    const bool last = at + units == text.size();
    const char* bytes = reinterpret_cast<const char*>(text.data() + at);
    if (XML_Parse(parser.get(), bytes, static_cast<int>(units * sizeof(char16_t)), last ? 1 : 0) !=
        XML_STATUS_OK) {
      if (XML_GetErrorCode(parser.get()) == XML_ERROR_NO_MEMORY) throw std::bad_alloc();
      return false;
    }
    at += units;
  } while (at < text.size());
  return true;
}

}  // namespace dom
