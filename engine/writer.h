// Packing the files of one folder into a new group file.
#pragma once

#include "platform/group_lock.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvex::grp {

// Why `name` (UTF-8) cannot be written as an entry's name: empty, a
// character Windows-1252 cannot hold, over 12 characters, or not a plain
// file name (safeEntryName: the names check flags and extraction refuses).
// Empty when it can. Every command that writes a name holds it to this.
std::string entryNameFault(const std::string& name);

// A build that ran to its end: the group written, or refused for a name the
// user has to shorten. A failure is thrown as RtError instead.
struct WriteOutcome {
    std::optional<std::string> longName;  // the first name over 12 characters; nothing written
    bool done() const { return !longName; }
};

struct WriteCallbacks {
    std::function<void()> yield;
    // The entry (0-based index and name) whose bytes are copied next.
    std::function<void(int index, const std::string& name)> progress;
    // The entry (0-based index) being written now: each entry of the
    // directory pass, then each of the data pass before its file opens. A
    // long name or a failure leaves the last one given as the one that
    // stopped the build.
    std::function<void(int index)> entry;
    // How a build over an existing group waits for another process that is
    // changing it (see GroupLock); a build to a sink takes no lock.
    LockWait lockWait;
    // Threads that open and read the files to pack while this thread writes
    // the group in order. A build that yields reads each file at its own
    // turn on this thread, whatever the number.
    unsigned workers = 1;
};

// Writes `folder`/`groupName` holding the files `names` (UTF-8 file names of
// `folder`, each also the entry's name, in order). The group is built in a
// save (SaveFile) beside it and given the name only when complete: a long name or a failure (thrown as
// RtError) removes it and leaves an older group of that name as it was. An
// older group is locked (GroupLock, waiting as `callbacks.lockWait` says)
// before anything is looked at, until the new one has its name. Every
// size is taken by name in the directory pass and must still hold in the data
// pass. A file of length 0 is an entry without data bytes.
WriteOutcome WriteGroup(const std::string& folder, const std::vector<std::string>& names, const std::string& groupName,
                        const WriteCallbacks& callbacks);

// A file to pack from any folder, under an entry name of its own.
struct PackedFile {
    std::string path;  // the file, exactly as named
    std::string name;  // UTF-8; the entry's name
    // Its length, when the caller has taken it by name already (a plain
    // file); -1 and the directory pass takes it.
    std::int64_t length = -1;
};

// The same group from files that may lie in different folders, saved as
// `groupPath`: the same bytes, saves, outcomes and failures as above.
WriteOutcome WriteGroup(const std::vector<PackedFile>& sources, const std::string& groupPath,
                        const WriteCallbacks& callbacks);

// Where a group written in one pass goes, a piece at a time.
using GroupSink = std::function<void(const char* data, std::size_t n)>;

// The same group given to `sink` in one pass: the directory, then each
// file's bytes, read a bounded piece at a time. What was given cannot be
// taken back: a failure part way leaves it given.
WriteOutcome WriteGroup(const std::vector<PackedFile>& sources, const GroupSink& sink, const WriteCallbacks& callbacks);

}  // namespace morvex::grp
