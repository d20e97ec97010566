/*
 * Runs a camera and feeds two displays: raw frames go straight to the preview layer, frames with
 * effects go through the engine to the display layer. A session queue shared by the previews
 * opens, starts and stops cameras. The processing queue owns the engine, the waiting frame and the
 * in-flight flag, and the image layer queue copies results into pooled images. While a render is
 * in flight the newest frame waits, and a generation counter discards results begun under older
 * background settings. Queued tasks hold weak pointers, so they do not keep the preview alive.
 */
#include "camera/capture/camerapreview.h"

#include "core/log.h"
#include "platform/camera/capturesession.h"
#include "platform/screen/desktopbackground.h"
#include "ui/imagehelpers.h"

#include <QGuiApplication>
#include <QLocale>
#include <QObject>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qv::camera {

namespace {

void log(const QString &message)
{
    Logger::log(message, LogType::Recording);
}

QString yesNo(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A plain function, as is hostNow(), because EffectsHost is given their addresses when the engine
// is created.
void hostLog(const QString &message, LogType type)
{
    Logger::log(message, type);
}

double hostNow()
{
    return DispatchClock::now();
}

// Copies the pixels of `from` into `to` (the same size and depth) without detaching `to`, which
// a second handle of a pooled image must not.
void copyPixels(const QImage &from, const QImage &to)
{
    // bits() would detach and give this handle pixels of its own, and the copy would then miss the
    // pooled image.
    auto *target = const_cast<uchar *>(to.constBits());
    const auto rowBytes = size_t(from.width()) * 4;
    // With equal row lengths one copy covers the padding as well. Otherwise the rows are padded
    // differently and are copied one by one, four bytes to the pixel.
    if (from.bytesPerLine() == to.bytesPerLine()) {
        std::memcpy(target, from.constBits(), size_t(from.sizeInBytes()));
        return;
    }
    for (int y = 0; y < from.height(); ++y) {
        std::memcpy(target + size_t(y) * size_t(to.bytesPerLine()), from.constScanLine(y),
                    rowBytes);
    }
}

// The most images the pool grows to. One counts as taken while the display, the hit test or a
// reader still holds a handle to it.
constexpr size_t kPoolCapacity = 4;

} // namespace

DispatchQueue &CameraPreview::sharedSessionQueue()
{
    // One serial queue for the previews together, so one preview's release of a camera and
    // another's opening of it run one after the other.
    static const DispatchQueuePtr queue
        = DispatchQueue::serial(QStringLiteral("com.quorvella.camera.sharedSessionQueue"));
    return *queue;
}

std::shared_ptr<CameraPreview> CameraPreview::create(std::shared_ptr<PersonSegmenter> segmenter,
                                                     const QString &personModel)
{
    // The handlers need a weak pointer to the preview, which exists only once a shared_ptr owns
    // it. That is why they are installed here and not in the constructor.
    std::shared_ptr<CameraPreview> preview(new CameraPreview(std::move(segmenter), personModel));
    std::weak_ptr<CameraPreview> weak = preview;
    preview->m_session->setOutputHandler(
        [weak](const CameraFrame &frame) {
            if (auto self = weak.lock()) {
                self->frameEntry(frame);
            }
        },
        preview->m_processingQueue);
    // The preview handler holds this bare pointer, so the destructor has to clear the handler
    // before it gives the display away.
    CameraDisplay *raw = preview->m_previewLayer.get();
    preview->m_session->setPreviewHandler(
        [raw](const CameraFrame &frame) { raw->enqueue(frame.image); });
    preview->m_session->onInterrupted = [weak](const QString &message) {
        log(QStringLiteral("WebcamCapture: camera interrupted: ") + message);
        // Moved to the session queue, where the interrupted id is also read and cleared. The
        // device observer uses the id to recognise the camera when it comes back.
        sharedSessionQueue().async([weak] {
            if (auto self = weak.lock()) {
                self->m_running = false;
                self->m_interruptedSourceID = self->m_session->inputDeviceID();
            }
        });
    };
    preview->installObservers();
    log(QStringLiteral("CameraPreview initialized"));
    return preview;
}

CameraPreview::CameraPreview(std::shared_ptr<PersonSegmenter> segmenter, QString personModel)
    : m_session(std::make_unique<CaptureSession>())
    , m_displayLayer(std::make_unique<CameraDisplay>())
    , m_previewLayer(std::make_unique<CameraDisplay>())
    , m_processingQueue(
          DispatchQueue::serial(QStringLiteral("com.quorvella.camera.processingQueue")))
    , m_imageLayerQueue(
          DispatchQueue::serial(QStringLiteral("com.quorvella.camera.imageLayerQueue")))
    , m_segmenter(std::move(segmenter))
    , m_personModel(std::move(personModel))
{
    log(QStringLiteral("CameraPreview: rendering camera effects on the CPU"));
    m_displayLayer->setBackgroundColor(Qt::black);
}

CameraPreview::~CameraPreview()
{
    // Observers go first, so that no screen or device change schedules new recovery while the rest
    // is taken down.
    removeObservers();
    m_pendingSampleBuffer.reset();
    // Stops the camera directly: nothing queued can reach this instance any more.
    m_session->stopRunning();
    m_session->clearOutputHandler();
    m_session->setPreviewHandler(nullptr);
    m_session->onInterrupted = nullptr;
    // The displays move into a main-queue task that keeps them alive until it has run, also when
    // the last reference to the preview is dropped on another thread.
    std::shared_ptr<CameraDisplay> display(m_displayLayer.release());
    std::shared_ptr<CameraDisplay> preview(m_previewLayer.release());
    DispatchQueue::main().async([display, preview] { display->flush(); });
    log(QStringLiteral("CameraPreview deinitialized"));
}

std::optional<int> CameraPreview::width() const
{
    // Zero stands for a size that is not known yet and is returned as none.
    const int w = m_width.load();
    return w > 0 ? std::optional<int>(w) : std::nullopt;
}

std::optional<int> CameraPreview::height() const
{
    const int h = m_height.load();
    return h > 0 ? std::optional<int>(h) : std::nullopt;
}

// ---- Session

void CameraPreview::configureAndStart(const QString &sourceID, int attempt,
                                      std::function<void(bool)> completion)
{
    // Taken before the task is queued, so the logged delay includes the wait behind other camera
    // work.
    const double requested = DispatchClock::now();
    log(QStringLiteral("Camera configureAndStart requested id: ") + sourceID
        + QStringLiteral(", attempt: ") + QString::number(attempt));
    // Each way out of this task either calls the completion, on the session queue, or hands it on
    // to the retry; a preview that is already gone reports false.
    sharedSessionQueue().async([weak = weak(), sourceID, attempt, completion, requested] {
        auto self = weak.lock();
        if (!self) {
            if (completion) {
                completion(false);
            }
            return;
        }
        log(QStringLiteral("Camera configureAndStart running on session queue id: ") + sourceID
            + QStringLiteral(", attempt: ") + QString::number(attempt)
            + QStringLiteral(", queuedDelay: ")
            + QString::asprintf("%.3f", DispatchClock::now() - requested) + QStringLiteral("s"));
        bool armed = false;
        {
            std::lock_guard lock(self->m_firstFrameLock);
            // Makes the next frame count as the first after this start, which is what lets a
            // waiting first-frame handler fire again.
            self->m_didLogFirstSampleAfterStart = false;
            armed = static_cast<bool>(self->m_firstVideoFrameReadyHandler);
        }
        if (armed) {
            log(QStringLiteral("Camera first frame observer armed"));
        }
        self->m_wantsSessionRunning = true;
        // Retries are for a source that cannot be configured. A camera that is configured but does
        // not start is reported as false at once.
        if (self->updateSource(sourceID)) {
            self->startSession();
            const bool running = self->m_session->isRunning();
            if (!running) {
                log(QStringLiteral("Camera configured but failed to start for id: ") + sourceID);
            }
            log(QStringLiteral("Camera configureAndStart completed id: ") + sourceID
                + QStringLiteral(", running: ") + yesNo(running) + QStringLiteral(", elapsed: ")
                + QString::asprintf("%.3f", DispatchClock::now() - requested)
                + QStringLiteral("s"));
            if (completion) {
                completion(running);
            }
            return;
        }
        // The limit itself still earns a retry, so the last try carries the limit plus one.
        if (attempt <= kMaxConfigureAttempt) {
            sharedSessionQueue().asyncAfter(kRetryDelay, [weak, sourceID, attempt, completion] {
                auto again = weak.lock();
                // A stop() during the delay clears the wish to run and thereby ends the retries.
                if (!again || !again->m_wantsSessionRunning) {
                    log(QStringLiteral("Camera configureAndStart giving up for id: ") + sourceID);
                    if (completion) {
                        completion(false);
                    }
                    return;
                }
                again->configureAndStart(sourceID, attempt + 1, completion);
            });
            return;
        }
        log(QStringLiteral("Camera configureAndStart giving up for id: ") + sourceID);
        if (completion) {
            completion(false);
        }
    });
}

bool CameraPreview::hasFirstFrameHandler()
{
    std::lock_guard lock(m_firstFrameLock);
    return static_cast<bool>(m_firstVideoFrameReadyHandler);
}

bool CameraPreview::updateSource(const QString &sourceID)
{
    // The device is already open: its preset, buffers and background stay as they are, and at most
    // the video output is added.
    if (m_session->inputDeviceID() == sourceID) {
        attachVideoOutputIfNeeded();
        return true;
    }
    // The old camera is given up before the new one is opened, so a failure below leaves the
    // session without a source.
    m_session->removeInputs();
    m_session->removeOutput();
    m_running = false;
    m_interruptedSourceID.reset();
    QString error;
    if (!m_session->addInput(sourceID, &error)) {
        log(QStringLiteral("Failed to configure camera with ID: ") + sourceID
            + (error.isEmpty() ? QString() : QStringLiteral(" (") + error + QStringLiteral(")")));
        return false;
    }
    // The output feeds frameEntry(). The raw picture has a handler of its own, so the output is
    // attached just for effects or for a caller waiting for the first frame.
    if (m_useProcessedVideo.load() || hasFirstFrameHandler()) {
        m_session->addOutput();
    }
    // 1280 x 720 is preferred and 640 x 480 comes next; when neither is accepted, no preset is
    // set.
    if (m_session->canSetPreset(QSize(1280, 720))) {
        m_session->setPreset(QSize(1280, 720));
    } else if (m_session->canSetPreset(QSize(640, 480))) {
        m_session->setPreset(QSize(640, 480));
    }
    // Buffers and waiting frames of the previous camera must not mix with the new one's, whose
    // size may differ.
    resetPixelBufferPool();
    resetRenderState();
    // The size from the format lets the stored background be scaled before a frame arrives;
    // frameEntry() replaces it if the frames turn out different.
    if (const auto size = m_session->formatSize(); size && size->isValid()) {
        m_width = size->width();
        m_height = size->height();
    }
    resetLayerAppearance();
    applyStoredBackground();
    log(QStringLiteral("Camera source updated successfully with ID: ") + sourceID);
    return true;
}

void CameraPreview::attachVideoOutputIfNeeded()
{
    if (!m_useProcessedVideo.load() && !hasFirstFrameHandler()) {
        return;
    }
    if (!m_session->hasOutput()) {
        m_session->addOutput();
    }
}

void CameraPreview::startSession()
{
    // Brings the session in line with the wish, in either direction, and does nothing when the two
    // agree. It must run on the session queue.
    if (m_wantsSessionRunning && !m_session->isRunning()) {
        // Reached when start() follows a stop that released the device: the camera has to be
        // configured again with configureAndStart().
        if (!m_session->hasInput()) {
            log(QStringLiteral("Camera start skipped — no inputs configured"));
            return;
        }
        m_session->startRunning();
        m_running = m_session->isRunning();
        if (m_running) {
            // Cleared after a successful start only. If the camera fails to come up, the id stays
            // and the next device change tries again.
            m_interruptedSourceID.reset();
            log(QStringLiteral("WebcamCapture: camera started (camera indicator on)"));
            log(QStringLiteral("Camera session started"));
        } else {
            log(QStringLiteral("WebcamCapture: camera did not start: ") + m_session->lastError());
        }
    } else if (!m_wantsSessionRunning && m_session->isRunning()) {
        m_session->stopRunning();
        m_running = false;
        log(QStringLiteral("WebcamCapture: camera stopped (camera indicator off)"));
        log(QStringLiteral("Camera session stopped"));
    }
}

void CameraPreview::start()
{
    sharedSessionQueue().async([weak = weak()] {
        if (auto self = weak.lock()) {
            self->m_wantsSessionRunning = true;
            self->startSession();
        }
    });
}

void CameraPreview::stop(bool releaseDevice)
{
    log(QStringLiteral("WebcamCapture: CameraPreview.stop releaseDevice=") + yesNo(releaseDevice)
        + QStringLiteral(" running=") + yesNo(m_running.load()));
    sharedSessionQueue().async([weak = weak(), releaseDevice] {
        if (auto self = weak.lock()) {
            self->m_wantsSessionRunning = false;
            if (releaseDevice) {
                self->releaseCameraDevice();
            }
            // Without a release this stops the camera but keeps its input, so start() can resume
            // it without a new configuration.
            self->startSession();
        }
    });
}

void CameraPreview::releaseCameraDevice()
{
    // Read before the removal below, because the log line reports what was attached.
    const bool hasInput = m_session->hasInput();
    const bool hasOutput = m_session->hasOutput();
    if (!hasInput && !hasOutput) {
        return;
    }
    log(QStringLiteral("WebcamCapture: releasing camera inputs/outputs count=")
        + QString::number(hasInput ? 1 : 0) + QStringLiteral("/")
        + QString::number(hasOutput ? 1 : 0));
    m_session->removeInputs(); // stops the camera and closes it
    m_session->removeOutput();
    m_running = false;
    m_interruptedSourceID.reset();
    // The effect engine and the person model it runs go too, after the frames already queued;
    // the camera's next start makes them again.
    m_processingQueue->async([weak = weak()] {
        if (auto self = weak.lock()) {
            self->m_engine.reset();
            // Without this reset engine() would go on returning null, since it makes one attempt
            // and remembers it.
            self->m_engineTried = false;
        }
    });
    log(QStringLiteral("WebcamCapture: released camera inputs/outputs"));
}

void CameraPreview::attachVideoOutput()
{
    sharedSessionQueue().async([weak = weak()] {
        if (auto self = weak.lock(); self && !self->m_session->hasOutput()) {
            self->m_session->addOutput();
        }
    });
}

void CameraPreview::detachVideoOutputIfUnneeded()
{
    sharedSessionQueue().async([weak = weak()] {
        auto self = weak.lock();
        // Decided when the task runs and not when it is queued, so an effect or handler set in the
        // meantime keeps the output.
        if (!self || self->m_useProcessedVideo.load() || self->hasFirstFrameHandler()) {
            return;
        }
        if (self->m_session->hasOutput()) {
            self->m_session->removeOutput();
        }
    });
}

// ---- Observers and recovery

void CameraPreview::installObservers()
{
    // Receiver of the screen connections; destroying it disconnects them together.
    m_observerContext = std::make_unique<QObject>();
    const std::weak_ptr<CameraPreview> weakSelf = weak();
    const auto recover = [weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->scheduleRecovery();
        }
    };
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        QObject::connect(app, &QGuiApplication::screenAdded, m_observerContext.get(), recover);
        QObject::connect(app, &QGuiApplication::screenRemoved, m_observerContext.get(), recover);
        QObject::connect(app, &QGuiApplication::primaryScreenChanged, m_observerContext.get(),
                         recover);
        // A switch of virtual desktop: the window shows on every desktop, its displays are
        // put back in place once the switch has settled.
        if (QGuiApplication::platformName() == QLatin1String("xcb")) {
            auto *desktops = new CurrentDesktopWatcher(m_observerContext.get());
            QObject::connect(desktops, &CurrentDesktopWatcher::currentDesktopChanged,
                             m_observerContext.get(), recover);
        }
    }
    // A camera that comes back after an interruption (plugged in again) is started again.
    m_deviceObserver = CameraDevices::addObserver([weakSelf] {
        sharedSessionQueue().async([weakSelf] {
            auto self = weakSelf.lock();
            // Acts just for a camera that was interrupted and is still wanted; after stop() a
            // returning device is left alone.
            if (!self || !self->m_interruptedSourceID || !self->m_wantsSessionRunning) {
                return;
            }
            const auto devices = CameraDevices::list();
            const QString id = *self->m_interruptedSourceID;
            // The list may have changed because of some other device, so the interrupted one has
            // to be in it.
            if (std::none_of(devices.begin(), devices.end(),
                             [&id](const CameraDevice &d) { return d.uniqueID == id; })) {
                return;
            }
            log(QStringLiteral("WebcamCapture: camera is back, starting again: ") + id);
            self->startSession();
            // Recovery items are added and cancelled on the main thread, so the call goes there
            // from the session queue.
            DispatchQueue::main().async([weakSelf] {
                if (auto again = weakSelf.lock()) {
                    again->scheduleRecovery();
                }
            });
        });
    });
}

