// Sound output. Provides: PCM played from a source that is read a part at a
// time as the device asks (nothing held by the sound's length), and whether
// the machine has an audio output at all.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

class QAudioSink;
class QIODevice;

namespace morvex {

class SoundOutput : public QObject {
public:
    // Fills up to `max` bytes from byte `at` of the sound; returns how many,
    // 0 at the end or on a failure.
    using Pull = std::function<qint64(qint64 at, char* out, qint64 max)>;

    explicit SoundOutput(QObject* parent = nullptr);
    ~SoundOutput() override;

    // Whether the machine has an audio output to play on.
    static bool available();

    // Plays `bits`-bit PCM (8 unsigned or 16 signed) with `channels`
    // interleaved at `rate` frames a second. False when no output takes it.
    bool play(int rate, int bits, int channels, qint64 bytes, Pull pull);
    void stop();
    bool playing() const;

    // Runs when playing ends by itself.
    std::function<void()> onFinished;

private:
    std::unique_ptr<QAudioSink> sink_;
    std::unique_ptr<QIODevice> stream_;
};

}  // namespace morvex
