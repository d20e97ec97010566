/*
 * Works out the camera's size and outline from its type, shape and layout, and its position from a
 * placement state. After an event resolvePlacement picks the new placement; placementOrigin then
 * turns it into coordinates, through cornerOrigins for corners and placementBounds for free
 * positions. Container y grows upwards, so top() of a container rectangle is the camera's lower
 * edge, and toWidget and toContainer flip between that and widget coordinates. Nothing is kept
 * between calls: the caller stores the placement and passes it back in.
 */
#include "camera/window/camerageometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv::camera {

std::optional<CameraType> cameraTypeFromRaw(int raw)
{
    // The limits are the first and last enumerators, so they must move with the enum; without the
    // check a cast of 0 or 6 would yield a value no switch handles.
    if (raw < 1 || raw > 5)
        return std::nullopt;
    return static_cast<CameraType>(raw);
}

CameraShape cameraShapeFromRaw(int raw)
{
    if (raw < 0 || raw > 4)
        return CameraShape::circle;
    return static_cast<CameraShape>(raw);
}

CameraShape shapeForLayout(CameraLayout layout)
{
    switch (layout) {
    case CameraLayout::squircle:
        return CameraShape::square;
    case CameraLayout::cutout:
        return CameraShape::cutout;
    case CameraLayout::landscape:
        return CameraShape::landscape;
    case CameraLayout::portrait:
        return CameraShape::portrait;
    case CameraLayout::circle:
    // The stage has no shape of its own and shares the circle; frameChromeShape therefore tests
    // the layout as well, to give it a rectangle.
    case CameraLayout::stage:
        break;
    }
    return CameraShape::circle;
}

namespace CameraGeometry {

QSizeF cutoutSize(CameraType type, QSize previewSize)
{
    const double height = type == CameraType::big ? 420 : 300;
    // The width follows the preview's aspect ratio: 1280 x 720 at height 420 gives about 747. An
    // unknown size would divide by zero, so it falls through to 16:9.
    if (previewSize.width() > 0 && previewSize.height() > 0)
        return {previewSize.width() * height / previewSize.height(), height};
    return {height * 16 / 9, height};
}

QSizeF cameraContentSize(CameraType type, CameraShape shape, CameraLayout layout, QSize previewSize)
{
    // These two layouts fix the size whatever `shape` says, so they are tested before it.
    if (layout == CameraLayout::cutout)
        return cutoutSize(type, previewSize);
    if (layout == CameraLayout::squircle)
        return type == CameraType::big ? QSizeF(360, 360) : QSizeF(200, 200);
    if (type == CameraType::big) {
        if (shape == CameraShape::landscape)
            return {504, 336};
        if (shape == CameraShape::portrait)
            return {336, 504};
        return {360, 360};
    }
    if (shape == CameraShape::landscape)
        return {300, 200};
    if (shape == CameraShape::portrait)
        return {200, 300};
    return {200, 200};
}

QPolygonF superellipsePoints(const QRectF &rect, double exponent, int segments)
{
    QPolygonF points;
    points.reserve(segments + 1);
    const double a = rect.width() / 2;
    const double b = rect.height() / 2;
    // With x = a·|cos t|^(2/n) and y = b·|sin t|^(2/n), the sum |x/a|^n + |y/b|^n becomes cos² +
    // sin² = 1. At 45 degrees, n = 2 gives 0.71 of the half width and n = 3.95 gives 0.84, which
    // is the fuller corner.
    const double p = exponent > 0 ? 2.0 / exponent : 0.0;
    const auto sign = [](double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); };
    // The end is inclusive to produce the closing point. `segments` is a divisor below and must be
    // positive.
    for (int i = 0; i <= segments; ++i) {
        const double t = 2 * std::numbers::pi * i / segments;
        const double c = std::cos(t);
        const double s = std::sin(t);
        // Without an exponent every point lies on the rectangle's edge.
        const double x = p > 0 ? std::pow(std::abs(c), p) : (std::abs(c) > 1e-9 ? 1.0 : 0.0);
        // The tolerance is needed because cos and sin miss zero by rounding: at a quarter turn cos
        // is about 6e-17, and its sign alone would push the point from the middle of the edge to a
        // corner.
        const double y = p > 0 ? std::pow(std::abs(s), p) : (std::abs(s) > 1e-9 ? 1.0 : 0.0);
        points << QPointF(rect.center().x() + sign(c) * x * a, rect.center().y() + sign(s) * y * b);
    }
    return points;
}

