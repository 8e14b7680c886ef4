// The names and error texts of the utilities' reports on POSIX: the call
// that fails and the C library's text for its errno.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/platform.h"

namespace platform {

namespace {

// strerror_r comes in two forms: the GNU one answers the text (which need
// not be in the buffer), the XSI one fills the buffer and answers 0.
[[maybe_unused]] const char* resolve(const char* answer, const char*) { return answer; }
[[maybe_unused]] const char* resolve(int answer, const char* buffer) { return answer == 0 ? buffer : nullptr; }

}  // namespace

const char16_t* systemCallName(SystemCall call) {
  switch (call) {
    case SystemCall::CreateFolderTree:
      return u"mkdir";
  }
  return u"";
}

std::u16string errorText(uint32_t code) {
  std::string text = std::to_string(code);
  // The two folder answers that both platforms share are Windows codes.
  const int error = code == kErrorAlreadyExists || code == kErrorFileExists ? EEXIST : static_cast<int>(code);
  char buffer[256] = {};
  // strerror_r in its GNU form answers the text (maybe not in buffer);
  // the XSI form fills buffer. Both are handled by looking at the answer.
  const auto answer = strerror_r(error, buffer, sizeof buffer);
  const char* message = resolve(answer, buffer);
  if (message != nullptr && *message != '\0') text += std::string(" (") + message + ")";
  std::u16string out(text.size(), u'\0');
  const int length = utf8ToUtf16(text.data(), static_cast<int>(text.size()), &out[0], static_cast<int>(out.size()));
  out.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return out;
}

}  // namespace platform
