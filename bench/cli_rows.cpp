// Rows for the command-line tool built beside the bench, on the same data as
// the window rows: list, extract and create beside tar, one 1 GiB entry
// beside cp; a 1 GiB group edited in place beside cp + sync + mv of it (an
// edit is a durable save of the whole group); diff beside cmp. No rows when the
// tool is not built.
#include "harness.h"

#include "engine/format.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <unistd.h>

namespace bench {

namespace {

// Where the edit rows work: MORVEX_BENCH_EDIT_DIR names a folder on another
// file system (an XFS or btrfs mount, to measure shared blocks).
fs::path editFolder(const Data& d)
{
    const char* dir = std::getenv("MORVEX_BENCH_EDIT_DIR");
    return dir && *dir ? fs::path(dir) / ("morvex-bench-edit-" + std::to_string(::getpid())) : d.root / "edit";
}

// A group of 1,024 entries of 1 MiB (1 GiB), written once for the edit rows.
fs::path makeEditGroup(const Data& d)
{
    const fs::path group = editFolder(d) / "EDIT.GRP";
    if (fs::exists(group))
        return group;
    fs::create_directories(group.parent_path());
    constexpr int n = 1024;
    constexpr std::int32_t size = 1 << 20;
    std::string dir((n + 1) * 16, '\0');
    std::memcpy(dir.data(), "KenSilverman", 12);
    morvex::grp::putInt32(reinterpret_cast<unsigned char*>(&dir[12]), n);
    for (int i = 0; i < n; ++i) {
        char name[24];
        std::snprintf(name, sizeof name, "E%04d.DAT", i);
        std::memcpy(&dir[(i + 1) * 16], name, std::strlen(name));
        morvex::grp::putInt32(reinterpret_cast<unsigned char*>(&dir[(i + 1) * 16 + 12]), size);
    }
    std::ofstream out(group, std::ios::binary);
    out.write(dir.data(), static_cast<std::streamsize>(dir.size()));
    std::string block(size, '\0');
    for (int i = 0; i < n; ++i) {
        std::memset(block.data(), 'a' + i % 26, block.size());
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    writeFile(group.parent_path() / "E0512.DAT", std::string(size, 'R'));
    return group;
}

}  // namespace

void addEditRows(std::vector<Row>& rows, const Data& d)
{
    const fs::path tool = besideSelf("morvex-grp");
    if (!fs::exists(tool))
        return;
    const std::string t = tool.string();
    const fs::path group = makeEditGroup(d);
    const fs::path folder = group.parent_path();
    const fs::path copy = folder / "copy.grp";
    // Every edit is set beside what a careful script pays for the same
    // durable result: a copy to a new file, synced, moved over the group
    // (which frees the older group, as the edit's own save does).
    const auto editRow = [=](const std::string& task, std::function<Sample()> ours) {
        Row r;
        r.task = task;
        r.oursName = "morvex-grp";
        r.beforeOurs = syncAll;
        r.ours = std::move(ours);
        r.theirsName = "cp + sync + mv";
        r.beforeTheirs = [=] {
            fs::remove(copy);
            syncAll();
        };
        r.theirs = [=] {
            return chain({[&] {
                              return runProcess({"cp", group.string(), copy.string()});
                          },
                          [&] {
                              return runProcess({"sync", copy.string()});
                          },
                          [&] {
                              return runProcess({"mv", copy.string(), group.string()});
                          }});
        };
        return r;
    };

    rows.push_back(editRow("add: replace one 1 MiB entry of a 1 GiB group", [=] {
        return runProcess({t, "add", group.string(), (folder / "E0512.DAT").string()});
    }));

    // Each round adds another entry; the group stays near 1 GiB.
    auto added = std::make_shared<int>(0);
    rows.push_back(editRow("add a new 1 MiB entry to a 1 GiB group", [=] {
        char name[24];
        std::snprintf(name, sizeof name, "NEW%04d.DAT", (*added)++);
        return runProcess({t, "add", group.string(), (folder / "E0512.DAT").string(), "--as", name});
    }));

    // Each round removes another entry; the group stays near 1 GiB.
    auto removed = std::make_shared<int>(0);
    rows.push_back(editRow("remove one entry of a 1 GiB group", [=] {
        char name[24];
        std::snprintf(name, sizeof name, "E%04d.DAT", 1000 - (*removed)++);
        return runProcess({t, "remove", group.string(), name});
    }));

    auto renamed = std::make_shared<int>(0);
    Row rename = editRow("rename one entry of a 1 GiB group", [=] {
        const bool back = (*renamed)++ % 2 == 1;
        return runProcess(
            {t, "rename", group.string(), back ? "RENAMED.DAT" : "E0100.DAT", back ? "E0100.DAT" : "RENAMED.DAT"});
    });
    // A rename writes one row: beside it, the program's start alone, so that
    // the difference is the rename's own work.
    rename.theirsName = "its start alone";
    rename.beforeTheirs = nullptr;
    rename.theirs = [=] { return runProcess({t, "--version"}); };
    rename.check = [=] { return fs::file_size(group) > (1u << 30) - (16u << 20); };
    rows.push_back(rename);
}

namespace {

void addDiffRow(std::vector<Row>& rows, const Data& d, const std::string& t)
{
    // Two equal groups: both sides read every byte.
    const fs::path twin = d.root / "twin.grp";
    if (!fs::exists(twin))
        fs::copy_file(d.bigGroup, twin);
    Row diff;
    diff.task = "diff two groups of " + thousands(d.entries) + " entries";
    diff.oursName = "morvex-grp";
    diff.ours = [=] { return runProcess({t, "diff", d.bigGroup.string(), twin.string()}); };
    diff.theirsName = "cmp";
    diff.theirs = [=] { return runProcess({"cmp", d.bigGroup.string(), twin.string()}); };
    rows.push_back(diff);
}

}  // namespace

void addCommandLineRows(std::vector<Row>& rows, const Data& d)
{
    const fs::path tool = besideSelf("morvex-grp");
    if (!fs::exists(tool))
        return;
    const std::string t = tool.string();
    const std::string n = thousands(d.entries);

    Row list;
    list.task = "list " + n + " entries";
    list.oursName = "morvex-grp";
    list.ours = [=] { return runProcess({t, "list", d.bigGroup.string()}); };
    list.theirsName = "tar -tf";
    list.theirs = [=] { return runProcess({"tar", "-tf", d.bigTar.string()}); };
    rows.push_back(list);

    const fs::path ours = d.root / "cli-out", theirs = d.root / "cli-tar";
    auto fresh = [trash = d.root / "trash"](const fs::path& dir) {
        return [dir, trash] {
            freshFolder(dir, trash);
            syncAll();
        };
    };

    // One worker, then one a core (the default).
    for (const char* jobs : {"1", ""}) {
        Row extract;
        extract.task = "extract all " + n + " entries" + (*jobs ? std::string(", -j ") + jobs : std::string());
        extract.oursName = "morvex-grp";
        extract.beforeOurs = fresh(ours);
        extract.ours = [=] {
            std::vector<std::string> argv{t, "extract", d.bigGroup.string(), "-C", ours.string()};
            if (*jobs)
                argv.insert(argv.end(), {"-j", jobs});
            return runProcess(argv);
        };
        extract.theirsName = "tar -xf";
        extract.beforeTheirs = fresh(theirs);
        extract.theirs = [=] { return runProcess({"tar", "-xf", d.bigTar.string(), "-C", theirs.string()}); };
        extract.check = [=] { return fs::exists(ours / d.bigNames.back()); };
        rows.push_back(extract);
    }

    const fs::path group = d.root / "cli.grp", tar = d.root / "cli.tar";
    // One worker, then one a core (the default).
    for (const char* jobs : {"1", ""}) {
        Row create;
        create.task = "create from " + n + " small files" + (*jobs ? std::string(", -j ") + jobs : std::string());
        create.oursName = "morvex-grp+sync";
        create.beforeOurs = [=] {
            fs::remove(group);
            syncAll();
        };
        create.ours = [=] {
            std::vector<std::string> argv{t, "create", group.string()};
            if (*jobs)
                argv.insert(argv.end(), {"-j", jobs});
            argv.insert(argv.end(), d.bigNames.begin(), d.bigNames.end());
            return chain({[&] { return runProcess(argv, d.bigFiles); },
                          [&] {
                              return runProcess({"sync", group.string()});
                          }});
        };
        create.theirsName = "tar -cf + sync";
        create.beforeTheirs = [=] {
            fs::remove(tar);
            syncAll();
        };
        create.theirs = [=] {
            return chain({[&] {
                              return runProcess({"tar", "-cf", tar.string(), "-C", d.bigFiles.string(), "-T",
                                                 (d.root / "names.txt").string()});
                          },
                          [&] {
                              return runProcess({"sync", tar.string()});
                          }});
        };
        create.check = [=] { return fs::exists(group); };
        rows.push_back(create);
    }

    const fs::path copy = d.root / "cli-dst.bin";
    Row one;
    one.task = "extract one entry of 1 GiB";
    one.oursName = "morvex-grp";
    one.beforeOurs = [=] {
        fs::remove(ours / "HUGE.DAT");  // one file: quick to delete
        fresh(ours)();
    };
    one.ours = [=] { return runProcess({t, "extract", d.oneGroup.string(), "-C", ours.string()}); };
    one.theirsName = "cp";
    one.beforeTheirs = [=] {
        fs::remove(copy);
        syncAll();
    };
    one.theirs = [=] { return runProcess({"cp", d.oneSource.string(), copy.string()}); };
    one.check = [=] { return fs::exists(ours / "HUGE.DAT") && fs::file_size(ours / "HUGE.DAT") == (1u << 30); };
    rows.push_back(one);

    addEditRows(rows, d);
    addDiffRow(rows, d, t);
    addArchiveRows(rows, d, false);
}

void addArchiveRows(std::vector<Row>& rows, const Data& d, bool withGroup)
{
    const fs::path tool = besideSelf("morvex-grp");
    if (!fs::exists(tool))
        return;
    const std::string t = tool.string();
    const std::string n = thousands(d.entries);
    // The same small files as the group and the tar: an RFF that the tool
    // packs, and a ZIP of stored entries that zip packs.
    const fs::path rff = d.root / "BIG.RFF", zip = d.root / "BIG.ZIP";
    if (!fs::exists(rff))
        runProcess({t, "create", rff.string(), "-T", (d.root / "names.txt").string()}, d.bigFiles);
    if (!fs::exists(zip))
        runProcess({"zip", "-0", "-q", "-r", "-D", zip.string(), "."}, d.bigFiles);
    const fs::path ours = d.root / "arc-out", theirs = d.root / "arc-theirs";
    auto fresh = [trash = d.root / "trash"](const fs::path& dir) {
        return [dir, trash] {
            freshFolder(dir, trash);
            syncAll();
        };
    };
    const auto listRow = [&](const std::string& task, const fs::path& archive, const std::string& theirsName,
                             const std::vector<std::string>& theirsArgv) {
        Row r;
        r.task = task;
        r.oursName = "morvex-grp";
        r.ours = [=] { return runProcess({t, "list", archive.string()}); };
        r.theirsName = theirsName;
        r.theirs = [=] { return runProcess(theirsArgv); };
        rows.push_back(r);
    };
    const auto extractRow = [&](const std::string& task, const fs::path& archive, const std::string& theirsName,
                                const std::vector<std::string>& theirsArgv) {
        Row r;
        r.task = task;
        r.oursName = "morvex-grp";
        r.beforeOurs = fresh(ours);
        r.ours = [=] { return runProcess({t, "extract", archive.string(), "-C", ours.string()}); };
        r.theirsName = theirsName;
        r.beforeTheirs = fresh(theirs);
        r.theirs = [=] { return runProcess(theirsArgv, theirs); };
        r.check = [=] { return fs::exists(ours / d.bigNames.back()); };
        rows.push_back(r);
    };
    // The group's own row in the same run, for a figure taken beside them.
    if (withGroup)
        extractRow("extract all " + n + " entries of the group", d.bigGroup, "tar -xf",
                   {"tar", "-xf", d.bigTar.string()});
    listRow("list " + n + " entries of an RFF", rff, "tar -tf", {"tar", "-tf", d.bigTar.string()});
    extractRow("extract all " + n + " entries of an RFF", rff, "tar -xf", {"tar", "-xf", d.bigTar.string()});
    // ZIP rows once the tool reads ZIP.
    if (!runProcess({t, "list", zip.string()}).ok)
        return;
    listRow("list " + n + " entries of a stored ZIP", zip, "unzip -l", {"unzip", "-l", zip.string()});
    extractRow("extract all " + n + " entries of a stored ZIP", zip, "bsdtar -xf", {"bsdtar", "-xf", zip.string()});
    extractRow("extract all " + n + " entries of a stored ZIP", zip, "unzip -q", {"unzip", "-q", zip.string()});
}

}  // namespace bench
