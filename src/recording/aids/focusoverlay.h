#pragma once

// The dimming of a recording's selection overlay: translucent black over the whole area except
// its holes, filled under the even-odd rule (so where two holes overlap it is dimmed again).
// Rectangular holes are grown by 1 point on every side; elliptical holes are cut exactly. The
// owner writes `rects`, `ellipses`, `animated` and `overlayOpacity`, then calls updateMask();
// writing a field alone changes nothing on screen. An animated update moves the first hole from
// where it is on screen to its new place in 0.2 s (ease in, ease out) and leaves only that hole
// cut out. It never takes the pointer: the owner paints it and handles the events itself.
//
// Coordinates: the owner's (points, origin top left). Main thread only.

#include <QColor>
#include <QObject>
#include <QPainterPath>
#include <QRectF>

#include <optional>
#include <vector>

class QPainter;
class QVariantAnimation;

class ScreencastFocusOverlay : public QObject
{
    Q_OBJECT

public:
    static constexpr int animationMs = 200;

    ScreencastFocusOverlay();
    ~ScreencastFocusOverlay() override;

    std::optional<std::vector<QRectF>> rects; // rectangular holes
    std::optional<std::vector<QRectF>> ellipses; // elliptical holes, by bounding rectangle
    bool animated = false; // the next updateMask() animates the first hole
    double overlayOpacity = 0.52;
    // The first hole of the last update (the zero rectangle when there was none).
    QRectF prevRect;

    // Stores the area and rebuilds the dimming at once.
    void setFrame(const QRectF &frame);
    QRectF frame() const { return m_bounds; }
    // Builds the dimming again from the fields.
    void updateMask();

    // The dimming as it is on screen now (a running animation's current step), and its fill.
    const QPainterPath &path() const { return m_path; }
    QColor fillColor() const;
    bool isDimmed(const QPointF &point) const;
    void paint(QPainter &painter) const;

    bool isAnimating() const;
    QVariantAnimation *animation() const { return m_animation; }

    // The area with its holes, as an unanimated update builds it.
    static QPainterPath dimmingPath(const QRectF &bounds,
                                    const std::optional<std::vector<QRectF>> &rects,
                                    const std::optional<std::vector<QRectF>> &ellipses);

Q_SIGNALS:
    void changed();

private:
    void show(const QPainterPath &path);
    static QPainterPath singleHole(const QRectF &bounds, const QRectF &hole);
    static bool isEmpty(const QRectF &rect);

    QRectF m_bounds;
    QPainterPath m_path;
    double m_shownOpacity = 0.52;
    std::optional<QRectF> m_shownHole; // the first hole on screen now (grown), if any
    QVariantAnimation *m_animation;
};
