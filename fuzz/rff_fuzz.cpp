// The input is a whole RFF archive. The reader either gives rows that lie
// inside the file, or says what is wrong; what it read must write back to
// the same directory bytes, and the cipher of an entry's head must undo
// itself.
#include "engine/rff.h"
#include "fuzz/fuzz_support.h"

#include <cstring>
#include <string>
#include <vector>

using namespace morvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto read = [data, size](std::uint64_t offset, std::span<unsigned char> out) {
        if (offset > size || out.size() > size - offset)
            return false;
        std::memcpy(out.data(), data + offset, out.size());
        return true;
    };
    rff::Header h;
    std::vector<rff::Row> rows;
    const rff::Problem p = rff::readArchive(read, size, h, rows);
    if (p) {
        fuzz::check(!p->empty() && p->back() == '.', "a problem that is not a sentence");
        fuzz::check(rows.empty(), "rows kept from a damaged archive");
        return 0;
    }
    fuzz::check(rows.size() == h.count, "rows are not the count");
    for (const rff::Row& r : rows)
        fuzz::check(static_cast<std::uint64_t>(r.offset) + r.size <= size, "an entry outside the file");

    const std::vector<unsigned char> dir = rff::encodeDirectory(h, rows);
    fuzz::check(dir.size() == rows.size() * rff::kRowSize &&
                    (dir.empty() || std::memcmp(dir.data(), data + h.directoryOffset, dir.size()) == 0),
                "the directory does not write back to its own bytes");
    unsigned char head[rff::kHeaderSize];
    rff::encodeHeader(h, head);
    fuzz::check(std::memcmp(head, data, sizeof head) == 0, "the header does not write back to its own bytes");

    for (const rff::Row& r : rows) {
        std::vector<unsigned char> bytes(data + r.offset, data + r.offset + std::min<std::size_t>(r.size, 300));
        const std::vector<unsigned char> before = bytes;
        const std::size_t cut = bytes.size() / 3;
        rff::cipherEntry(r, 0, std::span(bytes).first(cut));
        rff::cipherEntry(r, cut, std::span(bytes).subspan(cut));
        rff::cipherEntry(r, 0, bytes);
        fuzz::check(bytes == before, "the cipher of an entry's head does not undo itself");
    }
    return 0;
}
