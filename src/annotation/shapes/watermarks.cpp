/*
 * Implements a logo watermark and a text watermark, both resized by their left or right anchor.
 * The shapes hold child layers that do the drawing: LogoLayer fits an image into its bounds,
 * TextRenderLayer draws attributed text, and both flip the y axis to do so. The two-point frame()
 * works out a rectangle from resizeAnchor, and setFrame lays out the layers for the rectangle it
 * is given. A new logo sets its own frame through updateLogo, while a text watermark chooses a
 * font size to suit the dragged rectangle and copies its attributes to a text layer and an outline
 * layer.
 */
#include "annotation/shapes/watermarks.h"

#include "annotation/shapes/shapepaths.h"
#include "ui/cursors.h"
#include "ui/fontaliases.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace qv::shapes {

namespace {

// No vertical anchors are offered, because both two-point frame() methods derive the height from
// the width.
std::vector<AnchorSet> sideAnchors()
{
    return {
        {Anchor::leftCenter, qv::cursors::resizeEastWest()},
        {Anchor::rightCenter, qv::cursors::resizeEastWest()},
    };
}

} // namespace

LogoLayer::LogoLayer(QGraphicsItem *parent)
    : ClickThroughLayer(parent)
{ }

// Gives the largest centred rectangle with the image's proportions: a 200 by 100 image in 100 by
// 100 bounds gets 100 by 50, starting at y 25. An empty result tells paintContents to draw
// nothing.
QRectF LogoLayer::logoRect() const
{
    const QRectF b = bounds();
    if (contents.isNull() || b.isEmpty())
        return {};
    QSizeF s = contents.deviceIndependentSize();
    s.scale(b.size(), Qt::KeepAspectRatio);
    QRectF r(QPointF(0, 0), s);
    r.moveCenter(b.center());
    return r;
}

void LogoLayer::paintContents(QPainter *painter, const QRectF &)
{
    const QRectF r = logoRect();
    if (r.isEmpty())
        return;
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform, true);
    // Maps y to top + bottom - y, so the rectangle lands on itself with its content turned over; a
    // top of 25 and a bottom of 75 change places.
    painter->translate(0, r.top() + r.bottom());
    painter->scale(1, -1);
    if (shadowOpacity() > 0 && shadowColor().alpha() > 0) {
        // The shadow of the logo's own opaque pixels.
        QImage shadow = contents.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter tint(&shadow);
        // SourceIn scales the fill by the alpha already in the copy, so transparent pixels stay
        // transparent.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(shadow.rect(), shadowColor());
        tint.end();
        painter->setOpacity(painter->opacity() * shadowOpacity());
        // The y axis is flipped here, so the offset is negated: an offset of -1 is drawn at +1 and
        // ends up at -1 in the layer's own coordinates.
        painter->drawImage(r.translated(shadowOffset().x(), -shadowOffset().y()), shadow);
        // Undoes the factor applied above, which the condition guarantees is not zero, so the logo
        // keeps its former opacity.
        painter->setOpacity(painter->opacity() / shadowOpacity());
    }
    painter->drawImage(r, contents);
    painter->restore();
}

LogoWatermarkAnnotation::LogoWatermarkAnnotation(QGraphicsItem *parent)
    : AnnotationShape(parent)
    , m_filled(new LogoLayer)
{
    setName(QStringLiteral("watermark"));
    setLineCap(Qt::SquareCap);
    setShadowColor(Qt::transparent);
    setShadowOpacity(0);
    // stackBefore works between siblings only, so the layer needs its parent first.
    m_filled->setParentItem(this);
    m_filled->stackBefore(anchorsLayer());
    setBackgroundColor(Qt::transparent);
    styleLogoLayer();
}

void LogoWatermarkAnnotation::styleLogoLayer()
{
    m_filled->setBackgroundColor(Qt::transparent);
    m_filled->setName(QStringLiteral("logoWaterMark"));
    m_filled->setShadowColor(Qt::black);
    m_filled->setShadowOffset(QPointF(0, -1));
    m_filled->setShadowRadius(3);
    m_filled->setCornerRadius(4);
}

