#include "logging/log_rotation.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "logging/log_locations.h"
#include "utils/date_time.h"
#include "utils/path_utils.h"
#include "utils/string_utils.h"

namespace ostrel {

uint64_t rotationLimit(LogLevel threshold) {
  constexpr uint64_t kMiB = 1048576;
  switch (threshold) {
    case kTrace: return 50 * kMiB;
    case kDebug: return 20 * kMiB;
    default: return 10 * kMiB;
  }
}

std::u16string backupNameAt(const std::u16string& path, const std::u16string& dateTime, unsigned sequence) {
  std::u16string name = path;
  removeExtension(name);
  name += u' ';
  name += dateTime;
  if (sequence > 1) {
    name += u'_';
    name += static_cast<char16_t>(u'0' + sequence / 10 % 10);
    name += static_cast<char16_t>(u'0' + sequence % 10);
  }
  std::u16string extension;
  if (getExtension(path, extension)) addExtension(name, extension);
  return name;
}

std::u16string rotationCopyPath(const std::u16string& logPath) { return logPath + u".rotating"; }

bool makeBackupName(const std::u16string& path, std::u16string& out) {
  std::u16string dateTime;
  if (!getDateTimeString(dateTime)) return false;
  out = backupNameAt(path, dateTime);
  return true;
}

bool isOwnLogFile(const std::u16string& name, const std::u16string& base, const std::u16string& extension) {
  if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) return name == base + extension;
  const char16_t next = name[base.size()];
  if (next == u'_') return true;
  if (next == u' ') {
    return name.size() >= base.size() + 1 + extension.size() &&
           name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
  }
  return name.size() == base.size() + extension.size() && name.compare(base.size(), extension.size(), extension) == 0;
}

CleanUpPlan planCleanUp(const std::u16string& folder, const std::vector<std::u16string>& names,
                        const std::u16string& base, const std::u16string& extension, const std::u16string& today,
                        const std::u16string& yesterday, const std::u16string& newest, size_t kept) {
  const std::u16string todayPrefix = base + u" " + today;
  const std::u16string yesterdayPrefix = base + u" " + yesterday;
  const std::u16string ownName = base + extension;
  auto full = [&](const std::u16string& name) {
    std::u16string path = folder;
    path += platform::pathSeparator();
    path += name;
    return path;
  };
  auto startsWith = [](const std::u16string& text, const std::u16string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
  };
  CleanUpPlan plan;
  std::vector<std::u16string> candidates;
  for (const std::u16string& name : names) {
    if (!isOwnLogFile(name, base, extension)) continue;
    // The backup just made is one whatever its date: the clock may have
    // been set back across midnight since its name was taken.
    if (startsWith(name, todayPrefix) || startsWith(name, yesterdayPrefix) || name == ownName ||
        (!newest.empty() && name == newest)) {
      candidates.push_back(full(name));
    } else {
      plan.deleteNow.push_back(full(name));
    }
  }
  // Dates are not zero-padded, so this is text order: the 9th sorts after
  // the 10th. The live log sorts after its dated backups ('.' > ' ').
  std::stable_sort(candidates.begin(), candidates.end());
  // The names sort as the clock ran: set back (or on the 10th, after the
  // 9th), the backup just made would sort first and go at once, with the
  // records it was made to keep.
  auto moveToEnd = [&](const std::u16string& path) {
    const auto it = std::find(candidates.begin(), candidates.end(), path);
    if (it != candidates.end()) std::rotate(it, it + 1, candidates.end());
  };
  if (!newest.empty() && newest != ownName) {
    moveToEnd(full(newest));
    moveToEnd(full(ownName));
  }
  if (candidates.size() > kept) {
    plan.deleteOld.assign(candidates.begin(), candidates.end() - static_cast<std::ptrdiff_t>(kept));
  }
  return plan;
}

// ---- The journal of a rotation under way -----------------------------------

