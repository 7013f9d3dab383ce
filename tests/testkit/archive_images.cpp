/*
 * Builds ZIP and RFF archives in memory for tests to read back. zipImage keeps local headers with
 * their data in one string and central rows in another, and joins them under an end record once
 * all offsets are known; deflated supplies the raw deflate streams. rffImage appends data after a
 * zeroed 32-byte header, patches the directory's offset and count into that header, then appends
 * the rows, enciphered by version.
 */
#include "testkit/archive_images.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <zlib.h>

namespace morvex::testkit {

namespace {

// Overwrites four bytes in place, low byte first, so `b` must already reach at + 4.
void le32(std::string& b, std::size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + k] = static_cast<char>(v >> (8 * k));
}

// With key 0, bytes 0 and 1 keep their values and bytes 2 and 3 flip their lowest bit.
void xorWith(std::string& bytes, std::size_t from, std::size_t n, std::uint64_t key)
{
    for (std::size_t i = 0; i < n; ++i)
        bytes[from + i] = static_cast<char>(bytes[from + i] ^ static_cast<char>(((key + i) >> 1) & 0xFF));
}

void put16(std::string& b, std::uint32_t v)
{
    b += static_cast<char>(v & 0xFF);
    b += static_cast<char>((v >> 8) & 0xFF);
}

void put32(std::string& b, std::uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

}  // namespace

std::string deflated(const std::string& data)
{
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound leaves room for the whole stream, so one Z_FINISH call must end it; r checks
    // that it did.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (r != Z_STREAM_END)
        throw std::runtime_error("deflate did not finish");
    return out;
}

std::string zipImage(const std::vector<ZipMember>& members, const std::string& comment)
{
    std::string out;
    std::string rows;
    for (const ZipMember& m : members) {
        const bool folder = !m.name.empty() && m.name.back() == '/';
        // The stored bytes follow only `deflate`, while the method field follows `method` first.
        const std::string stored = m.deflate ? deflated(m.data) : m.data;
        const std::uint32_t method = m.method ? m.method : m.deflate ? 8 : 0;
        // The CRC is of the uncompressed data; a nonzero crcXor spoils it in both headers alike.
        const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(m.data.data()),
                                                          static_cast<uInt>(m.data.size()))) ^
                         m.crcXor;
        std::string extra;
        if (m.unixTime) {
            put16(extra, 0x5455);
            put16(extra, 5);
            extra += '\1';
            put32(extra, *m.unixTime);
        }
        // The fields a local header and a central row share, from "version needed".
        std::string common;
        put16(common, 20);
        put16(common, m.utf8 ? 0x0800 : 0);
        put16(common, method);
        put16(common, 0);       // 00:00:00
        put16(common, 0x0021);  // 1980-01-01
        put32(common, crc);
        put32(common, static_cast<std::uint32_t>(stored.size()));
        put32(common, m.size.value_or(static_cast<std::uint32_t>(m.data.size())));
        put16(common, static_cast<std::uint32_t>(m.name.size()));
        put16(common, static_cast<std::uint32_t>(extra.size()));

        // Taken before the append, so it is the local header's offset, which the central row
        // repeats.
        const auto local = static_cast<std::uint32_t>(out.size());
        out += "PK\3\4" + common + m.name + extra + stored;

        rows += "PK\1\2";
        // Version made by: the default system 3 gives 0x031E.
        put16(rows, static_cast<std::uint32_t>(m.system << 8 | 30));  // by version 3.0
        rows += common;
        put16(rows, 0);  // comment
        put16(rows, 0);  // disk
        put16(rows, 0);  // internal attributes
        put32(rows, (folder ? 040755u : 0100644u) << 16);
        put32(rows, local);
        rows += m.name + extra;
    }
    // Example: one stored member "a" holding "hi" takes 30 + 1 + 2 bytes, so the rows begin at 33;
    // its 47-byte row and the 22-byte end record end the image at 102.
    const auto directory = static_cast<std::uint32_t>(out.size());
    out += rows + "PK\5\6";
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint32_t>(members.size()));
    put16(out, static_cast<std::uint32_t>(members.size()));
    put32(out, static_cast<std::uint32_t>(rows.size()));
    put32(out, directory);
    put16(out, static_cast<std::uint32_t>(comment.size()));
    return out + comment;
}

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
    // Row bytes left unset stay zero, and names and types are cut and zero-padded.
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
    // Example: entries of 10 and 300 bytes put the directory at 342, so row byte 0 is XORed with
    // 171 under 0x0300 and with 86 under any other version but 0x0200.
    if (version != 0x0200)
        xorWith(rows, 0, rows.size(), version == 0x0300 ? dir : 2ull * dir);
    return out + rows;
}

std::uint32_t rffDirectoryOffset(const std::string& image)
{
    std::uint32_t v = 0;
    // Reads bytes 8 to 11 little-endian; the image must hold at least 12 bytes.
    for (int k = 3; k >= 0; --k)
        v = (v << 8) | static_cast<unsigned char>(image[8 + k]);
    return v;
}

}  // namespace morvex::testkit
