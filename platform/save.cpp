#include "platform/save.h"

#include "platform/errors.h"
#include "platform/paths.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <unordered_set>
#include <system_error>
#include <thread>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace morvex {

namespace {

mode_t processUmask()
{
    // Read once: umask can only be read by setting it.
    static const mode_t mask = [] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}
// Read while the program starts, on its one thread: reading it sets it for
// an instant, which a file made meanwhile by another thread would get.
[[maybe_unused]] const mode_t umaskAtStart = processUmask();

// What tells this process from every other one that may share a folder:
// its pid, the moment it started (which a later process given the same pid
// does not share), a tag of the machine and pid namespace and one of the
// boot, so that a pid is only ever judged where it means the same process,
// and a part left by an earlier boot of this machine (a power cut, a crash
// of the system) is known for one whose process has ended.
struct Identity {
    std::uint32_t machine = 0;
    std::uint32_t boot = 0;
    pid_t pid = 0;
    unsigned long long start = 0;
    bool known = false;         // whether /proc told all of it; without, no part is judged
    bool machineKnown = false;  // whether the machine has an id; without, no earlier boot is judged
};

// A whole small file, or nothing where it cannot be read (`openError`
// then says why).
std::string smallFile(const char* path, int* openError = nullptr)
{
    std::string text;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (openError)
            *openError = errno;
        return text;
    }
    char buf[1024];
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0 || text.size() > 4096)
            break;
        text.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);
    return text;
}

enum class Life { Running, Gone, Unknown };

// Whether process `pid` that started at `start` still runs. A zombie has
// ended: it will never finish its save.
Life lifeOf(pid_t pid, unsigned long long start, unsigned long long* startNow = nullptr)
{
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int e = 0;
    const std::string stat = smallFile(path, &e);
    if (e != 0)
        return e == ENOENT ? Life::Gone : Life::Unknown;
    // "pid (name) state ppid ..." where the name may hold anything: the
    // fields start after its last ')'. The start time is field 22.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return Life::Gone;  // ended between the open and the read
    const char* p = stat.c_str() + close + 1;
    char state = 0;
    unsigned long long value = 0;
    for (int field = 3; field <= 22; ++field) {
        while (*p == ' ')
            ++p;
        if (*p == 0)
            return Life::Unknown;
        if (field == 3)
            state = *p;
        if (field == 22)
            value = std::strtoull(p, nullptr, 10);
        while (*p && *p != ' ')
            ++p;
    }
    if (startNow)
        *startNow = value;
    if (state == 'Z' || state == 'X' || value != start)
        return Life::Gone;
    return Life::Running;
}

// Set in a child after fork, whose pid and start differ from its parent's.
std::atomic<bool> identityStale{true};

const Identity& identity()
{
    // Worked out once per process: asking the pid again for every save would
    // cost a many-entry extraction a system call per entry.
    static Identity me;
    if (!identityStale.load())
        return me;
    static const bool watched = [] {
        return ::pthread_atfork(nullptr, nullptr, [] { identityStale.store(true); }) == 0;
    }();
    Identity id;
    const pid_t pid = ::getpid();
    id.pid = pid;
    auto tag = [](const std::string& text) {
        std::uint32_t h = 2166136261u;  // FNV-1a
        for (unsigned char c : text)
            h = (h ^ c) * 16777619u;
        return h;
    };
    const std::string boot = smallFile("/proc/sys/kernel/random/boot_id");
    std::string machine = smallFile("/etc/machine-id");
    if (machine.empty())
        machine = smallFile("/var/lib/dbus/machine-id");
    char ns[64] = {};
    const ssize_t n = ::readlink("/proc/self/ns/pid", ns, sizeof ns - 1);
    id.machine = tag(machine + '\n' + std::string(ns, n > 0 ? static_cast<std::size_t>(n) : 0));
    id.boot = tag(boot);
    id.known = !boot.empty() && n > 0 && lifeOf(pid, 0, &id.start) != Life::Unknown && id.start != 0;
    id.machineKnown = id.known && !machine.empty();
    if (!id.known) {
        // No part of this process can be judged by another: a random tag
        // keeps every other process's hands off it.
        std::uint32_t r = 0;
        if (::getrandom(&r, sizeof r, GRND_NONBLOCK) == sizeof r) {
            id.machine ^= r;
            id.boot ^= r;
        }
    }
    me = id;
    // Without a fork handler a child could take its parent's name.
    identityStale.store(!watched);
    return me;
}

