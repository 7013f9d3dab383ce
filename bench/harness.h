// The bench's frame: every timed run is a process of its own, so that its
// peak memory (max RSS) is the kernel's figure for that run alone; rows set
// the program beside a plain C++ or public tool doing the same work on the
// same files, round after round, and print medians, peaks and the ratio.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;

struct Sample {
    double seconds = 0;
    double cpu = 0;    // user + system seconds: less swayed by other work on the machine
    long peakKiB = 0;  // max RSS of the process and of every process it waited for
    bool ok = true;
};

// Runs a program and waits for it. Its time is the parent's wall clock from
// start to end; its standard output goes to `out` (/dev/null by default).
// Its peak comes from /usr/bin/time where that is installed: a forked child's
// own figure would count the bench's pages too.
Sample runProcess(const std::vector<std::string>& argv, const fs::path& cwd = {}, const fs::path& out = {});

// Runs this bench in child mode (`--child ARGS...`): the child sets its work
// up, times only the work, and prints the seconds on its standard output.
Sample runChild(const std::vector<std::string>& args);

// Runs steps one after the other as one sample: times add up, peaks take the max.
Sample chain(std::initializer_list<std::function<Sample()>> steps);

// One line of the table: the program's side and the side it is set beside.
struct Row {
    std::string task;
    std::string oursName = "morvex";
    std::function<Sample()> ours;
    std::string theirsName;
    std::function<Sample()> theirs;
    std::function<void()> beforeOurs;  // untimed: clear outputs, sync
    std::function<void()> beforeTheirs;
    std::function<bool()> check;  // after the rounds: did our side do the work?
};

// Runs the row `rounds` times, alternating the sides, and prints one line.
void runRow(const Row& row, int rounds);
void printHeader();

// The path of this bench executable, and of a program built beside it.
fs::path selfPath();
fs::path besideSelf(const std::string& name);
// The real ImageMagick `convert`, not a wrapper that may stand in front of it.
std::string convertProgram();

void syncAll();
std::string thousands(int n);  // 32767 -> "32,767"
void writeFile(const fs::path& p, const std::string& bytes);

// Makes `dir` a new empty folder. An older one is moved aside, not deleted:
// on a file system mounted with `discard` every freed block waits for the
// device, and deleting many small files takes minutes; what was moved aside
// goes at the end (removeLater).
void freshFolder(const fs::path& dir, const fs::path& trash);
// Deletes `root` in a process of its own, at the lowest priority, after
// this bench has ended.
void removeLater(const fs::path& root);

// Where command-line tools add their rows: called with the data folder the
// window rows made (see cli_rows.cpp); adds nothing when no tool is built.
struct Data {
    fs::path root;      // scratch folder of the run
    fs::path bigGroup;  // a group of `entries` small entries
    fs::path bigTar;    // the same entries' files in a tar archive
    fs::path bigFiles;  // folder with the same entries as files
    std::vector<std::string> bigNames;
    fs::path oneGroup;   // a group of one entry of 1 GiB
    fs::path oneSource;  // a plain 1 GiB file, for cp
    int entries = 0;
};
void addCommandLineRows(std::vector<Row>& rows, const Data& data);
// list and extract of an RFF and a stored ZIP of the same small files,
// beside tar, bsdtar and unzip; also part of the above. `withGroup` adds
// the group's extraction, for the archive rows run alone.
void addArchiveRows(std::vector<Row>& rows, const Data& data, bool withGroup);
// The edit rows alone (add, remove, rename of a 1 GiB group), also part of
// the above; in MORVEX_BENCH_EDIT_DIR when that names a folder.
void addEditRows(std::vector<Row>& rows, const Data& data);
// The file system's own cost of the bench's small files, without the
// program (floor_rows.cpp): bare calls under their names, bare calls with
// the guarantees, and the program beside the latter; their child tasks.
void addFloorRows(std::vector<Row>& rows, const Data& data);
int floorChild(const std::string& task, const std::string& groupPath, const std::string& folderPath);
// The preview window's rows (preview_rows.cpp), and its child tasks
// ("preview-..."), run in the child's own process.
void addPreviewRows(std::vector<Row>& rows, const Data& data);
int previewChild(int argc, char** argv);
// The preview of a VOC of 262,000 small blocks, also one of the above.
void addVocBlocksRow(std::vector<Row>& rows, const Data& data);
// export of a 4 MiB ART sheet beside ImageMagick (export_row.cpp).
void addExportRows(std::vector<Row>& rows, const fs::path& root);
// import of a 512 x 512 RGBA tile beside ImageMagick, and of one tile into
// a 30 MiB group beside cp + sync + mv (import_rows.cpp).
void addImportRows(std::vector<Row>& rows, const fs::path& root);

}  // namespace bench
