/*
 * Writes microphone samples into one M4A file, steered by a capture state that the control calls
 * and the sample handler share. create starts the capture and opens the writer, start installs the
 * handler, and handleSampleBuffer opens the writer's session on one buffer and appends later ones
 * while capturing. stop ends the state, takes the handler out and finishes the file;
 * writerDidFinish then reports. m_stateLock guards the writer and the flags: m_isFinishing lets
 * one finish through, m_didReport one report. The lock is not recursive, so onError and onFinish
 * run after it is released.
 */
#include "recording/engine/audiorecorder.h"

#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/media/m4awriter.h"
#include "recording/engine/microphonecaptureservice.h"

namespace {
void verbose(const QString &line)
{
    Logger::log(line, LogType::Verbose);
}
} // namespace

std::shared_ptr<AudioRecorder> AudioRecorder::create(const QString &destination,
                                                     const std::optional<QString> &audioDevice,
                                                     bool mono)
{
    // The constructor is private, so std::make_shared cannot reach it. A shared_ptr must own the
    // recorder before start or finishWriting, since both take weak_from_this.
    std::shared_ptr<AudioRecorder> recorder(new AudioRecorder(destination, audioDevice, mono));
    verbose(QStringLiteral("Setting up microphone capture."));
    if (audioDevice) {
        auto &service = MicrophoneCaptureService::shared();
        service.startCapture(*audioDevice);
        service.waitUntilRunning();
        verbose(QStringLiteral("Setting up microphone capture done."));
    }
    recorder->setupWriter();
    return recorder;
}

AudioRecorder::AudioRecorder(const QString &destination, const std::optional<QString> &audioDevice,
                             bool mono)
    : ContentRecorder(destination, std::nullopt,
                      ContentAudioSettings{audioDevice, false, mono, 44100})
    , m_audioDevice(audioDevice)
    , m_mono(mono)
{ }

AudioRecorder::~AudioRecorder()
{
    // The handler sits in the shared service, not in the recorder, so a recorder dropped without a
    // stop still has to take it out.
    MicrophoneCaptureService::shared().clearSampleBufferHandler();
    verbose(QStringLiteral("Deinit recorder."));
}

void AudioRecorder::setupWriter()
{
    verbose(QStringLiteral("Setting up writer."));
    auto writer
        = std::make_shared<qv::M4aWriter>(m_destination, kSampleRate, m_mono ? 1 : 2, kBitRate);
    QString why;
    // A failed open leaves create as an exception, and the half-built recorder is destroyed on the
    // way out. m_assetWriter is set only after this check, so it never holds a writer that did not
    // open.
    if (!writer->open(&why)) {
        throw RecordingError(why);
    }
    {
        std::lock_guard lock(m_stateLock);
        m_assetWriter = writer;
    }
    writer->startWriting();
    verbose(QStringLiteral("Setting up writer Done."));
}

void AudioRecorder::start()
{
    verbose(QStringLiteral("Starting Recording..."));
    // The state must be start before the handler goes in: a buffer that arrived in idle would fall
    // to the default case of handleSampleBuffer and be dropped.
    setCaptureState(CaptureState::start);
    // Both lambdas hold the recorder weakly, so neither the service's handler nor a queued
    // main-thread call keeps it alive; each does nothing once it is gone. The cast below is sound
    // because the pointer comes from this very object.
    std::weak_ptr<ContentRecorder> weak = weak_from_this();
    MicrophoneCaptureService::shared().setSampleBufferHandler(
        [weak](const qv::AudioSampleBuffer &buffer) {
            if (auto self = weak.lock()) {
                static_cast<AudioRecorder *>(self.get())->handleSampleBuffer(buffer);
            }
        });
    qv::DispatchQueue::main().async([weak] {
        if (auto self = weak.lock(); self && self->onStart) {
            self->onStart();
        }
    });
}

// Unlike the base version, this one leaves m_clock alone and posts no onPause. The check and the
// change share one lock, so a buffer cannot turn start into capturing between them. While paused,
// buffers reach the default case of handleSampleBuffer and are dropped.
void AudioRecorder::pause()
{
    verbose(QStringLiteral("Pause Recording"));
    std::lock_guard lock(m_stateLock);
    const CaptureState state = m_captureState;
    if (state == CaptureState::capturing || state == CaptureState::start) {
        setCaptureState(CaptureState::pause);
        verbose(QStringLiteral("Recording Paused."));
    }
}

void AudioRecorder::resume()
{
    verbose(QStringLiteral("Resumed Recording"));
    std::lock_guard lock(m_stateLock);
    // Goes to capturing even when the pause came in state start, before any buffer; the capturing
    // case of handleSampleBuffer then opens the session.
    if (m_captureState == CaptureState::pause) {
        setCaptureState(CaptureState::capturing);
        verbose(QStringLiteral("Recording Resumed."));
    }
}

void AudioRecorder::stop(Screencast::FinishResponse response, const std::optional<RecorderError> &)
{
    verbose(QStringLiteral("Finish Recording Response: ")
            + Screencast::finishResponseName(response));
    {
        std::lock_guard lock(m_stateLock);
        // The first stop's response wins: once finishWriting has claimed the finish, a later stop
        // no longer changes what onFinish will be given.
        if (!m_isFinishing) {
            m_finishResponse = response;
        }
        // Set under the lock and before finishWriting, which returns at once in any other state. A
        // buffer handled after this finds end and is not appended.
        setCaptureState(CaptureState::end);
    }
    MicrophoneCaptureService::shared().clearSampleBufferHandler();
    finishWriting();
}