void CameraPreview::removeObservers()
{
    cancelRecovery();
    m_observerContext.reset();
    // Zero means that no device observer is registered.
    if (m_deviceObserver) {
        CameraDevices::removeObserver(m_deviceObserver);
        m_deviceObserver = 0;
    }
}

void CameraPreview::cancelRecovery()
{
    for (auto &item : m_pendingRecoveryWorkItems) {
        item.cancel();
    }
    m_pendingRecoveryWorkItems.clear();
}

void CameraPreview::scheduleRecovery()
{
    // A further change during the wait starts both delays anew, so a burst of changes ends in one
    // pair of passes.
    cancelRecovery();
    for (double delay : {kPreviewRecoveryDelay, kPreviewRecoveryRetryDelay}) {
        m_pendingRecoveryWorkItems.push_back(
            DispatchQueue::main().asyncAfter(delay, [weakSelf = weak()] {
                if (auto self = weakSelf.lock()) {
                    self->reparentLayers();
                }
            }));
    }
}

void CameraPreview::reparentLayers()
{
    // A display that no window shows has no place to be put back into and is passed over.
    const bool processed = m_displayLayer->isAttached();
    const bool raw = m_previewLayer->isAttached();
    if (!processed && !raw) {
        return;
    }
    log(QStringLiteral("CameraPreview: reparenting layers after Space/screen change processed=")
        + yesNo(processed) + QStringLiteral(" raw=") + yesNo(raw));
    if (processed) {
        m_displayLayer->reattach();
    }
    if (raw) {
        m_previewLayer->reattach();
    }
}

