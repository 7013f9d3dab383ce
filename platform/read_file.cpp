/*
 * Opens a file read-only by path, retrying through a case-insensitive match when asked, and
 * refuses folders. The descriptor and the identity from fstat at open are kept for the object's
 * life, and reads use pread through readAllAt, so offsets never move a shared position.
 */
#include "platform/read_file.h"

#include "platform/errors.h"
#include "platform/folder_index.h"
#include "platform/save.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace morvex {

ReadFile::ReadFile(std::string path, bool anyCase) : path_(std::move(path))
{
    fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    // Only a missing exact name tries resolveCase; when it finds no other name, errno is set back
    // to ENOENT so the error thrown below is the missing file's.
    if (fd_ < 0 && errno == ENOENT && anyCase) {
        const std::string other = resolveCase(path_);
        if (other != path_)
            fd_ = ::open(other.c_str(), O_RDONLY | O_CLOEXEC);
        else
            errno = ENOENT;
    }
    if (fd_ < 0)
        throw errnoError(errno, path_);
    struct stat st {};
    if (::fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
        // A failed fstat leaves st zeroed, so S_ISDIR is false and the fstat errno is reported.
        const int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd_);
        throw errnoError(e, path_);
    }
    opened_ = FileIdentity::of(st);
}

ReadFile::~ReadFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// The moved-from object keeps -1, so its destructor closes nothing.
ReadFile::ReadFile(ReadFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), opened_(other.opened_)
{
}

std::int64_t ReadFile::length() const
{
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        throw errnoError(errno, path_);
    return static_cast<std::int64_t>(st.st_size);
}

std::size_t ReadFile::readAt(std::int64_t offset, void* buf, std::size_t n) const
{
    return readAllAt(fd_, static_cast<char*>(buf), n, offset, path_);
}

void ReadFile::readExact(std::int64_t offset, void* buf, std::size_t n) const
{
    if (readAt(offset, buf, n) < n)
        fail(err::InputPastEnd, describe(err::InputPastEnd) + ": " + path_);
}

}  // namespace morvex