constexpr char kPartPrefix[] = ".morvex-";
constexpr char kPartSuffix[] = ".part";

// Part names are short and fixed in form, so a target at the 255-byte name
// limit still gets one: ".morvex-MACHINE-BOOT-PID-START-N.part".
std::string partPath(const std::string& folder)
{
    static std::atomic<unsigned> counter{0};
    const Identity& me = identity();
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s%08x-%08x-%d-%llu-%u%s", kPartPrefix, me.machine, me.boot,
                  static_cast<int>(me.pid), me.start, counter.fetch_add(1), kPartSuffix);
    return (folder == "/" ? "/" : folder + "/") + buf;
}

bool isPartName(const char* name)
{
    const std::size_t n = std::strlen(name);
    return n > sizeof kPartPrefix + sizeof kPartSuffix - 2 &&
           std::strncmp(name, kPartPrefix, sizeof kPartPrefix - 1) == 0 &&
           std::strcmp(name + n - (sizeof kPartSuffix - 1), kPartSuffix) == 0;
}

// The owner a part name tells, when it is in this program's present form.
std::optional<Identity> ownerOfPart(const char* name)
{
    if (!isPartName(name))
        return std::nullopt;
    const char* p = name + sizeof kPartPrefix - 1;
    auto number = [&p](int base, unsigned long long& v) {
        if (!std::isxdigit(static_cast<unsigned char>(*p)))
            return false;
        char* end = nullptr;
        errno = 0;
        v = std::strtoull(p, &end, base);
        if (errno != 0 || *end != '-')
            return false;
        p = end + 1;
        return true;
    };
    // Each tag is exactly eight hex digits.
    auto tag = [&](unsigned long long& v) {
        const char* at = p;
        return number(16, v) && p - at == 9;
    };
    unsigned long long machine = 0, boot = 0, pid = 0, start = 0;
    if (!tag(machine) || !tag(boot) || !number(10, pid) || !number(10, start) || pid == 0 || pid > INT_MAX)
        return std::nullopt;
    Identity id;
    id.machine = static_cast<std::uint32_t>(machine);
    id.boot = static_cast<std::uint32_t>(boot);
    id.pid = static_cast<pid_t>(pid);
    id.start = start;
    id.known = true;
    return id;
}

