// Standard MIDI files ("MThd"): every chunk and event checked, the song's
// length found through its tempo changes; and, where the build has
// FluidSynth, the song rendered to 16-bit stereo PCM a piece at a time
// through a General MIDI sound font, so a long song is never held whole.
#pragma once

#include "content/result.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace morvex::content {

// A song is held whole to be played; a larger entry is refused.
constexpr std::uint64_t kMaxMidiBytes = 16u << 20;

// Debian's General MIDI sound font and the package that installs it.
inline constexpr const char* kGeneralMidiFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
inline constexpr const char* kGeneralMidiFontPackage = "fluid-soundfont-gm";

struct MidiTrack {
    std::string name;  // its first track name (meta event 3), as stored
    std::uint64_t notes = 0;
    std::uint64_t endTick = 0;  // its last event
};

struct MidiSong {
    int format = 0;    // 0 one track, 1 tracks played together, 2 sequences
    int division = 0;  // ticks per beat
    std::vector<MidiTrack> tracks;
    std::uint64_t notes = 0;
    std::uint64_t endTick = 0;  // the longest track's
    double seconds = 0;         // to endTick, through the tempo changes (120 beats a minute until the first)
};

// Fails on a header other than 6 bytes, a format above 2, time counted in
// SMPTE frames, fewer track chunks than the header counts, a chunk running
// past the end, and in a track: an event running past its chunk, a running
// status with none set (meta and system exclusive events end one), a
// status byte that belongs to no event in a file, an escape (F7), a tempo
// of 0, and meta events of fixed length (end of track, tempo, SMPTE offset,
// time and key signature) of another length. Chunks of other names are
// passed over, and so is whatever follows the last track.
Result<MidiSong> decodeMidi(std::span<const unsigned char> bytes);
// The entry read whole (at most kMaxMidiBytes), then decoded.
Result<std::vector<unsigned char>> readMidi(const ByteSource& src);
Result<MidiSong> decodeMidi(const ByteSource& src);

// Whether this build plays MIDI at all (it was built with FluidSynth).
bool midiSynthBuilt();

class MidiRenderer {
public:
    static constexpr int kRate = 44100;
    static constexpr int kChannels = 2;
    static constexpr int kFrameBytes = 4;  // 16-bit samples, native byte order, left then right
    // After the last event the notes ring on this long.
    static constexpr double kTailSeconds = 1.0;

    // The song decoded and handed to FluidSynth with the sound font `font`.
    // Fails on a damaged song, a missing font, one FluidSynth cannot load,
    // and in a build without FluidSynth.
    static Result<std::unique_ptr<MidiRenderer>> open(std::span<const unsigned char> song, const std::string& font);
    ~MidiRenderer();
    MidiRenderer(const MidiRenderer&) = delete;
    MidiRenderer& operator=(const MidiRenderer&) = delete;

    const MidiSong& song() const { return song_; }
    // The song's seconds and the tail, as whole frames.
    std::uint64_t totalBytes() const { return totalFrames_ * kFrameBytes; }
    std::uint64_t renderedBytes() const { return doneFrames_ * kFrameBytes; }
    // The next whole frames into `out`, as many as fit and remain; 0 once
    // all are given. Fails when FluidSynth ends the song at its start
    // (it could not read the file).
    Result<std::size_t> render(std::span<unsigned char> out);

private:
    struct Synth;
    MidiRenderer(MidiSong song, std::unique_ptr<Synth> synth);
    MidiSong song_;
    std::unique_ptr<Synth> synth_;
    std::uint64_t totalFrames_ = 0, doneFrames_ = 0;
    std::vector<std::int16_t> piece_;
};

}  // namespace morvex::content
