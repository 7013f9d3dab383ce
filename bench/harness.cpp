/*
 * Runs every timed step as a forked process: spawn times it on the wall clock and takes CPU and
 * peak memory from wait4, and spawnMeasured puts /usr/bin/time in front for a peak without the
 * bench's pages. runProcess sends the child's output to a file, while runChild re-runs this
 * executable in child mode through a pipe and keeps the wall and CPU figures the child prints.
 * runRow runs a row's two sides in turn each round and prints medians, peaks and ratios. The rest
 * are helpers for paths, folders moved aside and deferred deletion.
 */
#include "harness.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {

namespace {

// Steady clock: only differences between two calls mean anything.
double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Takes a copy to sort; for an even count it picks the upper middle, {1,2,3,4} gives 3, and empty
// gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string mib(long kib)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%7.1f MiB", static_cast<double>(kib) / 1024.0);
    return buf;
}

// Forks and execs; the child's standard output goes to `outFd`.
Sample spawn(const std::vector<std::string>& argv, const fs::path& cwd, int outFd, int readFd, std::string* captured)
{
    Sample s;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const double t0 = now();
    const pid_t pid = ::fork();
    // A failed chdir exits 126 and a failed exec 127, so the parent records a failure either way.
    if (pid == 0) {
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::dup2(outFd, STDOUT_FILENO);
        if (readFd >= 0)
            ::close(readFd);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (pid < 0) {
        s.ok = false;
        return s;
    }
    // The parent closes its write end first, or the read would never see end of file after the
    // child exits.
    if (captured) {
        ::close(outFd);
        char buf[256];
        ssize_t n;
        while ((n = ::read(readFd, buf, sizeof buf)) > 0)
            captured->append(buf, static_cast<std::size_t>(n));
        ::close(readFd);
    }
    int status = 0;
    struct rusage ru {};
    while (::wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {}
    s.seconds = now() - t0;
    s.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    s.peakKiB = ru.ru_maxrss;
    // Only a normal exit with status 0 counts; death by a signal is a failure.
    s.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!s.ok)
        std::fprintf(stderr, "failed (%d): %s\n", status, argv.front().c_str());
    return s;
}

}  // namespace

// A forked child starts with the bench's own pages counted in its peak;
// GNU time, small itself, reports the peak of the program alone.
Sample spawnMeasured(const std::vector<std::string>& argv, const fs::path& cwd, int outFd, int readFd,
                     std::string* captured)
{
    const fs::path timer = "/usr/bin/time";
    // The bench's pid in the name keeps two benches from sharing the file.
    const fs::path peakFile = fs::temp_directory_path() / ("morvex-bench-peak-" + std::to_string(::getpid()));
    std::vector<std::string> run = argv;
    const bool timed = fs::exists(timer);
    if (timed)
        run.insert(run.begin(), {timer.string(), "-f", "%M", "-o", peakFile.string()});
    Sample s = spawn(run, cwd, outFd, readFd, captured);
    if (timed) {
        std::ifstream in(peakFile);
        long kib = 0;
        // If the file holds no number, the wait4 peak of the time process is kept.
        if (in >> kib)
            s.peakKiB = kib;
        fs::remove(peakFile);
    }
    return s;
}

Sample runProcess(const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& out)
{
    const std::string target = out.empty() ? std::string("/dev/null") : out.string();
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Sample s = spawnMeasured(argv, cwd, fd, -1, nullptr);
    ::close(fd);
    return s;
}

Sample runChild(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{selfPath().string(), "--child"};
    argv.insert(argv.end(), args.begin(), args.end());
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return Sample{0, 0, false};
    std::string out;
    Sample s = spawnMeasured(argv, {}, fds[1], fds[0], &out);
    // The child's own figures, wall and CPU: its work without its start-up.
    char* end = nullptr;
    // The child prints "wall cpu", for example "0.512300 0.401200"; both replace spawn's figures,
    // dropping start-up, while the peak stays spawn's.
    const double t = std::strtod(out.c_str(), &end);
    if (end == out.c_str()) {
        s.ok = false;
        std::fprintf(stderr, "child %s printed no time\n", args.front().c_str());
    } else {
        s.seconds = t;
        s.cpu = std::strtod(end, nullptr);
    }
    return s;
}

