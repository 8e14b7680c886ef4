// The conflicting-process text that the host shows after result 131.
//
// Input: one byte choosing the result (131 unless it is 0xFF, then 130),
// then the worker's error document in UTF-16LE. Properties: never fails or
// throws; empty for any other result and for a document that does not load;
// otherwise a well-formed XML element (the host decodes it as XML) opened
// by "<conflictingProcess>", with one line break and dash per process node
// of the document, closed by a line break and "</conflictingProcess>".
#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/conflicting_processes.h"
#include "fuzz_support.h"
#include "xml/xml_parser.h"

namespace {

size_t countOf(const std::u16string& text, const std::u16string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t result = data[0] == 0xFF ? 130 : 131;
  const std::u16string document = fuzz_support::utf16String(data + 1, size - 1);
  const std::u16string text = conflictingProcessText(result, document.c_str());
  if (result != 131) {
    if (!text.empty()) fuzz_support::fail("a text for a result other than 131");
    return 0;
  }
  XMLParser input;
  if (!input.initWithXMLString(document)) {
    if (!text.empty()) fuzz_support::fail("a text from a document that does not load");
    return 0;
  }
  int32_t processes = 0;
  input.getNodeListForXQuery(u"//errorData/conflictingProcesses/process", &processes);
  const std::u16string open = u"<conflictingProcess>";
  const std::u16string close = u"&lt;br&gt;</conflictingProcess>";
  if (text.compare(0, open.size(), open) != 0) fuzz_support::fail("the text does not open the element");
  if (text.size() < open.size() + close.size() || text.compare(text.size() - close.size(), close.size(), close) != 0) {
    fuzz_support::fail("the text does not close the element");
  }
  if (countOf(text, u"&lt;br&gt;- ") != static_cast<size_t>(processes)) {
    fuzz_support::fail("not one line per process");
  }
  XMLParser output;
  if (!output.initWithXMLString(text)) fuzz_support::fail("the text is not well-formed XML");
  return 0;
}
