// utils_test_support.h - what the utility tests need to know per platform.
#pragma once

#include <string>

namespace utils_tests {

// The file name of the sample library built next to the tests.
extern const char16_t* const kSampleLibraryName;

// Stores (or, with nullptr, removes) the user's language preference in the
// platform's real settings store.
void storeLanguagePreference(const char16_t* value);

// "R/a/b" in the platform's form: '/' becomes the separator and a leading R
// the root of an absolute path ("C:" on Windows, nothing on POSIX).
std::u16string nativePath(const std::u16string& text);

}  // namespace utils_tests
