/*
 * Draws parts of a picture inside movable boxes: filtered copies seen through a mask and a round
 * lens at twice the size, plus a recorder box with only an outline and a halo. CanvasImages makes
 * the blurred and pixelated copies, in the background or on demand, and the boxes take their
 * picture through a constructor or setImage. A picture box keeps the picture's position in its own
 * space and shifts it against each move, so the picture stays fixed on the canvas unless
 * moveShapeOnly is set. Pictures run top down and layers bottom up, so painting converts rows both
 * when picking the source and when drawing it.
 */
#include "annotation/shapes/imageshapes.h"

#include "annotation/shapes/shapepaths.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/imaging/imagefilters.h"

#include <QPainter>
#include <QPointer>

#include <cmath>

namespace qv::shapes {

namespace {

// Compares the path's elements with those of a rectangle built from its bounds, so an ellipse
// fails. A rectangle traced in another order fails too and simply takes the general path clip.
bool isPlainRect(const QPainterPath &path)
{
    return path == rectPath(path.boundingRect());
}

QColor alpha(const QColor &c, qreal a)
{
    QColor out = c;
    out.setAlphaF(a);
    return out;
}

} // namespace

ImageLayer::ImageLayer(QGraphicsItem *parent)
    : ClickThroughLayer(parent)
{
    setFillColor(Qt::transparent);
}

// The scale is the number of picture pixels per unit; zero or a negative value falls back to 1,
// which keeps the divisions in imageSize and paintContents valid.
void ImageLayer::setImage(const QImage &image, qreal scale)
{
    m_image = image;
    m_scale = scale > 0 ? scale : 1;
    geometryChanged();
}

void ImageLayer::setZoom(qreal zoom)
{
    m_zoom = zoom > 0 ? zoom : 1;
    geometryChanged();
}

void ImageLayer::setNearest(bool on)
{
    m_nearest = on;
    update();
}

// Size in units before zoom: 400 pixels at scale 2 give 200 units, and a zoom of 2 later draws
// them over 400.
QSizeF ImageLayer::imageSize() const
{
    return QSizeF(m_image.width() / m_scale, m_image.height() / m_scale);
}

// No mask and an empty mask are opposites: without one the whole picture shows, while an empty
// path has empty bounds and hides it completely.
void ImageLayer::setMask(const std::optional<QPainterPath> &mask)
{
    geometryChanged();
    m_mask = mask;
}

QRectF ImageLayer::boundingRect() const
{
    // Only what the mask lets through is ever painted; the picture itself may be far larger.
    const QRectF picture(QPointF(0, 0), imageSize() * m_zoom);
    return m_mask ? (m_mask->boundingRect() & picture) : picture;
}

void ImageLayer::paintContents(QPainter *painter, const QRectF &exposed)
{
    if (m_image.isNull())
        return;
    const QSizeF size = imageSize() * m_zoom;
    QRectF area = QRectF(QPointF(0, 0), size) & exposed;
    if (m_mask)
        area &= m_mask->boundingRect();
    if (area.isEmpty())
        return;
    // Pixels of the picture per unit of this layer.
    const qreal k = m_scale / m_zoom;
    // Cuts the visible area out in pixels, with y counted from the top. For a 400 by 400 picture
    // at scale 2 and zoom 1, k is 2 and the layer is 200 high; an area of x 10 to 40, y 20 to 60
    // gives the source (20, 280) sized 60 by 80.
    const QRect source = QRectF(area.left() * k, (size.height() - area.bottom()) * k,
                                area.width() * k, area.height() * k)
                             .toAlignedRect()
        & m_image.rect();
    if (source.isEmpty())
        return;
    // The target is worked out from the rounded source rather than from the exposed area. Rounding
    // outward to whole pixels would otherwise stretch or shift the picture by a fraction of a
    // pixel between partial repaints.
    const QRectF target(source.x() / k, size.height() - (source.y() + source.height()) / k,
                        source.width() / k, source.height() / k);
    painter->save();
    if (m_mask) {
        if (isPlainRect(*m_mask))
            painter->setClipRect(m_mask->boundingRect(), Qt::IntersectClip);
        else
            painter->setClipPath(*m_mask, Qt::IntersectClip);
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform, !m_nearest);
    // The picture's rows run top down; this space runs bottom up.
    painter->translate(0, target.top() + target.bottom());
    // Together with the shift by top plus bottom this mirrors the target in place: for y 20 to 60,
    // a point at y goes to 80 - y, so the rectangle covers the same span with its rows reversed.
    painter->scale(1, -1);
    painter->drawImage(target, m_image, source);
    painter->restore();
}

ProcessedImageBox::ProcessedImageBox(const QString &name, const QImage &image, qreal scale,
                                     QGraphicsItem *parent)
    : AnnotationShape(parent)
    , m_scale(scale > 0 ? scale : 1)
    , m_image(image)
    , m_blurImage(new ImageLayer)
{
    setName(name);
    setLineCap(Qt::SquareCap);
    borderLayer()->setLineWidth(1);
    setShadowColor(Qt::transparent);
    giveAnchorsShadow(this);
    // Parenting hands the layer to the box, which deletes it along with itself. Stacking it before
    // the border keeps the border visible on top.
    m_blurImage->setParentItem(this);
    m_blurImage->stackBefore(borderLayer());
    m_blurImage->setImage(m_image, m_scale);
    // Nothing shows until a frame or a picture has been set and updateMask opens the mask.
    m_blurImage->setMask(QPainterPath());
}

void ProcessedImageBox::setCircular(bool circular)
{
    m_circular = circular;
    updateMask();
}

// The origin is the box's position on the canvas, so the picture's corner sits at minus that in
// the box's space. A box at (30, 40) holds its picture at (-30, -40), which puts the picture's
// corner on the canvas origin.
void ProcessedImageBox::setImage(const QImage &image, qreal scale, const QPointF &origin)
{
    m_image = image;
    m_scale = scale > 0 ? scale : 1;
    m_blurImage->setImage(m_image, m_scale);
    m_blurImage->setFrame(QRectF(-origin, m_blurImage->imageSize()));
    borderLayer()->setPath(rectPath(borderLayer()->bounds()));
    updateMask();
}

AnnotationShapeProperties ProcessedImageBox::properties() const
{
    AnnotationShapeProperties p = AnnotationShape::properties();
    p.circularBlur = m_circular;
    return p;
}

void ProcessedImageBox::setFrame(const QRectF &frame)
{
    const QRectF old = ShapeLayer::frame();
    const QRectF next = frame.normalized();
    if (!moveShapeOnly) {
        // The picture stays where it is on the canvas while the box's own space moves.
        const QRectF f = m_blurImage->frame();
        // Moving the box from x 30 to x 50 takes the picture from -30 to -50 in box space, still 0
        // on the canvas. The old frame must be read before the base call replaces it. With
        // moveShapeOnly set, the shift is left out and the picture travels with the box.
        m_blurImage->setFrame(QRectF(f.topLeft() + (old.topLeft() - next.topLeft()), f.size()));
    }
    AnnotationShape::setFrame(next);
    borderLayer()->setPath(rectPath(borderLayer()->bounds()));
    updateMask();
}

// Expresses the box's area in the picture layer's space, where the mask lives. With the picture at
// (-30, -40) and a box of 100 by 50, the mask covers (30, 40) sized 100 by 50. It has to run after
// each change of frame, picture or circular state.
void ProcessedImageBox::updateMask()
{
    const QPointF o = m_blurImage->frame().topLeft();
    const QRectF visible(-o, ShapeLayer::frame().size());
    if (visible.isEmpty()) {
        m_blurImage->setMask(QPainterPath());
        return;
    }
    m_blurImage->setMask(m_circular ? ellipsePath(visible) : rectPath(visible));
}

BlurAnnotation::BlurAnnotation(const QImage &image, qreal scale, QGraphicsItem *parent)
    : ProcessedImageBox(QStringLiteral("blur"), image, scale, parent)
{ }

std::optional<QImage> BlurAnnotation::blurredImage(const QImage &source)
{
    return qv::imaging::gaussianBlur(source, 12.5);
}

PixelateAnnotation::PixelateAnnotation(const QImage &image, qreal scale, QGraphicsItem *parent)
    : ProcessedImageBox(QStringLiteral("pixelate"), image, scale, parent)
{ }

std::optional<QImage> PixelateAnnotation::pixelatedImage(const QImage &source)
{
    if (source.isNull())
        return std::nullopt;
    // Cells and blocks start at the picture's bottom-left corner, the origin of canvas space.
    const QPoint origin(0, source.height());
    // Image rows count downward, so a picture 300 rows tall has its bottom-left corner at (0,
    // 300). Both filters get the same corner, and the second works on the result of the first.
    const std::optional<QImage> crystals = qv::imaging::crystallize(source, 10, origin);
    if (!crystals)
        return std::nullopt;
    return qv::imaging::pixellate(*crystals, 16, origin);
}

CanvasImages::CanvasImages(QObject *parent)
    : QObject(parent)
{ }

// Drops both cached copies at once and starts filtering the new source on a serial queue shared by
// all instances. The fields have no lock, so this object must be used on the main thread, where
// the results are stored too.
void CanvasImages::setSource(const QImage &source, qreal scale)
{
    m_source = source;
    m_scale = scale > 0 ? scale : 1;
    m_blurred = QImage();
    m_pixelated = QImage();
    // Raised even for a null source, so a job still running for the previous picture finds a
    // different number and its results are discarded.
    const int generation = ++m_generation;
    if (source.isNull())
        return;
    static const DispatchQueuePtr queue = DispatchQueue::serial(
        QStringLiteral("com.quorvella.Quorvella.AnnotationImageProcessing"));
    QPointer<CanvasImages> weak(this);
    // The job works on its own copy of the source and does not touch the object; the weak pointer
    // is tested only back on the main queue, since the object may be gone by then.
    queue->async([weak, source, generation] {
        const std::optional<QImage> blurred = BlurAnnotation::blurredImage(source);
        const std::optional<QImage> pixelated = PixelateAnnotation::pixelatedImage(source);
        DispatchQueue::main().async([weak, generation, blurred, pixelated] {
            if (!weak || weak->m_generation != generation)
                return;
            // A copy already made on demand by blurredImage or pixelateImage is kept, and the
            // background one is dropped without being counted.
            if (weak->m_blurred.isNull() && blurred) {
                weak->m_blurred = *blurred;
                ++weak->m_filterRuns;
            }
            if (weak->m_pixelated.isNull() && pixelated) {
                weak->m_pixelated = *pixelated;
                ++weak->m_filterRuns;
            }
            // Sent once for each job that is still current, even if a filter failed or both copies
            // were already there, so receivers must cope with null images.
            Q_EMIT weak->processed();
        });
    });
}

// Filters on the calling thread when the background job has not delivered yet, so an early call
// can block. A failed filter returns a null image and is tried again on the next call.
QImage CanvasImages::blurredImage()
{
    if (m_blurred.isNull() && !m_source.isNull()) {
        m_blurred = BlurAnnotation::blurredImage(m_source).value_or(QImage());
        ++m_filterRuns;
    }
    return m_blurred;
}

QImage CanvasImages::pixelateImage()
{
    if (m_pixelated.isNull() && !m_source.isNull()) {
        m_pixelated = PixelateAnnotation::pixelatedImage(m_source).value_or(QImage());
        ++m_filterRuns;
    }
    return m_pixelated;
}

MagnifyAnnotation::MagnifyAnnotation(const QImage &image, const QRectF &frame,
                                     const QPointF &origin, qreal scale, QGraphicsItem *parent)
    : AnnotationShape(parent)
    , m_scale(scale > 0 ? scale : 1)
    , m_image(image)
{
    setName(QStringLiteral("magnify"));
    setLineCap(Qt::SquareCap);
    borderLayer()->setLineWidth(0);
    setShadowColor(Qt::transparent);
    giveAnchorsShadow(this);
    // The base version is called on purpose: the lens's own setFrame would shift m_container,
    // which setImage only fills in on the next line.
    AnnotationShape::setFrame(frame);
    setImage(image, scale, origin);
}

QRectF MagnifyAnnotation::imageLayerFrame() const
{
    const QPointF o = m_container.topLeft();
    const QSizeF s = ShapeLayer::frame().size();
    return QRectF(o.x() - s.width() / 2, o.y() - s.height() / 2, m_container.width(),
                  m_container.height());
}

void MagnifyAnnotation::setImage(const QImage &image, qreal scale, const QPointF &origin)
{
    m_image = image;
    m_scale = scale > 0 ? scale : 1;
    // The picture's rectangle at normal size, in the lens's space; the doubling happens in
    // paintContents.
    m_container = QRectF(-origin, QSizeF(image.width() / m_scale, image.height() / m_scale));
    borderLayer()->setPath(rectPath(borderLayer()->bounds()));
    updateMagnifiedImage();
}

void MagnifyAnnotation::updateMagnifiedImage()
{
    update();
}

void MagnifyAnnotation::setColor(const QColor &color)
{
    m_color = color;
    m_ring = color;
    updateMagnifiedImage();
}

void MagnifyAnnotation::setLineWidth(qreal width)
{
    m_ringWidth = width;
    geometryChanged();
    updateMagnifiedImage();
}

AnnotationShapeProperties MagnifyAnnotation::properties() const
{
    AnnotationShapeProperties p = AnnotationShape::properties();
    p.color = Qt::black;
    p.lineWidth = m_ringWidth;
    return p;
}

// Builds a square from the longer side of the drag, with the starting point as a fixed corner.
// From (100, 100) to (60, 130) the side is 40 and the far corner (60, 140), giving (60, 100) sized
// 40 by 40. A zero distance counts as positive.
QRectF MagnifyAnnotation::frame(const QPointF &a, const QPointF &b)
{
    const QPointF d = b - a;
    const qreal s = std::max(std::abs(d.x()), std::abs(d.y()));
    const QPointF c(a.x() + (d.x() < 0 ? -s : s), a.y() + (d.y() < 0 ? -s : s));
    return QRectF(std::min(c.x(), a.x()), std::min(c.y(), a.y()), s, s);
}

void MagnifyAnnotation::setFrame(const QRectF &frame)
{
    const QRectF old = ShapeLayer::frame();
    const QRectF next = frame.normalized();
    // Shifting the container against the move changes which part of the picture lies under the
    // lens. With moveShapeOnly set it stays put, and the lens carries the same view along.
    if (!moveShapeOnly)
        m_container.translate(old.topLeft() - next.topLeft());
    AnnotationShape::setFrame(next);
    updateMagnifiedImage();
}

// Makes a lens of 200 by 200 centred on the press, or null without a picture. It has no parent, so
// the caller must place it in a scene or delete it.
MagnifyAnnotation *MagnifyAnnotation::atPress(const QImage &image, qreal scale,
                                              const QPointF &press, const QColor &color,
                                              qreal lineWidth)
{
    if (image.isNull())
        return nullptr;
    const QRectF frame(press, QSizeF(200, 200));
    auto *lens = new MagnifyAnnotation(image, frame, press, scale);
    lens->setColor(color);
    lens->resizeAnchor = Anchor::bottomRight;
    lens->setLineWidth(lineWidth);
    lens->setFrame(frame);
    lens->moveShapeOnly = false;
    // The flag must be off before this move. For a press at (300, 250) the container starts at
    // (-300, -250); moving the lens to (200, 150) makes it (-200, -150), so the pressed point
    // comes to lie under the centre.
    lens->setFrame(frame.translated(-100, -100));
    return lens;
}

void MagnifyAnnotation::paintContents(QPainter *painter, const QRectF &exposed)
{
    const QRectF b = bounds();
    if (b.isEmpty())
        return;
    const QRectF lens = b & exposed;
    if (!m_image.isNull() && !lens.isEmpty()) {
        // The magnified picture's bottom-left corner in the lens's space: twice the container's
        // origin, less half the lens, so the point under the centre lands on the centre.
        const QPointF o = m_container.topLeft() + imageLayerFrame().topLeft();
        // For that lens, o is (-500, -400). The pressed point sits at (600, 500) in the doubled
        // picture and lands at (100, 100), the centre of the lens. At scale 2, k is 1: one pixel
        // per unit.
        const qreal k = m_scale / 2; // pixels per unit of the lens at 2×
        const qreal h = m_container.height() * 2;
        const QRectF local = lens.translated(-o);
        const QRect source = QRectF(local.left() * k, (h - local.bottom()) * k, local.width() * k,
                                    local.height() * k)
                                 .toAlignedRect()
            & m_image.rect();
        if (!source.isEmpty()) {
            const QRectF target(o.x() + source.x() / k,
                                o.y() + h - (source.y() + source.height()) / k, source.width() / k,
                                source.height() / k);
            painter->save();
            painter->setClipPath(ellipsePath(b), Qt::IntersectClip);
            // Nearest-pixel drawing keeps the enlarged pixels as sharp squares.
            painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
            painter->translate(0, target.top() + target.bottom());
            painter->scale(1, -1);
            painter->drawImage(target, m_image, source);
            painter->restore();
        }
    }
    // The ring lies wholly inside the lens's edge.
    const qreal half = m_ringWidth / 2;
    // A stroke spreads evenly to both sides of its path, so the path moves in by half the width: a
    // ring of width 4 runs 2 inside the edge and covers 0 to 4.
    const QPainterPath ring = ellipsePath(b.adjusted(half, half, -half, -half));
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    QPen shadowPen(alpha(Qt::black, 0.4), m_ringWidth);
    painter->translate(1.5, -1.5);
    // Stroked before the ring so the ring covers it; the offset points right and down, as y grows
    // upward here.
    painter->strokePath(ring, shadowPen);
    painter->translate(-1.5, 1.5);
    painter->strokePath(ring, QPen(m_ring, m_ringWidth));
    painter->restore();
}

BlurRecorderAnnotation::BlurRecorderAnnotation(QGraphicsItem *parent)
    : AnnotationShape(parent)
    , m_dottedLineLayer(new ClickThroughLayer)
    , m_blurShadowLayer(new ClickThroughLayer)
{
    setName(QStringLiteral("filledSquare"));
    setLineCap(Qt::SquareCap);
    borderLayer()->setLineWidth(0);
    setShadowColor(Qt::transparent);
    m_blurShadowLayer->setFillColor(Qt::transparent);
    m_blurShadowLayer->setStrokeColor(Qt::transparent);
    m_blurShadowLayer->setLineWidth(7);
    m_dottedLineLayer->setParentItem(this);
    // The order from the bottom is halo, dashed line, handles, so the handles are never covered by
    // the outline.
    m_dottedLineLayer->stackBefore(anchorsLayer());
    m_blurShadowLayer->setParentItem(this);
    m_blurShadowLayer->stackBefore(m_dottedLineLayer);
}

void BlurRecorderAnnotation::setRecordingStarted(bool started)
{
    m_recordingStarted = started;
    m_dottedLineLayer->setHidden(started);
    m_blurShadowLayer->setHidden(started);
}

// The base call comes first because updateOutline asks isSelected() for the new state. Deselecting
// therefore turns the outline solid.
void BlurRecorderAnnotation::setSelected(bool selected)
{
    AnnotationShape::setSelected(selected);
    updateOutline(false);
}

// The colour is only remembered; stroke and background stay transparent, so the box does not cover
// what it marks.
void BlurRecorderAnnotation::setColor(const QColor &color)
{
    m_color = color;
    setStrokeColor(Qt::transparent);
    setBackgroundColor(Qt::transparent);
}

// A new frame always gives a dashed outline, even on an unselected box, until the next setSelected
// call decides again.
void BlurRecorderAnnotation::setFrame(const QRectF &frame)
{
    AnnotationShape::setFrame(frame);
    updateOutline(true);
    borderLayer()->setPath(rectPath(borderLayer()->bounds()));
}

void BlurRecorderAnnotation::updateOutline(bool dashed)
{
    const QRectF b = bounds();
    m_dottedLineLayer->setFrame(b);
    m_dottedLineLayer->setPath(closedRect(m_dottedLineLayer->bounds()));
    m_dottedLineLayer->setStrokeColor(Qt::white);
    m_dottedLineLayer->setLineWidth(1);
    m_dottedLineLayer->setFillColor(Qt::transparent);
    if (dashed || isSelected())
        m_dottedLineLayer->setLineDashPattern({3, 3});
    else
        m_dottedLineLayer->setLineDashPattern({});
    // The halo: a faint dark band from just inside the outline to six and a half points out.
    m_blurShadowLayer->setFrame(b);
    // The path runs 3 outside the box and the stroke of 7 reaches 3.5 to each side, hence from 0.5
    // inside to 6.5 outside.
    m_blurShadowLayer->setPath(closedRect(m_blurShadowLayer->bounds().adjusted(-3, -3, 3, 3)));
    m_blurShadowLayer->setStrokeColor(alpha(Qt::black, 0.06));
}

} // namespace qv::shapes
