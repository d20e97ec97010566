/*
 * Stitches the frames of a scrolled page into one tall image and keeps a narrow preview of it. The
 * constructor makes the first frame both the reference and the first held strip; addFrame
 * registers later frames against the reference, and a large enough offset turns the new rows into
 * a strip and the frame into the next reference. finalImage adds rows not yet cut, then the
 * footer. Offsets are in points, strips in frame pixels and the preview in its own pixels, so
 * lengths are converted between them. The private helpers take no lock and rely on their caller.
 */
#include "capture/scrolling/scrollingcapture.h"

#include "core/log.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

double pointHeight(const QImage &image)
{
    return image.height() / std::max<qreal>(image.devicePixelRatio(), 1e-6);
}

} // namespace

// The ratio r of frame to screen height sets the divisor: 0.9 gives 2, 0.5 gives 4.46 and so 5,
// and 0.25 or less gives 6. A low area is thus cut after a smaller share of its height. An unknown
// screen height counts as r = 0.
int ScrollingCapture::frameChangeValue(double frameHeight, double screenHeight)
{
    constexpr double maxValue = 6.0;
    constexpr double minValue = 2.0;
    const double r = screenHeight > 0 ? frameHeight / screenHeight : 0;
    return int(std::ceil(std::min(maxValue, minValue + (maxValue - minValue) * (0.9 - r) / 0.65)));
}

// Truncation maps the divisors 2, 3, 4, 5 and 6 to 3, 2, 2, 1 and 1 lines.
int ScrollingCapture::speedFor(int frameChangeValue)
{
    return int((6.0 - frameChangeValue) / (6.0 - 2.0) * 2 + 1);
}

ScrollingCapture::ScrollingCapture(const QImage &referenceImage, QString outputPath,
                                   qreal screenScale, QSizeF screenSize)
    : m_referenceImage(referenceImage)
    , m_outputPath(std::move(outputPath))
    , m_screenScale(screenScale)
    , m_screenSize(screenSize)
{
    m_registration.previousTranslationYAxis = 0;
    m_nextFrameChangeValue = frameChangeValue(pointHeight(referenceImage), screenSize.height());
    m_newImages.append(referenceImage);
    m_resizedReferenceImage = registrationCopy(referenceImage);
    if (!m_resizedReferenceImage.isNull()) {
        // Kept in points at full size, whereas m_preview is scaled down: an 800 point wide frame
        // gives k = 0.45 and a preview 360 pixels wide.
        m_previewHeight = m_resizedReferenceImage.height();
        const qreal k = std::min<qreal>(1.0, qreal(previewWidth) / m_resizedReferenceImage.width());
        m_preview = k < 1.0 ? m_resizedReferenceImage.scaledToWidth(
                        std::max(1, int(std::lround(m_resizedReferenceImage.width() * k))),
                        Qt::SmoothTransformation)
                            : m_resizedReferenceImage;
    }
}

