/*
 * Lays out, measures, paints and resizes styled text. prepare() breaks text into lines for
 * layoutText() and for both drawing functions, so measured and painted lines agree at the same
 * width. The shape keeps its attributes, inset, text rectangle and frame in step: setting
 * attributes refits the text for a new font, stores them, then re-measures the height. resize()
 * needs resizeAnchor set beforehand, and uses it to choose between re-flowing the text at a new
 * width and scaling its font to a new height. Shape coordinates run upwards, so painting flips
 * them before the text is drawn top down.
 */
#include "annotation/shapes/textannotation.h"

#include "ui/colors.h"
#include "ui/cursors.h"
#include "ui/fontaliases.h"
#include "ui/texthelpers.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QRawFont>
#include <QTextLayout>

#include <cmath>

namespace qv::shapes {

namespace {

struct StyleRow
{
    TextStyle style;
    const char *raw;
    const char *font;
};

// The rows stand in the order of the TextStyle values because row() uses the value as an index:
// mono has value 4 and takes the fifth row. A new style needs its row at the matching position.
// The raw strings are matched exactly by textStyleFromRaw(), so changing one makes text saved
// under the old string unknown.
constexpr StyleRow kStyles[] = {
    {TextStyle::standard, "standard", "SFProText-Bold"},
    {TextStyle::rounded, "rounded", "SFProRounded-Bold"},
    {TextStyle::outlined, "outlined", "SFProText-Bold"},
    {TextStyle::inverseOutlined, "outlined-inverse", "SFProText-Bold"},
    {TextStyle::mono, "mono", "SFMono-Bold"},
    {TextStyle::box, "box", "SFProText-Bold"},
    {TextStyle::monoBox, "mono-box", "SFMono-Bold"},
    {TextStyle::roundedBox, "rounded-box", "SFProRounded-Bold"},
};

const StyleRow &row(TextStyle style)
{
    return kStyles[static_cast<int>(style)];
}

// A missing, an invalid and a fully transparent colour all mean "draw nothing"; a partly
// transparent one is still painted.
bool isClear(const std::optional<QColor> &c)
{
    return !c || !c->isValid() || c->alpha() == 0;
}

// A line width no text reaches.
constexpr qreal kUnbounded = 1e6;

// Forced line breaks as the text layout understands them; the length stays the same.
QString layoutString(const QString &text)
{
    QString s = text;
    // One character replaces one character, so line starts and selection offsets counted in the
    // original string also hold in the layout.
    s.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return s;
}

// Keeps the layout alive next to its measurements: drawing needs both, measuring only the result.
struct PreparedLayout
{
    std::unique_ptr<QTextLayout> layout;
    TextLayoutResult result;
};

// Without a font this returns early with no lines and an unset used size, which is why the drawing
// functions check for a font before calling it.
PreparedLayout prepare(const QString &text, const TextAttributes &attributes,
                       std::optional<qreal> width)
{
    PreparedLayout out;
    out.layout = std::make_unique<QTextLayout>(layoutString(text));
    if (!attributes.font)
        return out;
    const QFont font = attributes.font->font;
    out.layout->setFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    out.layout->setTextOption(option);
    const QFontMetricsF metrics(font);
    const ParagraphStyle paragraph = attributes.paragraphStyle.value_or(ParagraphStyle{});
    // Only the maximum line height is read from the paragraph style; zero or less falls back to
    // the font's own height.
    const qreal lineHeight
        = paragraph.maximumLineHeight > 0 ? paragraph.maximumLineHeight : metrics.height();
    out.result.lineHeight = lineHeight;
    out.result.lineSpacing = paragraph.lineSpacing;
    const bool bounded = width && *width > 0;
    qreal y = 0;
    qreal widest = 0;
    out.layout->beginLayout();
    for (QTextLine line = out.layout->createLine(); line.isValid();
         line = out.layout->createLine()) {
        // The width must be set before the line is measured, because it decides how much text the
        // line takes.
        if (bounded)
            line.setLineWidth(*width);
        else
            line.setLineWidth(kUnbounded);
        line.setPosition(QPointF(0, y));
        const qreal w = line.naturalTextWidth();
        widest = std::max(widest, w);
        out.result.lines.push_back({line.textStart(), line.textLength(), w});
        y += lineHeight + paragraph.lineSpacing;
    }
    out.layout->endLayout();
    // At least one line is counted, so empty text still has height. The spacing is added after the
    // last line too: three lines of height 20 with spacing 0.5 measure 3 × 20.5 = 61.5.
    const qsizetype n = std::max<qsizetype>(1, qsizetype(out.result.lines.size()));
    out.result.used = QSizeF(widest, qreal(n) * (lineHeight + paragraph.lineSpacing));
    return out;
}

// Joins the outlines of all glyphs into one path, so that shadow and outline can be painted as
// shapes. Glyph positions already include the position of their line, so only the offset of the
// whole text is added.
QPainterPath glyphPath(const QTextLayout &layout, const QPointF &at)
{
    QPainterPath path;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        const QRawFont raw = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size(); ++i)
            path.addPath(raw.pathForGlyph(glyphs.at(i)).translated(positions.at(i) + at));
    }
    return path;
}

} // namespace

