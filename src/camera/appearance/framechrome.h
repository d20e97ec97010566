#pragma once

// The frame around the camera picture in the floating camera window: a coloured outline and its
// soft glow, drawn by a see-through view that lies over the camera and never takes the mouse.
// The camera window owns one FrameChromeOverlayController, puts its hostingView into its content
// view and calls update() when the appearance or the camera's geometry changes and follow() while
// the camera is dragged. FrameCustomColorPanelController is the one colour dialog through which
// the frames tab picks a custom frame colour.

#include "camera/appearance/appearancetypes.h"

#include <QColorDialog>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>

namespace qv::camera {

// The outline's shape.
struct CameraChromeShape
{
    enum class Kind { roundedRect, circle, squircle, rectangle };
    Kind kind = Kind::circle;
    double cornerRadius = 0; // roundedRect only

    static CameraChromeShape roundedRect(double radius) { return {Kind::roundedRect, radius}; }
    static CameraChromeShape circle() { return {Kind::circle, 0}; }
    static CameraChromeShape squircle() { return {Kind::squircle, 0}; }
    static CameraChromeShape rectangle() { return {Kind::rectangle, 0}; }

    bool operator==(const CameraChromeShape &other) const
    {
        return kind == other.kind
            && (kind != Kind::roundedRect || cornerRadius == other.cornerRadius);
    }
};

// The outline path of a shape in a rectangle, `outlineInset` inside its edge.
QPainterPath cameraChromeOutline(const CameraChromeShape &shape, double outlineInset,
                                 const QRectF &rect);

// What the overlay draws. Every assignment of a field emits changed().
class CameraFrameChromeState : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    bool enableGlow = false;
    bool showFrame = false;
    quint32 colorHex = 0x006DDC;
    bool isRainbow = false;
    CameraChromeShape chromeShape = CameraChromeShape::circle();
    QSizeF size{0, 0};
    double outlineInset = 2.5;
    double glowOutset = 14.0;

    // The glow's blur radius for the picture size: 2 below 1 point, else max(0.035 * min side, 2).
    static double glowRadius(QSizeF size);

Q_SIGNALS:
    void changed();

private:
    friend class FrameChromeOverlayController;
    template<typename T>
    void assign(T &field, const T &value)
    {
        field = value;
        Q_EMIT changed();
    }
};

// The see-through view that draws the state; clicks, drags and scrolls go to what lies below.
class PassthroughHostingView : public QWidget
{
    Q_OBJECT

public:
    PassthroughHostingView(CameraFrameChromeState *state, double borderLineWidth,
                           double innerBorderLineWidth, QWidget *parent = nullptr);

    double borderLineWidth() const { return m_borderLineWidth; }
    double innerBorderLineWidth() const { return m_innerBorderLineWidth; }
    // The content as drawn into an image of the view's size (tests, screenshots).
    QImage renderContent() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void paintContent(QPainter &painter) const;
    QPointer<CameraFrameChromeState> m_state;
    double m_borderLineWidth;
    double m_innerBorderLineWidth;
};

class FrameChromeOverlayController : public QObject
{
    Q_OBJECT

public:
    explicit FrameChromeOverlayController(QObject *parent = nullptr);
    ~FrameChromeOverlayController() override;

    CameraFrameChromeState *state() const { return m_state; }
    // Owned by the controller until the camera window adds it to its content view (it then
    // belongs to that view); starts hidden.
    PassthroughHostingView *hostingView() const { return m_hostingView; }

    // `frame` is the camera picture's frame in the coordinates of the view's parent. May be
    // called from any thread: off the main thread the call is queued to it.
    void update(bool cameraHidden, bool enableGlow, bool showFrame, quint32 colorHex,
                bool isRainbow, const CameraChromeShape &chromeShape, const QRectF &frame,
                double outlineInset, double glowOutset);
    // Moves the view with the camera during a drag; the drawn content is kept.
    void follow(bool cameraHidden, bool showFrame, bool enableGlow, const QRectF &frame,
                double glowOutset);

private:
    void place(bool cameraHidden, bool showFrame, bool enableGlow, const QRectF &frame,
               double glowOutset);

    CameraFrameChromeState *m_state;
    QPointer<PassthroughHostingView> m_hostingView;
};

// The one colour dialog for the custom frame colour.
class FrameCustomColorPanelController : public QObject
{
    Q_OBJECT

public:
    static FrameCustomColorPanelController &shared();

    std::function<void(quint32)> onColorChanged;
    std::function<void()> onDismiss;

    // Shows the dialog with the colour; takes over from an earlier show (its onDismiss is not
    // called).
    void show(quint32 initialHex, std::function<void(quint32)> colorChanged,
              std::function<void()> dismissed);
    // A colour reported by the dialog.
    void panelColorChanged(const QColor &color);
    // Ends the picking; with notify, runs onDismiss first. Closing the dialog any other way calls
    // neither closure.
    void dismiss(bool notify);

    QColorDialog *panel() const { return m_panel; }
    bool isPanelVisible() const { return m_panel && m_panel->isVisible(); }

private:
    FrameCustomColorPanelController() = default;
    QPointer<QColorDialog> m_panel;
};

} // namespace qv::camera
