#include "testkit/archive_images.h"

#include <algorithm>
#include <cstring>

namespace morvex::testkit {

namespace {

void le32(std::string& b, std::size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + k] = static_cast<char>(v >> (8 * k));
}

void xorWith(std::string& bytes, std::size_t from, std::size_t n, std::uint64_t key)
{
    for (std::size_t i = 0; i < n; ++i)
        bytes[from + i] = static_cast<char>(bytes[from + i] ^ static_cast<char>(((key + i) >> 1) & 0xFF));
}

}  // namespace

std::string rffImage(std::uint16_t version, const std::vector<RffMember>& members)
{
    std::string out(32, '\0');
    std::memcpy(out.data(), "RFF\x1A", 4);
    out[4] = static_cast<char>(version & 0xFF);
    out[5] = static_cast<char>(version >> 8);
    std::vector<std::uint32_t> offsets;
    for (const RffMember& m : members) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out += m.data;
        if (m.flags & 0x10)
            xorWith(out, offsets.back(), std::min<std::size_t>(m.data.size(), 256), 0);
    }
    const auto dir = static_cast<std::uint32_t>(out.size());
    le32(out, 8, dir);
    le32(out, 12, static_cast<std::uint32_t>(members.size()));
    std::string rows(48 * members.size(), '\0');
    for (std::size_t k = 0; k < members.size(); ++k) {
        const RffMember& m = members[k];
        const std::size_t at = 48 * k;
        le32(rows, at + 16, offsets[k]);
        le32(rows, at + 20, static_cast<std::uint32_t>(m.data.size()));
        le32(rows, at + 28, m.time);
        rows[at + 32] = static_cast<char>(m.flags);
        std::memcpy(&rows[at + 33], m.type.data(), std::min<std::size_t>(m.type.size(), 3));
        std::memcpy(&rows[at + 36], m.name.data(), std::min<std::size_t>(m.name.size(), 8));
        le32(rows, at + 44, m.id);
    }
    if (version != 0x0200)
        xorWith(rows, 0, rows.size(), version == 0x0300 ? dir : 2ull * dir);
    return out + rows;
}

std::uint32_t rffDirectoryOffset(const std::string& image)
{
    std::uint32_t v = 0;
    for (int k = 3; k >= 0; --k)
        v = (v << 8) | static_cast<unsigned char>(image[8 + k]);
    return v;
}

}  // namespace morvex::testkit
