// wide_format.h - printf-style formatting of UTF-16 text.
//
// The C library's wide printf works on 32-bit wchar_t on POSIX and cannot
// format our UTF-16 text, so Veskin has its own formatter, the same on every
// platform. Conversions: d i u x X o c s p f F e E g G a A and %%, with the
// flags - + space # 0, width and precision (also as *), and the length
// modifiers hh h l ll j z t L and Windows' I I32 I64. "%s" (also "%ls",
// "%ws") takes a wide string (const char16_t*, a wchar_t* on Windows); "%hs"
// and "%S" take a narrow string; a null string is written as "(null)".
// Numbers are formatted as the C library's narrow snprintf formats them. "%n" is never
// honoured: its pointer argument is consumed and nothing is written through
// it. An unknown conversion is copied to the output as it stands and reads no
// argument (not even for a '*'); so is a lone '%' or a spec cut short at the
// end of the format.
//
// Details: "%c" (also "%lc", "%wc") takes an int holding one UTF-16 unit; "%hc"
// and "%C" a narrow char (a byte above 0x7F becomes U+FFFD). Narrow strings
// are UTF-8, invalid bytes become U+FFFD. Width and precision of strings count
// UTF-16 units of output; width pads with spaces ('-': on the right). A
// precision never reads a wide string past its units; on a narrow string it
// leaves out a code point that would not fit whole. A null string is "(null)",
// cut by the precision like any other. I is the size of a pointer, I32 and I64
// fixed sizes; L on an integer conversion means long long.
//
// formatWideV allocates nothing: text runs are copied in bulk, plain integer
// conversions (no flags, width or precision) are written directly, and other
// numbers are formatted by snprintf straight into the free end of the output
// buffer.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// Formats into out, which holds capacity units including the terminating
// zero; longer output is cut (truncation is not an error). Answers the
// number of units written, terminator excluded. capacity 0 writes nothing.
// The cut is by units (it may fall between the halves of a surrogate pair).
size_t formatWideV(char16_t* out, size_t capacity, const char16_t* format, va_list args);
size_t formatWide(char16_t* out, size_t capacity, const char16_t* format, ...);

// The same into a string, cut at maxLength units.
std::u16string formatWideString(size_t maxLength, const char16_t* format, ...);
