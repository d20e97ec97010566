// Auto-balance: the working picture is cut to the part that leaves an even margin of the
// screenshot's uniform border on every side; switching it off brings the whole picture back. The
// cut is found off the main thread and kept until the picture changes; shapes stay on the
// content they mark.

#include "annotation/editor/annotationview.h"
#include "platform/dispatch/dispatchqueue.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace qv::editor {

namespace {

QRectF wholeOf(const QImage &image)
{
    return QRectF(QPointF(0, 0), image.deviceIndependentSize());
}

// The balanced rectangle of a picture drawn at one pixel per point or more.
QRectF findBalanced(const QImage &image)
{
    const QRectF whole = wholeOf(image);
    const int pw = image.width();
    const int ph = image.height();
    if (pw < 1 || ph < 1)
        return whole;
    const QImage px = image.convertToFormat(QImage::Format_ARGB32);
    const QRgb ref = px.pixel(0, 0);
    if (px.pixel(0, ph - 1) != ref || px.pixel(pw - 1, 0) != ref)
        return whole;
    const auto rowUniform = [&](int y) {
        const auto *line = reinterpret_cast<const QRgb *>(px.constScanLine(y));
        return std::all_of(line, line + pw, [ref](QRgb c) { return c == ref; });
    };
    const auto columnUniform = [&](int x) {
        for (int y = 0; y < ph; ++y) {
            if (px.pixel(x, y) != ref)
                return false;
        }
        return true;
    };
    int top = 0;
    while (top < ph && rowUniform(top))
        ++top;
    int bottom = 0;
    while (bottom < ph && rowUniform(ph - 1 - bottom))
        ++bottom;
    int left = 0;
    while (left < pw && columnUniform(left))
        ++left;
    int right = 0;
    while (right < pw && columnUniform(pw - 1 - right))
        ++right;
    const qreal w = whole.width();
    const qreal h = whole.height();
    const qreal t = std::trunc(top * h / ph);
    const qreal b = std::trunc(bottom * h / ph);
    const qreal l = std::trunc(left * w / pw);
    const qreal r = std::trunc(right * w / pw);
    qreal x = std::max(qreal(0), l - r);
    qreal width = w - std::abs(l - r);
    qreal y = std::max(qreal(0), t - b);
    qreal height = h - std::abs(t - b);
    const qreal mh = std::min(l, r);
    const qreal mv = std::min(t, b);
    // Every side keeps the narrowest of the four borders.
    if (mh < mv) {
        y += mv - mh;
        height -= 2 * (mv - mh);
    } else {
        x += mh - mv;
        width -= 2 * (mh - mv);
    }
    // A picture of one colour throughout has no content to balance.
    if (width <= 0 || height <= 0)
        return whole;
    return QRectF(x, y, width, height);
}

} // namespace

