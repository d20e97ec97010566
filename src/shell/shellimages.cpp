/*
 * Paints the shell's icons with QPainter from a name and a pixel size, using mostly fractions of
 * that size so that the pictures scale. image() lets a request through only if exists() knows the
 * name, so the drawing functions can rely on valid names and frame numbers. It then prepares a
 * transparent canvas and picks the drawing function by name or prefix. templateImage() takes a
 * shorter path that serves the glyphs alone, in a colour chosen by the caller. Nothing is cached:
 * each successful call paints a new image.
 */
#include "shell/shellimages.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

const QColor kBrand(47, 118, 255);

// Reads the frame number behind a prefix: "arrow_exit_7" gives 7, while a foreign prefix, an empty
// rest or text that is no number gives -1. A leading zero is refused, so "arrow_exit_07" is not a
// second name for the same frame. Negative numbers can come through; the range checks in exists()
// turn them away.
int trailingNumber(const QString &name, const QString &prefix)
{
    if (!name.startsWith(prefix))
        return -1;
    bool ok = false;
    const int n = name.mid(prefix.size()).toInt(&ok);
    return ok && !name.mid(prefix.size()).startsWith(QLatin1Char('0')) ? n : -1;
}

QImage canvas(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, so without the fill the pixels outside the drawing
    // would be random.
    image.fill(Qt::transparent);
    return image;
}

// The rounded brand tile behind every status-item image, so the icon reads on any panel colour.
void drawTile(QPainter &p, int size, const QColor &colour = kBrand)
{
    // The painter keeps this state after the call: the recording dot in drawStatusItem() sets only
    // a brush and relies on there being no pen.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The inset of one pixel leaves room for the smoothed edge. At size 22 the tile is 20 by 20
    // with a corner radius of 4.84.
    p.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), size * 0.22, size * 0.22);
}

// An upward arrow centred at (cx, cy) of the given height, clipped to the tile.
void drawArrow(QPainter &p, double cx, double cy, double h, const QColor &colour)
{
    QPainterPath arrow;
    // The outline runs clockwise from the tip. The head is w wide and w / 2 high, which gives it
    // 45 degree sides, and the shaft is a third of w wide. A height of 11 gives w = 8.8, a head
    // 4.4 high and a shaft about 2.9 wide.
    const double w = h * 0.8;
    arrow.moveTo(cx, cy - h / 2);
    arrow.lineTo(cx + w / 2, cy - h / 2 + w / 2);
    arrow.lineTo(cx + w / 6, cy - h / 2 + w / 2);
    arrow.lineTo(cx + w / 6, cy + h / 2);
    arrow.lineTo(cx - w / 6, cy + h / 2);
    arrow.lineTo(cx - w / 6, cy - h / 2 + w / 2);
    arrow.lineTo(cx - w / 2, cy - h / 2 + w / 2);
    arrow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPath(arrow);
}

void drawIdle(QPainter &p, int s)
{
    drawTile(p, s);
    // A viewfinder: four corner brackets and a dot.
    QPen pen(Qt::white, std::max(1.5, s / 11.0));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Corners sit at a and b, and each arm runs l towards the middle. At size 22 that is 5.72,
    // 16.28 and 3.52.
    const double a = s * 0.26, b = s * 0.74, l = s * 0.16;
    p.drawLine(QPointF(a, a), QPointF(a + l, a));
    p.drawLine(QPointF(a, a), QPointF(a, a + l));
    p.drawLine(QPointF(b, a), QPointF(b - l, a));
    p.drawLine(QPointF(b, a), QPointF(b, a + l));
    p.drawLine(QPointF(a, b), QPointF(a + l, b));
    p.drawLine(QPointF(a, b), QPointF(a, b - l));
    p.drawLine(QPointF(b, b), QPointF(b - l, b));
    p.drawLine(QPointF(b, b), QPointF(b, b - l));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(s / 2.0, s / 2.0), s * 0.09, s * 0.09);
}

void drawStatusItem(QPainter &p, const QString &name, int s)
{
    // These names must match the ones exists() accepts: a name known there but without a branch
    // here would come out fully transparent.
    if (name == QLatin1String("statusitem-plovixel")) {
        drawIdle(p, s);
    } else if (name == QLatin1String("statusitem-recording")) {
        drawTile(p, s, QColor(40, 40, 46));
        p.setBrush(QColor(235, 64, 52));
        p.drawEllipse(QPointF(s / 2.0, s / 2.0), s * 0.27, s * 0.27);
    } else if (name == QLatin1String("statusitem-upload-done")) {
        drawTile(p, s, QColor(38, 166, 91));
        QPen pen(Qt::white, std::max(2.0, s / 8.0));
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF({QPointF(s * 0.28, s * 0.52), QPointF(s * 0.44, s * 0.68),
                                  QPointF(s * 0.73, s * 0.34)}));
    }
}