QString rawValue(TextStyle style)
{
    return QString::fromLatin1(row(style).raw);
}

std::optional<TextStyle> textStyleFromRaw(const QString &raw)
{
    for (const StyleRow &r : kStyles) {
        if (raw == QLatin1String(r.raw))
            return r.style;
    }
    return std::nullopt;
}

std::vector<TextStyle> allTextStyles()
{
    std::vector<TextStyle> out;
    for (const StyleRow &r : kStyles)
        out.push_back(r.style);
    return out;
}

QString fontName(TextStyle style)
{
    return QString::fromLatin1(row(style).font);
}

QString imageName(TextStyle style)
{
    return QStringLiteral("text-style-%1-toolbar").arg(rawValue(style));
}

// The two outlined looks mirror each other: outlined puts the contrasting shade around glyphs of
// the chosen colour, while inverseOutlined puts the chosen colour around glyphs that
// textAttributes() gives the contrasting shade. The transparent result for other styles is what
// isClear() later skips.
QColor outlineColor(TextStyle style, const QColor &color)
{
    switch (style) {
    case TextStyle::outlined:
        return qv::color::adjustedForContrast(color, color);
    case TextStyle::inverseOutlined:
        return color;
    default:
        return Qt::transparent;
    }
}

bool isBoxStyle(TextStyle style)
{
    return style == TextStyle::box || style == TextStyle::monoBox || style == TextStyle::roundedBox;
}

std::optional<TextFont> TextFont::make(const QString &name, qreal size)
{
    std::optional<QFont> f = qv::fonts::font(name, size);
    if (!f)
        return std::nullopt;
    return TextFont{name, *f};
}

TextFont TextFont::forStyle(TextStyle style, qreal size)
{
    // The style's font name is stored even when the fallback face is used, so comparing two fonts
    // compares the names asked for, not the faces found.
    return TextFont{fontName(style), qv::fonts::fontOrFallback(fontName(style), size)};
}

qreal TextFont::size() const
{
    return qv::fonts::size(font);
}

TextFont TextFont::withSize(qreal size) const
{
    return TextFont{name, qv::fonts::withSize(font, size)};
}

qreal TextFont::capHeight() const
{
    return QFontMetricsF(font).capHeight();
}

ParagraphStyle paragraphStyle(qreal lineHeight)
{
    ParagraphStyle p;
    p.minimumLineHeight = lineHeight;
    p.maximumLineHeight = lineHeight;
    p.lineSpacing = 0.5;
    p.alignment = Qt::AlignLeft;
    return p;
}

TextAttributes textAttributes(TextStyle style, const QColor &color, qreal size)
{
    TextAttributes a;
    a.font = TextFont::forStyle(style, size);
    a.strokeColor = outlineColor(style, color);
    a.foregroundColor = style == TextStyle::inverseOutlined
        ? qv::color::adjustedForContrast(color, color)
        : color;
    // Needs the font set above, since the line height comes from its cap height.
    a.paragraphStyle = paragraphStyle(a.font->lineHeight());
    a.kern = 0;
    // Zero means filled glyphs. It does not turn off the outline in drawText(), which depends on
    // the stroke colour alone.
    a.strokeWidth = 0;
    return a;
}

QSizeF containerInsetFor(qreal s)
{
    // Size 24 gives floor(10.4) by floor(6.4), an inset of 10 by 6. Rounding down makes the inset
    // move in whole points while the font size changes smoothly.
    return QSizeF(std::floor(s / 10 + 8), std::floor(s / 10 + 4));
}

TextLayoutResult layoutText(const QString &text, const TextAttributes &attributes,
                            std::optional<qreal> width)
{
    return prepare(text, attributes, width).result;
}