void LogoWatermarkAnnotation::layoutLogoLayer()
{
    const QRectF b = bounds();
    m_filled->setFrame(QRectF(padding, padding, b.width() - 2 * padding, b.height() - 2 * padding));
}

std::vector<AnchorSet> LogoWatermarkAnnotation::anchorSets() const
{
    return sideAnchors();
}

void LogoWatermarkAnnotation::setColor(const QColor &color)
{
    m_color = color;
    setStrokeColor(Qt::transparent);
    setBackgroundColor(color);
}

// The base call comes first because bounds() and the stored frame follow from it. A height of 200
// gives both corners a radius of 20, replacing the starting value from styleLogoLayer.
void LogoWatermarkAnnotation::setFrame(const QRectF &frame)
{
    AnnotationShape::setFrame(frame);
    borderLayer()->setPath(rectPath(borderLayer()->bounds()));
    m_filled->setFrame(bounds());
    const qreal radius = ShapeLayer::frame().height() / 10;
    m_filled->setCornerRadius(radius);
    setCornerRadius(radius);
    layoutLogoLayer();
}

// One of the two casts the shadow, never both: the logo's pixels when the background is fully
// transparent, otherwise the backdrop.
void LogoWatermarkAnnotation::updateFilledLayer()
{
    if (backgroundColor().alpha() == 0) {
        m_filled->setShadowOpacity(logoShadow);
        setShadowOpacity(0);
    } else {
        setShadowColor(Qt::black);
        setShadowOffset(QPointF(0, -1));
        setShadowRadius(3);
        setShadowOpacity(logoShadow);
        m_filled->setShadowOpacity(0);
    }
}

void LogoWatermarkAnnotation::updateLogo()
{
    // A null logo clears the picture only; frame, aspectRatio and maxSize keep their values.
    if (logo.isNull()) {
        m_filled->contents = QImage();
        m_filled->update();
        return;
    }
    m_filled->contents = logo;
    m_filled->update();
    const QSizeF size = logo.deviceIndependentSize();
    // Both sides must be positive, since aspectRatio and fitLogo divide by them.
    if (size.width() > 0 && size.height() > 0) {
        aspectRatio = size.width() / size.height();
        fitLogo(size);
        layoutLogoLayer();
    }
}

void LogoWatermarkAnnotation::fitLogo(const QSizeF &size)
{
    // An invalid QSizeF holds -1, which is raised to 0 here so that the scale cannot turn
    // negative.
    const qreal mw = std::max<qreal>(maxSize.width(), 0);
    const qreal mh = std::max<qreal>(maxSize.height(), 0);
    // The scale stops at 1, so a small logo is not enlarged. A 400 by 200 logo with a limit of 200
    // by 200 gives min(1, 0.5, 1) = 0.5.
    const qreal s = std::min({qreal(1), mw / size.width(), mh / size.height()});
    updateMaxSize();
    setFrame(QRectF(ShapeLayer::frame().topLeft(),
                    QSizeF(s * size.width() + 2 * padding, s * size.height() + 2 * padding)));
}

void LogoWatermarkAnnotation::updateMaxSize()
{
    const QSizeF size = logo.isNull() ? QSizeF() : logo.deviceIndependentSize();
    const qreal rw = std::max<qreal>(layoutMaxSize.width() - 2 * padding, 0);
    const qreal rh = std::max<qreal>(layoutMaxSize.height() - 2 * padding, 0);
    if (size.width() <= 0 || size.height() <= 0) {
        maxSize = QSizeF();
        return;
    }
    // Unlike in fitLogo, this scale may exceed 1: a 100 by 50 logo with 300 by 300 available gives
    // min(3, 6) = 3 and a maxSize of 300 by 150.
    const qreal m = std::min(rw / size.width(), rh / size.height());
    maxSize = QSizeF(size.width() * m, size.height() * m);
}

QRectF LogoWatermarkAnnotation::frame(const QPointF &, const QPointF &to)
{
    const QRectF F = ShapeLayer::frame();
    qreal W = 0, x = F.left();
    // The edge opposite the anchor stays put. With left 100 and width 200, dragging the left
    // anchor to 120 gives d = 20, a width of 180 and a right edge still at 300.
    if (resizeAnchor == Anchor::leftCenter) {
        const qreal d = to.x() - F.left();
        W = F.width() - d;
        x = F.left() + d;
    } else if (resizeAnchor == Anchor::rightCenter) {
        W = F.width() + (to.x() - F.right());
    } else {
        return {};
    }
    const qreal H = W / aspectRatio + 2 * padding;
    // bottom() is kept, so a change in height moves top(). An anchor other than the two sides has
    // already returned an empty rectangle.
    return QRectF(x, F.bottom() - H, W, H);
}