// When this boot of the machine began, on the wall clock.
struct timespec bootedAt()
{
    struct timespec now {
    }, up{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    ::clock_gettime(CLOCK_BOOTTIME, &up);
    struct timespec at {
        now.tv_sec - up.tv_sec, now.tv_nsec - up.tv_nsec
    };
    if (at.tv_nsec < 0) {
        at.tv_nsec += 1000000000L;
        --at.tv_sec;
    }
    return at;
}

// `name` in the folder open as `dirFd`.
Life lifeOfPart(int dirFd, const char* name)
{
    const Identity& me = identity();
    const std::optional<Identity> owner = ownerOfPart(name);
    if (!me.known || !owner || owner->machine != me.machine)
        return Life::Unknown;
    if (owner->boot == me.boot)
        return lifeOf(owner->pid, owner->start);
    // Made in an earlier boot of this machine: every process of that boot
    // has ended, a save cut off by a power loss among them. Only a part last
    // written before this boot began is judged so; a newer one may belong
    // to another machine that merely shares this one's id (a cloned system)
    // and is saving into a shared folder right now.
    struct stat st {};
    if (!me.machineKnown || ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return Life::Unknown;
    const struct timespec boot = bootedAt();
    // A second's margin for a clock that the boot's own reading rounds.
    return st.st_mtim.tv_sec + 1 < boot.tv_sec ? Life::Gone : Life::Unknown;
}

// Removes the part files in `folder` whose process is gone, the first time
// this process saves there: one listing of the folder, however many files a
// save of many entries makes in it. Best effort: a folder that cannot be
// listed, or a part that cannot be removed, stays as it is.
void removeDeadParts(const std::string& folder)
{
    if (!identity().known)
        return;
    static std::mutex lock;
    static std::unordered_set<std::string> done;
    static pid_t doneBy = 0;  // a child after fork is a process of its own
    {
        std::lock_guard<std::mutex> hold(lock);
        if (doneBy != identity().pid) {
            done.clear();
            doneBy = identity().pid;
        }
        if (!done.insert(folder).second)
            return;
    }
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return;
    while (const dirent* e = ::readdir(d))
        if (isPartName(e->d_name) && lifeOfPart(::dirfd(d), e->d_name) == Life::Gone)
            ::unlinkat(::dirfd(d), e->d_name, 0);
    ::closedir(d);
}

bool folderRefuses(int e) { return e == EACCES || e == EPERM || e == EROFS; }

// How a file system says it cannot make a file without a name.
bool noTmpfile(int e) { return e == EOPNOTSUPP || e == EISDIR || e == EINVAL; }

// A file without a name may need its /proc link to get one; without /proc
// it might never be named, so saves then use named part files throughout.
bool tmpfileUsable()
{
    static const bool usable = ::access("/proc/self/fd", X_OK) == 0;
    return usable;
}

void closeQuietly(int& fd) noexcept
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// The part files that exist right now, for a signal handler to remove: a
// fixed table of plain buffers, each claimed and released atomically.
struct PartSlot {
    std::atomic<int> state{0};  // 0 free, 1 being filled, 2 holds a path
    char path[PATH_MAX];
};
static_assert(std::atomic<int>::is_always_lock_free);
PartSlot partSlots[8];

int recordPart(const std::string& path) noexcept
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < static_cast<int>(std::size(partSlots)); ++i) {
        int expected = 0;
        if (partSlots[i].state.compare_exchange_strong(expected, 1)) {
            std::memcpy(partSlots[i].path, path.c_str(), path.size() + 1);
            partSlots[i].state.store(2);
            return i;
        }
    }
    return -1;  // more saves at once than places: the part is only not recorded
}

void releaseSlot(int& slot) noexcept
{
    if (slot >= 0)
        partSlots[slot].state.store(0);
    slot = -1;
}

// Gives the file open on `fd`, which has no name, the name `path`; never
// replaces. 0 or an errno. Newer kernels let the opener link the file
// itself; older ones only root, and everyone through its /proc link, which
// costs a look-up in /proc per file: once the first is refused, the second
// is used from then on.
int linkUnnamed(int fd, const std::string& path)
{
    static std::atomic<int> direct{-1};  // -1 not known yet, 0 refused, 1 works
    const int known = direct.load();
    if (known != 0) {
        if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) {
            direct.store(1);
            return 0;
        }
        // Refused to this caller reads as ENOENT, as a missing folder does.
        if (errno != ENOENT || known == 1)
            return errno;
    }
    char proc[40];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
        return errno;
    if (known == -1)
        direct.store(0);
    return 0;
}

// Moves `from` to the new name `to` without replacing a file there: 0 or an
// errno (EEXIST when the name is taken).
int renameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int e = errno;
    if (e != EINVAL && e != ENOSYS)
        return e;
    // No such rename here: a second name, then the first one dropped.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    e = errno;
    if (e != EPERM && e != EOPNOTSUPP)
        return e;
    // Nor links: look, then rename; only another program racing this one in
    // the same instant could lose its file.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// Forces the folder's names to the disk, so that a renamed file stays
// renamed after a power cut. File systems that cannot sync a folder say so
// with EINVAL; a read-only one has nothing to sync.
void syncFolder(const std::string& folder, const std::string& target)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw errnoError(errno, target);
    int e = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (e != 0 && e != EINVAL && e != EROFS)
        throw errnoError(e, target);
}

std::string withCause(const std::string& text, int e) { return text + " (" + std::strerror(e) + ")"; }

// Whether one syncfs of the file system that holds `fd` puts the data of
// every file written there on the disk and says when any of it could not be
// written: local disk file systems, whose sync writes back every dirty file
// and commits the journal, on a kernel that reports write-back errors to
// syncfs (5.8 on). FUSE and network file systems may only pass the pages
// on, and older kernels swallow the errors: there each file is synced alone.
bool syncfsCovers(int fd)
{
    static const bool reports = [] {
        utsname u{};
        unsigned major = 0, minor = 0;
        return ::uname(&u) == 0 && std::sscanf(u.release, "%u.%u", &major, &minor) == 2 &&
               (major > 5 || (major == 5 && minor >= 8));
    }();
    struct statfs fs {};
    if (!reports || ::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC: return true;
    default: return false;
    }
}

}  // namespace

