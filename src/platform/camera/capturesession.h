#pragma once

// A capture session over at most one camera: its input (the opened camera), a preset frame size,
// the raw preview (every frame while running) and one video data output that hands frames to a
// queue of the owner's, dropping a frame while the queue still handles the previous one. The
// session's methods are not thread-safe; callers keep them on one serial queue.

#include "platform/camera/cameradevices.h"

#include <QSize>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace qv {
class DispatchQueue;
}

namespace qv::camera {

class CaptureSession
{
public:
    using FrameHandler = std::function<void(const CameraFrame &)>;

    CaptureSession();
    ~CaptureSession();
    CaptureSession(const CaptureSession &) = delete;
    CaptureSession &operator=(const CaptureSession &) = delete;

    // Input: the camera with the id, opened. False (with the reason) when there is none or it
    // cannot be opened; the session then has no input.
    bool addInput(const QString &uniqueID, QString *error = nullptr);
    void removeInputs();
    bool hasInput() const { return static_cast<bool>(m_source); }
    std::optional<QString> inputDeviceID() const;
    // The size of the input's frames; none without input.
    std::optional<QSize> formatSize() const;

    // Video data output: frames go to the handler on the queue.
    void setOutputHandler(FrameHandler handler, std::shared_ptr<DispatchQueue> queue);
    void clearOutputHandler();
    bool hasOutput() const { return m_outputAttached.load(); }
    void addOutput() { m_outputAttached = true; }
    void removeOutput() { m_outputAttached = false; }

    // The raw preview: every frame while the session runs, on the camera's thread.
    void setPreviewHandler(FrameHandler handler);

    bool canSetPreset(QSize size) const;
    void setPreset(QSize size);

    // Starts the camera when there is an input; isRunning() says whether it streams.
    void startRunning();
    void stopRunning();
    bool isRunning() const { return m_running.load(); }
    // Why the last start or the stream failed.
    QString lastError() const;

    // The camera stopped delivering on its own (unplugged, failed): called on the camera's
    // thread; the session no longer runs.
    std::function<void(const QString &message)> onInterrupted;

private:
    void deliver(const CameraFrame &frame);

    std::unique_ptr<CameraSource> m_source;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_outputAttached{false};
    struct Shared;
    std::shared_ptr<Shared> m_shared;
    QString m_lastError;
};

} // namespace qv::camera