QImage ScrollingCapture::registrationCopy(const QImage &frame) const
{
    if (frame.isNull())
        return {};
    const qreal dpr = frame.devicePixelRatio();
    if (std::abs(dpr - 1.0) < 1e-6)
        return frame;
    const QSize points(std::max(1, int(std::lround(frame.width() / dpr))),
                       std::max(1, int(std::lround(frame.height() / dpr))));
    QImage copy = frame.scaled(points, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // With a ratio of 1, height() of the copy is a height in points, which the registration code
    // relies on.
    copy.setDevicePixelRatio(1.0);
    return copy;
}

QImage ScrollingCapture::bottomStrip(const QImage &frame, double points, double above) const
{
    const qreal dpr = frame.devicePixelRatio();
    // At a ratio of 2, 100 points above a 40 point footer in a 1200 pixel frame are rows 920 to
    // 1119. The clamps keep the strip inside the frame.
    const int below = std::clamp(int(std::lround(above * dpr)), 0, frame.height());
    const int rows = std::clamp(int(std::lround(points * dpr)), 0, frame.height() - below);
    QImage strip = frame.copy(0, frame.height() - below - rows, frame.width(), rows);
    strip.setDevicePixelRatio(dpr);
    return strip;
}

void ScrollingCapture::settleFooter(double points)
{
    if (m_footer)
        return;
    // A footer of 0 is settled too, so a later frame cannot bring in a footer that the strips
    // already held were cut without.
    m_footer = points;
    // Before the first cut the first frame is the one image held, whole.
    if (points > 0 && m_newImages.size() == 1) {
        const QImage &first = m_newImages.first();
        m_newImages.first() = bottomStrip(first, pointHeight(first) - points, points);
    }
}

QImage ScrollingCapture::withFooter(const QImage &image) const
{
    if (!m_footer || *m_footer <= 0)
        return image;
    return mergeImages({image, bottomStrip(m_floatingImage, *m_footer)});
}

void ScrollingCapture::addFrame(const QImage &frame)
{
    std::vector<AutoScrollMessageType> messages;
    std::optional<QImage> preview;
    {
        std::lock_guard lock(m_queue);
        ++m_registeredFrames;
        // The frame the last one was, given again when no new one has come: the page has
        // stopped, whatever its registration said. No rows are cut for it.
        const bool unchanged = !m_floatingImage.isNull() && frame == m_floatingImage;
        m_floatingImage = frame;
        if (unchanged)
            messages.push_back(AutoScrollMessageType::scrollingFinished);
        else
            registerFrame(frame, messages, preview);
    }
    // Sent after the lock is released: the mutex is not recursive, so a callback that asks for
    // floatingImage() would otherwise deadlock.
    if (sendNewMessage) {
        for (AutoScrollMessageType m : messages)
            sendNewMessage(m);
    }
    if (preview && onFinish)
        onFinish(*preview);
}

void ScrollingCapture::registerFrame(const QImage &frame,
                                     std::vector<AutoScrollMessageType> &messages,
                                     std::optional<QImage> &preview)
{
    const QImage target = registrationCopy(frame);
    if (m_resizedReferenceImage.isNull() || target.isNull() || m_preview.isNull()) {
        Logger::log(QStringLiteral("shouldn't happen. check again"), LogType::Error);
        return;
    }
    m_floatingCopy = target;
    // A frame 600 points high gives -240: moving more than 240 points since the previous frame
    // counts as too fast.
    if (target.height() > 10)
        m_registration.movementThreshold = -(target.height() / 2.5);
    const std::optional<qv::imaging::Translation> answer
        = qv::imaging::registerTranslation(m_resizedReferenceImage, target);
    const ImageRegistration::Result result
        = m_registration.evaluate(answer, target.height(), m_previewHeight);

    if (result.failed && !result.noMovement) {
        // Not reset afterwards, so scrollGently is no longer sent once a warning has been given.
        m_shownWarning = true;
        messages.push_back(AutoScrollMessageType::showWarning);
    } else {
        if (result.tooFast && !m_shownWarning)
            messages.push_back(AutoScrollMessageType::scrollGently);
        // Standing still means the end only after a first cut has set m_hasMoved; before that the
        // user may simply not have started scrolling.
        messages.push_back(result.noMovement && m_hasMoved
                               ? AutoScrollMessageType::scrollingFinished
                               : AutoScrollMessageType::workingOK);
        if (result.transform) {
            // Must come before appendImage, which sets the flag again when this very frame
            // completes a merge.
            m_noNeedToDoMore = false;
            m_translationTransform = result.transform;
            const double d = std::abs(result.transform->ty);
            const double frameHeight = target.height();
            // With 600 points and a divisor of 5, a cut needs more than 120 points. Smaller
            // offsets keep growing against the same reference.
            if (d > frameHeight / m_nextFrameChangeValue) {
                m_hasMoved = true;
                // Must run before the next line, which reads m_footer. The strip is the d points
                // just above the footer, as those are the rows that scrolled into view.
                settleFooter(result.transform->fixedBottom);
                appendImage(bottomStrip(frame, std::min(d, frameHeight - *m_footer), *m_footer));
                // The next offset is measured from this frame, so the remembered one starts again
                // at 0 together with the change of reference.
                m_registration.previousTranslationYAxis = 0;
                m_referenceImage = frame;
                m_resizedReferenceImage = target;
            }
            if (d > 10 && result.composite) {
                placeInPreview(target, *result.composite);
                preview = m_preview;
            }
        }
    }
}

void ScrollingCapture::placeInPreview(const QImage &frameCopy,
                                      const ImageRegistration::Placement &placement)
{
    const qreal k = qreal(m_preview.width()) / frameCopy.width();
    const int height = std::max(m_preview.height(), int(std::lround(placement.previewHeight * k)));
    QImage grown(m_preview.width(), height, QImage::Format_RGB32);
    grown.fill(Qt::white);
    QPainter p(&grown);
    p.drawImage(0, 0, m_preview);
    const QRectF target(0, placement.frameTop * k, m_preview.width(), frameCopy.height() * k);
    // Only what the preview lacks is drawn, as the result takes only the new rows: the frame's
    // top (a header that stays there) would otherwise come again with every frame. The rows of
    // a footer that stays at the area's bottom are drawn over, as the page goes on below them.
    const qreal footer = m_footer ? *m_footer * k : 0;
    // For k = 0.45, a 270 pixel preview and a frame whose top is at 45, drawing starts at 270, or
    // at 252 with a 40 point footer.
    const qreal shownTo = std::max(target.top(), m_preview.height() - footer);
    p.setClipRect(QRectF(0, shownTo, m_preview.width(), height - shownTo));
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, frameCopy);
    p.end();
    m_preview = grown;
    m_previewHeight = placement.previewHeight;
}