qreal fittingSize(const QString &text, const TextFont &font, qreal start, qreal width, qreal height)
{
    // The helper sizes fonts in their own points, four thirds of a canvas point each: the box
    // is scaled by the same ratio, so its answer is in canvas points.
    constexpr qreal ratio = 96.0 / 72.0;
    // A box of 90 by 30 canvas points is passed on as 120 by 40.
    return qv::text::fittingFontSize(text, font.font, start, width * ratio, height * ratio);
}

void drawAttributedText(QPainter *painter, const QString &text, const TextAttributes &attributes,
                        const QRectF &rect, const std::optional<std::pair<int, int>> &selection)
{
    if (!attributes.font || text.isEmpty())
        return;
    PreparedLayout prepared = prepare(text, attributes, rect.width());
    QTextLayout &layout = *prepared.layout;
    const QPointF origin = rect.topLeft();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    if (selection && selection->second > 0) {
        const QColor highlight = QPalette().color(QPalette::Highlight);
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            // Cuts the selection down to this line: a selection of 5 characters from 3 covers 3 to
            // 8, so on a line starting at 6 only 6 to 8 is highlighted. Lines outside it give from
            // >= to and are skipped.
            const int from = std::max(selection->first, line.textStart());
            const int to = std::min(selection->first + selection->second,
                                    line.textStart() + line.textLength());
            if (from < to) {
                // In right-to-left text the later position can lie further left, hence the minimum
                // and the absolute difference below.
                const qreal x0 = line.cursorToX(from), x1 = line.cursorToX(to);
                painter->fillRect(QRectF(origin.x() + std::min(x0, x1), origin.y() + line.y(),
                                         std::abs(x1 - x0), prepared.result.lineHeight),
                                  highlight);
            }
        }
    }
    const qreal p = attributes.font->size();
    const qreal stroke = attributes.strokeWidth.value_or(0);
    if (stroke > 0) {
        if (!isClear(attributes.strokeColor)) {
            // The stroke width is a percentage of the point size: 5 at size 40 gives a pen 2
            // points wide.
            QPen pen(*attributes.strokeColor, p * stroke / 100);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            painter->strokePath(glyphPath(layout, origin), pen);
        }
    } else {
        painter->setPen(attributes.foregroundColor.value_or(QColor(Qt::black)));
        layout.draw(painter, origin);
    }
    painter->restore();
}

TextAnnotation::TextAnnotation(QGraphicsItem *parent)
    : AnnotationShape(parent)
{
    configure();
}

TextAnnotation::TextAnnotation(const TextAttributes &attributes, QGraphicsItem *parent)
    : AnnotationShape(parent)
    , m_attributes(attributes)
{
    configure();
}

void TextAnnotation::configure()
{
    // The shape's own shadow is turned off because drawText() paints shadows for the box and the
    // glyphs itself.
    setShadowColor(Qt::transparent);
    giveAnchorsShadow(this);
    setName(QStringLiteral("text"));
    // A single shot with no delay runs once control is back in the event loop, and starting it
    // again while it is pending still gives one call.
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setInterval(0);
    QPointer<TextAnnotation> weak(this);
    QObject::connect(&m_frameTimer, &QTimer::timeout, this, [weak] {
        if (weak)
            weak->reapplyLineHeight();
    });
}

// Only the four edges have handles, matching resize(), which answers the unchanged frame for any
// other anchor.
std::vector<AnchorSet> TextAnnotation::anchorSets() const
{
    return {
        {Anchor::centerTop, qv::cursors::resizeNorthSouth()},
        {Anchor::centerBottom, qv::cursors::resizeNorthSouth()},
        {Anchor::leftCenter, qv::cursors::resizeEastWest()},
        {Anchor::rightCenter, qv::cursors::resizeEastWest()},
    };
}

void TextAnnotation::setAttributes(const TextAttributes &attributes)
{
    // Must run before the attributes are stored, as it compares the incoming font with the current
    // one. The re-flow at the end must come after, as it measures with the new attributes.
    applyFontAttributes(attributes);
    m_attributes = attributes;
    update();
    updateTextRect();
}

