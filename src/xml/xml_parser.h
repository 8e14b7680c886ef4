// xml_parser.h - one XML document in memory and the few questions the bridge
// asks of it.
//
// Queries are the DOM component's own selection language: XSL Patterns with
// MSXML, XPath 1.0 with pugixml. The library uses only absolute child paths
// ("/DriverInfo/RequestInfo") and a leading descendant step ("//a/b"), which
// read the same in both.
//
// Failures are reported (to the parser's logger when set, else to the log
// sink as component "XMLParser") and answered with false or a null handle.
// Two operations keep no handler of their own: getTextFromNodeList and
// getRootNode let a DOM failure through as dom::Error, so their callers must
// catch it.
//
// COM: the parser initialises COM on the calling thread when it has to, and
// uninitialises it at destruction. Release every handle obtained from a
// parser before that parser is destroyed, on the same thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "xml/dom.h"

namespace ostrel {
class AbstractLogger;
}

// ---- Handles ----------------------------------------------------------------
// Each handle owns one reference; a default handle is null, meaning none.

class XMLNode {
 public:
  XMLNode() = default;
  explicit XMLNode(dom::NodePtr node) : node_(std::move(node)) {}
  explicit operator bool() const { return node_ != nullptr; }
  const dom::NodePtr& get() const { return node_; }

 private:
  dom::NodePtr node_;
};

// An element is a node; it converts to a node handle where a parent is asked.
class XMLElement : public XMLNode {
 public:
  using XMLNode::XMLNode;
};

class XMLNodeList {
 public:
  XMLNodeList() = default;
  explicit XMLNodeList(dom::NodeListPtr list) : list_(std::move(list)) {}
  explicit operator bool() const { return list_ != nullptr; }
  const dom::NodeListPtr& get() const { return list_; }

 private:
  dom::NodeListPtr list_;
};

// ---- Parser -----------------------------------------------------------------

class XMLParser {
 public:
  // The logger, when given, receives the reports instead of the log sink.
  explicit XMLParser(ostrel::AbstractLogger* logger = nullptr) : logger_(logger) {}
  ~XMLParser();
  XMLParser(const XMLParser&) = delete;
  XMLParser& operator=(const XMLParser&) = delete;

  // Parses text; on success it replaces the document, on failure the
  // previous document stays.
  bool initWithXMLString(const std::u16string& text);
  // After initWithXMLString failed: "line L, column C: reason" (the
  // reason alone where the parser gives no place); empty after a success.
  const std::u16string& loadFailure() const { return loadFailure_; }

  bool nodeExistsXQuery(const std::u16string& query);
  // The first selected node if it is an element, else null.
  XMLElement getNodeForXQuery(const std::u16string& query);
  // count, when given, is the list's length (0 for null).
  XMLNodeList getNodeListForXQuery(const std::u16string& query, int32_t* count = nullptr);

  // The string value of item index. Throws dom::Error (an index past the end
  // is one).
  bool getTextFromNodeList(const XMLNodeList& list, int32_t index, std::u16string& out);
  // The root element, null for a document without one. Throws dom::Error.
  bool getRootNode(XMLElement& out);

  bool addChildToNode(const std::u16string& name, const std::u16string& text, const XMLNode& parent,
                      XMLElement& out);
  bool addChildToNode(const std::u16string& name, const std::u16string& text, const XMLNode& parent);

  bool getXMLString(std::u16string& out);

 private:
  template <typename... Args>
  void report(int32_t level, const char16_t* format, Args... args);
  void reportDomError(const char16_t* format, const dom::Error& error);
  void reportOtherError(const char16_t* format);
  dom::NodePtr appendChild(const std::u16string& name, const std::u16string& text, const dom::NodePtr& parent);
  bool initialized() const { return document_ != nullptr; }

  ostrel::AbstractLogger* logger_ = nullptr;
  dom::DocumentPtr document_;
  std::u16string loadFailure_;
  bool comInitialized_ = false;
};
