/*
 * Loads a library with LoadLibraryA, printing the system's error code on failure, and finds
 * exports with GetProcAddress.
 */
#include <windows.h>
#include <stdio.h>

#include "consumer_loader.h"

void* openLibrary(const char* path) {
  HMODULE library = LoadLibraryA(path);
  if (library == NULL) fprintf(stderr, "consumer_loader: cannot load %s (error %lu)\n", path, GetLastError());
  return (void*)library;
}

void* exportOf(void* library, const char* name) { return (void*)GetProcAddress((HMODULE)library, name); }
