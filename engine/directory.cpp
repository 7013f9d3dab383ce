#include "engine/directory.h"

#include "engine/extract.h"
#include "engine/format.h"
#include "platform/charset.h"
#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace morvex::grp {

namespace {

// Records are read this many at a time: 64 KiB, whatever the count says.
constexpr std::int64_t kChunkRecords = 4096;

// Reads the header and up to `most` records (all the count names when
// `most` is negative) from `next`.
Directory parse(const ReadNext& next, std::int64_t most, std::int64_t& consumed)
{
    Directory dir;
    unsigned char head[kRecordSize];
    const std::size_t got = next(head, kRecordSize);
    consumed += static_cast<std::int64_t>(got);
    if (got < kRecordSize)
        return dir;  // too short for a header: no signature, count 0

    const Record header = decode(head);
    dir.signatureOk = signatureMatches(header);
    dir.count = header.number;
    std::int64_t want = std::max<std::int32_t>(dir.count, 0);
    if (most >= 0)
        want = std::min(want, most);
    // A stream's count is not yet backed by bytes: reserve only what is sure.
    dir.entries.reserve(static_cast<std::size_t>(most >= 0 ? want : std::min<std::int64_t>(want, 1 << 16)));
    std::vector<unsigned char> bytes(static_cast<std::size_t>(std::min(want, kChunkRecords)) * kRecordSize);
    std::int64_t position = dataStart(std::max<std::int32_t>(dir.count, 0));
    for (std::int64_t k = 0; k < want;) {
        const std::size_t ask = static_cast<std::size_t>(std::min(want - k, kChunkRecords)) * kRecordSize;
        const std::size_t n = next(bytes.data(), ask);
        consumed += static_cast<std::int64_t>(n);
        for (std::size_t r = 0; r + kRecordSize <= n; r += kRecordSize, ++k) {
            const unsigned char* rec = bytes.data() + r;
            DirectoryEntry& e = dir.entries.emplace_back();
            const void* zero = std::memchr(rec, 0, kTextWidth);
            e.name.assign(reinterpret_cast<const char*>(rec),
                          zero ? static_cast<const unsigned char*>(zero) - rec : kTextWidth);
            e.size = getInt32(rec + kNumberOffset);
            e.position = position;
            if (e.size < 0 && dir.firstNegative == 0)
                dir.firstNegative = k + 1;
            position += e.size;
        }
        if (n < ask)
            break;
    }
    dir.endPosition = position;
    return dir;
}

}  // namespace

Directory readDirectory(FileHandles& files, int h)
{
    const std::int64_t length = files.lengthAtOpen(h);
    std::int64_t pos = kHeaderPosition;
    ReadNext next = [&](unsigned char* buf, std::size_t n) {
        const std::size_t got = files.readAt(h, pos, buf, n);
        pos += static_cast<std::int64_t>(got);
        return got;
    };
    std::int64_t consumed = 0;
    const std::int64_t held = std::max<std::int64_t>(length / static_cast<std::int64_t>(kRecordSize) - 1, 0);
    Directory dir = parse(next, held, consumed);
    dir.fileLength = length;
    return dir;
}

Directory readDirectory(const ReadNext& next)
{
    std::int64_t consumed = 0;
    Directory dir = parse(next, -1, consumed);
    dir.fileLength = consumed;
    dir.lengthKnown = false;
    return dir;
}

namespace {

// Checks of the header alone; a count fault makes every position meaningless.
bool headerFindings(const Directory& dir, std::vector<Finding>& out)
{
    if (dir.fileLength < static_cast<std::int64_t>(kRecordSize)) {
        out.push_back(
            {true, 0, "short-file",
             "the file is " + std::to_string(dir.fileLength) + " bytes long, shorter than the 16-byte header"});
        return false;
    }
    if (!dir.signatureOk)
        out.push_back({true, 0, "signature", "the signature is not \"KenSilverman\""});
    if (dir.count < 0) {
        out.push_back({true, 0, "negative-count", "the entry count " + std::to_string(dir.count) + " is negative"});
        return false;
    }
    if (dir.count > kMaxEntries)
        out.push_back({false, 0, "over-limit",
                       "the entry count " + std::to_string(dir.count) + " is over " + std::to_string(kMaxEntries) +
                           ", where several games' readers stop"});
    const std::int64_t dirLength = (static_cast<std::int64_t>(dir.count) + 1) * kRecordSize;
    if (dirLength > dir.fileLength) {
        out.push_back({true, 0, "directory-past-end",
                       "the directory of " + std::to_string(dir.count) + " entries (" + std::to_string(dirLength) +
                           " bytes) reaches past the end of the file (" + std::to_string(dir.fileLength) + " bytes)"});
        return false;
    }
    return true;
}

void nameFindings(const Directory& dir, std::vector<Finding>& out)
{
    std::unordered_map<std::string, std::int64_t> seen;
    seen.reserve(dir.entries.size());
    for (std::size_t k = 0; k < dir.entries.size(); ++k) {
        const auto entry = static_cast<std::int64_t>(k) + 1;
        const std::string name = bytesToUtf8(dir.entries[k].name);
        if (name.empty()) {
            out.push_back({true, entry, "empty-name", "empty name"});
            continue;
        }
        if (!safeEntryName(name))
            out.push_back({true, entry, "unsafe-name", "unsafe name: not a plain file name"});
        // Upper-casing the bytes folds exactly as foldCase folds their characters.
        auto [it, fresh] = seen.emplace(upperBytes(dir.entries[k].name), entry);
        if (!fresh)
            out.push_back({true, entry, "repeated-name",
                           "the name repeats entry " + std::to_string(it->second) + " without regard to case"});
    }
}

}  // namespace

std::string directoryFault(const Directory& dir)
{
    std::vector<Finding> found;
    headerFindings(dir, found);
    for (const Finding& f : found)
        if (f.fault)
            return f.text;
    return {};
}

bool entryInside(const DirectoryEntry& e, std::int64_t fileLength)
{
    return e.size >= 0 && e.position >= 1 && e.position - 1 + e.size <= fileLength;
}

std::vector<Finding> inspect(const Directory& dir)
{
    std::vector<Finding> out;
    const bool sound = headerFindings(dir, out);
    for (std::size_t k = 0; k < dir.entries.size(); ++k) {
        const DirectoryEntry& e = dir.entries[k];
        const auto entry = static_cast<std::int64_t>(k) + 1;
        if (e.size < 0) {
            std::string text = "negative size " + std::to_string(e.size);
            if (entry == dir.firstNegative && k + 1 < dir.entries.size())
                text +=
                    "; the positions of entry " + std::to_string(entry + 1) + " and every later entry are unreliable";
            out.push_back({true, entry, "negative-size", std::move(text)});
        } else if (sound && dir.lengthKnown && dir.positionTrusted(k) && !entryInside(e, dir.fileLength)) {
            out.push_back({true, entry, "past-end",
                           "its " + std::to_string(e.size) + " bytes at position " + std::to_string(e.position) +
                               " reach past the end of the file"});
        }
    }
    nameFindings(dir, out);
    std::stable_sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) { return a.entry < b.entry; });
    if (sound && dir.lengthKnown && dir.firstNegative == 0 && dir.endPosition - 1 < dir.fileLength)
        out.push_back({false, 0, "trailing-bytes",
                       std::to_string(dir.fileLength - (dir.endPosition - 1)) + " bytes after the end position " +
                           std::to_string(dir.endPosition)});
    return out;
}

}  // namespace morvex::grp
