// dom.h - the few DOM operations that XMLParser needs, over one backend.
//
// Two backends implement this header: xml/msxml/ (the system's COM component
// "MSXML2.DOMDocument.3.0", Windows) and xml/pugixml/ (everywhere else). CMake
// compiles exactly one of them. The parser's logic above it is written once.
//
// A failing DOM call throws dom::Error with the failing status code: the
// HRESULT of the COM component, or the HRESULT-style code below that the
// pugixml backend gives for the same condition. Nothing else is thrown on
// purpose, but std::bad_alloc may pass through.
//
// Objects are reference-counted through std::shared_ptr. A node or list holds
// whatever keeps its document usable, as a COM reference does; with COM the
// caller must still release everything before the thread uninitialises COM.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace dom {

// Status codes shared by both backends (their HRESULT values).
constexpr uint32_t kFail = 0x80004005;             // E_FAIL
constexpr uint32_t kPointer = 0x80004003;          // E_POINTER: no node where one was needed
constexpr uint32_t kInvalidArgument = 0x80070057;  // E_INVALIDARG

class Error {
 public:
  explicit Error(uint32_t status) : status_(status) {}
  uint32_t status() const { return status_; }

 private:
  uint32_t status_;
};

class Node;
class NodeList;
class Document;
using NodePtr = std::shared_ptr<Node>;
using NodeListPtr = std::shared_ptr<NodeList>;
using DocumentPtr = std::shared_ptr<Document>;

class Node {
 public:
  virtual ~Node() = default;
  // The string value: the text of the node and all its descendants.
  virtual std::u16string text() = 0;
  // The element interface of this node; null when the node is no element.
  virtual NodePtr asElement() = 0;
  // Makes text the only content of this element (no content when empty).
  virtual void setTypedValue(const std::u16string& text) = 0;
  // Appends a node made by Document::createElement; answers the node as it
  // now sits in the document.
  virtual NodePtr appendChild(const NodePtr& child) = 0;
};

class NodeList {
 public:
  virtual ~NodeList() = default;
  virtual int32_t length() = 0;
  // Null past the end.
  virtual NodePtr item(int32_t index) = 0;
};

// Where and why the last load failed: line and column from 1 (0 when the
// parser does not say), and the parser's reason.
struct LoadFailure {
  long line = 0;
  long column = 0;
  std::u16string reason;
};

class Document {
 public:
  virtual ~Document() = default;
  // Synchronous load of the whole text. False when the text is no document
  // this backend accepts: malformed, or one that declares a DTD (where the
  // COM component honours ProhibitDTD). Loading never reads a file or the
  // network and expands no entities beyond the predefined ones and
  // character references.
  virtual bool load(const std::u16string& text) = 0;
  // After a failed load: where and why; empty after one that succeeded.
  virtual LoadFailure loadFailure() const = 0;
  virtual NodeListPtr selectNodes(const std::u16string& query) = 0;
  // Null when the document has no root element.
  virtual NodePtr documentElement() = 0;
  // A new element of this document, not yet in its tree.
  virtual NodePtr createElement(const std::u16string& name) = 0;
  // The document serialised; false when the component fails the read.
  virtual bool xml(std::u16string& out) = 0;
};

// A new empty document; null when the component could not be created.
DocumentPtr createDocument();

// COM's apartment on the calling thread. initializeThread answers true when
// the thread is now initialised (also when it already was) and must then be
// balanced by uninitializeThread on the same thread. Where there is no COM,
// initializeThread answers false and neither call does anything.
bool initializeThread();
void uninitializeThread();

}  // namespace dom
