#pragma once

// The camera side of the floating camera window: one capture session for the chosen camera, the
// raw display (fed by the session with every frame) and the processed display (fed with frames
// that went through the effect engine), the queues that handle them, and the recovery of the
// displays after switches of virtual desktop, screen changes and camera interruptions.
//
// Threads: every change of any preview's session runs on the one process-wide serial queue
// "com.quorvella.camera.sharedSessionQueue", so one owner's stop never overlaps the next owner's
// start. Frames arrive on the preview's processing queue and are rendered and shown on its
// image-layer queue; at most two frames are held (one rendering, the newest one waiting). The
// setters run on the main thread; the flags they share with the queues are atomics.

#include "camera/capture/cameradisplay.h"
#include "camera/capture/effectsengine.h"
#include "platform/camera/cameradevices.h"
#include "platform/dispatch/dispatchqueue.h"

#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QObject;

namespace qv::camera {

class CaptureSession;

class CameraPreview : public std::enable_shared_from_this<CameraPreview>
{
public:
    static constexpr int kMaxConfigureAttempt = 5;
    static constexpr double kRetryDelay = 0.05;
    static constexpr double kPreviewRecoveryDelay = 0.3;
    static constexpr double kPreviewRecoveryRetryDelay = 3.2;
    static constexpr uint8_t kCutoutHitTestAlphaThreshold = 16;

    // Built on the main thread. The person is found with `segmenter` (one built against the
    // engine, imagevisuals.h), else with the person model at `personModel`, else not at all. The
    // effect engine is made, and its module opened, when the first frame is processed.
    static std::shared_ptr<CameraPreview> create(std::shared_ptr<PersonSegmenter> segmenter = {},
                                                 const QString &personModel = {});
    ~CameraPreview();
    CameraPreview(const CameraPreview &) = delete;
    CameraPreview &operator=(const CameraPreview &) = delete;

    static DispatchQueue &sharedSessionQueue();

    // ---- Session
    // Configures the session for the camera and starts it, on the shared session queue; retries
    // 0.05 s apart while the attempt number is 5 or less. The completion (on that queue) gets
    // whether the session runs.
    void configureAndStart(const QString &sourceID, int attempt = 0,
                           std::function<void(bool)> completion = {});
    void start();
    void stop(bool releaseDevice);
    void attachVideoOutput();
    void detachVideoOutputIfUnneeded();
    void scheduleRecovery();

    CameraDisplay *displayLayer() const { return m_displayLayer.get(); }
    CameraDisplay *previewLayer() const { return m_previewLayer.get(); }
    EffectSettings &imageVisuals() { return m_effectSettings; }
    std::optional<int> width() const;
    std::optional<int> height() const;
    bool isRunning() const { return m_running.load(); }

    // Set by the owner on the main thread; called on the main queue.
    std::function<void()> resized;
    std::function<void(bool)> cutoutPersonPresenceHandler;

    // ---- Effects (main thread)
    void setUseProcessedVideo(bool processed);
    bool useProcessedVideo() const { return m_useProcessedVideo.load(); }
    void setTouchUp(bool enabled, double level);
    void setAutoLighting(bool enabled);
    void clearBackground();
    void setStoredBackground(const QImage &image, const std::optional<QColor> &color);
    void setBlur(bool blur);
    void setCutout(bool cutout);
    void setCutoutDisplay(bool cutout);
    // Dispatches to the processing queue.
    void setCutoutFrameSettings(const CutoutFrameSettings &settings);
    void invalidatePendingEffects();

    // ---- Handlers
    void addProcessedFrameReadyHandler(std::function<void()> handler);
    void setFirstVideoFrameReadyHandler(std::function<void()> handler);

    // ---- Cut-out
    // The point in the display's own coordinates (origin bottom left) and the display's size.
    std::optional<bool> cutoutHitTest(bool mirrored, double x, double y, double width,
                                      double height) const;
    void resetPersonPresence();