void CameraPreview::resetLayerAppearance()
{
    m_displayLayer->setBackgroundColor(Qt::transparent);
    m_previewLayer->setBackgroundColor(Qt::transparent);
}

// ---- Frame side

void CameraPreview::frameEntry(const CameraFrame &frame)
{
    // Runs before the size check and for null images too, so a caller waiting for the camera is
    // told about the first sample in either case.
    handleFirstSample(frame);
    const QSize dims = frame.image.size();
    // The pool and the scaled background depend on the frame size. When frames go from 1280 x 720
    // to 640 x 480, both are made again for the new size.
    if (!frame.image.isNull() && dims != m_prevDims) {
        m_prevDims = dims;
        m_width = dims.width();
        m_height = dims.height();
        resetPixelBufferPool();
        applyStoredBackground();
        DispatchQueue::main().async([weakSelf = weak()] {
            if (auto self = weakSelf.lock(); self && self->resized) {
                self->resized();
            }
        });
    }
    // In raw mode the frame ends here, as the preview handler has shown it already.
    if (m_useProcessedVideo.load()) {
        if (m_isRenderInFlight) {
            m_pendingSampleBuffer = frame; // the newest frame waits; an older waiting one goes
        } else {
            processFrame(frame);
        }
    }
}

void CameraPreview::handleFirstSample(const CameraFrame &frame)
{
    std::function<void()> handler;
    {
        std::lock_guard lock(m_firstFrameLock);
        if (m_didLogFirstSampleAfterStart) {
            return;
        }
        m_didLogFirstSampleAfterStart = true;
        // Taken out under the lock, so the handler runs once. A moved-from function has an
        // unspecified state, hence the explicit null after it.
        handler = std::move(m_firstVideoFrameReadyHandler);
        m_firstVideoFrameReadyHandler = nullptr;
    }
    const QString dimensions = frame.image.isNull() ? QStringLiteral("unknown")
                                                    : QString::number(frame.image.width())
            + QStringLiteral("x") + QString::number(frame.image.height());
    log(QStringLiteral("Camera first video sample received, dimensions: ") + dimensions
        + QStringLiteral(", processedMode: ") + yesNo(m_useProcessedVideo.load()));
    if (handler) {
        DispatchQueue::main().async(std::move(handler));
    }
}

