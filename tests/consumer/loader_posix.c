/*
 * Opens a library with dlopen, where RTLD_NOW makes unresolved symbols fail at once, and finds
 * exports with dlsym.
 */
#include <dlfcn.h>
#include <stdio.h>

#include "consumer_loader.h"

void* openLibrary(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) fprintf(stderr, "consumer_loader: %s\n", dlerror());
  return library;
}

void* exportOf(void* library, const char* name) { return dlsym(library, name); }
