/*
 * Draws vector layers as graphics items: an optional path with fill and stroke, over a background
 * and a soft shadow. Setters that change the covered area announce it through geometryChanged()
 * before they store the value, which also drops the cached bounding rectangle. A layer can hand
 * its drawing to its canvas, whose outline painter then draws it above the shapes. Such a layer
 * covers no area of its own, so repaintStrips() has to be called after it moves or changes. The
 * canvas itself paints nothing and supplies the y-up space.
 */
#include "annotation/shapes/shapelayer.h"

#include <QGraphicsScene>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionGraphicsItem>

#include <cmath>

namespace qv::shapes {

ShapeLayer::ShapeLayer(QGraphicsItem *parent)
    : QGraphicsObject(parent)
{
    // Without this flag Qt passes the whole bounding rectangle as the exposed one, and
    // paintContents() could not limit its work to the part being repainted.
    setFlag(ItemUsesExtendedStyleOption, true);
}

// Call this before changing a member that boundingRect() reads: Qt must learn of the change while
// the old extent still holds, or stale pixels can stay behind.
void ShapeLayer::geometryChanged()
{
    prepareGeometryChange();
    m_boundingRect.reset();
    update();
}

void ShapeLayer::setFrame(const QRectF &frame)
{
    const QRectF f = frame.normalized();
    // A plain move leaves the layer's local extent as it was, so setPos() alone handles it and the
    // cached rectangle survives.
    if (f.size() != m_frame.size())
        geometryChanged();
    m_frame = f;
    setPos(f.x(), f.y());
}

void ShapeLayer::setPath(const std::optional<QPainterPath> &path)
{
    setLayerPath(path);
}

void ShapeLayer::setLayerPath(const std::optional<QPainterPath> &path)
{
    geometryChanged();
    m_path = path;
}

void ShapeLayer::setLineWidth(qreal width)
{
    if (width == m_lineWidth)
        return;
    geometryChanged();
    m_lineWidth = width;
}

void ShapeLayer::setFillColor(const QColor &c)
{
    // A fill stays inside the path's outline, so the extent holds and a repaint is enough.
    m_fill = c;
    update();
}

void ShapeLayer::setStrokeColor(const QColor &c)
{
    m_stroke = c;
    update();
}

void ShapeLayer::setBackgroundColor(const QColor &c)
{
    m_background = c;
    update();
}

void ShapeLayer::setCornerRadius(qreal radius)
{
    m_cornerRadius = std::max<qreal>(radius, 0);
    update();
}

void ShapeLayer::setLineCap(Qt::PenCapStyle cap)
{
    geometryChanged();
    m_cap = cap;
}

void ShapeLayer::setLineJoin(Qt::PenJoinStyle join)
{
    geometryChanged();
    m_join = join;
}

void ShapeLayer::setMiterLimit(qreal limit)
{
    geometryChanged();
    m_miterLimit = limit;
}

void ShapeLayer::setLineDashPattern(const std::vector<qreal> &dash)
{
    // Dashes only leave gaps in the stroke and never widen it, so the cached extent stays valid.
    m_dash = dash;
    update();
}

void ShapeLayer::setFillRule(Qt::FillRule rule)
{
    m_fillRule = rule;
    update();
}

void ShapeLayer::setAntialiased(bool on)
{
    m_antialiased = on;
    update();
}

void ShapeLayer::setShadowColor(const QColor &c)
{
    m_shadowColor = c;
    update();
}

void ShapeLayer::setShadowOpacity(qreal o)
{
    geometryChanged();
    m_shadowOpacity = o;
}

void ShapeLayer::setShadowRadius(qreal r)
{
    geometryChanged();
    m_shadowRadius = r;
}

void ShapeLayer::setShadowOffset(const QPointF &o)
{
    geometryChanged();
    m_shadowOffset = o;
}

bool ShapeLayer::castsShadow() const
{
    return m_shadowOpacity > 0 && m_shadowColor.alpha() > 0;
}

// A null source item means the point is in scene coordinates.
QPointF ShapeLayer::convertPoint(const QPointF &p, const QGraphicsItem *from) const
{
    if (!from)
        return mapFromScene(p);
    return mapFromItem(from, p);
}

QRectF ShapeLayer::convertRect(const QRectF &r, const QGraphicsItem *from) const
{
    if (!from)
        return mapRectFromScene(r);
    return mapRectFromItem(from, r);
}

// The extra width lets the shadow use the same caps, joins and dashes with a broader pen.
QPen ShapeLayer::strokePen(const QColor &color, qreal extraWidth) const
{
    QPen pen(color, m_lineWidth + extraWidth, Qt::SolidLine, m_cap, m_join);
    // Qt measures the limit from the join point, in pen widths: half the ratio of miter length
    // to line width.
    pen.setMiterLimit(std::max<qreal>(m_miterLimit / 2, 0));
    // Qt counts dashes in pen widths while the pattern here is in lengths: 6 and 3 at line width 2
    // become 3 and 1.5. A zero width is skipped to avoid dividing by it.
    if (!m_dash.empty() && m_lineWidth > 0) {
        QList<qreal> pattern;
        for (qreal d : m_dash)
            pattern.append(d / m_lineWidth);
        pen.setDashPattern(pattern);
    }
    return pen;
}

// The test for canvas painting comes before the cache, so a layer drawn by the canvas reports
// nothing even if a rectangle was cached earlier.
QRectF ShapeLayer::boundingRect() const
{
    if (m_paintedByCanvas)
        return {};
    if (m_boundingRect)
        return *m_boundingRect;
    QRectF r = bounds();
    if (m_path) {
        // A mitred corner can reach out by the miter limit times half the width, plus one for
        // antialiasing. Width 4 with limit 10 grows by 21; with round joins it grows by 3.
        const qreal grow
            = m_lineWidth / 2 * std::max<qreal>(1, m_join == Qt::MiterJoin ? m_miterLimit : 1) + 1;
        r |= m_path->boundingRect().adjusted(-grow, -grow, grow, grow);
    }
    r |= contentsRect();
    if (castsShadow()) {
        // The widest shadow pass reaches one radius beyond the stroke, so twice the radius plus
        // one leaves room: radius 3 adds 7 on each side of the shifted rectangle.
        const qreal g = m_shadowRadius * 2 + 1;
        r |= r.translated(m_shadowOffset).adjusted(-g, -g, g, g);
    }
    m_boundingRect = r;
    return r;
}

void ShapeLayer::paintContents(QPainter *, const QRectF &) { }

// The flag is lowered while painting because boundingRect() is empty when it is set, and paint()
// falls back on that rectangle when it gets no option. The former state is put back afterwards.
void ShapeLayer::paintOutline(QPainter *painter, const QStyleOptionGraphicsItem *option,
                              QWidget *widget)
{
    const bool was = m_paintedByCanvas;
    m_paintedByCanvas = false;
    paint(painter, option, widget);
    m_paintedByCanvas = was;
}

// The order is the stacking: shadow, background, fill, stroke, then the subclass's contents on
// top.
void ShapeLayer::paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *)
{
    const QRectF exposed = option ? option->exposedRect : boundingRect();
    painter->setRenderHint(QPainter::Antialiasing, m_antialiased);
    const bool stroke = m_path && m_lineWidth > 0 && m_stroke.alpha() > 0;
    const bool fill = m_path && m_fill.alpha() > 0;
    if (castsShadow()) {
        // A soft edge from two passes: a wide faint halo, then the core.
        painter->save();
        painter->translate(m_shadowOffset);
        for (int pass = 0; pass < 2; ++pass) {
            const qreal spread = pass == 0 ? m_shadowRadius * 2 : 0;
            QColor shadow = m_shadowColor;
            shadow.setAlphaF(m_shadowColor.alphaF() * m_shadowOpacity * (pass == 0 ? 0.35 : 0.65));
            if (m_background.alpha() > 0)
                painter->fillRect(
                    bounds().adjusted(-spread / 2, -spread / 2, spread / 2, spread / 2), shadow);
            if (!m_path)
                continue;
            QPainterPath p = *m_path;
            p.setFillRule(m_fillRule);
            if (fill)
                painter->fillPath(p, shadow);
            // With radius 4 and a stroke of 2, the halo is stroked 10 wide and the core 2. A path
            // that is only filled gets an 8 wide halo, and its core pass strokes nothing.
            const qreal width = (stroke ? m_lineWidth : 0) + spread;
            // strokePen() adds the line width itself, so it is taken off here to leave exactly the
            // wanted width.
            if (width > 0 && (stroke || fill))
                painter->strokePath(p, strokePen(shadow, width - m_lineWidth));
        }
        painter->restore();
    }
    if (m_background.alpha() > 0) {
        if (m_cornerRadius > 0) {
            QPainterPath rounded;
            rounded.addRoundedRect(bounds(), m_cornerRadius, m_cornerRadius);
            painter->fillPath(rounded, m_background);
        } else {
            painter->fillRect(bounds(), m_background);
        }
    }
    if (fill) {
        QPainterPath p = *m_path;
        p.setFillRule(m_fillRule);
        painter->fillPath(p, m_fill);
    }
    if (stroke)
        painter->strokePath(*m_path, strokePen(m_stroke));
    paintContents(painter, exposed);
}