void CameraPreview::processFrame(const CameraFrame &frame)
{
    if (frame.image.isNull()) {
        log(QStringLiteral("Failed to get image buffer from sample buffer"));
        return;
    }
    // Read before the settings. The setters store their flag first and raise the generation
    // afterwards, so a change in between leaves this frame with an old generation and it is
    // dropped. The other order could show old settings under a new generation.
    const uint64_t generation = m_effectGeneration.load();
    const bool cutout = m_cutout.load();
    const bool blur = m_blur.load();
    const bool useBackground = m_useBackground.load();
    QImage image = frame.image;
    // The pooled images have this format, and copyPixels() relies on both sides having four bytes
    // to a pixel.
    if (image.format() != QImage::Format_ARGB32_Premultiplied) {
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    ensurePixelBufferPool(image.size());
    QImage processed = image; // shown as it comes when the engine is unavailable
    // Stays true when there is no engine, so an unprocessed cut-out frame is reported as showing a
    // person.
    bool personDetected = true;
    if (EffectsEngine *effects = engine()) {
        EffectFrameSettings settings;
        settings.blur = blur;
        settings.cutout = cutout;
        settings.background = useBackground;
        settings.inputAmount = m_effectSettings.inputAmount.load();
        settings.inputRadius = m_effectSettings.inputRadius.load();
        settings.touchUp = m_effectSettings.shouldtouchUp.load();
        settings.autoLight = m_effectSettings.shouldAutoLight.load();
        settings.cutoutFrame = m_cutoutFrameSettings;
        processed = effects->process(image, useBackground ? m_backgroundImage : QImage(), settings,
                                     &personDetected);
        // The frame is dropped before the in-flight flag is set, so the next one is processed as
        // usual.
        if (processed.isNull()) {
            return;
        }
        if (cutout) {
            m_effectSettings.didDetectPersonInLastCutout = personDetected;
        }
    }
    m_processedFrames.fetch_add(1);
    // Set before the render is queued and cleared by finishRender(). Both run on the processing
    // queue, so the flag needs no lock.
    m_isRenderInFlight = true;
    // The processed picture may be the frame's own pixels, or the engine's buffer, which it keeps
    // for itself again once the render lets go of the picture.
    m_imageLayerQueue->async([weakSelf = weak(), processed, generation, cutout, personDetected] {
        if (auto self = weakSelf.lock()) {
            self->renderProcessed(processed, generation, cutout, personDetected);
        }
    });
}

EffectsEngine *CameraPreview::engine()
{
    if (!m_engineTried) {
        // Noted before the attempt, so a failure is not repeated for each frame.
        m_engineTried = true;
        if (const CameraEffectsFunctions *functions = cameraEffectsFunctions()) {
            m_engine = functions->createEngine(EffectsHost{&hostLog, &hostNow}, m_segmenter,
                                               m_personModel);
        }
    }
    return m_engine.get();
}

void CameraPreview::renderProcessed(const QImage &processed, uint64_t generation, bool cutout,
                                    bool personDetected)
{
    bool rendered = false;
    // Checked first to save the copy when the settings changed while the frame waited in the
    // queue.
    if (generation == m_effectGeneration.load()) {
        QImage buffer;
        {
            std::lock_guard lock(m_poolMutex);
            // The camera may have changed size since the frame was processed; no buffer is taken
            // then and the frame is dropped.
            if (m_poolSize == processed.size()) {
                for (QImage &candidate : m_pool) {
                    // A detached image is shared with nobody, so its pixels can be overwritten
                    // without changing a picture still on display.
                    if (candidate.isDetached()) {
                        buffer = candidate;
                        break;
                    }
                }
                // With fewer than four images a new one is added. With four of them in use the
                // frame is skipped.
                if (buffer.isNull() && m_pool.size() < kPoolCapacity) {
                    m_pool.emplace_back(m_poolSize, QImage::Format_ARGB32_Premultiplied);
                    buffer = m_pool.back();
                }
            }
        }
        if (buffer.isNull()) {
            log(QStringLiteral("Failed to create output pixel buffer from pool"));
        } else {
            copyPixels(processed, buffer);
            if (cutout) {
                // The hit test reads this handle from another thread, hence its own lock.
                std::lock_guard lock(m_hitTestBufferLock);
                m_latestCutoutHitTestBuffer = buffer;
            }
            // The settings may have changed during the copy as well, so the generation is compared
            // once more before the picture is shown.
            if (generation == m_effectGeneration.load()) {
                m_displayLayer->enqueue(buffer);
                rendered = true;
                if (cutout) {
                    notifyPersonPresence(personDetected);
                }
            }
        }
    }
    // Posted whether or not the frame was shown: without it the in-flight flag would stay set and
    // later frames would just replace each other in the waiting slot.
    m_processingQueue->async([weakSelf = weak(), rendered] {
        if (auto self = weakSelf.lock()) {
            self->finishRender(rendered);
        }
    });
}

void CameraPreview::finishRender(bool rendered)
{
    // After a discarded frame the handler stays and waits for one that is really shown.
    if (rendered && m_processedFrameReadyHandler) {
        DispatchQueue::main().async(std::move(m_processedFrameReadyHandler));
        m_processedFrameReadyHandler = nullptr;
    }
    m_isRenderInFlight = false;
    if (m_pendingSampleBuffer) {
        // The slot is emptied and the in-flight flag cleared before the waiting frame is
        // processed, because processFrame() may set that flag again.
        CameraFrame next = std::move(*m_pendingSampleBuffer);
        m_pendingSampleBuffer.reset();
        processFrame(next);
    }
}

void CameraPreview::ensurePixelBufferPool(QSize size)
{
    std::lock_guard lock(m_poolMutex);
    if (m_poolSize == size && !m_pool.empty()) {
        return;
    }
    m_pool.clear();
    m_poolSize = size;
    // The first image is allocated now to find out whether this size can be had. On failure the
    // size is cleared too, so renderProcessed() takes no buffer.
    m_pool.emplace_back(size, QImage::Format_ARGB32_Premultiplied);
    if (m_pool.back().isNull()) {
        log(QStringLiteral("Failed to create pixel buffer pool for ")
            + QString::number(size.width()) + QStringLiteral("x") + QString::number(size.height()));
        m_pool.clear();
        m_poolSize = QSize();
    }
}

void CameraPreview::resetPixelBufferPool()
{
    {
        std::lock_guard lock(m_poolMutex);
        // Images that a display still holds keep their pixels through their own handles; the pool
        // just lets go of its share.
        m_pool.clear();
        m_poolSize = QSize();
    }
    std::lock_guard lock(m_hitTestBufferLock);
    m_latestCutoutHitTestBuffer = QImage();
}

void CameraPreview::resetRenderState()
{
    // This state belongs to the processing queue, so the reset waits behind tasks already queued
    // there. Waiting frame-ready handlers are dropped without being called.
    m_processingQueue->async([weakSelf = weak()] {
        if (auto self = weakSelf.lock()) {
            self->m_pendingSampleBuffer.reset();
            self->m_processedFrameReadyHandler = nullptr;
            self->m_isRenderInFlight = false;
        }
    });
}

void CameraPreview::invalidatePendingEffects()
{
    // Raised at once, so that a render already under way is discarded; the waiting frame goes when
    // the queue gets to it. Callers must store their new settings before this call.
    m_effectGeneration.fetch_add(1);
    m_processingQueue->async([weakSelf = weak()] {
        if (auto self = weakSelf.lock()) {
            self->m_pendingSampleBuffer.reset();
        }
    });
}

void CameraPreview::setUseProcessedVideo(bool processed)
{
    if (m_useProcessedVideo.load() == processed) {
        return;
    }
    // Changes the mode alone. The session's output is attached by attachVideoOutput() or by the
    // next updateSource().
    m_useProcessedVideo = processed;
    if (!processed) {
        {
            std::lock_guard lock(m_hitTestBufferLock);
            // Raw frames have no cut-out, so the hit test must go back to giving no answer.
            m_latestCutoutHitTestBuffer = QImage();
        }
        resetRenderState();
    }
    log(QStringLiteral("Cam Background: switching to ")
        + (processed ? QStringLiteral("processed") : QStringLiteral("raw"))
        + QStringLiteral(" video mode"));
}

void CameraPreview::setTouchUp(bool enabled, double level)
{
    // A level of 0.5 gives amount 0.5 and radius 5; switched off, both are 0 whatever the level.
    const double amount = enabled ? level : 0.0;
    m_effectSettings.inputRadius = 10 * amount;
    m_effectSettings.inputAmount = amount;
    m_effectSettings.shouldtouchUp = enabled;
    if (enabled) {
        setUseProcessedVideo(true);
    } else if (!m_useBackground && !m_blur && !m_cutout && !m_effectSettings.shouldAutoLight) {
        // Back to raw frames only when no background, blur, cut-out or lighting still needs the
        // engine.
        setUseProcessedVideo(false);
    }
    log(QStringLiteral("Cam Background: touch up ")
        + (enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"))
        + QStringLiteral(" with value ")
        + QString::number(level, 'g', QLocale::FloatingPointShortest));
}

void CameraPreview::setAutoLighting(bool enabled)
{
    // The generation is not raised here, nor for touch-up, so a frame in flight is still shown and
    // the change starts with the next one.
    m_effectSettings.shouldAutoLight = enabled;
    if (enabled) {
        setUseProcessedVideo(true);
    } else if (!m_useBackground && !m_blur && !m_cutout && !m_effectSettings.shouldtouchUp) {
        setUseProcessedVideo(false);
    }
    log(QStringLiteral("Cam Background: auto lighting ")
        + (enabled ? QStringLiteral("enabled") : QStringLiteral("disabled")));
}

void CameraPreview::setBlur(bool blur)
{
    // Switching blur off does not leave processed mode by itself; clearBackground(), or turning
    // off touch-up or lighting with no other effect on, does.
    m_blur = blur;
    if (blur) {
        setUseProcessedVideo(true);
    }
    invalidatePendingEffects();
}

void CameraPreview::setCutout(bool cutout)
{
    m_cutout = cutout;
    if (cutout) {
        // Switching the cut-out off leaves the display transparent; clearBackground() makes it
        // opaque again.
        setCutoutDisplay(true);
        setUseProcessedVideo(true);
    }
    invalidatePendingEffects();
}

void CameraPreview::setStoredBackground(const QImage &image, const std::optional<QColor> &color)
{
    {
        std::lock_guard lock(m_backgroundMutex);
        m_storedBackgroundImage = image;
        m_storedBackgroundColor = color;
    }
    // Called after the lock is released, because it takes the same mutex itself.
    applyStoredBackground();
    // While no frame size is known, the background is stored but not yet applied; updateSource()
    // or the first frame applies it later.
    if (m_useBackground) {
        setUseProcessedVideo(true);
    }
    invalidatePendingEffects();
}

void CameraPreview::clearBackground()
{
    // The flags are cleared before the generation is raised, so a frame begun with the old ones
    // cannot pass as current.
    m_blur = false;
    m_cutout = false;
    m_useBackground = false;
    {
        std::lock_guard lock(m_backgroundMutex);
        m_storedBackgroundImage = QImage();
        m_storedBackgroundColor.reset();
    }
    invalidatePendingEffects();
    setCutoutDisplay(false);
    setUseProcessedVideo(false);
    log(QStringLiteral("Cam Background: setting No Background"));
}

void CameraPreview::setCutoutDisplay(bool cutout)
{
    if (cutout) {
        m_displayLayer->setOpaque(false);
        m_displayLayer->setBackgroundColor(Qt::transparent);
        return;
    }
    {
        std::lock_guard lock(m_hitTestBufferLock);
        m_latestCutoutHitTestBuffer = QImage();
    }
    // Ends the presence reports: after an earlier report the handler gets one final true, so its
    // owner does not stay in the "nobody there" state.
    notifyPersonPresence(std::nullopt);
    m_displayLayer->setOpaque(true);
    m_displayLayer->setBackgroundColor(Qt::black);
}

void CameraPreview::applyStoredBackground()
{
    const int w = m_width.load();
    const int h = m_height.load();
    // Without a frame size there is nothing to scale to; the stored background is kept for a later
    // call.
    if (w <= 0 || h <= 0) {
        return;
    }
    QImage image;
    std::optional<QColor> color;
    {
        std::lock_guard lock(m_backgroundMutex);
        image = m_storedBackgroundImage;
        color = m_storedBackgroundColor;
    }
    if (!image.isNull()) {
        // The image goes before the colour, and the colour is used when scaling the image fails.
        if (auto scaled = qv::image::scaledToSize(image, w, h, true)) {
            setBackgroundImage(*scaled);
            return;
        }
    }
    if (color) {
        // A colour becomes a picture of the frame's size, so the engine receives an image for
        // either kind of background.
        QImage filled(w, h, QImage::Format_ARGB32_Premultiplied);
        filled.fill(*color);
        setBackgroundImage(filled);
    }
}

void CameraPreview::setBackgroundImage(const QImage &image)
{
    const QImage converted = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Handed to the processing queue, where the engine reads it.
    m_processingQueue->async([weakSelf = weak(), converted] {
        if (auto self = weakSelf.lock()) {
            self->m_backgroundImage = converted;
        }
    });
    // Raised after the image has been queued, so a frame that reaches the processing queue later
    // finds the image in place.
    m_useBackground = true;
    m_displayLayer->setBackgroundColor(Qt::transparent);
}

void CameraPreview::setCutoutFrameSettings(const CutoutFrameSettings &settings)
{
    m_processingQueue->async([weakSelf = weak(), settings] {
        auto self = weakSelf.lock();
        // Compared on the processing queue, where the settings live and processFrame() reads them.
        if (!self || self->m_cutoutFrameSettings == settings) {
            return;
        }
        self->m_cutoutFrameSettings = settings;
    });
}

void CameraPreview::addProcessedFrameReadyHandler(std::function<void()> handler)
{
    m_processingQueue->async([weakSelf = weak(), handler = std::move(handler)] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        if (!self->m_processedFrameReadyHandler) {
            self->m_processedFrameReadyHandler = handler;
        } else {
            // Handlers are chained and run in the order they were added, once, after the next
            // shown frame.
            self->m_processedFrameReadyHandler
                = [first = self->m_processedFrameReadyHandler, handler] {
                      first();
                      handler();
                  };
        }
    });
}

void CameraPreview::setFirstVideoFrameReadyHandler(std::function<void()> handler)
{
    bool runNow = false;
    {
        std::lock_guard lock(m_firstFrameLock);
        // A first frame that has already come runs the handler at once instead of storing it. Flag
        // and handler share one lock, so a frame arriving at the same moment neither misses the
        // handler nor runs it twice.
        if (m_didLogFirstSampleAfterStart) {
            m_firstVideoFrameReadyHandler = nullptr;
            runNow = true;
        } else {
            m_firstVideoFrameReadyHandler = handler;
        }
    }
    if (runNow && handler) {
        DispatchQueue::main().async(std::move(handler));
    }
}

// ---- Cut-out presence and hit test

void CameraPreview::notifyPersonPresence(std::optional<bool> present)
{
    DispatchQueue::main().async([weakSelf = weak(), present] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        // A known presence is passed on for each shown cut-out frame, also when it has not
        // changed.
        if (present) {
            self->m_lastNotifiedCutoutPersonPresence = present;
            if (self->cutoutPersonPresenceHandler) {
                self->cutoutPersonPresenceHandler(*present);
            }
            return;
        }
        // Nothing reported yet means nothing to take back, so repeated resets call the handler
        // once at most.
        if (self->m_lastNotifiedCutoutPersonPresence) {
            self->m_lastNotifiedCutoutPersonPresence.reset();
            if (self->cutoutPersonPresenceHandler) {
                self->cutoutPersonPresenceHandler(true);
            }
        }
    });
}