TextRenderLayer::TextRenderLayer(QGraphicsItem *parent)
    : ClickThroughLayer(parent)
{ }

void TextRenderLayer::paintContents(QPainter *painter, const QRectF &)
{
    painter->save();
    if (castsShadow()) {
        // The layer's shadow: the text once more, offset, in the shadow colour.
        TextAttributes shade = attributes;
        QColor c = shadowColor();
        // The opacity is folded into the colour's alpha: an alpha of 1 with an opacity of 0.4
        // gives 0.4. The stroke takes the same colour, so an outlined text casts a single-coloured
        // shadow.
        c.setAlphaF(c.alphaF() * shadowOpacity());
        shade.foregroundColor = c;
        shade.strokeColor = c;
        painter->save();
        // The y offset is applied outside the flip, so it keeps its sign here, unlike in
        // LogoLayer.
        painter->translate(0, bounds().height() + shadowOffset().y());
        painter->scale(1, -1);
        painter->translate(shadowOffset().x(), 0);
        drawAttributedText(painter, text, shade, QRectF(QPointF(0, 0), bounds().size()));
        painter->restore();
    }
    painter->translate(0, bounds().height());
    painter->scale(1, -1);
    drawAttributedText(painter, text, attributes, QRectF(QPointF(0, 0), bounds().size()));
    painter->restore();
}

TextWatermarkAnnotation::TextWatermarkAnnotation(QGraphicsItem *parent)
    : AnnotationShape(parent)
    , m_textLayer(new TextRenderLayer)
    , m_outlineLayer(new TextRenderLayer)
{
    setShadowColor(Qt::transparent);
    // Each stackBefore places its layer directly under the anchors and so above the ones placed
    // before it: background, outline, text, anchors.
    backgroundLayer()->setParentItem(this);
    backgroundLayer()->stackBefore(anchorsLayer());
    // The outline copy lies under the text, as a text annotation draws its outline.
    m_outlineLayer->setParentItem(this);
    m_outlineLayer->stackBefore(anchorsLayer());
    m_textLayer->setParentItem(this);
    m_textLayer->stackBefore(anchorsLayer());
    setName(QStringLiteral("text"));
    layoutLayers();
    updateTextLayers();
}

std::vector<AnchorSet> TextWatermarkAnnotation::anchorSets() const
{
    return sideAnchors();
}

void TextWatermarkAnnotation::layoutLayers()
{
    backgroundLayer()->setFrame(bounds());
    // Text and outline share one rectangle, so the two copies of the glyphs coincide.
    m_textLayer->setFrame(textRect);
    m_outlineLayer->setFrame(textRect);
    if (isWaterMark) {
        const QRectF b = backgroundLayer()->bounds();
        QPainterPath pill;
        pill.addRoundedRect(b, b.height() / 10, b.height() / 10);
        backgroundLayer()->setPath(pill);
        backgroundLayer()->setFillColor(watermarkBackgroundColor);
        backgroundLayer()->setShadowColor(Qt::black);
        backgroundLayer()->setShadowOpacity(logoShadowOpacity);
        backgroundLayer()->setShadowRadius(3);
        backgroundLayer()->setShadowOffset(QPointF(0, -1));
    } else {
        backgroundLayer()->setPath(std::nullopt);
    }
}

