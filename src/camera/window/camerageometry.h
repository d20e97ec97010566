#pragma once

// The geometry of the floating camera: the camera's size for each window type, shape and
// layout, the outline of each shape, and where the camera goes in its container (start corner,
// corner snapping, margins, the gap beside the recording's control bar, the parts of the window
// under the panels of the desktop, free placement after a drag). Pure functions, so the rules
// can be checked without a window.
//
// Coordinates: the container's origin is its bottom-left corner and y grows upwards; "left" and
// "bottom" are the container's left and bottom edges. Screen rectangles (the window's frame, the
// screen's work area, the control bar's frame) are Qt's: origin top left, y down.

#include "camera/appearance/appearancetypes.h"
#include "camera/appearance/framechrome.h"

#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <optional>

namespace qv::camera {

// The camera window's type.
enum class CameraType { closed = 1, small = 2, big = 3, vertical = 4, fullscreen = 5 };
std::optional<CameraType> cameraTypeFromRaw(int raw);

// The camera's outline.
enum class CameraShape { circle = 0, square = 1, portrait = 2, landscape = 3, cutout = 4 };
// Unknown numbers give the circle.
CameraShape cameraShapeFromRaw(int raw);

CameraShape shapeForLayout(CameraLayout layout);

enum class PositionUpdateReason {
    automatic,
    initial,
    userDragEnded,
    sizeChanged,
    snapSettingChanged,
    resetStartPosition
};

// Where the camera is: not placed yet (the start corner applies), pinned to a corner, or at an
// origin the user chose.
struct CameraPlacement
{
    enum class Kind { initial, snapToCorner, freeform };
    Kind kind = Kind::initial;
    QPointF origin; // freeform
    bool isLeft = true; // snapToCorner
    bool isBottom = true; // snapToCorner
    static CameraPlacement freeform(QPointF origin) { return {Kind::freeform, origin, true, true}; }
    static CameraPlacement corner(bool left, bool bottom)
    {
        return {Kind::snapToCorner, {}, left, bottom};
    }
    bool operator==(const CameraPlacement &other) const = default;
};

namespace CameraGeometry {

constexpr double kEdgeInset = 15; // left, right and top margin of a corner
constexpr double kBottomInset = 15;
constexpr double kRecordBarGap = 15;
constexpr double kFitSpare = 20; // a camera needs its height plus this in the container
constexpr double kDegenerateThreshold = 10;
constexpr int kMaxDegenerateRechecks = 40;
constexpr double kDegenerateRecheckDelay = 0.05;
constexpr double kMeaningfulGeometryDelta = 1.0;
constexpr double kStripBottomClearance = 8;

// The camera's frame size as the camera reports it; zero while unknown.
QSizeF cutoutSize(CameraType type, QSize previewSize);
QSizeF cameraContentSize(CameraType type, CameraShape shape, CameraLayout layout,
                         QSize previewSize);

// The superellipse |x/a|^n + |y/b|^n = 1 in `rect` as segments + 1 points (the last repeats
// the first); an exponent of 0 gives the rectangle itself, point for point.
QPolygonF superellipsePoints(const QRectF &rect, double exponent, int segments);
QPainterPath superellipsePath(const QRectF &rect, double exponent, int segments);
constexpr int kMaskSegments = 160;
// The exponent of the camera's shape mask (circle 2, squircle 3.95); none where the camera has
// no mask: rounded rectangles, full-size types and the cut-out.
std::optional<double> maskExponent(CameraType type, CameraShape shape, CameraLayout layout);
// The outline of the camera whose frame is `rect` (any coordinate system).
QPainterPath shapePath(const QRectF &rect, CameraType type, CameraShape shape);
double roundedCornerRadius(CameraType type);
// The shape of the outline drawn around the camera.
CameraChromeShape frameChromeShape(CameraType type, CameraShape shape, CameraLayout layout);

// What the corner rule needs to know of the window around the container.
struct Surroundings
{
    QSizeF container;
    std::optional<QRectF> windowFrame; // screen; none without a window
    std::optional<QRectF> workArea; // screen; none without a screen
    QRectF recordBarFrame; // screen; empty = no bar
    CameraLayout layout = CameraLayout::circle;
};

struct Corners
{
    double leftX = 0;
    double rightX = 0;
    double bottomY = 0;
    double topY = 0;
};
Corners cornerOrigins(QSizeF size, const Surroundings &around);

struct Bounds
{
    double minX = 0;
    double maxX = 0;
    double minY = 0;
    double maxY = 0;
};
Bounds placementBounds(bool edgeMargin, QSizeF size, const Surroundings &around);

QPointF placementOrigin(const CameraPlacement &placement, bool preferRecordBarPlacement,
                        QSizeF size, const Surroundings &around);

// The placement a position update settles on, with the corner flags it leaves.
struct PlacementState
{
    CameraPlacement placement;
    bool isLeft = true;
    bool isBottom = true;
};
struct PlacementInput
{
    PositionUpdateReason reason = PositionUpdateReason::automatic;
    bool snapToCorner = false;
    std::optional<QPointF> pendingOrigin;
    bool hasCompletedInitialPosition = false;
    QRectF cameraFrame; // container coordinates, before the new size is applied
    QSizeF container;
    bool isVertical = false;
};
PlacementState resolvePlacement(const PlacementInput &input, const PlacementState &current);

// The camera's corner flags from its frame: left of the container's centre, below its centre.
bool isInLeftHalf(const QRectF &cameraFrame, QSizeF container);
bool isInBottomHalf(const QRectF &cameraFrame, QSizeF container);

// The control strip's origin: centred on the camera's bottom edge, at least 8 points above the
// container's bottom.
QPointF stripOrigin(QSizeF strip, const QRectF &cameraFrame);

// The bottom band of the camera in which the pointer expands the strip.
QRectF hoverZone(const QRectF &cameraFrame);

// Container (y up) and widget (y down) rectangles.
QRectF toWidget(const QRectF &containerRect, double containerHeight);
QPointF toContainer(QPointF widgetPoint, double containerHeight);

} // namespace CameraGeometry

} // namespace qv::camera