namespace {

// The search starts at the parent, so a canvas never finds itself, and the nearest canvas wins.
CanvasLayer *canvasAbove(const QGraphicsItem *item)
{
    for (QGraphicsItem *p = item->parentItem(); p; p = p->parentItem()) {
        if (auto *canvas = dynamic_cast<CanvasLayer *>(p))
            return canvas;
    }
    return nullptr;
}

// The strips a stroked path covers: one rectangle per straight segment (or per curve's control
// polygon), grown by half the line width and a margin for antialiasing and caps.
std::vector<QRectF> segmentStrips(const QPainterPath &path, qreal lineWidth)
{
    std::vector<QRectF> out;
    const qreal grow = lineWidth / 2 + 2;
    QPointF last;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        const QPointF p(e.x, e.y);
        // A move only sets the next starting point, so gaps between subpaths get no strip. A line
        // from (0, 0) to (10, 0) at width 4 gives a strip from (-4, -4) to (14, 4).
        if (e.type != QPainterPath::MoveToElement)
            out.push_back(QRectF(last, p).normalized().adjusted(-grow, -grow, grow, grow));
        last = p;
    }
    return out;
}

} // namespace

// Paints the outline layers of a canvas's shapes above them all. It never moves and never
// changes size while shapes are dragged, so the view repaints only what the layers invalidate.
class CanvasLayer::OutlinePainter : public QGraphicsItem
{
public:
    // Being a child of the canvas, it shares its coordinates and is deleted with it. The huge z
    // value keeps it above its siblings, and it takes no mouse buttons so presses reach the shapes
    // below.
    explicit OutlinePainter(CanvasLayer *canvas)
        : QGraphicsItem(canvas)
        , m_canvas(canvas)
    {
        setFlag(ItemUsesExtendedStyleOption, true);
        setAcceptedMouseButtons(Qt::NoButton);
        setZValue(1e9);
    }

