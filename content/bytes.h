// Little-endian fields from a buffer the caller has already bounded.
#pragma once

#include <cstdint>
#include <string>

namespace morvex::content {

inline std::uint16_t u16le(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::int16_t s16le(const unsigned char* p) { return static_cast<std::int16_t>(u16le(p)); }
inline std::uint32_t u24le(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16);
}
inline std::uint32_t u32le(const unsigned char* p) { return u24le(p) | (static_cast<std::uint32_t>(p[3]) << 24); }
inline std::int32_t s32le(const unsigned char* p) { return static_cast<std::int32_t>(u32le(p)); }

inline void put16le(unsigned char* p, std::uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
inline void put32le(unsigned char* p, std::uint32_t v)
{
    put16le(p, static_cast<std::uint16_t>(v));
    put16le(p + 2, static_cast<std::uint16_t>(v >> 16));
}

// Thousands separated by commas, for sizes in descriptions.
std::string grouped(std::uint64_t n);

// `n` and the noun that goes with it: "1 byte", "8,192 bytes".
std::string counted(std::uint64_t n, const char* one, const char* many);

}  // namespace morvex::content
