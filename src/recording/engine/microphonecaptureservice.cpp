/*
 * Measures microphone loudness, detects speech and passes captured sound to a recorder. A stream's
 * callback posts each buffer to one serial queue, where captureOutput() feeds the meter, keeps the
 * buffer for a later replay and calls the installed handler. The stream and the current and lost
 * device ids are guarded by m_sessionLock, while the meter and the kept buffers are used on the
 * queue. A stream that ends unexpectedly leaves its device marked as lost, and changes on the
 * sound server then trigger attempts to capture it again.
 */
#include "recording/engine/microphonecaptureservice.h"

#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "recording/engine/recordingtypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// ---- AudioLevelMeter
// ------------------------------------------------------------------------------

namespace {

// The index counts samples within the plane, not frames, so callers with interleaved data multiply
// by the channel count themselves. An int32 sample of -2147483648 gives exactly -1.0, while an
// int16 sample of -32768 gives slightly less than -1.0, because that branch divides by 32767.
double sampleValue(const qv::PcmBuffer &b, int plane, int index)
{
    const uint8_t *base = b.plane(plane);
    switch (b.format().kind) {
    case qv::SampleKind::float32: {
        float v;
        std::memcpy(&v, base + static_cast<ptrdiff_t>(index) * 4, 4);
        return v;
    }
    case qv::SampleKind::int32: {
        int32_t v;
        std::memcpy(&v, base + static_cast<ptrdiff_t>(index) * 4, 4);
        return static_cast<double>(v) / 2147483648.0;
    }
    case qv::SampleKind::int16:
    case qv::SampleKind::other:
        break;
    }
    int16_t v;
    std::memcpy(&v, base + static_cast<ptrdiff_t>(index) * 2, 2);
    return static_cast<double>(v) * (1.0 / 32767.0);
}

} // namespace

// At -28 dB the base is 20 / 40 = 0.5 and the result about 0.37. The early return at the low end
// also keeps the base from going negative, for which pow() with a fractional exponent gives NaN.
double AudioLevelMeter::targetLevel(double powerDb)
{
    if (powerDb <= -48) {
        return 0;
    }
    if (powerDb >= -8) {
        return 1;
    }
    return std::pow((powerDb + 48) / 40, 1.42);
}

// An empty buffer counts as silence at -120 dB, so the displayed level sinks. No value at all
// makes process() skip the level step and leave the meter where it was.
std::optional<double> AudioLevelMeter::averagePowerLevel(const qv::AudioSampleBuffer &buffer)
{
    if (!buffer.data || buffer.format().channels < 1) {
        return std::nullopt;
    }
    const qv::PcmBuffer &b = *buffer.data;
    const int frames = b.frameLength();
    if (frames <= 0) {
        return -120.0;
    }
    // Steps from one sample of the first channel to the next: interleaved stereo reads samples 0,
    // 2, 4, while planar data has the first channel alone in plane 0.
    const int stride = b.format().interleaved ? b.format().channels : 1;
    double sum = 0;
    for (int i = 0; i < frames; ++i) {
        const double v = sampleValue(b, 0, i * stride);
        sum += v * v;
    }
    const double rms = std::sqrt(sum / frames);
    // Silence gets its own branch because log10(0) is minus infinity. An rms of 0.1 gives -20 dB.
    return rms > 0 ? std::max(20 * std::log10(rms), -120.0) : -120.0;
}

std::optional<double> AudioLevelMeter::peakAmplitude(const qv::AudioSampleBuffer &buffer)
{
    if (!buffer.dataReady || !buffer.data || buffer.format().bytesPerSample() == 0) {
        return std::nullopt;
    }
    const qv::PcmBuffer &b = *buffer.data;
    const qv::AudioFormat &f = b.format();
    // With 480 interleaved stereo frames there are 960 samples to look at in a plane, with planar
    // data 480.
    const int perPlane = f.interleaved ? b.frameLength() * f.channels : b.frameLength();
    if (perPlane <= 0) {
        return std::nullopt;
    }
    double peak = 0;
    for (int p = 0; p < f.planeCount(); ++p) {
        for (int i = 0; i < perPlane; ++i) {
            peak = std::max(peak, std::abs(sampleValue(b, p, i)));
        }
    }
    // The clamp matters for int16, whose lowest sample scales to just over 1.
    return std::min(peak, 1.0);
}

