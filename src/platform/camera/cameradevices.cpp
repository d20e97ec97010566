/*
 * Finds the video4linux2 capture nodes, keeps the cameras generated in the process, opens either
 * kind by id and tells observers when the set changes. One registry for the whole process holds
 * the observers, the generated cameras and the last known nodes; its mutex is released before
 * notifyChanged() is called, which takes it too. A generated camera keeps its handlers in a state
 * shared with its sources: start() installs them, pushFrame() delivers through them, from the
 * source's thread or by hand, and stop() or fail() clears them.
 */
#include "platform/camera/cameradevices.h"

#include "platform/camera/framepool.h"
#include "platform/dispatch/dispatchqueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QPainter>
#include <QPainterPath>
#include <QThread>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace qv::camera {

std::unique_ptr<CameraSource> openVideoForLinuxSource(const QString &node, QString *error);

namespace {

// A node has to be opened to be asked, so one that cannot be opened counts as no camera.
bool isCaptureNode(const QString &node)
{
    const int fd = ::open(QFile::encodeName(node).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    v4l2_capability caps{};
    const bool ok = ::ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0;
    ::close(fd);
    if (!ok) {
        return false;
    }
    // capabilities describes the whole device, device_caps this one node when the flag says it is
    // filled in. Without the distinction a webcam's metadata node could pass as a second camera.
    const uint32_t c
        = (caps.capabilities & V4L2_CAP_DEVICE_CAPS) ? caps.device_caps : caps.capabilities;
    return (c & V4L2_CAP_VIDEO_CAPTURE) != 0;
}

struct Registry
{
    std::mutex mutex;
    std::map<int, std::function<void()>> observers;
    // Only grows, so the token of a removed observer is not handed out again.
    int nextToken = 1;
    // Weak, so the registry keeps no camera alive: a camera goes with its last handle, and an open
    // source counts as one.
    std::vector<std::weak_ptr<SyntheticCamera>> synthetic;
    std::vector<CameraDevice> lastNodes;
    bool watching = false;
    // Serial, so observers and rescans of the nodes never run at the same time.
    DispatchQueuePtr queue = DispatchQueue::serial(QStringLiteral("com.quorvella.camera.devices"));
};

Registry &registry()
{
    static Registry r;
    return r;
}

std::shared_ptr<SyntheticCamera> findSynthetic(const QString &id)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto &weak : r.synthetic) {
        if (auto camera = weak.lock(); camera && camera->uniqueID() == id) {
            return camera;
        }
    }
    return nullptr;
}

// Watches /dev on the main thread for capture nodes that come and go.
void startWatchingNodes()
{
    Registry &r = registry();
    {
        std::lock_guard lock(r.mutex);
        // Set up once. Without an application object there is nothing to own the watcher, so the
        // flag stays unset and a later addObserver() tries again.
        if (r.watching || !QCoreApplication::instance()) {
            return;
        }
        r.watching = true;
        // The baseline for the first comparison. The scan does not take the registry's mutex
        // itself, so it can run under it.
        r.lastNodes = CameraDevices::videoForLinuxDevices();
    }
    DispatchQueue::main().async([] {
        auto *watcher = new QFileSystemWatcher(QCoreApplication::instance());
        watcher->addPath(QStringLiteral("/dev"));
        QObject::connect(watcher, &QFileSystemWatcher::directoryChanged, watcher, [] {
            // The scan opens every node, so it leaves the main thread for the registry's queue.
            registry().queue->async([] {
                auto nodes = CameraDevices::videoForLinuxDevices();
                Registry &r = registry();
                bool changed = false;
                {
                    std::lock_guard lock(r.mutex);
                    // Any entry made or removed in /dev leads here, so the lists decide: a new USB
                    // stick leaves them equal and nobody is told. The comparison must come before
                    // the move below.
                    changed = nodes != r.lastNodes;
                    r.lastNodes = std::move(nodes);
                }
                if (changed) {
                    CameraDevices::notifyChanged();
                }
            });
        });
    });
}

} // namespace

