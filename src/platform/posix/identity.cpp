// Who runs the process, and the system's random source, on POSIX.
#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_support.h"

namespace platform {

UserIdentity currentUser() {
  const uid_t uid = ::getuid();
  UserIdentity user;
  user.id = posix::widen(std::to_string(uid));
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 4096);
  passwd entry;
  passwd* found = nullptr;
  // A user without an entry (a container's numeric uid) keeps an empty name.
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found != nullptr && found->pw_name != nullptr) user.name = posix::widen(found->pw_name);
  return user;
}

bool randomBytes(void* bytes, size_t count) {
  unsigned char* out = static_cast<unsigned char*>(bytes);
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::getrandom(out + done, count - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::memset(bytes, 0, count);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace platform
