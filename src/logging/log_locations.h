// log_locations.h - where a log file lives and the switch files that a
// support person drops into well-known folders.
//
// In the temporary folder: <fileName>.trace / <fileName>.debug and
// pym.trace / pym.debug lower the threshold (first found wins, in that
// order). In the log folder: a pym.trace holding exactly "keeplogs" keeps
// old backups from being deleted.
#pragma once

#include <string>

#include "logging/abstract_logger.h"

namespace ostrel {

// Fixed name of the session's log file.
constexpr const char16_t* kInstallLogName = u"Install.log";

// The threshold that the switch files choose for a target of fileName.
LogLevel thresholdFromSwitchFiles(const std::u16string& fileName);

// The "keeplogs" switch of the folder of logPath.
std::u16string keepLogsSwitchPath(const std::u16string& logPath);
bool keepLogsSwitchSet(const std::u16string& logPath);

// <temporary folder>Fennick<sep>Quen, the folder used when none is given.
bool defaultLogFolder(std::u16string& out);
// Makes that stand-in folder (Fennick, then Quen) one level at a time,
// each checked to be this user's own before the next is made in it.
bool makeOwnFolders(const std::u16string& folder);

}  // namespace ostrel
