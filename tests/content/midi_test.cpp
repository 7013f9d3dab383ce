// Standard MIDI files: their length through tempo changes, damage described,
// and the song rendered through FluidSynth in pieces.
#include "content/midi.h"

#include "testkit/content_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unistd.h>

namespace morvex::content {
namespace {

using namespace testkit;

// Shortens bytesOf for the many decoder calls below.
std::span<const unsigned char> span(const std::string& s) { return bytesOf(s); }

// The header of a one-track file of format 0 at 96 ticks a beat.
std::string oneTrack(const std::string& track) { return midiFile(0, 96, {}).replace(10, 2, "\x00\x01", 2) + track; }

TEST(Midi, LengthFollowsTheTempoChangesOfEveryTrack)
{
    // A note-on with velocity 0 counts as a note off in MIDI. Sent without a status byte, it
    // relies on running status from the earlier note-on.
    const std::string noteOn("\x90\x3C\x64", 3), offByRunningStatus("\x3C\x00", 2);
    const std::string slowTempo("\xFF\x51\x03\x0F\x42\x40", 6);  // 1,000,000 us a beat
    const std::string conductor =
        midiTrack({{0, std::string("\xFF\x03\x09", 3) + "Conductor"}, {0, slowTempo}, {0, kEndOfTrack}});
    const std::string melody = midiTrack({{0, noteOn}, {960, offByRunningStatus}, {0, kEndOfTrack}});
    // Traces of the expected seconds: 960 ticks at 480 a beat is 2 beats, which is 2.0 s at
    // 1,000,000 us a beat. A tempo change at tick 2000 comes too late, so 2000 ticks stay at 0.5 s
    // a beat, about 2.083 s. In format 2, 960 ticks at 96 a beat is 10 beats, or 5.0 s. In the
    // last case, 96 ticks is one beat, or 0.5 s.
    const struct Case {
        const char* what;
        std::string bytes;
        int format;
        std::size_t tracks;
        std::uint64_t notes, endTick;
        double seconds;
    } cases[] = {
        {"a tempo change halfway", oneNoteMidi(), 0, 1, 1, 192, 0.75},
        {"the tempo in one track, the notes in another", midiFile(1, 480, {conductor, melody}), 1, 2, 1, 960, 2.0},
        {"a tempo change in a later track", midiFile(1, 480, {melody, conductor}), 1, 2, 1, 960, 2.0},
        {"a tempo change at the very end, counting for nothing",
         midiFile(1, 480, {melody, midiTrack({{2000, slowTempo}})}), 1, 2, 1, 2000, 2000 / 480.0 * 0.5},
        {"other chunks, system exclusive and trailing bytes passed over",
         midiFile(2, 96,
                  {midiChunk("XFIH", "abc"), melody,
                   midiTrack({{0, std::string("\xF0\x03\x7E\x09\xF7", 5)}, {48, kEndOfTrack}})})
                 .replace(10, 2, "\x00\x02", 2) +
             "junk",
         2, 2, 1, 960, 5.0},
        {"no end of track", oneTrack(midiTrack({{0, noteOn}, {96, std::string("\x80\x3C\x00", 3)}})), 0, 1, 1, 96, 0.5},
    };
    for (const Case& c : cases) {
        auto song = decodeMidi(span(c.bytes));
        ASSERT_TRUE(song) << c.what << ": " << song.error();
        EXPECT_EQ(song->format, c.format) << c.what;
        EXPECT_EQ(song->tracks.size(), c.tracks) << c.what;
        EXPECT_EQ(song->notes, c.notes) << c.what;
        EXPECT_EQ(song->endTick, c.endTick) << c.what;
        EXPECT_NEAR(song->seconds, c.seconds, 1e-9) << c.what;
    }
    // Only the conductor track carries a track-name meta event, so the second track's name stays
    // empty.
    auto named = decodeMidi(span(midiFile(1, 480, {conductor, melody})));
    ASSERT_TRUE(named);
    EXPECT_EQ(named->tracks[0].name, "Conductor");
    EXPECT_EQ(named->tracks[1].name, "");
}

TEST(Midi, DamageIsDescribed)
{
    const std::string good = oneNoteMidi();
    auto withTrack = [](std::vector<MidiEvent> events) { return oneTrack(midiTrack(events)); };
    std::string longHeader = good;
    // Bytes 4 to 7 hold the header chunk's length; setting it to 7 instead of 6 must be refused.
    longHeader.replace(4, 4, "\x00\x00\x00\x07", 4);
    std::string pastEnd = good;
    // Dropping the last byte leaves the final chunk short of its declared length.
    pastEnd.resize(pastEnd.size() - 1);
    const struct {
        const char* what;
        std::string bytes;
        const char* phrase;
    } cases[] = {
        {"another signature", "RIFF" + good.substr(4), "does not start with MThd"},
        {"cut header", good.substr(0, 10), "10 bytes, fewer than the 14"},
        {"header of 7 bytes", longHeader, "header is 7 bytes long, not 6"},
        {"format 3", midiFile(3, 96, {}), "format 3; formats 0, 1 and 2"},
        {"SMPTE time", midiFile(0, 0xE728, {}), "SMPTE frames"},
        {"no ticks a beat", midiFile(0, 0, {}), "0 ticks a beat"},
        {"no tracks", midiFile(0, 96, {}), "counts no tracks"},
        {"fewer tracks than counted", midiFile(1, 96, {good.substr(14)}).replace(10, 2, "\x00\x02", 2),
         "ends after 1 of the 2 tracks"},
        {"a chunk past the end", pastEnd, "needs"},
        {"a chunk without a name", oneTrack(midiChunk(std::string("MT\x01k", 4), "")), "no name of four letters"},
        {"an event cut by its track", withTrack({{0, std::string("\x90\x3C", 2)}}), "runs past the end of the track"},
        {"running status with none", withTrack({{0, std::string("\x3C\x40", 2)}}), "no running status"},
        {"running status after a meta event",
         withTrack({{0, std::string("\x90\x3C\x40", 3)},
                    {0, std::string("\xFF\x01\x00", 3)},
                    {0, std::string("\x3C\x00", 2)}}),
         "no running status"},
        {"a five-byte number", withTrack({{0, std::string("\xFF\x01\xFF\xFF\xFF\xFF\x7F", 7)}}), "longer than 4 bytes"},
        {"a status of no event", withTrack({{0, "\xF1\x01"}}), "holds status F1"},
        {"an escape", withTrack({{0, std::string("\xF7\x01\x00", 3)}}), "escaped event (F7)"},
        {"a tempo of 2 bytes", withTrack({{0, std::string("\xFF\x51\x02\x01\x02", 5)}}),
         "the tempo at byte 22 has 2 bytes, not 3"},
        {"a tempo of 0", withTrack({{0, std::string("\xFF\x51\x03\x00\x00\x00", 6)}}), "0 microseconds"},
        {"an end of track of 1 byte", withTrack({{0, std::string("\xFF\x2F\x01\x00", 4)}}), "end of track"},
    };
    for (const auto& c : cases) {
        auto song = decodeMidi(span(c.bytes));
        ASSERT_FALSE(song) << c.what;
        EXPECT_NE(song.error().find(c.phrase), std::string::npos) << c.what << ": " << song.error();
    }

    // Too large to hold: refused by its size before a byte is read.
    struct Huge : ByteSource {
        // Reports one byte more than kMaxMidiBytes; any read fails the test, so the refusal has to
        // come from the size alone.
        std::uint64_t size() const override { return kMaxMidiBytes + 1; }
        std::optional<Failure> read(std::uint64_t, std::span<unsigned char>) const override
        {
            ADD_FAILURE() << "read";
            return Failure{"read"};
        }
    } huge;
    auto song = decodeMidi(huge);
    ASSERT_FALSE(song);
    // The limit, 16,777,216, is 2^24 bytes.
    EXPECT_EQ(song.error(), "This MIDI file has 16,777,217 bytes; at most 16,777,216 are played.");
}

TEST(MidiRendering, ASongRendersInPiecesToItsLengthAndTheTail)
{
    // The test is skipped rather than failed when FluidSynth or the General MIDI font is not
    // present.
    if (!midiSynthBuilt())
        GTEST_SKIP() << "built without FluidSynth";
    if (::access(kGeneralMidiFont, R_OK) != 0)
        GTEST_SKIP() << kGeneralMidiFont << " is missing (" << kGeneralMidiFontPackage << ")";
    const std::string song = oneNoteMidi();
    auto r = MidiRenderer::open(span(song), kGeneralMidiFont);
    ASSERT_TRUE(r) << r.error();
    MidiRenderer& m = **r;
    // The song's 0.75 s plus the fixed tail, at kRate frames a second, rounded to whole frames.
    const std::uint64_t frames = std::llround((0.75 + MidiRenderer::kTailSeconds) * MidiRenderer::kRate);
    EXPECT_EQ(m.totalBytes(), frames * MidiRenderer::kFrameBytes);

    // Pieces of an odd size: whole frames each time, and no more than asked.
    std::vector<std::int16_t> all;
    std::vector<unsigned char> piece(10'003);
    for (;;) {
        auto n = m.render(piece);
        ASSERT_TRUE(n) << n.error();
        // render returns 0 once the whole length has been produced, which ends the loop.
        if (*n == 0)
            break;
        ASSERT_EQ(*n % MidiRenderer::kFrameBytes, 0u);
        ASSERT_LE(*n, piece.size());
        const std::size_t at = all.size();
        // Samples are 16-bit, two bytes each, so n bytes add n / 2 samples.
        all.resize(at + *n / 2);
        std::memcpy(all.data() + at, piece.data(), *n);
    }
    EXPECT_EQ(all.size() * 2, m.totalBytes());
    EXPECT_EQ(m.renderedBytes(), m.totalBytes());
    // The note sounds while it is held (the first half second).
    int loudest = 0;
    // Bounded by all.size() as well, in case less than kRate samples were rendered.
    for (std::size_t i = 0; i < static_cast<std::size_t>(MidiRenderer::kRate) && i < all.size(); ++i)
        loudest = std::max(loudest, std::abs(static_cast<int>(all[i])));
    // A level above 1,000 on a scale of 32,767 shows the note actually sounded.
    EXPECT_GT(loudest, 1000);
}

TEST(MidiRendering, NothingPlaysWithoutTheSynthTheFontOrASoundSong)
{
    std::string damaged = oneNoteMidi();
    damaged.resize(damaged.size() - 1);
    auto r = MidiRenderer::open(span(damaged), kGeneralMidiFont);
    ASSERT_FALSE(r);
    // A damaged song is reported before the font is checked, with the decoder's own message.
    EXPECT_EQ(r.error(), decodeMidi(span(damaged)).error()) << "the song's damage comes first";

    auto missing = MidiRenderer::open(span(oneNoteMidi()), "/nonexistent/font.sf2");
    ASSERT_FALSE(missing);
    // The expected message depends on whether this build includes FluidSynth.
    if (midiSynthBuilt())
        EXPECT_EQ(missing.error(),
                  "The General MIDI sound font /nonexistent/font.sf2 is missing; the package fluid-soundfont-gm "
                  "installs it.");
    else
        EXPECT_EQ(missing.error(), "This build of Morvex plays no MIDI music: it was built without FluidSynth.");
}

}  // namespace
}  // namespace morvex::content
