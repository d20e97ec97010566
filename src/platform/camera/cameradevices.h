#pragma once

// The cameras the program can open. Real cameras are the video4linux2 capture nodes
// ("/dev/videoN"); test cameras generated in the process can be added under ids of their own
// and are listed after them. Observers hear of every camera that appears or goes.

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qv::camera {

struct CameraDevice
{
    QString uniqueID; // the device node for real cameras
    QString name;
    bool operator==(const CameraDevice &other) const = default;
};

// One frame of a camera: 32-bit BGRA in memory (QImage::Format_ARGB32_Premultiplied, opaque)
// and the time it was taken, in nanoseconds of the monotonic clock.
struct CameraFrame
{
    QImage image;
    int64_t timestampNanos = 0;
};

// An opened camera. It delivers frames on a thread of its own between start() and stop().
class CameraSource
{
public:
    using FrameHandler = std::function<void(const CameraFrame &)>;
    // Called once on the source's thread when the camera stops delivering (unplugged, failed).
    using ErrorHandler = std::function<void(const QString &message)>;

    virtual ~CameraSource() = default;
    virtual QString uniqueID() const = 0;
    // The frame sizes the camera offers.
    virtual std::vector<QSize> supportedSizes() const = 0;
    // The size start() asks for; a size the camera does not offer leaves it unchanged.
    virtual void setRequestedSize(QSize size) = 0;
    // The size of the frames: known once the camera is opened.
    virtual QSize frameSize() const = 0;
    // Starts delivering. False (with the reason) when the camera cannot stream, e.g. when another
    // program holds it.
    virtual bool start(FrameHandler onFrame, ErrorHandler onError, QString *error) = 0;
    // Stops delivering; returns once no handler runs any more.
    virtual void stop() = 0;
};

class CameraDevices
{
public:
    // Every camera: the video4linux2 capture nodes in node order, then the test cameras.
    static std::vector<CameraDevice> list();
    // The video4linux2 capture nodes only.
    static std::vector<CameraDevice> videoForLinuxDevices();
    // Opens the camera with the id; none (with the reason) when no such camera exists or it
    // cannot be opened.
    static std::unique_ptr<CameraSource> open(const QString &uniqueID, QString *error = nullptr);

    // Called on a queue of its own whenever a camera appears or goes. Returns a token.
    static int addObserver(std::function<void()> observer);
    static void removeObserver(int token);
    // Tells the observers (the watch on /dev and the test cameras call it).
    static void notifyChanged();

    CameraDevices() = delete;
};

// A generated camera: a moving scene with a face-like figure, for tests and benchmarks.
struct SyntheticCameraOptions
{
    std::vector<QSize> sizes{QSize(1280, 720), QSize(640, 480)};
    // Frames per second; 0 delivers a frame only on pushFrame().
    double framesPerSecond = 30.0;
    // Starting fails as with a camera another program holds.
    bool busy = false;
    // Scales the scene's brightness (1 = as drawn).
    double brightness = 1.0;
    // A still picture shown instead of the drawn scene, scaled to fill each frame.
    QImage picture;
};

class SyntheticCamera
{
public:
    // Adds a camera with the id and name; it is listed until removed or the handle is gone.
    static std::shared_ptr<SyntheticCamera> add(const QString &uniqueID, const QString &name,
                                                SyntheticCameraOptions options = {});
    ~SyntheticCamera();
    SyntheticCamera(const SyntheticCamera &) = delete;
    SyntheticCamera &operator=(const SyntheticCamera &) = delete;

    QString uniqueID() const { return m_device.uniqueID; }
    const CameraDevice &device() const { return m_device; }
    const SyntheticCameraOptions &options() const { return m_options; }
    void setBusy(bool busy);
    bool isBusy() const;
    // Delivers one frame now to the running source (any rate); false when none runs.
    bool pushFrame();
    // Ends the running source as an unplugged camera would.
    void fail(const QString &message);
    // Number of frames delivered so far.
    int64_t framesDelivered() const;

    // The scene at the frame number (deterministic).
    static QImage renderScene(QSize size, int64_t frameNumber, double brightness = 1.0);
    // The same over every pixel of an existing image.
    static void paintScene(QImage &image, int64_t frameNumber, double brightness = 1.0);

private:
    SyntheticCamera(CameraDevice device, SyntheticCameraOptions options);
    friend class SyntheticCameraSource;
    friend class CameraDevices;
    struct State;
    CameraDevice m_device;
    SyntheticCameraOptions m_options;
    std::shared_ptr<State> m_state;
};

} // namespace qv::camera
