#include "runtime/group_table.h"

#include "platform/errors.h"
#include "runtime/files.h"

#include <vector>

namespace morvex::grp {

HeaderFigures headerFigures(std::int32_t count)
{
    HeaderFigures f{};
    f.directoryLength = checkedMul(checkedAdd(count, 1), static_cast<std::int32_t>(kRecordSize));
    f.lastIndex = checkedAdd(count, -1);
    return f;
}

Record readHeader(FileHandles& files, int h)
{
    unsigned char bytes[kRecordSize];
    files.readAt(h, kHeaderPosition, bytes, sizeof bytes);
    return decode(bytes);
}

namespace {
template <class Row>
void removeFirst(std::vector<Row>& rows, std::size_t index)
{
    if (index >= rows.size())
        fail(err::InvalidArgument, describe(err::InvalidArgument) + ": no row " + std::to_string(index) + " to remove");
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(index));
}
}  // namespace

void walkDirectory(FileHandles& files, int h, std::int32_t count, std::int32_t lastIndex, EntryTable& table,
                   std::int32_t maxEntries, std::vector<unsigned char>* read)
{
    const std::int32_t L = headerFigures(count).directoryLength;
    table.positions.push_back(16);
    table.positions.push_back(static_cast<std::int64_t>(L) + 1);
    if (count > maxEntries)
        fail(err::InvalidArgument, "The group says it holds " + std::to_string(count) +
                                       " entries; a list shows at most " + std::to_string(maxEntries) + ".");

    // The header and directory in one read; bytes past the end read as zero.
    std::vector<unsigned char> dir(L > 0 ? static_cast<std::size_t>(L) : 0);
    if (!dir.empty())
        files.readAt(h, kHeaderPosition, dir.data(), dir.size());
    if (read)
        *read = dir;

    const std::size_t records = dir.size() / kRecordSize;
    table.names.reserve(table.names.size() + records);
    table.positions.reserve(table.positions.size() + records);
    table.sizes.reserve(table.sizes.size() + records);
    std::int32_t total = 0;
    for (std::size_t r = 0; r < records; ++r) {
        Record rec = decode(dir.data() + r * kRecordSize);
        table.names.push_back(rec.name());
        total = checkedAdd(total, rec.number);
        table.positions.push_back(static_cast<std::int64_t>(L) + total - lastIndex);
        table.sizes.push_back(rec.number);
    }

    // Drop the header's count, the 16 seed, the signature and the header's
    // own position row, which repeats the data start.
    removeFirst(table.sizes, 0);
    removeFirst(table.positions, 0);
    removeFirst(table.names, 0);
    removeFirst(table.positions, 1);
}

namespace {
// Only the time changed (`touch`, a copy that kept the bytes): the same file
// of the same length, whose header and directory are still those the table
// was read from.
bool onlyTimeChanged(FileHandles& files, int h, const FileIdentity& now, const TableOrigin& table)
{
    if (now.dev != table.file.dev || now.ino != table.file.ino || now.size != table.file.size ||
        table.directory.empty())
        return false;
    std::vector<unsigned char> dir(table.directory.size());
    files.readAt(h, kHeaderPosition, dir.data(), dir.size());
    return dir == table.directory;
}
}  // namespace

void requireSameGroup(FileHandles& files, int h, const TableOrigin& table)
{
    const FileIdentity now = files.identity(h);
    if (!(now == table.file) && !onlyTimeChanged(files, h, now, table))
        fail(err::InvalidArgument,
             "The group has changed since it was opened; open the group again: " + files.pathOf(h));
}

}  // namespace morvex::grp
