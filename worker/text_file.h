// text_file.h - whole text files read back as UTF-16: UTF-8 with or without
// a byte-order mark, and UTF-16 (little or big endian) with one, as Windows
// editors save them.
#pragma once

#include <cstdint>
#include <string>

namespace draxel {

// Decodes the bytes of a text file by its byte-order mark (UTF-8 without
// one). False for UTF-16 of an odd length.
bool decodeText(const std::string& bytes, std::u16string& out);

// Reads at most limit bytes: a document a user names is refused beyond
// 16 MiB; the worker's own records are read whatever their size (what it
// wrote, it reads back).
constexpr uint64_t kDocumentLimit = 16u << 20;
constexpr uint64_t kNoLimit = ~uint64_t(0);
bool readTextFile(const std::u16string& path, std::u16string& out, uint64_t limit = kDocumentLimit);

// Writes one of the worker's records (manifest, pending and retry records,
// last-failed, the lock holder's note) as UTF-8: into a fresh file beside
// it that only its owner may open from the moment it exists (POSIX 0600;
// Windows SYSTEM, the Administrators and the owner), then renamed into
// place, so that a crash leaves the old record whole and no link, second
// name or looser mode of whatever was at either name is ever written
// through or kept.
bool writeRecordFile(const std::u16string& path, const std::u16string& text);

}  // namespace draxel
