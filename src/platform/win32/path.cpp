// The shell's own path rules.
#include <vector>

#include "platform/platform.h"
#include "platform/win32/windows_support.h"

namespace platform {
namespace {

// The shell functions work in place in a buffer of at least MAX_PATH.
std::vector<wchar_t> buffer(const std::u16string& path, size_t extra = 0) {
  // The larger of MAX_PATH and the text plus extra and terminator, plus one: 300 units with 5
  // extra give 307. The zero fill ends the string, since the copy writes no terminator.
  std::vector<wchar_t> b(std::max<size_t>(MAX_PATH, path.size() + extra + 1) + 1, L'\0');
  std::copy(path.begin(), path.end(), b.begin());
  return b;
}

std::u16string text(const std::vector<wchar_t>& b) { return win32::u(b.data()); }

}  // namespace

char16_t pathSeparator() { return u'\\'; }

bool pathAppend(std::u16string& path, const std::u16string& more) {
  std::vector<wchar_t> b = buffer(path, more.size() + 11);
  // The caller's path is assigned only after success, so a failure leaves it as it was.
  if (!PathAppendW(b.data(), win32::w(more))) return false;
  path = text(b);
  return true;
}

void pathRemoveExtension(std::u16string& path) {
  std::vector<wchar_t> b = buffer(path);
  PathRemoveExtensionW(b.data());
  path = text(b);
}

bool pathAddExtension(std::u16string& path, const std::u16string& ext) {
  std::vector<wchar_t> b = buffer(path, ext.size());
  // A name that already has an extension is not given a second one, and the result is false.
  if (!PathAddExtensionW(b.data(), win32::w(ext))) return false;
  path = text(b);
  return true;
}

bool pathRenameExtension(std::u16string& path, const std::u16string& ext) {
  std::vector<wchar_t> b = buffer(path, ext.size());
  // Replaces an extension, or appends one where there is none: "a.txt" with ".log" becomes
  // "a.log".
  if (!PathRenameExtensionW(b.data(), win32::w(ext))) return false;
  path = text(b);
  return true;
}

bool pathRemoveFileSpec(std::u16string& path) {
  std::vector<wchar_t> b = buffer(path);
  if (!PathRemoveFileSpecW(b.data())) return false;
  path = text(b);
  return true;
}

size_t pathFindFileName(const std::u16string& path) {
  const wchar_t* start = win32::w(path);
  // The shell returns a pointer into the same text, so the difference is an offset: 7 for
  // "C:\dir\a.txt".
  return static_cast<size_t>(PathFindFileNameW(start) - start);
}

bool pathIsFileSpec(const std::u16string& path) { return PathIsFileSpecW(win32::w(path)) != FALSE; }

bool pathIsRelative(const std::u16string& path) { return path.empty() || PathIsRelativeW(win32::w(path)) != FALSE; }

}  // namespace platform
