/*
 * Plays PCM on the default audio output by pulling bytes as the sink asks for them. play() first
 * stops any earlier sound, checks the format, then builds a QAudioSink and a PullStream over the
 * caller's Pull and starts the sink reading from that stream. The stream reports its end once its
 * byte count is reached or a pull returns 0 or less. When the sink goes idle at that end, a queued
 * call stops playback and runs onFinished. stop() disconnects the sink, then frees it and the
 * stream.
 */
#include "platform/qt/sound_output.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <algorithm>

namespace morvex {

namespace {
// A read-only stream over the pull function, so the sink asks for what it
// plays next and nothing more is read.
class PullStream : public QIODevice {
public:
    PullStream(qint64 bytes, SoundOutput::Pull pull) : bytes_(bytes), pull_(std::move(pull)) {}
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return (bytes_ - at_) + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 max) override
    {
        // Clamps to the bytes left; with none left this returns -1 for the end, and 0 only when
        // max is zero.
        const qint64 n = std::min(max, bytes_ - at_);
        if (n <= 0)
            return at_ >= bytes_ ? -1 : 0;
        const qint64 got = pull_(at_, data, n);
        // A pull of 0 or less ends the stream at once, so atEnd() turns true and the idle handler
        // can finish playback.
        if (got <= 0) {
            at_ = bytes_;
            return -1;
        }
        at_ += got;
        return got;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    qint64 bytes_;
    qint64 at_ = 0;
    SoundOutput::Pull pull_;
};
}  // namespace

SoundOutput::SoundOutput(QObject* parent) : QObject(parent) {}

SoundOutput::~SoundOutput() { stop(); }

bool SoundOutput::available() { return !QMediaDevices::audioOutputs().isEmpty(); }

bool SoundOutput::play(int rate, int bits, int channels, qint64 bytes, Pull pull)
{
    stop();
    if (!available() || rate <= 0 || (bits != 8 && bits != 16) || channels < 1)
        return false;
    QAudioFormat format;
    format.setSampleRate(rate);
    format.setChannelCount(channels);
    format.setSampleFormat(bits == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull() || !device.isFormatSupported(format))
        return false;
    sink_ = std::make_unique<QAudioSink>(device, format);
    stream_ = std::make_unique<PullStream>(bytes, std::move(pull));
    stream_->open(QIODevice::ReadOnly);
    QObject::connect(sink_.get(), &QAudioSink::stateChanged, this, [this](QAudio::State s) {
        // The sink is not deleted inside its own signal.
        if (s == QAudio::IdleState && stream_ && stream_->atEnd())
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // A stop() made before this queued call ran means playback already ended, so
                    // onFinished is not run.
                    if (!playing())
                        return;
                    stop();
                    if (onFinished)
                        onFinished();
                },
                Qt::QueuedConnection);
    });
    sink_->start(stream_.get());
    return sink_->error() == QAudio::NoError;
}

void SoundOutput::stop()
{
    if (sink_) {
        // Disconnecting first means the sink's own stop reaches no handler of this object.
        sink_->disconnect(this);
        sink_->stop();
    }
    sink_.reset();
    // The sink goes before the stream it reads from.
    stream_.reset();
}

bool SoundOutput::playing() const { return sink_ != nullptr; }

}  // namespace morvex