void drawProgress(QPainter &p, int frame, int s)
{
    drawTile(p, s);
    const QRectF ring(s * 0.2, s * 0.2, s * 0.6, s * 0.6);
    QPen track(QColor(255, 255, 255, 90), std::max(1.5, s / 10.0));
    p.setPen(track);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring);
    QPen pen(Qt::white, std::max(1.5, s / 10.0));
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock. The arc
    // therefore starts at the top, and the negative span makes it grow clockwise: frame 15 gives
    // -1440, a quarter turn, and frame 60 gives -5760, the full circle.
    p.drawArc(ring, 90 * 16, -static_cast<int>(360.0 * 16 * frame / 60.0));
}

// Frames 1..11 move the arrow up and out of the tile; frames 12..28 bring it in from below.
void drawAnimationFrame(QPainter &p, int frame, int s)
{
    drawTile(p, s);
    // Set after the tile is painted, so it cuts only the arrow. It keeps the arrow one pixel
    // inside the tile's straight edges while it slides past them.
    p.setClipRect(QRectF(2, 2, s - 4, s - 4));
    const double h = s * 0.5;
    double cy = s / 2.0;
    // At size 22 the centre rises from 9.4 in frame 1 to -6.6 in frame 11, where the arrow, 11
    // high, is just out of sight. Frame 12 starts near 27.6, below the tile, and frame 28 ends at
    // 11, the middle, where the idle position of the arrow would be.
    if (frame <= 11)
        cy = s / 2.0 - (s * 0.8) * (frame / 11.0);
    else
        cy = s * 1.3 - (s * 0.8) * ((frame - 11) / 17.0);
    drawArrow(p, s / 2.0, cy, h, Qt::white);
}

void drawPermissionGlyph(QPainter &p, const QString &name, int s, const QColor &tint)
{
    // Pen and empty brush serve the outline glyphs. The filled ones, "permission-enable" and the
    // two notify icons, replace them with fixed colours, so the tint has no effect on those.
    QPen pen(tint, std::max(1.2, s / 12.0));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (name == QLatin1String("permission-camera")) {
        p.drawRoundedRect(QRectF(s * 0.08, s * 0.28, s * 0.6, s * 0.46), s * 0.08, s * 0.08);
        p.drawPolygon(QPolygonF({QPointF(s * 0.7, s * 0.44), QPointF(s * 0.92, s * 0.3),
                                 QPointF(s * 0.92, s * 0.72), QPointF(s * 0.7, s * 0.58)}));
    } else if (name == QLatin1String("permission-audio")) {
        p.drawRoundedRect(QRectF(s * 0.36, s * 0.08, s * 0.28, s * 0.5), s * 0.14, s * 0.14);
        // Starts at nine o'clock and turns 180 degrees counter-clockwise, which passes through the
        // bottom: a cradle under the microphone. Its lowest point, 0.74 of the size, is where the
        // stem begins.
        p.drawArc(QRectF(s * 0.22, s * 0.3, s * 0.56, s * 0.44), 180 * 16, 180 * 16);
        p.drawLine(QPointF(s * 0.5, s * 0.74), QPointF(s * 0.5, s * 0.9));
    } else if (name == QLatin1String("permission-notifications")) {
        QPainterPath bell;
        bell.moveTo(s * 0.2, s * 0.72);
        // The two curves mirror each other around the vertical middle and meet at the top; closing
        // the path draws the rim.
        bell.cubicTo(s * 0.28, s * 0.6, s * 0.26, s * 0.14, s * 0.5, s * 0.14);
        bell.cubicTo(s * 0.74, s * 0.14, s * 0.72, s * 0.6, s * 0.8, s * 0.72);
        bell.closeSubpath();
        p.drawPath(bell);
        p.drawLine(QPointF(s * 0.42, s * 0.86), QPointF(s * 0.58, s * 0.86));
    } else if (name == QLatin1String("permission-accessibility")) {
        p.drawEllipse(QPointF(s * 0.5, s * 0.18), s * 0.08, s * 0.08);
        p.drawLine(QPointF(s * 0.18, s * 0.36), QPointF(s * 0.82, s * 0.36));
        p.drawLine(QPointF(s * 0.5, s * 0.36), QPointF(s * 0.5, s * 0.6));
        p.drawLine(QPointF(s * 0.5, s * 0.6), QPointF(s * 0.32, s * 0.9));
        p.drawLine(QPointF(s * 0.5, s * 0.6), QPointF(s * 0.68, s * 0.9));
    } else if (name == QLatin1String("permission-screen")) {
        p.drawRoundedRect(QRectF(s * 0.08, s * 0.14, s * 0.84, s * 0.56), s * 0.06, s * 0.06);
        p.drawLine(QPointF(s * 0.36, s * 0.86), QPointF(s * 0.64, s * 0.86));
        p.drawLine(QPointF(s * 0.5, s * 0.7), QPointF(s * 0.5, s * 0.86));
    } else if (name == QLatin1String("permission-enable")) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(38, 166, 91));
        p.drawEllipse(QRectF(s * 0.05, s * 0.05, s * 0.9, s * 0.9));
        QPen check(Qt::white, std::max(1.5, s / 9.0));
        check.setCapStyle(Qt::RoundCap);
        p.setPen(check);
        p.drawPolyline(QPolygonF({QPointF(s * 0.28, s * 0.52), QPointF(s * 0.44, s * 0.67),
                                  QPointF(s * 0.72, s * 0.36)}));
    } else if (name == QLatin1String("notify-warning-icon")) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(232, 163, 23));
        p.drawPolygon(QPolygonF({QPointF(s * 0.5, s * 0.08), QPointF(s * 0.94, s * 0.88),
                                 QPointF(s * 0.06, s * 0.88)}));
        p.setPen(QPen(Qt::white, std::max(1.5, s / 10.0), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.5, s * 0.36), QPointF(s * 0.5, s * 0.6));
        // A point drawn with a round cap comes out as a dot as wide as the pen.
        p.drawPoint(QPointF(s * 0.5, s * 0.75));
    } else if (name == QLatin1String("notify-announcement-icon")) {
        p.setPen(Qt::NoPen);
        p.setBrush(kBrand);
        p.drawEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
        p.setPen(QPen(Qt::white, std::max(1.5, s / 10.0), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(s * 0.5, s * 0.44), QPointF(s * 0.5, s * 0.72));
        p.drawPoint(QPointF(s * 0.5, s * 0.28));
    } else if (name == QLatin1String("app-icon")) {
        // Counts as a glyph, so templateImage() accepts it too, but it keeps its brand colours
        // whatever the tint.
        drawIdle(p, s);
    }
}

