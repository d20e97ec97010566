// The canvas's one watermark: a text in a rounded box or a logo near a corner of the picture,
// above every other layer, rebuilt from the window's settings after every composition.

#include "annotation/editor/annotationview.h"
#include "annotation/shapes/shapelayer.h"
#include "annotation/shapes/watermarks.h"
#include "ui/colors.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace qv::editor {

using shapes::AnnotationShape;
using shapes::LogoWatermarkAnnotation;
using shapes::TextWatermarkAnnotation;

namespace {

bool isBottomRow(AlignmentPosition p)
{
    return p == AlignmentPosition::bottomLeading || p == AlignmentPosition::bottom
        || p == AlignmentPosition::bottomTrailing;
}

// A default-constructed QColor is invalid, so an unset colour counts as clear just like one with
// alpha 0.
bool isClearColour(const QColor &c)
{
    return !c.isValid() || c.alpha() == 0;
}

// The fill: the custom colour, else the colour text; clear when there is none or it is unreadable.
QColor fillOf(const std::optional<WatermarkSettings> &settings)
{
    // A custom colour is taken as it is, even a transparent one; the colour text is then not
    // looked at.
    if (settings && settings->isCustomColor)
        return settings->customColor;
    if (!settings)
        return Qt::transparent;
    return qv::color::fromHexString(settings->colorString).value_or(QColor(Qt::transparent));
}

} // namespace

// Compares the new settings with what the canvas was last built from. A change of text, logo, mode
// or visibility needs a new shape through rebuildWatermark; anything else, such as opacity going
// from 0.5 to 0.8, only restyles the present shape and leaves it in place.
void AnnotationView::applyWatermark(const std::optional<WatermarkSettings> &settings)
{
    // Stored before anything is built, because makeLogoWatermark and both timers read the settings
    // from here rather than from an argument.
    watermarkSelf = settings;
    if (!settings) {
        rebuildWatermark(std::nullopt);
        return;
    }
    const WatermarkSettings &s = *settings;
    bool rebuild = false;
    if (s.mode == WatermarkSettings::Mode::text && waterMarkText != s.text)
        rebuild = true;
    else if (s.mode == WatermarkSettings::Mode::logo && waterMarkImage != s.image)
        rebuild = true;
    else if (s.mode != watermarkMode || s.showWaterMark != showWatermark)
        rebuild = true;
    // A new logo picture under the same name (the own logo file replaced) is a new logo too.
    else if (s.mode == WatermarkSettings::Mode::logo && m_logoWaterMark
             && m_logoWaterMark->logo != s.logo)
        rebuild = true;
    if (rebuild) {
        rebuildWatermark(settings);
        return;
    }
    applyWatermarkLook(settings);
}

// Copies the settings into the fields layoutWatermark reads, then lays out and styles. The look
// comes last because its setters act on the shape that layoutWatermark has just made.
void AnnotationView::rebuildWatermark(const std::optional<WatermarkSettings> &settings)
{
    if (settings) {
        watermarkMode = settings->mode;
        showWatermark = settings->showWaterMark;
        waterMarkImageDefault = settings->isDefault;
        if (settings->showWaterMark) {
            if (settings->mode == WatermarkSettings::Mode::logo)
                waterMarkImage = settings->image;
            else
                waterMarkText = settings->text;
        } else {
            // Emptying both is what hides the watermark: layoutWatermark still removes the old
            // shape, then returns at its empty check in either mode.
            waterMarkText.clear();
            waterMarkImage.clear();
        }
    } else {
        waterMarkText.clear();
        waterMarkImage.clear();
    }
    layoutWatermark();
    applyWatermarkLook(settings);
}