void TextAnnotation::applyFontAttributes(const TextAttributes &incoming)
{
    // While an anchor is set, resize() works out the frame itself, and a second fit here would
    // overwrite its result.
    if (resizeAnchor || !incoming.font || !m_attributes.font)
        return;
    if (*incoming.font == *m_attributes.font)
        return;
    const qreal s = incoming.font->size();
    const qreal spacing = m_attributes.paragraphStyle.value_or(ParagraphStyle{}).lineSpacing;
    const QRectF fitted = qv::text::textRect(string, m_attributes.font->font, incoming.font->font,
                                             textRect, spacing);
    containerInset = containerInsetFor(s);
    // The text rectangle starts at the inset, and the frame is the text size plus the inset on
    // both sides. resize() relies on this when it takes the margins from the rectangle's left and
    // top.
    textRect = QRectF(QPointF(containerInset.width(), containerInset.height()), fitted.size());
    const QRectF f = ShapeLayer::frame();
    setFrame(QRectF(f.topLeft(),
                    QSizeF(textRect.width() + 2 * containerInset.width(),
                           textRect.height() + 2 * containerInset.height())));
    update();
}

void TextAnnotation::updateTextRect()
{
    if (!resizeAnchor) {
        const QPointF origin = ShapeLayer::frame().topLeft();
        // Outside a drag, the height is re-measured by acting as if the right edge were dragged to
        // where it already is: dx is 0, so the width stays and only the height follows the text.
        // The origin is saved first because the rectangle resize() answers has a shifted y. The
        // anchor has to be cleared afterwards, or later calls would count as part of a drag.
        resizeAnchor = Anchor::rightCenter;
        const QRectF f = ShapeLayer::frame();
        const QRectF r = resize(QPointF(f.right(), f.center().y()));
        setFrame(QRectF(origin, r.size()));
        resizeAnchor.reset();
        return;
    }
    update();
    // During a resize, restoring the line height is put off to the event loop, so it does not
    // disturb the frame still being computed.
    m_frameTimer.start();
}

void TextAnnotation::reapplyLineHeight()
{
    if (!m_attributes.font || !m_attributes.paragraphStyle)
        return;
    TextAttributes a = m_attributes;
    a.paragraphStyle->minimumLineHeight = a.font->lineHeight();
    a.paragraphStyle->maximumLineHeight = a.font->lineHeight();
    a.paragraphStyle->alignment = Qt::AlignLeft;
    // The font is unchanged here, so the font fitting is skipped and only the height is measured
    // again with the new line height.
    setAttributes(a);
}

// At size 50 and width 100, box gets min(500, 17) = 17 and roundedBox min(50, 36) = 36; monoBox
// falls under the default and gets 0. The background that drawText() paints does not use this
// value.
void TextAnnotation::updateCornerRadius(qreal s)
{
    const qreal w = ShapeLayer::frame().width();
    switch (textStyle) {
    case TextStyle::box:
        // Five times the width (the width divided by 0.2), as the look has always been drawn.
        setCornerRadius(std::min(w / 0.2, 0.34 * s));
        break;
    case TextStyle::roundedBox:
        setCornerRadius(std::min(0.5 * w, 0.72 * s));
        break;
    default:
        setCornerRadius(0);
        break;
    }
}

TextAttributes withFont(TextAttributes a, const TextFont &font)
{
    a.font = font;
    // Without a paragraph style none is added, so the layout goes on using the font's own height.
    if (a.paragraphStyle) {
        a.paragraphStyle->minimumLineHeight = font.lineHeight();
        a.paragraphStyle->maximumLineHeight = font.lineHeight();
    }
    return a;
}

TextAttributes TextAnnotation::attributes(const TextFont &font) const
{
    return withFont(m_attributes, font);
}

