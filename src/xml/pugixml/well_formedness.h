// well_formedness.h - whether a text is a well-formed XML 1.0 document, as
// a conforming parser (expat) judges it, before pugixml builds the tree.
//
// pugixml is lenient by design: it takes a bare "&" or "<" as text, an
// unknown entity as it stands, duplicate attributes, and characters that XML
// forbids, and writes them out again as a document no conforming parser
// reads. The COM component refuses all of these, so the POSIX backend asks
// expat first and loads only what expat accepts.
#pragma once

#include <string>

#include "xml/dom.h"

namespace dom {

// True when the text is one well-formed document without a document type
// declaration, its namespace prefixes declared and used as XML's namespaces
// require (the COM component is namespace-aware); utf8 then holds the text as UTF-8, the form both parsers
// read fastest, for pugixml to load. Any encoding declaration inside the
// text is ignored: the text is decoded already.
//
// A DOCTYPE is refused as soon as it begins, before its internal subset is
// read: no entity is declared, none expanded, nothing external is ever
// opened (expat reads only the bytes it is given). Throws std::bad_alloc
// when memory runs out.
// When it is not, failure (if given) says where expat stopped and why.
bool isWellFormedDocument(const std::u16string& text, std::string& utf8, LoadFailure* failure = nullptr);

}  // namespace dom
