// file_utils.h - the maker's known folders, folder trees, whole-file writing
// and executable versions (component "FileUtils").
//
// Folder paths never end with a separator. Out-parameters stay unchanged on
// failure. Folder and file failures are reported at ERROR through the log
// sink; the folder look-ups and appendPath fail silently.
#pragma once

#include <string>

bool getFolderPath(int csidl, std::u16string& out);
// <common program files>\Corvane
bool getCommonFilesMakerFolder(std::u16string& out);
// <common application data>\Corvane
bool getProgramDataMakerFolder(std::u16string& out);
// <program files>\Corvane\Corvane Fennick
bool getAppInstallFolder(std::u16string& out);
// Joins one component with the shell's rule; refuses an empty base or component.
bool appendPath(std::u16string& base, const std::u16string& more);
// True when the path is a folder afterwards.
bool createDirectoryTree(const std::u16string& path);

// Replaces the file with the text as UTF-8 (no byte-order mark), flushed.
bool writeTextFile(const std::u16string& path, const std::u16string& text);
// The file version "%d.%d.%d.%d" of an executable's version resource.
bool getFileVersion(const std::u16string& path, std::u16string& out);
