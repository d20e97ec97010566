/*
 * Connects one opened camera to a preview handler and an output handler. startRunning() gives the
 * source two callbacks; each frame then reaches deliver() on the delivering thread, which calls
 * the preview directly and passes the frame to the output's queue unless one is still pending
 * there. The handlers sit in a shared block behind a mutex, so they can be swapped while frames
 * arrive.
 */
#include "platform/camera/capturesession.h"

#include "platform/dispatch/dispatchqueue.h"

#include <mutex>

namespace qv::camera {

// What the camera's thread reads: the handlers, swapped under the lock.
struct CaptureSession::Shared
{
    std::mutex mutex;
    FrameHandler output;
    std::shared_ptr<DispatchQueue> outputQueue;
    FrameHandler preview;
    // A frame handed to the output queue and not yet taken: later frames are dropped meanwhile.
    std::shared_ptr<std::atomic<bool>> outputBusy = std::make_shared<std::atomic<bool>>(false);
};

CaptureSession::CaptureSession()
    : m_shared(std::make_shared<Shared>())
{ }

CaptureSession::~CaptureSession()
{
    // The source's callbacks hold a plain pointer to this session, so the source must have stopped
    // before the members go.
    stopRunning();
}

bool CaptureSession::addInput(const QString &uniqueID, QString *error)
{
    // The old camera is closed before the new one is opened, so the same id can be added again. A
    // failed open leaves no input.
    removeInputs();
    m_source = CameraDevices::open(uniqueID, error);
    return static_cast<bool>(m_source);
}

void CaptureSession::removeInputs()
{
    stopRunning();
    m_source.reset();
}

std::optional<QString> CaptureSession::inputDeviceID() const
{
    if (!m_source) {
        return std::nullopt;
    }
    return m_source->uniqueID();
}

std::optional<QSize> CaptureSession::formatSize() const
{
    if (!m_source) {
        return std::nullopt;
    }
    return m_source->frameSize();
}

void CaptureSession::setOutputHandler(FrameHandler handler, std::shared_ptr<DispatchQueue> queue)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->output = std::move(handler);
    m_shared->outputQueue = std::move(queue);
}

void CaptureSession::clearOutputHandler()
{
    // A frame already queued carries its own copy of the handler and can still arrive after this.
    std::lock_guard lock(m_shared->mutex);
    m_shared->output = nullptr;
    m_shared->outputQueue.reset();
}

void CaptureSession::setPreviewHandler(FrameHandler handler)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->preview = std::move(handler);
}

bool CaptureSession::canSetPreset(QSize size) const
{
    if (!m_source) {
        return false;
    }
    const auto sizes = m_source->supportedSizes();
    return std::find(sizes.begin(), sizes.end(), size) != sizes.end();
}

void CaptureSession::setPreset(QSize size)
{
    if (m_source) {
        // The size is kept by the source, not the session: it must be set again after addInput(),
        // and before startRunning().
        m_source->setRequestedSize(size);
    }
}

void CaptureSession::startRunning()
{
    if (!m_source || m_running) {
        return;
    }
    QString error;
    std::weak_ptr<Shared> weakShared = m_shared;
    auto *self = this;
    const bool started = m_source->start(
        [weakShared, self](const CameraFrame &frame) {
            if (weakShared.lock()) {
                self->deliver(frame);
            }
        },
        [weakShared, self](const QString &message) {
            if (!weakShared.lock()) {
                return;
            }
            // The source stays as input, so startRunning() can try it again.
            self->m_running = false;
            if (self->onInterrupted) {
                self->onInterrupted(message);
            }
        },
        &error);
    m_running = started;
    m_lastError = started ? QString() : error;
}

void CaptureSession::stopRunning()
{
    if (m_source) {
        m_source->stop();
    }
    m_running = false;
}

QString CaptureSession::lastError() const
{
    return m_lastError;
}

void CaptureSession::deliver(const CameraFrame &frame)
{
    FrameHandler preview;
    FrameHandler output;
    std::shared_ptr<DispatchQueue> queue;
    std::shared_ptr<std::atomic<bool>> busy;
    {
        // Copied under the lock and called without it, so a handler may itself replace the
        // handlers.
        std::lock_guard lock(m_shared->mutex);
        preview = m_shared->preview;
        if (m_outputAttached) {
            output = m_shared->output;
            queue = m_shared->outputQueue;
            busy = m_shared->outputBusy;
        }
    }
    if (preview) {
        preview(frame);
    }
    if (!output || !queue) {
        return;
    }
    // Late frames are discarded: while the queue still handles the last one, this one is dropped.
    if (busy->exchange(true)) {
        return;
    }
    // The block owns the handler, the flag and a frame that shares its pixels, so it does not need
    // the session. With frames at 0, 33 and 66 ms and a handler that takes 50 ms, the second is
    // dropped and the third taken.
    queue->async([output = std::move(output), busy, frame] {
        output(frame);
        busy->store(false);
    });
}

} // namespace qv::camera