void AudioLevelMeter::process(const qv::AudioSampleBuffer &buffer)
{
    // Once speech was found the detection rests until beginSpeechWindow() or reset() clears
    // didDetectActivity.
    if (isSpeechWindowActive && !didDetectActivity) {
        detectSpeech(buffer);
    }
    if (const auto power = averagePowerLevel(buffer)) {
        processPower(*power);
    }
}

void AudioLevelMeter::processPower(double powerDb)
{
    const auto target = static_cast<float>(targetLevel(powerDb));
    // The level rises faster than it falls. From 0 towards target 1 the first step shows about
    // 1.8, from 1 towards 0 about 9.
    const float k = target > smoothedLevel ? 0.18F : 0.10F;
    smoothedLevel += (target - smoothedLevel) * k;
    const auto displayed = static_cast<double>(smoothedLevel * 10.0F);
    // The level shown is never negative, so the -1.0 set by reset() makes the first level
    // afterwards count as a change, even when it is 0.
    if (displayed != lastDisplayedLevel) {
        lastDisplayedLevel = displayed;
        if (onLevelChanged) {
            onLevelChanged(displayed);
        }
    }
}

void AudioLevelMeter::detectSpeech(const qv::AudioSampleBuffer &buffer)
{
    const auto peak = peakAmplitude(buffer);
    if (!peak) {
        return;
    }
    // This threshold is about -30 dB. One quieter buffer restarts the count, so only unbroken
    // loudness adds up.
    if (*peak < 0.0316) {
        consecutiveSpeechSeconds = 0;
        return;
    }
    const int count = buffer.frameCount();
    const double rate = buffer.data ? buffer.format().sampleRate : 0;
    // 960 frames at 48000 Hz add 0.02 s, so the eighth loud buffer in a row passes the 0.15 s
    // limit. The same 0.02 s stands in when the frame count or rate is unknown.
    consecutiveSpeechSeconds += (count < 1 || rate <= 0) ? 0.02 : count / rate;
    if (consecutiveSpeechSeconds >= 0.15 && !didDetectActivity) {
        didDetectActivity = true;
        if (onActivityDetected) {
            onActivityDetected();
        }
    }
}

// Also closes an open speech window, so speech detection needs a new beginSpeechWindow()
// afterwards. The two callbacks stay installed, and no level is reported from here.
void AudioLevelMeter::reset()
{
    smoothedLevel = 0;
    lastDisplayedLevel = -1.0;
    didDetectActivity = false;
    isSpeechWindowActive = false;
    consecutiveSpeechSeconds = 0;
}

// ---- MicrophoneCaptureService
// ----------------------------------------------------------------------

MicrophoneCaptureService &MicrophoneCaptureService::shared()
{
    // The instance is not deleted, so its destructor does not run at program exit.
    static MicrophoneCaptureService *service = new MicrophoneCaptureService();
    return *service;
}

MicrophoneCaptureService::MicrophoneCaptureService()
    : m_queue(qv::DispatchQueue::serial(
        QStringLiteral("com.quorvella.Quorvella.SampleBufferQueue.Microphone")))
{
    // Both callbacks run inside the meter's process(), which captureOutput() calls on the queue.
    m_levelMeter.onLevelChanged = [this](double level) { updateLevel(level); };
    m_levelMeter.onActivityDetected = [this] { m_hasDetectedActivity = true; };
}

MicrophoneCaptureService::~MicrophoneCaptureService()
{
    *m_alive = false;
    std::shared_ptr<qv::AudioCaptureStream> session;
    {
        std::lock_guard lock(m_sessionLock);
        session.swap(m_session);
    }
    if (session) {
        session->stop();
    }
    // The queue is serial, so this empty block returns only after the buffers posted before it
    // were handled, while the members they use still exist.
    m_queue->sync([] {});
}

// Work already on the queue runs in place, since waiting there for a serial queue would mean
// waiting for itself. Either way the work is done on return, so callers may capture their locals
// by reference.
void MicrophoneCaptureService::onQueue(const std::function<void()> &work)
{
    if (m_queue->isCurrent()) {
        work();
    } else {
        m_queue->sync(work);
    }
}

