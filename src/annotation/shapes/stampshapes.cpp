/*
 * Implements three shapes: a freehand stroke, an emoji and a numbered badge. On a drag,
 * frame(from, to) adds a segment to the stroke, while for the emoji it works out a scaled
 * rectangle and the font size that fits it. The badge is a circle with a text layer on top, and
 * its setFrame() rebuilds the circle. The shapes also keep the path of their border layer in step,
 * the stroke as points arrive and the other two in setFrame().
 */
#include "annotation/shapes/stampshapes.h"

#include "annotation/shapes/shapepaths.h"
#include "ui/cursors.h"
#include "ui/fontaliases.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace qv::shapes {

namespace {

const QString kEmojiFont = QStringLiteral("AppleColorEmoji");

// The size is the text's advance by the font's line height. It is empty when the font is not
// available, and the constructor then sets no frame.
QSizeF emojiSize(const QString &emoji, qreal size)
{
    const std::optional<QFont> font = qv::fonts::font(kEmojiFont, size);
    if (!font)
        return {};
    const QFontMetricsF m(*font);
    return QSizeF(m.horizontalAdvance(emoji), m.height());
}

} // namespace

PencilAnnotation::PencilAnnotation(const QPointF &start, QGraphicsItem *parent)
    : AnnotationShape(parent)
    , m_points{start}
{
    configure();
    QPainterPath path(start);
    setPath(path);
}

PencilAnnotation::PencilAnnotation(const std::vector<QPointF> &points, QGraphicsItem *parent)
    : AnnotationShape(parent)
    , m_points(points)
{
    configure();
    if (points.empty())
        return;
    QPainterPath path(points.front());
    // Each control point is the end of the previous segment, so the curves are in effect straight
    // lines. frame() adds its segments in the same form, so a stroke can be rebuilt from its
    // points.
    for (std::size_t i = 1; i < points.size(); ++i)
        path.quadTo(points[i - 1], points[i]);
    setPath(path);
    borderLayer()->setPath(path);
}

void PencilAnnotation::configure()
{
    setName(QStringLiteral("pencil"));
    setAntialiased(true);
    setLineCap(Qt::RoundCap);
    setLineJoin(Qt::RoundJoin);
}

AnnotationShapeProperties PencilAnnotation::properties() const
{
    AnnotationShapeProperties p = AnnotationShape::properties();
    p.points = m_points;
    return p;
}

// Every call appends a point to the stroke, so call it once per drag step and not just to ask for
// a rectangle.
QRectF PencilAnnotation::frame(const QPointF &from, const QPointF &to)
{
    const QPointF a = mapFromParent(from), b = mapFromParent(to);
    m_points.push_back(b);
    QPainterPath p = path().value_or(QPainterPath(a));
    p.quadTo(a, b);
    setPath(p);
    borderLayer()->setPath(p);
    return p.boundingRect();
}

EmojiAnnotation::EmojiAnnotation(const QString &emoji, const QPointF &at, QGraphicsItem *parent)
    : AnnotationShape(parent)
    , m_emoji(emoji)
{
    setName(QStringLiteral("emoji"));
    const QSizeF size = emojiSize(emoji, fontSize);
    // Leaves a margin of 2 on each side: a 24 by 28 emoji at (100, 50) gets the frame (98, 48, 28,
    // 32).
    if (!size.isEmpty())
        setFrame(QRectF(at - QPointF(2, 2), size + QSizeF(4, 4)));
}

std::vector<AnchorSet> EmojiAnnotation::anchorSets() const
{
    return {{Anchor::centerBottom, qv::cursors::resizeNorthSouth()}};
}

AnnotationShapeProperties EmojiAnnotation::properties() const
{
    AnnotationShapeProperties p;
    p.name = name();
    p.color = color();
    p.frame = ShapeLayer::frame();
    p.text = m_emoji;
    return p;
}

// Measures the font at a probe size, scales that size in proportion to the wanted height, then
// steps down by half points while the text is too tall, giving up near half the estimate. If a
// probe of 40 measures 50 and h is 25, the estimate is 20 and 19.5 is measured next. Returns 0
// when the font or its height is not available.
qreal EmojiAnnotation::fittingFontSize(qreal h) const
{
    const qreal s = std::min(bounds().width(), bounds().height());
    const std::optional<QFont> start = qv::fonts::font(kEmojiFont, s);
    if (!start)
        return 0;
    const qreal H = QFontMetricsF(*start).height();
    if (H <= 0)
        return 0;
    const qreal A = s * h / H;
    qreal size = A;
    QFont font = *start;
    while (size > A / 2 && QFontMetricsF(font).height() > h) {
        size -= 0.5;
        font = qv::fonts::withSize(font, size);
    }
    return size;
}

