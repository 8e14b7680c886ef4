// pugixml_dom.cpp - the DOM over pugixml, for systems without the COM
// component. Queries are XPath 1.0.
//
// A text loads only when expat finds it a well-formed XML 1.0 document
// (well_formedness.h), so that this backend refuses what the COM component
// refuses; pugixml alone would take a bare "&", an unknown entity or a
// forbidden character and write out a document no conforming parser reads.
// Documents with a DOCTYPE are refused, as the COM backend refuses them.
// Neither parser reads a file or the network, and only the predefined
// entities and character references are expanded.
//
// pugixml has no detached nodes: a new element lives in a scratch document of
// its own until it is appended, when a copy of it joins the real tree and the
// handle moves to that copy.
#include <pugixml.hpp>

#include <climits>
#include <cstring>
#include <utility>

#include "utils/string_utils.h"
#include "xml/dom.h"
#include "xml/pugixml/well_formedness.h"

namespace dom {
namespace {

using Owner = std::shared_ptr<pugi::xml_document>;

std::string narrow(const std::u16string& text) {
  std::string out;
  wideToUTF8(text, out);
  return out;
}

std::u16string wide(const char* text) {
  std::u16string out;
  utf8ToWide(text, out);
  return out;
}

// ---- Text -------------------------------------------------------------------

struct TextCollector : pugi::xml_tree_walker {
  std::string text;
  bool for_each(pugi::xml_node& node) override {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) text += node.value();
    return true;
  }
};

// XPath's string value; the walker is iterative, so deep trees cost no stack.
std::string stringValue(const pugi::xpath_node& item) {
  if (item.attribute()) return item.attribute().value();
  pugi::xml_node node = item.node();
  switch (node.type()) {
    case pugi::node_element:
    case pugi::node_document: {
      TextCollector collector;
      node.traverse(collector);
      return collector.text;
    }
    default:
      return node.value();
  }
}

// The XML Name production, wide enough for every name MSXML takes.
bool isNameStart(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u':' ||
         (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}

bool isNameChar(char16_t c) {
  return isNameStart(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == 0xB7;
}

bool isName(const std::u16string& name) {
  if (name.empty() || !isNameStart(name[0])) return false;
  for (char16_t c : name) {
    if (!isNameChar(c)) return false;
  }
  return true;
}

// ---- Nodes ------------------------------------------------------------------

class PugiNode : public Node {
 public:
  PugiNode(Owner owner, pugi::xpath_node item, bool detached = false)
      : owner_(std::move(owner)), item_(item), detached_(detached) {}

  std::u16string text() override { return wide(stringValue(item_).c_str()); }

  NodePtr asElement() override {
    if (item_.attribute() || item_.node().type() != pugi::node_element) return nullptr;
    return std::make_shared<PugiNode>(owner_, item_, detached_);
  }

  void setTypedValue(const std::u16string& text) override {
    pugi::xml_node node = element();
    while (pugi::xml_node child = node.first_child()) node.remove_child(child);
    if (text.empty()) return;
    if (!node.append_child(pugi::node_pcdata).set_value(narrow(text).c_str())) throw Error(kFail);
  }

  NodePtr appendChild(const NodePtr& child) override {
    auto* other = dynamic_cast<PugiNode*>(child.get());
    if (other == nullptr || !other->detached_) throw Error(kInvalidArgument);
    pugi::xml_node copy = element().append_copy(other->item_.node());
    if (!copy) throw Error(kFail);
    other->owner_ = owner_;
    other->item_ = pugi::xpath_node(copy);
    other->detached_ = false;
    return child;
  }

 private:
  pugi::xml_node element() const {
    if (item_.attribute() || item_.node().type() != pugi::node_element) throw Error(kFail);
    return item_.node();
  }

  Owner owner_;  // keeps the tree alive while the handle is
  pugi::xpath_node item_;
  bool detached_;
};

class PugiNodeList : public NodeList {
 public:
  PugiNodeList(Owner owner, pugi::xpath_node_set items) : owner_(std::move(owner)), items_(std::move(items)) {}

  int32_t length() override { return items_.size() > INT32_MAX ? INT32_MAX : static_cast<int32_t>(items_.size()); }

  NodePtr item(int32_t index) override {
    if (index < 0 || index >= length()) return nullptr;
    return std::make_shared<PugiNode>(owner_, items_[static_cast<size_t>(index)]);
  }

 private:
  Owner owner_;
  pugi::xpath_node_set items_;
};

// ---- Document ---------------------------------------------------------------

// pugixml writes a carriage return in character data as it stands, and
// every reader turns that into a line feed (XML's line-end rule): a text
// that held one (loaded from "&#13;", or put there) would reach the reader
// changed. Each such one goes out as "&#13;", as the COM component writes
// it. Markup holds none to mend (pugixml escapes them in attribute values;
// comments, CDATA and PIs cannot keep one through a reader at all).
std::u16string withCarriageReturnsEscaped(std::u16string xml) {
  if (xml.find(u'\r') == std::u16string::npos) return xml;
  std::u16string out;
  out.reserve(xml.size() + 16);
  const size_t n = xml.size();
  size_t i = 0;
  auto copyThrough = [&](const char16_t* end) {
    const size_t at = xml.find(end, i);
    const size_t stop = at == std::u16string::npos ? n : at + std::char_traits<char16_t>::length(end);
    out.append(xml, i, stop - i);
    i = stop;
  };
  while (i < n) {
    const char16_t c = xml[i];
    if (c == u'\r') {
      out += u"&#13;";
      ++i;
    } else if (c != u'<') {
      out += c;
      ++i;
    } else if (xml.compare(i, 4, u"<!--") == 0) {
      copyThrough(u"-->");
    } else if (xml.compare(i, 9, u"<![CDATA[") == 0) {
      copyThrough(u"]]>");
    } else if (xml.compare(i, 2, u"<?") == 0) {
      copyThrough(u"?>");
    } else {
      // A tag, to its '>' outside the quotes of its attribute values.
      char16_t quote = 0;
      for (; i < n; ++i) {
        const char16_t t = xml[i];
        out += t;
        if (quote != 0) {
          if (t == quote) quote = 0;
        } else if (t == u'"' || t == u'\'') {
          quote = t;
        } else if (t == u'>') {
          ++i;
          break;
        }
      }
    }
  }
  return out;
}

struct ByteWriter : pugi::xml_writer {
  std::string bytes;
  void write(const void* data, size_t size) override { bytes.append(static_cast<const char*>(data), size); }
};

// What MSXML would refuse and pugixml lets through: a DTD, no root element,
// several roots, or text beside the root.
bool isSingleRootDocument(const pugi::xml_document& doc) {
  int elements = 0;
  for (pugi::xml_node node : doc.children()) {
    switch (node.type()) {
      case pugi::node_element:
        ++elements;
        break;
      case pugi::node_declaration:
      case pugi::node_comment:
      case pugi::node_pi:
        break;
      default:
        return false;
    }
  }
  return elements == 1;
}

class PugiDocument : public Document {
 public:
  PugiDocument() : doc_(std::make_shared<pugi::xml_document>()) {}

  bool load(const std::u16string& text) override {
    std::string utf8;
    failure_ = LoadFailure{};
    if (!isWellFormedDocument(text, utf8, &failure_)) {
      doc_->reset();
      return false;
    }
    // Only what expat accepted gets here, as the same UTF-8 bytes; the
    // checks below stay for pugixml's own view of them. parse_doctype only
    // so that a DOCTYPE shows up and can be refused.
    const unsigned options = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments |
                             pugi::parse_pi | pugi::parse_doctype | pugi::parse_fragment;
    pugi::xml_parse_result result = doc_->load_buffer(utf8.data(), utf8.size(), options, pugi::encoding_utf8);
    if (result && isSingleRootDocument(*doc_)) return true;
    doc_->reset();
    failure_.reason = result ? u"a document type declaration, or not exactly one root element" : u"not loaded";
    return false;
  }

  LoadFailure loadFailure() const override { return failure_; }

  NodeListPtr selectNodes(const std::u16string& query) override {
    try {
      pugi::xpath_query compiled(narrow(query).c_str());
      pugi::xpath_node_set items = doc_->select_nodes(compiled);
      items.sort();
      return std::make_shared<PugiNodeList>(doc_, std::move(items));
    } catch (const pugi::xpath_exception&) {
      // A query that does not parse, or one that gives no node set.
      throw Error(kFail);
    }
  }

  NodePtr documentElement() override {
    pugi::xml_node root = doc_->document_element();
    if (!root) return nullptr;
    return std::make_shared<PugiNode>(doc_, pugi::xpath_node(root));
  }

  NodePtr createElement(const std::u16string& name) override {
    // pugixml writes any name it is given; a bad one would make the output malformed.
    if (!isName(name)) throw Error(kFail);
    auto scratch = std::make_shared<pugi::xml_document>();
    pugi::xml_node element = scratch->append_child(pugi::node_element);
    if (!element.set_name(narrow(name).c_str())) throw Error(kFail);
    return std::make_shared<PugiNode>(std::move(scratch), pugi::xpath_node(element), true);
  }

  bool xml(std::u16string& out) override {
    ByteWriter writer;
    // Raw: the layout of the text is the document's own; no declaration is
    // made up, one that was loaded is kept.
    doc_->save(writer, PUGIXML_TEXT(""), pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf16);
    std::u16string text(writer.bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(&text[0], writer.bytes.data(), text.size() * sizeof(char16_t));
    out = withCarriageReturnsEscaped(std::move(text));
    return true;
  }

 private:
  Owner doc_;
  LoadFailure failure_;
};

}  // namespace

DocumentPtr createDocument() { return std::make_shared<PugiDocument>(); }

bool initializeThread() { return false; }

void uninitializeThread() {}

}  // namespace dom