void removeUnfinishedParts() noexcept
{
    for (PartSlot& slot : partSlots)
        if (slot.state.load() == 2)
            ::unlink(slot.path);
}

std::vector<PartFile> partFilesIn(const std::string& folder)
{
    std::vector<PartFile> found;
    DIR* d = ::opendir(folder.c_str());
    if (!d)
        return found;
    while (const dirent* e = ::readdir(d)) {
        if (!isPartName(e->d_name))
            continue;
        const Life life = lifeOfPart(::dirfd(d), e->d_name);
        found.push_back({e->d_name, life == Life::Running ? PartFile::Owner::Running
                                    : life == Life::Gone  ? PartFile::Owner::Gone
                                                          : PartFile::Owner::Unknown});
    }
    ::closedir(d);
    std::sort(found.begin(), found.end(), [](const PartFile& a, const PartFile& b) { return a.name < b.name; });
    return found;
}

SaveFile::SaveFile(const std::string& target, SaveMode mode, Links links, NameAt at)
    : target_(target), final_(target), mode_(mode), links_(links)
{
    if (target.empty())
        fail(err::BadFileName, describe(err::BadFileName));
    struct stat st {};
    if (at == NameAt::Free || ::lstat(target.c_str(), &st) != 0) {
        int e = at == NameAt::Free ? ENOENT : errno;
        if (e != ENOENT)
            throw errnoError(e, target);
        fresh_ = true;
        folder_ = folderOf(final_);
        openNew(0666);
        return;
    }
    if (mode == SaveMode::CreateNew)
        throw errnoError(EEXIST, target);
    openExisting(st);
}

void SaveFile::openNew(mode_t mode)
{
    if (int e = tryOpenTemp(mode))
        throw errnoError(e, target_);
}

void SaveFile::openExisting(const struct stat& found)
{
    struct stat st = found;
    if (S_ISLNK(st.st_mode) && links_ == Links::Replace) {
        // The link itself is replaced by a new plain file.
        folder_ = folderOf(final_);
        openNew(0666);
        return;
    }
    if (S_ISLNK(st.st_mode)) {
        errno = 0;
        std::unique_ptr<char, decltype(&std::free)> real(::realpath(target_.c_str(), nullptr), &std::free);
        if (!real || ::stat(real.get(), &st) != 0) {
            int e = errno;
            if (e == ENOENT)
                fail(err::PathFileAccess, "Path/File access error: the link points nowhere: " + target_);
            throw errnoError(e, target_);
        }
        final_ = real.get();
    }
    if (S_ISDIR(st.st_mode))
        throw errnoError(EISDIR, target_);
    if (!S_ISREG(st.st_mode))
        fail(err::PathFileAccess, "Path/File access error: not a plain file: " + target_);
    if (::faccessat(AT_FDCWD, final_.c_str(), W_OK, AT_EACCESS) != 0)
        throw errnoError(errno, target_);
    existed_ = true;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    folder_ = folderOf(final_);
    const mode_t mode = st.st_mode & 07777;
    int e = tryOpenTemp(mode);
    if (e == 0) {
        if (keepOwnerAndMode(st.st_uid, st.st_gid, mode))
            return;
        e = errno;
        if (mode_ == SaveMode::Atomic) {
            abandon();
            fail(err::PathFileAccess,
                 withCause("Path/File access error: the new file could not keep the owner and group of the one it "
                           "replaces, which stays as it was",
                           e) +
                     ": " + target_);
        }
        // Any other output is replaced all the same, by a file of the user's
        // own: writing into the older one would change every other name it
        // has and, on a full disk, destroy it.
        keepModeOnly(mode);
        return;
    }
    if (mode_ == SaveMode::Atomic || !folderRefuses(e))
        throw errnoError(e, target_);
    // The folder takes no new file; the target is writable: write it in
    // place, which keeps the user's file saved where the folder is theirs
    // only to read.
    openInPlace();
}

