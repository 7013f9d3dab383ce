// morvex-grp beside tar and cp on the same files in the same run: wall time
// (median of 5 rounds, the two tools taking turns) and peak memory of each
// process. Run: build/bin/morvex_cli_bench [list|extract|create|big|all]
// MORVEX_BENCH_DIR picks the scratch folder (default: the temporary folder),
// MORVEX_BENCH_ENTRIES a smaller group.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

namespace {

// Read once, when the program starts.
const int kEntries = std::getenv("MORVEX_BENCH_ENTRIES") ? std::atoi(std::getenv("MORVEX_BENCH_ENTRIES")) : 32767;
constexpr int kRounds = 5;

struct Sample {
    double seconds = 0;
    double cpu = 0;  // user and system time: steadier than wall time on a shared machine
    // Taken from the child's ru_maxrss, which is in KiB on Linux.
    long peakKiB = 0;
};

// Runs a program with its output thrown away; times it and takes its peak RSS.
Sample launch(const Args& args, const fs::path& cwd)
{
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(127);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage use{};
    ::wait4(pid, &status, 0, &use);
    Sample s;
    s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    s.peakKiB = use.ru_maxrss;
    // User plus system seconds of the child, e.g. 1 s 200000 µs user and 0 s 300000 µs system give
    // 1.5.
    s.cpu = use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "failed (%d): %s ...\n", status, args[0].c_str());
    return s;
}

// Takes a copy to sort; with 5 rounds it returns the third smallest value, and with an even count
// the upper of the two middle values.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Times and CPU figures are kept per round for medians; memory keeps only the highest peak over
// the rounds.
struct Side {
    std::vector<double> times, cpus;
    long peakKiB = 0;
    void add(const Sample& s)
    {
        times.push_back(s.seconds);
        cpus.push_back(s.cpu);
        peakKiB = std::max(peakKiB, s.peakKiB);
    }
    double median() const { return ::median(times); }
    double cpu() const { return ::median(cpus); }
};

void row(const char* task, const Side& grp, const Side& ref, double goal)
{
    // E.g. 120 ms against 100 ms gives 1.20x, a MISS against a goal of 1.0. A peak of the tested
    // tool above 16 MiB is marked as well.
    const double ratio = grp.median() / ref.median();
    std::printf("%-34s %9.1f ms %9.1f ms %6.2fx (goal <= %.1fx) %s  cpu %7.1f / %7.1f ms  peak %5.1f / %5.1f MiB%s\n",
                task, grp.median() * 1e3, ref.median() * 1e3, ratio, goal, ratio <= goal ? "met " : "MISS",
                grp.cpu() * 1e3, ref.cpu() * 1e3, grp.peakKiB / 1024.0, ref.peakKiB / 1024.0,
                grp.peakKiB <= 16 * 1024 ? "" : "  (over 16 MiB)");
    std::fflush(stdout);
}

void sync() { ::sync(); }

void fresh(const fs::path& p)
{
    fs::remove_all(p);
    fs::create_directories(p);
}

// root must be set before any step. prepare fills src, group, tarball and names, which list,
// extract and create need; big makes its own files, which is why main skips prepare when only big
// runs.
struct Bench {
    std::string grp;  // the program under test
    fs::path root;
    fs::path src, group, tarball;
    Args names;

