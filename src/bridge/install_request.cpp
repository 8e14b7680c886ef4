#include "bridge/install_request.h"

#include "xml/xml_escape.h"
#include "xml/xml_parser.h"

namespace {

// Adds a child unless the query finds one already; a null text adds nothing.
// False, adding nothing, when the text would go into the document but XML
// cannot carry it. (Without a request element nothing can be added: the
// parser reports that step as it does every other.)
bool addIfAbsent(XMLParser& parser, const XMLElement& request, const char16_t* name, const char16_t* query,
                 const char16_t* text) {
  if (text == nullptr || parser.getNodeForXQuery(query)) return true;
  if (request && !holdsOnlyXmlCharacters(text)) return false;
  parser.addChildToNode(name, text, request);
  return true;
}

// The handles live in this scope only, so they are released before the
// parser that made them. Answers the element whose text was refused, or
// null.
const char16_t* completeRequest(XMLParser& parser, const char16_t* installDir, const char16_t* installLanguage) {
  XMLElement root;
  parser.getRootNode(root);
  XMLElement request = parser.getNodeForXQuery(u"/DriverInfo/RequestInfo");
  if (!request) parser.addChildToNode(u"RequestInfo", u"", root, request);
  if (!addIfAbsent(parser, request, u"InstallDir", u"/DriverInfo/RequestInfo/InstallDir", installDir))
    return u"InstallDir";
  if (!addIfAbsent(parser, request, u"InstallLanguage", u"/DriverInfo/RequestInfo/InstallLanguage",
                   installLanguage))
    return u"InstallLanguage";
  parser.addChildToNode(u"deleteUserPreferences", u"false", request);
  return nullptr;
}

}  // namespace

// The root is read without a handler of its own in the parser; whatever it
// throws, the payload goes out as the host sent it rather than leave the
// library.
InstallRequest buildInstallRequest(const char16_t* payload, const char16_t* installDir,
                                   const char16_t* installLanguage) noexcept {
  InstallRequest built;
  if (payload == nullptr) return built;
  try {
    built.document = payload;
    XMLParser parser;
    // Unloaded, every step fails with its own report and the result stays
    // the payload.
    parser.initWithXMLString(built.document);
    built.refusedElement = completeRequest(parser, installDir, installLanguage);
    if (built.refusedElement != nullptr) {
      built.document.clear();
      return built;
    }
    parser.getXMLString(built.document);
  } catch (...) {
    // document holds the payload (or nothing, if even the copy failed).
  }
  return built;
}