namespace {
constexpr char kJournalMagic[8] = {'V', 'K', 'R', 'O', 'T', 'J', '0', '1'};
// The journal's fixed part: the magic, six 64-bit fields and the name's
// length in UTF-16 units; then the name, then the checksum of all before.
constexpr size_t kJournalFixed = sizeof kJournalMagic + 6 * 8 + 4;
constexpr size_t kFingerprintBytes = 4096;

uint64_t fnv1a(const void* data, size_t size, uint64_t hash = 14695981039346656037ull) {
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (size_t k = 0; k < size; ++k) {
    hash ^= bytes[k];
    hash *= 1099511628211ull;
  }
  return hash;
}

void put64(std::string& out, uint64_t value) {
  for (int k = 0; k < 8; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
}

uint64_t get64(const std::string& in, size_t at) {
  uint64_t value = 0;
  for (int k = 7; k >= 0; --k) value = (value << 8) | static_cast<unsigned char>(in[at + static_cast<size_t>(k)]);
  return value;
}
}  // namespace

std::u16string rotationJournalPath(const std::u16string& logPath) {
  const size_t cut = logPath.rfind(platform::pathSeparator());
  if (cut == std::u16string::npos) return u"." + logPath + u".rotation";
  return logPath.substr(0, cut + 1) + u"." + logPath.substr(cut + 1) + u".rotation";
}

std::string encodeRotationJournal(const RotationJournal& journal) {
  std::string out(kJournalMagic, sizeof kJournalMagic);
  put64(out, journal.log.device);
  put64(out, journal.log.index);
  put64(out, journal.copy.device);
  put64(out, journal.copy.index);
  put64(out, journal.length);
  put64(out, journal.fingerprint);
  const uint32_t units = static_cast<uint32_t>(journal.backup.size());
  for (int k = 0; k < 4; ++k) out += static_cast<char>((units >> (8 * k)) & 0xFF);
  for (char16_t c : journal.backup) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  put64(out, fnv1a(out.data(), out.size()));
  return out;
}

bool decodeRotationJournal(const std::string& bytes, RotationJournal& out) {
  if (bytes.size() < kJournalFixed + 8 || std::memcmp(bytes.data(), kJournalMagic, sizeof kJournalMagic) != 0) {
    return false;
  }
  uint32_t units = 0;
  for (int k = 3; k >= 0; --k) units = (units << 8) | static_cast<unsigned char>(bytes[kJournalFixed - 4 + static_cast<size_t>(k)]);
  if (units == 0 || bytes.size() != kJournalFixed + 2 * static_cast<size_t>(units) + 8) return false;
  const size_t body = bytes.size() - 8;
  if (get64(bytes, body) != fnv1a(bytes.data(), body)) return false;
  size_t at = sizeof kJournalMagic;
  out.log.device = get64(bytes, at);
  out.log.index = get64(bytes, at + 8);
  out.copy.device = get64(bytes, at + 16);
  out.copy.index = get64(bytes, at + 24);
  out.length = get64(bytes, at + 32);
  out.fingerprint = get64(bytes, at + 40);
  out.backup.clear();
  for (size_t k = 0; k < units; ++k) {
    const size_t p = kJournalFixed + 2 * k;
    out.backup += static_cast<char16_t>(static_cast<unsigned char>(bytes[p]) |
                                        (static_cast<unsigned char>(bytes[p + 1]) << 8));
  }
  return true;
}

bool rotationFingerprint(platform::File& file, uint64_t length, uint64_t& out) {
  const uint64_t from = length > kFingerprintBytes ? length - kFingerprintBytes : 0;
  char buffer[kFingerprintBytes];
  const size_t want = static_cast<size_t>(length - from);
  size_t have = 0;
  while (have < want) {
    const long long got = file.readAt(from + have, buffer + have, want - have);
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  out = fnv1a(buffer, want, fnv1a(&length, sizeof length));
  return true;
}

}  // namespace ostrel