    void prepare()
    {
        src = root / "src";
        group = root / "small.grp";
        tarball = root / "small.tar";
        fs::create_directories(src);
        // A 4096-byte pattern whose bytes vary with their position; each file takes a prefix of
        // it.
        std::string data(4096, '\0');
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<char>(i * 131 + 7);
        for (int i = 0; i < kEntries; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "F%05d.DAT", i);
            names.push_back(name);
            // Sizes from 1 byte to 4 KiB, as the small files of a game are.
            std::ofstream(src / name, std::ios::binary).write(data.data(), 1 + (i * 2654435761u) % 4096);
        }
        // Both archives are made in src from the same bare names, so they hold the same entries.
        Args c{grp, "create", group.string()}, t{"tar", "-cf", tarball.string()};
        c.insert(c.end(), names.begin(), names.end());
        t.insert(t.end(), names.begin(), names.end());
        launch(c, src);
        launch(t, src);
        // Written data reaches the disk before the first round, so no round pays for it.
        sync();
    }

    void list()
    {
        Side a, b;
        // The two tools alternate within each round, so a change in machine load falls on both
        // sides.
        for (int r = 0; r < kRounds; ++r) {
            a.add(launch({grp, "list", group.string()}, root));
            b.add(launch({"tar", "-tf", tarball.string()}, root));
        }
        row(("list " + std::to_string(kEntries) + " vs tar -tf").c_str(), a, b, 1.0);
    }

    void extract()
    {
        Side a, b;
        const fs::path out = root / "out";
        for (int r = 0; r < kRounds; ++r) {
            // Each side gets an emptied folder and a synced disk, so neither writes over the
            // other's files or pays for the other's unwritten pages.
            fresh(out);
            sync();
            a.add(launch({grp, "extract", group.string(), "-C", out.string()}, root));
            fresh(out);
            sync();
            b.add(launch({"tar", "-xf", tarball.string(), "-C", out.string()}, root));
        }
        fs::remove_all(out);
        row(("extract " + std::to_string(kEntries) + " vs tar -xf").c_str(), a, b, 1.0);
    }

    void create()
    {
        Side a, b;
        const fs::path g = root / "made.grp", t = root / "made.tar";
        Args c{grp, "create", g.string()}, x{"tar", "-cf", t.string()};
        c.insert(c.end(), names.begin(), names.end());
        x.insert(x.end(), names.begin(), names.end());
        for (int r = 0; r < kRounds; ++r) {
            fs::remove(g);
            fs::remove(t);
            sync();
            Sample s = launch(c, src);
            s.seconds += launch({"sync"}, root).seconds;  // its own time; sync's CPU is the kernel's
            a.add(s);
            // Syncs the group written just before, so the tar round does not pay for it.
            sync();
            s = launch(x, src);
            s.seconds += launch({"sync"}, root).seconds;
            b.add(s);
        }
        fs::remove(g);
        fs::remove(t);
        row(("create " + std::to_string(kEntries) + " vs tar -cf (+ sync)").c_str(), a, b, 1.0);
    }

    void big()
    {
        const fs::path bin = root / "BIG.BIN", bigGroup = root / "big.grp", out = root / "bigout";
        {
            // One MiB of varying bytes written 1024 times makes a 1 GiB file.
            std::vector<char> chunk(1 << 20);
            for (std::size_t i = 0; i < chunk.size(); ++i)
                chunk[i] = static_cast<char>(i * 2654435761u >> 13);
            std::ofstream f(bin, std::ios::binary);
            for (int i = 0; i < 1024; ++i)
                f.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
        // The group is made once, outside the timed rounds.
        launch({grp, "create", bigGroup.string(), bin.string()}, root);
        Side a, b;
        for (int r = 0; r < kRounds; ++r) {
            fresh(out);
            sync();
            a.add(launch({grp, "extract", bigGroup.string(), "-C", out.string()}, root));
            fresh(out);
            sync();
            // The trailing slash makes cp put BIG.BIN inside the folder.
            b.add(launch({"cp", bin.string(), out.string() + "/"}, root));
        }
        fs::remove_all(out);
        fs::remove(bin);
        fs::remove(bigGroup);
        // A goal of 1.1 lets the extraction run up to 10% slower than cp.
        row("extract of a 1 GiB entry vs cp", a, b, 1.1);
    }
};

}  // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "all";
    Bench b;
    // The tool is the morvex-grp found beside this program's own file.
    b.grp = (fs::canonical("/proc/self/exe").parent_path() / "morvex-grp").string();
    const char* base = std::getenv("MORVEX_BENCH_DIR");
    // mkdtemp replaces the XXXXXX in place in tmpl's buffer; if it fails the bench stops with code
    // 2.
    std::string tmpl = ((base ? fs::path(base) : fs::temp_directory_path()) / "morvex-cli-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    b.root = tmpl;
    std::printf("%-34s %12s %12s %7s\n", "task (median of 5)", "morvex-grp", "reference", "ratio");
    if (what != "big")
        b.prepare();
    if (what == "list" || what == "all")
        b.list();
    if (what == "extract" || what == "all")
        b.extract();
    if (what == "create" || what == "all")
        b.create();
    if (what == "big" || what == "all")
        b.big();
    // The scratch folder and everything left in it are deleted before exit.
    fs::remove_all(b.root);
    return 0;
}
