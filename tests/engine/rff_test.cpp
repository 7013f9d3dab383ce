/*
 * Checks the RFF codec against archives built by hand in byHand and read through a ReadAt over a
 * byte vector. For each version, it reads the header and rows, deciphers each entry in two pieces,
 * and rebuilds the archive with splitName, layOut, encodeHeader, cipherEntry and encodeDirectory
 * to match byHand's bytes exactly. A damaged archive must give one problem sentence and no rows.
 * The streaming DirectoryDecoder must give the same rows whatever sizes its input arrives in.
 */
#include "engine/rff.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace morvex::rff;

namespace {

using Bytes = std::vector<unsigned char>;

// type is the extension, copied into 3 bytes, and name is copied into 8 bytes. Flag bit 0x10 makes
// byHand encipher the head.
struct Member {
    std::string type, name, data;
    std::uint8_t flags;
    std::uint32_t time, id;
};

// Stores v little-endian at b[at] to b[at + 3], within space the caller has already sized.
void le32(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + k] = static_cast<unsigned char>(v >> (8 * k));
}

// An archive laid out by hand from the public notes on the format, apart
// from the code under test: header, data in order, directory at the end;
// the directory XORed with ((key + i) / 2) & 0xFF, key = its offset (3.0) or
// twice it (3.1); a flagged entry's first 256 bytes with key 0.
Bytes byHand(std::uint16_t version, const std::vector<Member>& members)
{
    // The header is 32 zeroed bytes. The signature is at 0 and the version word is little-endian
    // at 4, so 0x0301 is stored as 01 03. The directory offset is at 8 and the count at 12.
    Bytes out(32, 0);
    std::memcpy(out.data(), "RFF\x1A", 4);
    out[4] = static_cast<unsigned char>(version);
    out[5] = static_cast<unsigned char>(version >> 8);
    std::vector<std::uint32_t> offsets;
    for (const Member& m : members) {
        // Each member's data directly follows the previous one's, so the first offset is 32.
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        for (std::size_t i = 0; i < m.data.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(m.data[i]);
            if ((m.flags & 0x10) && i < 256)
                c ^= static_cast<unsigned char>((i / 2) & 0xFF);
            out.push_back(c);
        }
    }
    const std::uint32_t dir = static_cast<std::uint32_t>(out.size());
    le32(out, 8, dir);
    le32(out, 12, static_cast<std::uint32_t>(members.size()));
    // Each row is 48 bytes: offset at 16, size at 20, time at 28, flags at 32, type at 33 to 35,
    // name at 36 to 43, and id at 44.
    Bytes rows(48 * members.size(), 0);
    for (std::size_t k = 0; k < members.size(); ++k) {
        const Member& m = members[k];
        const std::size_t at = 48 * k;
        le32(rows, at + 16, offsets[k]);
        le32(rows, at + 20, static_cast<std::uint32_t>(m.data.size()));
        le32(rows, at + 28, m.time);
        rows[at + 32] = m.flags;
        std::memcpy(&rows[at + 33], m.type.data(), m.type.size());
        std::memcpy(&rows[at + 36], m.name.data(), m.name.size());
        le32(rows, at + 44, m.id);
    }
    // For kMembers the directory sits at 32 + 300 + 3 = 335. With 3.0 the key is 335, and row byte
    // 0 is XORed with 167. With 3.1 the key is 670, and byte 0 is XORed with 335 & 0xFF = 79.
    // Version 2.0 stays plain.
    if (version != 0x0200) {
        const std::uint64_t key = version == 0x0300 ? dir : 2ull * dir;
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i] ^= static_cast<unsigned char>(((key + i) / 2) & 0xFF);
    }
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

ReadAt from(const Bytes& b)
{
    return [&b](std::uint64_t offset, std::span<unsigned char> out) {
        // Testing offset > size first keeps size - offset from wrapping around, and any read
        // reaching past the end returns false without copying.
        if (offset > b.size() || out.size() > b.size() - offset)
            return false;
        std::memcpy(out.data(), b.data() + offset, out.size());
        return true;
    };
}

std::string longData(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('A' + i % 26);
    return s;
}

