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

// Whether format holds a "%n" conversion, which the C library's narrow
// printf would honour by writing through its pointer argument. Every narrow
// formatting path refuses to format such a format: its text is taken as it
// stands and no argument is read, so no format, whoever wrote it, writes
// memory. (The wide formatter consumes a "%n" argument instead.)
bool holdsCountConversion(const char* format);

// "%d" of the value.
std::u16string intToWString(int value);
// printf-style narrow formatting, cut to 4095 bytes; a format holding "%n"
// is answered as it stands.
std::string formatNarrow(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
