/*
 * Fixtures that touch the real system: scratch folders removed with their contents, group images
 * built on the engine's record layout, whole-file reads and writes, a FAT disk mounted through
 * FUSE where root can, and ways of acting as the nobody user when the tests run as root. HeldLock
 * keeps a flock on its own descriptor until it is released.
 */
#include "testkit/fixtures.h"

#include "engine/format.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morvex::testkit {

TempDir::TempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "morvex-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    // Failures land in ec, so this never throws; folders regain owner rights first, since
    // remove_all cannot empty a folder it may not write.
    std::error_code ec;
    // Tests may leave read-only folders behind; open them up first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string groupImage(const std::vector<Entry>& entries, std::optional<std::int32_t> count,
                       const std::string& signature)
{
    using namespace morvex::grp;
    // A zeroed record for the header and one per entry, so short names pad with zeros; the data
    // follows in entry order.
    std::string out((entries.size() + 1) * kRecordSize, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    std::memcpy(bytes, signature.data(), std::min(signature.size(), kTextWidth));
    putInt32(bytes + kNumberOffset, count.value_or(static_cast<std::int32_t>(entries.size())));
    for (std::size_t k = 0; k < entries.size(); ++k) {
        unsigned char* rec = bytes + (k + 1) * kRecordSize;
        std::memcpy(rec, entries[k].name.data(), std::min(entries[k].name.size(), kTextWidth));
        putInt32(rec + kNumberOffset, entries[k].size.value_or(static_cast<std::int32_t>(entries[k].data.size())));
    }
    for (const auto& e : entries)
        out += e.data;
    return out;
}

void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f)
        throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

bool fileExists(const std::string& path)
{
    struct stat st {};
    // lstat, so a link to a missing target still counts.
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> folderNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// dir_ is declared first, so it already exists here.
FatDisk::FatDisk() : mountPoint_(dir_.file("disk"))
{
    if (::geteuid() != 0 || ::mkdir(mountPoint_.c_str(), 0755) != 0)
        return;
    const std::string image = dir_.file("fat.img");
    const std::string cmd = "mkfs.vfat -C '" + image + "' 2048 >/dev/null 2>&1 && fusefat -o rw+ '" + image + "' '" +
                            mountPoint_ + "' >/dev/null 2>&1";
    struct statfs fs {};
    constexpr long kFuse = 0x65735546;
    // The mount counts only if statfs then reports the FUSE type, so the plain folder left by a
    // failed mount is not taken for the disk.
    mounted_ = std::system(cmd.c_str()) == 0 && ::statfs(mountPoint_.c_str(), &fs) == 0 && fs.f_type == kFuse;
}

FatDisk::~FatDisk()
{
    // A lazy detach still frees the folder before dir_ removes it.
    if (mounted_ && ::umount2(mountPoint_.c_str(), 0) != 0)
        ::umount2(mountPoint_.c_str(), MNT_DETACH);
}

int asUser(const std::function<int()>& f)
{
    if (::geteuid() != 0)
        return f();
    pid_t pid = ::fork();
    if (pid == 0) {
        // Groups go before the user, since once the user is nobody the child may change neither.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0)
            ::_exit(254);
        ::_exit(f() & 0xff);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A death by signal gives -1, and only f's low 8 bits survive the exit.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return code == 254 ? -2 : code;
}

AsOrdinaryUser::AsOrdinaryUser()
{
    if (::geteuid() != 0)
        return;
    // The group goes first, while the process is still root; the destructor undoes the two steps
    // in reverse order.
    switched_ = ::setegid(kNobody) == 0 && ::seteuid(kNobody) == 0;
    refused_ = !switched_;
    if (refused_)
        (void)::setegid(0);
}

AsOrdinaryUser::~AsOrdinaryUser()
{
    if (switched_ && ::seteuid(0) == 0)
        (void)::setegid(0);
}

HeldLock::HeldLock(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
{
    EXPECT_GE(fd_, 0) << path;
    // LOCK_NB fails the expectation at once instead of blocking on a lock held elsewhere.
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0) << path;
}

void HeldLock::release()
{
    // Closing the descriptor drops the lock, and fd_ -1 makes a second call, such as the
    // destructor's, do nothing.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

}  // namespace morvex::testkit
