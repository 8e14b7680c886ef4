// msxml_dom.cpp - the DOM over the system's COM component
// "MSXML2.DOMDocument.3.0". Windows only; with src/platform/win32/ the one
// place that includes Windows headers.
//
// Every failing call goes through check(), which throws dom::Error with the
// HRESULT, the way _com_ptr_t wrappers raise _com_error.
//
// A request document comes from outside the library, so loading resolves no
// externals, does not validate, and refuses a DTD where the component knows
// the ProhibitDTD property (a component too old for it answers an error,
// which is ignored: it still resolves no externals).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <ole2.h>
#include <oleauto.h>
#include <msxml2.h>

#include <utility>

#include "xml/dom.h"

namespace dom {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "BSTR holds UTF-16");

// Not in mingw-w64's libuuid.
const IID kIidDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

// In-process server, in-process handler, local server, remote server.
constexpr DWORD kAnyServer = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
static_assert(kAnyServer == 23, "the context mask of the document's creation");

void check(HRESULT hr) {
  if (FAILED(hr)) throw Error(static_cast<uint32_t>(hr));
}

// ---- COM helpers --------------------------------------------------------------

// One owned reference to an interface.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : p_(p) {}  // adopts the reference
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** out() { return &p_; }  // only on an empty pointer
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const std::u16string& text)
      : b_(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()))) {
    if (b_ == nullptr) throw Error(static_cast<uint32_t>(E_OUTOFMEMORY));
  }
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;

  BSTR get() const { return b_; }
  BSTR* out() { return &b_; }
  // A null BSTR is the empty text.
  std::u16string str() const {
    return std::u16string(reinterpret_cast<const char16_t*>(b_ == nullptr ? L"" : b_), SysStringLen(b_));
  }

 private:
  BSTR b_ = nullptr;
};

// ---- Nodes ------------------------------------------------------------------

class MsxmlNode : public Node {
 public:
  // Adopts the reference; an element is held through its element interface.
  explicit MsxmlNode(IXMLDOMNode* node) : node_(node) {}

  std::u16string text() override {
    Bstr text;
    check(node_->get_text(text.out()));
    return text.str();
  }

  NodePtr asElement() override {
    IXMLDOMElement* element = nullptr;
    HRESULT hr = node_->QueryInterface(IID_IXMLDOMElement, reinterpret_cast<void**>(&element));
    if (hr == E_NOINTERFACE) return nullptr;
    check(hr);
    if (element == nullptr) return nullptr;
    return std::make_shared<MsxmlNode>(element);
  }

  void setTypedValue(const std::u16string& text) override {
    Bstr value(text);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = value.get();  // borrowed: the call copies it
    check(node_->put_nodeTypedValue(v));
  }

  NodePtr appendChild(const NodePtr& child) override {
    auto* other = dynamic_cast<MsxmlNode*>(child.get());
    if (other == nullptr) throw Error(static_cast<uint32_t>(E_INVALIDARG));
    IXMLDOMNode* added = nullptr;
    check(node_->appendChild(other->node_.get(), &added));
    if (added == nullptr) throw Error(kPointer);
    return std::make_shared<MsxmlNode>(added);
  }

 private:
  ComPtr<IXMLDOMNode> node_;
};

class MsxmlNodeList : public NodeList {
 public:
  explicit MsxmlNodeList(IXMLDOMNodeList* list) : list_(list) {}

  int32_t length() override {
    LONG length = 0;
    check(list_->get_length(&length));
    return static_cast<int32_t>(length);
  }

  NodePtr item(int32_t index) override {
    IXMLDOMNode* node = nullptr;
    check(list_->get_item(index, &node));  // S_FALSE and no node past the end
    if (node == nullptr) return nullptr;
    return std::make_shared<MsxmlNode>(node);
  }

 private:
  ComPtr<IXMLDOMNodeList> list_;
};

// ---- Document ---------------------------------------------------------------

class MsxmlDocument : public Document {
 public:
  explicit MsxmlDocument(IXMLDOMDocument2* doc) : doc_(doc) {}

