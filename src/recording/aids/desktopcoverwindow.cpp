/*
 * Paints a desktop cover and keeps its window at the bottom of the window stack. The view's
 * apply() stores a gradient or a picture and asks for a repaint; paintEvent() then draws whichever
 * is held over a black base. The window has the view as its child and resizes it along with
 * itself, so the painting follows the window's size without new content.
 */
#include "recording/aids/desktopcoverwindow.h"

#include "ui/windownames.h"

#include <QLinearGradient>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

using RecordingWallpaper::colour;

const QString DesktopCoverWindow::title
    = QStringLiteral("com.quorvella.ScreenRecorder.DesktopCover");

DesktopCoverView::DesktopCoverView(QWidget *parent)
    : QWidget(parent)
{
    // Qt no longer clears the view before paintEvent(), so paintEvent() has to cover every pixel
    // itself, even while there is no content.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void DesktopCoverView::apply(const Content &content)
{
    m_content = content;
    update();
}

QPainterPath DesktopCoverView::ridgePath(const RecordingWallpaper::Ridge &ridge, const QRectF &rect)
{
    // A width of 1920 gives 240 steps; a width of 400 would give 50 and is raised to 60. The loop
    // includes n, so the last point lies exactly on the right edge.
    const int n = std::max(60, static_cast<int>(std::floor(rect.width() * 0.125)));
    QPainterPath path;
    path.moveTo(rect.left(), rect.bottom());
    for (int i = 0; i <= n; ++i) {
        const double t = static_cast<double>(i) / n;
        double y = 0;
        // Each peak is a bell curve: its full height at peak.x, about 37 % of it one peak.width
        // away. Overlapping peaks add up. Heights are fractions of the rectangle: base 0.2 plus a
        // peak of 0.1 reaches 30 % up from the bottom.
        for (const auto &peak : ridge.peaks) {
            const double d = (t - peak.x) / peak.width;
            y += peak.height * std::exp(-(d * d));
        }
        path.lineTo(rect.left() + rect.width() * t,
                    rect.bottom() - (ridge.base + y) * rect.height());
    }
    path.lineTo(rect.right(), rect.bottom());
    path.closeSubpath();
    return path;
}

void DesktopCoverView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRectF bounds = rect();
    p.fillRect(bounds, Qt::black);
    if (!m_content)
        return;
    if (const auto *image = std::get_if<QImage>(&*m_content)) {
        // A null picture leaves the black base and avoids a division by zero in the scale below.
        if (image->isNull())
            return;
        // Fills the view, centred; the overflow is cut off.
        const double s
            = std::max(bounds.width() / image->width(), bounds.height() / image->height());
        // A 1000 x 1000 picture in a 2000 x 1000 view gets a scale of 2 and becomes 2000 x 2000;
        // centring puts its top at -500, so 500 are lost above and below.
        QRectF target(QPointF(), QSizeF(image->width() * s, image->height() * s));
        target.moveCenter(bounds.center());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, *image);
        return;
    }
    const auto &g = std::get<GradientContent>(*m_content);
    const double theta = g.gradient.angle * M_PI / 180.0;
    // The angle turns clockwise from straight up: 0 runs from (0.5, 0) to (0.5, 1), bottom to top,
    // and 90 runs from left to right.
    const double sx = 0.5 - 0.5 * std::sin(theta), sy = 0.5 - 0.5 * std::cos(theta);
    const double ex = 0.5 + 0.5 * std::sin(theta), ey = 0.5 + 0.5 * std::cos(theta);
    // The unit points have y pointing up; the view's y points down.
    QLinearGradient fill(QPointF(sx * bounds.width(), (1 - sy) * bounds.height()),
                         QPointF(ex * bounds.width(), (1 - ey) * bounds.height()));
    for (const auto &[hex, location] : g.gradient.stops)
        fill.setColorAt(location, colour(hex));
    p.fillRect(bounds, fill);
    p.setRenderHint(QPainter::Antialiasing);
    for (const auto &ridge : g.ridges) {
        QColor top = colour(ridge.tint);
        QColor bottom = top;
        top.setAlphaF(static_cast<float>(ridge.topAlpha));
        bottom.setAlphaF(static_cast<float>(ridge.bottomAlpha));
        // The band spans the whole view, not the ridge's own height. With alphas 0.8 at the top
        // and 0.2 at the bottom, a crest 30 % up from the bottom starts at 0.38.
        QLinearGradient band(bounds.topLeft(), bounds.bottomLeft());
        band.setColorAt(0, top);
        band.setColorAt(1, bottom);
        p.fillPath(ridgePath(ridge, bounds), band);
    }
}

DesktopCoverWindow::DesktopCoverWindow(const QScreen *screen)
    : QWidget(nullptr,
              Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint
                  | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint)
    , m_view(new DesktopCoverView(this))
{
    WindowNames::name(this, title);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The controller holds the window in a unique_ptr; deleting it on close would leave that
    // pointer dangling.
    setAttribute(Qt::WA_DeleteOnClose, false);
    QPalette palette;
    palette.setColor(QPalette::Window, Qt::black);
    setPalette(palette);
    setAutoFillBackground(true);
    if (screen)
        setGeometry(screen->geometry());
    m_view->setGeometry(rect());
}

void DesktopCoverWindow::orderFront()
{
    // The window is lowered on every call, even if already visible, because other windows may have
    // changed the order since.
    if (!isVisible())
        show();
    lower();
}

void DesktopCoverWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_view->setGeometry(rect());
}