QRectF EmojiAnnotation::frame(const QPointF &, const QPointF &to)
{
    const QRectF F = ShapeLayer::frame();
    if (resizeAnchor != Anchor::centerBottom || F.height() <= 0)
        return F;
    // In y-up space QRectF::top() is the lower edge, so dragging down makes d negative and the
    // emoji larger. For a frame of (0, 0, 40, 50) and to.y() of 10, h is 40 and w is 32, giving
    // (4, 5, 32, 40) around the same centre.
    const qreal d = to.y() - F.top();
    const qreal h = F.height() - d;
    const qreal w = F.width() * h / F.height();
    QRectF r(0, 0, w, h);
    r.moveCenter(F.center());
    const qreal size = fittingFontSize(h);
    // Leaving before fontSize is assigned keeps the font and the frame matched when the drag is
    // refused.
    if (size < kMinimumFontSize)
        return F;
    fontSize = size;
    return r;
}

void EmojiAnnotation::setFrame(const QRectF &frame)
{
    AnnotationShape::setFrame(frame);
    borderLayer()->setPath(rectPath(borderLayer()->bounds()));
    update();
}

void EmojiAnnotation::paintContents(QPainter *painter, const QRectF &)
{
    const std::optional<QFont> font = qv::fonts::font(kEmojiFont, fontSize);
    if (!font || bounds().isEmpty())
        return;
    painter->save();
    // Text would come out upside down on the y-up canvas, so y is mirrored within the bounds: with
    // a height of 30, y = 0 lands on 30, the upper edge.
    painter->translate(0, bounds().height());
    painter->scale(1, -1);
    painter->setFont(*font);
    painter->setPen(Qt::black);
    painter->drawText(QRectF(QPointF(0, 0), bounds().size()), Qt::AlignLeft | Qt::AlignTop,
                      m_emoji);
    painter->restore();
}

NumberAnnotation::NumberAnnotation(const QString &text, const QPointF &center,
                                   QGraphicsItem *parent)
    : AnnotationShape(parent)
    , m_text(new InsetTextLayer)
{
    setName(QStringLiteral("numbered"));
    borderLayer()->setLineWidth(1);
    // The parent comes first because stackBefore() works only between siblings; it also takes
    // ownership of the text layer.
    m_text->setParentItem(this);
    m_text->stackBefore(borderLayer());
    m_text->setFrame(QRectF(6, 16, 38, 24));
    m_text->font = qv::fonts::fontOrFallback(QStringLiteral("CerebriSans-SemiBold"), 24);
    m_text->setZValue(0);
    m_text->setAntialiased(false);
    m_text->alignment = Qt::AlignHCenter;
    m_text->string = text;
    m_text->wrapped = true;
    m_text->foregroundColor = Qt::white;
    QColor shadow(Qt::black);
    shadow.setAlphaF(0.4);
    setShadowColor(shadow);
    setShadowRadius(1.2);
    setShadowOpacity(1);
    setShadowOffset(QPointF(0, -1.5));
    setFrame(QRectF(center - QPointF(25, 25), QSizeF(50, 50)));
}

// Empty text, or text that is not a whole number in int range, counts as 1.
int NumberAnnotation::number() const
{
    bool ok = false;
    const int n = m_text->string.trimmed().toInt(&ok, 10);
    return ok ? n : 1;
}

void NumberAnnotation::applyColor()
{
    setFillColor(m_color);
    setStrokeColor(Qt::transparent);
    // The comparison is exact, so a nearly white badge still gets white digits.
    m_text->foregroundColor = m_color == QColor(Qt::white) ? QColor(Qt::black) : QColor(Qt::white);
    m_text->update();
}

void NumberAnnotation::setColor(const QColor &color)
{
    m_color = color;
    setStrokeColor(color);
    applyColor();
}

void NumberAnnotation::setFrame(const QRectF &frame)
{
    AnnotationShape::setFrame(frame);
    borderLayer()->setPath(rectPath(borderLayer()->bounds()));
    QPainterPath circle;
    circle.addEllipse(bounds().adjusted(padding, padding, -padding, -padding));
    setPath(circle);
}

// The whole square takes the hit, edges and the corners outside the circle included; shape() gives
// Qt the same square.
bool NumberAnnotation::containsPoint(const QPointF &p) const
{
    const QRectF b = bounds();
    return p.x() >= b.left() && p.x() <= b.right() && p.y() >= b.top() && p.y() <= b.bottom();
}

QPainterPath NumberAnnotation::shape() const
{
    return rectPath(bounds());
}

// Returns the number after the unbroken run from 1 in the sorted list: {5, 1, 2} gives 3, while
// {2, 3} and an empty list give 1. With 1 to 9 all present there is none.
std::optional<int> NumberAnnotation::nextNumber(std::vector<int> numbers)
{
    std::sort(numbers.begin(), numbers.end());
    int run = 0;
    while (run < int(numbers.size()) && numbers[std::size_t(run)] == run + 1)
        ++run;
    if (run >= 9)
        return std::nullopt;
    return run + 1;
}

} // namespace qv::shapes
