// wide_format.h - printf-style formatting of UTF-16 text, and of UTF-8 text.
//
// The C library's wide printf works on 32-bit wchar_t on POSIX and cannot
// format our UTF-16 text, so Veskin has its own formatter, the same on every
// platform. Narrow (UTF-8) formats go through the same formatter rather than
// the C library's printf: the libraries of the two builds write some
// conversions differently, and their "%n" writes memory. Conversions: d i u x X o c s p f F e E g G a A and %%, with the
// flags - + space # 0, width and precision (also as *), and the length
// modifiers hh h l ll j z t L and Windows' I I32 I64. "%s" (also "%ls",
// "%ws") takes a wide string (const char16_t*, a wchar_t* on Windows); "%hs"
// and "%S" take a narrow string; a null string is written as "(null)".
// Integers are written as C defines them, with every flag ("% u" gives no
// blank, "%#.0o" of 0 gives "0"); finite floating-point values as the C
// library's narrow snprintf formats them, infinities and NaNs with their sign
// ("-nan"); "%p" as upper-case hexadecimal with all the digits of a pointer
// (the Windows form). "%n" is never honoured: its pointer argument is
// consumed and nothing is written through it. A character conversion of 0
// ends the text there. An unknown conversion is copied to the output as it stands and reads no
// argument (not even for a '*'); so is a lone '%' or a spec cut short at the
// end of the format.
//
// Details: "%c" (also "%lc", "%wc") takes an int holding one UTF-16 unit or a
// code point (one beyond U+FFFF gives its surrogate pair); "%hc" and "%C" a
// narrow char (a byte above 0x7F becomes U+FFFD). Narrow strings are UTF-8,
// decoded by the string conversion's own converter (platform::utf8ToUtf16). Width and precision of strings count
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
std::u16string formatWideStringV(size_t maxLength, const char16_t* format, va_list args);

// Narrow formats: the same conversions over UTF-8 bytes. "%s" "%hs" "%c" "%hc"
// take narrow text and bytes, copied as they are (a precision or the cut
// counts bytes and may split a sequence, as the C library's does); "%ls"
// "%ws" "%S" and "%lc" "%wc" "%C" take wide text or a code point, written as
// UTF-8 (a precision never splits a character). No argument is ever written.
size_t formatNarrowV(char* out, size_t capacity, const char* format, va_list args);
std::string formatNarrowStringV(size_t maxLength, const char* format, va_list args);
