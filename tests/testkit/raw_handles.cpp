/*
 * Opens files straight onto handle slots of a FileHandles table for tests that need write handles,
 * creating a missing file without cutting an existing one.
 */
#include "testkit/raw_handles.h"

#include "platform/errors.h"

#include <cerrno>
#include <fcntl.h>

namespace morvex::testkit {

namespace {
void openRaw(FileHandles& files, int h, const std::string& path, int flags, HandleMode mode)
{
    // Checked before the open, so a taken slot leaves no descriptor behind.
    files.table().checkFree(h);
    const int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        throw errnoError(errno, path);
    Handle f;
    f.fd = fd;
    f.mode = mode;
    f.path = path;
    files.table().add(h, std::move(f));
}
}  // namespace

void openWrite(FileHandles& files, int h, const std::string& path)
{
    openRaw(files, h, path, O_WRONLY, HandleMode::Write);
}

void openReadWrite(FileHandles& files, int h, const std::string& path)
{
    openRaw(files, h, path, O_RDWR, HandleMode::ReadWrite);
}

}  // namespace morvex::testkit
