// records.h - the records every log benchmark sends: "Copying file %d of %d:
// %s (%d bytes)" with one of a few installed paths. Free of the library, so
// that the writers built apart from it (the header-only spdlog writer) send
// exactly the same records.
#pragma once

namespace bench {

// Record n's path (UTF-8 and UTF-16) and byte count.
const char* recordPath(int n);
const char16_t* recordPathWide(int n);
int recordBytes(int n);

}  // namespace bench
