// Times what users wait for on big groups, on the real windows offscreen,
// side by side with plain C++ or with tar/cp on the same files in the same
// run: five rounds, the median time and the peak memory (max RSS) of each
// side, and the ratio.
//   build/bin/morvex_bench [open|build|extract|extract-all|cli|floor|edit|export|import|preview|preview-voc|all]
//                          [--rounds N]
// MORVEX_BENCH_ENTRIES makes the groups smaller, for profiling.
#include "harness.h"

#include "engine/format.h"
#include "testkit/recording_dialogs.h"
#include "runtime/qt/runtime.h"
#include "ui/builder/form2.h"
#include "ui/main/form1.h"
#include "ui/windows.h"

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace morvex;
using namespace bench;

namespace {

// The group size comes from MORVEX_BENCH_ENTRIES when it is set, otherwise 32767 entries; atoi
// turns text that is not a number into 0.
int entryCount()
{
    const char* e = std::getenv("MORVEX_BENCH_ENTRIES");
    return e ? std::atoi(e) : 32767;
}

// Five zero-padded digits, so entryName(42) is "F00042.DAT": ten characters, which fit the 12-byte
// name field that groupHeader copies them into.
std::string entryName(int i)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "F%05d.DAT", i);
    return buf;
}

// entryBody(3) is "entry 3\n", 8 bytes; bodies grow by a byte with each extra digit, so entries do
// not all have the same size.
std::string entryBody(int i) { return "entry " + std::to_string(i) + "\n"; }

// A file of `bytes` bytes of `fill`, written a MiB at a time.
void writeFilled(const fs::path& p, std::int64_t bytes, char fill, const std::string& head = {})
{
    // The file holds `head` followed by `bytes` bytes of `fill`, so its size is head.size() +
    // bytes.
    std::ofstream out(p, std::ios::binary);
    out.write(head.data(), static_cast<std::streamsize>(head.size()));
    const std::string block(1 << 20, fill);
    // The last block is cut to what is left: for 1.5 MiB, one full MiB and then half a MiB are
    // written.
    for (std::int64_t left = bytes; left > 0; left -= static_cast<std::int64_t>(block.size()))
        out.write(block.data(), static_cast<std::streamsize>(std::min<std::int64_t>(left, block.size())));
}

// The directory is one 16-byte record for the signature and the entry count, then one record per
// entry with a zero-padded name of up to 12 bytes and a 4-byte size. Two entries make 48 bytes,
// and the data written after it starts there; one entry makes 32, the offset that copyOffsetRow
// copies from.
std::string groupHeader(const std::vector<std::pair<std::string, std::int32_t>>& entries)
{
    // Starting from all zeros is what pads each name out to its 12 bytes.
    std::string dir((entries.size() + 1) * 16, '\0');
    std::memcpy(dir.data(), "KenSilverman", 12);
    grp::putInt32(reinterpret_cast<unsigned char*>(&dir[12]), static_cast<std::int32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::memcpy(&dir[(i + 1) * 16], entries[i].first.data(), entries[i].first.size());
        grp::putInt32(reinterpret_cast<unsigned char*>(&dir[(i + 1) * 16 + 12]), entries[i].second);
    }
    return dir;
}

void run(const std::vector<std::string>& argv, const fs::path& cwd = {})
{
    // A failed preparation step is reported but does not stop the bench, so a later check or
    // timing shows the effect.
    if (!runProcess(argv, cwd).ok)
        std::fprintf(stderr, "could not prepare: %s\n", argv.front().c_str());
}

// ---------------------------------------------------------------- the data

