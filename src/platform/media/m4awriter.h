#pragma once

// Writes one audio track as AAC (FFmpeg's native encoder) into an M4A file. Samples come as
// captured buffers in any float format and rate; they are converted to the file's rate and
// channel count. The file's time zero is the session start; a buffer that starts later than the
// end of the one before is preceded by silence for the difference, so the sound keeps its times.

#include "platform/audio/audiobuffer.h"

#include <QString>

#include <functional>
#include <memory>

namespace qv {

class M4aWriter
{
public:
    enum class Status { unknown, writing, completed, failed };

    M4aWriter(QString path, int sampleRate, int channels, int64_t bitRate);
    ~M4aWriter();
    M4aWriter(const M4aWriter &) = delete;
    M4aWriter &operator=(const M4aWriter &) = delete;

    // Creates the file and the encoder; false with the reason when either cannot be made.
    bool open(QString *error);
    // Writes the file header; the status becomes writing, or failed.
    bool startWriting();
    void startSession(int64_t ptsNanos);
    bool hasStartedSession() const;
    bool isReadyForMoreMediaData() const;
    bool append(const AudioSampleBuffer &buffer);
    // Encodes what is left, writes the index and closes the file; the completion runs on a
    // queue of its own when the file is complete (or failed).
    void finishWriting(std::function<void()> completion);

    Status status() const;
    QString errorText() const;
    // Test seam: the next append fails as a disk that refuses writes would.
    void failNextAppendForTesting();

private:
    struct Private;
    std::shared_ptr<Private> d;
};

} // namespace qv