    // A layer switched off and on again before the next paint is still listed; a second entry
    // would draw it twice.
    void add(ShapeLayer *layer)
    {
        for (const QPointer<ShapeLayer> &l : m_layers) {
            if (l == layer)
                return;
        }
        m_layers.emplace_back(layer);
    }

    // Must run before the canvas changes size, since boundingRect() reads the canvas's bounds
    // directly.
    void resized() { prepareGeometryChange(); }

    QRectF boundingRect() const override { return m_canvas->bounds(); }
    bool contains(const QPointF &) const override { return false; }
    QPainterPath shape() const override { return {}; }

    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget) override
    {
        const QTransform base = painter->worldTransform();
        for (auto it = m_layers.begin(); it != m_layers.end();) {
            ShapeLayer *layer = *it;
            // Deleted layers and those that draw themselves again are dropped here, at paint time.
            // Hidden layers, or ones in another scene, are skipped but stay listed.
            if (!layer || !layer->isPaintedByCanvas()) {
                it = m_layers.erase(it);
                continue;
            }
            ++it;
            if (!layer->isVisible() || layer->scene() != scene())
                continue;
            // The painter arrives in this item's coordinates, so each layer's transform is applied
            // first and the incoming one after it. The exposed area goes the other way, through
            // the inverse, into the layer's space.
            const QTransform toPainter = layer->itemTransform(this);
            QStyleOptionGraphicsItem local = *option;
            local.exposedRect = toPainter.inverted().mapRect(option->exposedRect);
            painter->save();
            painter->setWorldTransform(toPainter * base);
            // The scene would apply the opacity inherited from parents if the layer drew itself;
            // here it has to be set by hand.
            painter->setOpacity(layer->effectiveOpacity());
            layer->paintOutline(painter, &local, widget);
            painter->restore();
        }
    }