QPainterPath superellipsePath(const QRectF &rect, double exponent, int segments)
{
    QPainterPath path;
    path.addPolygon(superellipsePoints(rect, exponent, segments));
    path.closeSubpath();
    return path;
}

std::optional<double> maskExponent(CameraType type, CameraShape shape, CameraLayout layout)
{
    if (type == CameraType::vertical || type == CameraType::fullscreen
        || layout == CameraLayout::cutout)
        return std::nullopt;
    // The exponents are the ones shapePath uses; change both together or the mask and the outline
    // no longer coincide.
    switch (shape) {
    case CameraShape::circle:
        return 2.0;
    case CameraShape::square:
        return 3.95;
    case CameraShape::cutout:
    case CameraShape::portrait:
    case CameraShape::landscape:
        break;
    }
    return std::nullopt;
}

double roundedCornerRadius(CameraType type)
{
    return type == CameraType::big ? 40 : 28;
}

QPainterPath shapePath(const QRectF &rect, CameraType type, CameraShape shape)
{
    QPainterPath path;
    // Full-size types ignore the shape. This rectangle already carries its position, so it returns
    // before the translation at the end.
    if (type == CameraType::vertical || type == CameraType::fullscreen) {
        path.addRect(rect);
        return path;
    }
    const QRectF local(QPointF(0, 0), rect.size());
    switch (shape) {
    case CameraShape::circle:
        path = superellipsePath(local, 2.0, 160);
        break;
    case CameraShape::square:
        path = superellipsePath(local, 3.95, 160);
        break;
    case CameraShape::cutout:
        path.addRect(local);
        break;
    case CameraShape::portrait:
    case CameraShape::landscape: {
        const double r = roundedCornerRadius(type);
        path.addRoundedRect(local, r, r);
        break;
    }
    }
    // Set after the switch because assigning a superellipse replaces the whole path, its fill rule
    // included.
    path.setFillRule(Qt::WindingFill);
    return path.translated(rect.topLeft());
}

CameraChromeShape frameChromeShape(CameraType type, CameraShape shape, CameraLayout layout)
{
    if (type == CameraType::vertical || type == CameraType::fullscreen
        || layout == CameraLayout::stage || layout == CameraLayout::cutout)
        return CameraChromeShape::rectangle();
    switch (shape) {
    case CameraShape::circle:
        return CameraChromeShape::circle();
    case CameraShape::square:
        return CameraChromeShape::squircle();
    case CameraShape::cutout:
        return CameraChromeShape::rectangle();
    case CameraShape::portrait:
    case CameraShape::landscape:
        break;
    }
    return CameraChromeShape::roundedRect(roundedCornerRadius(type));
}