// The group of many small entries, the same entries as files, and a tar of them.
void makeBig(Data& d)
{
    // Once bigGroup is set the data already exists, so every row that calls makeBig shares one
    // copy, made on the first call.
    if (!d.bigGroup.empty())
        return;
    d.bigGroup = d.root / "BIG.GRP";
    d.bigFiles = d.root / "files";
    d.bigTar = d.root / "all.tar";
    fs::create_directories(d.bigFiles);
    std::vector<std::pair<std::string, std::int32_t>> entries;
    std::string data;
    // Each body goes into the group's data, into its own file under files/ and into the name list,
    // so the group, the folder and the tar hold the same bytes in the same order.
    for (int i = 0; i < d.entries; ++i) {
        const std::string name = entryName(i), body = entryBody(i);
        entries.emplace_back(name, static_cast<std::int32_t>(body.size()));
        data += body;
        writeFile(d.bigFiles / name, body);
        d.bigNames.push_back(name);
    }
    writeFile(d.bigGroup, groupHeader(entries) + data);
    {
        // The inner block closes names.txt, flushing it, before tar reads it with -T.
        std::ofstream list(d.root / "names.txt");
        for (const auto& n : d.bigNames)
            list << n << "\n";
    }
    // With -C and a list of bare names, the tar holds the names without any folder, as the group
    // does.
    run({"tar", "-cf", d.bigTar.string(), "-C", d.bigFiles.string(), "-T", (d.root / "names.txt").string()});
}

// A group of one 1 GiB entry, and a plain file of the same size for cp.
void makeOne(Data& d)
{
    // Made only once, like makeBig, since writing 2 GiB is slow.
    if (!d.oneGroup.empty())
        return;
    fs::create_directories(d.root / "one");
    d.oneGroup = d.root / "one" / "ONE.GRP";
    d.oneSource = d.root / "src.bin";
    // The group is a 32-byte directory followed by 1 GiB of 'h'. The source file below has the
    // same 1 GiB without the header, so cp copies the same bytes the extraction writes.
    writeFilled(d.oneGroup, std::int64_t{1} << 30, 'h', groupHeader({{"HUGE.DAT", 1 << 30}}));
    writeFilled(d.oneSource, std::int64_t{1} << 30, 'h');
}

// ---------------------------------------------------------------- the rows

std::vector<std::string> child(std::initializer_list<std::string> args, const Data& d)
{
    // childMain reads the word after the task as the application folder, so child({"open", g, n},
    // d) becomes {"open", root, g, n}.
    std::vector<std::string> v(args);
    v.insert(v.begin() + 1, d.root.string());  // the application folder, for ex.tmp
    return v;
}

// Both sides run in child processes so that each has its own peak memory. The entry count goes
// along so the child can check the list it filled. The lambdas hold `d` by reference, so the Data
// must outlive the row.
Row openRow(Data& d)
{
    makeBig(d);
    const std::string n = std::to_string(d.entries);
    Row r;
    r.task = "open a group of " + thousands(d.entries) + " entries";
    r.ours = [&d, n] { return runChild(child({"open", d.bigGroup.string(), n}, d)); };
    r.theirsName = "plain C++ read";
    r.theirs = [&d, n] { return runChild(child({"plain-open", d.bigGroup.string(), n}, d)); };
    return r;
}

// Shared by the small-file and large-file builds; each round starts with OUT.GRP removed and the
// disk synced, so every build writes a new group from a quiet disk.
Row buildRow(Data& d, const fs::path& folder, const fs::path& names, const std::string& task)
{
    Row r;
    r.task = task;
    const fs::path out = folder / "OUT.GRP", tar = d.root / "out.tar";
    r.beforeOurs = [out] {
        fs::remove(out);
        syncAll();
    };
    r.ours = [&d, folder, names] { return runChild(child({"build", folder.string(), names.string()}, d)); };
    // The builder forces the group to the disk before it replaces an older
    // one, so the archive is forced too.
    r.theirsName = "tar -cf + sync";
    r.beforeTheirs = [tar] {
        fs::remove(tar);
        syncAll();
    };
    r.theirs = [folder, names, tar] {
        // The sync is timed together with tar, so both sides pay for reaching the disk.
        return chain({[&] {
                          return runProcess({"tar", "-cf", tar.string(), "-C", folder.string(), "-T", names.string()});
                      },
                      [&] {
                          return runProcess({"sync", tar.string()});
                      }});
    };
    r.check = [out] { return fs::exists(out); };
    return r;
}

