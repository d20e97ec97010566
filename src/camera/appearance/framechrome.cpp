/*
 * Draws the coloured outline and glow around the camera picture and runs the dialog that picks a
 * custom colour for it. update() moves the overlay view first and then writes the new look into
 * the shared state, whose changed() signal makes the view repaint. follow() only moves, raises,
 * shows or hides the view, so what it shows is what the last update() stored. Painting turns the
 * state into outline paths, blurs copies of them for the glow and lays the sharp line on top. The
 * dialog controller is independent of the overlay and reports picks to the closures given in the
 * latest show().
 */
#include "camera/appearance/framechrome.h"

#include <QApplication>
#include <QPainter>
#include <QThread>

#include <cmath>
#include <numbers>

namespace qv::camera {

namespace {

// False as long as no application object exists, because there is then no main thread to compare
// with.
bool onMainThread()
{
    return QCoreApplication::instance()
        && QThread::currentThread() == QCoreApplication::instance()->thread();
}

// A box blur run three times over each axis approximates a Gaussian of the radius.
QImage blurred(const QImage &source, double radius)
{
    // Works on premultiplied pixels, so transparent neighbours lend no colour of their own to the
    // edge. Pixels beyond the image count as transparent while the divisor stays the full window,
    // which makes the blur fade out at the image border. The caller's image is left alone, since
    // the non-const scanLine() detaches shared pixels.
    if (radius <= 0.5)
        return source;
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width();
    const int h = image.height();
    // The half width of the window: a radius of 10 gives 6 and so a window of 13 pixels, a radius
    // of 2 gives 1 and a window of 3. The lower bound keeps each pass from being a plain copy.
    const int box = std::max(1, int(std::lround(radius * 0.6)));
    std::vector<quint32> line(size_t(std::max(w, h)));
    auto pass = [&](bool horizontal) {
        const int count = horizontal ? h : w;
        const int length = horizontal ? w : h;
        // The row or column is copied into `line` before any pixel is written. The running sums
        // still need the old values behind the current pixel, and at() has overwritten those in
        // the image by then.
        for (int i = 0; i < count; ++i) {
            auto at = [&](int j) -> quint32 & {
                return horizontal ? reinterpret_cast<quint32 *>(image.scanLine(i))[j]
                                  : reinterpret_cast<quint32 *>(image.scanLine(j))[i];
            };
            for (int j = 0; j < length; ++j)
                line[size_t(j)] = at(j);
            int sums[4] = {0, 0, 0, 0};
            auto add = [&](quint32 p, int sign) {
                sums[0] += sign * int(p >> 24);
                sums[1] += sign * int((p >> 16) & 0xFF);
                sums[2] += sign * int((p >> 8) & 0xFF);
                sums[3] += sign * int(p & 0xFF);
            };
            const int window = 2 * box + 1;
            // Fills the window for pixel 0. With a half width of 6 that is pixels 0 to 6, as the
            // six positions before the start add nothing.
            for (int j = -box; j <= box; ++j) {
                if (j >= 0 && j < length)
                    add(line[size_t(j)], 1);
            }
            for (int j = 0; j < length; ++j) {
                // Dividing all four channels by the same window and rounding down keeps each
                // colour no greater than its alpha, as the premultiplied format demands.
                at(j) = (quint32(sums[0] / window) << 24) | (quint32(sums[1] / window) << 16)
                    | (quint32(sums[2] / window) << 8) | quint32(sums[3] / window);
                // Slides the window to the next pixel, so the cost per pixel does not grow with
                // the radius. After pixel 10 with a half width of 6, pixel 4 leaves and pixel 17
                // enters.
                const int out = j - box;
                const int in = j + box + 1;
                if (out >= 0)
                    add(line[size_t(out)], -1);
                if (in < length)
                    add(line[size_t(in)], 1);
            }
        }
    };
    for (int k = 0; k < 3; ++k) {
        pass(true);
        pass(false);
    }
    return image;
}

} // namespace

QPainterPath cameraChromeOutline(const CameraChromeShape &shape, double outlineInset,
                                 const QRectF &rect)
{
    // An inset that uses up the rectangle yields an empty path: a 5 wide rectangle with an inset
    // of 2.5 has no width left, and drawing the path then does nothing.
    const QRectF r = rect.adjusted(outlineInset, outlineInset, -outlineInset, -outlineInset);
    QPainterPath path;
    if (r.width() <= 0 || r.height() <= 0)
        return path;
    switch (shape.kind) {
    case CameraChromeShape::Kind::circle:
        path.addEllipse(r);
        break;
    case CameraChromeShape::Kind::rectangle:
        path.addRect(r);
        break;
    case CameraChromeShape::Kind::roundedRect: {
        // The corner shrinks with the inset so that the inset curve keeps the same centre as the
        // outer one: a radius of 12 with an inset of 2.5 becomes 9.5. Once the inset reaches the
        // radius the corners turn square.
        const double c = std::max(shape.cornerRadius - outlineInset, 0.0);
        if (c <= 0)
            path.addRect(r);
        else
            path.addRoundedRect(r, c, c);
        break;
    }
    case CameraChromeShape::Kind::squircle: {
        // The exponent of a superellipse, |x/a|^n + |y/b|^n = 1; a value of 2 would give a plain
        // ellipse. Raising the cosine and sine to 2/n pushes the diagonal points outwards: at 45
        // degrees the curve reaches about 0.84 of the half width, where an ellipse reaches 0.71.
        const double n = 3.95;
        const double p = 2.0 / n;
        const double a = r.width() / 2;
        const double b = r.height() / 2;
        const QPointF c = r.center();
        path.moveTo(c.x() + a, c.y());
        for (int i = 1; i <= 160; ++i) {
            const double t = 2 * std::numbers::pi * i / 160.0;
            const double ct = std::cos(t);
            const double st = std::sin(t);
            // The power is taken of the absolute value and the sign put back afterwards, because
            // std::pow gives NaN for a negative base with a fractional exponent.
            const double x
                = c.x() + a * (ct < 0 ? -1 : (ct > 0 ? 1 : 0)) * std::pow(std::abs(ct), p);
            const double y
                = c.y() + b * (st < 0 ? -1 : (st > 0 ? 1 : 0)) * std::pow(std::abs(st), p);
            path.lineTo(x, y);
        }
        path.closeSubpath();
        break;
    }
    }
    return path;
}

// Follows the shorter side, so a 200 x 300 picture gets 7. The lower bound of 2 takes over below a
// side of about 57.
double CameraFrameChromeState::glowRadius(QSizeF size)
{
    const double m = std::min(size.width(), size.height());
    if (m < 1)
        return 2;
    return std::max(0.035 * m, 2.0);
}

// ---- view --------------------------------------------------------------------------------------

PassthroughHostingView::PassthroughHostingView(CameraFrameChromeState *state,
                                               double borderLineWidth, double innerBorderLineWidth,
                                               QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_borderLineWidth(borderLineWidth)
    , m_innerBorderLineWidth(innerBorderLineWidth)
{
    // Background filling is switched off so that the camera shows through wherever nothing is
    // painted, and focus is refused so that the keyboard stays with the widgets below.
    setObjectName(QStringLiteral("frameChromeOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    // update() only schedules a repaint, and Qt merges several requests into one. A burst of
    // changed() signals from the controller therefore does not paint the view once per field.
    connect(state, &CameraFrameChromeState::changed, this, qOverload<>(&QWidget::update));
}

// Shares paintContent() with paintEvent(), so the image follows the same drawing steps as the
// screen. It starts out transparent because a new QImage holds undefined pixels.
QImage PassthroughHostingView::renderContent() const
{
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintContent(painter);
    return image;
}

void PassthroughHostingView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintContent(painter);
}

void PassthroughHostingView::paintContent(QPainter &painter) const
{
    // The state belongs to the controller while the view may belong to a window that lives longer.
    // The guarded pointer is null once the state is gone, and the view then paints nothing.
    if (!m_state || !m_state->showFrame)
        return;
    const CameraFrameChromeState &s = *m_state;
    const bool glow = s.enableGlow && s.showFrame;
    const double margin = glow ? s.glowOutset : 0;
    const QSizeF S = s.size;
    // The frame for the inner line. stroke() applies the inset again, so with an inset of 2.5 a
    // 200 wide picture has its main outline 195 wide and its inner one 190.
    const QSizeF Si(std::max(0.0, S.width() - 2 * s.outlineInset),
                    std::max(0.0, S.height() - 2 * s.outlineInset));
    // The content is centred in the view.
    const QPointF centre(width() / 2.0, height() / 2.0);
    // Centring undoes the growth that place() gives the view for the glow: a 200 wide picture with
    // an outset of 14 lies in a 228 wide view, and its box starts at 14.
    auto box = [&](QSizeF sz) {
        return QRectF(centre.x() - sz.width() / 2, centre.y() - sz.height() / 2, sz.width(),
                      sz.height());
    };
    Q_UNUSED(margin);
    auto brush = [&](const QRectF &frame) -> QBrush {
        if (s.isRainbow)
            return QBrush(rainbowFrameGradient(frame.center()));
        return QBrush(frameColor(s.colorHex));
    };
    auto stroke = [&](QPainter &p, const QRectF &frame, double width, const QBrush &b) {
        // Mitred joins keep the corners of the rectangle shape pointed; the limit of 10 leaves
        // plenty of room for right angles.
        QPen pen(b, width, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(cameraChromeOutline(s.chromeShape, s.outlineInset, frame));
    };
    auto blurredStroke = [&](const QRectF &frame, double width, double radius, double opacity) {
        // The layer is as large as the whole paint device, so the same frame coordinates serve in
        // both and the result can be drawn back at 0, 0.
        QImage layer(painter.device()->width(), painter.device()->height(),
                     QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        {
            // The inner block ends this painter before the layer is read for blurring.
            QPainter lp(&layer);
            lp.setRenderHint(QPainter::Antialiasing);
            stroke(lp, frame, width, brush(box(S)));
        }
        // Saving and restoring keeps the opacity to the glow; without it the sharp line drawn next
        // would be faded too.
        painter.save();
        painter.setOpacity(opacity);
        painter.drawImage(0, 0, blurred(layer, radius));
        painter.restore();
    };
    painter.setRenderHint(QPainter::Antialiasing);
    const double b = m_borderLineWidth;
    // The glow strokes come first so that the sharp line stays crisp on top of them. A rainbow
    // frame scales its blur with the picture and adds a second glow on the inner frame, whereas a
    // single colour uses a fixed radius of 10. Black with glow also gets a thin inner line.
    if (glow) {
        const double R = CameraFrameChromeState::glowRadius(S);
        if (s.isRainbow) {
            blurredStroke(box(S), b + 2, R, 0.9);
            blurredStroke(box(Si), b, R, 0.8);
            stroke(painter, box(S), b, brush(box(S)));
        } else {
            blurredStroke(box(S), b + 2, 10, 1.0);
            stroke(painter, box(S), b, brush(box(S)));
            if (s.colorHex == 0x000000)
                stroke(painter, box(Si), m_innerBorderLineWidth, QBrush(Qt::black));
        }
        return;
    }
    stroke(painter, box(S), b, brush(box(S)));
}

// ---- controller --------------------------------------------------------------------------------

FrameChromeOverlayController::FrameChromeOverlayController(QObject *parent)
    : QObject(parent)
    , m_state(new CameraFrameChromeState(this))
    , m_hostingView(new PassthroughHostingView(m_state, 3.0, 1.0))
{
    // An explicit hide keeps the view hidden when the window it is added to is shown; place()
    // decides when it appears.
    m_hostingView->hide();
}

FrameChromeOverlayController::~FrameChromeOverlayController()
{
    // A view nobody took in is the controller's own.
    if (m_hostingView && !m_hostingView->parentWidget())
        delete m_hostingView;
}

void FrameChromeOverlayController::place(bool cameraHidden, bool showFrame, bool enableGlow,
                                         const QRectF &frame, double glowOutset)
{
    if (!m_hostingView)
        return;
    // The view needs room for the glow outside the picture. A 200 x 200 frame at 100, 50 with an
    // outset of 14 becomes 228 x 228 at 86, 36; rounding goes outwards so that fractions cut
    // nothing off.
    const QRectF target = showFrame && enableGlow
        ? frame.adjusted(-glowOutset, -glowOutset, glowOutset, glowOutset)
        : frame;
    m_hostingView->setGeometry(target.toAlignedRect());
    m_hostingView->setVisible(!cameraHidden && showFrame);
    // Raised on each placement, so siblings added or raised in the meantime do not cover the
    // frame.
    if (m_hostingView->isVisible() && m_hostingView->parentWidget())
        m_hostingView->raise();
}

void FrameChromeOverlayController::update(bool cameraHidden, bool enableGlow, bool showFrame,
                                          quint32 colorHex, bool isRainbow,
                                          const CameraChromeShape &chromeShape, const QRectF &frame,
                                          double outlineInset, double glowOutset)
{
    // The closure copies all arguments, since the references may be gone by the time it runs. The
    // guarded pointer is tested on the main thread and drops the call if the controller has been
    // destroyed.
    if (!onMainThread()) {
        QPointer<FrameChromeOverlayController> weak(this);
        QMetaObject::invokeMethod(
            qApp,
            [=] {
                if (weak)
                    weak->update(cameraHidden, enableGlow, showFrame, colorHex, isRainbow,
                                 chromeShape, frame, outlineInset, glowOutset);
            },
            Qt::QueuedConnection);
        return;
    }
    // Comes before the comparison because a pure move changes no field of the state and would
    // otherwise be lost. Note that place() takes showFrame before enableGlow, the reverse of
    // update(); both are bool, so the compiler does not catch a swap.
    place(cameraHidden, showFrame, enableGlow, frame, glowOutset);
    CameraFrameChromeState &s = *m_state;
    if (s.size == frame.size() && s.enableGlow == enableGlow && s.showFrame == showFrame
        && s.colorHex == colorHex && s.isRainbow == isRainbow && s.chromeShape == chromeShape
        && s.outlineInset == outlineInset && s.glowOutset == glowOutset)
        return;
    // Each assign() emits changed() at once, so a slot connected directly sees the earlier fields
    // new and the later ones still old.
    s.assign(s.size, frame.size());
    s.assign(s.enableGlow, enableGlow);
    s.assign(s.showFrame, showFrame);
    s.assign(s.colorHex, colorHex);
    s.assign(s.isRainbow, isRainbow);
    s.assign(s.chromeShape, chromeShape);
    s.assign(s.outlineInset, outlineInset);
    s.assign(s.glowOutset, glowOutset);
}

// Leaves the state untouched, which spares a drag the comparison and the changed() signals.
// Turning the frame on has to go through update(): paintContent() looks at the showFrame in the
// state, not at the one passed here.
void FrameChromeOverlayController::follow(bool cameraHidden, bool showFrame, bool enableGlow,
                                          const QRectF &frame, double glowOutset)
{
    if (!onMainThread()) {
        QPointer<FrameChromeOverlayController> weak(this);
        QMetaObject::invokeMethod(
            qApp,
            [=] {
                if (weak)
                    weak->follow(cameraHidden, showFrame, enableGlow, frame, glowOutset);
            },
            Qt::QueuedConnection);
        return;
    }
    place(cameraHidden, showFrame, enableGlow, frame, glowOutset);
}

// ---- custom colour dialog ----------------------------------------------------------------------

FrameCustomColorPanelController &FrameCustomColorPanelController::shared()
{
    // Never destroyed: the dialog may outlive any window that asked for it.
    static auto *instance = new FrameCustomColorPanelController;
    return *instance;
}

void FrameCustomColorPanelController::show(quint32 initialHex,
                                           std::function<void(quint32)> colorChanged,
                                           std::function<void()> dismissed)
{
    onColorChanged = std::move(colorChanged);
    onDismiss = std::move(dismissed);
    // The dialog is built on first use and kept for later calls, so the signal is connected once
    // per dialog. It has no buttons; colours are reported while the user is still choosing.
    if (!m_panel) {
        m_panel = new QColorDialog;
        m_panel->setObjectName(QStringLiteral("frameCustomColorPanel"));
        m_panel->setWindowTitle(QStringLiteral("Frame Colour"));
        m_panel->setOptions(QColorDialog::NoButtons | QColorDialog::DontUseNativeDialog);
        m_panel->setWindowFlag(Qt::WindowStaysOnTopHint, true);
        m_panel->setModal(false);
        connect(m_panel, &QColorDialog::currentColorChanged, this,
                &FrameCustomColorPanelController::panelColorChanged);
    }
    {
        // Setting the start colour would emit currentColorChanged and be reported as if the user
        // had picked it. The blocker ends with this block, before the user can reach the dialog.
        const QSignalBlocker quiet(m_panel);
        m_panel->setCurrentColor(frameColor(initialHex));
    }
    m_panel->show();
    m_panel->raise();
    m_panel->activateWindow();
}

void FrameCustomColorPanelController::panelColorChanged(const QColor &color)
{
    // After dismiss() there is no receiver, and a late change is dropped here. Colours from other
    // models are converted to RGB before packing, and an invalid colour is reported as black.
    if (!onColorChanged)
        return;
    const QColor srgb = color.toRgb();
    onColorChanged(srgb.isValid() ? packFrameColor(srgb) : 0x000000);
}

void FrameCustomColorPanelController::dismiss(bool notify)
{
    if (notify && onDismiss) {
        // Runs a copy, because the closure may replace onDismiss and would otherwise destroy
        // itself while still running.
        auto dismissed = onDismiss;
        dismissed();
    }
    onDismiss = nullptr;
    onColorChanged = nullptr;
    if (m_panel && m_panel->isVisible())
        m_panel->close();
}

} // namespace qv::camera