std::vector<CameraDevice> CameraDevices::videoForLinuxDevices()
{
    std::vector<CameraDevice> list;
    QDir dir(QStringLiteral("/sys/class/video4linux"));
    QStringList entries = dir.entryList({QStringLiteral("video*")}, QDir::Dirs | QDir::System);
    // Compares the numbers after "video": sorted as text, video10 would come before video2.
    std::sort(entries.begin(), entries.end(), [](const QString &a, const QString &b) {
        return a.mid(5).toInt() < b.mid(5).toInt();
    });
    for (const QString &entry : entries) {
        const QString node = QStringLiteral("/dev/") + entry;
        if (!isCaptureNode(node)) {
            continue;
        }
        QFile nameFile(dir.filePath(entry + QStringLiteral("/name")));
        // Kept when the name file cannot be opened, so the camera is then called "video0", for
        // example.
        QString name = entry;
        if (nameFile.open(QIODevice::ReadOnly)) {
            name = QString::fromUtf8(nameFile.readAll()).trimmed();
        }
        list.push_back({node, name});
    }
    return list;
}

std::vector<CameraDevice> CameraDevices::list()
{
    std::vector<CameraDevice> list = videoForLinuxDevices();
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto &weak : r.synthetic) {
        if (auto camera = weak.lock()) {
            list.push_back(camera->device());
        }
    }
    return list;
}

int CameraDevices::addObserver(std::function<void()> observer)
{
    Registry &r = registry();
    int token = 0;
    {
        std::lock_guard lock(r.mutex);
        token = r.nextToken++;
        r.observers.emplace(token, std::move(observer));
    }
    // After the lock above is released: this takes the same mutex, which is not recursive.
    startWatchingNodes();
    return token;
}

void CameraDevices::removeObserver(int token)
{
    Registry &r = registry();
    std::lock_guard lock(r.mutex);
    r.observers.erase(token);
}

// Copies the observers under the lock, then queues one call for each in token order, the order of
// the map. The calls run without the lock, so an observer may add or remove observers; one removed
// after the copy still gets its queued call.
void CameraDevices::notifyChanged()
{
    Registry &r = registry();
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(r.mutex);
        for (const auto &[token, observer] : r.observers) {
            observers.push_back(observer);
        }
    }
    for (auto &observer : observers) {
        r.queue->async(observer);
    }
}

// ---- Generated cameras

struct SyntheticCamera::State
{
    std::mutex mutex;
    bool busy = false;
    CameraSource::FrameHandler onFrame; // of the running source
    CameraSource::ErrorHandler onError;
    QSize size;
    // Not reset by start(), so after a restart the scene goes on where it was.
    int64_t frames = 0;
    // Taken before the mutex above wherever both are needed, and held while a handler runs.
    std::mutex deliveryMutex; // one delivery at a time
    FramePool framePool; // the delivered frames' memory, reused once they are let go
    QImage scaledPicture; // the options' picture at the current size
};

class SyntheticCameraSource : public CameraSource
{
public:
    SyntheticCameraSource(std::shared_ptr<SyntheticCamera> camera)
        : m_camera(std::move(camera))
        , m_size(m_camera->options().sizes.empty() ? QSize(640, 480)
                                                   : m_camera->options().sizes.front())
    { }
    ~SyntheticCameraSource() override { stop(); }

    QString uniqueID() const override { return m_camera->uniqueID(); }
    std::vector<QSize> supportedSizes() const override { return m_camera->options().sizes; }
    void setRequestedSize(QSize size) override
    {
        const auto &sizes = m_camera->options().sizes;
        if (std::find(sizes.begin(), sizes.end(), size) != sizes.end()) {
            // Takes effect at the next start(), which copies it into the state; a running source
            // keeps its size.
            m_size = size;
        }
    }
    QSize frameSize() const override { return m_size; }

    bool start(FrameHandler onFrame, ErrorHandler onError, QString *error) override
    {
        // Joins the thread of an earlier start: assigning to a std::thread that is still joinable
        // would end the program.
        stop();
        auto state = m_camera->m_state;
        {
            std::lock_guard lock(state->mutex);
            if (state->busy) {
                if (error) {
                    *error = QStringLiteral("Device or resource busy");
                }
                return false;
            }
            state->onFrame = std::move(onFrame);
            state->onError = std::move(onError);
            state->size = m_size;
        }
        const double fps = m_camera->options().framesPerSecond;
        if (fps > 0) {
            m_stopping = false;
            m_thread = std::thread([this, fps] { run(fps); });
        }
        return true;
    }

