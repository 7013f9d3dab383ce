// Times what users wait for on big groups, on the real windows offscreen,
// side by side with plain C++ or with tar/cp on the same files in the same
// run, and prints the ratios. Run: build/bin/morvex_bench [open|build|extract|all]
#include "engine/format.h"
#include "engine/reader.h"
#include "platform/files.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/runtime.h"
#include "ui/builder/form2.h"
#include "ui/main/form1.h"
#include "ui/windows.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace morvex;

namespace {

// MORVEX_BENCH_ENTRIES makes a smaller group, for profiling.
const int kEntries = std::getenv("MORVEX_BENCH_ENTRIES") ? std::atoi(std::getenv("MORVEX_BENCH_ENTRIES")) : 32767;

double seconds(const std::function<void()>& f)
{
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void run(const std::string& cmd)
{
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "command failed: %s\n", cmd.c_str());
}

void writeBytes(const fs::path& p, const std::string& bytes)
{
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string entryName(int i)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "F%05d.DAT", i);
    return buf;
}

// A group of `kEntries` small entries, each a few bytes.
std::string bigGroup()
{
    std::string dir(static_cast<std::size_t>(kEntries + 1) * 16, '\0');
    std::memcpy(dir.data(), "KenSilverman", 12);
    grp::putInt32(reinterpret_cast<unsigned char*>(&dir[12]), kEntries);
    std::string data;
    for (int i = 0; i < kEntries; ++i) {
        std::string name = entryName(i), body = "entry " + std::to_string(i) + "\n";
        std::memcpy(&dir[(i + 1) * 16], name.data(), name.size());
        grp::putInt32(reinterpret_cast<unsigned char*>(&dir[(i + 1) * 16 + 12]), static_cast<int>(body.size()));
        data += body;
    }
    return dir + data;
}

struct Windows {
    RecordingDialogs dialogs;
    Runtime rt;
    WindowSet set;
    explicit Windows(const fs::path& appDir) : rt(dialogs, QString::fromStdString(appDir.string())), set(rt)
    {
        set.start();
    }
    Form1& f() { return set.form1(); }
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

void report(const char* what, double ours, const char* otherName, double other)
{
    std::printf("%-44s morvex %8.3f s   %-14s %8.3f s   ratio %6.2f\n", what, ours, otherName, other, ours / other);
}

void benchOpen(const fs::path& root)
{
    fs::path folder = root / "open";
    fs::create_directories(folder);
    writeBytes(folder / "BIG.GRP", bigGroup());
    Windows w(root);
    std::vector<double> ui, plain;
    for (int r = 0; r < 5; ++r) {
        w.chooseFile(folder, "BIG.GRP");
        ui.push_back(seconds([&] { w.f().OpeGrp_Click(); }));
        if (w.f().List1->listCount() != kEntries)
            std::fprintf(stderr, "open gave %d rows\n", w.f().List1->listCount());
        plain.push_back(seconds([&] {
            // The same directory read with nothing but the C++ library.
            std::ifstream in(folder / "BIG.GRP", std::ios::binary);
            std::vector<std::string> names, sizes, positions;
            char rec[16];
            in.read(rec, 16);
            std::int64_t pos = 16LL * kEntries + 17;
            for (int i = 0; i < kEntries && in.read(rec, 16); ++i) {
                names.emplace_back(rec, strnlen(rec, 12));
                std::int32_t size = grp::getInt32(reinterpret_cast<unsigned char*>(rec + 12));
                sizes.push_back(std::to_string(size));
                positions.push_back(std::to_string(pos));
                pos += size;
            }
        }));
    }
    report("open a group of 32,767 entries", median(ui), "plain C++", median(plain));
}

void benchBuild(const fs::path& root, bool large)
{
    fs::path folder = root / (large ? "build-large" : "build-small");
    fs::create_directories(folder);
    std::vector<std::string> names;
    if (large) {
        std::string block(256 << 20, 'x');
        for (int i = 0; i < 4; ++i) {
            names.push_back("LARGE" + std::to_string(i) + ".DAT");
            block[0] = static_cast<char>('0' + i);
            writeBytes(folder / names.back(), block);
        }
    } else {
        for (int i = 0; i < kEntries; ++i) {
            names.push_back(entryName(i));
            writeBytes(folder / names.back(), "file " + std::to_string(i) + "\n");
        }
    }
    {
        std::ofstream list(root / "names.txt");
        for (const auto& n : names)
            list << n << "\n";
    }
    Windows w(root);
    Form2& b = w.set.ensureBuilder();
    b.Dir1->setPath(QString::fromStdString(folder.string()));
    QStringList rows;
    for (const auto& n : names)
        rows << QString::fromStdString(n);
    b.List1->addItems(rows);
    b.GrpName->setText("OUT.GRP");
    std::vector<double> ui, tar;
    for (int r = 0; r < 3; ++r) {
        fs::remove(folder / "OUT.GRP");
        run("sync");
        ui.push_back(seconds([&] { b.Command3_Click(); }));
        run("sync");
        tar.push_back(seconds([&] {
            // The group is forced to the disk before it replaces an older
            // one, so the archive is too.
            run("cd '" + folder.string() + "' && tar -cf '" + (root / "out.tar").string() + "' -T '" +
                (root / "names.txt").string() + "' && sync '" + (root / "out.tar").string() + "'");
        }));
        fs::remove(root / "out.tar");
    }
    if (w.dialogs.boxes.empty() || w.dialogs.boxes.back().title != "No Error.")
        std::fprintf(stderr, "the build did not report success\n");
    report(large ? "build from four files of 256 MiB" : "build from 32,767 small files", median(ui), "tar -cf+sync",
           median(tar));
    fs::remove_all(folder);
}

void benchExtract(const fs::path& root)
{
    // Every entry of a big group: search, then one Extract.
    fs::path folder = root / "extract";
    fs::create_directories(folder);
    writeBytes(root / "BIG.GRP", bigGroup());
    Windows w(root);
    std::vector<double> ui, tar;
    for (int r = 0; r < 3; ++r) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::copy_file(root / "BIG.GRP", folder / "BIG.GRP");
        w.chooseFile(folder, "BIG.GRP");
        w.f().OpeGrp_Click();
        w.f().Text1->setText(".DAT");
        double searchTime = 0;
        ui.push_back(seconds([&] {
            searchTime = seconds([&] { w.f().Command1_Click(); });
            w.f().Xtract_Click();
        }));
        if (std::getenv("MORVEX_BENCH_ENTRIES"))
            std::printf("search %.3f s of %.3f s\n", searchTime, ui.back());
        if (!fs::exists(folder / entryName(kEntries - 1)))
            std::fprintf(stderr, "extraction incomplete\n");
        // The same files out of a tar archive.
        fs::path tf = root / "tarred";
        fs::remove_all(tf);
        fs::create_directories(tf);
        run("cd '" + folder.string() + "' && tar -cf '" + (root / "all.tar").string() + "' F*.DAT");
        tar.push_back(seconds([&] { run("cd '" + tf.string() + "' && tar -xf '" + (root / "all.tar").string() + "'"); }));
        fs::remove_all(tf);
    }
    report(("extract all " + std::to_string(kEntries) + " entries (search + Extract)").c_str(), median(ui), "tar -xf", median(tar));