// Colour goes first: the shadow flag below is derived from m_logoColor, and setLogoShadow looks at
// the fill that setLogoColor put on the text's box. Without settings the result is a clear fill
// with shadow and opacity 0.
void AnnotationView::applyWatermarkLook(const std::optional<WatermarkSettings> &settings)
{
    setLogoColor(fillOf(settings));
    if (m_textWaterMark)
        m_textWaterMark->shouldDrawTextShadow = isClearColour(m_logoColor);
    setLogoShadow(settings ? settings->shadow : 0);
    setLogoOpacity(settings ? settings->opacity : 0);
    if (watermarkMode != WatermarkSettings::Mode::text || !m_textWaterMark)
        return;
    // The text shows once it has its look.
    m_textWaterMark->setOpacity(0);
    // The timer is made once and restarted by later calls, so a run of quick changes gives one
    // styling, 300 ms after the last. It uses the settings in force when it fires.
    if (!m_watermarkStyleTimer) {
        m_watermarkStyleTimer = new QTimer(this);
        m_watermarkStyleTimer->setSingleShot(true);
        m_watermarkStyleTimer->setInterval(300);
        connect(m_watermarkStyleTimer, &QTimer::timeout, this,
                [this] { styleTextWatermark(watermarkSelf); });
    }
    m_watermarkStyleTimer->start();
}

// Calls less than 100 ms apart restart the timer and end in a single rebuild. With no settings
// stored by then, that rebuild just takes the watermark away.
void AnnotationView::scheduleWatermarkRebuild()
{
    if (!m_watermarkTimer) {
        m_watermarkTimer = new QTimer(this);
        m_watermarkTimer->setSingleShot(true);
        m_watermarkTimer->setInterval(100);
        connect(m_watermarkTimer, &QTimer::timeout, this,
                [this] { rebuildWatermark(watermarkSelf); });
    }
    m_watermarkTimer->start();
}

// Replaces whatever watermark there is with a new shape for the current mode, or with none when
// its text or image name is empty or the shape cannot be made. The inset layer's frame is
// preferred over the picture's for the padding and the anchor.
void AnnotationView::layoutWatermark()
{
    QRectF f;
    if (m_insetLayer)
        f = m_insetLayer->frame();
    else if (m_imgLayer)
        f = m_imgLayer->frame();
    // A watermark the user dragged keeps its place (the text's wins when both were moved).
    std::optional<QPointF> kept;
    if (m_logoWaterMark && m_logoWaterMark->moved)
        kept = m_logoWaterMark->frame().topLeft();
    if (m_textWaterMark && m_textWaterMark->moved)
        kept = m_textWaterMark->frame().topLeft();
    for (AnnotationShape *old : {static_cast<AnnotationShape *>(m_logoWaterMark.data()),
                                 static_cast<AnnotationShape *>(m_textWaterMark.data())}) {
        if (!old)
            continue;
        // The selection is dropped first so that m_selected does not go on pointing at a shape
        // about to be deleted.
        if (m_selected == old)
            select(nullptr);
        if (old->scene() || old->parentItem())
            old->removeFromSuperlayer();
        // Deletion waits for the event loop, so code still running in the old shape can finish.
        old->deleteLater();
    }
    // The old shapes are still alive at this point, so the members are emptied by hand;
    // createLogoWatermarkShape would otherwise find the old logo and make no new one.
    m_logoWaterMark = nullptr;
    m_textWaterMark = nullptr;

    // Five percent of the longer side: a frame of 1000 × 600 gives 50.
    logoPadding = 0.05 * std::max(f.width(), f.height());
    const bool atBottom = isBottomRow(imagePosition);
    const QPointF anchor(f.right(), atBottom ? f.bottom() : f.top());
    AnnotationShape *made = nullptr;
    if (watermarkMode == WatermarkSettings::Mode::logo) {
        if (waterMarkImage.isEmpty())
            return;
        made = makeLogoWatermark(atBottom, anchor);
        m_logoWaterMark = qobject_cast<LogoWatermarkAnnotation *>(made);
    } else {
        if (waterMarkText.isEmpty())
            return;
        made = makeTextWatermark(waterMarkText, atBottom, anchor);
        m_textWaterMark = qobject_cast<TextWatermarkAnnotation *>(made);
    }
    if (!made)
        return;
    made->setParentItem(m_mainLayer);
    shapeDidChange(made);
    select(made);
    // Only the place is carried over, the size is the new shape's own. This holds across a change
    // of mode too: a logo dragged to (40, 60) and swapped for a text puts the text at (40, 60).
    // The moved flag is set again so that the next rebuild keeps the place as well.
    if (kept) {
        made->setFrame(QRectF(*kept, made->frame().size()));
        if (auto *logo = qobject_cast<LogoWatermarkAnnotation *>(made))
            logo->moved = true;
        if (auto *text = qobject_cast<TextWatermarkAnnotation *>(made))
            text->moved = true;
    }
}