    // Two kinds of delivery have to end: join() waits for the source's own thread, the delivery
    // lock for a pushFrame() or fail() on another one. Only then are the handlers cleared, so none
    // runs once this returns. A handler must not call it, since it would wait for itself.
    void stop() override
    {
        if (m_thread.joinable()) {
            {
                // Set under the lock the thread waits with, so the wake-up cannot fall between its
                // check and its sleep. The lock is released before join() because run() takes it
                // again after each frame.
                std::lock_guard lock(m_mutex);
                m_stopping = true;
            }
            m_wake.notify_all();
            m_thread.join();
        }
        auto state = m_camera->m_state;
        std::lock_guard delivery(state->deliveryMutex);
        std::lock_guard lock(state->mutex);
        state->onFrame = nullptr;
        state->onError = nullptr;
    }

private:
    // Adds the interval to the planned time, not to the current one, so delivery times do not add
    // up: at 30 frames per second a frame that takes 10 ms is followed by a wait of about 23 ms.
    void run(double fps)
    {
        using Clock = std::chrono::steady_clock;
        const auto interval
            = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
        auto next = Clock::now();
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            // Unlocked during the delivery, so stop() can set its flag while a handler is at work.
            lock.unlock();
            m_camera->pushFrame();
            lock.lock();
            next += interval;
            const auto now = Clock::now();
            // With the next frame planned for 33 ms and the delivery done at 50 ms, that frame
            // goes out at once and the one after it is planned for 83 ms.
            if (next < now) {
                next = now; // a slow consumer does not make the camera hurry afterwards
            }
            m_wake.wait_until(lock, next, [this] { return m_stopping; });
        }
    }

    // Declared before m_size, whose first value is read through it.
    std::shared_ptr<SyntheticCamera> m_camera;
    QSize m_size;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
};

SyntheticCamera::SyntheticCamera(CameraDevice device, SyntheticCameraOptions options)
    : m_device(std::move(device))
    , m_options(std::move(options))
    , m_state(std::make_shared<State>())
{
    m_state->busy = m_options.busy;
}

std::shared_ptr<SyntheticCamera> SyntheticCamera::add(const QString &uniqueID, const QString &name,
                                                      SyntheticCameraOptions options)
{
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<SyntheticCamera> camera(
        new SyntheticCamera({uniqueID, name}, std::move(options)));
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        std::erase_if(r.synthetic, [](const auto &weak) { return weak.expired(); });
        r.synthetic.push_back(camera);
    }
    CameraDevices::notifyChanged();
    return camera;
}

SyntheticCamera::~SyntheticCamera()
{
    {
        Registry &r = registry();
        std::lock_guard lock(r.mutex);
        // The weak pointers to this camera have expired by the time its destructor runs, so this
        // drops its entry without comparing ids.
        std::erase_if(r.synthetic, [](const auto &weak) { return weak.expired(); });
    }
    CameraDevices::notifyChanged();
}

// Only start() acts on the flag: a source that already runs goes on delivering.
void SyntheticCamera::setBusy(bool busy)
{
    std::lock_guard lock(m_state->mutex);
    m_state->busy = busy;
}

bool SyntheticCamera::isBusy() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->busy;
}

// Takes the handler, size and number under the state's mutex but calls the handler without it, so
// the handler may use framesDelivered() or setBusy(). The delivery lock stays held: the handler
// must not call pushFrame(), fail() or the source's stop().
bool SyntheticCamera::pushFrame()
{
    std::lock_guard delivery(m_state->deliveryMutex);
    CameraSource::FrameHandler handler;
    QSize size;
    int64_t number = 0;
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->onFrame) {
            return false;
        }
        handler = m_state->onFrame;
        size = m_state->size;
        number = m_state->frames++;
    }
    CameraFrame frame;
    if (!m_options.picture.isNull()) {
        // The same picture every frame: scaled once per frame size and shared (read-only).
        std::lock_guard lock(m_state->mutex);
        if (m_state->scaledPicture.size() != size) {
            // Fills the frame and cuts the overhang evenly: for 640x480 a 1000x1000 picture
            // becomes 640x640 and loses 80 rows at the top and 80 at the bottom.
            const QImage scaled = m_options.picture.scaled(size, Qt::KeepAspectRatioByExpanding,
                                                           Qt::SmoothTransformation);
            m_state->scaledPicture = scaled
                                         .copy(QRect(QPoint((scaled.width() - size.width()) / 2,
                                                            (scaled.height() - size.height()) / 2),
                                                     size))
                                         .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
        frame.image = m_state->scaledPicture;
    } else if (frame.image = m_state->framePool.take(size); frame.image.isNull()) {
        // The pool had no memory to give, so the image brings its own.
        frame.image = renderScene(size, number, m_options.brightness);
    } else {
        paintScene(frame.image, number, m_options.brightness);
    }
    frame.timestampNanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
    handler(frame);
    return true;
}