// The stream is made but not started. Null means there is no sound server or it does not list the
// device.
std::unique_ptr<qv::AudioCaptureStream>
MicrophoneCaptureService::makeStream(const QString &deviceID)
{
    // The device must be one of the server's sources: an unknown id is no device at all.
    auto server = qv::SoundServer::shared();
    if (!server) {
        return nullptr;
    }
    const auto sources = server->sources();
    if (std::none_of(sources.begin(), sources.end(),
                     [&](const qv::AudioDeviceInfo &d) { return d.id == deviceID; })) {
        return nullptr;
    }
    qv::AudioCaptureStream::Options options;
    options.source = deviceID;
    options.sampleRate = kSampleRate;
    options.channels = kChannels;
    options.name = QStringLiteral("Quorvella microphone");
    // The callbacks hold only a weak reference to this mark. Blocks that run after the service is
    // gone find it expired and leave the service alone.
    std::weak_ptr<bool> alive = m_alive;
    auto queue = m_queue;
    return std::make_unique<qv::AudioCaptureStream>(
        options,
        [this, alive, queue](const qv::AudioSampleBuffer &buffer) {
            // The block takes its own copy of the buffer object and runs later, so the stream's
            // thread does not wait for the meter or the handler.
            queue->async([this, alive, buffer] {
                if (alive.lock()) {
                    captureOutput(buffer);
                }
            });
        },
        [this, alive, queue, deviceID](const QString &reason) {
            queue->async([this, alive, deviceID, reason] {
                Logger::log(
                    QStringLiteral("Microphone capture of %1 ended: %2").arg(deviceID, reason),
                    LogType::Recording);
                if (alive.lock()) {
                    captureEnded(deviceID);
                }
            });
        });
}

void MicrophoneCaptureService::captureEnded(const QString &deviceID)
{
    {
        std::lock_guard lock(m_sessionLock);
        // Ignores a late report from a stream that was stopped or replaced: after stopCapture()
        // the current id is empty and matches no device.
        if (m_currentDeviceID != deviceID || (m_session && m_session->isRunning())) {
            return;
        }
        m_lostDeviceID = deviceID;
    }
    // Only this queue registers the listener.
    if (m_deviceListener == 0) {
        // The listener is registered at the first loss and kept for later ones. Without a server
        // the id stays 0, and the next loss tries again.
        if (auto server = qv::SoundServer::shared()) {
            std::weak_ptr<bool> alive = m_alive;
            m_deviceListener = server->addChangeListener([this, alive] {
                if (alive.lock()) {
                    reattach();
                }
            });
        }
    }
    // It may have come back already.
    reattach();
}

// Copies the lost id, starts a new stream without the lock, then checks under the lock that the id
// is still wanted. With nothing lost it ends at the null stream, so calls for unrelated server
// changes do no harm.
void MicrophoneCaptureService::reattach()
{
    std::optional<QString> lost;
    {
        std::lock_guard lock(m_sessionLock);
        lost = m_lostDeviceID;
    }
    // The server is asked without the lock held: those who only ask what is captured never
    // wait for its answer.
    std::shared_ptr<qv::AudioCaptureStream> stream = lost ? makeStream(*lost) : nullptr;
    QString why;
    // The device stays marked as lost, so the next change on the server tries again.
    if (!stream || !stream->start(&why)) {
        return; // not back yet
    }
    std::lock_guard lock(m_sessionLock);
    // If startCapture() or stopCapture() cleared the lost id meanwhile, the stream just started is
    // released here instead of replacing the session.
    if (m_lostDeviceID != lost || (m_session && m_session->isRunning())) {
        return; // another device was chosen meanwhile, or the capture runs again
    }
    Logger::log(QStringLiteral("Microphone %1 is back: its capture goes on").arg(*m_lostDeviceID),
                LogType::Recording);
    if (m_session) {
        m_session->stop();
    }
    m_session = std::move(stream);
    m_currentDeviceID = m_lostDeviceID;
    m_lostDeviceID.reset();
}

