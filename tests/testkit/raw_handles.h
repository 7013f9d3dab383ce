// Raw write opens on the shared handles, which the program itself never
// makes (every file it writes is a save): for tests of the positioned reads
// and writes on a file that is not cut.
#pragma once

#include "runtime/files.h"

#include <string>

namespace morvex::testkit {

// Opens `path` on `h` for raw writes, or for reads and writes: a missing
// file is created, an existing one is not cut. Throws RtError 55 when `h`
// is open, or the system's failure.
void openWrite(FileHandles& files, int h, const std::string& path);
void openReadWrite(FileHandles& files, int h, const std::string& path);

}  // namespace morvex::testkit
