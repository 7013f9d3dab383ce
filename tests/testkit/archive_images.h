// Archives of the other formats made byte by byte from the public notes on
// each format, apart from the program's own code.
#pragma once

#include <cstdint>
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

}  // namespace morvex::testkit
