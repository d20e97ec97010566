/*
 * Draws the icons of the effects panel with QPainter, each one fresh on every call and with no
 * cache. A name is first looked up in a fixed set; an unlisted one yields a fully transparent
 * pixmap of the requested size. For a listed name, a tinted outline pen and a slightly inset
 * rectangle are prepared, then one branch of a string chain draws the shape, mostly in fractions
 * of the size so that it scales. The two stage icons, the checkmark, the blur and the add icon
 * take fixed or palette colours instead of the tint.
 */
#include "camera/appearance/effectsartwork.h"

#include "camera/appearance/appearancetypes.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QSet>

namespace qv::camera {

namespace {

// Fills a head and shoulders in r. It leaves the painter without a pen and with this brush set, so
// outlines must be drawn before the call or set their own pen afterwards.
void person(QPainter &p, const QRectF &r, const QBrush &brush)
{
    p.setPen(Qt::NoPen);
    p.setBrush(brush);
    const double head = r.width() * 0.32;
    p.drawEllipse(QRectF(r.center().x() - head / 2, r.top() + r.height() * 0.12, head, head));
    QPainterPath body;
    // Both control points of the shoulder curve lie at this height, and such a curve rises only
    // three quarters of the way to them. In a 100 by 100 rectangle the head spans y 12 to 44, top
    // is 47.2 and the shoulders peak at 60.4, which leaves a gap below the head.
    const double top = r.top() + r.height() * 0.12 + head * 1.1;
    body.moveTo(r.left() + r.width() * 0.18, r.bottom());
    body.cubicTo(r.left() + r.width() * 0.18, top, r.right() - r.width() * 0.18, top,
                 r.right() - r.width() * 0.18, r.bottom());
    body.closeSubpath();
    p.drawPath(body);
}

// Must stay in step with the branches of effectsArtwork: a name missing here never reaches its
// branch, and a name without a branch gives an empty image.
const QSet<QString> &names()
{
    static const QSet<QString> set{
        "camera-effects-topbar-shapes",         "camera-effects-topbar-frames",
        "camera-effects-topbar-backgrounds",    "camera-effects-topbar-settings",
        "camera-effects-shapes-circle",         "camera-effects-shapes-square",
        "camera-effects-shapes-cutout",         "camera-effects-shapes-landscape",
        "camera-effects-shapes-portrait",       "camera-effects-shapes-stage",
        "camera-effects-shapes-stage-selected", "camera-effects-settings-mirror",
        "camera-effects-settings-snap",         "camera-effects-settings-auto-lighting",
        "camera-effects-settings-touch-up",     "camera-effects-frames-person",
        "camera-effects-frames-checkmark",      "camera-effects-background-blur",
        "camera-effects-background-add",        "cam_cancel"};
    return set;
}

} // namespace

bool hasEffectsArtwork(const QString &name)
{
    return names().contains(name);
}

// The size is in logical pixels, as are all coordinates below; the pixmap holds size times the
// device pixel ratio. With size 24 by 24 and ratio 2 it has 48 by 48 real pixels.
QPixmap effectsArtwork(const QString &name, QSize size, const QColor &tint)
{
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(size * dpr);
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap has undefined content, so this has to come before the early return as well as
    // before any drawing.
    pixmap.fill(Qt::transparent);
    if (!hasEffectsArtwork(name))
        return pixmap;
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, size.width(), size.height());
    const double w = r.width();
    const double h = r.height();
    // The outline grows with the width but stays at 1.2 or more: 24 wide gives about 1.7, and
    // anything under 16.8 gets the minimum.
    const QPen line(tint, std::max(1.2, w / 14.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(line);
    p.setBrush(Qt::NoBrush);
    // The 12 percent margin keeps thick outlines from being cut off at the pixmap's edge.
    const QRectF inner = r.adjusted(w * 0.12, h * 0.12, -w * 0.12, -h * 0.12);

    if (name == "camera-effects-topbar-shapes") {
        p.drawEllipse(QRectF(inner.left(), inner.top(), inner.width() * 0.6, inner.height() * 0.6));
        // The square starts at the centre while the circle covers 60 percent of each side, so the
        // two overlap slightly.
        p.drawRoundedRect(QRectF(inner.center(), inner.bottomRight()), 2, 2);
    } else if (name == "camera-effects-topbar-frames") {
        p.drawRoundedRect(inner, w * 0.18, w * 0.18);
        // Drawn after the frame because person() removes the pen. The bottom is not inset, so the
        // shoulders rest on the frame's lower edge.
        person(p, inner.adjusted(w * 0.15, h * 0.1, -w * 0.15, 0), tint);
    } else if (name == "camera-effects-topbar-backgrounds") {
        p.drawRoundedRect(inner, 3, 3);
        QPainterPath hills;
        hills.moveTo(inner.left(), inner.bottom());
        hills.lineTo(inner.left() + inner.width() * 0.35, inner.top() + inner.height() * 0.45);
        hills.lineTo(inner.left() + inner.width() * 0.6, inner.top() + inner.height() * 0.7);
        hills.lineTo(inner.left() + inner.width() * 0.78, inner.top() + inner.height() * 0.55);
        hills.lineTo(inner.right(), inner.bottom());
        p.drawPath(hills);
    } else if (name == "camera-effects-topbar-settings") {
        for (int i = 0; i < 3; ++i) {
            // The lines sit at 20, 50 and 80 percent of the height, with their knobs at 30, 50 and
            // 70 percent of the width.
            const double y = inner.top() + inner.height() * (0.2 + 0.3 * i);
            p.drawLine(QPointF(inner.left(), y), QPointF(inner.right(), y));
            p.setBrush(tint);
            p.drawEllipse(QPointF(inner.left() + inner.width() * (0.3 + 0.2 * i), y), w * 0.08,
                          w * 0.08);
            p.setBrush(Qt::NoBrush);
        }
    } else if (name == "camera-effects-shapes-circle") {
        p.drawEllipse(inner);
    } else if (name == "camera-effects-shapes-square") {
        p.drawRoundedRect(inner, w * 0.22, w * 0.22);
    } else if (name == "camera-effects-shapes-cutout") {
        person(p, inner, tint);
    } else if (name == "camera-effects-shapes-landscape") {
        p.drawRoundedRect(
            QRectF(inner.left(), inner.top() + h * 0.15, inner.width(), inner.height() - h * 0.3),
            4, 4);
    } else if (name == "camera-effects-shapes-portrait") {
        p.drawRoundedRect(
            QRectF(inner.left() + w * 0.18, inner.top(), inner.width() - w * 0.36, inner.height()),
            4, 4);
    } else if (name.startsWith("camera-effects-shapes-stage")) {
        // The set admits just two names with this prefix, so the suffix alone tells them apart.
        const bool selected = name.endsWith("-selected");
        const QColor frame = selected ? EffectsPalette::accent() : EffectsPalette::idleLabel();
        p.setPen(QPen(frame, line.widthF()));
        p.setBrush(QColor(frame.red(), frame.green(), frame.blue(), 40));
        p.drawRoundedRect(
            QRectF(inner.left(), inner.top() + h * 0.15, inner.width(), inner.height() - h * 0.3),
            4, 4);
        // The figure's bottom meets the frame's: at height 100 the frame spans y 27 to 73 and the
        // figure 42 to 73.
        person(p,
               QRectF(inner.left() + w * 0.05, inner.top() + h * 0.3, w * 0.3,
                      inner.height() - h * 0.45),
               frame);
    } else if (name == "camera-effects-settings-mirror") {
        p.drawLine(QPointF(r.center().x(), inner.top()), QPointF(r.center().x(), inner.bottom()));
        QPolygonF left{{inner.left(), inner.bottom()},
                       {r.center().x() - w * 0.1, inner.top() + h * 0.15},
                       {r.center().x() - w * 0.1, inner.bottom()}};
        p.setBrush(tint);
        p.drawPolygon(left);
        // Without clearing the brush the right triangle would be filled too; the filled and
        // outlined halves show the reflection.
        p.setBrush(Qt::NoBrush);
        QPolygonF right{{inner.right(), inner.bottom()},
                        {r.center().x() + w * 0.1, inner.top() + h * 0.15},
                        {r.center().x() + w * 0.1, inner.bottom()}};
        p.drawPolygon(right);
    } else if (name == "camera-effects-settings-snap") {
        const double k = inner.width() * 0.35;
        p.drawPolyline(QPolygonF{
            {inner.left(), inner.top() + k}, inner.topLeft(), {inner.left() + k, inner.top()}});
        p.drawPolyline(QPolygonF{{inner.right() - k, inner.bottom()},
                                 inner.bottomRight(),
                                 {inner.right(), inner.bottom() - k}});
    } else if (name == "camera-effects-settings-auto-lighting") {
        p.drawEllipse(r.center(), w * 0.2, h * 0.2);
        for (int i = 0; i < 8; ++i) {
            // Each ray starts from the unrotated state; without save and restore the shifts and
            // turns would add up. The rays begin at 0.32 of the height, clear of the circle's
            // radius of 0.2.
            p.save();
            p.translate(r.center());
            p.rotate(45 * i);
            p.drawLine(QPointF(0, -h * 0.32), QPointF(0, -h * 0.44));
            p.restore();
        }
    } else if (name == "camera-effects-settings-touch-up") {
        QPainterPath star;
        const QPointF c = r.center();
        star.moveTo(c.x(), inner.top());
        // Using the centre as control point for all four curves pulls the sides inwards, giving a
        // star with four points.
        star.quadTo(c, QPointF(inner.right(), c.y()));
        star.quadTo(c, QPointF(c.x(), inner.bottom()));
        star.quadTo(c, QPointF(inner.left(), c.y()));
        star.quadTo(c, QPointF(c.x(), inner.top()));
        p.setBrush(tint);
        p.drawPath(star);
    } else if (name == "camera-effects-frames-person") {
        person(p, r.adjusted(w * 0.25, h * 0.1, -w * 0.25, 0), tint);
    } else if (name == "camera-effects-frames-checkmark") {
        p.setPen(Qt::NoPen);
        p.setBrush(EffectsPalette::accent());
        p.drawEllipse(r.adjusted(1, 1, -1, -1));
        p.setPen(QPen(Qt::white, w / 9.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Plain fractions of w and h work here because r starts at 0, 0.
        p.drawPolyline(QPolygonF{{w * 0.3, h * 0.52}, {w * 0.45, h * 0.66}, {w * 0.72, h * 0.36}});
    } else if (name == "cam_cancel") {
        p.drawLine(inner.topLeft(), inner.bottomRight());
        p.drawLine(inner.topRight(), inner.bottomLeft());
    } else if (name == "camera-effects-background-blur") {
        QLinearGradient g(r.topLeft(), r.bottomRight());
        g.setColorAt(0, QColor(196, 214, 236));
        g.setColorAt(0.5, QColor(160, 182, 205));
        g.setColorAt(1, QColor(120, 140, 170));
        p.setPen(Qt::NoPen);
        // Covers the whole square up to its corners; no round shape is cut here.
        p.fillRect(r, g);
    } else if (name == "camera-effects-background-add") {
        p.setPen(QPen(EffectsPalette::idleLabel(), 1, Qt::DashLine));
        p.drawEllipse(r.adjusted(1, 1, -1, -1));
        p.setPen(QPen(EffectsPalette::activeLabel(), 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(w / 2, h * 0.32), QPointF(w / 2, h * 0.68));
        p.drawLine(QPointF(w * 0.32, h / 2), QPointF(w * 0.68, h / 2));
    }
    // Painting has to finish before the pixmap is handed back, since the painter would otherwise
    // still be active on it at the return.
    p.end();
    return pixmap;
}

} // namespace qv::camera
