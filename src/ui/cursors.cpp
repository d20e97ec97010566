/*
 * Builds mouse cursors, reports pointer movement over part of a widget, and fades a colour over
 * time. A cursor comes from a bundled image if there is one, otherwise from a drawing in code, and
 * is kept after its first use. TrackingArea watches its view through an event filter, which
 * update() has to install, and turns enter, leave and move events into callbacks. AnimatedColor
 * holds one current value that either jumps or runs to a target, and signals changed so that its
 * users can repaint.
 */
#include "ui/cursors.h"

#include <QEnterEvent>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QScreen>
#include <QVariantAnimation>

#include <cmath>

namespace qv::cursors {

namespace {

qreal screenScale()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? std::max<qreal>(1.0, screen->devicePixelRatio()) : 1.0;
}

// A double-headed arrow through the centre of a 24-point square at `degrees` (0 is east-west).
void drawDoubleArrow(QPainter &p, qreal degrees)
{
    p.save();
    p.translate(12, 12);
    // Positive angles turn clockwise because y points down, so 45 runs from north-west to
    // south-east and -45 from south-west to north-east.
    p.rotate(degrees);
    QPainterPath path;
    path.moveTo(-9, 0);
    path.lineTo(-4, -5);
    path.lineTo(-4, -2);
    path.lineTo(4, -2);
    path.lineTo(4, -5);
    path.lineTo(9, 0);
    path.lineTo(4, 5);
    path.lineTo(4, 2);
    path.lineTo(-4, 2);
    path.lineTo(-4, 5);
    path.closeSubpath();
    // The white outline keeps the black arrow visible on dark backgrounds.
    p.setPen(QPen(Qt::white, 1.5));
    p.setBrush(Qt::black);
    p.drawPath(path);
    p.restore();
}

// The built-in picture of a named cursor, in points.
bool drawBuiltIn(const QString &name, QPainter &p, QSizeF *size)
{
    *size = QSizeF(24, 24);
    // The size above is set even for an unknown name, so only the return value tells whether
    // anything was drawn.
    if (name == QLatin1String("resizeeastwest"))
        drawDoubleArrow(p, 0);
    else if (name == QLatin1String("resizenorthsouth"))
        drawDoubleArrow(p, 90);
    else if (name == QLatin1String("resizenortheastsouthwest"))
        drawDoubleArrow(p, -45);
    else if (name == QLatin1String("resizenorthwestsoutheast"))
        drawDoubleArrow(p, 45);
    else if (name == QLatin1String("movecursor")) {
        drawDoubleArrow(p, 0);
        drawDoubleArrow(p, 90);
    } else if (name == QLatin1String("screenshotselection")) {
        *size = QSizeF(31, 31);
        p.setPen(QPen(Qt::white, 3));
        p.drawLine(QPointF(15.5, 2), QPointF(15.5, 29));
        p.drawLine(QPointF(2, 15.5), QPointF(29, 15.5));
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(QPointF(15.5, 2), QPointF(15.5, 29));
        p.drawLine(QPointF(2, 15.5), QPointF(29, 15.5));
    } else if (name == QLatin1String("screenshotwindow") || name == QLatin1String("cameracursor")) {
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(3, 7, 18, 13), 3, 3);
        p.drawRect(QRectF(8, 4, 8, 3));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(12, 13.5), 3.5, 3.5);
    } else {
        return false;
    }
    return true;
}

} // namespace

