#pragma once

// A continuous capture of one region of the X display: a thread of its own grabs the region
// through MIT-SHM at the set rate, composites the pointer (XFixes) when asked, and stamps every
// frame with the monotonic clock. XDamage tells which ticks saw no change on screen: those
// deliver an idle (not complete) frame without pixels, so the consumer can repeat its last
// picture instead of encoding a copy. Windows of this process named in the configuration are
// left out of the picture where the display can compose it without them (leftoutwindows.h).

#include "platform/dispatch/monotonicclock.h" // IWYU pragma: export

#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

namespace qv {

// One captured frame: BGRA pixels (4 bytes a pixel, rows `stride` bytes apart) that stay valid
// while the frame is held. An idle frame carries no pixels. The frame is opaque whatever its
// fourth byte says: an X11 frame is the server's memory as it was grabbed, with whatever the
// drawing clients left there (copyOpaquePixels makes an opaque picture of it).
struct CapturedFrame
{
    enum class Status { complete, idle };

    Status status = Status::complete;
    int64_t ptsNanos = 0;
    int width = 0;
    int height = 0;
    int stride = 0;
    std::shared_ptr<const uint8_t> pixels;
    // How long taking the picture took: the grab, and composing where windows were left out.
    int64_t grabNanos = 0;
};
using CapturedFramePtr = std::shared_ptr<const CapturedFrame>;

// Why a capture ended on its own.
struct CaptureError
{
    enum class Kind {
        // The capture cannot go on for a reason outside the program (the display went away,
        // the disk is full): the recording so far is kept.
        stoppedBySystem,
        // The capture stream failed.
        streamFailed,
    };
    Kind kind = Kind::streamFailed;
    QString description;
};

class CaptureSource
{
public:
    struct Configuration
    {
        QRect rect; // in pixels of the X screen, origin top left
        int framesPerSecond = 30;
        bool showCursor = true;
        // Titles of this process's windows to leave out of the picture. The X11 source leaves
        // them out where the display offers the Composite extension; where it does not, or
        // refuses, they show and `notice` is told why, once.
        QStringList leaveOut;
        std::function<void(const QString &)> notice;
        // Frames the consumer may hold at once (queued for its writer), beside the ones the
        // source grabs and converts into: the source makes a few of those buffers ready once it
        // runs, and the others when the consumer holds that many (all of them beforehand for a
        // picture of 1080p or more, whose buffer costs frames to make during a take).
        int framesHeld = 4;
    };
    using FrameHandler = std::function<void(const CapturedFramePtr &)>;
    using ErrorHandler = std::function<void(const CaptureError &)>;

    virtual ~CaptureSource() = default;
    // Makes ready, before the take, what costs time at its start (the connection to the
    // display, the frame memory made and touched), so that start() grabs at once; start() does
    // it itself when it was not done. False (with the reason) when the display cannot be
    // captured. Whatever it made goes with the source.
    virtual bool prepare(QString *error)
    {
        (void)error;
        return true;
    }
    // Starts delivering frames on the source's own thread. False (with the reason) when the
    // display cannot be captured.
    virtual bool start(FrameHandler frames, ErrorHandler errors, QString *error) = 0;
    // Stops and joins the capture thread; no frame is delivered after it returns. Called from
    // inside a handler on the capture thread, it returns at once and the thread ends as soon as
    // the handler returns.
    virtual void stop() = 0;
};

// The X11 capture source of the display named by DISPLAY.
std::unique_ptr<CaptureSource> createX11CaptureSource(const CaptureSource::Configuration &config);

// The size of the X screen in pixels, or an empty size without a display.
QSize x11ScreenSize();

// The capture source of the road the program runs on: X11, or the ScreenCast portal in a
// Wayland session.
std::unique_ptr<CaptureSource>
createScreenCaptureSource(const CaptureSource::Configuration &config);
// The size of what can be captured in pixels: the X screen, or in a Wayland session the
// desktop's screens together. Empty without a display.
QSize captureScreenSize();

} // namespace qv
