// details_text.h - the conflicting-process text of a completion event made
// readable: "<conflictingProcess>&lt;br&gt;- A&lt;br&gt;...</conflictingProcess>"
// gives the names A, ...; entities are decoded.
#pragma once

#include <string>
#include <vector>

namespace host {

// True when the text is a conflicting-process list; names gets its entries.
bool conflictingProcesses(const std::u16string& details, std::vector<std::u16string>& names);

// &amp; &lt; &gt; &quot; &apos; and numeric references; others stay as they are.
std::u16string decodeEntities(const std::u16string& text);

}  // namespace host
