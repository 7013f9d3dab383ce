// The first byte picks the search text (0xFF: none; else its length mod 13,
// the text following it); the rest is the group file. The rows read back
// from the index must be exactly the records whose name field holds the
// text, in ascending order.
#include "engine/format.h"
#include "runtime/scratch.h"
#include "runtime/search.h"
#include "fuzz/fuzz_support.h"
#include "platform/charset.h"
#include "platform/errors.h"
#include "runtime/files.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

using namespace morvex;
using namespace morvex::grp;

namespace {

// The header's count; a file shorter than a record reads as zero-padded.
std::int32_t headerCount(const std::string& image)
{
    std::string header = image.substr(0, kRecordSize);
    header.resize(kRecordSize, '\0');
    return getInt32(reinterpret_cast<const unsigned char*>(header.data()) + kNumberOffset);
}

// The records a search may look at: those the header counts that start
// inside the file, a cut-off last one padded with zero bytes.
std::vector<long long> expectedRows(const std::string& image, const std::string& text)
{
    std::vector<long long> rows;
    const std::int32_t count = headerCount(image);
    const std::string upperText = upperBytes(text);
    for (long long k = 1; k <= count && static_cast<std::size_t>(k) * kRecordSize < image.size(); ++k) {
        std::string field = image.substr(static_cast<std::size_t>(k) * kRecordSize, kTextWidth);
        field.resize(kTextWidth, '\0');
        if (upperBytes(field).find(upperText) != std::string::npos)
            rows.push_back(k - 1);
    }
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::optional<std::string> text;
    std::size_t used = 1;
    if (data[0] != 0xFF) {
        const std::size_t len = std::min<std::size_t>(data[0] % 13, size - 1);
        text = std::string(reinterpret_cast<const char*>(data + 1), len);
        used += len;
    }
    const std::string image(reinterpret_cast<const char*>(data + used), size - used);

    const std::string& dir = fuzz::scratchRoot("morvex-search-fuzz");
    const std::string path = dir + "/FUZZ.GRP";
    fuzz::putFile(path, image);

    FileHandles files;
    ScratchIndex index(files, scratchPath(dir));
    try {
        const std::int32_t hits = findNames(files, path, text, index);
        fuzz::check(files.isOpen(handle::Group), "the search did not leave the group open");
        files.close(handle::Group);
        index.beginRead();
        std::vector<long long> rows;
        while (!index.atEnd())
            rows.push_back(index.next());
        index.end();

        const std::int32_t count = headerCount(image);
        fuzz::check(hits == static_cast<std::int32_t>(rows.size()), "hit count differs from the index rows");
        for (std::size_t i = 0; i < rows.size(); ++i) {
            fuzz::check(rows[i] >= 0 && rows[i] < count, "row " + std::to_string(rows[i]) + " outside 0..n-1");
            fuzz::check(i == 0 || rows[i - 1] < rows[i], "rows do not ascend");
        }
        const std::vector<long long> expect = text ? expectedRows(image, *text) : std::vector<long long>{};
        fuzz::check(rows == expect, "rows differ from the records that hold the text");
    } catch (const RtError&) {
        index.end();
    }
    files.closeAll();
    return 0;
}
