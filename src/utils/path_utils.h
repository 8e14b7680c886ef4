// path_utils.h - the path helpers of the log targets.
//
// Every operation that works in the system's 260-character path buffer
// refuses a path of 260 characters or more. Each in/out path stays
// unchanged when the operation answers false. Nothing is reported.
#pragma once

#include <string>

bool fileExists(const std::u16string& path);
bool joinPath(std::u16string& base, const std::u16string& more);
bool removeExtension(std::u16string& path);
bool addExtension(std::u16string& path, const std::u16string& ext);
bool renameExtension(std::u16string& path, const std::u16string& ext);
bool removeFileSpec(std::u16string& path);
// Everything from the last dot anywhere in the path, the dot included.
bool getExtension(const std::u16string& path, std::u16string& out);
bool getFileName(const std::u16string& path, std::u16string& out);
