// The install request builder.
//
// Input: one byte choosing which of the folder and language slots are given,
// then a UTF-16LE payload. Properties: the builder never fails or throws; a
// payload that loads as XML gives a document that loads again and has
// RequestInfo below its root with deleteUserPreferences "false" as its last
// child (of the first RequestInfo when there are several); a payload that
// does not load goes out exactly as it came.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/install_request.h"
#include "fuzz_support.h"
#include "xml/xml_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::u16string payload = fuzz_support::utf16String(data + 1, size - 1);
  const char16_t* folder = (data[0] & 1) ? u"C:\\Program Files\\Corvane <&> \xD800" : nullptr;
  const char16_t* language = (data[0] & 2) ? u"" : nullptr;

  const std::u16string result = buildInstallRequest(payload.c_str(), folder, language);

  XMLParser input;
  if (!input.initWithXMLString(payload)) {
    if (result != payload) fuzz_support::fail("a payload that does not load was changed");
    return 0;
  }
  XMLParser output;
  if (!output.initWithXMLString(result)) fuzz_support::fail("the built document does not load");
  int32_t count = 0;
  XMLNodeList flags = output.getNodeListForXQuery(u"/*/RequestInfo/deleteUserPreferences", &count);
  if (count < 1) fuzz_support::fail("no deleteUserPreferences below RequestInfo");
  // The request element is the first /DriverInfo/RequestInfo; without one,
  // the RequestInfo the builder appended as the root's last.
  const bool hadRequest = input.nodeExistsXQuery(u"/DriverInfo/RequestInfo");
  XMLNodeList last = output.getNodeListForXQuery(
      hadRequest ? u"/DriverInfo/RequestInfo[1]/*[last()]" : u"/*/RequestInfo[last()]/*[last()]", &count);
  std::u16string text;
  try {
    if (count != 1 || !output.getTextFromNodeList(last, 0, text) || text != u"false") {
      fuzz_support::fail("the last child of RequestInfo is not deleteUserPreferences false");
    }
  } catch (const dom::Error&) {
    fuzz_support::fail("reading the built document threw");
  }
  return 0;
}
