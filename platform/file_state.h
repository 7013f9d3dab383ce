// What tells one version of a file from another, and what a fresh open of a
// path would find: plain values from stat, for code that must notice a file
// replaced or changed under it.
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/stat.h>

namespace morvex {

// The file (device, inode), its length and the time its content last changed.
struct FileIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    std::int64_t size = 0;
    timespec mtime{};
    static FileIdentity of(const struct stat& st)
    {
        return {st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_size), st.st_mtim};
    }
    bool operator==(const FileIdentity& o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

// The file, and what decides whether an open is allowed.
struct FileState {
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    timespec ctime{};
    static FileState of(const struct stat& st)
    {
        return {st.st_dev, st.st_ino, st.st_mode, st.st_uid, st.st_gid, st.st_ctim};
    }
    bool operator==(const FileState& o) const
    {
        return dev == o.dev && ino == o.ino && mode == o.mode && uid == o.uid && gid == o.gid &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

}  // namespace morvex
