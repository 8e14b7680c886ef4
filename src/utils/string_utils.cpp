/*
 * Converts text between UTF-16 and UTF-8 in two passes: the first call asks for the size, the
 * second fills a buffer of that size plus one spare unit. The result is copied to the caller's
 * string only after the second call succeeds. Input is read up to its first zero, so a zero inside
 * a string object cuts the text there. The two formatters at the end work in fixed stack buffers
 * instead.
 */
#include "utils/string_utils.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/platform.h"
#include "utils/log_sink.h"
#include "utils/wide_format.h"

namespace {
constexpr const char16_t* kComponent = u"StringUtils";
constexpr int32_t kWarn = 40;

// Byte count of n + 1 wide units, refused when it would not fit 32 bits.
bool wideBufferFits(int units) {
  // The ULL widens the sum, so the largest int cannot overflow: 2147483647 needs 4294967296 bytes,
  // one over the limit, and is refused. A size of -1 would wrap to 0 and pass, so callers must
  // rule out negative sizes themselves.
  return static_cast<uint64_t>(units + 1ULL) * sizeof(char16_t) <= UINT32_MAX;
}
}  // namespace

bool nativeToUTF8(const char16_t* text, std::string& out) {
  if (text == nullptr) return false;
  // Length -1 makes the count include the terminating zero: "abc" gives 4. Empty text therefore
  // gives 1, not 0, and converts successfully to an empty string.
  const int size = platform::utf16ToUtf8(text, -1, nullptr, 0);
  // Owned, so that a failing assign (no memory) does not leak it.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(size) + 1]);
  if (buffer == nullptr) {
    logsink::report(kWarn, kComponent, u"Error allocating memory while converting Native string to UTF8 string");
    return false;
  }
  const int written = platform::utf16ToUtf8(text, -1, buffer.get(), size + 1);
  if (written > 0) {
    buffer[size] = '\0';
    out.assign(buffer.get());
    return true;
  }
  // Fetched before the report, whose own work may change the thread's last error.
  const uint32_t error = platform::lastError();
  logsink::report(kWarn, kComponent, u"Failed to convert WideCharToMultiByte. ErrorCode::%d", static_cast<int>(error));
  return false;
}

bool utf8ToNative(const char* text, std::u16string& out) {
  if (text == nullptr) return false;
  const int size = platform::utf8ToUtf16(text, -1, nullptr, 0);
  std::unique_ptr<char16_t[]> buffer;
  // A negative or oversized count skips the allocation and leaves the buffer null, so it ends in
  // the same report as a lack of memory.
  if (size >= 0 && wideBufferFits(size)) buffer.reset(new (std::nothrow) char16_t[static_cast<size_t>(size) + 1]);
  if (buffer == nullptr) {
    logsink::report(kWarn, kComponent, u"Error allocating memory while converting UTF8 string to Native string");
    return false;
  }
  const int written = platform::utf8ToUtf16(text, -1, buffer.get(), size);
  if (written < 1) {
    const uint32_t error = platform::lastError();
    logsink::report(kWarn, kComponent, u"Failed to convert MultiByteToWideChar. ErrorCode::%d",
                    static_cast<int>(error));
    return false;
  }
  // The capacity passed above was size, which keeps this last unit free; the write stays inside
  // the size + 1 units allocated.
  buffer[size] = u'\0';
  out.assign(buffer.get());
  return true;
}

bool wideToUTF8(const std::u16string& text, std::string& out) {
  const int size = platform::utf16ToUtf8(text.c_str(), -1, nullptr, 0);
  // An allocation failure escapes here as std::bad_alloc, as callers expect.
  std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(size) + 1]);
  // Failure is told by this count alone: a success writes at least the terminating zero, so
  // anything below 1 means nothing was converted.
  const int written = platform::utf16ToUtf8(text.c_str(), -1, buffer.get(), size + 1);
  if (written < 1) {
    return false;
  }
  buffer[size] = '\0';
  out.assign(buffer.get());
  return true;
}

bool utf8ToWide(const std::string& text, std::u16string& out) {
  const int size = platform::utf8ToUtf16(text.c_str(), -1, nullptr, 0);
  // Zero means the sizing call failed, since even empty text counts its terminator. Checking the
  // sign first also keeps negative values away from wideBufferFits.
  if (size <= 0 || !wideBufferFits(size)) return false;
  std::unique_ptr<char16_t[]> buffer(new (std::nothrow) char16_t[static_cast<size_t>(size) + 1]);
  if (buffer == nullptr) return false;
  const int written = platform::utf8ToUtf16(text.c_str(), -1, buffer.get(), size);
  if (written <= 0) {
    return false;
  }
  buffer[size] = u'\0';
  out.assign(buffer.get());
  return true;
}

std::u16string intToWString(int value) {
  char16_t buffer[256];
  formatWide(buffer, 256, u"%d", value);
  return buffer;
}

std::string formatNarrow(const char* format, ...) {
  // The library's own formatter, not the C library's: no format can write
  // memory, and both builds give the same text.
  char buffer[4096];
  va_list args;
  // The format is taken as a pointer because va_start needs a last named parameter that is not a
  // reference.
  va_start(args, format);
  formatNarrowV(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}
