// install_request.h - the request document that goes to the worker for
// "install" and "update".
#pragma once

#include <string>

// Makes sure the payload has /DriverInfo/RequestInfo, adds InstallDir and
// InstallLanguage there from the two slots when they are given and absent,
// always adds deleteUserPreferences "false", and answers the serialised
// document. A payload that does not load as XML (a DTD included) is answered
// as it came; a null payload gives the empty text. Never throws.
std::u16string buildInstallRequest(const char16_t* payload, const char16_t* installDir,
                                   const char16_t* installLanguage) noexcept;