void ScrollingCapture::appendImage(const QImage &image)
{
    m_newImages.append(image);
    if (m_newImages.size() == maxHeldImages) {
        const QImage merged = mergeImages(m_newImages);
        if (m_newImages.size() == maxHeldImages) {
            // The merged image takes the first place, so five more strips lead to the next merge.
            // The flag tells finalImage that this image already reaches the latest cut.
            m_newImages = {merged};
            m_noNeedToDoMore = true;
        }
    }
}

QImage ScrollingCapture::mergeImages(const QList<QImage> &images) const
{
    int width = 0;
    int height = 0;
    bool sameWidth = true;
    qreal dpr = m_screenScale > 0 ? m_screenScale : 1.0;
    for (const QImage &image : images) {
        if (width && image.width() != width)
            sameWidth = false;
        width = std::max(width, image.width());
        height += image.height();
        dpr = image.devicePixelRatio();
    }
    if (width <= 0 || height <= 0)
        return {};
    // Narrower images leave the right side transparent.
    QImage canvas(width, height,
                  sameWidth ? QImage::Format_RGB32 : QImage::Format_ARGB32_Premultiplied);
    // Images of equal width cover every pixel of the canvas, so only unequal widths need it
    // cleared first.
    if (!sameWidth)
        canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    int y = 0;
    for (const QImage &image : images) {
        QImage unscaled = image;
        // Positions here are in pixels; with its own ratio of 2 an image would be painted at half
        // size and leave gaps.
        unscaled.setDevicePixelRatio(1.0);
        p.drawImage(0, y, unscaled);
        y += image.height();
    }
    p.end();
    canvas.setDevicePixelRatio(dpr);
    return canvas;
}

std::optional<QImage> ScrollingCapture::finalImage()
{
    std::lock_guard lock(m_queue);
    // Nothing has been registered as moving since the last merge, so the merged image only lacks
    // the footer.
    if (m_noNeedToDoMore && !m_newImages.isEmpty())
        return withFooter(m_newImages.last());
    if (m_floatingImage.isNull() || m_newImages.isEmpty())
        return std::nullopt;
    const double t = m_registration.previousTranslationYAxis;
    const double limit = pointHeight(m_floatingImage) / m_nextFrameChangeValue;
    // An accepted frame with such an offset would have been cut and the offset set to 0, so this
    // one comes from a rejected frame and its rows are not used.
    if (m_newImages.size() == 1 && t > limit)
        return withFooter(m_newImages.first());
    // A movement of exactly the cut limit was not cut either: it is kept too.
    if (t > 0 && m_translationTransform && m_translationTransform->ty < 0 && t <= limit) {
        // When the capture ends before any cut, the footer is settled here, which also takes it
        // off the first frame.
        settleFooter(m_translationTransform->fixedBottom);
        m_newImages.append(bottomStrip(m_floatingImage, t, *m_footer));
    }
    // The remaining rows are now held as a strip; without this a second call would append them
    // again.
    m_registration.previousTranslationYAxis = 0;
    // The footer goes into a copy of the list, so it does not end up among the held strips.
    QList<QImage> images = m_newImages;
    if (m_footer && *m_footer > 0)
        images.append(bottomStrip(m_floatingImage, *m_footer));
    return mergeImages(images);
}

void ScrollingCapture::publishPreview()
{
    QImage preview;
    {
        std::lock_guard lock(m_queue);
        preview = m_preview;
    }
    if (!preview.isNull() && onFinish)
        onFinish(preview);
}

int ScrollingCapture::scrollSpeed() const
{
    // Needs no lock, as the divisor is set only in the constructor.
    return speedFor(m_nextFrameChangeValue);
}

QImage ScrollingCapture::floatingImage() const
{
    std::lock_guard lock(m_queue);
    return m_floatingImage;
}

int ScrollingCapture::heldImages() const
{
    std::lock_guard lock(m_queue);
    // Falls back to 1 after a merge, so it does not count the cuts made.
    return int(m_newImages.size());
}

int ScrollingCapture::registeredFrames() const
{
    std::lock_guard lock(m_queue);
    // Repeated identical frames are counted too, though they skip registration.
    return m_registeredFrames;
}
