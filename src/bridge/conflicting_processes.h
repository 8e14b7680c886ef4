// conflicting_processes.h - the list of running processes that blocked an
// install, as the host shows it.
#pragma once

#include <cstdint>
#include <string>

// For result 131, the processes "//errorData/conflictingProcesses/process"
// of the worker's error document as
//   <conflictingProcess>&lt;br&gt;- A&lt;br&gt;- B&lt;br&gt;</conflictingProcess>
// The host decodes the text as XML and shows the result as HTML, so each
// name is escaped twice, as the line breaks are: "a<b" is written
// "a&amp;lt;b". Empty for any other result, for a null document and for one
// that does not load. Never throws.
std::u16string conflictingProcessText(int32_t result, const char16_t* errorDocument) noexcept;
