/* The system's loader, one small file per platform. */
#ifndef CONSUMER_LOADER_H
#define CONSUMER_LOADER_H

/* The library at path, or NULL after printing the loader's reason. */
void* openLibrary(const char* path);
/* The export's address, or NULL. */
void* exportOf(void* library, const char* name);

#endif
