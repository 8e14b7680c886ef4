// xml_escape.h - text made safe to stand between tags: the markup
// characters written as entities. The two forms differ only in how they
// write the apostrophe: HTML 4 knows no "&apos;".
#pragma once

#include <string>

std::u16string escapeHtml(const std::u16string& text);
std::u16string escapeXml(const std::u16string& text);
