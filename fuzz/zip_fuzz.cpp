// The input is a whole ZIP archive, wherever its bytes start. Reading its
// directory either says what is wrong in one clause, or gives entries with
// safe names that repeat nowhere, lying inside the file and no zip bomb by
// their sizes. Every entry read in one pass comes to exactly its size or
// says what is wrong; an entry read on its own gives the same bytes as the
// pass did. An archive of a few entries that all read is written as a ZIP
// again and read back: the same names, sizes, bytes and times.
#include "engine/archive.h"
#include "engine/zip.h"
#include "fuzz/fuzz_support.h"
#include "platform/charset.h"
#include "platform/save.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace morvex;
using namespace morvex::archive;

// One input frees a few MiB at most (libarchive's buffers of 256 KiB a
// reader, entries inflated to at most 1000 times the input): 16 MiB under
// -rss_limit_mb=256.
MORVEX_FUZZ_QUARANTINE_MB(16)

namespace {

constexpr std::size_t kMaxWritten = 16;

// What an entry read as: a running hash of its bytes and their count.
struct Read {
    bool done = false;
    std::uint64_t hash = 14695981039346656037ull;
    std::uint64_t size = 0;
    bool operator==(const Read& o) const { return hash == o.hash && size == o.size; }
};

Sink into(Read& r, const Entry& e)
{
    return [&r, &e](const char* d, std::size_t n) {
        fuzz::check(n <= e.size - r.size, "more bytes than the entry's size reached the sink");
        for (std::size_t k = 0; k < n; ++k)
            r.hash = (r.hash ^ static_cast<unsigned char>(d[k])) * 1099511628211ull;
        r.size += n;
    };
}

void checkMessage(const Error& e)
{
    const std::string why = e.what();
    fuzz::check(!why.empty() && isUtf8(why) && why.back() != '.', "a damage that is not one clause");
}

void checkEntries(const std::vector<Entry>& entries, std::size_t size)
{
    std::vector<std::string> names;
    for (const Entry& e : entries) {
        fuzz::check(e.offset <= size && e.storedSize <= size - e.offset, "an entry outside the file");
        fuzz::check(isUtf8(e.name) && zip::nameFault(e.name).empty(), "an unsafe name: " + e.name);
        if (e.storage == Storage::Plain)
            fuzz::check(e.size == e.storedSize, "a stored entry whose size is not what it stores");
        else
            fuzz::check(
                e.size <= zip::kMaxInflated && (e.size <= zip::kRatioFrom || e.size <= zip::kMaxRatio * e.storedSize),
                "a zip bomb let through");
        names.push_back(e.name);
    }
    std::sort(names.begin(), names.end());
    fuzz::check(std::adjacent_find(names.begin(), names.end()) == names.end(), "a name repeated");
}

std::vector<Read> readAll(const ByteSource& source, const zip::Directory& dir, const std::vector<Entry>& entries)
{
    std::vector<Read> reads(entries.size());
    // An entry is done once the pass asks for the next sink, or ends.
    std::optional<std::size_t> current;
    try {
        zip::readEach(source, dir, entries, [&](std::size_t k) -> Sink {
            fuzz::check(k < entries.size() && (!current || k > *current), "a pass out of order");
            if (current)
                reads[*current].done = true;
            current.reset();
            if (entries[k].storage == Storage::Other)
                return {};
            current = k;
            return into(reads[k], entries[k]);
        });
        if (current)
            reads[*current].done = true;
    } catch (const Error& e) {
        checkMessage(e);
    }
    for (std::size_t k = 0; k < entries.size(); ++k)
        fuzz::check(!reads[k].done || reads[k].size == entries[k].size, "an entry done short of its size");
    return reads;
}

// Reads one entry on its own, which must not fail where the pass did not.
Read alone(const ByteSource& source, const zip::Directory& dir, const std::vector<Entry>& entries, const Entry& e)
{
    Read r;
    try {
        zip::read(source, dir, entries, e, into(r, e));
    } catch (const Error& x) {
        fuzz::broken(std::string("an entry read alone failed where the pass read it: ") + x.what());
    }
    return r;
}

void writeAndCompare(const ByteSource& source, const zip::Directory& dir, const std::vector<Entry>& entries,
                     const std::vector<Read>& reads)
{
    std::vector<NewEntry> list;
    for (const Entry& e : entries)
        list.push_back(
            {e.name, e.size, [&](const Sink& s) { zip::read(source, dir, entries, e, s); }, std::nullopt, e.time});
    const std::string path = fuzz::scratchRoot("morvex-zip-fuzz") + "/out.zip";
    {
        SaveFile save(path, SaveMode::Replace, Links::Replace);
        save.commit(static_cast<std::int64_t>(write(Format::Zip, list, save)), false);
    }
    const auto back = memorySource(fuzz::getFile(path));
    const zip::Listing l = zip::readDirectory(*back);
    fuzz::check(l.entries.size() == entries.size(), "written with another count");
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const Entry& was = entries[k];
        const Entry& is = l.entries[k];
        fuzz::check(is.name == was.name && is.size == was.size, "a name or size not kept");
        if (was.time && *was.time >= 0 && *was.time <= 0xFFFFFFFF)
            fuzz::check(is.time == was.time, "a time not kept");
        fuzz::check(alone(*back, *l.directory, l.entries, is) == reads[k], "bytes not kept");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto source = memorySource(std::string(reinterpret_cast<const char*>(data), size));
    zip::Listing l;
    try {
        l = zip::readDirectory(*source);
    } catch (const Error& e) {
        checkMessage(e);
        return 0;
    }
    checkEntries(l.entries, size);
    const std::vector<Read> reads = readAll(*source, *l.directory, l.entries);
    bool all = true;
    for (std::size_t k = 0; k < l.entries.size(); ++k) {
        const Entry& e = l.entries[k];
        all = all && reads[k].done;
        if (!reads[k].done || k >= kMaxWritten)
            continue;
        fuzz::check(alone(*source, *l.directory, l.entries, e) == reads[k],
                    "an entry read alone is not what the pass gave");
    }
    if (all && l.entries.size() <= kMaxWritten)
        writeAndCompare(*source, *l.directory, l.entries, reads);
    return 0;
}
