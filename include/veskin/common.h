/* common.h - the types shared by every boundary of Veskin: the wide
 * character of the texts that cross it, the export macro, and the log
 * callback that the library hands to the worker library. Plain C. */
#ifndef VESKIN_COMMON_H
#define VESKIN_COMMON_H

#include <stdint.h>

#ifdef _WIN32
#include <wchar.h>
/* UTF-16 text: wchar_t is 16 bits wide on Windows. */
typedef wchar_t VeskinChar;
/* A text literal of VeskinChar units: VESKIN_TEXT("install"). */
#define VESKIN_TEXT(text) L##text
#define VESKIN_EXPORT __declspec(dllexport)
#define VESKIN_IMPORT __declspec(dllimport)
#else
#ifndef __cplusplus
#include <uchar.h>
#endif
/* UTF-16 text: char16_t, since wchar_t is 32 bits wide here. */
typedef char16_t VeskinChar;
#define VESKIN_TEXT(text) u##text
#define VESKIN_EXPORT __attribute__((visibility("default")))
#define VESKIN_IMPORT
#endif

#ifdef VESKIN_BUILDING
#define VESKIN_API VESKIN_EXPORT
#else
#define VESKIN_API VESKIN_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Log levels: a larger value is more severe. */
enum {
  VESKIN_LOG_TRACE = 10,
  VESKIN_LOG_DEBUG = 20,
  VESKIN_LOG_INFO = 30,
  VESKIN_LOG_WARN = 40,
  VESKIN_LOG_ERROR = 50,
  VESKIN_LOG_FATAL = 60,
  VESKIN_LOG_NONE = 70
};

/* The log callback: level, module tag, component tag, two further texts and
 * a wide printf-style format ("%s" takes a wide string) with its arguments.
 * Answers 0 when the message was taken, 1 when no session log exists. */
typedef int32_t (*VeskinLogCallback)(int32_t level, const VeskinChar* module, const VeskinChar* component,
                                     const VeskinChar* text4, const VeskinChar* text5,
                                     const VeskinChar* format, ...);

#ifdef __cplusplus
}
#endif

#endif /* VESKIN_COMMON_H */
