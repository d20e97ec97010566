#pragma once

// The watermarks a styled screenshot can carry: the user's logo in a box (scaled to fit, with
// padding, a background colour, rounded corners and a shadow) and a short text in a pill. Both
// are moved by the user and widened or narrowed by their side handles, keeping their shape.

#include "annotation/shapes/annotationshape.h"
#include "annotation/shapes/textannotation.h"

#include <QImage>

namespace qv::shapes {

// The logo, scaled to fit its layer with its aspect kept and centred, with an optional shadow
// that follows the logo's opaque pixels.
class LogoLayer : public ClickThroughLayer
{
    Q_OBJECT

public:
    explicit LogoLayer(QGraphicsItem *parent = nullptr);
    QImage contents;
    // Where the logo lands inside the layer (y-up).
    QRectF logoRect() const;

protected:
    void paintContents(QPainter *painter, const QRectF &exposed) override;
};

class LogoWatermarkAnnotation : public AnnotationShape
{
    Q_OBJECT

public:
    explicit LogoWatermarkAnnotation(QGraphicsItem *parent = nullptr);

    qreal aspectRatio = 1;
    qreal padding = 10;
    QSizeF maxSize{0, 0};
    QSizeF layoutMaxSize{0, 0};
    bool moved = false;
    qreal logoShadow = 0;
    qreal logoOpacity = 1;
    QImage logo;

    LogoLayer *filledLayer() const { return m_filled; }

    void styleLogoLayer();
    void layoutLogoLayer();
    // Shrinks the box to the logo's size scaled to fit maxSize (never enlarged), plus padding.
    void fitLogo(const QSizeF &size);
    void updateMaxSize();
    // The shadow goes round the logo itself on a clear background, round the box otherwise.
    void updateFilledLayer();
    void updateLogo();

    std::vector<AnchorSet> anchorSets() const override;
    void setColor(const QColor &color) override;
    using AnnotationShape::frame;
    QRectF frame(const QPointF &from, const QPointF &to) override;
    void setFrame(const QRectF &frame) override;

private:
    LogoLayer *m_filled;
};

// One attributed text drawn into the layer's bounds; never takes a hit.
class TextRenderLayer : public ClickThroughLayer
{
    Q_OBJECT

public:
    explicit TextRenderLayer(QGraphicsItem *parent = nullptr);
    QString text;
    TextAttributes attributes;
    bool isInverted = false;

protected:
    void paintContents(QPainter *painter, const QRectF &exposed) override;
};

class TextWatermarkAnnotation : public AnnotationShape
{
    Q_OBJECT

public:
    explicit TextWatermarkAnnotation(QGraphicsItem *parent = nullptr);

    TextRenderLayer *textRenderLayer() const { return m_textLayer; }
    TextRenderLayer *outlineRenderLayer() const { return m_outlineLayer; }

    TextStyle textStyle = TextStyle::standard;
    qreal textPadding = 12;
    QColor watermarkBackgroundColor = Qt::transparent;
    bool shouldDrawTextShadow = true;
    QSizeF containerInset{0, 0};
    float logoShadowOpacity = 0.3F;
    QRectF textRect;
    std::optional<std::pair<int, int>> selectedRange;
    bool inUndoStack = false;
    bool isWaterMark = false;
    bool moved = false;
    bool fixedWidth = false;
    bool updatingFrame = false;
    bool isInverted = false;
    QString string;
    TextAttributes attributes;

    std::optional<TextFont> font() const { return attributes.font; }
    void layoutLayers();
    void updateTextLayers();
    void refresh() { layoutLayers(); }
    void updateCornerRadius(qreal fontSize);
    TextAttributes attributesWithFont(const TextFont &font) const;
    // The pill's shape (a rounded rectangle of radius height ÷ 10) when it is a watermark.
    const std::optional<QPainterPath> &pillPath() const { return backgroundLayer()->path(); }

    std::vector<AnchorSet> anchorSets() const override;
    using AnnotationShape::frame;
    QRectF frame(const QPointF &from, const QPointF &to) override;
    void setFrame(const QRectF &frame) override;

private:
    TextRenderLayer *m_textLayer;
    TextRenderLayer *m_outlineLayer;
};

} // namespace qv::shapes
