#pragma once

// The geometry of choosing what to record: the press, drag and release that draw, move and
// resize the selection on a display (with the drag threshold, whole points, the aspect-ratio
// rules and the minimum size), the size display's ratio choices, and the width a recording is
// made with. Coordinates are the overlay's own: points, origin top left, y down.

#include "recording/controls/controlstypes.h"
#include "ui/geometry.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace SelectionGeometry {

using Anchor = qv::geometry::ShapeAnchor;

constexpr qreal kDragThreshold = 5;
constexpr qreal kMinimumSide = 100;

// The zero rectangle: nothing chosen yet.
inline bool isZero(const QRectF &r)
{
    return r == QRectF();
}

// A ratio that can shape a rectangle: positive and finite, else none.
std::optional<qreal> usableRatio(std::optional<qreal> ratio);

// The rectangle between two corners, each edge rounded to a whole point (halves away from 0).
QRectF roundedBetween(const QPointF &a, const QPointF &b);

// A recording's width: rounded up to a whole number, one less when that is odd.
qreal recordedWidth(qreal width);
QRectF recordedRect(const QRectF &rect);

// The selection's anchor under a point (handles of `radius` points), or none.
std::optional<Anchor> anchorAt(const QRectF &rect, const QPointF &p, qreal radius);
// The point that stays put while the anchor is dragged.
QPointF fixedPoint(Anchor anchor, const QRectF &rect);

// One press-drag-release gesture on the selection.
class SelectionDrag
{
public:
    QRectF bounds; // the display, in the overlay's coordinates
    QRectF recordingRect;
    std::optional<qreal> aspectRatio;
    bool lockAspectRatio = false;
    qreal anchorRadius = 8;

    bool didDrag = false;
    QPointF start;
    std::optional<Anchor> resizeAnchor;

    void press(const QPointF &p);

    struct Step
    {
        bool ignored = false; // still inside the threshold
        bool dragBegan = false; // the first step past the threshold
        QRectF rect;
    };
    Step drag(const QPointF &location, bool shift);

    struct Release
    {
        bool clicked = false; // a click on a display with nothing chosen
        QRectF rect;
    };
    Release release();

    // Moves the selection, kept on the display with its size; answers the new rectangle.
    QRectF move(qreal dx, qreal dy);
};

// The ratio choices of the size display and the texts stored under "screencast.ratio".
enum class SizeRatio { widescreen, vertical, classic, square, custom, none };
QString sizeRatioText(SizeRatio option);
// The stored text read back; anything else (or nothing) gives none.
std::optional<SizeRatio> sizeRatioFromText(const QString &text);
std::optional<qreal> sizeRatioValue(SizeRatio option);
// The selection size a recording window starts with for the stored ratio.
QSizeF startupSize(std::optional<SizeRatio> option);

// Leaving full screen through the bar: the ratio and selection size for the bar's choice.
struct BarRatioSelection
{
    std::optional<qreal> ratio;
    QSizeF size;
};
BarRatioSelection barRatioSelection(RecorderControls::AspectRatioOption option);
// A size centred horizontally on the bounds, 26 points above their vertical centre.
QRectF centredAboveMiddle(const QRectF &bounds, const QSizeF &size);

} // namespace SelectionGeometry
