/*
 * Plays raw PCM bytes pulled from a callback through a QAudioSink on the default output. play
 * checks the format, opens the sink in push mode and keeps the pull callback. It then fills the
 * sink once at once and again on each 20 ms tick of feeder_. feed writes only whole frames. After
 * the last byte is handed over it waits until the sink buffer drains or the sink stops being
 * active, then stops and calls onFinished. stop tears down the timer, sink, device and callback,
 * and runs before each play and in the destructor.
 */
#include "runtime/qt/sound_output.h"

#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <algorithm>
#include <vector>

namespace morvex {

SoundOutput::SoundOutput(QObject* parent) : QObject(parent)
{
    // The source is read here, on the window thread, never on the audio
    // system's own.
    feeder_.setInterval(20);
    QObject::connect(&feeder_, &QTimer::timeout, this, [this] { feed(); });
}

SoundOutput::~SoundOutput() { stop(); }

bool SoundOutput::available() { return !QMediaDevices::audioOutputs().isEmpty(); }

bool SoundOutput::play(int rate, int bits, int channels, qint64 bytes, Pull pull)
{
    // Any sound already playing is torn down first, so its onFinished never runs.
    stop();
    // Only 8-bit (unsigned) and 16-bit (signed) samples are accepted.
    if (!available() || rate <= 0 || (bits != 8 && bits != 16) || channels < 1 || bytes <= 0)
        return false;
    QAudioFormat format;
    format.setSampleRate(rate);
    format.setChannelCount(channels);
    format.setSampleFormat(bits == 8 ? QAudioFormat::UInt8 : QAudioFormat::Int16);
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull() || !device.isFormatSupported(format))
        return false;
    sink_ = std::make_unique<QAudioSink>(device, format);
    device_ = sink_->start();
    if (!device_ || sink_->error() != QAudio::NoError) {
        stop();
        return false;
    }
    pull_ = std::move(pull);
    // 16-bit stereo gives 4-byte frames; a 1003-byte length is then cut to 1000.
    frame_ = bits / 8 * channels;
    bytes_ = bytes - bytes % frame_;
    at_ = 0;
    // One fill right away, so sound starts before the first timer tick.
    feed();
    feeder_.start();
    return true;
}

void SoundOutput::feed()
{
    if (!sink_)
        return;
    if (at_ >= bytes_) {
        // Everything is handed over; done once the device has played it.
        if (sink_->bytesFree() >= sink_->bufferSize() || sink_->state() != QAudio::ActiveState) {
            // Stopping before onFinished lets the handler start a new sound without this one
            // tearing it down.
            stop();
            if (onFinished)
                onFinished();
        }
        return;
    }
    qint64 room = std::min(sink_->bytesFree(), bytes_ - at_);
    // With 4-byte frames and 4098 bytes free, 4096 are pulled.
    room -= room % frame_;  // whole frames only
    if (room <= 0)
        return;
    std::vector<char> buf(static_cast<std::size_t>(room));
    const qint64 got = pull_(at_, buf.data(), room);
    if (got <= 0) {
        // Setting the position to the end sends the next tick down the drain path, so onFinished
        // still runs once.
        at_ = bytes_;  // a failed read ends the sound
        return;
    }
    // The position moves by what the device accepted.
    at_ += device_->write(buf.data(), got);
}

void SoundOutput::stop()
{
    feeder_.stop();
    if (sink_)
        sink_->stop();
    sink_.reset();
    device_ = nullptr;
    pull_ = nullptr;
}

}  // namespace morvex
