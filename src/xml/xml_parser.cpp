#include "xml/xml_parser.h"

#include <string>

#include "logging/abstract_logger.h"
#include "platform/platform.h"
#include "utils/log_sink.h"

namespace {

int lastErrorCode() { return static_cast<int>(platform::lastError()); }

}  // namespace

// ---- Reports ----------------------------------------------------------------

template <typename... Args>
void XMLParser::report(int32_t level, const char16_t* format, Args... args) {
  // The template's body can stand in this source file because the method is private and its
  // callers are here too.
  if (logger_ != nullptr) {
    logger_->log(level, u"", u"XMLParser", format, args...);
  } else {
    logsink::report(level, u"XMLParser", format, args...);
  }
}

// The last-error code is read first: building the report may change it.
void XMLParser::reportDomError(const char16_t* format, const dom::Error& error) {
  const int system = lastErrorCode();
  // The format must take the DOM status first and the system code second, as in "com error:%x
  // system error:%d"; the arguments are passed in that order.
  report(ostrel::kWarn, format, static_cast<unsigned>(error.status()), system);
}

void XMLParser::reportOtherError(const char16_t* format) {
  const int system = lastErrorCode();
  report(ostrel::kWarn, format, system);
}

// ---- Lifetime ---------------------------------------------------------------

// No DOM object may outlive the apartment, so the document goes first.
XMLParser::~XMLParser() {
  document_.reset();
  // The flag is set only when this parser's own initializeThread succeeded, so a thread that
  // already had COM is not uninitialised here.
  if (comInitialized_) {
    dom::uninitializeThread();
    comInitialized_ = false;
  }
}

bool XMLParser::initWithXMLString(const std::u16string& text) {
  try {
    dom::DocumentPtr fresh = dom::createDocument();
    if (!fresh) {
      // The usual cause is a thread without COM: initialise it once per parser.
      if (!comInitialized_ && dom::initializeThread()) comInitialized_ = true;
      fresh = dom::createDocument();
    }
    if (!fresh) {
      report(ostrel::kWarn, u"Failed in MSXML create instance error:%d", lastErrorCode());
      return false;
    }
    loadFailure_.clear();
    if (!fresh->load(text)) {
      const dom::LoadFailure failure = fresh->loadFailure();
      if (failure.line > 0) {
        std::string place = "line " + std::to_string(failure.line) + ", column " + std::to_string(failure.column) + ": ";
        loadFailure_.assign(place.begin(), place.end());
      }
      loadFailure_ += failure.reason.empty() ? u"not a well-formed XML document" : failure.reason;
      return false;
    }
    document_ = std::move(fresh);
    return true;
  } catch (const dom::Error& e) {
    reportDomError(u"Caught exception in ... initWithXMLString. com error:%x  system error:%d", e);
  } catch (...) {
    reportOtherError(u"Caught exception in ... initWithXMLString. error:%d");
  }
  return false;
}

// ---- Queries ----------------------------------------------------------------

bool XMLParser::nodeExistsXQuery(const std::u16string& query) {
  // A parser without a document answers false silently here; getNodeForXQuery and
  // getNodeListForXQuery test for that themselves first, and so can report it.
  if (!initialized()) return false;
  try {
    return document_->selectNodes(query)->length() != 0;
  } catch (const dom::Error& e) {
    reportDomError(u"Caught exception in ... nodeExistsXQuery. com error:%x  system error:%d", e);
  } catch (...) {
    reportOtherError(u"Caught exception in ... nodeExistsXQuery. error:%d");
  }
  return false;
}

// Evaluates the query twice, once through nodeExistsXQuery and once for the list itself. If the
// first run fails, the log therefore names nodeExistsXQuery, and this method adds no second
// report.
XMLElement XMLParser::getNodeForXQuery(const std::u16string& query) {
  if (!initialized()) {
    report(ostrel::kDebug, u"getNodeForXQuery ... XMLParser not Initialized ...");
    return XMLElement();
  }
  // A failing query was reported by nodeExistsXQuery already.
  if (!nodeExistsXQuery(query)) return XMLElement();
  try {
    dom::NodeListPtr list = document_->selectNodes(query);
    if (list->length() == 0) return XMLElement();
    dom::NodePtr first = list->item(0);
    // Thrown to the handler just below, so a null item in a list that claims a length is reported
    // like a DOM failure.
    if (!first) throw dom::Error(dom::kPointer);
    return XMLElement(first->asElement());
  } catch (const dom::Error& e) {
    reportDomError(u"Caught exception in ... getNodeForXQuery. com error:%x  system error:%d", e);
  } catch (...) {
    reportOtherError(u"Caught exception in ... getNodeForXQuery. error:%d");
  }
  return XMLElement();
}