TextWatermarkAnnotation *AnnotationView::makeTextWatermark(const QString &text, bool atBottom,
                                                           const QPointF &anchor)
{
    // The font size averages the width and height ratios, so a 1488 × 1264 background gives (1 +
    // 2) / 2 × 18 = 27 points. With neither layer the size is 0 and no shape is made.
    QSizeF r;
    if (m_backgroundLayer)
        r = m_backgroundLayer->frame().size();
    else if (m_imgLayer)
        r = m_imgLayer->frame().size();
    // 18 points on a 1488 × 632 background, in proportion on others.
    const qreal size = (r.width() / 1488 + r.height() / 632) / 2 * 18;
    const std::optional<shapes::TextFont> font
        = shapes::TextFont::make(QStringLiteral("CerebriSans-SemiBold"), size);
    if (!font || size <= 0)
        return nullptr;
    shapes::TextAttributes a;
    a.font = font;
    a.strokeColor = QColor(Qt::transparent);
    a.foregroundColor = QColor(Qt::white);
    a.paragraphStyle = shapes::paragraphStyle(font->lineHeight());
    a.kern = 0;
    const QSizeF t = shapes::layoutText(text, a, std::nullopt).used;

    auto *shape = new TextWatermarkAnnotation;
    shape->string = text;
    shape->attributes = a;
    // For a text of 100 × 20 the padding is 5 and the frame becomes 110 × 30. With the anchor at x
    // = 1000 and logoPadding 50, the frame starts at 1000 - 105 - 50 = 845.
    shape->textPadding = 0.25 * t.height();
    shape->isWaterMark = true;
    shape->isMovable = true;
    shape->textRect = QRectF();
    shape->refresh();
    const qreal p = shape->textPadding;
    const qreal x = anchor.x() - (t.width() + p) - logoPadding;
    const qreal y = atBottom ? anchor.y() - logoPadding : anchor.y() + logoPadding;
    shape->setFrame(QRectF(x, y, t.width() + 2 * p, t.height() + 2 * p));
    // Relative to the shape's own frame, so it can only be set once the frame is known; the shape
    // is refreshed again for it.
    shape->textRect = QRectF(0, 0, shape->frame().width() - p, shape->frame().height() - p);
    shape->refresh();
    shape->updateTextLayers();
    // Stays invisible until styleTextWatermark gives it the wanted opacity.
    shape->setOpacity(0);
    return shape;
}

void AnnotationView::createLogoWatermarkShape()
{
    if (m_logoWaterMark)
        return;
    auto *logo = new LogoWatermarkAnnotation;
    logo->setBackgroundColor(Qt::transparent);
    logo->isMovable = true;
    logo->setName(QStringLiteral("logoWaterMark"));
    logo->setShadowColor(Qt::black);
    logo->setShadowOffset(QPointF(0, -1));
    logo->setShadowRadius(3);
    const QSizeF s = m_imgLayer ? m_imgLayer->frame().size() : QSizeF();
    // A tall picture lets the logo take a larger share of its width.
    const qreal k = s.height() > 1.3 * s.width() ? 0.2 : 0.12;
    // Each side has a floor of 150: a 2000 × 1000 picture gives 240 × 150, a tall 1000 × 2000 one
    // gives 200 × 240.
    logo->layoutMaxSize
        = QSizeF(std::max(s.width() * k, 150.0), std::max(s.height() * 0.12, 150.0));
    // Uses the padding the shape was constructed with, so it has to come before the padding is set
    // to 0.
    logo->maxSize = QSizeF(logo->layoutMaxSize.width() - 2 * logo->padding,
                           logo->layoutMaxSize.height() - 2 * logo->padding);
    logo->padding = 0;
    m_logoWaterMark = logo;
}