    if (std::getenv("MORVEX_BENCH_ENTRIES"))
        return;
    // One entry of 1 GiB.
    fs::path one = root / "one";
    fs::create_directories(one);
    {
        std::string dir(32, '\0');
        std::memcpy(dir.data(), "KenSilverman", 12);
        grp::putInt32(reinterpret_cast<unsigned char*>(&dir[12]), 1);
        std::memcpy(&dir[16], "HUGE.DAT", 8);
        grp::putInt32(reinterpret_cast<unsigned char*>(&dir[28]), 1 << 30);
        std::ofstream out(one / "ONE.GRP", std::ios::binary);
        out.write(dir.data(), 32);
        std::string block(1 << 20, 'h');
        for (int i = 0; i < 1024; ++i)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    run("head -c 1073741824 /dev/zero > '" + (root / "src.bin").string() + "'");
    std::vector<double> big, cp;
    w.chooseFile(one, "ONE.GRP");
    w.f().OpeGrp_Click();
    for (int r = 0; r < 3; ++r) {
        fs::remove(one / "HUGE.DAT");
        run("sync");
        w.f().List1->setSelected(0, true);
        big.push_back(seconds([&] { w.f().Xtract_Click(); }));
        w.f().Command2_Click();
        run("sync");
        fs::remove(root / "dst.bin");
        cp.push_back(seconds([&] { run("cp '" + (root / "src.bin").string() + "' '" + (root / "dst.bin").string() + "'"); }));
    }
    if (fs::file_size(one / "HUGE.DAT") != (1u << 30))
        std::fprintf(stderr, "the 1 GiB entry was not extracted\n");
    report("extract one entry of 1 GiB", median(big), "cp", median(cp));
}

}  // namespace

int main(int argc, char** argv)
{
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    std::string what = argc > 1 ? argv[1] : "all";
    fs::path root = fs::temp_directory_path() / ("morvex-bench-" + std::to_string(::getpid()));
    fs::create_directories(root);
    if (what == "open" || what == "all")
        benchOpen(root);
    if (what == "build" || what == "all") {
        benchBuild(root, false);
        benchBuild(root, true);
    }
    if (what == "extract" || what == "all")
        benchExtract(root);
    fs::remove_all(root);
    return 0;
}
