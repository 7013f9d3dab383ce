// The input is a whole archive of any format, found by its content. Opening
// it either says what is wrong in one clause, or gives entries that lie
// inside the file, whose names repeat in no letter case (a ZIP's: not
// exactly) and read as exactly their size (a ZIP's may fail in one clause).
// An archive of a few entries that all read is then written again in each
// format its names fit, and read back: the same names, sizes and bytes, with
// the time where both sides keep one and RFF's id and flags.
#include "engine/archive.h"
#include "fuzz/fuzz_support.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "platform/save.h"

#include <set>
#include <string>
#include <vector>

using namespace morvex;
using namespace morvex::archive;

// Reading and writing a ZIP frees libarchive's and zlib's buffers of a few
// hundred KiB for every input: 16 MiB under -rss_limit_mb=256.
MORVEX_FUZZ_QUARANTINE_MB(16)

namespace {

// Writing costs a file per format: only small archives are written.
constexpr std::size_t kMaxWritten = 16;

std::string bytesOf(const Archive& a, const Entry& e)
{
    std::string s;
    a.read(e, [&s](const char* d, std::size_t n) { s.append(d, n); });
    return s;
}

// True when every entry read as exactly its size. Only a ZIP's entries may
// fail to read (a CRC, a method not read, deflated bytes that are damaged),
// and then in one clause.
bool checkEntries(const Archive& a, std::size_t size)
{
    bool all = true;
    for (const Entry& e : a.entries()) {
        fuzz::check(e.offset <= size && e.storedSize <= size - e.offset, "an entry outside the file");
        fuzz::check(isUtf8(e.name), "a name that is not UTF-8");
        if (a.format() != Format::Zip)
            fuzz::check(e.name == bytesToUtf8(e.rawName), "a name that is not its stored bytes");
        if (e.storage == Storage::Plain || e.storage == Storage::RffCiphered)
            fuzz::check(e.size == e.storedSize, "a plain entry whose size is not what it stores");
        try {
            fuzz::check(bytesOf(a, e).size() == e.size, "an entry that reads as another size");
        } catch (const Error& x) {
            const std::string why = x.what();
            fuzz::check(a.format() == Format::Zip, "a GRP or RFF entry that fails to read: " + why);
            fuzz::check(!why.empty() && isUtf8(why) && why.back() != '.', "a damage that is not one clause");
            all = false;
        }
    }
    return all;
}

// The names are ones the format can hold, and GRP and RFF, which ignore
// case, can tell them apart (a ZIP may hold "a" beside "A").
bool fits(Format f, const Archive& a)
{
    std::set<std::string> folded;
    for (const Entry& e : a.entries())
        if (!nameFault(f, e.name).empty() || !folded.insert(f == Format::Zip ? e.name : foldCase(e.name)).second)
            return false;
    return true;
}

void writeAndCompare(Format f, const Archive& a)
{
    std::vector<NewEntry> list;
    for (const Entry& e : a.entries())
        list.push_back(
            {e.name, e.size, [&a, &e](const Sink& s) { a.read(e, s); }, std::nullopt, e.time, e.rffId, e.rffFlags});
    const std::string path = fuzz::scratchRoot("morvex-archive-fuzz") + "/out";
    {
        SaveFile save(path, SaveMode::Replace, Links::Replace);
        save.commit(static_cast<std::int64_t>(write(f, list, save)), false);
    }
    const Archive back(memorySource(fuzz::getFile(path)));
    fuzz::check(back.format() == f, "written in one format, read as another");
    fuzz::check(back.entries().size() == a.entries().size(), "written with another count");
    // ZIP keeps a time of 32 bits without sign, as RFF does.
    const bool timesKept = a.format() != Format::Grp && f != Format::Grp;
    for (std::size_t k = 0; k < a.entries().size(); ++k) {
        const Entry& was = a.entries()[k];
        const Entry& is = back.entries()[k];
        fuzz::check(is.name == was.name && is.size == was.size, "a name or size not kept");
        fuzz::check(bytesOf(back, is) == bytesOf(a, was), "bytes not kept");
        if (f == Format::Rff && a.format() == Format::Rff)
            fuzz::check(is.rffId == was.rffId && is.rffFlags == was.rffFlags, "an RFF id or flags not kept");
        if (timesKept && (!was.time || (*was.time >= 0 && *was.time <= 0xFFFFFFFF)))
            fuzz::check(is.time == was.time, "a time not kept");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::optional<Archive> a;
    try {
        a.emplace(memorySource(bytes));
    } catch (const Error& e) {
        const std::string why = e.what();
        fuzz::check(!why.empty() && isUtf8(why) && why.back() != '.', "a damage that is not one clause");
        return 0;
    }
    if (!checkEntries(*a, size) || a->entries().size() > kMaxWritten)
        return 0;
    for (const Format f : {Format::Grp, Format::Rff, Format::Zip})
        if (fits(f, *a))
            writeAndCompare(f, *a);
    return 0;
}
