// xml_escape.h - text made safe to stand between tags: the markup
// characters written as entities. The two forms differ only in how they
// write the apostrophe: HTML 4 knows no "&apos;".
//
// Escaping cannot help a character that XML 1.0 does not allow at all (the
// control characters but tab, line feed and carriage return, U+FFFE, U+FFFF,
// a surrogate that is not half of a pair): not even a character reference
// may name it. A text that goes into a document is tested or mended first.
#pragma once

#include <string>

std::u16string escapeHtml(const std::u16string& text);
std::u16string escapeXml(const std::u16string& text);

// Whether every character of the text may stand in an XML 1.0 document.
bool holdsOnlyXmlCharacters(const std::u16string& text);
// The text with each character XML 1.0 does not allow (a lone surrogate
// counts as one) replaced by U+FFFD, the replacement character.
std::u16string withXmlCharactersOnly(const std::u16string& text);