Row buildSmallRow(Data& d)
{
    makeBig(d);
    return buildRow(d, d.bigFiles, d.root / "names.txt", "build from " + thousands(d.entries) + " small files");
}

Row buildLargeRow(Data& d)
{
    // The four files are written again on every call; main deletes the folder right after these
    // rows.
    const fs::path folder = d.root / "large";
    fs::create_directories(folder);
    // The name list is closed when this function returns, before the row runs and the child reads
    // it.
    std::ofstream list(d.root / "large.txt");
    for (int i = 0; i < 4; ++i) {
        const std::string name = "LARGE" + std::to_string(i) + ".DAT";
        // Each file is filled with its own digit, '0' to '3', so the four are not identical.
        writeFilled(folder / name, std::int64_t{256} << 20, static_cast<char>('0' + i));
        list << name << "\n";
    }
    return buildRow(d, folder, d.root / "large.txt", "build from four files of 256 MiB");
}

// The check reads back the last entry's bytes, so an extraction that writes data from the wrong
// offset fails even when every file exists.
Row extractAllRow(Data& d)
{
    makeBig(d);
    const fs::path folder = d.root / "extract", tarred = d.root / "tarred";
    const std::string last = entryName(d.entries - 1);
    Row r;
    r.task = "extract all " + thousands(d.entries) + " entries (search, Extract)";
    // Each round copies the group into an emptied folder; the extracted files land beside it,
    // where the check looks for them.
    r.beforeOurs = [&d, folder] {
        freshFolder(folder, d.root / "trash");
        fs::copy_file(d.bigGroup, folder / "BIG.GRP");
        syncAll();
    };
    r.ours = [&d, folder] { return runChild(child({"extract-all", folder.string(), std::to_string(d.entries)}, d)); };
    r.theirsName = "tar -xf";
    r.beforeTheirs = [&d, tarred] {
        freshFolder(tarred, d.root / "trash");
        syncAll();
    };
    // tar runs with the emptied folder as its working folder, which is where it extracts.
    r.theirs = [&d, tarred] { return runProcess({"tar", "-xf", d.bigTar.string()}, tarred); };
    r.check = [folder, last, &d] {
        std::ifstream in(folder / last, std::ios::binary);
        std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return got == entryBody(d.entries - 1);
    };
    return r;
}

Row extractOneRow(Data& d)
{
    makeOne(d);
    // The window extracts HUGE.DAT beside ONE.GRP, so that is the path cleared before each round
    // and checked after it.
    const fs::path out = d.oneGroup.parent_path() / "HUGE.DAT", copy = d.root / "dst.bin";
    Row r;
    r.task = "extract one entry of 1 GiB";
    r.beforeOurs = [out] {
        fs::remove(out);
        syncAll();
    };
    r.ours = [&d] { return runChild(child({"extract-one", d.oneGroup.parent_path().string()}, d)); };
    r.theirsName = "cp";
    r.beforeTheirs = [copy] {
        fs::remove(copy);
        syncAll();
    };
    r.theirs = [&d, copy] { return runProcess({"cp", d.oneSource.string(), copy.string()}); };
    r.check = [out] { return fs::exists(out) && fs::file_size(out) == (std::uintmax_t{1} << 30); };
    return r;
}