Corners cornerOrigins(QSizeF size, const Surroundings &around)
{
    const double w = size.width();
    const double h = size.height();
    const double W = around.container.width();
    const double H = around.container.height();
    double leftInset = kEdgeInset;
    // Both rectangles are in screen coordinates, so the difference is how far the bar reaches past
    // the window's left edge. A bar ending at 180 over a window starting at 100 gives 80, and an
    // inset of 95.
    if (!around.recordBarFrame.isEmpty() && around.windowFrame) {
        const double overlap = around.recordBarFrame.right() - around.windowFrame->left();
        if (overlap > 0)
            leftInset = std::max(overlap + kRecordBarGap, kEdgeInset);
    }
    double bottomExtra = 0;
    double topExtra = 0;
    if (around.windowFrame && around.workArea) {
        // Qt's y grows downwards: the window's bottom below the work area's bottom is the part
        // under a bottom panel, its top above the work area's top the part under a top panel.
        bottomExtra = std::max(0.0, around.windowFrame->bottom() - around.workArea->bottom());
        topExtra = std::max(0.0, around.workArea->top() - around.windowFrame->top());
    }
    Corners c;
    // Origins are the camera's lower left corner, hence the subtraction of its own size. In a
    // tight container the right and top limits win: with width 250 and a camera of 200, rightX is
    // 35 and an inset of 95 is cut to 35, keeping leftX <= rightX.
    c.rightX = W - w - kEdgeInset;
    c.leftX = std::min(c.rightX, leftInset);
    c.topY = H - h - kEdgeInset - topExtra;
    c.bottomY = std::min(c.topY, kBottomInset + bottomExtra);
    return c;
}

Bounds placementBounds(bool edgeMargin, QSizeF size, const Surroundings &around)
{
    if (!edgeMargin) {
        const Corners c = cornerOrigins(size, around);
        return {c.leftX, c.rightX, c.bottomY, c.topY};
    }
    const double m = around.layout == CameraLayout::cutout ? 0 : 5;
    Bounds b;
    // The maximum is settled first and the minimum capped by it, so the range never inverts:
    // container 203, camera 200 and margin 5 give -2, raised to 0, and minX becomes 0 too.
    b.maxX = std::max(0.0, around.container.width() - size.width() - m);
    b.maxY = std::max(0.0, around.container.height() - size.height() - m);
    b.minX = std::min(m, b.maxX);
    b.minY = std::min(m, b.maxY);
    return b;
}

QPointF placementOrigin(const CameraPlacement &placement, bool preferRecordBarPlacement,
                        QSizeF size, const Surroundings &around)
{
    switch (placement.kind) {
    case CameraPlacement::Kind::freeform: {
        // Clamping affects only the returned point; the stored origin stays, so the camera returns
        // to it when the container grows again.
        const Bounds b = placementBounds(true, size, around);
        return {std::min(b.maxX, std::max(placement.origin.x(), b.minX)),
                std::min(b.maxY, std::max(placement.origin.y(), b.minY))};
    }
    case CameraPlacement::Kind::snapToCorner: {
        // A cut-out sits flush with the container's edges, without insets, unless the caller asks
        // for the corners that leave room for the bar.
        if (preferRecordBarPlacement || around.layout != CameraLayout::cutout) {
            const Corners c = cornerOrigins(size, around);
            return {placement.isLeft ? c.leftX : c.rightX, placement.isBottom ? c.bottomY : c.topY};
        }
        const double W = around.container.width();
        const double H = around.container.height();
        return {placement.isLeft ? 0 : std::max(0.0, W - size.width()),
                placement.isBottom ? 0 : std::max(0.0, H - size.height())};
    }
    case CameraPlacement::Kind::initial:
        break;
    }
    if (around.layout == CameraLayout::cutout)
        return {0, 0};
    const Corners c = cornerOrigins(size, around);
    return {c.leftX, c.bottomY};
}

bool isInLeftHalf(const QRectF &cameraFrame, QSizeF container)
{
    // The comparison is strict: a camera centred exactly counts as right, and likewise as top in
    // isInBottomHalf.
    return container.width() / 2 > cameraFrame.center().x();
}

bool isInBottomHalf(const QRectF &cameraFrame, QSizeF container)
{
    return container.height() / 2 > cameraFrame.center().y();
}