    // The queue frames are handled on; the owner dispatches cut-out settings there.
    DispatchQueue &processingQueue() { return *m_processingQueue; }
    // The number of frames the engine processed (tests and benchmarks).
    int64_t processedFrames() const { return m_processedFrames.load(); }

private:
    CameraPreview(std::shared_ptr<PersonSegmenter> segmenter, QString personModel);
    std::weak_ptr<CameraPreview> weak() { return weak_from_this(); }

    // Shared session queue.
    bool updateSource(const QString &sourceID);
    void startSession();
    void releaseCameraDevice();
    void attachVideoOutputIfNeeded();
    bool hasFirstFrameHandler();

    // Observers (main thread).
    void installObservers();
    void removeObservers();
    void cancelRecovery();
    void reparentLayers();
    void resetLayerAppearance();

    // Frame side.
    void frameEntry(const CameraFrame &frame);
    void handleFirstSample(const CameraFrame &frame);
    void processFrame(const CameraFrame &frame);
    // The engine, made on first need (processing queue); null when its module is unavailable.
    EffectsEngine *engine();
    void renderProcessed(const QImage &processed, uint64_t generation, bool cutout,
                         bool personDetected);
    void finishRender(bool rendered);
    void ensurePixelBufferPool(QSize size);
    void resetPixelBufferPool();
    void resetRenderState();
    void applyStoredBackground();
    void setBackgroundImage(const QImage &image);
    void notifyPersonPresence(std::optional<bool> present);

    std::unique_ptr<CaptureSession> m_session; // shared session queue only
    std::unique_ptr<CameraDisplay> m_displayLayer;
    std::unique_ptr<CameraDisplay> m_previewLayer;
    std::shared_ptr<DispatchQueue> m_processingQueue;
    std::shared_ptr<DispatchQueue> m_imageLayerQueue;
    EffectSettings m_effectSettings;
    // Processing queue only: the engine (let go when the camera is released), and what it is
    // made with.
    std::unique_ptr<EffectsEngine> m_engine;
    bool m_engineTried = false;
    std::shared_ptr<PersonSegmenter> m_segmenter;
    QString m_personModel;
    QImage m_backgroundImage; // the replacement background at the frame's size

    std::atomic<bool> m_running{false};
    std::atomic<int> m_width{0};
    std::atomic<int> m_height{0};
    QSize m_prevDims; // processing queue

    std::atomic<bool> m_useProcessedVideo{false};
    std::atomic<bool> m_blur{false};
    std::atomic<bool> m_cutout{false};
    std::atomic<bool> m_useBackground{false};
    std::atomic<uint64_t> m_effectGeneration{0};
    std::atomic<int64_t> m_processedFrames{0};

    // Output buffers matching the camera's frame size.
    std::mutex m_poolMutex;
    std::vector<QImage> m_pool;
    QSize m_poolSize;

    mutable std::mutex m_hitTestBufferLock;
    QImage m_latestCutoutHitTestBuffer;

    CutoutFrameSettings m_cutoutFrameSettings; // processing queue
    std::optional<bool> m_lastNotifiedCutoutPersonPresence; // main thread

    std::optional<CameraFrame> m_pendingSampleBuffer; // processing queue
    bool m_isRenderInFlight = false; // processing queue
    std::function<void()> m_processedFrameReadyHandler; // processing queue

    std::mutex m_firstFrameLock;
    bool m_didLogFirstSampleAfterStart = false;
    std::function<void()> m_firstVideoFrameReadyHandler;

    std::mutex m_backgroundMutex;
    QImage m_storedBackgroundImage;
    std::optional<QColor> m_storedBackgroundColor;

    bool m_wantsSessionRunning = false; // shared session queue
    std::optional<QString> m_interruptedSourceID; // shared session queue

    std::unique_ptr<QObject> m_observerContext;
    int m_deviceObserver = 0;
    std::vector<DispatchWorkItem> m_pendingRecoveryWorkItems;
};

} // namespace qv::camera