QRectF AnnotationView::balancedContentRect(const QImage &image)
{
    const QRectF whole = wholeOf(image);
    const qreal longer = std::max(whole.width(), whole.height());
    if (image.isNull() || longer <= 512)
        return image.isNull() ? whole : findBalanced(image);
    // Large pictures are measured on a copy of at most 512 points a side.
    const qreal c = 512 / longer;
    const QSize small(std::max(1, int(std::floor(c * whole.width()))),
                      std::max(1, int(std::floor(c * whole.height()))));
    QImage copy = image.scaled(small, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    copy.setDevicePixelRatio(1);
    const QRectF r = findBalanced(copy);
    return QRectF(r.x() / c, r.y() / c, r.width() / c, r.height() / c);
}

void AnnotationView::resetAutoBalance()
{
    ++m_autoBalanceGeneration;
    autoBalanceImage.reset();
    croppingRect.reset();
    // The picture now installed is the whole one.
    m_balanced = false;
    m_balanceSource.reset();
    if (autoBalance)
        updateAutoBalance(true);
}

void AnnotationView::updateAutoBalance(bool recompute)
{
    if (!originalImage)
        return;
    QPointer<AnnotationView> weak(this);
    if (!recompute) {
        const int g = ++m_autoBalanceGeneration;
        QTimer::singleShot(0, this, [weak, g] {
            if (!weak || weak->m_autoBalanceGeneration != g || !weak->m_balanced)
                return;
            const QImage whole = weak->m_balanceSource.value_or(*weak->originalImage);
            weak->setWorkingImage(whole, false, weak->croppingRect.value_or(QRectF()));
        });
        return;
    }
    const int g = m_autoBalanceGeneration;
    if (autoBalanceImage && croppingRect) {
        QTimer::singleShot(0, this, [weak, g] {
            if (weak)
                weak->applyAutoBalance(g);
        });
        return;
    }
    const QImage original = m_balanced && m_balanceSource ? *m_balanceSource : *originalImage;
    const qreal scale = imageScale > 0 ? imageScale : std::max(original.devicePixelRatio(), 0.0001);
    static const DispatchQueuePtr queue
        = DispatchQueue::serial(QStringLiteral("com.quorvella.Quorvella.AnnotationAutoBalance"));
    queue->async([weak, g, original, scale] {
        const QRectF r = balancedContentRect(original);
        const QRect pixels
            = QRectF(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale)
                  .toRect()
                  .intersected(original.rect());
        std::optional<QImage> trimmed;
        if (!pixels.isEmpty()) {
            trimmed = original.copy(pixels);
            trimmed->setDevicePixelRatio(original.devicePixelRatio());
        }
        DispatchQueue::main().async([weak, g, r, trimmed] {
            if (!weak || weak->m_autoBalanceGeneration != g)
                return;
            weak->croppingRect = r;
            weak->autoBalanceImage = trimmed;
            weak->applyAutoBalance(g);
        });
    });
}

void AnnotationView::applyAutoBalance(int generation)
{
    if (generation != m_autoBalanceGeneration || !autoBalance || !autoBalanceImage || !croppingRect
        || !originalImage)
        return;
    const QImage source = m_balanced && m_balanceSource ? *m_balanceSource : *originalImage;
    // Nothing to trim, or already trimmed.
    if (autoBalanceImage->size() == source.size() || m_balanced)
        return;
    setWorkingImage(*autoBalanceImage, true, *croppingRect);
}

void AnnotationView::setWorkingImage(const QImage &image, bool balanced, const QRectF &content)
{
    zoom = 100;
    applyZoom();
    imageScale = 0;
    if (balanced && !m_balanced)
        m_balanceSource = originalImage;
    const QSizeF oldSize = m_image ? m_image->deviceIndependentSize() : QSizeF();
    const QPointF before = m_imgLayer ? m_imgLayer->mapToItem(m_mainLayer, QPointF()) : QPointF();
    ++m_followSuppressed;
    const bool reduced = documentToOriginalScale > 1.001;
    if (reduced) {
        // The export draws the full picture: it becomes the trimmed (or whole) one.
        originalImage = image;
        unCroppedImage = image;
        setDocumentImage(image);
    } else {
        setImage(image);
    }
    --m_followSuppressed;
    m_balanced = balanced;
    if (!balanced)
        m_balanceSource.reset();
    const QSizeF newSize = m_image ? m_image->deviceIndependentSize() : QSizeF();
    const QPointF after = m_imgLayer ? m_imgLayer->mapToItem(m_mainLayer, QPointF()) : QPointF();
    // The cut in working points; the layers are y-up with the picture's origin at its bottom-left.
    const qreal k = reduced ? documentToOriginalScale : 1;
    const QRectF r(content.x() / k, content.y() / k, content.width() / k, content.height() / k);
    const qreal dh = newSize.height() - oldSize.height();
    const QPointF offset = balanced ? QPointF(-r.x(), dh + r.y()) : QPointF(r.x(), dh - r.y());
    shiftShapes(after - before + offset);
    layoutFocusOverlay();
}

} // namespace qv::editor
