/*
 * Turns the process names in a worker's error document into one text for the host. The public
 * function filters the input and stops exceptions, while processList does the parsing and joining.
 */
#include "bridge/conflicting_processes.h"

#include "veskin/worker.h"
#include "xml/xml_escape.h"
#include "xml/xml_parser.h"

namespace {

std::u16string processList(const char16_t* errorDocument) {
  XMLParser parser;
  if (!parser.initWithXMLString(errorDocument)) return std::u16string();
  int32_t count = 0;
  const XMLNodeList processes = parser.getNodeListForXQuery(u"//errorData/conflictingProcesses/process", &count);
  std::u16string text = u"<conflictingProcess>";
  for (int32_t i = 0; i < count; ++i) {
    std::u16string name;
    parser.getTextFromNodeList(processes, i, name);
    text += u"&lt;br&gt;- ";
    // HTML first, XML second, because the host undoes them in reverse: "R&D" becomes "R&amp;D",
    // then "R&amp;amp;D".
    text += escapeXml(escapeHtml(name));
  }
  // With no process found the text is still not empty, so relay puts it in place of the worker's
  // document.
  text += u"&lt;br&gt;</conflictingProcess>";
  return text;
}

}  // namespace

std::u16string conflictingProcessText(int32_t result, const char16_t* errorDocument) noexcept {
  if (result != DRAXEL_RESULT_CONFLICTING_PROCESSES || errorDocument == nullptr) return std::u16string();
  try {
    return processList(errorDocument);
  } catch (...) {
    // A DOM failure while reading the names, or no memory: the host then
    // gets the worker's own document instead.
    return std::u16string();
  }
}