// The 1 GiB entry starts 32 bytes into the group; cp copies from byte 0.
// The same kernel call from both offsets shows what that costs by itself.
Row copyOffsetRow(Data& d)
{
    makeOne(d);
    const fs::path out = d.root / "offset.bin";
    Row r;
    r.task = "kernel copy of 1 GiB, from byte 32 / byte 0";
    r.oursName = "from byte 32";
    r.theirsName = "from byte 0";
    // copy-at opens its output with O_EXCL and fails if the file exists, so both sides remove it
    // first.
    auto before = [out] {
        fs::remove(out);
        syncAll();
    };
    r.beforeOurs = before;
    r.beforeTheirs = before;
    r.ours = [&d, out] { return runChild(child({"copy-at", d.oneGroup.string(), "32", out.string()}, d)); };
    r.theirs = [&d, out] { return runChild(child({"copy-at", d.oneSource.string(), "0", out.string()}, d)); };
    r.check = [out] { return fs::exists(out) && fs::file_size(out) == (std::uintmax_t{1} << 30); };
    return r;
}

// ---------------------------------------------------------------- child mode

struct Timed {
    // Wall seconds from the steady clock and CPU seconds of the whole process.
    double wall = 0, cpu = 0;
};

// The process CPU clock as seconds in a double, e.g. 2 s and 500000000 ns give 2.5.
double cpuNow()
{
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Only the span of f is measured, so choosing files and building windows beforehand add nothing to
// the figure.
Timed timed(const std::function<void()>& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpuNow();
    f();
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), cpuNow() - c0};
}

// The members are built in declaration order: rt takes dialogs and set takes rt, so moving a
// member above the one it uses would hand it an object not yet built.
struct Windows {
    RecordingDialogs dialogs;
    Runtime rt;
    WindowSet set;
    explicit Windows(const std::string& appDir) : rt(dialogs, QString::fromStdString(appDir)), set(rt) { set.start(); }
    Form1& f() { return set.form1(); }
    // Acts as a user would: points the folder box at the folder, refreshes the file list, selects
    // the row whose text equals the name and runs the click handler. If no row matches, nothing is
    // selected or clicked.
    void chooseFile(const fs::path& folder, const QString& name)
    {
        f().Dir1->setPath(QString::fromStdString(folder.string()));
        f().File1->refresh();
        for (int i = 0; i < f().File1->listCount(); ++i)
            if (f().File1->list(i) == name) {
                f().File1->setListIndex(i);
                f().File1_Click();
            }
    }
};

// The same directory read with nothing but the C++ library.
Timed plainOpen(const std::string& path, int n)
{
    // The first read skips the header record. Each record after it gives a name cut at its first
    // zero byte within 12 bytes, and a size that moves the running position. With n = 2 and sizes
    // 8 and 8 the positions are 49 and 57. A file that ends early stops the loop and the short
    // count is reported.
    return timed([&] {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::string> names, sizes, positions;
        char rec[16];
        in.read(rec, 16);
        std::int64_t pos = 16LL * n + 17;
        for (int i = 0; i < n && in.read(rec, 16); ++i) {
            names.emplace_back(rec, strnlen(rec, 12));
            std::int32_t size = grp::getInt32(reinterpret_cast<unsigned char*>(rec + 12));
            sizes.push_back(std::to_string(size));
            positions.push_back(std::to_string(pos));
            pos += size;
        }
        if (static_cast<int>(names.size()) != n)
            std::fprintf(stderr, "plain read gave %zu rows\n", names.size());
    });
}