  bool load(const std::u16string& text) override {
    check(doc_->put_async(VARIANT_FALSE));
    check(doc_->put_validateOnParse(VARIANT_FALSE));
    check(doc_->put_resolveExternals(VARIANT_FALSE));
    prohibitDtd();
    Bstr xml(text);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    // Malformed text answers S_FALSE and a false flag, not an error.
    HRESULT hr = doc_->loadXML(xml.get(), &loaded);
    const bool ok = hr == S_OK && loaded == VARIANT_TRUE;
    failure_ = LoadFailure{};
    if (!ok) readParseError();
    return ok;
  }

  LoadFailure loadFailure() const override { return failure_; }

  NodeListPtr selectNodes(const std::u16string& query) override {
    Bstr text(query);
    IXMLDOMNodeList* list = nullptr;
    check(doc_->selectNodes(text.get(), &list));
    if (list == nullptr) throw Error(kPointer);
    return std::make_shared<MsxmlNodeList>(list);
  }

  NodePtr documentElement() override {
    IXMLDOMElement* root = nullptr;
    check(doc_->get_documentElement(&root));
    if (root == nullptr) return nullptr;
    return std::make_shared<MsxmlNode>(root);
  }

  NodePtr createElement(const std::u16string& name) override {
    VARIANT type;
    VariantInit(&type);
    type.vt = VT_I4;
    type.lVal = NODE_ELEMENT;
    Bstr text(name);
    Bstr noNamespace(std::u16string{});
    IXMLDOMNode* node = nullptr;
    check(doc_->createNode(type, text.get(), noNamespace.get(), &node));
    if (node == nullptr) throw Error(kPointer);
    return std::make_shared<MsxmlNode>(node);
  }

  bool xml(std::u16string& out) override {
    Bstr text;
    if (FAILED(doc_->get_xml(text.out()))) return false;
    out = text.str();
    return true;
  }

 private:
  // A document with a DTD then fails to load, so no entity is declared
  // and none can be expanded.
  void prohibitDtd() {
    Bstr name(u"ProhibitDTD");
    VARIANT on;
    VariantInit(&on);
    on.vt = VT_BOOL;
    on.boolVal = VARIANT_TRUE;
    doc_->setProperty(name.get(), on);
  }

  // The component's own account of a failed load: line, position in it
  // (both from 1) and its reason, which ends with a line break.
  void readParseError() {
    IXMLDOMParseError* raw = nullptr;
    if (FAILED(doc_->get_parseError(&raw)) || raw == nullptr) return;
    ComPtr<IXMLDOMParseError> error(raw);
    long line = 0, column = 0;
    if (SUCCEEDED(error->get_line(&line))) failure_.line = line;
    if (SUCCEEDED(error->get_linepos(&column))) failure_.column = column;
    Bstr reason;
    if (SUCCEEDED(error->get_reason(reason.out()))) {
      std::u16string text = reason.str();
      while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r' || text.back() == u' ')) text.pop_back();
      failure_.reason = text;
    }
  }

  ComPtr<IXMLDOMDocument2> doc_;
  LoadFailure failure_;
};

}  // namespace

// Creation as a smart pointer's CreateInstance does it: class from the
// programmatic identifier, any server, run the object, then its interface.
DocumentPtr createDocument() {
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(L"MSXML2.DOMDocument.3.0", &clsid))) return nullptr;
  ComPtr<IUnknown> object;
  if (FAILED(CoCreateInstance(clsid, nullptr, kAnyServer, IID_IUnknown, reinterpret_cast<void**>(object.out()))))
    return nullptr;
  if (!object || FAILED(OleRun(object.get()))) return nullptr;
  IXMLDOMDocument2* doc = nullptr;
  if (FAILED(object->QueryInterface(kIidDocument2, reinterpret_cast<void**>(&doc))) || doc == nullptr)
    return nullptr;
  try {
    return std::make_shared<MsxmlDocument>(doc);
  } catch (...) {
    doc->Release();
    throw;
  }
}

// S_FALSE (already initialised) counts too: it must be balanced all the same.
bool initializeThread() { return SUCCEEDED(CoInitialize(nullptr)); }

void uninitializeThread() { CoUninitialize(); }

}  // namespace dom
