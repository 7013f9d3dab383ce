// The input is a whole group file; the reader must either build a table that
// agrees with the records or fail with an error number.
#include "runtime/group_table.h"
#include "fuzz/fuzz_support.h"
#include "platform/errors.h"
#include "runtime/files.h"

#include <string>

using namespace morvex;
using namespace morvex::grp;

namespace {

// A table that the walk finished must hold one row per record, and each
// position must follow from the one before it and that entry's size.
void checkTable(const EntryTable& t, std::int32_t n, const std::string& image)
{
    fuzz::check(n >= 0, "a negative count walked through");
    const auto rows = static_cast<std::size_t>(n);
    fuzz::check(t.names.size() == rows && t.sizes.size() == rows && t.positions.size() == rows + 1,
                "table rows do not match the count");
    fuzz::check(t.positions[0] == dataStart(n), "first position is not the data start");
    for (std::size_t k = 0; k < rows; ++k) {
        const std::size_t at = (k + 1) * kRecordSize;
        unsigned char rec[kRecordSize] = {};
        for (std::size_t i = 0; i < kRecordSize && at + i < image.size(); ++i)
            rec[i] = static_cast<unsigned char>(image[at + i]);
        const Record r = decode(rec);
        fuzz::check(t.names[k] == r.name(), "name row differs from its record");
        fuzz::check(t.sizes[k] == r.number, "size row differs from its record");
        fuzz::check(t.positions[k + 1] == t.positions[k] + r.number, "positions do not step by the sizes");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string& dir = fuzz::scratchRoot("morvex-reader-fuzz");
    const std::string path = dir + "/FUZZ.GRP";
    const std::string image(reinterpret_cast<const char*>(data), size);
    fuzz::putFile(path, image);

    FileHandles files;
    try {
        files.openRead(handle::Group, path);
        const Record header = readHeader(files, handle::Group);
        const std::int32_t n = header.number;
        (void)signatureMatches(header);
        const HeaderFigures figures = headerFigures(n);
        EntryTable table;
        walkDirectory(files, handle::Group, n, figures.lastIndex, table, fuzz::kMaxRows);
        checkTable(table, n, image);
    } catch (const RtError&) {
    }
    files.closeAll();
    return 0;
}
