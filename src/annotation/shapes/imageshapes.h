#pragma once

// Shapes that show a picture rather than draw a stroke: the blur and pixelation boxes (each a
// window onto one processed copy of the whole canvas picture), the magnifier (a 2× lens onto the
// picture) and the recording blur box (only the outline of a rectangle that the recording
// blurs). None of them filters anything while it is drawn or moved: the picture stays where it
// is on the canvas and the shape only changes which part of it shows.

#include "annotation/shapes/annotationshape.h"

#include <QImage>
#include <QObject>

namespace qv::shapes {

// A picture laid out in the layer's y-up space: `zoom` × its point size (pixels ÷ `scale`),
// anchored at the layer's bottom-left corner, clipped to an optional mask path. It paints only
// the part of the picture the mask lets through, and never takes a hit.
class ImageLayer : public ClickThroughLayer
{
    Q_OBJECT

public:
    explicit ImageLayer(QGraphicsItem *parent = nullptr);

    const QImage &image() const { return m_image; }
    void setImage(const QImage &image, qreal scale);
    qreal scale() const { return m_scale; }
    qreal zoom() const { return m_zoom; }
    void setZoom(qreal zoom);
    // Nearest-neighbour sampling (hard-edged pixels) instead of smooth scaling.
    bool nearest() const { return m_nearest; }
    void setNearest(bool on);
    // The picture's size in points at zoom 1.
    QSizeF imageSize() const;

    const std::optional<QPainterPath> &mask() const { return m_mask; }
    void setMask(const std::optional<QPainterPath> &mask);

    QRectF boundingRect() const override;

protected:
    void paintContents(QPainter *painter, const QRectF &exposed) override;

private:
    QImage m_image;
    qreal m_scale = 1;
    qreal m_zoom = 1;
    bool m_nearest = false;
    std::optional<QPainterPath> m_mask;
};

// The blur and pixelation boxes share everything but their name and picture.
class ProcessedImageBox : public AnnotationShape
{
    Q_OBJECT

public:
    // Pixels of the processed picture per canvas point.
    qreal scale() const { return m_scale; }
    const QImage &image() const { return m_image; }
    ImageLayer *blurImage() const { return m_blurImage; }
    // The visible region is the ellipse inside the frame rather than the frame.
    bool isCircular() const { return m_circular; }
    void setCircular(bool circular);
    // While set, a frame change carries the picture along with the box.
    bool moveShapeOnly = false;

    // A new picture at `scale` pixels per point; `origin` is the box's frame origin in the
    // coordinates of the canvas picture.
    void setImage(const QImage &image, qreal scale, const QPointF &origin);

    std::vector<AnchorSet> anchorSets() const override { return cornerAnchorSets(); }
    AnnotationShapeProperties properties() const override;
    void setFrame(const QRectF &frame) override;

protected:
    ProcessedImageBox(const QString &name, const QImage &image, qreal scale, QGraphicsItem *parent);

private:
    void updateMask();

    qreal m_scale;
    QImage m_image;
    ImageLayer *m_blurImage;
    bool m_circular = false;
};

class BlurAnnotation : public ProcessedImageBox
{
    Q_OBJECT

public:
    BlurAnnotation(const QImage &image, qreal scale, QGraphicsItem *parent = nullptr);

    // The canvas picture blurred (a radius of 12.5 pixels), exactly the picture's size; none for
    // no picture.
    static std::optional<QImage> blurredImage(const QImage &source);
};

class PixelateAnnotation : public ProcessedImageBox
{
    Q_OBJECT

public:
    PixelateAnnotation(const QImage &image, qreal scale, QGraphicsItem *parent = nullptr);

    // The canvas picture crystallised (cells of radius 10 pixels) and then pixellated in blocks
    // of 16 pixels aligned at the picture's bottom-left corner; none for no picture.
    static std::optional<QImage> pixelatedImage(const QImage &source);
};

// The processed pictures of one canvas picture, made once per picture on the image-processing
// queue and kept until the picture changes. A box asks for them when it is made; one that is
// still missing then is made on the spot.
class CanvasImages : public QObject
{
    Q_OBJECT

public:
    explicit CanvasImages(QObject *parent = nullptr);

