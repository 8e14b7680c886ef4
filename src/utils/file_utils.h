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

// The rule for a folder whose contents decide what a process running as
// root loads or deletes (the worker library's folder, the worker's state
// folder): every level of the path, from the root down, is a folder (not a
// link) owned by root or the running user and writable by no one else
// (platform::ownFolder). A level above the last may instead be a sticky
// folder of the system's (/tmp): there only an entry's owner can rename or
// remove it, so the level below, checked in turn, stays the user's. False
// with the first level that breaks the rule in offending; a relative path
// fails as a whole. With missingTail, levels not there yet end the check
// with true (they are the caller's to make, and to check once made).
bool ownFolderPath(const std::u16string& folder, std::u16string& offending, bool missingTail = false);
// The words of the rule, for the records that name a refused folder.
extern const char16_t* const kOwnFolderRule;

// Replaces the file with the text as UTF-8 (no byte-order mark), flushed.
bool writeTextFile(const std::u16string& path, const std::u16string& text);
// The file version "%d.%d.%d.%d" of an executable's version resource.
bool getFileVersion(const std::u16string& path, std::u16string& out);
