// Archives of the other formats made byte by byte from the public notes on
// each format, apart from the program's own code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvex::testkit {

// An entry of Blood's resource file (RFF).
struct RffMember {
    std::string name;  // up to 8 bytes
    std::string type;  // the extension, up to 3 bytes
    std::string data;
    std::uint8_t flags = 0;  // 0x10: the first 256 bytes enciphered
    std::uint32_t time = 0;
    std::uint32_t id = 0;
};

// An RFF archive of version 0x0200, 0x0300 or 0x0301: the 32-byte header,
// the data in order from byte 32, the 48-byte rows after it; from 3.0 on the
// rows XORed byte i with ((key + i) >> 1) & 0xFF, the key the directory's
// offset (3.0) or twice it (3.1); a flagged entry's first 256 bytes XORed
// the same way with key 0.
std::string rffImage(std::uint16_t version, const std::vector<RffMember>& members);

// Where an RFF image holds its directory (bytes 8 to 11 of its header).
std::uint32_t rffDirectoryOffset(const std::string& image);

// An entry of a ZIP archive. A name ending in '/' is a folder's row.
struct ZipMember {
    std::string name;  // the bytes stored
    std::string data;
    bool deflate = false;
    bool utf8 = false;                      // general purpose flag 11: the name is UTF-8
    std::optional<std::uint32_t> unixTime;  // an "UT" extra field of this modification time
    std::uint16_t method = 0;               // set: this method number, the data stored as given
    std::optional<std::uint32_t> size;      // set: the size both headers declare, not the data's
    std::uint32_t crcXor = 0;               // XORed into the CRC both headers declare
    std::uint8_t system = 3;                // made on: 0 MS-DOS, 3 Unix
};

// A ZIP archive as PKWARE's application note lays it out: each entry's
// 30-byte local header, name, extra field and data (deflated raw by zlib
// where asked), then the 46-byte central rows, then the 22-byte end record
// with `comment`. Times are 1980-01-01 00:00 in DOS form.
std::string zipImage(const std::vector<ZipMember>& members, const std::string& comment = {});

// Raw deflate (no zlib header) of `data` at the best ratio.
std::string deflated(const std::string& data);

}  // namespace morvex::testkit
