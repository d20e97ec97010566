#pragma once

// Pointer helpers shared by the drawn controls: the program's own cursors, a tracking area that
// reports entering, leaving and moving over part of a widget, and an animated colour for painted
// state.

#include <QColor>
#include <QCursor>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace qv::cursors {

// A cursor drawn from the image "<name>" of the program's resources (":/cursors/<name>.png"),
// rendered for the screen's device pixel ratio, with the hot spot in points from the image's top
// left. A missing image gives a cursor that shows nothing; the built-in names below draw their own
// picture when no image is bundled.
QCursor make(const QString &imageNamed, const QPoint &hotSpot);

const QCursor &resizeNorthEastSouthWest();
const QCursor &resizeNorthWestSouthEast();
const QCursor &resizeEastWest();
const QCursor &resizeNorthSouth();
const QCursor &move();
const QCursor &screenshotSelection();
const QCursor &screenshotWindow();
const QCursor &camera();

} // namespace qv::cursors

// One tracked area of a widget. The rectangle is the widget's rectangle when the area was made;
// with `inVisibleRect` the area follows the widget's whole visible rectangle instead. update()
// (re)installs the area; there is never more than one per TrackingArea.
class TrackingArea : public QObject
{
    Q_OBJECT

public:
    enum Option {
        mouseEnteredAndExited = 0x01,
        mouseMoved = 0x02,
        activeAlways = 0x80,
        inVisibleRect = 0x200,
        assumeInside = 0x100,
        enabledDuringMouseDrag = 0x400,
    };

    TrackingArea(QWidget *view, const QRect &rect, int options);
    ~TrackingArea() override;

    QWidget *view() const { return m_view; }
    QRect rect() const { return m_rect; }
    int options() const { return m_options; }
    bool isInstalled() const { return m_installed; }
    // The rectangle that is tracked now.
    QRect trackedRect() const;

    void update();

    std::function<void()> onEntered;
    std::function<void()> onExited;
    std::function<void(const QPointF &)> onMoved;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setInside(bool inside);

    QPointer<QWidget> m_view;
    QRect m_rect;
    int m_options = 0;
    bool m_installed = false;
    bool m_inside = false;
};

// A colour shown by a painted control that moves to a new value over a short animation. A new
// animation starts from the colour shown at that moment and replaces one still running; stopping
// an animation early leaves the target colour.
class AnimatedColor : public QObject
{
    Q_OBJECT

public:
    explicit AnimatedColor(QObject *parent = nullptr);

    QColor value() const { return m_value; }
    QColor target() const { return m_target; }
    bool isAnimating() const;
    void set(const QColor &color);
    void animate(const QColor &to, double seconds);
    // Ends a running animation at its target.
    void finish();

Q_SIGNALS:
    void changed();

private:
    QColor m_value;
    QColor m_target;
    QVariantAnimation *m_animation = nullptr;
};
