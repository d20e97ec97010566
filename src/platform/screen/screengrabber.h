#pragma once

// Pixels of the X screen: a rectangle of the root window copied into a QImage. The grabber keeps
// its own X connection and one MIT-SHM segment of at most 256 KiB, reused for every later grab: a
// larger rectangle is copied through it a band of rows at a time, the server held meanwhile so
// that every band shows the same moment. A continuous source (a recorder sampling a region many
// times a second) so costs one copy per frame, and a screen-sized grab no fresh memory but its
// picture. Where the server offers no shared memory (a remote display, or the extension missing)
// each grab falls back to a plain GetImage request.
//
// One grabber serves one thread at a time; make one per thread that grabs.

#include <QImage>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>

class QScreen;

namespace qv {

class ScreenGrabber
{
public:
    // Shown each band of rows of a picture as soon as they are in it, rows [top, top + rows),
    // while they are still in the processor's cache: a second copy made of them here costs no
    // second read of a screen-sized picture. A picture taken in one piece is one band.
    using BandSink = std::function<void(const QImage &picture, int top, int rows)>;

    // Connects to $DISPLAY; isValid() is false without an X display.
    ScreenGrabber();
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber &) = delete;
    ScreenGrabber &operator=(const ScreenGrabber &) = delete;

    bool isValid() const;
    // Whether grabs go through the shared segment (false: plain GetImage).
    bool usesSharedMemory() const;
    // Turns the shared segment off (the plain road is then taken), or on again when the server
    // offers it.
    void setSharedMemoryEnabled(bool enabled);
    // Gives the shared segment back when no grab is expected for long; the next grab makes a new
    // one.
    void releaseSharedMemory();
    // The root window's size in device pixels.
    QSize rootSize() const;

    // The rectangle (root coordinates, device pixels), clipped to the root window, as an
    // opaque RGB32 image that owns its pixels (whatever the drawing clients left in the fourth
    // byte). A null image when nothing is left after clipping or the server refused.
    QImage grab(const QRect &rect, const BandSink &sink = {});
    // The whole root window.
    QImage grabRoot();
    // One screen: its geometry turned into device pixels of the root window; the image's
    // device pixel ratio is the screen's (also when the sink sees it).
    QImage grabScreen(const QScreen *screen, const BandSink &sink = {});

private:
    QImage grabAt(const QRect &rect, qreal ratio, const BandSink &sink);

    struct Private;
    std::unique_ptr<Private> d;
};

// The rectangle of a screen in device pixels of the root window.
QRect nativeScreenRect(const QScreen *screen);

} // namespace qv
