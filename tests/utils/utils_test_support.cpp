/*
 * Turns a portable test path into the platform's form one unit at a time; only a leading R is
 * special, so "R/a" gives "C:\a" or "/a".
 */
#include "utils/utils_test_support.h"

#include "platform/platform.h"

namespace utils_tests {

std::u16string nativePath(const std::u16string& text) {
  const char16_t sep = platform::pathSeparator();
  std::u16string out;
  size_t i = 0;
  if (!text.empty() && text[0] == u'R') {
    out = sep == u'\\' ? u"C:" : u"";
    i = 1;
  }
  for (; i < text.size(); ++i) out += text[i] == u'/' ? sep : text[i];
  return out;
}

}  // namespace utils_tests