PlacementState resolvePlacement(const PlacementInput &in, const PlacementState &current)
{
    const bool L = isInLeftHalf(in.cameraFrame, in.container);
    // A vertical camera keeps its earlier bottom flag instead of deriving one from its frame.
    const bool B = in.isVertical ? current.isBottom : isInBottomHalf(in.cameraFrame, in.container);
    const bool done = in.hasCompletedInitialPosition;
    const QPointF origin = in.cameraFrame.topLeft(); // the container's y grows upwards
    PlacementState next = current;
    // Changes the placement and the flags together; freeform below leaves the flags as they were.
    const auto corner = [&](bool left, bool bottom) {
        next.placement = CameraPlacement::corner(left, bottom);
        next.isLeft = left;
        next.isBottom = bottom;
    };
    const auto initialWithFlags = [&] {
        next.placement = CameraPlacement{};
        next.isLeft = true;
        next.isBottom = true;
    };
    const auto freeform = [&](QPointF at) { next.placement = CameraPlacement::freeform(at); };
    const bool isFree = current.placement.kind == CameraPlacement::Kind::freeform;

    switch (in.reason) {
    case PositionUpdateReason::automatic:
        // A corner already pinned is kept rather than derived again from the frame, so a frame
        // that is momentarily elsewhere cannot move it. The nearest corner is taken only when
        // coming from another kind of placement.
        if (in.snapToCorner) {
            if (!done)
                next.placement = CameraPlacement{};
            else if (current.placement.kind == CameraPlacement::Kind::snapToCorner)
                corner(current.placement.isLeft, current.placement.isBottom);
            else
                corner(L, B);
        } else if (in.pendingOrigin) {
            // A pending origin applies even before the initial position is completed.
            freeform(*in.pendingOrigin);
        } else if (!done) {
            next.placement = CameraPlacement{};
        } else if (!isFree) {
            // Freezes the camera where it stands. One already free keeps its stored origin, which
            // may differ from the clamped frame.
            freeform(origin);
        }
        break;
    case PositionUpdateReason::initial:
        if (!in.snapToCorner && done && isFree)
            break;
        initialWithFlags();
        break;
    case PositionUpdateReason::userDragEnded:
    case PositionUpdateReason::snapSettingChanged:
        // In a 1000 x 800 container, a 200 x 200 camera at (600, 100) has its centre at (700, 200)
        // and goes to the bottom right corner.
        if (in.snapToCorner)
            corner(L, B);
        else
            freeform(origin);
        break;
    case PositionUpdateReason::sizeChanged:
        // The corner comes from the frame before the resize, so growing or shrinking does not
        // switch sides.
        if (in.snapToCorner)
            corner(L, B);
        else
            freeform(in.pendingOrigin.value_or(origin));
        break;
    case PositionUpdateReason::resetStartPosition:
        // Only a completed, unsnapped camera escapes the start corner: it stays where it is, as a
        // free placement.
        if (in.snapToCorner || !done)
            initialWithFlags();
        else if (!isFree)
            freeform(origin);
        break;
    }
    return next;
}

QPointF stripOrigin(QSizeF strip, const QRectF &cameraFrame)
{
    // The strip straddles the camera's lower edge: for an edge at 100 and a strip 40 high the
    // origin is 80, while an edge at 15 would give -5 and is raised to 8.
    return {cameraFrame.center().x() - strip.width() / 2,
            std::max(cameraFrame.top() - strip.height() / 2, kStripBottomClearance)};
}

QRectF hoverZone(const QRectF &cameraFrame)
{
    // The band rises from the lower edge: 50 for a height of 200, but 40 for a height of 120,
    // where a quarter would be only 30.
    return {cameraFrame.left(), cameraFrame.top(), cameraFrame.width(),
            std::max(40.0, cameraFrame.height() / 4)};
}

QRectF toWidget(const QRectF &r, double containerHeight)
{
    // The height is subtracted too because the origin moves from the lower to the upper corner: y
    // 20 and height 200 in a container of 600 give 380. The same formula converts back.
    return {r.x(), containerHeight - r.y() - r.height(), r.width(), r.height()};
}

QPointF toContainer(QPointF p, double containerHeight)
{
    return {p.x(), containerHeight - p.y()};
}

} // namespace CameraGeometry

} // namespace qv::camera
