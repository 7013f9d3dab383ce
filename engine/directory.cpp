#include "engine/directory.h"

#include "engine/extract.h"
#include "engine/format.h"
#include "platform/charset.h"
#include "platform/files.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

namespace morvex::grp {

Directory readDirectory(FileHandles& files, int h)
{
    Directory dir;
    dir.fileLength = files.lengthAtOpen(h);
    constexpr std::int64_t most = (static_cast<std::int64_t>(kMaxEntries) + 1) * kRecordSize;
    // Header and the whole directory in one read: 512 KiB at most.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(std::clamp<std::int64_t>(dir.fileLength, kRecordSize, most)));
    const std::size_t got = files.readAt(h, kHeaderPosition, bytes.data(), bytes.size());
    if (got < kRecordSize)
        return dir;  // too short for a header: no signature, count 0

    const Record header = decode(bytes.data());
    dir.signatureOk = signatureMatches(header);
    dir.count = header.number;
    const std::int64_t held = static_cast<std::int64_t>(got / kRecordSize) - 1;
    const std::int64_t n = std::clamp<std::int64_t>(dir.count, 0, held);
    dir.entries.resize(static_cast<std::size_t>(n));
    std::int64_t position = dataStart(std::max<std::int32_t>(dir.count, 0));
    for (std::int64_t k = 0; k < n; ++k) {
        const unsigned char* rec = bytes.data() + (k + 1) * kRecordSize;
        DirectoryEntry& e = dir.entries[static_cast<std::size_t>(k)];
        const void* zero = std::memchr(rec, 0, kTextWidth);
        e.name.assign(reinterpret_cast<const char*>(rec),
                      zero ? static_cast<const unsigned char*>(zero) - rec : kTextWidth);
        e.size = getInt32(rec + kNumberOffset);
        e.position = position;
        position += e.size;
    }
    dir.endPosition = position;
    return dir;
}

namespace {

// Checks of the header alone; a count fault makes every position meaningless.
bool headerFindings(const Directory& dir, std::vector<Finding>& out)
{
    if (dir.fileLength < static_cast<std::int64_t>(kRecordSize)) {
        out.push_back({true, 0, "the file is " + std::to_string(dir.fileLength) +
                                    " bytes long, shorter than the 16-byte header"});
        return false;
    }
    if (!dir.signatureOk)
        out.push_back({true, 0, "the signature is not \"KenSilverman\""});
    if (dir.count < 0) {
        out.push_back({true, 0, "the entry count " + std::to_string(dir.count) + " is negative"});
        return false;
    }
    bool sound = true;
    if (dir.count > kMaxEntries) {
        out.push_back({true, 0, "the entry count " + std::to_string(dir.count) + " is over " +
                                    std::to_string(kMaxEntries) + ", the most a group holds"});
        sound = false;
    }
    const std::int64_t dirLength = (static_cast<std::int64_t>(dir.count) + 1) * kRecordSize;
    if (dirLength > dir.fileLength) {
        out.push_back({true, 0, "the directory of " + std::to_string(dir.count) + " entries (" +
                                    std::to_string(dirLength) + " bytes) reaches past the end of the file (" +
                                    std::to_string(dir.fileLength) + " bytes)"});
        sound = false;
    }
    return sound;
}

void nameFindings(const Directory& dir, std::vector<Finding>& out)
{
    std::unordered_map<std::string, std::int64_t> seen;
    seen.reserve(dir.entries.size());
    for (std::size_t k = 0; k < dir.entries.size(); ++k) {
        const auto entry = static_cast<std::int64_t>(k) + 1;
        const std::string name = bytesToUtf8(dir.entries[k].name);
        if (name.empty()) {
            out.push_back({true, entry, "empty name"});
            continue;
        }
        if (!safeEntryName(name))
            out.push_back({true, entry, "unsafe name: not a plain file name"});
        // Upper-casing the bytes folds exactly as foldCase folds their characters.
        auto [it, fresh] = seen.emplace(upperBytes(dir.entries[k].name), entry);
        if (!fresh)
            out.push_back({true, entry, "the name repeats entry " + std::to_string(it->second) +
                                            " without regard to case"});
    }
}

}  // namespace

std::string directoryFault(const Directory& dir)
{
    std::vector<Finding> found;
    headerFindings(dir, found);
    return found.empty() ? std::string() : found.front().text;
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
        if (e.size < 0)
            out.push_back({true, entry, "negative size " + std::to_string(e.size)});
        else if (sound && !entryInside(e, dir.fileLength))
            out.push_back({true, entry, "its " + std::to_string(e.size) + " bytes at position " +
                                            std::to_string(e.position) + " reach past the end of the file"});
    }
    nameFindings(dir, out);
    std::stable_sort(out.begin(), out.end(), [](const Finding& a, const Finding& b) { return a.entry < b.entry; });
    if (sound && dir.endPosition - 1 < dir.fileLength)
        out.push_back({false, 0, std::to_string(dir.fileLength - (dir.endPosition - 1)) +
                                     " bytes after the end position " + std::to_string(dir.endPosition)});
    return out;
}

}  // namespace morvex::grp
