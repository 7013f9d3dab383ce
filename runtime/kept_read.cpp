/*
 * Holds at most one closed read descriptor while users_ is above zero. keep replaces it, take
 * hands it back only for the same path and an unchanged file, and drop closes it.
 */
#include "runtime/kept_read.h"

#include <unistd.h>
#include <utility>

namespace morvex {

void KeptRead::stop() noexcept
{
    // The kept descriptor is dropped only as the last user stops.
    if (--users_ == 0)
        drop();
}

void KeptRead::keep(int fd, std::string path, const FileState& file) noexcept
{
    drop();
    fd_ = fd;
    path_ = std::move(path);
    file_ = file;
}

int KeptRead::take(const std::string& path, struct stat& st)
{
    if (path != path_ || ::stat(path.c_str(), &st) != 0 || !(FileState::of(st) == file_)) {
        drop();
        return -1;
    }
    path_.clear();
    return std::exchange(fd_, -1);
}

void KeptRead::drop() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    path_.clear();
    file_ = FileState{};
}

}  // namespace morvex
