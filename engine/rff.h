// Blood's resource files (RFF): a 32-byte header, the entries' bytes, then a
// directory of 48-byte rows at the offset the header gives. From version 3.0
// on the directory is enciphered as one block, and an entry whose flags say
// so has its first 256 bytes enciphered too. Every offset is 32 bits wide, so
// an archive stays under 4 GiB.
//
// Plain functions over bytes: what is wrong with an archive comes back as a
// sentence for the user (a Problem), never as an exception, and nothing is
// read outside the bytes given.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::rff {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kRowSize = 48;
constexpr std::size_t kCipheredHead = 256;  // bytes of an entry enciphered when its flag is set
constexpr std::uint8_t kFlagCiphered = 0x10;
constexpr std::uint64_t kMaxLength = 0xFFFFFFFFull;
constexpr std::string_view kSignature{"RFF\x1A", 4};

enum class Version : std::uint16_t { V2_0 = 0x0200, V3_0 = 0x0300, V3_1 = 0x0301 };

struct Header {
    Version version = Version::V3_1;
    std::uint16_t filler = 0;
    std::uint32_t directoryOffset = 0;
    std::uint32_t count = 0;
    std::array<unsigned char, 16> reserved{};  // kept as read
};

// One directory row, deciphered.
struct Row {
    std::array<unsigned char, 16> cache{};  // the game's own use while it runs; kept as read
    std::uint32_t offset = 0;               // of the entry's first byte, from the archive's start
    std::uint32_t size = 0;
    std::uint32_t packedSize = 0;
    std::uint32_t time = 0;  // seconds since 1970
    std::uint8_t flags = 0;
    std::array<char, 3> type{};  // the extension, zero-padded
    std::array<char, 8> name{};  // zero-padded; a name of 8 bytes has no zero
    std::uint32_t id = 0;

    // NAME.EXT as the games' tools show it; NAME alone without an extension.
    std::string displayName() const;
    bool ciphered() const { return (flags & kFlagCiphered) != 0; }
};

// What is wrong, as a sentence for the user, or nothing.
using Problem = std::optional<std::string>;

bool signatureMatches(std::span<const unsigned char> head);

// Reads the header from the first kHeaderSize bytes of an archive of
// `length` bytes: the signature, a known version, and a directory that fits
// between the header and the end.
Problem decodeHeader(std::span<const unsigned char> bytes, std::uint64_t length, Header& out);
void encodeHeader(const Header& h, unsigned char* out);

// The cipher of the format: byte i of a block XORed with bits 1 to 8 of
// key + i, where i counts from `at` within the block. Its own inverse.
void cipher(std::span<unsigned char> bytes, std::uint32_t key, std::uint64_t at = 0);
// The directory's key: its offset in 3.0, twice its offset in 3.1.
std::optional<std::uint32_t> directoryKey(const Header& h);

// A directory read a piece at a time, in order; `at` is the piece's offset
// within the directory. Pieces are deciphered in place.
class DirectoryDecoder {
public:
    DirectoryDecoder(const Header& h, std::uint64_t length) : header_(h), length_(length) {}
    Problem take(std::span<unsigned char> piece);
    // After the last piece: the rows, or what was wrong.
    Problem finish();
    std::vector<Row>& rows() { return rows_; }

private:
    Problem takeRow(const unsigned char* bytes);

    Header header_;
    std::uint64_t length_;
    std::uint64_t at_ = 0;
    std::array<unsigned char, kRowSize> partial_{};
    std::size_t partialSize_ = 0;
    std::vector<Row> rows_;
};

void encodeRow(const Row& r, unsigned char* out);
// The whole directory as stored, enciphered as the header's version asks.
std::vector<unsigned char> encodeDirectory(const Header& h, const std::vector<Row>& rows);

// Fills a row's name and type from NAME.EXT. Refused: an empty name, a name
// over 8 bytes or an extension over 3, a second dot, a zero byte.
Problem splitName(std::string_view displayName, Row& row);

// Deciphers (or enciphers) the part of an entry's bytes that starts `at`
// bytes into the entry, when the row says its head is enciphered.
void cipherEntry(const Row& r, std::uint64_t at, std::span<unsigned char> bytes);

// Places the rows' data from byte kHeaderSize on, in order, the directory
// right after it, and sets the offsets and the header's offset and count.
// Refused when the archive would pass 4 GiB.
Problem layOut(Header& h, std::vector<Row>& rows);

// Reads an archive's header and directory through `read` (which fills its
// span from an offset, or says false), for an archive of `length` bytes.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<unsigned char> out)>;
Problem readArchive(const ReadAt& read, std::uint64_t length, Header& header, std::vector<Row>& rows);

}  // namespace morvex::rff
