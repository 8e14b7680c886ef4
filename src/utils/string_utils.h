// string_utils.h - UTF-16 <-> UTF-8 conversion and two small formatters.
//
// nativeToUTF8 / utf8ToNative report their failures through the log sink
// (component "StringUtils"); wideToUTF8 / utf8ToWide are the quiet pair used
// inside the logging subsystems. All four leave the output unchanged when
// they answer false. Malformed input is not a failure: it becomes U+FFFD.
#pragma once

#include <string>

bool nativeToUTF8(const char16_t* text, std::string& out);
bool utf8ToNative(const char* text, std::u16string& out);
bool wideToUTF8(const std::u16string& text, std::string& out);
bool utf8ToWide(const std::string& text, std::u16string& out);

// The format for the C library's narrow printf with every "%n" conversion
// made harmless: format itself when it has none, else scratch holding a copy
// in which each such conversion (and each '*' of it) is "%.0s", which
// consumes its argument and writes nothing, neither to the output nor
// through the pointer. Every narrow formatting path passes its format
// through here, so no format, whoever wrote it, writes memory.
const char* withoutCountConversions(const char* format, std::string& scratch);

// "%d" of the value.
std::u16string intToWString(int value);
// printf-style narrow formatting, cut to 4095 bytes.
std::string formatNarrow(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