XMLNodeList XMLParser::getNodeListForXQuery(const std::u16string& query, int32_t* count) {
  // Set before the early returns, so the caller reads 0 on each of them.
  if (count != nullptr) *count = 0;
  if (!initialized()) {
    report(ostrel::kDebug, u"getNodeListForXQuery ... XMLParser not Initialized ...");
    return XMLNodeList();
  }
  if (!nodeExistsXQuery(query)) return XMLNodeList();
  try {
    dom::NodeListPtr list = document_->selectNodes(query);
    const int32_t length = list->length();
    if (count != nullptr) *count = length;
    return XMLNodeList(std::move(list));
  } catch (const dom::Error& e) {
    reportDomError(u"Caught exception in ... getNodeListForXQuery. com error:%x  system error:%d", e);
  } catch (...) {
    reportOtherError(u"Caught exception in ... getNodeListForXQuery. error:%d");
  }
  // Reached only from the handlers; resets the count in case the length was stored before the
  // failure, so that it agrees with the null handle.
  if (count != nullptr) *count = 0;
  return XMLNodeList();
}

// No handler here: the caller receives the DOM failure.
bool XMLParser::getTextFromNodeList(const XMLNodeList& list, int32_t index, std::u16string& out) {
  if (!initialized() || !list) return false;
  dom::NodeListPtr held = list.get();
  // The index is passed on unchecked; a null answer becomes the dom::Error below, and out is
  // written only once a node is there.
  dom::NodePtr node = held->item(index);
  if (!node) throw dom::Error(dom::kPointer);
  out = node->text();
  return true;
}

// No handler here either.
bool XMLParser::getRootNode(XMLElement& out) {
  if (!initialized()) {
    report(ostrel::kDebug, u"getRootNode ... XMLParser not Initialized ...");
    return false;
  }
  // The result is true even when the document has no root element, so a caller must test the
  // handle as well as the return value.
  out = XMLElement(document_->documentElement());
  return true;
}

// ---- Changes ----------------------------------------------------------------

// A node created but not appended is dropped with its last reference; once
// appended it stays, whatever fails afterwards.
dom::NodePtr XMLParser::appendChild(const std::u16string& name, const std::u16string& text,
                                    const dom::NodePtr& parent) {
  dom::NodePtr child = document_->createElement(name);
  if (!child) throw dom::Error(dom::kPointer);
  // The text is set before the node joins the tree, so a failure here leaves the document as it
  // was.
  child->setTypedValue(text);
  return parent->appendChild(child);
}

bool XMLParser::addChildToNode(const std::u16string& name, const std::u16string& text, const XMLNode& parent,
                               XMLElement& out) {
  // The parent is tested before the document, so with both missing the report speaks of the null
  // node.
  if (!parent) {
    report(ostrel::kDebug, u"addChildToNode ... node is null!");
    return false;
  }
  if (!initialized()) {
    report(ostrel::kDebug, u"addChildToNode ... XMLParser not Initialized ...");
    return false;
  }
  try {
    dom::NodePtr held = parent.get();
    dom::NodePtr added = appendChild(name, text, held);
    if (!added) throw dom::Error(dom::kPointer);
    out = XMLElement(added->asElement());
    return true;
  } catch (const dom::Error& e) {
    reportDomError(u"Caught exception in ... addChildToNode. com error:%x  system error:%d", e);
  } catch (...) {
    reportOtherError(u"Caught exception in ... addChildToNode error:%d");
  }
  return false;
}

// Takes the same path as the overload above, for callers that need no handle to the new element.
bool XMLParser::addChildToNode(const std::u16string& name, const std::u16string& text, const XMLNode& parent) {
  if (!parent) {
    report(ostrel::kDebug, u"addChildToNode ... node is null!");
    return false;
  }
  if (!initialized()) {
    report(ostrel::kDebug, u"addChildToNode ... XMLParser not Initialized ...");
    return false;
  }
  try {
    dom::NodePtr held = parent.get();
    appendChild(name, text, held);
    return true;
  } catch (const dom::Error& e) {
    reportDomError(u"Caught exception in ... addChildToNode. com error:%x  system error:%d", e);
  } catch (...) {
    reportOtherError(u"Caught exception in ... addChildToNode. error:%d");
  }
  return false;
}

bool XMLParser::getXMLString(std::u16string& out) {
  if (!initialized()) {
    report(ostrel::kDebug, u"getXMLString ... XMLParser not Initialized ...");
    return false;
  }
  try {
    // Serialises into a local string, so out keeps its old content when the read fails or throws.
    std::u16string text;
    // A failed read of the serialised form is answered without a report.
    if (!document_->xml(text)) return false;
    out = std::move(text);
    return true;
  } catch (const dom::Error& e) {
    reportDomError(u"Caught exception in ... getXMLString. com error:%x  system error:%d", e);
  } catch (...) {
    reportOtherError(u"Caught exception in ... getXMLString. error:%d");
  }
  return false;
}
