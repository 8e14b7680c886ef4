// install_request.h - the request document that goes to the worker for
// "install" and "update".
#pragma once

#include <string>

// What goes to the worker.
struct InstallRequest {
  std::u16string document;
  // Set when a slot text that would go into the document holds a character
  // that XML 1.0 does not allow: the element it was meant for
  // ("InstallDir", "InstallLanguage"). The request is then refused and the
  // document is empty.
  const char16_t* refusedElement = nullptr;
};

// Makes sure the payload has /DriverInfo/RequestInfo, adds InstallDir and
// InstallLanguage there from the two slots when they are given and absent,
// always adds deleteUserPreferences "false", and answers the serialised
// document. A payload that does not load as XML (a DTD included) is answered
// as it came; a null payload gives the empty text. Never throws.
//
// A slot text is never changed to fit: a folder with a character replaced
// would name another folder. Such a request is refused instead.
InstallRequest buildInstallRequest(const char16_t* payload, const char16_t* installDir,
                                   const char16_t* installLanguage) noexcept;
