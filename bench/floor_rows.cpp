// What the file system itself charges for an extraction, without the program:
// plain C++ children that make the bench's 32,767 small files with nothing but
// the system calls. One makes each file under its name as `tar -x` does; the
// other pays for the same guarantees as `morvex-grp extract` (each file made
// without a name, a batch's data put on the disk with one `syncfs`, then the
// files named in the order of the entries), on the fewest threads that keep
// the disk's wait off the copies: one copying, one syncing, one naming. The
// rows set both beside `tar -xf`, and `morvex-grp extract -j 1` beside the
// guarded calls: what the guarantees cost on the machine, and what the
// program adds to them.
#include "harness.h"

#include "engine/format.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace bench {

namespace {

struct Entry {
    std::string name;
    off_t offset = 0;
    std::size_t size = 0;
};

std::vector<Entry> readEntries(int fd)
{
    unsigned char head[16];
    if (::pread(fd, head, 16, 0) != 16)
        return {};
    const std::int32_t n = morvex::grp::getInt32(head + 12);
    std::vector<unsigned char> dir(static_cast<std::size_t>(n) * 16);
    if (n <= 0 || ::pread(fd, dir.data(), dir.size(), 16) != static_cast<ssize_t>(dir.size()))
        return {};
    std::vector<Entry> out;
    off_t at = 16 + static_cast<off_t>(dir.size());
    for (std::int32_t i = 0; i < n; ++i) {
        const unsigned char* rec = &dir[static_cast<std::size_t>(i) * 16];
        Entry e;
        e.name.assign(reinterpret_cast<const char*>(rec), strnlen(reinterpret_cast<const char*>(rec), 12));
        e.size = static_cast<std::size_t>(morvex::grp::getInt32(rec + 12));
        e.offset = at;
        at += static_cast<off_t>(e.size);
        out.push_back(std::move(e));
    }
    return out;
}

bool copyRange(int in, off_t from, int out, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::copy_file_range(in, &from, out, nullptr, size, 0);
        if (n <= 0)
            return false;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// tar's way: each file made under its name, written, closed.
bool plainExtract(int group, int folder, const std::vector<Entry>& entries)
{
    for (const Entry& e : entries) {
        const int fd = ::openat(folder, e.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || !copyRange(group, e.offset, fd, e.size))
            return false;
        ::close(fd);
    }
    return true;
}

// The guarantees' way, in three stages each a batch behind the one before.
bool guardedExtract(int group, int folder, const std::vector<Entry>& entries)
{
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    const std::size_t batch = std::max<std::size_t>(8, std::min<std::size_t>(2048, (lim.rlim_cur - 64) / 4));
    std::vector<int> fds(entries.size(), -1);
    std::mutex m;
    std::condition_variable cv;
    std::size_t copied = 0, synced = 0;  // entries copied, entries synced
    bool failed = false;
    std::thread copier([&] {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i % batch == 0) {
                // At most two batches wait ahead of the names.
                std::unique_lock<std::mutex> lk(m);
                cv.wait(lk, [&] { return failed || i < synced + 2 * batch; });
                if (failed)
                    return;
            }
            const int fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0 || !copyRange(group, entries[i].offset, fd, entries[i].size)) {
                std::lock_guard<std::mutex> lk(m);
                failed = true;
                cv.notify_all();
                return;
            }
            fds[i] = fd;
            if ((i + 1) % batch == 0 || i + 1 == entries.size()) {
                std::lock_guard<std::mutex> lk(m);
                copied = i + 1;
                cv.notify_all();
            }
        }
    });
    std::thread syncer([&] {
        for (;;) {
            std::unique_lock<std::mutex> lk(m);
            cv.wait(lk, [&] { return failed || copied > synced; });
            if (failed)
                return;
            const std::size_t upTo = copied;
            lk.unlock();
            const bool ok = ::syncfs(folder) == 0;
            lk.lock();
            failed = failed || !ok;
            synced = upTo;
            cv.notify_all();
            if (failed || synced == entries.size())
                return;
        }
    });
    bool ok = true;
    char proc[64];
    for (std::size_t i = 0; ok && i < entries.size(); ++i) {
        if (i % batch == 0) {
            std::unique_lock<std::mutex> lk(m);
            cv.wait(lk, [&] { return failed || synced > i; });
            ok = !failed;
            if (!ok)
                break;
        }
        ok = ::linkat(fds[i], "", folder, entries[i].name.c_str(), AT_EMPTY_PATH) == 0;
        if (!ok) {
            // Kernels before 6.10 link an unnamed file through /proc for root alone.
            std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fds[i]);
            ok = ::linkat(AT_FDCWD, proc, folder, entries[i].name.c_str(), AT_SYMLINK_FOLLOW) == 0;
        }
        ::close(fds[i]);
        fds[i] = -1;
    }
    {
        std::lock_guard<std::mutex> lk(m);
        failed = failed || !ok;
        cv.notify_all();
    }
    copier.join();
    syncer.join();
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
    return ok && !failed;
}

double cpuSeconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

int floorChild(const std::string& task, const std::string& groupPath, const std::string& folderPath)
{
    const int group = ::open(groupPath.c_str(), O_RDONLY | O_CLOEXEC);
    const int folder = ::open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (group < 0 || folder < 0)
        return 1;
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpuSeconds();
    const std::vector<Entry> entries = readEntries(group);
    const bool ok = !entries.empty() && (task == "plain-extract" ? plainExtract(group, folder, entries)
                                                                 : guardedExtract(group, folder, entries));
    std::printf("%.6f %.6f\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
                cpuSeconds() - c0);
    return ok ? 0 : 1;
}

void addFloorRows(std::vector<Row>& rows, const Data& d)
{
    const fs::path tool = besideSelf("morvex-grp");
    const std::string n = thousands(d.entries);
    const fs::path ours = d.root / "floor-out", theirs = d.root / "floor-peer";
    auto fresh = [trash = d.root / "trash"](const fs::path& dir) {
        return [dir, trash] {
            freshFolder(dir, trash);
            syncAll();
        };
    };
    const auto child = [&d](const std::string& task, const fs::path& folder) {
        return [=] { return runChild({task, d.root.string(), d.bigGroup.string(), folder.string()}); };
    };
    const auto tarInto = [&d](const fs::path& folder) {
        return [=] { return runProcess({"tar", "-xf", d.bigTar.string(), "-C", folder.string()}); };
    };
    const auto row = [&](std::string task, std::string oursName, std::function<Sample()> a, std::string theirsName,
                         std::function<Sample()> b) {
        Row r;
        r.task = std::move(task);
        r.oursName = std::move(oursName);
        r.beforeOurs = fresh(ours);
        r.ours = std::move(a);
        r.theirsName = std::move(theirsName);
        r.beforeTheirs = fresh(theirs);
        r.theirs = std::move(b);
        r.check = [ours, last = d.bigNames.back()] { return fs::exists(ours / last); };
        rows.push_back(std::move(r));
    };
    row(n + " files made under their names, bare calls", "bare, plain", child("plain-extract", ours), "tar -xf",
        tarInto(theirs));
    row(n + " files unnamed, synced a batch, named", "bare, guarded", child("guarded-extract", ours), "tar -xf",
        tarInto(theirs));
    if (fs::exists(tool))
        row(
            "extract all " + n + " entries, -j 1", "morvex-grp",
            [=] {
                return runProcess({tool.string(), "extract", d.bigGroup.string(), "-C", ours.string(), "-j", "1"});
            },
            "bare, guarded", child("guarded-extract", theirs));
}

}  // namespace bench
