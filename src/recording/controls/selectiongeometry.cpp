/*
 * Holds the arithmetic of the recording selection: rounding, finding the handle under the pointer,
 * resizing and moving within bounds, and the sizes that belong to each aspect ratio. SelectionDrag
 * keeps the state of one gesture, and its calls run in the order press, drag (repeated), release.
 * press() decides between a move, a resize and a new selection, drag() updates recordingRect, and
 * release() enforces the minimum size and clears the gesture. Rectangles resized by drag() have
 * whole-number edges, because they pass through roundedBetween().
 */
#include "recording/controls/selectiongeometry.h"

#include <algorithm>
#include <cmath>

namespace SelectionGeometry {

namespace {

qreal roundHalfAway(qreal v)
{
    // Halves go away from zero on both sides, so 2.5 becomes 3 and -2.5 becomes -3. Screens left
    // of or above the origin have negative coordinates, and a plain floor(v + 0.5) would turn -2.5
    // into -2.
    return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
}

qreal sign(qreal v)
{
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

bool isSide(Anchor a)
{
    // `center` counts as a side here, so it is kept out of the corner arithmetic in drag().
    return a == Anchor::centerTop || a == Anchor::centerBottom || a == Anchor::leftCenter
        || a == Anchor::rightCenter || a == Anchor::center;
}

QPointF clamped(const QPointF &p, const QRectF &b)
{
    // std::clamp needs its lower limit to be no greater than its upper one. The max() guarantees
    // that for bounds with a negative size, which then collapse to their left or top edge.
    return {std::clamp(p.x(), b.left(), std::max(b.left(), b.right())),
            std::clamp(p.y(), b.top(), std::max(b.top(), b.bottom()))};
}

} // namespace

std::optional<qreal> usableRatio(std::optional<qreal> ratio)
{
    // Zero, negative, infinite and NaN ratios all count as no ratio, so later code can divide by
    // the result.
    if (!ratio || !std::isfinite(*ratio) || *ratio <= 0)
        return std::nullopt;
    return ratio;
}

QRectF roundedBetween(const QPointF &a, const QPointF &b)
{
    // The points may come in any order. The edges are rounded, not the size: x values 10.5 and
    // 20.4 become 11 and 20, a width of 9, although the exact distance is 9.9.
    const qreal minX = roundHalfAway(std::min(a.x(), b.x()));
    const qreal minY = roundHalfAway(std::min(a.y(), b.y()));
    const qreal maxX = roundHalfAway(std::max(a.x(), b.x()));
    const qreal maxY = roundHalfAway(std::max(a.y(), b.y()));
    return {minX, minY, maxX - minX, maxY - minY};
}

qreal recordedWidth(qreal width)
{
    // The width is rounded up to a whole number and then, if odd, down to an even one: 100.2 gives
    // 101 and then 100, while 101.5 gives 102. Widths of 1 or less end as 0.
    const qreal whole = std::ceil(width);
    return std::fmod(whole, 2) != 0 ? whole - 1 : whole;
}

QRectF recordedRect(const QRectF &rect)
{
    return {rect.x(), rect.y(), recordedWidth(rect.width()), rect.height()};
}

std::optional<Anchor> anchorAt(const QRectF &r, const QPointF &p, qreal radius)
{
    const std::pair<Anchor, QPointF> anchors[] = {
        {Anchor::topLeft, r.topLeft()},
        {Anchor::topRight, r.topRight()},
        {Anchor::bottomLeft, r.bottomLeft()},
        {Anchor::bottomRight, r.bottomRight()},
        {Anchor::centerTop, {r.center().x(), r.top()}},
        {Anchor::centerBottom, {r.center().x(), r.bottom()}},
        {Anchor::leftCenter, {r.left(), r.center().y()}},
        {Anchor::rightCenter, {r.right(), r.center().y()}},
    };
    // The hit area is a square with its limits included, and the first match wins. Corners come
    // first in the list, so on a small selection they beat the sides: with width 10 and radius 8,
    // a press on the top edge 5 from the left is topLeft, not centerTop.
    for (const auto &[anchor, at] : anchors)
        if (std::abs(p.x() - at.x()) <= radius && std::abs(p.y() - at.y()) <= radius)
            return anchor;
    return std::nullopt;
}

QPointF fixedPoint(Anchor anchor, const QRectF &r)
{
    // This is the point that stays put while the handle is dragged: the opposite corner, or the
    // middle of the opposite side.
    switch (anchor) {
    case Anchor::centerTop:
        return {r.center().x(), r.bottom()};
    case Anchor::centerBottom:
        return {r.center().x(), r.top()};
    case Anchor::leftCenter:
        return {r.right(), r.center().y()};
    case Anchor::rightCenter:
        return {r.left(), r.center().y()};
    case Anchor::topLeft:
        return r.bottomRight();
    case Anchor::topRight:
        return r.bottomLeft();
    case Anchor::bottomLeft:
        return r.topRight();
    case Anchor::bottomRight:
        return r.topLeft();
    default:
        return r.center();
    }
}

void SelectionDrag::press(const QPointF &p)
{
    didDrag = false;
    // `start` has three uses: the last pointer position in a move, the fixed point in a resize,
    // and the first corner of a new selection.
    start = p;
    const QRectF around
        = recordingRect.adjusted(-anchorRadius, -anchorRadius, anchorRadius, anchorRadius);
    // The area reaches past the selection by the handle radius, so handles can also be caught from
    // outside. A press inside that hits no handle is a move, which drag() recognises by an empty
    // resizeAnchor, as release() leaves it after a gesture.
    if (!isZero(recordingRect) && around.contains(p)) {
        const auto anchor = anchorAt(recordingRect, p, anchorRadius);
        if (!anchor)
            return; // a move
        resizeAnchor = anchor;
        start = fixedPoint(*anchor, recordingRect);
        return;
    }
    // A new selection is treated as a resize of its bottom right corner from the press point.
    // Dragging up or left works too, because roundedBetween() sorts the edges.
    resizeAnchor = Anchor::bottomRight;
}

SelectionDrag::Step SelectionDrag::drag(const QPointF &location, bool shift)
{
    Step step;
    QPointF l(std::floor(location.x()), std::floor(location.y()));
    // Small movements are ignored until one axis reaches the threshold, so a shaky click does not
    // become a drag. In a resize the distance is measured from the fixed point. After the first
    // real step didDrag turns the test off, so the pointer can come back close to `start`.
    if (!didDrag && std::abs(start.x() - l.x()) < kDragThreshold
        && std::abs(start.y() - l.y()) < kDragThreshold) {
        step.ignored = true;
        step.rect = recordingRect;
        return step;
    }
    if (!didDrag) {
        didDrag = true;
        step.dragBegan = true;
    }
    if (!resizeAnchor) {
        step.rect = move(l.x() - start.x(), l.y() - start.y());
        // Each step moves by the distance since the previous one, so `start` has to follow the
        // pointer.
        start = l;
        return step;
    }
    const Anchor anchor = *resizeAnchor;
    l = clamped(l, bounds);
    QRectF r;
    if (anchor == Anchor::centerTop || anchor == Anchor::centerBottom
        || anchor == Anchor::leftCenter || anchor == Anchor::rightCenter) {
        // A side handle changes one edge and takes the other three from the current rectangle,
        // whatever the pointer does on the other axis.
        qreal left = recordingRect.left(), right = recordingRect.right();
        qreal top = recordingRect.top(), bottom = recordingRect.bottom();
        if (anchor == Anchor::centerTop)
            top = l.y();
        else if (anchor == Anchor::centerBottom)
            bottom = l.y();
        else if (anchor == Anchor::leftCenter)
            left = l.x();
        else
            right = l.x();
        r = roundedBetween({left, top}, {right, bottom});
    } else {
        r = roundedBetween(start, l);
    }
    if (lockAspectRatio) {
        // A usable ratio wins over shift, which otherwise asks for a square. Neither matters
        // unless lockAspectRatio is set.
        std::optional<qreal> ratio = usableRatio(aspectRatio);
        if (!ratio && shift)
            ratio = 1.0;
        if (ratio && !isSide(anchor)) {
            const qreal rt = *ratio;
            QSizeF size = r.size();
            // The side that is too short grows to fit. With ratio 1.5, a drag of 300 by 100 is
            // wider than the ratio, so the height becomes 300 / 1.5 = 200.
            if (size.height() > 0 && size.width() / size.height() > rt)
                size = {size.width(), size.width() / rt};
            else if (size.height() > 0 && size.width() / size.height() < rt)
                size = {size.height() * rt, size.height()};
            else if (size.height() <= 0 && size.width() > 0)
                size = {size.width(), size.width() / rt};
            const QPointF d(sign(l.x() - start.x()), sign(l.y() - start.y()));
            QPointF far
                = clamped(start + QPointF(d.x() * size.width(), d.y() * size.height()), bounds);
            const qreal dx = std::abs(far.x() - start.x());
            const qreal dy = std::abs(far.y() - start.y());
            // Clamping may have cut one side, so the other shrinks to match. If only 150 of those
            // 200 fit, 300 / 150 = 2 exceeds 1.5 and the width becomes 1.5 * 150 = 225. The dy
            // test avoids a division by zero.
            if (dy > 0 && dx / dy > rt)
                far.setX(start.x() + d.x() * rt * dy);
            else
                far.setY(start.y() + d.y() * dx / rt);
            r = roundedBetween(start, far);
        } else if (isSide(anchor) && usableRatio(aspectRatio)) {
            // Side handles need a real ratio; shift alone leaves them free.
            const QRectF fitted
                = qv::geometry::constrainedToAspectRatio(r, aspectRatio, anchor, bounds);
            r = roundedBetween(fitted.topLeft(), fitted.bottomRight());
        }
    }
    recordingRect = r;
    step.rect = r;
    return step;
}

SelectionDrag::Release SelectionDrag::release()
{
    Release out;
    // With no drag and no selection this was a plain click, and `rect` is left unset. A click
    // while a selection exists goes on and reports that selection.
    if (!didDrag && isZero(recordingRect)) {
        out.clicked = true;
        return out;
    }
    didDrag = false;
    if (recordingRect.width() < kMinimumSide || recordingRect.height() < kMinimumSide) {
        qreal x = recordingRect.x(), y = recordingRect.y();
        qreal w = recordingRect.width(), h = recordingRect.height();
        if (w < kMinimumSide) {
            // The rectangle grows to the right, but is pushed left where that would cross the
            // bounds. If the minimum were 100 and the bounds ended at 1000, an x of 950 would
            // become 900.
            x = std::min(x, bounds.right() - kMinimumSide);
            w = kMinimumSide;
        }
        if (h < kMinimumSide) {
            y = std::min(y, bounds.bottom() - kMinimumSide);
            h = kMinimumSide;
        }
        recordingRect = QRectF(x, y, w, h);
    }
    // Clearing the anchor lets the next press inside the selection count as a move.
    resizeAnchor.reset();
    start = QPointF();
    out.rect = recordingRect;
    return out;
}

QRectF SelectionDrag::move(qreal dx, qreal dy)
{
    QRectF moved = recordingRect.translated(dx, dy);
    if (!bounds.contains(moved)) {
        // The step is shortened by the overshoot and the size is kept. With bounds ending at 1000
        // and a right edge at 990, a dx of 30 reaches 1020, so 20 is taken off and the selection
        // moves by 10.
        if (bounds.left() > moved.left())
            dx += bounds.left() - moved.left();
        if (bounds.right() < moved.right())
            dx += bounds.right() - moved.right();
        if (bounds.top() > moved.top())
            dy += bounds.top() - moved.top();
        if (bounds.bottom() < moved.bottom())
            dy += bounds.bottom() - moved.bottom();
        moved = recordingRect.translated(dx, dy);
    }
    recordingRect = moved;
    return moved;
}

QString sizeRatioText(SizeRatio option)
{
    // sizeRatioFromText() compares against these exact texts, so changing one means that strings
    // stored or passed in the old form no longer match.
    switch (option) {
    case SizeRatio::widescreen:
        return QStringLiteral("Widescreen: 16:9");
    case SizeRatio::vertical:
        return QStringLiteral("Vertical: 9:16");
    case SizeRatio::classic:
        return QStringLiteral("Classic: 4:3");
    case SizeRatio::square:
        return QStringLiteral("Square: 1:1");
    case SizeRatio::custom:
        return QStringLiteral("Custom Size: \u221e");
    case SizeRatio::none:
        break;
    }
    return QStringLiteral("None");
}

std::optional<SizeRatio> sizeRatioFromText(const QString &text)
{
    for (SizeRatio option : {SizeRatio::widescreen, SizeRatio::vertical, SizeRatio::classic,
                             SizeRatio::square, SizeRatio::custom, SizeRatio::none})
        if (sizeRatioText(option) == text)
            return option;
    // Unknown text gives no value, which differs from the text "None", which gives
    // SizeRatio::none.
    return std::nullopt;
}

std::optional<qreal> sizeRatioValue(SizeRatio option)
{
    switch (option) {
    case SizeRatio::widescreen:
        return 16.0 / 9.0;
    case SizeRatio::vertical:
        return 9.0 / 16.0;
    case SizeRatio::classic:
        return 4.0 / 3.0;
    case SizeRatio::square:
        return 1.0;
    // `custom` and `none` have no fixed ratio, so the selection is free.
    default:
        return std::nullopt;
    }
}

QSizeF startupSize(std::optional<SizeRatio> option)
{
    // A missing option is read as custom. Custom, none and widescreen share the default of 768 by
    // 432, which is 16:9.
    switch (option.value_or(SizeRatio::custom)) {
    case SizeRatio::vertical:
        return {432, 768};
    case SizeRatio::classic:
        return {576, 432};
    case SizeRatio::square:
        return {432, 432};
    default:
        return {768, 432};
    }
}

BarRatioSelection barRatioSelection(RecorderControls::AspectRatioOption option)
{
    const std::optional<double> r = RecorderControls::ratio(option);
    if (!r)
        return {std::nullopt, {768, 432}};
    // The ratio is sorted into bands to pick a starting size: 16:9 is about 1.78 and gets 768 by
    // 432, 4:3 is about 1.33 and gets 576 by 432, 1:1 gets the square, and anything below 1 the
    // tall size. The exact ratio is returned beside it.
    if (*r > 1.5)
        return {*r, {768, 432}};
    if (*r > 1.1)
        return {*r, {576, 432}};
    if (*r >= 1.0)
        return {*r, {432, 432}};
    return {*r, {432, 768}};
}

QRectF centredAboveMiddle(const QRectF &bounds, const QSizeF &size)
{
    // The middle of the result lies 26 above the middle of the bounds. In bounds of 1920 by 1080
    // at the origin, a size of 768 by 432 lands at x 960 - 384 = 576 and y 540 - 216 - 26 = 298.
    // The result is not clamped to the bounds.
    return {bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2 - 26,
            size.width(), size.height()};
}

} // namespace SelectionGeometry
