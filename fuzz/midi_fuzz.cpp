// The input as a MIDI file: either a failure, or tracks as many as the header
// counts whose notes and lengths add up, and a length in seconds that is a
// number of at least 0.
#include "content/midi.h"
#include "fuzz/content_support.h"

#include <cmath>

using namespace morvex;
using namespace morvex::content;

const char* const fuzz::kEntryName = "SONG.MID";

void fuzz::checkDecoder(const fuzz::CheckedSource& src)
{
    auto song = decodeMidi(src);
    if (!song)
        return;
    fuzz::check(src.size() >= 14 && std::memcmp(src.data(), "MThd", 4) == 0, "a song without its header");
    const std::size_t counted = (src.data()[10] << 8) | src.data()[11];
    fuzz::check(song->tracks.size() == counted, "tracks differ from the header's count");
    fuzz::check(song->format <= 2 && song->division > 0, "a format or division refused elsewhere");
    std::uint64_t notes = 0, end = 0;
    for (const MidiTrack& t : song->tracks) {
        notes += t.notes;
        end = std::max(end, t.endTick);
    }
    fuzz::check(notes == song->notes, "the song's notes are not its tracks'");
    fuzz::check(end == song->endTick, "the song's end is not its longest track's");
    fuzz::check(std::isfinite(song->seconds) && song->seconds >= 0, "a length that is no number of seconds");
    fuzz::check(end > 0 || song->seconds == 0, "time without ticks");
}
