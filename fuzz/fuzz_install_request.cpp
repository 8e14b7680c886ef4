// The install request builder.
//
// Input: one byte choosing which of the folder and language slots are given
// and whether the folder holds a lone surrogate, then a UTF-16LE payload.
// Properties: the builder never fails or throws; a payload that does not
// load goes out exactly as it came; one that loads is refused, naming
// InstallDir, exactly when the lone surrogate would have to go into it, and
// otherwise gives a document that loads again and has RequestInfo below its
// root with deleteUserPreferences "false" as its last child (of the first
// RequestInfo when there are several).
#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/install_request.h"
#include "fuzz_support.h"
#include "xml/xml_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::u16string payload = fuzz_support::utf16String(data + 1, size - 1);
  const bool lone = (data[0] & 4) != 0;
  const char16_t* folder = (data[0] & 1) ? (lone ? u"C:\\Corvane \xD800" : u"C:\\Program Files\\Corvane <&>") : nullptr;
  const char16_t* language = (data[0] & 2) ? u"" : nullptr;

  const InstallRequest built = buildInstallRequest(payload.c_str(), folder, language);
  const std::u16string& result = built.document;

  XMLParser input;
  if (!input.initWithXMLString(payload)) {
    if (result != payload || built.refusedElement != nullptr) fuzz_support::fail("a payload that does not load was changed");
    return 0;
  }
  const bool folderWritten = folder != nullptr && !input.nodeExistsXQuery(u"/DriverInfo/RequestInfo/InstallDir");
  if (folderWritten && lone) {
    if (built.refusedElement == nullptr || std::u16string(built.refusedElement) != u"InstallDir" || !result.empty())
      fuzz_support::fail("a folder XML cannot carry was not refused");
    return 0;
  }
  if (built.refusedElement != nullptr) fuzz_support::fail("a request was refused for no reason");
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
