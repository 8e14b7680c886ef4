// pe_image.h - writes a minimal Windows DLL image whose only content is a
// version resource, so that file-version reading can be tested on any
// platform without a resource compiler.
#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

// The four words of the file version, most significant first.
std::string versionedImage(uint16_t a, uint16_t b, uint16_t c, uint16_t d);

}  // namespace testing_support