// Works in two locked steps with the error report between them. The local writer pointer keeps the
// writer alive across the gap, and the state is read anew in the second step, so a stop that slips
// in between makes the buffer fall to the default case.
void AudioRecorder::handleSampleBuffer(const qv::AudioSampleBuffer &buffer)
{
    std::shared_ptr<qv::M4aWriter> writer;
    std::optional<RecorderError> failure;
    {
        std::lock_guard lock(m_stateLock);
        writer = m_assetWriter;
        if (writer && writer->status() == qv::M4aWriter::Status::failed) {
            const QString text = writer->errorText();
            failure = text.isEmpty() ? RecorderError::from(VideoRecorderError::couldNotStartWriting)
                                     : RecorderError{text, std::nullopt};
            verbose(QStringLiteral("Audio recorder failed: ") + failure->description);
            setCaptureState(CaptureState::idle);
            m_assetWriter.reset();
            // If the outcome was already reported, the failure is dropped here and no second
            // onError follows; the writer is let go either way.
            if (m_didReport) {
                failure.reset();
            }
            m_didReport = true;
        }
    }
    if (failure) {
        MicrophoneCaptureService::shared().clearSampleBufferHandler();
        if (onError) {
            onError(*failure);
        }
        return;
    }
    std::lock_guard lock(m_stateLock);
    switch (m_captureState.load()) {
    case CaptureState::capturing:
        // After a pause that came before the first sample, the session starts here.
        if (writer && !m_hasStartedSession && writer->isReadyForMoreMediaData()) {
            // This buffer only sets the session's start time; appending begins with the next one.
            writer->startSession(buffer.presentationNanos);
            m_hasStartedSession = true;
            return;
        }
        if (writer && m_hasStartedSession && writer->isReadyForMoreMediaData()) {
            writer->append(buffer);
        }
        return;
    case CaptureState::start:
        verbose(QStringLiteral("Audio capturing started"));
        if (writer && writer->isReadyForMoreMediaData()) {
            writer->startSession(buffer.presentationNanos);
            m_hasStartedSession = true;
        }
        // The state moves on even if the writer was not ready and no session began. The capturing
        // case then retries with each later buffer until the writer is ready.
        setCaptureState(CaptureState::capturing);
        return;
    default:
        return;
    }
}

// Claims the finish under the lock, so of several stops only one gets past the first check. The
// session is settled there too, while the writer's finish and the error report run outside the
// lock.
void AudioRecorder::finishWriting()
{
    std::shared_ptr<qv::M4aWriter> writer;
    std::optional<RecorderError> failure;
    {
        std::lock_guard lock(m_stateLock);
        if (m_captureState != CaptureState::end || m_isFinishing) {
            return;
        }
        m_isFinishing = true;
        writer = m_assetWriter;
        // No writer is left after a failure seen by handleSampleBuffer, which has reported it
        // already, so there is nothing to finish.
        if (!writer || m_didReport) {
            return;
        }
        if (writer->status() == qv::M4aWriter::Status::failed) {
            // No sample came after the failure to report it: it is reported here, once.
            const QString text = writer->errorText();
            failure = text.isEmpty() ? RecorderError::from(VideoRecorderError::couldNotStartWriting)
                                     : RecorderError{text, std::nullopt};
            m_didReport = true;
            m_assetWriter.reset();
        } else if (!m_hasStartedSession) {
            // A stop before any session began opens one at time 0, so the recording still ends
            // through the writer's normal finish and writerDidFinish.
            writer->startSession(0);
            m_hasStartedSession = true;
        }
    }
    if (failure) {
        verbose(QStringLiteral("Audio recorder failed: ") + failure->description);
        if (onError) {
            onError(*failure);
        }
        return;
    }
    verbose(QStringLiteral("Audio recorder finishing"));
    std::weak_ptr<ContentRecorder> weak = weak_from_this();
    writer->finishWriting([weak] {
        if (auto self = weak.lock()) {
            static_cast<AudioRecorder *>(self.get())->writerDidFinish();
        }
    });
}

// Runs from the writer's completion callback. It claims the report, goes back to idle and lets the
// member go under the lock, then judges the result through the local pointer: a status other than
// completed gives onError, completed gives onFinish with the stored response.
void AudioRecorder::writerDidFinish()
{
    std::shared_ptr<qv::M4aWriter> writer;
    Screencast::FinishResponse response;
    {
        std::lock_guard lock(m_stateLock);
        writer = m_assetWriter;
        response = m_finishResponse;
        if (m_didReport) {
            return;
        }
        m_didReport = true;
        setCaptureState(CaptureState::idle);
        m_assetWriter.reset();
    }
    if (writer && writer->status() != qv::M4aWriter::Status::completed) {
        const RecorderError error{writer->errorText(), std::nullopt};
        if (onError) {
            onError(error);
        }
        verbose(QStringLiteral("Audio recorder error finishing: ") + error.description);
        return;
    }
    if (onFinish) {
        onFinish(response, m_destination, std::nullopt);
    }
    verbose(QStringLiteral("Audio recorder finished: ") + m_destination);
}

bool AudioRecorder::hasStartedSession() const
{
    std::lock_guard lock(m_stateLock);
    return m_hasStartedSession;
}

// Null after a failure or a finish has released the writer; a caller's copy keeps the writer alive
// beyond that.
std::shared_ptr<qv::M4aWriter> AudioRecorder::writer() const
{
    std::lock_guard lock(m_stateLock);
    return m_assetWriter;
}
