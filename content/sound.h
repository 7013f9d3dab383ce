// Creative VOC and RIFF WAVE sounds, as PCM. A sound is described by where
// its samples lie in the entry (pieces), so a long one is read a part at a
// time and nothing is allocated by its length.
#pragma once

#include "content/result.h"

#include <cstdint>
#include <vector>

namespace morvex::content {

// A piece is one block's samples, or a run of blocks that each give the
// same number of bytes and begin `step` bytes apart in the entry (a long
// sound cut into many small blocks), or silence.
struct SoundPiece {
    std::uint64_t offset = 0;  // of its first block's samples, within the entry; unused for silence
    std::uint64_t bytes = 0;   // PCM bytes this piece gives, all its blocks together
    bool silence = false;
    std::uint64_t start = 0;   // where its bytes begin in the sound's data: the pieces before it summed
    std::uint64_t blocks = 1;  // bytes is a whole multiple of it
    std::uint64_t step = 0;    // from one block's samples to the next's; unused for one block

    std::uint64_t blockBytes() const { return bytes / blocks; }
    // Where block `k`'s samples begin in the entry.
    std::uint64_t blockOffset(std::uint64_t k) const { return offset + k * step; }
    // The entry's byte just past its samples.
    std::uint64_t end() const { return blockOffset(blocks - 1) + blockBytes(); }
};

struct Sound {
    std::uint32_t rate = 0;  // frames per second
    int bits = 0;            // 8 (unsigned) or 16 (signed, little-endian)
    int channels = 0;        // interleaved: 1 or 2 (VOC), up to 8 (WAV)
    std::vector<SoundPiece> pieces;
    std::uint64_t dataBytes = 0;  // the sum of the pieces

    int frameBytes() const { return bits / 8 * channels; }
    std::uint64_t frames() const { return frameBytes() ? dataBytes / frameBytes() : 0; }
    double seconds() const { return rate ? static_cast<double>(frames()) / rate : 0.0; }
};

// More blocks or chunks than this is refused rather than listed.
constexpr std::size_t kMaxSoundPieces = 1u << 18;
// A faster rate is damage: no sound card plays it, and a WAV's byte rate
// would overflow.
constexpr std::uint32_t kMaxSoundRate = 1000000;

// VOC: the 26-byte header ("Creative Voice File", 0x1A, header size,
// version and its check word ~version + 0x1234), then blocks: 1 sound data
// (rate 1,000,000 / (256 - d), 8-bit unsigned; 16-bit signed where its
// codec says so), 2 continuation, 3 silence,
// 8 extended (the rate and channels for the next block 1), 9 new sound data
// (rate, bits, channels, codec: 8-bit unsigned and 16-bit signed PCM);
// markers, text and repeats are passed over, 0 ends. Other codecs are named
// as not supported. A sound block that changes the rate, sample size or
// channels of the first is refused, and so is a rate over kMaxSoundRate.
// Fails on a block running past the end. The block headers are read a
// window at a time, so a sound of many small blocks costs few reads, and
// consecutive blocks of one length at even steps are kept as one piece.
Result<Sound> decodeVoc(const ByteSource& src);

// RIFF WAVE with PCM (format 1, or extensible with the PCM subformat), 8 or
// 16 bits, at most kMaxSoundRate. Other formats are named as not supported.
Result<Sound> decodeWav(const ByteSource& src);

// decodeVoc or decodeWav, whichever signature the entry has.
Result<Sound> decodeSound(const ByteSource& src);

// `count` PCM bytes from byte `first` of the sound's data (silence as 128
// or 0), clipped to the data's end. The piece that holds `first` is found by
// its `start`, so a read costs the same wherever it lies.
Result<std::vector<std::uint8_t>> readPcm(const ByteSource& src, const Sound& sound, std::uint64_t first,
                                          std::uint64_t count);

// A 44-byte RIFF WAVE PCM header for `sound`'s format and data length. The
// RIFF size counts the pad byte that must follow data of odd length.
std::vector<std::uint8_t> wavHeader(const Sound& sound);

// The bytes that follow the data in a WAV: the one pad byte (0) when the
// data's length is odd, else none.
std::size_t wavPadBytes(const Sound& sound);

}  // namespace morvex::content