void SaveFile::openInPlace()
{
    fd_ = ::open(final_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0)
        throw errnoError(errno, target_);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        int e = errno;
        closeQuietly(fd_);
        throw errnoError(e, target_);
    }
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
        closeQuietly(fd_);
        fail(err::PathFileAccess,
             std::string("Path/File access error: ") +
                 (S_ISREG(st.st_mode) ? "the folder takes no new file, and writing the file in place would change "
                                        "its other names (hard links) too"
                                      : "not a plain file") +
                 ": " + target_);
    }
    allocated_ = static_cast<std::int64_t>(st.st_blocks) * 512;
    kind_ = Kind::InPlace;
}

void SaveFile::keepModeOnly(mode_t mode)
{
    // The new file is the user's: set-user and set-group ID are not carried
    // over to another owner, as chown drops them too.
    const mode_t bits = mode & 0777;
    if (((mode & 07000) != 0 || (bits & ~processUmask()) != bits) && ::fchmod(fd_, bits) != 0) {
        int e = errno;
        abandon();
        throw errnoError(e, target_);
    }
}

void SaveFile::reserve(std::int64_t length)
{
    if (kind_ != Kind::InPlace || length <= 0)
        return;
    // Only room is reserved: the size and every older byte stay as they are
    // until the first write.
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, length) == 0)
        return;
    const int e = errno;
    if (e == EOPNOTSUPP || e == ENOSYS) {
        // Room the file already holds needs no reserving.
        if (length <= allocated_)
            return;
        fail(err::PathFileAccess,
             "Path/File access error: the folder takes no new file, and this file system "
             "cannot reserve room to write the file in place safely: " +
                 target_);
    }
    throw errnoError(e, target_);
}

int SaveFile::tryOpenTemp(mode_t mode)
{
    removeDeadParts(folder_);
    if (tmpfileUsable()) {
        fd_ = ::open(folder_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            kind_ = Kind::Unnamed;
            return 0;
        }
        if (!noTmpfile(errno))
            return errno;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Recorded before it exists, so that no instant has it unrecorded.
        std::string part = partPath(folder_);
        slot_ = recordPart(part);
        fd_ = ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            part_ = std::move(part);
            kind_ = Kind::Part;
            return 0;
        }
        int e = errno;
        releaseSlot(slot_);
        if (e != EEXIST)
            return e;
    }
    return EEXIST;
}

bool SaveFile::keepOwnerAndMode(uid_t uid, gid_t gid, mode_t mode)
{
    bool given = false;
    if (uid != ::geteuid() || gid != ::getegid()) {
        // Only root may give a file away; a user may give it a group of theirs.
        if (::fchown(fd_, uid, gid) != 0) {
            // A folder with the set-group-ID bit may have given it the group already.
            const int e = errno;
            struct stat st {};
            if (::fstat(fd_, &st) != 0 || st.st_uid != uid || st.st_gid != gid) {
                errno = e;
                return false;
            }
        }
        given = true;
    }
    // Creation applied the umask, and a new owner drops set-id bits: put
    // back what the old file had.
    if (((mode & ~processUmask()) != mode || (given && (mode & 06000))) && ::fchmod(fd_, mode) != 0) {
        int e = errno;
        abandon();
        throw errnoError(e, target_);
    }
    return true;
}

SaveFile::SaveFile(SaveFile&& o) noexcept
    : target_(std::move(o.target_)), final_(std::move(o.final_)), folder_(std::move(o.folder_)),
      part_(std::move(o.part_)), mode_(o.mode_), links_(o.links_), kind_(o.kind_), fd_(o.fd_), slot_(o.slot_),
      synced_(o.synced_), fresh_(o.fresh_), existed_(o.existed_), dev_(o.dev_), ino_(o.ino_), allocated_(o.allocated_)
{
    o.kind_ = Kind::None;
    o.fd_ = -1;
    o.slot_ = -1;
}

SaveFile::~SaveFile() { abandon(); }

void SaveFile::commit(std::int64_t length, bool durable)
{
    settle(length);
    syncData(durable);
    name(durable);
}