void MicrophoneCaptureService::startCapture(const QString &deviceID)
{
    std::lock_guard lock(m_sessionLock);
    // Cancels a pending return to a lost device, which could otherwise replace the one chosen now.
    m_lostDeviceID.reset();
    const bool running = m_session && m_session->isRunning();
    if (running && m_currentDeviceID == deviceID) {
        return;
    }
    if (running) {
        switchDeviceLocked(deviceID);
        return;
    }
    if (m_session) {
        m_session->stop();
        m_session.reset();
    }
    std::shared_ptr<qv::AudioCaptureStream> stream = makeStream(deviceID);
    QString why;
    // A successful start() may still be pending; waitUntilRunning() waits for its completion.
    if (!stream || !stream->start(&why)) {
        throw RecordingError(QStringLiteral("Cannot add microphone input"));
    }
    m_session = std::move(stream);
    m_currentDeviceID = deviceID;
}

void MicrophoneCaptureService::switchDevice(const QString &deviceID)
{
    std::lock_guard lock(m_sessionLock);
    switchDeviceLocked(deviceID);
}

// The caller must hold m_sessionLock. The new stream is made before the old one is stopped, so an
// unknown device throws while the old capture goes on. If the new stream then fails to start, no
// session and no current device remain.
void MicrophoneCaptureService::switchDeviceLocked(const QString &deviceID)
{
    m_lostDeviceID.reset();
    std::shared_ptr<qv::AudioCaptureStream> stream = makeStream(deviceID);
    if (!stream) {
        throw RecordingError(QStringLiteral("Cannot switch microphone device"));
    }
    if (m_session) {
        m_session->stop();
        m_session.reset();
    }
    QString why;
    if (!stream->start(&why)) {
        m_currentDeviceID.reset();
        throw RecordingError(QStringLiteral("Cannot switch microphone device"));
    }
    m_session = std::move(stream);
    m_currentDeviceID = deviceID;
    // Drops the previous device's sound, so a handler installed later is not given it in a replay.
    onQueue([this] {
        m_levelMeter.reset();
        m_recent.clear();
    });
    m_hasDetectedActivity = false;
    // Resetting the meter reports nothing, so the observers are told here that the level is 0.
    updateLevel(0);
}

void MicrophoneCaptureService::waitUntilRunning()
{
    std::shared_ptr<qv::AudioCaptureStream> session;
    {
        std::lock_guard lock(m_sessionLock);
        // The shared pointer keeps the stream alive during the wait, which runs without the lock
        // so that other callers can ask for the state or stop the capture.
        session = m_session;
    }
    if (!session) {
        return;
    }
    QString why;
    if (!session->waitUntilRunning(kStartTimeoutMs, &why)) {
        throw RecordingError(QStringLiteral("Cannot start microphone capture: ") + why);
    }
}

bool MicrophoneCaptureService::isRunning() const
{
    std::lock_guard lock(m_sessionLock);
    return m_session && m_session->isRunning();
}

// The sample handler stays installed, and unlike a device switch this sends the observers no level
// of 0.
void MicrophoneCaptureService::stopCapture(bool keepingObservers)
{
    std::shared_ptr<qv::AudioCaptureStream> session;
    {
        std::lock_guard lock(m_sessionLock);
        session.swap(m_session);
        m_currentDeviceID.reset();
        m_lostDeviceID.reset();
    }
    if (session) {
        session->stop();
    }
    if (!keepingObservers) {
        std::lock_guard lock(m_observersLock);
        m_levelObservers.clear();
    }
    onQueue([this] {
        m_levelMeter.reset();
        m_recent.clear();
    });
    // Cleared after the queue work, because a buffer handled just before it may still have set the
    // flag.
    m_hasDetectedActivity = false;
}

// The caller must hold m_observersLock.
void MicrophoneCaptureService::dropGoneObservers()
{
    for (auto it = m_levelObservers.begin(); it != m_levelObservers.end();) {
        if (it->second.owner.expired()) {
            it = m_levelObservers.erase(it);
        } else {
            ++it;
        }
    }
}

void MicrophoneCaptureService::addLevelObserver(const std::shared_ptr<void> &owner,
                                                LevelHandler handler)
{
    std::lock_guard lock(m_observersLock);
    // The owner's address is the key, so adding the same owner again replaces its handler.
    m_levelObservers[owner.get()] = LevelObserver{owner, std::move(handler)};
    dropGoneObservers();
}