    // A new canvas picture (`scale` pixels per point); starts processing it.
    void setSource(const QImage &source, qreal scale);
    const QImage &source() const { return m_source; }
    qreal scale() const { return m_scale; }
    bool hasBlurredImage() const { return !m_blurred.isNull(); }
    bool hasPixelatedImage() const { return !m_pixelated.isNull(); }
    // The processed pictures; made now when processing has not finished. Null without a source.
    QImage blurredImage();
    QImage pixelateImage();
    // How many times each filter has run (once per picture).
    int filterRuns() const { return m_filterRuns; }

Q_SIGNALS:
    void processed();

private:
    QImage m_source;
    qreal m_scale = 1;
    QImage m_blurred;
    QImage m_pixelated;
    int m_generation = 0;
    int m_filterRuns = 0;
};

// A round lens that shows the picture under it at twice its size with hard-edged pixels, inside
// a ring of the shape's colour. Always square; its reported colour is black.
class MagnifyAnnotation : public AnnotationShape
{
    Q_OBJECT

public:
    // A lens of `frame` over `image` (`scale` pixels per point); `origin` is the frame's origin
    // in the coordinates of the canvas picture.
    MagnifyAnnotation(const QImage &image, const QRectF &frame, const QPointF &origin, qreal scale,
                      QGraphicsItem *parent = nullptr);

    qreal scale() const { return m_scale; }
    const QImage &image() const { return m_image; }
    bool moveShapeOnly = false;

    // The container's frame in the lens's space: the picture's size and canvas position.
    QRectF imageContainerFrame() const { return m_container; }
    // The magnified picture's frame inside the container.
    QRectF imageLayerFrame() const;
    QColor ringColor() const { return m_ring; }

    void setImage(const QImage &image, qreal scale, const QPointF &origin);
    void updateMagnifiedImage();

    std::vector<AnchorSet> anchorSets() const override { return cornerAnchorSets(); }
    QColor color() const override { return Qt::black; }
    void setColor(const QColor &color) override;
    AnnotationShapeProperties properties() const override;
    using AnnotationShape::frame;
    QRectF frame(const QPointF &from, const QPointF &to) override;
    void setFrame(const QRectF &frame) override;
    qreal lineWidth() const override { return m_ringWidth; }
    void setLineWidth(qreal width) override;

    // The lens a press with the magnifier tool makes: 200 points across, centred on the press.
    static MagnifyAnnotation *atPress(const QImage &image, qreal scale, const QPointF &press,
                                      const QColor &color, qreal lineWidth);

protected:
    void paintContents(QPainter *painter, const QRectF &exposed) override;
    QRectF contentsRect() const override { return bounds(); }

private:
    qreal m_scale;
    QImage m_image;
    QRectF m_container;
    QColor m_ring = Qt::blue;
    qreal m_ringWidth = 5;
};

// The outline of a rectangle that a screen recording blurs: a white line (dashed while it is
// drawn, resized or selected) with a faint dark halo outside it. It never strokes its own path;
// the recording's canvas blurs the screen under the union of these boxes.
class BlurRecorderAnnotation : public AnnotationShape
{
    Q_OBJECT

public:
    explicit BlurRecorderAnnotation(QGraphicsItem *parent = nullptr);

    ClickThroughLayer *dottedLineLayer() const { return m_dottedLineLayer; }
    ClickThroughLayer *blurShadowLayer() const { return m_blurShadowLayer; }
    // Copy of the canvas's recording flag: while set, the outline and halo are hidden.
    bool recordingStarted() const { return m_recordingStarted; }
    void setRecordingStarted(bool started);

    void updateOutline(bool dashed);

    std::vector<AnchorSet> anchorSets() const override { return cornerAnchorSets(); }
    void setSelected(bool selected) override;
    void setColor(const QColor &color) override;
    void setFrame(const QRectF &frame) override;

private:
    ClickThroughLayer *m_dottedLineLayer;
    ClickThroughLayer *m_blurShadowLayer;
    bool m_recordingStarted = false;
};

} // namespace qv::shapes