const std::vector<Member> kMembers = {
    {"MAP", "E1M1", longData(300), 0x10, 1700000000, 7},  // head enciphered, longer than the head
    {"RAW", "GUNSHOT1", "pcm", 0x00, 42, 1234},           // a name of all 8 bytes has no zero
    {"", "README", "", 0x00, 0, 0},                       // no extension, no bytes
};

}  // namespace

TEST(Rff, EachVersionReadsAndWritesTheBytesLaidOutByHand)
{
    for (const std::uint16_t version : {0x0200, 0x0300, 0x0301}) {
        SCOPED_TRACE(version);
        const Bytes archive = byHand(version, kMembers);

        Header h;
        std::vector<Row> rows;
        // nullopt means no problem was found, and rows come back in directory order.
        ASSERT_EQ(readArchive(from(archive), archive.size(), h, rows), std::nullopt);
        ASSERT_EQ(rows.size(), kMembers.size());
        const char* names[] = {"E1M1.MAP", "GUNSHOT1.RAW", "README"};
        for (std::size_t k = 0; k < rows.size(); ++k) {
            EXPECT_EQ(rows[k].displayName(), names[k]);
            EXPECT_EQ(rows[k].time, kMembers[k].time);
            EXPECT_EQ(rows[k].id, kMembers[k].id);
            Bytes data(archive.begin() + rows[k].offset, archive.begin() + rows[k].offset + rows[k].size);
            // Deciphered in two uneven pieces, as a reader in chunks sees it.
            const std::size_t cut = std::min<std::size_t>(data.size(), 101);
            // The position argument tells cipherEntry where the piece starts in the entry, so the
            // key keeps running across pieces. The second piece covers bytes 101 to 299 and
            // crosses the 256-byte limit, while for README both pieces are empty.
            cipherEntry(rows[k], 0, std::span(data).first(cut));
            cipherEntry(rows[k], cut, std::span(data).subspan(cut));
            EXPECT_EQ(std::string(data.begin(), data.end()), kMembers[k].data);
        }

        // The writer's pieces give the same bytes back.
        Header w;
        // The cast relies on each Version value being equal to its version word.
        w.version = static_cast<Version>(version);
        std::vector<Row> out(kMembers.size());
        for (std::size_t k = 0; k < out.size(); ++k) {
            // splitName fills the row's name and type from the dotted name.
            ASSERT_EQ(splitName(names[k], out[k]), std::nullopt);
            out[k].size = static_cast<std::uint32_t>(kMembers[k].data.size());
            out[k].time = kMembers[k].time;
            out[k].id = kMembers[k].id;
            out[k].flags = kMembers[k].flags;
        }
        // For the bytes to match, layOut must place the entries from offset 32 in order, with the
        // directory after them, as byHand does.
        ASSERT_EQ(layOut(w, out), std::nullopt);
        Bytes built(kHeaderSize);
        encodeHeader(w, built.data());
        for (std::size_t k = 0; k < out.size(); ++k) {
            Bytes data(kMembers[k].data.begin(), kMembers[k].data.end());
            // The same call enciphers, because XOR with the same key undoes itself.
            cipherEntry(out[k], 0, data);
            built.insert(built.end(), data.begin(), data.end());
        }
        const Bytes dir = encodeDirectory(w, out);
        built.insert(built.end(), dir.begin(), dir.end());
        EXPECT_EQ(built, archive);
    }
}