void SaveFile::settle(std::int64_t length)
{
    if (kind_ == Kind::None)
        fail(err::BadFileName, describe(err::BadFileName) + ": nothing to save");
    if (kind_ == Kind::InPlace && ::ftruncate(fd_, length) != 0) {
        const int e = errno;
        abandon();
        throw errnoError(e, target_);
    }
}

void SaveFile::syncData(bool durable)
{
    // The bytes reach the disk before the name does, for every save: a name
    // the disk keeps after a power cut then never shows a file shorter than
    // it was written, nor an empty one in place of the older file. Only a
    // durable save also waits for the name itself.
    if (synced_ && !durable)
        return;
    const int synced = durable ? ::fsync(fd_) : ::fdatasync(fd_);
    if (synced != 0 && errno != EINVAL && errno != EROFS) {
        const int e = errno;
        abandon();
        throw errnoError(e, target_);
    }
}

void SaveFile::name(bool durable)
{
    try {
        publish();
    } catch (...) {
        abandon();
        throw;
    }
    kind_ = Kind::None;
    // The new file has its name; what fails from here cannot bring the
    // older one back, but success is not reported until it is durable.
    if (!durable)
        return;
    try {
        syncFolder(folder_, target_);
    } catch (const RtError& e) {
        std::string d = e.description();
        const std::string tail = ": " + target_;
        if (d.size() >= tail.size() && d.compare(d.size() - tail.size(), tail.size(), tail) == 0)
            d.resize(d.size() - tail.size());
        throw RtError(e.number(),
                      d + " syncing the folder: the new file is in place but may not survive a power loss" + tail);
    }
}

void SaveFile::publish()
{
    if (kind_ == Kind::Unnamed) {
        publishUnnamed();
        return;
    }
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR)
        throw errnoError(errno, target_);
    if (kind_ == Kind::Part)
        publishPart();
}

void SaveFile::publishUnnamed()
{
    if (fresh_) {
        int e = linkUnnamed(fd_, final_);
        if (e == 0) {
            int fd = std::exchange(fd_, -1);
            if (::close(fd) != 0 && errno != EINTR) {
                e = errno;
                ::unlink(final_.c_str());  // made by this save a moment ago
                throw errnoError(e, target_);
            }
            return;
        }
        if (e != EEXIST || mode_ == SaveMode::CreateNew)
            throw errnoError(e, target_);
        // The name was taken meanwhile: it is replaced like any other.
    }
    // A replacement gets a hidden name of its own, then is renamed over the
    // target in one step.
    for (int attempt = 0;; ++attempt) {
        std::string part = partPath(folder_);
        slot_ = recordPart(part);
        int e = linkUnnamed(fd_, part);
        if (e == 0) {
            part_ = std::move(part);
            break;
        }
        releaseSlot(slot_);
        if (e != EEXIST || attempt == 99)
            throw errnoError(e, target_);
    }
    kind_ = Kind::Part;  // from here a failure removes the hidden name
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR)
        throw errnoError(errno, target_);
    if (::rename(part_.c_str(), final_.c_str()) != 0)
        throw errnoError(errno, target_);
    forgetPart();
}

void SaveFile::publishPart()
{
    if (fresh_) {
        int e = renameNoReplace(part_, final_);
        if (e == 0) {
            forgetPart();
            return;
        }
        if (e != EEXIST || mode_ == SaveMode::CreateNew)
            throw errnoError(e, target_);
    }
    if (::rename(part_.c_str(), final_.c_str()) != 0)
        throw errnoError(errno, target_);
    forgetPart();
}

void SaveFile::forgetPart() noexcept
{
    part_.clear();
    releaseSlot(slot_);
}

void SaveFile::abandon() noexcept
{
    closeQuietly(fd_);
    if (!part_.empty())
        ::unlink(part_.c_str());
    forgetPart();
    kind_ = Kind::None;
}

void SaveBatch::add(SaveFile save, std::int64_t length)
{
    if (save.holdsPart())
        ++parts_;
    bytes_ += length;
    saves_.push_back(std::move(save));
    lengths_.push_back(length);
}

bool SaveBatch::full() const
{
    // The record of part files has eight places; a batch takes a few, so
    // that the next one and the saves still being written find room too.
    return saves_.size() >= maxFiles_ || bytes_ >= maxBytes_ || parts_ >= 3;
}

