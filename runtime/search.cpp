/*
 * Scans the group's directory records in blocks of up to 4096 records and writes each hit's row to
 * the scratch index. Both the text and each name field are upper-cased before the match, so case
 * is ignored. The index is opened for writing before the group. The group is left open on
 * handle::Group, and the header's count is capped by how many records the file's length can hold.
 */
#include "runtime/search.h"

#include "engine/format.h"
#include "runtime/group_table.h"
#include "runtime/scratch.h"
#include "platform/charset.h"
#include "runtime/files.h"

#include <algorithm>
#include <vector>

namespace morvex::grp {

std::int32_t findNames(FileHandles& files, const std::string& groupPath, const std::optional<std::string>& text,
                       ScratchIndex& index, const TableOrigin* table)
{
    index.beginWrite();
    files.openRead(handle::Group, groupPath);
    if (table)
        requireSameGroup(files, handle::Group, *table);
    const std::int32_t count = readHeader(files, handle::Group).number;
    const std::int64_t length = files.length(handle::Group);
    const std::string upperText = text ? upperBytes(*text) : std::string();

    // Records that the file holds, a cut-off last one included (its missing
    // bytes read as zero); a count far past the end of the file ends there.
    const auto rs = static_cast<std::int64_t>(kRecordSize);
    // This is ceil(length / kRecordSize) less one for the header. A length of 3 × kRecordSize + 1
    // gives 4 − 1 = 3 records, the third cut off. A length of 0 gives −1, which max raises to 0,
    // so the loop does not run.
    const std::int64_t inFile = std::max<std::int64_t>(0, (length + rs - 1) / rs - 1);
    const std::int64_t last = std::min<std::int64_t>(count, inFile);
    std::int32_t hits = 0;
    constexpr std::int64_t kBlock = 4096;
    std::vector<unsigned char> block;
    for (std::int64_t first = 1; first <= last; first += kBlock) {
        const std::int64_t n = std::min(kBlock, last - first + 1);
        block.resize(static_cast<std::size_t>(n) * kRecordSize);
        files.readAt(handle::Group, recordPosition(first), block.data(), block.size());
        // With no text each block is still read, but no row is added and the count stays 0.
        if (!text)
            continue;
        for (std::int64_t i = 0; i < n; ++i) {
            const Record rec = decode(block.data() + i * kRecordSize);
            if (upperBytes(rec.field()).find(upperText) != std::string::npos) {
                index.add(first + i - 1);
                ++hits;
            }
        }
    }
    return hits;
}

}  // namespace morvex::grp