// Answers the frame a drag leads to and adjusts the text to it on the way. A side edge changes the
// width and lets the text decide the height; the top or bottom edge sets the height, scales the
// width in proportion and searches for the font size that fits. Since y grows upwards, F.bottom()
// is the visual top edge and F.top() the visual bottom.
QRectF TextAnnotation::resize(const QPointF &point)
{
    const QRectF F = ShapeLayer::frame();
    const QRectF R = textRect;
    const QSizeF I = containerInset;
    if (!resizeAnchor)
        return F;
    const Anchor anchor = *resizeAnchor;
    if (anchor == Anchor::leftCenter || anchor == Anchor::rightCenter) {
        const qreal dx
            = anchor == Anchor::leftCenter ? point.x() - F.left() : point.x() - F.right();
        // Dragging the left edge from 50 to 70 gives dx = 20, so a width of 200 becomes 180 and
        // the answered x is 70.
        const qreal W = anchor == Anchor::leftCenter ? F.width() - dx : F.width() + dx;
        const qreal measured = layoutText(string, m_attributes, W - 2 * R.left()).used.height();
        const qreal H = 2 * R.top() + measured;
        textRect.setSize(QSizeF(W - 2 * R.left(), H - 2 * R.top()));
        setFrame(
            QRectF(F.topLeft(),
                   QSizeF(textRect.width() + 2 * I.width(), textRect.height() + 2 * I.height())));
        update();
        const qreal x = anchor == Anchor::leftCenter ? F.left() + dx : F.left();
        // Keeps the visual top edge in place while the height changes: a frame at y 100 with
        // height 40 growing to 60 is answered at y 80, and 80 + 60 is still 140. The shape itself
        // still has its old origin at this point.
        return QRectF(x, F.top() - (H - F.height()), W, H);
    }
    if (anchor != Anchor::centerTop && anchor != Anchor::centerBottom)
        return F;
    qreal H = 0, W = 0, y = F.top();
    if (anchor == Anchor::centerTop) {
        const qreal dy = point.y() - F.bottom();
        H = F.height() + dy;
        // Keeps the proportions: 200 by 50 pulled to a height of 75 becomes 300 wide. A frame
        // without height has no ratio, so its width stays.
        W = F.height() != 0 ? F.width() / F.height() * H : F.width();
    } else {
        const qreal dy = point.y() - F.top();
        H = F.height() - dy;
        W = F.height() != 0 ? F.width() * (F.height() - dy) / F.height() : F.width();
        y = F.top() + dy;
    }
    const QRectF result(F.left(), y, W, H);
    updatingFrame = true;
    if (m_attributes.font) {
        const TextFont current = *m_attributes.font;
        const qreal s = current.size();
        const qreal n = fittingSize(string, current, s, W - 2 * R.left(), H - 2 * R.top());
        updateCornerRadius(n);
        // fittingSize() answers 7.5 when even 8 points do not fit, so a box too small for the text
        // leaves font, text rectangle and frame as they were. The flag has to be cleared on this
        // way out as well.
        if (n < 8) {
            updatingFrame = false;
            return F;
        }
        const TextFont next = current.withSize(n);
        // The anchor is still set, so this stores the font without refitting the text; the lines
        // below set the inset, text rectangle and frame for the new size.
        setAttributes(attributes(next));
        containerInset = containerInsetFor(n);
        // The inset for the new size is taken out of W and H and added back for the frame, so the
        // frame comes out at exactly W by H whatever the inset.
        textRect = QRectF(QPointF(containerInset.width(), containerInset.height()),
                          QSizeF(W - 2 * containerInset.width(), H - 2 * containerInset.height()));
        setFrame(QRectF(ShapeLayer::frame().topLeft(),
                        QSizeF(textRect.width() + 2 * containerInset.width(),
                               textRect.height() + 2 * containerInset.height())));
        update();
    }
    updatingFrame = false;
    // The size is already in place; this moves the origin, which differs from the old one only
    // when the bottom edge was dragged.
    setFrame(QRectF(result.topLeft(), ShapeLayer::frame().size()));
    return result;
}

AnnotationShapeProperties TextAnnotation::properties() const
{
    AnnotationShapeProperties p;
    p.name = name();
    p.color = color();
    p.frame = ShapeLayer::frame();
    p.text = string;
    p.outlineColor = m_attributes.strokeColor.value_or(QColor(Qt::white));
    // A text without a font reports size 24 and leaves the font name unset.
    p.textsize = m_attributes.font ? m_attributes.font->size() : 24;
    p.textRect = textRect;
    p.textStyle = rawValue(textStyle);
    if (m_attributes.font)
        p.textFontName = m_attributes.font->name;
    p.circularBlur = false;
    return p;
}

void TextAnnotation::mouseDown(const ShapeMouseEvent &event)
{
    if (!isMovable)
        return;
    if (event.clickCount == 1) {
        // A first click selects, and a double click opens editing only on a shape that is already
        // selected. A shape that cannot be moved ignores both.
        setSelected(true);
    } else if (event.clickCount == 2 && isSelected()) {
        isEditing = true;
        setSelected(false);
        isInverted = isEditing;
        update();
        if (startEditing)
            startEditing(false);
    }
}

QRectF TextAnnotation::frame(const QPointF &, const QPointF &to)
{
    return resize(to);
}

void TextAnnotation::setFrame(const QRectF &frame)
{
    AnnotationShape::setFrame(frame);
    // The border is a fixed path, not tied to the layer's size, so it is rebuilt from the border's
    // bounds whenever the frame is set.
    QPainterPath border;
    border.addRect(borderLayer()->bounds());
    borderLayer()->setPath(border);
    update();
}