bool SaveBatch::syncAtOnce(std::vector<std::exception_ptr>& failed)
{
    // One sync of the whole file system costs about what one file's sync
    // costs, but also writes whatever else is waiting there: it pays off
    // from a few files on, and only where every save sits on that one file
    // system (one folder).
    const std::size_t n = saves_.size();
    if (n < kSyncfsFrom)
        return false;
    int fd = -1;
    for (std::size_t i = 0; i < n; ++i) {
        if (failed[i])
            continue;
        if (fd < 0)
            fd = saves_[i].fd_;
        else if (saves_[i].folder_ != saves_[0].folder_)
            return false;
    }
    if (fd < 0)
        return true;  // nothing left to sync
    // A failure here may be any file's on that file system, another
    // program's included: each file's own sync then tells which are ours.
    return syncfsCovers(fd) && ::syncfs(fd) == 0;
}

void SaveBatch::syncAll(std::vector<std::exception_ptr>& failed)
{
    const std::size_t n = saves_.size();
    for (std::size_t i = 0; i < n; ++i) {
        try {
            saves_[i].settle(lengths_[i]);
        } catch (...) {
            failed[i] = std::current_exception();
        }
    }
    if (!syncAtOnce(failed)) {
        // Data syncs issued together are joined by the file system into one
        // journal commit; a few threads, each syncing one file after
        // another, keep enough of them in flight.
        std::atomic<std::size_t> next{0};
        const auto syncSome = [&] {
            for (std::size_t i; (i = next.fetch_add(1)) < n;) {
                if (failed[i])
                    continue;
                try {
                    saves_[i].syncData(false);
                } catch (...) {
                    failed[i] = std::current_exception();
                }
            }
        };
        constexpr std::size_t kSyncThreads = 16;
        std::vector<std::thread> threads;
        try {
            for (std::size_t t = 1; t < std::min(n, kSyncThreads); ++t)
                threads.emplace_back(syncSome);
        } catch (const std::system_error&) {
            // Fewer threads only make the syncs slower.
        }
        syncSome();
        for (std::thread& t : threads)
            t.join();
    }
    for (std::size_t i = 0; i < n; ++i)
        saves_[i].synced_ = !failed[i];
}

void SaveBatch::commit(const Done& done)
{
    const std::size_t n = saves_.size();
    std::vector<std::exception_ptr> failed(n);
    syncAll(failed);
    std::size_t i = 0;
    for (; i < n; ++i) {
        bool goOn;
        try {
            if (failed[i])
                std::rethrow_exception(failed[i]);
            saves_[i].name(false);
            goOn = done(i, nullptr);
        } catch (const RtError& e) {
            goOn = done(i, &e);
        }
        if (!goOn)
            break;
    }
    abandon();
}

void SaveBatch::syncOnly(const std::function<void(std::size_t, SaveFile*)>& ready)
{
    syncEach([&ready](std::size_t i, SaveFile* save, const RtError*) { ready(i, save); });
}

void SaveBatch::syncEach(const std::function<void(std::size_t, SaveFile*, const RtError*)>& ready)
{
    std::vector<std::exception_ptr> failed(saves_.size());
    syncAll(failed);
    for (std::size_t i = 0; i < saves_.size(); ++i) {
        if (!failed[i]) {
            ready(i, &saves_[i], nullptr);
            continue;
        }
        const RtError e = currentFailure(failed[i]);
        ready(i, nullptr, &e);
    }
    abandon();
}

void SaveBatch::abandon() noexcept
{
    saves_.clear();  // each save not named drops its file
    lengths_.clear();
    bytes_ = 0;
    parts_ = 0;
}

std::size_t openFileLimit()
{
    static const std::size_t limit = [] {
        rlimit r{};
        if (::getrlimit(RLIMIT_NOFILE, &r) != 0)
            return std::size_t{256};
        if (r.rlim_cur < r.rlim_max) {
            rlimit raised = r;
            raised.rlim_cur = r.rlim_max;
            if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
                r = raised;
        }
        return r.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(r.rlim_cur);
    }();
    return limit;
}

