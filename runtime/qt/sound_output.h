// Sound output. Provides: PCM played from a source read a part at a time,
// on the window thread, as the device has room (nothing held by the sound's
// length); whether the machine has an audio output at all.
#pragma once

#include <QObject>
#include <QTimer>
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

    // Plays `bytes` of `bits`-bit PCM (8 unsigned or 16 signed) with
    // `channels` interleaved at `rate` frames a second. False when no output
    // takes it.
    bool play(int rate, int bits, int channels, qint64 bytes, Pull pull);
    void stop();
    bool playing() const { return sink_ != nullptr; }

    // Runs when playing ends by itself.
    std::function<void()> onFinished;

private:
    void feed();
    std::unique_ptr<QAudioSink> sink_;
    QIODevice* device_ = nullptr;  // the sink's
    Pull pull_;
    qint64 bytes_ = 0, at_ = 0;
    int frame_ = 1;
    QTimer feeder_;
};

}  // namespace morvex
