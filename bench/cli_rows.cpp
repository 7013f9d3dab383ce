// Rows for the command-line tool built beside the bench, on the same data as
// the window rows: list, extract and create beside tar, one 1 GiB entry
// beside cp. No rows when the tool is not built.
#include "harness.h"

namespace bench {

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

    Row extract;
    extract.task = "extract all " + n + " entries";
    extract.oursName = "morvex-grp";
    extract.beforeOurs = fresh(ours);
    extract.ours = [=] { return runProcess({t, "extract", d.bigGroup.string(), "-C", ours.string()}); };
    extract.theirsName = "tar -xf";
    extract.beforeTheirs = fresh(theirs);
    extract.theirs = [=] { return runProcess({"tar", "-xf", d.bigTar.string(), "-C", theirs.string()}); };
    extract.check = [=] { return fs::exists(ours / d.bigNames.back()); };
    rows.push_back(extract);

    const fs::path group = d.root / "cli.grp", tar = d.root / "cli.tar";
    Row create;
    create.task = "create from " + n + " small files";
    create.oursName = "morvex-grp+sync";
    create.beforeOurs = [=] {
        fs::remove(group);
        syncAll();
    };
    create.ours = [=] {
        std::vector<std::string> argv{t, "create", group.string()};
        argv.insert(argv.end(), d.bigNames.begin(), d.bigNames.end());
        return chain({[&] { return runProcess(argv, d.bigFiles); },
                      [&] { return runProcess({"sync", group.string()}); }});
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
                      [&] { return runProcess({"sync", tar.string()}); }});
    };
    create.check = [=] { return fs::exists(group); };
    rows.push_back(create);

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
}

}  // namespace bench