namespace {

// Whether a kernel copy path said "not here" rather than failing the copy.
bool unsupported(int e)
{
    return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EBADF || e == EOVERFLOW;
}

[[noreturn]] void shortCopy(const std::string& inPath)
{
    fail(err::InputPastEnd, describe(err::InputPastEnd) + ": " + inPath);
}

// Runs one kernel copy path until `n` bytes are done. False when the kernel
// refuses the path; the offsets and `n` then say how far it came.
template <typename Step>
bool kernelCopy(Step step, std::int64_t& inOff, std::int64_t& outOff, std::int64_t& n, const std::string& inPath,
                const std::string& outPath)
{
    while (n > 0) {
        ssize_t c = step(static_cast<std::size_t>(std::min<std::int64_t>(n, 1 << 30)));
        if (c < 0) {
            if (errno == EINTR)
                continue;
            if (unsupported(errno))
                return false;
            throw errnoError(errno, outPath);
        }
        if (c == 0)
            shortCopy(inPath);
        inOff += c;
        outOff += c;
        n -= c;
    }
    return true;
}

}  // namespace

void writeAllAt(int fd, const char* p, std::size_t n, std::int64_t off, const std::string& path)
{
    while (n > 0) {
        ssize_t w = ::pwrite(fd, p, n, off);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            throw errnoError(errno, path);
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        off += w;
    }
}

std::size_t readAllAt(int fd, char* p, std::size_t n, std::int64_t off, const std::string& path)
{
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, p + got, n - got, off + static_cast<std::int64_t>(got));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw errnoError(errno, path);
        }
        if (r == 0)
            break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

void copyBytes(int in, std::int64_t inOff, int out, std::int64_t outOff, std::int64_t n, const std::string& inPath,
               const std::string& outPath, CopyPath first)
{
    // Which side failed is not told by the kernel paths: their errors name the output.
    CopyPath path = first;
    // Every copy's output is synced before it is named: a large one starts
    // its write-back piece by piece as the copy goes, so the disk writes
    // while the kernel copies and the sync at the end has little left.
    constexpr std::int64_t kWriteBackStep = std::int64_t{64} << 20;
    while (path == CopyPath::Kernel && n >= 2 * kWriteBackStep) {
        std::int64_t piece = kWriteBackStep;
        const std::int64_t from = outOff;
        const bool copied = kernelCopy(
            [&](std::size_t step) {
                loff_t i = inOff, o = outOff;
                return ::copy_file_range(in, &i, out, &o, step, 0);
            },
            inOff, outOff, piece, inPath, outPath);
        n -= kWriteBackStep - piece;
        if (!copied) {
            path = CopyPath::Sendfile;
            break;
        }
        // Only a hint: a failure to write is met by the sync that follows.
        ::sync_file_range(out, from, kWriteBackStep, SYNC_FILE_RANGE_WRITE);
    }
    if (path == CopyPath::Kernel && !kernelCopy(
                                        [&](std::size_t step) {
                                            loff_t i = inOff, o = outOff;
                                            return ::copy_file_range(in, &i, out, &o, step, 0);
                                        },
                                        inOff, outOff, n, inPath, outPath))
        path = CopyPath::Sendfile;
    if (n > 0 && path == CopyPath::Sendfile) {
        // sendfile writes at the output's own offset.
        if (::lseek(out, outOff, SEEK_SET) < 0)
            throw errnoError(errno, outPath);
        kernelCopy(
            [&](std::size_t step) {
                off_t i = inOff;
                return ::sendfile(out, in, &i, step);
            },
            inOff, outOff, n, inPath, outPath);
    }
    if (n > 0) {
        const std::size_t cap = static_cast<std::size_t>(std::min<std::int64_t>(n, 1 << 20));
        std::unique_ptr<char[]> buf(new char[cap]);
        while (n > 0) {
            ssize_t r = ::pread(in, buf.get(), static_cast<std::size_t>(std::min<std::int64_t>(n, cap)), inOff);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                throw errnoError(errno, inPath);
            }
            if (r == 0)
                shortCopy(inPath);
            writeAllAt(out, buf.get(), static_cast<std::size_t>(r), outOff, outPath);
            inOff += r;
            outOff += r;
            n -= r;
        }
    }
}

}  // namespace morvex
