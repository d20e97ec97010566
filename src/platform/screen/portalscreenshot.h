#pragma once

// A frozen picture of the whole desktop through the Screenshot portal, the only road to other
// programs' pixels in a Wayland session. The portal is asked not to show a dialog; a portal that
// cannot do without one (it answers with a failure) is asked again with its own picker. The
// portal writes the picture to a file whose name it may reuse for the next request, so the
// picture is read into memory as soon as the answer comes.

#include <QImage>
#include <QRect>
#include <QString>

#include <functional>

namespace qv {

struct PortalScreenshotResult
{
    QImage image; // RGB32; null on failure
    bool cancelled = false; // the user dismissed the portal's dialog
    QString error; // a text for the user when the image is null
    // Where the time went: from the request to the portal's answer (the desktop's part: it
    // takes the picture and writes it to a file), and reading that file (ours).
    double portalMs = 0;
    double readMs = 0;
};

// Asks for the picture; `done` runs once on the calling thread.
void takePortalScreenshot(std::function<void(const PortalScreenshotResult &)> done);

// The part of a desktop picture that shows one screen: the desktop picture covers the union of
// all screens (`desktop`, in the same units as `screen`), scaled to the picture's pixels.
QImage cropToScreen(const QImage &desktopImage, const QRect &desktop, const QRect &screen);

// The part of a desktop picture that shows `area` (desktop coordinates, the union of the
// application's screens being the whole picture), at `ratio` pixels per unit as a grab of the
// area would be, with that device pixel ratio. Null when the area lies outside every screen.
QImage desktopPictureArea(const QImage &desktopImage, const QRect &area, qreal ratio);

} // namespace qv
