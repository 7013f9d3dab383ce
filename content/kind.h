// What an entry holds, found from its bytes first and its name second.
#pragma once

#include "content/result.h"

#include <string_view>

namespace morvex::content {

enum class Kind { Art, Palette, Map, Voc, Wav, Midi, Text, Other };

// "art", "palette", "map", "voc", "wav", "midi", "text", "other".
std::string_view kindName(Kind k);

// The signatures of VOC, RIFF WAVE and MIDI; then a consistent ART header
// (tile tables and pixels filling the entry exactly), a consistent MAP
// (version 7 to 9, counts filling the entry exactly) or a palette (its size
// and every component at most 63); then the name's extension (ART, MAP,
// VOC, WAV, MID, PAL, the name PALETTE.DAT; CON, DEF, TXT, CFG, INI, BAT as
// text); then text when the first bytes are mostly printable; else Other.
// Reads at most kDetectBytes from the start plus a few bytes for map counts.
// A read failure counts as no match.
constexpr std::uint64_t kDetectBytes = 64 * 1024;
Kind detectKind(const ByteSource& src, std::string_view name);

}  // namespace morvex::content