void TextWatermarkAnnotation::updateTextLayers()
{
    // Without a font the layers keep what they last showed.
    if (!attributes.font)
        return;
    m_textLayer->text = string;
    m_textLayer->attributes = attributes;
    // This copy is the fill alone; the stroke is left to the outline layer beneath, so it cannot
    // cover the glyphs.
    m_textLayer->attributes.strokeWidth = 0;
    m_textLayer->isInverted = isInverted;
    // Outside watermark mode the text always gets a shadow; within it, only when
    // shouldDrawTextShadow is set.
    if (shouldDrawTextShadow || !isWaterMark) {
        m_textLayer->setShadowColor(Qt::black);
        m_textLayer->setShadowOpacity(logoShadowOpacity);
        m_textLayer->setShadowRadius(1.5);
        m_textLayer->setShadowOffset(QPointF(1, isInverted ? 1 : -1));
    } else {
        m_textLayer->setShadowOpacity(0);
    }
    m_textLayer->update();
    const QColor outline = attributes.strokeColor.value_or(QColor(Qt::transparent));
    if (outline.alpha() == 0) {
        m_outlineLayer->text.clear();
    } else {
        m_outlineLayer->text = string;
        m_outlineLayer->attributes = attributes;
        const qreal p = attributes.font->size();
        // A font size of 30 gives 30 / 15 + 21 = 23.
        m_outlineLayer->attributes.strokeWidth = p / 15 + 21;
        m_outlineLayer->isInverted = isInverted;
    }
    m_outlineLayer->update();
}

void TextWatermarkAnnotation::updateCornerRadius(qreal s)
{
    const qreal w = ShapeLayer::frame().width();
    if (textStyle == TextStyle::box)
        setCornerRadius(std::min(w / 0.2, 0.34 * s));
    else if (textStyle == TextStyle::roundedBox)
        setCornerRadius(std::min(0.5 * w, 0.72 * s));
    else
        setCornerRadius(0);
}

TextAttributes TextWatermarkAnnotation::attributesWithFont(const TextFont &font) const
{
    return withFont(attributes, font);
}

void TextWatermarkAnnotation::setFrame(const QRectF &frame)
{
    AnnotationShape::setFrame(frame);
    borderLayer()->setPath(rectPath(borderLayer()->bounds()));
    // Only the position is derived here, a height of 60 putting the text at x 10; the size of
    // textRect stays as it was.
    textRect.moveTopLeft(QPointF(ShapeLayer::frame().height() / 6, 0));
    refresh();
    updateTextLayers();
    layoutLayers();
}

// This does more than compute: unless it returns early, it also changes the font size,
// containerInset, textRect and the layers to suit the returned rectangle.
QRectF TextWatermarkAnnotation::frame(const QPointF &, const QPointF &to)
{
    const QRectF F = ShapeLayer::frame();
    const QRectF R = textRect;
    qreal W = 0, x = F.left();
    if (resizeAnchor == Anchor::leftCenter) {
        const qreal dx = to.x() - F.left();
        W = F.width() - dx;
        x = F.left() + dx;
    } else if (resizeAnchor == Anchor::rightCenter) {
        W = F.width() + (to.x() - F.right());
    } else {
        return F;
    }
    // Height scales with width: a 200 by 50 frame dragged to 300 wide becomes 75 high, and the top
    // moves by 25 so that the bottom stays. A zero width keeps the height and avoids the division.
    const qreal H = F.width() != 0 ? F.height() * W / F.width() : F.height();
    const QRectF result(x, F.top() - (H - F.height()), W, H);
    // Every return below must clear this flag again.
    updatingFrame = true;
    if (!attributes.font) {
        updatingFrame = false;
        return result;
    }
    const TextFont current = *attributes.font;
    const qreal n
        = fittingSize(string, current, current.size(), W - 2 - 2 * R.left(), H - 2 - 2 * R.top());
    updateCornerRadius(n);
    // A drag that would need a font size under 8 is refused: the old frame comes back and the
    // attributes stay unchanged.
    if (n < 8) {
        updatingFrame = false;
        return F;
    }
    attributes = attributesWithFont(current.withSize(n));
    updateTextLayers();
    // At size 24 the inset is floor(10.4) = 10 by floor(2.4) = 2, so a width of 300 leaves 300 + 2
    // - 20 = 282 for the text.
    containerInset = QSizeF(std::floor(n / 10 + 8), std::floor(n / 10));
    textRect
        = QRectF(QPointF(containerInset.width(), containerInset.height()),
                 QSizeF(W + 2 - 2 * containerInset.width(), H + 2 - 2 * containerInset.height()));
    refresh();
    updatingFrame = false;
    return result;
}

} // namespace qv::shapes