// Decides which names go to drawPermissionGlyph(). A name listed here needs a branch there, or it
// yields a blank image.
bool isGlyph(const QString &name)
{
    static const QStringList names{QStringLiteral("permission-camera"),
                                   QStringLiteral("permission-audio"),
                                   QStringLiteral("permission-notifications"),
                                   QStringLiteral("permission-accessibility"),
                                   QStringLiteral("permission-screen"),
                                   QStringLiteral("permission-enable"),
                                   QStringLiteral("notify-warning-icon"),
                                   QStringLiteral("notify-announcement-icon"),
                                   QStringLiteral("app-icon")};
    return names.contains(name);
}

} // namespace

bool ShellImages::exists(const QString &name)
{
    if (name == QLatin1String("statusitem-plovixel")
        || name == QLatin1String("statusitem-recording")
        || name == QLatin1String("statusitem-upload-done") || isGlyph(name))
        return true;
    // A name with another prefix gives -1 and fails the lower bound, so the numbered families can
    // simply be tried in turn.
    const int progress = trailingNumber(name, QStringLiteral("statusitem-upload-progress-"));
    if (progress >= 1 && progress <= 60)
        return true;
    const int exitFrame = trailingNumber(name, QStringLiteral("arrow_exit_"));
    if (exitFrame >= 1 && exitFrame <= 11)
        return true;
    const int enterFrame = trailingNumber(name, QStringLiteral("arrow_enter_"));
    return enterFrame >= 12 && enterFrame <= 28;
}

QImage ShellImages::image(const QString &name, int size)
{
    // The size is checked before the canvas is made, since a QPainter cannot paint on a null
    // image.
    if (!exists(name) || size <= 0)
        return {};
    QImage image = canvas(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    if (isGlyph(name)) {
        drawPermissionGlyph(p, name, size, QColor(102, 102, 102));
    } else if (name.startsWith(QLatin1String("statusitem-upload-progress-"))) {
        // The number needs no check here: exists() has already confirmed that it is between 1 and
        // 60.
        drawProgress(p, trailingNumber(name, QStringLiteral("statusitem-upload-progress-")), size);
    } else if (name.startsWith(QLatin1String("arrow_exit_"))) {
        drawAnimationFrame(p, trailingNumber(name, QStringLiteral("arrow_exit_")), size);
    } else if (name.startsWith(QLatin1String("arrow_enter_"))) {
        drawAnimationFrame(p, trailingNumber(name, QStringLiteral("arrow_enter_")), size);
    } else {
        drawStatusItem(p, name, size);
    }
    return image;
}

QImage ShellImages::templateImage(const QString &name, int size, const QColor &tint)
{
    // Status-item and animation names give a null image here, although image() draws them.
    if (!isGlyph(name) || size <= 0)
        return {};
    QImage image = canvas(size);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawPermissionGlyph(p, name, size, tint);
    return image;
}
