// product.h - what the worker reads from the documents it receives: the
// product description inside an install request, a bare product name, and
// the update description file. The format is set out in worker/README.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace draxel {

struct LaunchCommand {
  std::u16string program;  // relative to the install folder, or absolute
  std::vector<std::u16string> arguments;
};

struct ProductDescription {
  std::u16string name;
  std::u16string version;
  std::u16string payload;  // folder whose contents are installed
  std::u16string installDir;
  std::u16string installLanguage;
  bool deleteUserPreferences = false;
  // RequestInfo/AllowDowngrade true: the request may replace an installed
  // version by a lower one (veskin-host --allow-downgrade).
  bool allowDowngrade = false;
  std::vector<std::u16string> blockingProcesses;
  LaunchCommand launch;
  std::u16string updateDescription;  // path of the update description file
  uint32_t copyPaceMs = 0;           // pause after each file (rehearsals of cancel)
  // Payload files (relative, '/' between parts) that keep their set-user-ID
  // and set-group-ID bits, and those that stay writable by group and others
  // as the payload has them. Every other file loses both.
  std::vector<std::u16string> setIdFiles;
  std::vector<std::u16string> sharedWritableFiles;
  // The install folder may belong to another user or be writable by others
  // (SharedInstallDir true): the author of the description accepts that
  // others may change what is installed there.
  bool sharedInstallDir = false;
};

struct UpdateDescription {
  std::u16string version;
  std::u16string notes;
};

// Reads an install request document. False, with the reason in error, when
// an element the install needs is missing or a value is unusable.
bool readInstallRequest(const std::u16string& document, ProductDescription& out, std::u16string& error);

// The request with InstallDir set to installDir when it names none (an
// update into the folder of the installed product); else as it is.
std::u16string withInstallDir(const std::u16string& request, const std::u16string& installDir);

// The request with RequestInfo/AllowDowngrade true (veskin-host
// --allow-downgrade); as it is when it cannot be read.
std::u16string withAllowDowngrade(const std::u16string& request);

// The product a payload names: a bare product name, or a document with
// "/DriverInfo/Product/Name". Empty when neither gives a usable name.
std::u16string productNameOf(const std::u16string& payload);

// The version a document payload names ("/DriverInfo/Product/Version"),
// trimmed; empty for a bare name or a document that names none.
std::u16string productVersionOf(const std::u16string& payload);

// False when there is no such file or it is no update description; problem,
// when given, then says why when the file is there (a Version that is not
// dotted numbers, say).
bool readUpdateDescription(const std::u16string& path, UpdateDescription& out, std::u16string* problem = nullptr);

// A product name doubles as a file name in the worker's state folder: letters,
// digits, blank, '.', '_' and '-', at most 64, not starting with '.'.
bool isUsableName(const std::u16string& name);

// A version is dotted numbers: digits separated by single dots ("1.0",
// "2.10.3"), nothing else.
bool isDottedVersion(const std::u16string& version);

// Compares dotted versions number by number ("1.10" > "1.9", numbers of any
// length); a missing part counts as 0, so "1.0" equals "1". Negative, zero
// or positive.
int compareVersions(const std::u16string& a, const std::u16string& b);

}  // namespace draxel
