// The input is a group file. Its first entries are extracted beside it with
// the names, positions and sizes its own directory gives, as the browser
// does. Whatever the directory says, the group must stay as it was, nothing
// may be written but plain entry names inside the group's folder, no part
// file may remain, and a copy that succeeds must hold the entry's bytes.
#include "runtime/extract_step.h"
#include "runtime/group_table.h"
#include "fuzz/fuzz_support.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "runtime/files.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>

using namespace morvex;
using namespace morvex::grp;

namespace {

constexpr const char* kGroupName = "FUZZ.GRP";
constexpr std::size_t kMaxCopies = 4;

// The group sits in a sub-folder, so that a file written beside that
// folder instead of inside it shows up in the parent.
const std::string& workFolder()
{
    static const std::string work = [] {
        std::string w = fuzz::scratchRoot("morvex-extract-fuzz") + "/work";
        std::filesystem::create_directory(w);
        return w;
    }();
    return work;
}

bool readTable(const std::string& group, EntryTable& table)
{
    FileHandles files;
    try {
        files.openRead(handle::Group, group);
        const std::int32_t n = readHeader(files, handle::Group).number;
        walkDirectory(files, handle::Group, n, headerFigures(n).lastIndex, table, fuzz::kMaxRows);
        files.close(handle::Group);
        return true;
    } catch (const RtError&) {
        return false;
    }
}

void checkFolders(const std::set<std::string>& allowed)
{
    const std::string& work = workFolder();
    const auto parent = fuzz::namesIn(fuzz::scratchRoot(nullptr));
    fuzz::check(parent.size() == 1 && parent[0] == "work", "something was written beside the group's folder");
    for (const auto& name : fuzz::namesIn(work)) {
        fuzz::check(!fuzz::isPartFile(name), "a part file remains: " + name);
        fuzz::check(name == kGroupName || allowed.count(name) != 0, "unexpected file in the group's folder: " + name);
        fuzz::check(safeEntryName(name) && std::filesystem::is_regular_file(work + "/" + name),
                    "not a plain file: " + name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& work = workFolder();  // every input leaves it empty
    const std::string group = work + "/" + kGroupName;
    const std::string image(reinterpret_cast<const char*>(data), size);
    fuzz::putFile(group, image);

    EntryTable table;
    std::set<std::string> allowed;  // file names the copies may have made
    if (readTable(group, table)) {
        // What each output file should hold now; a failed copy leaves it be.
        std::map<std::string, std::string> expected;
        FileHandles files;
        const std::size_t copies = std::min(kMaxCopies, table.names.size());
        for (std::size_t k = 0; k < copies; ++k) {
            const std::string name = bytesToUtf8(table.names[k]);
            const std::int64_t position = table.positions[k];
            const std::int64_t length = table.sizes[k];
            if (safeEntryName(name) && name != kGroupName)
                allowed.insert(name);
            try {
                extractEntry(files, group, work, name, position, length, {});
                fuzz::check(
                    position >= 1 && length >= 0 && static_cast<std::size_t>(position - 1 + length) <= image.size(),
                    "a copy outside the group succeeded: " + name);
                expected[name] = image.substr(static_cast<std::size_t>(position - 1), static_cast<std::size_t>(length));
            } catch (const RtError&) {
            }
            fuzz::check(!files.isOpen(handle::Group) && !files.isOpen(handle::Output),
                        "a handle was left open by the copy of " + name);
        }
        // Checked once after the copies: nothing they leave goes away by
        // itself, and listing folders per copy would cost more than the copies.
        for (const auto& [file, bytes] : expected)
            fuzz::check(fuzz::getFile(work + "/" + file) == bytes, "output differs from the entry: " + file);
    }
    fuzz::check(fuzz::getFile(group) == image, "the group file changed");
    checkFolders(allowed);
    fuzz::emptyFolder(work);
    return 0;
}