// The tasks that need no windows return before any QApplication is built, so their figures carry
// no window-system start.
int childMain(int argc, char** argv)
{
    // argv: --child TASK APPDIR ARGS...
    const std::string task = argv[2], appDir = argv[3];
    // arg(i) is argv[4 + i]; argv[5], read as a number in several tasks, is arg(1).
    auto arg = [&](int i) { return std::string(argv[4 + i]); };
    if (task == "plain-open") {
        const Timed t = plainOpen(arg(0), std::atoi(argv[5]));
        std::printf("%.6f %.6f\n", t.wall, t.cpu);
        return 0;
    }
    if (task == "copy-at") {
        // Source is arg(0), the start offset argv[5] and the output arg(2); a file that fails to
        // open makes ok false and the loop copies nothing.
        const int in = ::open(arg(0).c_str(), O_RDONLY | O_CLOEXEC);
        const int out = ::open(arg(2).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        bool ok = in >= 0 && out >= 0;
        const Timed t = timed([&] {
            loff_t from = std::atoll(argv[5]), to = 0;
            // copy_file_range moves both offsets forward by what it copied. The loop runs until
            // exactly 1 GiB is copied, and a call that copies nothing ends it as a failure.
            // Closing the output is part of the timed span.
            for (std::int64_t left = std::int64_t{1} << 30; ok && left > 0;) {
                const ssize_t n = ::copy_file_range(in, &from, out, &to, static_cast<std::size_t>(left), 0);
                ok = n > 0;
                left -= n;
            }
            ok = ::close(out) == 0 && ok;
        });
        std::printf("%.6f %.6f\n", t.wall, t.cpu);
        return ok ? 0 : 1;
    }
    if (task == "plain-extract" || task == "guarded-extract")
        return floorChild(task, arg(0), arg(1));
    if (task.rfind("preview-", 0) == 0)
        return previewChild(argc, argv);
    // Offscreen unless the caller already chose a platform.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    Windows w(appDir);
    Timed t;
    bool ok = true;
    // Choosing the file is untimed; only the open click is measured. The run counts as done when
    // the list has as many rows as the group has entries.
    if (task == "open") {
        const fs::path group = arg(0);
        w.chooseFile(group.parent_path(), QString::fromStdString(group.filename().string()));
        t = timed([&] { w.f().OpeGrp_Click(); });
        ok = w.f().List1->listCount() == std::atoi(argv[5]);
    } else if (task == "extract-all") {
        w.chooseFile(arg(0), "BIG.GRP");
        w.f().OpeGrp_Click();
        w.f().Text1->setText(".DAT");
        t = timed([&] {
            w.f().Command1_Click();
            w.f().Xtract_Click();
        });
        ok = !w.dialogs.boxes.empty() &&
             w.dialogs.boxes.back().text == "We Done Clodhop! Items extracted = " + QString::fromStdString(arg(1));
    } else if (task == "extract-one") {
        w.chooseFile(arg(0), "ONE.GRP");
        w.f().OpeGrp_Click();
        w.f().List1->setSelected(0, true);
        t = timed([&] { w.f().Xtract_Click(); });
        ok = w.f().windowTitle() == "Extracted: HUGE.DAT";
    } else if (task == "build") {
        Form2& b = w.set.ensureBuilder();
        b.Dir1->setPath(QString::fromStdString(arg(0)));
        QStringList rows;
        std::ifstream names(arg(1));
        for (std::string line; std::getline(names, line);)
            rows << QString::fromStdString(line);
        b.List1->addItems(rows);
        b.GrpName->setText("OUT.GRP");
        t = timed([&] { b.Command3_Click(); });
        ok = !w.dialogs.boxes.empty() && w.dialogs.boxes.back().title == "No Error.";
    } else {
        std::fprintf(stderr, "no such task: %s\n", task.c_str());
        return 2;
    }
    // The times are printed even after a failure, and the exit code 1 marks the run as failed.
    if (!ok) {
        std::fprintf(stderr, "%s did not do its work", task.c_str());
        if (!w.dialogs.boxes.empty())
            std::fprintf(stderr, ": %s", w.dialogs.boxes.back().text.toStdString().c_str());
        std::fprintf(stderr, "\n");
    }
    std::printf("%.6f %.6f\n", t.wall, t.cpu);
    return ok ? 0 : 1;
}

// The first three fields of /proc/loadavg, the 1, 5 and 15 minute load averages; an unreadable
// file gives only spaces.
std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv)
{
    // Child mode needs at least the task and the application folder after --child.
    if (argc > 3 && std::string(argv[1]) == "--child")
        return childMain(argc, argv);

    std::string what = "all";
    int rounds = 5;
    // --rounds N sets the rounds, at least 1; any other argument names the part to run, and the
    // last one wins.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            what = a;
    }
    // "all" selects every part tested through wants; "archives", "edit", "preview-voc" and a bare
    // "extract-all" run only when named.
    auto wants = [&](const char* part) { return what == part || what == "all"; };

    Data d;
    d.entries = entryCount();
    // The process id in the folder name keeps two benches running at once apart.
    d.root = fs::temp_directory_path() / ("morvex-bench-" + std::to_string(::getpid()));
    fs::create_directories(d.root);
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        // Qt wants one for its children, and says so on every start without it.
        const fs::path xdg = d.root / "xdg";
        fs::create_directories(xdg);
        fs::permissions(xdg, fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
    }
    std::printf("%d rounds a side, medians; load average at the start %s\n", rounds, loadAverage().c_str());
    printHeader();

    auto go = [&](const Row& row) { runRow(row, rounds); };
    if (wants("open"))
        go(openRow(d));
    if (wants("build")) {
        go(buildSmallRow(d));
        go(buildLargeRow(d));
        // The 1 GiB of large files is deleted as soon as its rows are done.
        fs::remove_all(d.root / "large");
    }
    // "extract-all" alone runs only the all-entries row, without the two 1 GiB rows below.
    if (wants("extract") || what == "extract-all")
        go(extractAllRow(d));
    if (wants("extract")) {
        go(extractOneRow(d));
        go(copyOffsetRow(d));
        // Only the outputs of the 1 GiB rows are removed; ONE.GRP and src.bin stay for the
        // command-line rows.
        fs::remove(d.root / "one" / "HUGE.DAT");
        fs::remove(d.root / "dst.bin");
        fs::remove(d.root / "offset.bin");
    }
    if (wants("cli")) {
        // The command-line rows use both the small-entry data and the 1 GiB data.
        makeBig(d);
        makeOne(d);
        std::vector<Row> cli;
        addCommandLineRows(cli, d);
        if (cli.empty())
            std::printf("(no %s: no command-line rows)\n", besideSelf("morvex-grp").c_str());
        for (const Row& row : cli)
            go(row);
    }
    if (wants("floor")) {
        makeBig(d);
        std::vector<Row> rows;
        addFloorRows(rows, d);
        for (const Row& row : rows)
            go(row);
    }
    if (what == "archives") {
        makeBig(d);
        std::vector<Row> rows;
        addArchiveRows(rows, d, true);
        for (const Row& row : rows)
            go(row);
    }
    if (what == "edit") {
        std::vector<Row> rows;
        addEditRows(rows, d);
        for (const Row& row : rows)
            go(row);
    }
    if (wants("export")) {
        std::vector<Row> rows;
        addExportRows(rows, d.root);
        for (const Row& row : rows)
            go(row);
    }
    if (wants("import")) {
        std::vector<Row> rows;
        addImportRows(rows, d.root);
        for (const Row& row : rows)
            go(row);
    }
    if (what == "preview-voc") {
        std::vector<Row> rows;
        addVocBlocksRow(rows, d);
        for (const Row& row : rows)
            go(row);
    }

    if (wants("preview")) {
        std::vector<Row> rows;
        addPreviewRows(rows, d);
        for (const Row& row : rows)
            go(row);
    }

    // RUSAGE_SELF covers this process only, not the children; ru_maxrss on Linux is in KiB, hence
    // the division by 1024 for MiB.
    struct rusage self {};
    ::getrusage(RUSAGE_SELF, &self);
    std::printf("load average at the end %s; the bench's own peak: %.1f MiB\n", loadAverage().c_str(),
                static_cast<double>(self.ru_maxrss) / 1024.0);
    std::printf("the scratch folder %s is being removed in the background\n", d.root.c_str());
    std::fflush(stdout);
    removeLater(d.root);
    return 0;
}