QCursor make(const QString &imageNamed, const QPoint &hotSpot)
{
    const qreal scale = screenScale();
    const QString path = QStringLiteral(":/cursors/%1.png").arg(imageNamed);
    QImage bundled;
    if (QFile::exists(path))
        bundled.load(path);
    QSizeF points
        = bundled.isNull() ? QSizeF() : QSizeF(bundled.size()) / bundled.devicePixelRatio();
    QImage canvas;
    if (!bundled.isNull()) {
        canvas = bundled.scaled((points * scale).toSize(), Qt::IgnoreAspectRatio,
                                Qt::SmoothTransformation);
    } else {
        // A trial run on a one-pixel image finds out whether the name is known and how large its
        // picture is, since the real canvas cannot be allocated before that.
        QImage probe(1, 1, QImage::Format_ARGB32_Premultiplied);
        QPainter dry(&probe);
        if (drawBuiltIn(imageNamed, dry, &points)) {
            dry.end();
            canvas = QImage((points * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
            canvas.fill(Qt::transparent);
            QPainter p(&canvas);
            p.setRenderHint(QPainter::Antialiasing);
            // Lets the picture be drawn in points: 24 points at scale 2 fill the 48-pixel canvas.
            p.scale(scale, scale);
            drawBuiltIn(imageNamed, p, &points);
        }
    }
    if (canvas.isNull()) {
        // Nothing to show: a transparent pixel keeps the cursor valid and invisible.
        canvas = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        return QCursor(QPixmap::fromImage(canvas), 0, 0);
    }
    // Set only after drawing. A painter opened on an image that already has a ratio applies it
    // itself, and together with p.scale() the picture would be enlarged twice.
    canvas.setDevicePixelRatio(scale);
    return QCursor(QPixmap::fromImage(canvas), hotSpot.x(), hotSpot.y());
}

// Each function builds its cursor on the first call, not at program start, because pixmaps need a
// running QGuiApplication. The screen scale of that first call is therefore kept for good.
#define QV_CURSOR(fn, name, x, y)                                                                  \
    const QCursor &fn()                                                                            \
    {                                                                                              \
        static const QCursor c = make(QStringLiteral(name), QPoint(x, y));                         \
        return c;                                                                                  \
    }

QV_CURSOR(resizeNorthEastSouthWest, "resizenortheastsouthwest", 12, 8)
QV_CURSOR(resizeNorthWestSouthEast, "resizenorthwestsoutheast", 12, 8)
QV_CURSOR(resizeEastWest, "resizeeastwest", 12, 8)
QV_CURSOR(resizeNorthSouth, "resizenorthsouth", 12, 8)
QV_CURSOR(move, "movecursor", 12, 8)
QV_CURSOR(screenshotSelection, "screenshotselection", 15, 15)
QV_CURSOR(screenshotWindow, "screenshotwindow", 12, 8)
QV_CURSOR(camera, "cameracursor", 12, 8)

#undef QV_CURSOR

} // namespace qv::cursors

TrackingArea::TrackingArea(QWidget *view, const QRect &rect, int options)
    : m_view(view)
    , m_rect(rect)
    , m_options(options)
{ }

TrackingArea::~TrackingArea()
{
    if (m_installed && m_view)
        m_view->removeEventFilter(this);
}

QRect TrackingArea::trackedRect() const
{
    // A 200 x 100 view scrolled so that only its top 40 rows show is tracked as 200 x 40. With
    // nothing visible the whole view counts.
    if ((m_options & inVisibleRect) && m_view)
        return m_view->visibleRegion().boundingRect().isEmpty()
            ? m_view->rect()
            : m_view->visibleRegion().boundingRect();
    return m_rect;
}

void TrackingArea::update()
{
    if (m_installed && m_view)
        m_view->removeEventFilter(this);
    // Cleared before the view is checked, so the flag is right on the early return as well.
    m_installed = false;
    if (!m_view)
        return; // the owner is gone: the new area is added nowhere
    m_view->installEventFilter(this);
    // Without this, Qt sends move events only while a button is held.
    m_view->setMouseTracking(true);
    m_installed = true;
    // Sets the state without calling onEntered, so the first thing reported is the pointer
    // leaving.
    if (m_options & assumeInside)
        m_inside = true;
}

void TrackingArea::setInside(bool inside)
{
    if (inside == m_inside)
        return;
    // Recorded before the options are checked and before a callback runs, so the state is right
    // even when no one is told.
    m_inside = inside;
    if (!(m_options & mouseEnteredAndExited))
        return;
    if (inside && onEntered)
        onEntered();
    else if (!inside && onExited)
        onExited();
}

bool TrackingArea::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_view)
        return false;
    switch (event->type()) {
    case QEvent::Enter: {
        const auto *e = static_cast<QEnterEvent *>(event);
        // Entering the view is not yet entering the area: with a rectangle 50 wide, arriving at x
        // = 80 reports nothing, and a later move to x = 40 calls onEntered.
        setInside(trackedRect().contains(e->position().toPoint()));
        break;
    }
    case QEvent::Leave:
        setInside(false);
        break;
    case QEvent::MouseMove: {
        const auto *e = static_cast<QMouseEvent *>(event);
        // A drag is skipped without touching the state, so an edge crossed with a button down is
        // noticed at the next move without one.
        if (e->buttons() != Qt::NoButton && !(m_options & enabledDuringMouseDrag))
            break;
        const bool inside = trackedRect().contains(e->position().toPoint());
        // Comes before onMoved, so an entry is reported ahead of the first move inside.
        setInside(inside);
        if (inside && (m_options & mouseMoved) && onMoved)
            onMoved(e->position());
        break;
    }
    default:
        break;
    }
    // The events are only observed; the view still handles them.
    return false;
}

AnimatedColor::AnimatedColor(QObject *parent)
    : QObject(parent)
    , m_value(Qt::transparent)
    , m_target(Qt::transparent)
{ }

bool AnimatedColor::isAnimating() const
{
    return m_animation && m_animation->state() == QAbstractAnimation::Running;
}

void AnimatedColor::set(const QColor &color)
{
    if (m_animation) {
        m_animation->stop();
        // Deleted later because this may run inside a changed handler, that is, while the
        // animation is still emitting.
        m_animation->deleteLater();
        m_animation = nullptr;
    }
    m_target = color;
    if (m_value != color) {
        m_value = color;
        Q_EMIT changed();
    }
}

void AnimatedColor::animate(const QColor &to, double seconds)
{
    if (m_animation) {
        m_animation->stop();
        m_animation->deleteLater();
        m_animation = nullptr;
    }
    m_target = to;
    // Nothing to fade: set() jumps to the colour and signals only if it differs.
    if (m_value == to || seconds <= 0) {
        set(to);
        return;
    }
    auto *animation = new QVariantAnimation(this);
    // Starts from the value shown now, so a new target in mid-fade continues without a jump.
    animation->setStartValue(m_value.isValid() ? m_value : QColor(Qt::transparent));
    animation->setEndValue(to);
    animation->setDuration(int(std::lround(seconds * 1000)));
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_value = v.value<QColor>();
        Q_EMIT changed();
    });
    connect(animation, &QVariantAnimation::finished, this, [this, animation, to] {
        if (m_animation != animation)
            return;
        // Cleared before changed is emitted, so a listener sees isAnimating() as false and can
        // start the next fade.
        m_animation = nullptr;
        animation->deleteLater();
        m_value = to;
        Q_EMIT changed();
    });
    // Stored before start(), because the finished handler acts only for the animation held here.
    m_animation = animation;
    animation->start();
}

void AnimatedColor::finish()
{
    // Ends a running fade at its target at once; without one this does nothing.
    if (isAnimating())
        set(m_target);
}
