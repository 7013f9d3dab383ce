// The numbered file handles themselves: which number holds which open file,
// and the raw reads and writes at 1-based positions on them. Opening and
// closing files is the caller's (FileHandles); the table only records them.
#pragma once

#include "platform/file_state.h"
#include "runtime/number_text.h"
#include "platform/save.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace morvex {

namespace handle {
constexpr int Group = 1;     // the group being read; also the batch file
constexpr int Output = 2;    // an extracted entry; the group being written
constexpr int Packed = 3;    // a file being packed
constexpr int Preview = 4;   // the group an entry's preview reads from
constexpr int Scratch = 10;  // the scratch index file
}  // namespace handle

enum class HandleMode { Read, Write, ReadWrite, TextOut, TextIn };

// One open file on a number.
struct Handle {
    // What a read open saw when it looked at its file.
    struct Looked {
        std::int64_t length = 0;
        FileState file;
        timespec mtime{};
    };

    int fd = -1;  // -1 for a number held after its save was committed
    HandleMode mode = HandleMode::Read;
    std::string path;
    std::int64_t pos = 0;              // byte offset of the current position
    std::int64_t end = 0;              // highest byte offset written
    std::uint64_t id = 0;              // set by the table
    std::optional<Looked> looked;      // of a read open that looked at its file
    std::unique_ptr<SaveFile> save;    // of a whole-file save
    std::unique_ptr<NumberText> text;  // of a text open
};

// Throws RtError 54, "Bad file mode", for handle `h` used in a way its open
// does not allow (`why`, as "is not open for reading"): a fault of the
// caller, never of the file.
[[noreturn]] void badFileMode(int h, const char* why);

class HandleTable {
public:
    HandleTable() = default;
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    bool isOpen(int h) const { return open_.count(h) != 0; }
    bool empty() const { return open_.empty(); }
    // The lowest open number; only meaningful when not empty.
    int first() const { return open_.begin()->first; }
    // A number that tells this open of `h` apart from every other open of
    // any number; 0 when `h` is not open.
    std::uint64_t openId(int h) const;

    // The open file on `h`. Throws RtError 52 when `h` is not open.
    Handle& get(int h);
    const Handle& get(int h) const;
    // Throws RtError 55 when `h` is open; does nothing otherwise.
    void checkFree(int h) const;
    // Records `handle` on `h`, which must be free, under a fresh open id, and
    // returns it as recorded. Closes nothing, opens nothing.
    Handle& add(int h, Handle handle);
    // Removes `h` from the table and gives its open file to the caller, who
    // closes it; nothing when `h` is not open.
    std::optional<Handle> take(int h);

    // Reads up to `n` bytes at 1-based `pos` of a Read or ReadWrite handle;
    // bytes at or past the end read as zero. Returns how many came from the
    // file; the current position then stands behind the `n` bytes. Throws
    // RtError: 54 for a handle of another mode, 52 for a position below 1,
    // or the system's failure.
    std::size_t readAt(int h, std::int64_t pos, void* buf, std::size_t n);
    // As readAt, and throws RtError 62 when the file holds fewer than `n`
    // bytes there (`buf` then holds what there was, zeros behind).
    void readExact(int h, std::int64_t pos, void* buf, std::size_t n);
    // Writes at 1-based `pos` of a Write or ReadWrite handle; the current
    // position then stands behind the data. Throws RtError: 54 for a handle of
    // another mode, 52 for a position below 1, or the system's failure (part
    // of the data may be written).
    void writeAt(int h, std::int64_t pos, const void* data, std::size_t n);
    // Copies `n` bytes at 1-based `fromPos` of `from` (Read or ReadWrite) to
    // `toPos` of `to` (Write or ReadWrite), inside the kernel where possible;
    // `share` shares the file system's blocks where it can (copySharing).
    // Both current positions then stand behind the bytes. Throws RtError: 54
    // or 52 as readAt and writeAt do, 62 when `from` is shorter, or the
    // system's failure.
    void copy(int from, std::int64_t fromPos, int to, std::int64_t toPos, std::int64_t n, bool share);

    // The file's length now, text still waiting to be written counted in.
    std::int64_t length(int h) const;
    // The file as a read open saw it, else as it is now.
    FileIdentity identity(int h) const;

private:
    std::map<int, Handle> open_;
    std::uint64_t lastId_ = 0;
};

}  // namespace morvex