Sample chain(std::initializer_list<std::function<Sample()>> steps)
{
    Sample total;
    for (const auto& step : steps) {
        const Sample s = step();
        total.seconds += s.seconds;
        total.cpu += s.cpu;
        // Steps run one after another, so peaks take the max rather than the sum.
        total.peakKiB = std::max(total.peakKiB, s.peakKiB);
        total.ok = total.ok && s.ok;
    }
    return total;
}

void printHeader()
{
    std::printf("%-44s %-15s %9s %9s %11s | %-15s %9s %9s %11s | %6s %6s\n", "task", "", "median", "cpu", "peak RSS",
                "beside it", "median", "cpu", "peak RSS", "ratio", "cpu");
}

// Hooks run untimed before each side; our side runs first each round.
void runRow(const Row& row, int rounds)
{
    std::vector<double> ours, theirs, oursCpu, theirsCpu;
    long oursPeak = 0, theirsPeak = 0;
    bool ok = true;
    for (int r = 0; r < rounds; ++r) {
        if (row.beforeOurs)
            row.beforeOurs();
        const Sample a = row.ours();
        if (row.beforeTheirs)
            row.beforeTheirs();
        const Sample b = row.theirs();
        ours.push_back(a.seconds);
        theirs.push_back(b.seconds);
        oursCpu.push_back(a.cpu);
        theirsCpu.push_back(b.cpu);
        oursPeak = std::max(oursPeak, a.peakKiB);
        theirsPeak = std::max(theirsPeak, b.peakKiB);
        ok = ok && a.ok && b.ok;
    }
    // The check runs once, after the last round, on its output.
    if (row.check && !row.check())
        ok = false;
    const double m = median(ours), t = median(theirs), mc = median(oursCpu), tc = median(theirsCpu);
    // A ratio below 1 means ours is faster: 0.2 s beside 0.4 s prints 0.50; a zero median beside
    // prints 0.
    std::printf("%-44s %-15s %7.4f s %7.4f s %s | %-15s %7.4f s %7.4f s %s | %6.2f %6.2f%s\n", row.task.c_str(),
                row.oursName.c_str(), m, mc, mib(oursPeak).c_str(), row.theirsName.c_str(), t, tc,
                mib(theirsPeak).c_str(), t > 0 ? m / t : 0.0, tc > 0 ? mc / tc : 0.0,
                ok ? "" : "   (FAILED: see above)");
    // Flushed so each line shows as soon as its row ends, even when piped.
    std::fflush(stdout);
}

fs::path selfPath() { return fs::read_symlink("/proc/self/exe"); }

fs::path besideSelf(const std::string& name) { return selfPath().parent_path() / name; }

std::string convertProgram()
{
    for (const char* p : {"/usr/bin/convert-im6.q16", "/usr/bin/convert"})
        if (fs::exists(p))
            return p;
    return "convert";
}

void syncAll() { ::sync(); }

std::string thousands(int n)
{
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        out += digits[i];
        const std::size_t left = digits.size() - i - 1;
        // For 32767, after "32" three digits remain, so a comma goes there.
        if (left > 0 && left % 3 == 0)
            out += ',';
    }
    return out;
}

void freshFolder(const fs::path& dir, const fs::path& trash)
{
    // Static so every call in the run moves aside under a new name: trash/1, trash/2.
    static int moved = 0;
    if (fs::exists(dir)) {
        fs::create_directories(trash);
        fs::rename(dir, trash / std::to_string(++moved));
    }
    fs::create_directories(dir);
}

void removeLater(const fs::path& root)
{
    const pid_t pid = ::fork();
    // The parent waits for the middle process, which exits at once, so the grandchild is left
    // running on its own; a failed fork removes nothing.
    if (pid != 0) {
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);  // the middle process ends at once
        return;
    }
    ::setsid();
    if (::fork() == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execlp("nice", "nice", "-n", "19", "rm", "-rf", "--", root.c_str(), static_cast<char*>(nullptr));
    }
    ::_exit(0);
}

void writeFile(const fs::path& p, const std::string& bytes)
{
    // Binary mode keeps the bytes as they are; the temporary stream closes at the end of the
    // statement.
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace bench
