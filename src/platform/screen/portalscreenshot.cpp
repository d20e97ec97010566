/*
 * Gets a picture of the desktop from the portal and cuts areas out of it. A request goes out
 * asynchronously, and its answer is turned into one result: an image, a cancellation or an error
 * text. A silent request that is refused is sent once more as an interactive one. The two cutting
 * functions keep no state and work on a picture already in memory, the second building on the
 * first and adding the scale.
 */
#include "platform/screen/portalscreenshot.h"

#include "platform/screen/portalrequest.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageReader>
#include <QScreen>
#include <QUrl>

namespace qv {

namespace {

const QString screenshotInterface = QStringLiteral("org.freedesktop.portal.Screenshot");

// Calls itself at most once: only a silent request repeats, and it repeats as an interactive one,
// whose refusal is final.
void request(bool interactive, std::function<void(const PortalScreenshotResult &)> done)
{
    QVariantMap options;
    options.insert(QStringLiteral("interactive"), interactive);
    options.insert(QStringLiteral("modal"), false);
    // Copied into the callback below, so a repeated request starts its own clock and portalMs
    // leaves out the refused first round.
    QElapsedTimer asked;
    asked.start();
    PortalRequest::call(
        screenshotInterface, QStringLiteral("Screenshot"), {QString()}, options,
        [interactive, done, asked](uint response, const QVariantMap &results,
                                   const QString &error) {
            PortalScreenshotResult result;
            result.portalMs = double(asked.nsecsElapsed()) / 1e6;
            QElapsedTimer reading;
            reading.start();
            if (!error.isEmpty()) {
                result.error = error;
            } else if (response == PortalRequest::cancelled) {
                result.cancelled = true;
                result.error = QStringLiteral("The screenshot was cancelled.");
            } else if (response != PortalRequest::success) {
                if (!interactive) {
                    // This desktop only gives pictures through its own dialog.
                    request(true, done);
                    // Leaves without calling done, since the repeated request now reports the
                    // result; calling it here too would answer the caller twice.
                    return;
                }
                result.error = QStringLiteral("The desktop refused to take a screenshot.");
            } else {
                // A missing or non-local address gives an empty path, which ends in the same error
                // as an unreadable file.
                const QUrl uri(results.value(QStringLiteral("uri")).toString());
                const QString path = uri.isLocalFile() ? uri.toLocalFile() : QString();
                QImageReader reader(path);
                QImage image = path.isEmpty() ? QImage() : reader.read();
                if (image.isNull())
                    result.error = QStringLiteral("The desktop's screenshot could not be read.");
                else
                    result.image = image.convertToFormat(QImage::Format_RGB32);
            }
            result.readMs = double(reading.nsecsElapsed()) / 1e6;
            done(result);
        });
}

} // namespace

void takePortalScreenshot(std::function<void(const PortalScreenshotResult &)> done)
{
    request(false, std::move(done));
}

QImage cropToScreen(const QImage &desktopImage, const QRect &desktop, const QRect &screen)
{
    if (desktopImage.isNull() || desktop.isEmpty())
        return {};
    const QRect part = screen.intersected(desktop);
    if (part.isEmpty())
        return {};
    if (part == desktop)
        return desktopImage;
    // The scale comes from the picture itself: 7680x2160 pixels for a 3840x1080 desktop give 2
    // both ways, so a screen at (1920, 0) sized 1920x1080 is cut at (3840, 0) sized 3840x2160.
    const double sx = double(desktopImage.width()) / desktop.width();
    const double sy = double(desktopImage.height()) / desktop.height();
    const QRect pixels(qRound((part.x() - desktop.x()) * sx), qRound((part.y() - desktop.y()) * sy),
                       qRound(part.width() * sx), qRound(part.height() * sy));
    // Rounding position and size separately can reach a pixel past the edge, and copy() would fill
    // that with blank pixels.
    return desktopImage.copy(pixels.intersected(desktopImage.rect()));
}

QImage desktopPictureArea(const QImage &desktopImage, const QRect &area, qreal ratio)
{
    QRect desktop;
    for (const QScreen *screen : QGuiApplication::screens())
        desktop = desktop.united(screen->geometry());
    QImage part = cropToScreen(desktopImage, desktop, area);
    if (part.isNull())
        return {};
    // Measured after clipping to the desktop, as the cut part was; the full area would stretch a
    // part that hangs over the edge.
    const QRect inside = area.intersected(desktop);
    const QSize pixels(qRound(inside.width() * ratio), qRound(inside.height() * ratio));
    // A 100x50 area at ratio 1.5 must be 150x75; cut as 200x100 from a picture with 2 pixels per
    // unit, it is scaled down.
    if (part.size() != pixels)
        part = part.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    part.setDevicePixelRatio(ratio);
    return part;
}

} // namespace qv
