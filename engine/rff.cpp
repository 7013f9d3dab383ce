/*
 * Reads and writes RFF archives: a header, the entries' bytes, and a directory of fixed-size rows
 * that some versions store ciphered. readArchive decodes the header, then feeds the directory
 * through DirectoryDecoder a piece at a time, which deciphers, reassembles rows split across
 * pieces and checks each against the file's length. For writing, layOut places entries back to
 * back after the header with the directory last, and encodeDirectory ciphers the rows with the
 * same version-chosen key. One XOR cipher serves both directions.
 */
#include "engine/rff.h"

#include "platform/charset.h"

#include <algorithm>
#include <cstring>

namespace morvex::rff {

namespace {

// Little-endian: the byte at p is the low one.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put16(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, std::uint32_t v)
{
    put16(p, static_cast<std::uint16_t>(v));
    put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}

// The field's bytes up to its first zero; a field with no zero gives all n bytes.
std::string field(const char* p, std::size_t n) { return std::string(p, std::find(p, p + n, '\0')); }

std::string entries(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

// Only these three versions are read; any other is refused by decodeHeader.
bool known(std::uint16_t v)
{
    return v == static_cast<std::uint16_t>(Version::V2_0) || v == static_cast<std::uint16_t>(Version::V3_0) ||
           v == static_cast<std::uint16_t>(Version::V3_1);
}

}  // namespace

std::string Row::displayName() const
{
    // Name and type joined with a dot, for example "SOUND" and "WAV" give "SOUND.WAV"; an empty
    // type gives the name alone, with no dot.
    const std::string base = field(name.data(), name.size());
    const std::string ext = field(type.data(), type.size());
    return ext.empty() ? base : base + "." + ext;
}

bool signatureMatches(std::span<const unsigned char> head)
{
    return head.size() >= kSignature.size() && std::memcmp(head.data(), kSignature.data(), kSignature.size()) == 0;
}

Problem decodeHeader(std::span<const unsigned char> bytes, std::uint64_t length, Header& out)
{
    if (bytes.size() < kHeaderSize || length < kHeaderSize)
        return "is cut short: an RFF header needs 32 bytes.";
    if (!signatureMatches(bytes))
        return "is not an RFF file.";
    const unsigned char* p = bytes.data();
    const std::uint16_t version = u16(p + 4);
    // The message shows the high byte as major and the low as minor: a version word 0x0105 reads
    // as "1.5".
    if (!known(version))
        return "is RFF version " + std::to_string(version >> 8) + "." + std::to_string(version & 0xFF) +
               ", which this program does not read.";
    Header h;
    h.version = static_cast<Version>(version);
    h.filler = u16(p + 6);
    h.directoryOffset = u32(p + 8);
    h.count = u32(p + 12);
    std::copy(p + 16, p + 32, h.reserved.begin());
    // An empty directory may lie anywhere up to the file's end; only one with rows must start
    // after the header.
    if (h.directoryOffset < kHeaderSize && h.count > 0)
        return "has its directory inside its header.";
    if (h.directoryOffset > length)
        return "has its directory past the end of the file.";
    // How many whole rows fit from the directory's offset to the end: leftover bytes smaller than
    // a row do not count. `out` is written only once every check passes.
    const std::uint64_t room = (length - h.directoryOffset) / kRowSize;
    if (h.count > room)
        return "declares " + entries(h.count) + "; the file holds room for " + std::to_string(room) + ".";
    out = h;
    return std::nullopt;
}

void encodeHeader(const Header& h, unsigned char* out)
{
    std::memcpy(out, kSignature.data(), kSignature.size());
    put16(out + 4, static_cast<std::uint16_t>(h.version));
    put16(out + 6, h.filler);
    put32(out + 8, h.directoryOffset);
    put32(out + 12, h.count);
    std::copy(h.reserved.begin(), h.reserved.end(), out + 16);
}

void cipher(std::span<unsigned char> bytes, std::uint32_t key, std::uint64_t at)
{
    // Only bits 1 to 8 of the sum matter, so 32-bit wrap-around is harmless.
    std::uint32_t k = key + static_cast<std::uint32_t>(at);
    for (unsigned char& b : bytes)
        b ^= static_cast<unsigned char>(k++ >> 1);
}

std::optional<std::uint32_t> directoryKey(const Header& h)
{
    switch (h.version) {
    case Version::V3_0: return h.directoryOffset;
    // The product is taken in 32 bits and wraps for offsets of 2 GiB and above.
    case Version::V3_1: return h.directoryOffset * 2;
    default: return std::nullopt;
    }
}

Problem DirectoryDecoder::take(std::span<unsigned char> piece)
{
    if (const auto key = directoryKey(header_))
        cipher(piece, *key, at_);
    at_ += piece.size();
    std::size_t k = 0;
    // A row split across pieces is finished here: its first part was kept in partial_, and when
    // this piece is still too short the bytes are kept and nothing is decoded yet.
    if (partialSize_ > 0) {
        const std::size_t n = std::min(kRowSize - partialSize_, piece.size());
        std::copy_n(piece.data(), n, partial_.data() + partialSize_);
        partialSize_ += n;
        k = n;
        if (partialSize_ < kRowSize)
            return std::nullopt;
        partialSize_ = 0;
        if (auto p = takeRow(partial_.data()))
            return p;
    }
    for (; k + kRowSize <= piece.size(); k += kRowSize)
        if (auto p = takeRow(piece.data() + k))
            return p;
    // Whatever is left after the last whole row, fewer bytes than a row, waits for the next piece.
    partialSize_ = piece.size() - k;
    std::copy_n(piece.data() + k, partialSize_, partial_.data());
    return std::nullopt;
}

Problem DirectoryDecoder::takeRow(const unsigned char* p)
{
    // Counted before decoding, so a directory longer than its header declares fails at the first
    // extra row.
    if (rows_.size() >= header_.count)
        return "has more directory bytes than its count of entries.";
    Row r;
    std::copy(p, p + 16, r.cache.begin());
    r.offset = u32(p + 16);
    r.size = u32(p + 20);
    r.packedSize = u32(p + 24);
    r.time = u32(p + 28);
    r.flags = p[32];
    std::memcpy(r.type.data(), p + 33, r.type.size());
    std::memcpy(r.name.data(), p + 36, r.name.size());
    r.id = u32(p + 44);
    // Summed in 64 bits so two 32-bit values cannot wrap: offset 0xFFFFFFF0 with size 0x20 gives
    // 0x100000010, past any shorter file. The entry number in the message counts from 1.
    if (static_cast<std::uint64_t>(r.offset) + r.size > length_)
        return "has entry " + std::to_string(rows_.size() + 1) + " (" + bytesToUtf8(r.displayName()) +
               ") running past the end of the file.";
    rows_.push_back(r);
    return std::nullopt;
}

Problem DirectoryDecoder::finish()
{
    // Both must hold: every declared row decoded, and no part of a row left over.
    if (rows_.size() != header_.count || partialSize_ != 0)
        return "has a directory cut short: " + entries(rows_.size()) + " of " + std::to_string(header_.count) +
               " arrived.";
    return std::nullopt;
}

void encodeRow(const Row& r, unsigned char* out)
{
    std::copy(r.cache.begin(), r.cache.end(), out);
    put32(out + 16, r.offset);
    put32(out + 20, r.size);
    put32(out + 24, r.packedSize);
    put32(out + 28, r.time);
    out[32] = r.flags;
    std::memcpy(out + 33, r.type.data(), r.type.size());
    std::memcpy(out + 36, r.name.data(), r.name.size());
    put32(out + 44, r.id);
}

std::vector<unsigned char> encodeDirectory(const Header& h, const std::vector<Row>& rows)
{
    std::vector<unsigned char> out(rows.size() * kRowSize);
    for (std::size_t k = 0; k < rows.size(); ++k)
        encodeRow(rows[k], out.data() + k * kRowSize);
    if (const auto key = directoryKey(h))
        cipher(out, *key);
    return out;
}

Problem splitName(std::string_view displayName, Row& row)
{
    // Only the first dot splits: "A.B.C" gives base "A" and extension "B.C", which the dot check
    // then refuses; ".WAV" has an empty base and is refused first.
    const std::size_t dot = displayName.find('.');
    const std::string_view base = displayName.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? std::string_view() : displayName.substr(dot + 1);
    if (base.empty())
        return "An RFF entry needs a name before its extension.";
    if (displayName.find('\0') != std::string_view::npos)
        return "An RFF entry's name cannot hold a zero byte.";
    if (ext.find('.') != std::string_view::npos)
        return "An RFF entry's name has one dot at most.";
    if (base.size() > row.name.size() || ext.size() > row.type.size())
        return "An RFF entry's name has at most 8 characters and its extension at most 3.";
    // Every check comes before these writes, so a refused name leaves the row untouched. Shorter
    // names are padded with zero bytes, where the field reader stops.
    row.name.fill('\0');
    row.type.fill('\0');
    std::copy(base.begin(), base.end(), row.name.begin());
    std::copy(ext.begin(), ext.end(), row.type.begin());
    return std::nullopt;
}

void cipherEntry(const Row& r, std::uint64_t at, std::span<unsigned char> bytes)
{
    // Only the first kCipheredHead bytes of a ciphered entry are ciphered, with key 0 and the
    // position inside the entry: a piece starting past them is left as is, and one that straddles
    // them is ciphered only up to that point.
    if (!r.ciphered() || at >= kCipheredHead)
        return;
    const std::size_t n = std::min<std::uint64_t>(bytes.size(), kCipheredHead - at);
    cipher(bytes.first(n), 0, at);
}

Problem layOut(Header& h, std::vector<Row>& rows)
{
    std::uint64_t at = kHeaderSize;
    // Entries are placed back to back from the header's end, in row order; offsets already written
    // stay rewritten when a later entry fails the size check.
    for (Row& r : rows) {
        r.offset = static_cast<std::uint32_t>(at);
        at += r.size;
        if (at > kMaxLength)
            return "An RFF archive cannot pass 4 GiB.";
    }
    // The directory follows the last entry's bytes; the header is written only once the whole
    // archive fits.
    const std::uint64_t end = at + rows.size() * kRowSize;
    if (end > kMaxLength || rows.size() > 0xFFFFFFFFull)
        return "An RFF archive cannot pass 4 GiB.";
    h.directoryOffset = static_cast<std::uint32_t>(at);
    h.count = static_cast<std::uint32_t>(rows.size());
    return std::nullopt;
}

Problem readArchive(const ReadAt& read, std::uint64_t length, Header& header, std::vector<Row>& rows)
{
    std::array<unsigned char, kHeaderSize> head{};
    // One read serves both failures: a file too short for a header is reported as such before any
    // read is tried.
    if (length < kHeaderSize || !read(0, head))
        return length < kHeaderSize ? Problem("is cut short: an RFF header needs 32 bytes.")
                                    : Problem("could not be read.");
    if (auto p = decodeHeader(head, length, header))
        return p;
    DirectoryDecoder decoder(header, length);
    // The directory a piece at a time: its size is bound by the file's, and
    // the rows are all that is held.
    std::vector<unsigned char> piece(kRowSize * 1365);
    // In 64 bits, so a large declared count cannot overflow; decodeHeader has already bound it by
    // the file's length.
    const std::uint64_t total = static_cast<std::uint64_t>(header.count) * kRowSize;
    for (std::uint64_t done = 0; done < total;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), total - done));
        const std::span<unsigned char> s(piece.data(), n);
        if (!read(header.directoryOffset + done, s))
            return "could not be read.";
        if (auto p = decoder.take(s))
            return p;
        done += n;
    }
    if (auto p = decoder.finish())
        return p;
    // `rows` is set only when the whole directory decodes; on any failure it keeps what it held.
    rows = std::move(decoder.rows());
    return std::nullopt;
}

}  // namespace morvex::rff