TEST(Rff, DamageIsDescribedAndNothingIsReadOutsideTheFile)
{
    // A 3.1 archive with its directory at 335, three rows, and 479 bytes in all.
    const Bytes good = byHand(0x0301, kMembers);
    struct Case {
        const char* label;
        std::function<void(Bytes&)> damage;
        const char* problem;
    } cases[] = {
        {"cut inside the header", [](Bytes& b) { b.resize(20); }, "is cut short: an RFF header needs 32 bytes."},
        {"another signature", [](Bytes& b) { b[3] = 'X'; }, "is not an RFF file."},
        {"an unknown version", [](Bytes& b) { b[5] = 4; }, "is RFF version 4.1, which this program does not read."},
        {"a count the file has no room for", [](Bytes& b) { le32(b, 12, 0x7FFFFFFF); },
         "declares 2147483647 entries; the file holds room for 3."},
        {"a directory past the end", [](Bytes& b) { le32(b, 8, 0xFFFFFFF0); },
         "has its directory past the end of the file."},
        {"a directory inside the header", [](Bytes& b) { le32(b, 8, 4); }, "has its directory inside its header."},
        {"cut inside the directory", [](Bytes& b) { b.resize(b.size() - 1); },
         "declares 3 entries; the file holds room for 2."},
        {"an entry past the end (enciphered directory)",
         [](Bytes& b) {
             // Row 2's size field, enciphered with the 3.1 key, made huge.
             const std::uint32_t dir = b[8] | (b[9] << 8) | (b[10] << 16) | (b[11] << 24);
             // Bytes 68 to 71 of the directory are row 2's size field. Each is set to 0xFF XOR its
             // key byte, so deciphering gives a size of 0xFFFFFFFF.
             for (std::size_t i = 48 + 20; i < 48 + 24; ++i)
                 b[dir + i] = static_cast<unsigned char>(0xFF ^ (((2ull * dir + i) / 2) & 0xFF));
         },
         "has entry 2 (GUNSHOT1.RAW) running past the end of the file."},
    };
    for (const Case& c : cases) {
        Bytes b = good;
        c.damage(b);
        Header h;
        std::vector<Row> rows;
        // The problem is a sentence with no subject that ends in a full stop, and rows must stay
        // empty on every failure.
        EXPECT_EQ(readArchive(from(b), b.size(), h, rows), std::optional<std::string>(c.problem)) << c.label;
        EXPECT_TRUE(rows.empty()) << c.label;
    }
}

TEST(Rff, NamesTheFormatCannotHoldAreRefused)
{
    struct Case {
        const char* name;
        bool ok;
    } cases[] = {
        {"GUNSHOT1.RAW", true},     {"README", true},     {"A.B", true},
        {"TOOLONGNAME.RAW", false}, {"E1M1.MAPS", false}, {".MAP", false},
        {"A.B.C", false},           {"", false},          {"E1M1.", true},  // an empty extension is no extension
    };
    for (const Case& c : cases) {
        Row r;
        // splitName returns a problem only when it refuses, and "E1M1." passes as a name with no
        // extension.
        EXPECT_EQ(!splitName(c.name, r).has_value(), c.ok) << c.name;
    }
}

TEST(Rff, ADirectoryGivenInUnevenPiecesGivesTheSameRows)
{
    const Bytes archive = byHand(0x0301, kMembers);
    Header h;
    std::vector<Row> whole;
    ASSERT_EQ(readArchive(from(archive), archive.size(), h, whole), std::nullopt);
    // The steps fall below, on either side of, and near twice the 48-byte row, so rows arrive
    // split across pieces.
    for (const std::size_t step : {1u, 7u, 47u, 49u, 95u}) {
        DirectoryDecoder d(h, archive.size());
        Bytes dir(archive.begin() + h.directoryOffset, archive.end());
        for (std::size_t at = 0; at < dir.size(); at += step)
            ASSERT_EQ(d.take(std::span(dir).subspan(at, std::min(step, dir.size() - at))), std::nullopt) << step;
        ASSERT_EQ(d.finish(), std::nullopt) << step;
        ASSERT_EQ(d.rows().size(), whole.size()) << step;
        for (std::size_t k = 0; k < whole.size(); ++k) {
            EXPECT_EQ(d.rows()[k].displayName(), whole[k].displayName()) << step;
            EXPECT_EQ(d.rows()[k].offset, whole[k].offset) << step;
            EXPECT_EQ(d.rows()[k].id, whole[k].id) << step;
        }
    }
    DirectoryDecoder cut(h, archive.size());
    // 144 - 5 = 139 bytes hold two whole rows, and only finish reports the shortfall.
    Bytes dir(archive.begin() + h.directoryOffset, archive.end() - 5);
    ASSERT_EQ(cut.take(dir), std::nullopt);
    EXPECT_EQ(cut.finish(), std::optional<std::string>("has a directory cut short: 2 entries of 3 arrived."));
}