// The image name only decides whether a logo is wanted; the pixels come from watermarkSelf. With
// no pixels the present logo is returned, which is null when called from layoutWatermark.
LogoWatermarkAnnotation *AnnotationView::makeLogoWatermark(bool atBottom, const QPointF &anchor)
{
    const QImage image = watermarkSelf ? watermarkSelf->logo : QImage();
    if (image.isNull())
        return m_logoWaterMark;
    createLogoWatermarkShape();
    LogoWatermarkAnnotation *logo = m_logoWaterMark;
    logo->logoOpacity = m_logoOpacity;
    logo->setOpacity(m_logoOpacity);
    logo->logoShadow = m_logoShadow;
    logo->updateFilledLayer();
    // A logo the user moved keeps both its picture and its frame.
    if (!logo->moved) {
        logo->logo = image;
        logo->updateLogo();
        const QRectF f = logo->frame();
        const qreal x = anchor.x() - logoPadding - f.width();
        const qreal y = atBottom ? anchor.y() - logoPadding : anchor.y() + logoPadding;
        logo->setFrame(QRectF(QPointF(x, y), f.size()));
    }
    return logo;
}

// Runs from the 300 ms timer, by which time the text may have been removed, hence the null check.
void AnnotationView::styleTextWatermark(const std::optional<WatermarkSettings> &settings)
{
    TextWatermarkAnnotation *text = m_textWaterMark;
    if (!text)
        return;
    text->textStyle = shapes::TextStyle::roundedBox;
    const qreal size = text->attributes.font ? text->attributes.font->size() : 12;
    const QColor ink = m_logoColor == QColor(Qt::white) ? QColor(Qt::black) : QColor(Qt::white);
    // The rounded box's look for that colour, read from the watermark itself.
    text->attributes.foregroundColor = ink;
    text->attributes.strokeColor = shapes::outlineColor(shapes::TextStyle::roundedBox, ink);
    // At most half the width, so a narrow box cannot get an oversized radius: 110 wide at 18
    // points gives min(55, 12.96) = 12.96.
    text->setCornerRadius(std::min(text->frame().width() * 0.5, size * 0.72));
    text->updateTextLayers();
    // Puts the fill and its matching text colour back on after the style change; the next line
    // then makes the text visible.
    setLogoColor(fillOf(settings));
    text->setOpacity(m_logoOpacity);
}

void AnnotationView::setLogoShadow(double shadow)
{
    m_logoShadow = shadow;
    if (m_logoWaterMark) {
        m_logoWaterMark->logoShadow = shadow;
        m_logoWaterMark->updateFilledLayer();
    }
    // A clear box has no fill to cast a shadow, so the text layers are updated instead; a filled
    // box takes the shadow on its background layer.
    if (TextWatermarkAnnotation *text = m_textWaterMark) {
        text->logoShadowOpacity = float(shadow);
        if (isClearColour(text->backgroundLayer()->fillColor()))
            text->updateTextLayers();
        else
            text->backgroundLayer()->setShadowOpacity(shadow);
    }
}

void AnnotationView::setLogoOpacity(double opacity)
{
    // Kept even when there is no shape yet: a logo made later starts with it, and
    // styleTextWatermark uses it to bring the text back.
    m_logoOpacity = opacity;
    if (m_logoWaterMark) {
        m_logoWaterMark->logoOpacity = opacity;
        m_logoWaterMark->setOpacity(float(opacity));
    }
    if (m_textWaterMark)
        m_textWaterMark->setOpacity(float(opacity));
}

void AnnotationView::setLogoColor(const QColor &color)
{
    m_logoColor = color;
    if (LogoWatermarkAnnotation *logo = m_logoWaterMark) {
        logo->setColor(color);
        logo->setStrokeColor(color);
        logo->setStrokeColor(Qt::transparent);
        logo->setBackgroundColor(color);
    }
    if (TextWatermarkAnnotation *text = m_textWaterMark) {
        text->setBackgroundColor(color);
        // Black on a white box, white on anything else.
        const bool white
            = qv::color::hexString(color) == QLatin1String("#ffffff") && color.alpha() == 255;
        // White counts only when fully opaque, so a half-transparent white box still gets white
        // text.
        text->attributes.foregroundColor = white ? QColor(Qt::black) : QColor(Qt::white);
        text->updateTextLayers();
        text->watermarkBackgroundColor = color;
        text->backgroundLayer()->setFillColor(color);
    }
}

} // namespace qv::editor
