// The input as a VOC or WAV sound: either a failure, or a format of PCM
// whose pieces lie inside the entry, and whose samples survive a trip
// through a WAV header unchanged.
#include "content/bytes.h"
#include "content/sound.h"

#include <algorithm>
#include "fuzz/content_support.h"

using namespace morvex;
using namespace morvex::content;

const char* const fuzz::kEntryName = "SOUND.VOC";

void fuzz::checkDecoder(const fuzz::CheckedSource& src)
{
    auto s = decodeSound(src);
    if (!s)
        return;
    fuzz::check(s->rate > 0 && s->rate <= kMaxSoundRate && (s->bits == 8 || s->bits == 16) && s->channels >= 1,
                "a bad format accepted");
    std::uint64_t sum = 0;
    for (const SoundPiece& p : s->pieces) {
        fuzz::check(p.start == sum, "a piece's start differs from the pieces before it");
        fuzz::check(p.bytes > 0 && p.blocks > 0 && p.bytes % p.blocks == 0 && p.blockBytes() % s->frameBytes() == 0,
                    "a piece of partial frames");
        if (!p.silence)
            fuzz::check(p.end() <= src.size() && (p.blocks == 1 || p.step >= p.blockBytes()),
                        "a piece outside the entry, or of overlapping blocks");
        sum += p.bytes;
    }
    fuzz::check(sum == s->dataBytes, "pieces differ from the data length");

    // Long silences are read in part: the trip below holds the whole sound.
    const std::uint64_t frame = static_cast<std::uint64_t>(s->frameBytes());
    const std::uint64_t take = std::min<std::uint64_t>(s->dataBytes, (1u << 20) / frame * frame);
    auto pcm = readPcm(src, *s, 0, take);
    fuzz::check(pcm.ok() && pcm->size() == take, "PCM could not be read");
    // A read from the middle is the same bytes as that part of the whole.
    if (take > 2) {
        const std::uint64_t from = take / 3, n = take / 2;
        auto middle = readPcm(src, *s, from, n);
        fuzz::check(
            middle.ok() && std::equal(middle->begin(), middle->end(), pcm->begin() + from) && middle->size() == n,
            "a read from the middle differs from the whole");
    }
    Sound part = *s;
    part.dataBytes = take;
    std::vector<std::uint8_t> wav = wavHeader(part);
    wav.insert(wav.end(), pcm->begin(), pcm->end());
    wav.insert(wav.end(), wavPadBytes(part), 0);
    fuzz::check(wav.size() % 2 == 0 && u32le(&wav[4]) == wav.size() - 8, "the RIFF size differs from the file");
    const fuzz::CheckedSource back(wav.data(), wav.size());
    auto w = decodeWav(back);
    fuzz::check(w.ok(), "a written WAV does not read back");
    fuzz::check(w->rate == s->rate && w->bits == s->bits && w->channels == s->channels, "format differs after WAV");
    auto again = readPcm(back, *w, 0, w->dataBytes);
    fuzz::check(again.ok() && *again == *pcm, "samples differ after WAV");
}
