// The input is a group given as a stream, in pieces of uneven size: the
// directory read from it must hold exactly the records that arrived, never
// more than the count, and call a stream that ends early cut short. The same
// bytes as a file must give the same rows, or none when the count cannot fit.
#include "engine/directory.h"
#include "engine/format.h"
#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "platform/read_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

using namespace morvex;
using namespace morvex::grp;

// One input frees well under a megabyte: 4 MiB under the memory bound of a
// directory from a stream (-rss_limit_mb=64).
MORVEX_FUZZ_QUARANTINE_MB(4)

namespace {

// Gives the bytes a piece at a time; the piece sizes come from the bytes
// themselves, so that records straddle the pieces in every way.
ReadNext pieces(const std::string& bytes, std::size_t& at)
{
    return [&bytes, &at](unsigned char* buf, std::size_t n) {
        std::size_t given = 0;
        while (given < n && at < bytes.size()) {
            const std::size_t step = 1 + static_cast<unsigned char>(bytes[at]) % 23;
            const std::size_t k = std::min({n - given, step, bytes.size() - at});
            std::memcpy(buf + given, bytes.data() + at, k);
            given += k;
            at += k;
        }
        return given;
    };
}

// One file in memory for the whole run, given each input's bytes in turn: a
// file on disk cost a write and a sync of metadata per input, most of the
// run's time. It is opened by its /proc path as the program opens a group.
const std::string& memoryFile(const std::string& bytes)
{
    static const int fd = [] {
        const int m = ::memfd_create("morvex-stream-fuzz", MFD_CLOEXEC);
        fuzz::check(m >= 0, "memfd_create failed");
        return m;
    }();
    static const std::string* path = new std::string("/proc/self/fd/" + std::to_string(fd));
    fuzz::check(::ftruncate(fd, 0) == 0, "could not empty the file in memory");
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t w = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        fuzz::check(w > 0 || (w < 0 && errno == EINTR), "could not fill the file in memory");
        done += w > 0 ? static_cast<std::size_t>(w) : 0;
    }
    return *path;
}

void checkRows(const Directory& d, const std::string& bytes)
{
    std::int64_t offset = dataOffset(std::max<std::int32_t>(d.count, 0));
    for (std::size_t k = 0; k < d.entries.size(); ++k) {
        const std::size_t at = (k + 1) * kRecordSize;
        fuzz::check(at + kRecordSize <= bytes.size(), "a row that did not arrive");
        const Record r = decode(reinterpret_cast<const unsigned char*>(bytes.data() + at));
        const DirectoryEntry& e = d.entries[k];
        fuzz::check(std::string(e.name) == r.name(), "name differs from its record");
        fuzz::check(e.name.field() == r.field(), "name field differs from its record");
        fuzz::check(e.size == r.number, "size differs from its record");
        fuzz::check(e.offset == offset, "offsets do not step by the sizes");
        offset += e.size;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::int64_t arrived = size < kRecordSize ? 0 : static_cast<std::int64_t>(size / kRecordSize) - 1;

    std::size_t at = 0;
    const Directory s = readDirectory(pieces(bytes, at));
    const std::int64_t want = std::max<std::int32_t>(s.count, 0);
    fuzz::check(static_cast<std::int64_t>(s.entries.size()) == std::min(want, arrived), "rows are not those that came");
    fuzz::check(s.cutShort() == (want > arrived), "a stream that ended early is not cut short, or the reverse");
    fuzz::check(s.fileLength == static_cast<std::int64_t>(at), "the length is not what was read");
    fuzz::check(at <= kRecordSize * static_cast<std::size_t>(want + 1), "read past the directory");
    checkRows(s, bytes);
    std::size_t problems = 0;
    inspect(s, [&problems](const Finding& f) { problems += f.fault; });
    fuzz::check(!s.cutShort() || !directoryFault(s).empty(), "a cut directory is usable");

    // Row by row: the same rows, none held.
    at = 0;
    RowReader rows(pieces(bytes, at), -1);
    std::size_t k = 0;
    for (DirectoryEntry e; rows.next(e); ++k) {
        fuzz::check(k < s.entries.size() && e.offset == s.entries[k].offset && e.name == s.entries[k].name,
                    "row by row differs from the whole read");
    }
    fuzz::check(k == s.entries.size() && rows.dir().cutShort() == s.cutShort(), "row by row ends elsewhere");

    // As a file: the count is held to the file's room before any row is read.
    const std::string& path = memoryFile(bytes);
    try {
        const ReadFile file(path);
        const Directory f = readDirectory(file.fd(), file.lengthAtOpen(), path);
        fuzz::check(f.cutShort() == s.cutShort(), "file and stream disagree on the count");
        fuzz::check(f.entries.size() == (f.cutShort() ? 0 : s.entries.size()), "a file too short kept rows");
        checkRows(f, bytes);
        inspect(f, [](const Finding&) {});
    } catch (const RtError&) {
    }
    return 0;
}