private:
    CanvasLayer *m_canvas;
    std::vector<QPointer<ShapeLayer>> m_layers;
};

// Switching on takes effect only below a canvas; without one the layer goes on drawing itself.
// Switching off needs no call to the painter, which drops the layer at its next paint.
void ShapeLayer::setPaintedByCanvas(bool on)
{
    CanvasLayer *canvas = on ? canvasAbove(this) : nullptr;
    const bool painted = canvas != nullptr;
    if (painted == m_paintedByCanvas)
        return;
    // The layer's own item draws nothing then and covers nothing, so moving or resizing it
    // repaints nothing by itself.
    geometryChanged();
    m_paintedByCanvas = painted;
    setFlag(ItemHasNoContents, painted);
    if (canvas)
        static_cast<CanvasLayer::OutlinePainter *>(canvas->outlinePainter())->add(this);
    update();
}

// Call after the layer moved or changed. It repaints where the stroke was and where it is now,
// leaving out the empty inside of a large outline. Strips are kept in scene coordinates, so the
// old ones still mark the right place after a move. If the layer no longer qualifies, only the old
// ones are repainted.
void ShapeLayer::repaintStrips()
{
    std::vector<QRectF> now;
    QGraphicsScene *s = scene();
    if (m_paintedByCanvas && s && isVisible() && m_path && m_lineWidth > 0
        && m_stroke.alpha() > 0) {
        const QTransform toScene = sceneTransform();
        for (const QRectF &r : segmentStrips(*m_path, m_lineWidth))
            now.push_back(toScene.mapRect(r));
    }
    if (s) {
        for (const QRectF &r : m_strips)
            s->update(r);
        for (const QRectF &r : now)
            s->update(r);
    }
    m_strips = std::move(now);
}

// Clears away the last drawn stroke without recording a new one. With no scene there is nothing to
// repaint and the list is just emptied.
void ShapeLayer::forgetStrips()
{
    if (QGraphicsScene *s = scene()) {
        for (const QRectF &r : m_strips)
            s->update(r);
    }
    m_strips.clear();
}

ClickThroughLayer::ClickThroughLayer(QGraphicsItem *parent)
    : ShapeLayer(parent)
{
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
}

// An empty shape and a contains() that is always false keep the layer out of the scene's hit
// tests, besides the refused buttons.
bool ClickThroughLayer::contains(const QPointF &) const
{
    return false;
}

QPainterPath ClickThroughLayer::shape() const
{
    return {};
}

CanvasLayer::CanvasLayer(const QSizeF &size, QGraphicsItem *parent)
    : ShapeLayer(parent)
{
    setAcceptedMouseButtons(Qt::NoButton);
    // The canvas draws nothing itself; the flag spares Qt the paint call while its children are
    // still drawn.
    setFlag(ItemHasNoContents, true);
    setSize(size);
}

void CanvasLayer::setSize(const QSizeF &size)
{
    setFrame(QRectF(QPointF(0, 0), size));
}

// Made on first use, so a canvas whose layers all draw themselves never has one. The canvas owns
// it as its parent item.
QGraphicsItem *CanvasLayer::outlinePainter()
{
    if (!m_outlinePainter)
        m_outlinePainter = new OutlinePainter(this);
    return m_outlinePainter;
}

// Only the size of the frame counts; its origin is dropped and the canvas stays at (0, 0). The
// transform turns y upwards by mapping it to height minus y: at height 100, canvas point (10, 30)
// lies at (10, 70) in the parent. The outline painter is told first, while the old bounds still
// hold.
void CanvasLayer::setFrame(const QRectF &frame)
{
    if (m_outlinePainter)
        m_outlinePainter->resized();
    ShapeLayer::setFrame(QRectF(QPointF(0, 0), frame.size()));
    setPos(0, 0);
    setTransform(QTransform(1, 0, 0, -1, 0, frame.height()));
}

bool CanvasLayer::contains(const QPointF &) const
{
    return false;
}

QPainterPath CanvasLayer::shape() const
{
    return {};
}

} // namespace qv::shapes
