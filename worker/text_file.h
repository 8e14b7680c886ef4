// text_file.h - whole UTF-8 text files, read back as UTF-16.
#pragma once

#include <string>

namespace draxel {

bool readTextFile(const std::u16string& path, std::u16string& out);

}  // namespace draxel