// Moves the error handler out and clears both, so a failure is reported once and later pushFrame()
// calls return false. The handler runs on the caller's thread; the source's own thread keeps
// ticking until stop().
void SyntheticCamera::fail(const QString &message)
{
    std::lock_guard delivery(m_state->deliveryMutex);
    CameraSource::ErrorHandler handler;
    {
        std::lock_guard lock(m_state->mutex);
        handler = std::move(m_state->onError);
        m_state->onError = nullptr;
        m_state->onFrame = nullptr;
    }
    if (handler) {
        handler(message);
    }
}

int64_t SyntheticCamera::framesDelivered() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->frames;
}

QImage SyntheticCamera::renderScene(QSize size, int64_t frameNumber, double brightness)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    paintScene(image, frameNumber, brightness);
    return image;
}

void SyntheticCamera::paintScene(QImage &image, int64_t frameNumber, double brightness)
{
    const QSize size = image.size();
    // Keeps the result in the range of a colour channel: 224 at brightness 1.5 gives 336 and
    // becomes 255.
    const auto scale = [brightness](int v) { return std::clamp(int(v * brightness), 0, 255); };
    QPainter p(&image);
    QLinearGradient wall(0, 0, 0, size.height());
    wall.setColorAt(0, QColor(scale(96), scale(120), scale(150)));
    wall.setColorAt(1, QColor(scale(40), scale(52), scale(70)));
    // Opaque and over the whole image, so nothing of an older frame in reused memory shows
    // through.
    p.fillRect(image.rect(), wall);
    p.setRenderHint(QPainter::Antialiasing);
    // A figure swaying from side to side: shoulders, neck, face with eyes and mouth.
    const double w = size.width();
    const double h = size.height();
    // Sways between 0.3 and 0.7 of the width; a full sway takes about 126 frames, or 4.2 seconds
    // at 30 frames per second.
    const double cx = w * (0.5 + 0.2 * std::sin(double(frameNumber) * 0.05));
    const double head = h * 0.22;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(scale(50), scale(60), scale(140)));
    // The centre lies below the bottom edge, so only the top of the ellipse shows, from 0.65 of
    // the height down. Neck and head are painted over it in turn.
    p.drawEllipse(QPointF(cx, h * 1.05), head * 1.8, h * 0.4);
    const QColor skin(scale(224), scale(172), scale(140));
    p.setBrush(skin);
    p.drawRect(QRectF(cx - head * 0.3, h * 0.55, head * 0.6, h * 0.2));
    p.drawEllipse(QPointF(cx, h * 0.45), head * 0.8, head);
    p.setBrush(QColor(scale(40), scale(30), scale(30)));
    p.drawEllipse(QPointF(cx - head * 0.3, h * 0.41), head * 0.1, head * 0.07);
    p.drawEllipse(QPointF(cx + head * 0.3, h * 0.41), head * 0.1, head * 0.07);
    p.setBrush(QColor(scale(170), scale(80), scale(80)));
    p.drawEllipse(QPointF(cx, h * 0.53), head * 0.25, head * 0.06);
}

// ---- Opening

std::unique_ptr<CameraSource> CameraDevices::open(const QString &uniqueID, QString *error)
{
    // Generated cameras are looked up first, so one added under the id of a real node is opened in
    // its place.
    if (auto synthetic = findSynthetic(uniqueID)) {
        return std::make_unique<SyntheticCameraSource>(std::move(synthetic));
    }
    // The prefix is tested first, so an id that names some other path is never opened as a device.
    if (!uniqueID.startsWith(QStringLiteral("/dev/video")) || !isCaptureNode(uniqueID)) {
        if (error) {
            *error = QStringLiteral("No camera with the id ") + uniqueID;
        }
        return nullptr;
    }
    return openVideoForLinuxSource(uniqueID, error);
}

} // namespace qv::camera
