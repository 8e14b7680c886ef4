// system_info.h - what the log header says about the system and the user.
#pragma once

#include <cstdint>
#include <string>

struct OSVersion {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t servicePack = 0;
};

bool getOSVersion(OSVersion& out);
bool getOSName(const OSVersion& version, std::u16string& out);
bool getOSVersionString(const OSVersion& version, std::u16string& out);
bool getOSBuildNumber(std::u16string& out);
int getOSBitness();
std::u16string getLanguagePreference();
bool getLocaleCode(std::u16string& out);

// The pure tables behind getOSName and getLocaleCode.
std::u16string osNameForVersion(const OSVersion& version);
std::u16string localeCodeForLanguages(uint16_t uiLanguage, uint16_t userLanguage);
