// Small fixtures that tests build on the spot: scratch folders, files and
// group images made byte by byte.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

namespace morvex::testkit {

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A small FAT disk mounted through FUSE (fusefat, as root) in a scratch
// folder: a file system that makes no file without a name, has no hard
// links and no rename that refuses to replace. Unmounted at the end.
class FatDisk {
public:
    FatDisk();
    ~FatDisk();
    FatDisk(const FatDisk&) = delete;
    FatDisk& operator=(const FatDisk&) = delete;
    // False where this machine cannot mount one (not root, no FUSE, no fusefat).
    bool mounted() const { return mounted_; }
    const std::string& path() const { return mountPoint_; }
    std::string file(const std::string& name) const { return mountPoint_ + "/" + name; }

private:
    TempDir dir_;
    std::string mountPoint_;
    bool mounted_ = false;
};

struct Entry {
    std::string name;  // the name field's bytes (at most 12; longer is cut)
    std::string data;
    std::optional<std::int32_t> size;  // the directory's size, when it lies
};

// The bytes of a group holding `entries`; `count` overrides the header.
std::string groupImage(const std::vector<Entry>& entries, std::optional<std::int32_t> count = std::nullopt,
                       const std::string& signature = "KenSilverman");

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
// Names in a folder, hidden ones included, sorted.
std::vector<std::string> folderNames(const std::string& folder);

constexpr uid_t kNobody = 65534;

// Runs `f` as an ordinary user (kNobody): in a child that drops root, or here
// when the tests already run as one. Returns f's result (0 to 253), or -2
// where no switch is possible.
int asUser(const std::function<int()>& f);

// This process acts as kNobody for its lifetime where it runs as root
// (permissions bind root only while it acts as an ordinary user), and is
// root again afterwards. Where root may not switch, refused() is true and
// the case is skipped.
class AsOrdinaryUser {
public:
    AsOrdinaryUser();
    ~AsOrdinaryUser();
    AsOrdinaryUser(const AsOrdinaryUser&) = delete;
    AsOrdinaryUser& operator=(const AsOrdinaryUser&) = delete;
    bool refused() const { return refused_; }

private:
    bool switched_ = false;
    bool refused_ = false;
};

// An exclusive flock on a file through an open of its own, as another
// process would hold it (flock locks of two opens exclude each other).
// Taken at once or the test fails; release() lets the waiters in.
class HeldLock {
public:
    explicit HeldLock(const std::string& path);
    ~HeldLock() { release(); }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    void release();

private:
    int fd_ = -1;
};

}  // namespace morvex::testkit
