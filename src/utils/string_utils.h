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

// "%d" of the value.
std::u16string intToWString(int value);
// printf-style narrow formatting by the library's own formatter
// (formatNarrowV), cut to 4095 bytes. "%n" writes nothing.
std::string formatNarrow(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
