/*
 * Builds the path that dims everything but the holes, and slides the first hole when asked.
 * updateMask() reads the owner's fields and either takes the finished path from dimmingPath() or
 * starts an animation whose steps each build a path with one hole. Both ways end in show(), which
 * stores the path for paint() and emits changed(). m_shownHole carries the hole's place from one
 * update to the next.
 */
#include "recording/aids/focusoverlay.h"

#include <QPainter>
#include <QVariantAnimation>

ScreencastFocusOverlay::ScreencastFocusOverlay()
    : m_animation(new QVariantAnimation(this))
{
    m_animation->setDuration(animationMs);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        // The signal can also come while the animation is stopped, when updateMask() sets new end
        // values; such a value must not reach the screen or m_shownHole.
        if (m_animation->state() != QAbstractAnimation::Running)
            return;
        const QRectF hole = value.toRectF();
        m_shownHole = hole;
        show(singleHole(m_bounds, hole));
    });
}

ScreencastFocusOverlay::~ScreencastFocusOverlay() = default;

bool ScreencastFocusOverlay::isEmpty(const QRectF &rect)
{
    return rect.isNull() || rect.width() == 0 || rect.height() == 0;
}

// Under the even-odd rule a point inside both rectangles counts twice and stays clear. The hole is
// used as given, so callers pass it already grown.
QPainterPath ScreencastFocusOverlay::singleHole(const QRectF &bounds, const QRectF &hole)
{
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(bounds);
    path.addRect(hole);
    return path;
}

QPainterPath ScreencastFocusOverlay::dimmingPath(const QRectF &bounds,
                                                 const std::optional<std::vector<QRectF>> &rects,
                                                 const std::optional<std::vector<QRectF>> &ellipses)
{
    const bool noRects = !rects || rects->empty();
    const bool noEllipses = !ellipses || ellipses->empty();
    // Nothing to leave clear at all: the whole area is one hole, so nothing is dimmed.
    const std::vector<QRectF> holes = noRects && noEllipses ? std::vector<QRectF>{bounds}
                                                            : rects.value_or(std::vector<QRectF>{});
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRect(bounds);
    // A hole at (10, 10) of 100 x 50 becomes (9, 9) of 102 x 52. Empty ones are skipped first, as
    // growing would turn them into 2 x 2 holes.
    for (const QRectF &r : holes)
        if (!isEmpty(r))
            path.addRect(r.adjusted(-1, -1, 1, 1));
    if (ellipses)
        for (const QRectF &e : *ellipses)
            if (!isEmpty(e))
                path.addEllipse(e);
    return path;
}

void ScreencastFocusOverlay::setFrame(const QRectF &frame)
{
    m_bounds = frame;
    updateMask();
}

void ScreencastFocusOverlay::updateMask()
{
    const bool noRects = !rects || rects->empty();
    const bool noEllipses = !ellipses || ellipses->empty();
    // Makes the same choice as dimmingPath(), so that the first hole remembered below is the one
    // drawn.
    const std::vector<QRectF> chosen = noRects && noEllipses
        ? std::vector<QRectF>{m_bounds}
        : rects.value_or(std::vector<QRectF>{});
    m_shownOpacity = overlayOpacity;
    // Taken before m_shownHole is overwritten. During a slide it holds the latest step, so a new
    // target continues from there without a jump.
    const std::optional<QRectF> from = m_shownHole;
    const bool animate = animated && rects && !rects->empty() && !isEmpty(rects->front());
    m_animation->stop();
    if (animate) {
        // Only the first rectangle stays a hole; it moves from where it is on screen. With no
        // hole on screen there is nothing to move from, and the new place shows at once.
        const QRectF to = rects->front().adjusted(-1, -1, 1, 1);
        m_shownHole = to;
        if (from && *from != to) {
            m_animation->setStartValue(*from);
            m_animation->setEndValue(to);
            // Draws the starting place at once; other holes and ellipses vanish here, before the
            // slide begins.
            show(singleHole(m_bounds, *from));
            m_animation->start();
        } else {
            show(singleHole(m_bounds, to));
        }
    } else {
        const QPainterPath path = dimmingPath(m_bounds, rects, ellipses);
        // With ellipses alone nothing is remembered, so the next animated update jumps. With no
        // holes at all the whole area is remembered, and the next one shrinks from it.
        m_shownHole.reset();
        if (!chosen.empty() && !isEmpty(chosen.front()))
            m_shownHole = chosen.front().adjusted(-1, -1, 1, 1);
        show(path);
    }
    // Kept without the 1 point growth, unlike m_shownHole.
    prevRect = chosen.empty() ? QRectF() : chosen.front();
}

void ScreencastFocusOverlay::show(const QPainterPath &path)
{
    m_path = path;
    Q_EMIT changed();
}

QColor ScreencastFocusOverlay::fillColor() const
{
    QColor black(Qt::black);
    // Uses the opacity copied by the last updateMask(), so writing overlayOpacity alone does not
    // alter the fill.
    black.setAlphaF(static_cast<float>(m_shownOpacity));
    return black;
}

bool ScreencastFocusOverlay::isDimmed(const QPointF &point) const
{
    // contains() follows the path's even-odd rule, so a point in a single hole is not dimmed.
    return m_path.contains(point);
}

void ScreencastFocusOverlay::paint(QPainter &painter) const
{
    painter.save();
    // Smoothing would leave half-dimmed lines along hole edges that fall between pixels, as they
    // do during a slide.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.fillPath(m_path, fillColor());
    painter.restore();
}

bool ScreencastFocusOverlay::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}