void CameraPreview::resetPersonPresence()
{
    // On the main thread the reset is done before the call returns; from other threads it is
    // queued. The handler is not called in either case.
    if (DispatchQueue::isMainThread()) {
        m_lastNotifiedCutoutPersonPresence.reset();
        return;
    }
    DispatchQueue::main().async([weakSelf = weak()] {
        if (auto self = weakSelf.lock()) {
            self->m_lastNotifiedCutoutPersonPresence.reset();
        }
    });
}

std::optional<bool> CameraPreview::cutoutHitTest(bool mirrored, double x, double y, double width,
                                                 double height) const
{
    // None means that there is no answer, for want of a view size or a cut-out frame; false means
    // the point is on a transparent part.
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    QImage buffer;
    {
        std::lock_guard lock(m_hitTestBufferLock);
        // The copied handle keeps the pooled image marked as taken, so the renderer does not write
        // into it during the scan below.
        buffer = m_latestCutoutHitTestBuffer;
    }
    if (buffer.isNull() || buffer.width() <= 0 || buffer.height() <= 0) {
        return std::nullopt;
    }
    const double w = buffer.width();
    const double h = buffer.height();
    double scale = 0;
    // The frame is scaled to cover the view and the overflow is cut equally on both sides. A 1280
    // x 720 frame in a 200 x 200 view has scale 0.278 and is 355.6 wide, so x moves by 77.8; x =
    // 100 then gives column 640, the middle.
    if (w / h > width / height) {
        scale = height / h;
        x += (scale * w - width) * 0.5;
    } else {
        scale = width / w;
        y += (scale * h - height) * 0.5;
    }
    double column = x / scale;
    // The pixels are stored unmirrored, so for a mirrored view the column is counted from the
    // right edge.
    if (mirrored) {
        column = w - column;
    }
    const int col = std::clamp(int(std::floor(column)), 0, buffer.width() - 1);
    // y runs upwards from the bottom of the view: in a 720-row frame y = 0 gives row 720, which is
    // limited to 719.
    const int row = std::clamp(int(std::floor(h - y / scale)), 0, buffer.height() - 1);
    // One pixel above the threshold among the point and its neighbours is enough, which forgives a
    // near miss at the outline. At the frame's edge the 3 x 3 block is cut short, down to four
    // pixels in a corner.
    for (int r = std::max(row - 1, 0); r <= std::min(row + 1, buffer.height() - 1); ++r) {
        const auto *line = reinterpret_cast<const QRgb *>(buffer.constScanLine(r));
        for (int c = std::max(col - 1, 0); c <= std::min(col + 1, buffer.width() - 1); ++c) {
            if (qAlpha(line[c]) > kCutoutHitTestAlphaThreshold) {
                return true;
            }
        }
    }
    return false;
}

} // namespace qv::camera
