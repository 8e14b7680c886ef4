#include "bridge/install_request.h"

#include "xml/xml_parser.h"

namespace {

// Adds a child unless the query finds one already; a null text adds nothing.
void addIfAbsent(XMLParser& parser, const XMLElement& request, const char16_t* name, const char16_t* query,
                 const char16_t* text) {
  if (text == nullptr || parser.getNodeForXQuery(query)) return;
  parser.addChildToNode(name, text, request);
}

// The handles live in this scope only, so they are released before the
// parser that made them.
void completeRequest(XMLParser& parser, const char16_t* installDir, const char16_t* installLanguage) {
  XMLElement root;
  parser.getRootNode(root);
  XMLElement request = parser.getNodeForXQuery(u"/DriverInfo/RequestInfo");
  if (!request) parser.addChildToNode(u"RequestInfo", u"", root, request);
  addIfAbsent(parser, request, u"InstallDir", u"/DriverInfo/RequestInfo/InstallDir", installDir);
  addIfAbsent(parser, request, u"InstallLanguage", u"/DriverInfo/RequestInfo/InstallLanguage", installLanguage);
  parser.addChildToNode(u"deleteUserPreferences", u"false", request);
}

}  // namespace

// The root is read without a handler of its own in the parser; whatever it
// throws, the payload goes out as the host sent it rather than leave the
// library.
std::u16string buildInstallRequest(const char16_t* payload, const char16_t* installDir,
                                   const char16_t* installLanguage) noexcept {
  std::u16string result;
  if (payload == nullptr) return result;
  try {
    result = payload;
    XMLParser parser;
    // Unloaded, every step fails with its own report and the result stays
    // the payload.
    parser.initWithXMLString(result);
    completeRequest(parser, installDir, installLanguage);
    parser.getXMLString(result);
  } catch (...) {
    // result holds the payload (or nothing, if even the copy failed).
  }
  return result;
}