// The last user switches the microphone off: the capture stops when no observer is left and no
// recorder has a handler. Passing true keeps an observer registered that was added after the
// check.
void MicrophoneCaptureService::removeLevelObserver(const void *owner)
{
    bool stop = false;
    {
        std::lock_guard lock(m_observersLock);
        m_levelObservers.erase(owner);
        dropGoneObservers();
        // Takes m_handlerLock inside m_observersLock, so code holding the former must not ask for
        // the latter.
        stop = m_levelObservers.empty() && !hasSampleBufferHandler();
    }
    if (stop) {
        stopCapture(true);
    }
}

// The handlers are copied and then called without the lock, so a handler may add or remove
// observers itself. One removed during the calls can still receive this level.
void MicrophoneCaptureService::updateLevel(double level)
{
    std::vector<LevelHandler> handlers;
    {
        std::lock_guard lock(m_observersLock);
        dropGoneObservers();
        for (const auto &[key, observer] : m_levelObservers) {
            handlers.push_back(observer.handler);
        }
    }
    for (const auto &h : handlers) {
        h(level);
    }
}

void MicrophoneCaptureService::beginSpeechWindow()
{
    onQueue([this] {
        m_hasDetectedActivity = false;
        // Without this process() would skip detection in a second window after speech was found in
        // the first.
        m_levelMeter.didDetectActivity = false;
        m_levelMeter.isSpeechWindowActive = true;
        m_levelMeter.consecutiveSpeechSeconds = 0;
    });
}

// What was found stays readable through hasDetectedActivity() after the window closes.
void MicrophoneCaptureService::endSpeechWindow()
{
    onQueue([this] {
        m_levelMeter.isSpeechWindowActive = false;
        m_levelMeter.consecutiveSpeechSeconds = 0;
    });
}

void MicrophoneCaptureService::endSpeechWindowOnQueue()
{
    endSpeechWindow();
}

void MicrophoneCaptureService::setSampleBufferHandler(SampleBufferHandler handler)
{
    std::lock_guard lock(m_handlerLock);
    m_sampleBufferHandler = std::move(handler);
}

namespace {

// 960 frames at 48000 Hz end 20,000,000 ns after their start. Without data or a rate the end
// equals the start.
int64_t bufferEnd(const qv::AudioSampleBuffer &buffer)
{
    const double rate = buffer.data ? buffer.format().sampleRate : 0;
    return buffer.presentationNanos
        + (rate > 0 ? static_cast<int64_t>(buffer.frameCount() * 1e9 / rate) : 0);
}

} // namespace

void MicrophoneCaptureService::setSampleBufferHandler(SampleBufferHandler handler,
                                                      int64_t replayFrom)
{
    // On the queue: no buffer comes between the ones given again and the next one.
    onQueue([this, &handler, replayFrom] {
        setSampleBufferHandler(handler);
        if (!handler) {
            return;
        }
        for (const qv::AudioSampleBuffer &buffer : m_recent) {
            // A buffer that straddles the start is given whole: one from 1.00 s to 1.02 s is
            // replayed for a start at 1.01 s, but not for one at 1.02 s.
            if (bufferEnd(buffer) > replayFrom) {
                handler(buffer);
            }
        }
    });
}

bool MicrophoneCaptureService::hasSampleBufferHandler() const
{
    std::lock_guard lock(m_handlerLock);
    return static_cast<bool>(m_sampleBufferHandler);
}

std::optional<QString> MicrophoneCaptureService::currentDeviceID() const
{
    std::lock_guard lock(m_sessionLock);
    return m_currentDeviceID;
}

void MicrophoneCaptureService::captureOutput(const qv::AudioSampleBuffer &buffer)
{
    m_levelMeter.process(buffer);
    m_recent.push_back(buffer);
    const auto keepFrom = bufferEnd(buffer) - static_cast<int64_t>(kRecentSeconds * 1e9);
    // If the newest buffer ends at 10 s, those that ended by 7 s go. The size check keeps the
    // newest one even when it alone is left.
    while (m_recent.size() > 1 && bufferEnd(m_recent.front()) <= keepFrom) {
        m_recent.pop_front();
    }
    SampleBufferHandler handler;
    {
        std::lock_guard lock(m_handlerLock);
        // Called from a copy without the lock, so the handler may replace or clear itself.
        handler = m_sampleBufferHandler;
    }
    if (handler) {
        handler(buffer);
    }
}