QRectF TextAnnotation::contentsRect() const
{
    // The box, the outline and the shadow reach a little past the text; the drawn text
    // rectangle hangs below the bounds by the text's vertical inset.
    const qreal grow = 8 + (m_attributes.font ? m_attributes.font->size() * 0.15 : 0);
    // At size 40 with a text top of 8, grow is 8 + 6 = 14, and the low y side, the visual bottom,
    // reaches out 14 + 8 = 22. Anything painted outside this area risks being cut off or left
    // behind on a repaint.
    return bounds().adjusted(-grow, -grow - textRect.top(), grow, grow);
}

void TextAnnotation::paintContents(QPainter *painter, const QRectF &)
{
    painter->save();
    // Text runs top down from the layer's top edge (its maximum y).
    painter->translate(0, bounds().height());
    painter->scale(1, -1);
    drawText(painter);
    painter->restore();
}

void TextAnnotation::drawText(QPainter *painter) const
{
    const QRectF b = bounds();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    // The width leaves the inset on both sides, the same width resize() measured with, so lines
    // break where the height was computed for.
    const QRectF T(textRect.left(), textRect.top(), b.width() - 2 * textRect.left(), b.height());
    QColor shadow(Qt::black);
    shadow.setAlphaF(logoShadowOpacity);
    const std::optional<QColor> box = m_attributes.backgroundColor;
    // textAttributes() sets no background colour, so a box style shows its box only once one has
    // been given. The box is painted before the check for empty text and therefore appears even
    // without any text.
    if (isBoxStyle(textStyle) && !isClear(box)) {
        QPainterPath boxPath;
        if (textStyle == TextStyle::roundedBox)
            boxPath.addRoundedRect(T.adjusted(-6, -6, 6, 6), 8, 8);
        else
            boxPath.addRect(T);
        painter->fillPath(boxPath.translated(0, 1), shadow);
        painter->fillPath(boxPath, *box);
    }
    if (!m_attributes.font || string.isEmpty())
        return;
    PreparedLayout prepared = prepare(string, m_attributes, T.width());
    QTextLayout &layout = *prepared.layout;
    // Lines one line height apart; each baseline lies the font's ascent below its line's top.
    {
        qreal y = 0;
        for (int i = 0; i < layout.lineCount(); ++i) {
            QTextLine line = layout.lineAt(i);
            line.setPosition(QPointF(0, y));
            y += prepared.result.lineHeight + prepared.result.lineSpacing;
        }
    }
    const QPointF origin = T.topLeft();
    const QPainterPath glyphs = glyphPath(layout, origin);
    // The selection highlight, under everything else the text draws.
    if (selectedRange && selectedRange->second > 0) {
        const QColor highlight = QPalette().color(QPalette::Highlight);
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            const int from = std::max(selectedRange->first, line.textStart());
            const int to = std::min(selectedRange->first + selectedRange->second,
                                    line.textStart() + line.textLength());
            if (from >= to)
                continue;
            const qreal x0 = line.cursorToX(from), x1 = line.cursorToX(to);
            painter->fillRect(QRectF(origin.x() + std::min(x0, x1), origin.y() + line.y(),
                                     std::abs(x1 - x0), prepared.result.lineHeight),
                              highlight);
        }
    }
    const qreal p = m_attributes.font->size();
    // The glyph shadow is left out only for a watermark whose shouldDrawTextShadow is off.
    if (shouldDrawTextShadow || !isWaterMark)
        painter->fillPath(glyphs.translated(1, 1), shadow);
    if (!isClear(m_attributes.strokeColor)) {
        // A stroke width of p ÷ 15 + 21 percent of the point size, centred on the outline.
        QPen pen(*m_attributes.strokeColor, p * (p / 15 + 21) / 100);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter->strokePath(glyphs, pen);
    }
    const QColor fg = m_attributes.foregroundColor.value_or(QColor(Qt::black));
    // Here a positive stroke width strokes in the foreground colour, unlike drawAttributedText(),
    // which uses the stroke colour; in both the glyphs stay unfilled.
    if (m_attributes.strokeWidth.value_or(0) > 0) {
        QPen pen(fg, p * *m_attributes.strokeWidth / 100);
        painter->strokePath(glyphs, pen);
        return;
    }
    painter->setPen(fg);
    layout.draw(painter, origin);
}

} // namespace qv::shapes
