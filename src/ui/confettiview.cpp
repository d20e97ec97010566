/*
 * Steps a ConfettiModel on a timer and paints its particles. Each burst adds a left and a right
 * emitter to the view's model and makes sure the timer runs; each tick hands the elapsed time to
 * the model, asks for a repaint and stops the timer once the model is idle. The view is built on
 * first use, and a hosting window may take it over as a child while the view controller keeps a
 * guarded pointer to it.
 */
#include "ui/confettiview.h"

#include "platform/dispatch/dispatchqueue.h"
#include "platform/screen/alldesktops.h"

#include <QGuiApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QUuid>

#include <cmath>

ConfettiView::ConfettiView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, &ConfettiView::tick);
}

void ConfettiView::animate()
{
    // A running clock is left alone, since restarting it here would lose the time since the last
    // tick.
    if (!m_timer.isActive()) {
        m_clock.start();
        m_timer.start();
    }
}

void ConfettiView::tick()
{
    // restart() returns the milliseconds since the previous tick and begins the next interval: 16
    // ms becomes 0.016 s, and a 500 ms stall is cut to 0.1 s below.
    const double dt = static_cast<double>(m_clock.restart()) / 1000.0;
    // A stalled event loop must not throw the squares across the screen in one frame.
    advance(std::min(dt, 0.1));
}

void ConfettiView::advance(double dt)
{
    m_model.step(dt);
    // Requested before the idle check, so the state after the last step is painted too.
    update();
    if (m_model.isIdle())
        m_timer.stop();
}

void ConfettiView::paintEvent(QPaintEvent *event)
{
    const double opacity = m_model.presentedOpacity();
    if (opacity <= 0 || m_model.particles().empty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity);
    painter.setPen(Qt::NoPen);
    for (const ConfettiParticle &p : m_model.particles()) {
        const double side = p.size * p.scale;
        if (side <= 0)
            continue;
        painter.save();
        painter.translate(p.position);
        painter.rotate(p.angle * 180.0 / M_PI);
        // A paper square turning about its own axis looks narrower as it turns.
        const double width = side * std::max(0.15, std::abs(std::cos(p.flip)));
        // Centred on the translated origin, so the square turns about its own middle. With side 10
        // and a flip of a quarter turn the cosine is 0, and the 0.15 floor keeps it 1.5 wide.
        painter.fillRect(QRectF(-width / 2, -side / 2, width, side), p.color);
        painter.restore();
    }
}

ConfettiViewController::ConfettiViewController(QObject *parent)
    : QObject(parent)
{ }

ConfettiViewController::ConfettiViewController(const QRect &screenFrame, QObject *parent)
    : QObject(parent)
    , m_screenFrame(screenFrame)
{ }

QRect ConfettiViewController::screenFrame() const
{
    if (m_screenFrame)
        return *m_screenFrame;
    QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect();
}

ConfettiViewController::~ConfettiViewController()
{
    // A hosting window may have deleted the view already; the pointer is then null and this does
    // nothing.
    delete m_view.data();
}

ConfettiView *ConfettiViewController::view()
{
    if (!m_view)
        loadView();
    return m_view.data();
}

void ConfettiViewController::loadView()
{
    const QRect frame = screenFrame();
    m_view = new ConfettiView;
    m_view->setGeometry(frame);
    // The factor is 1/180, so a frame 1080 high gives 6.
    m_particleGenerator = std::make_unique<ConfettiParticleGenerator>(
        frame.height() * 0.005555555555555556, QUuid::createUuid().toString(QUuid::WithoutBraces));
}

void ConfettiViewController::startConfetti()
{
    // On a 1920 x 1080 screen the first burst starts 38.4 beside and 21.6 below the view, the
    // second 19.2 and 10.8.
    const QSizeF size = screenFrame().size();
    const double s = 0.02;
    const double w = size.width(), h = size.height();
    burst(w * s, h * s);
    // The delayed bursts can outlive the controller, so they hold a guarded pointer and do nothing
    // once it is gone.
    QPointer<ConfettiViewController> self(this);
    qv::DispatchQueue::main().asyncAfter(0.1, [self, w, h, s] {
        if (self)
            self->burst(w * s * 0.5, h * s * 0.5);
    });
    qv::DispatchQueue::main().asyncAfter(0.3, [self] {
        if (self)
            self->burst(0, 0);
    });
    ConfettiView *v = view();
    animationManager.addFadeOut(v->model(), v->model().opacity);
    v->animate();
}

void ConfettiViewController::burst(double dx, double dy)
{
    ConfettiView *v = view();
    const QRectF b = v->rect();
    // Below the bottom edge and, for positive distances, outside the sides.
    emitterPair(QPointF(b.left() - dx, b.bottom() + dy), QPointF(b.right() + dx, b.bottom() + dy));
}

void ConfettiViewController::emitterPair(const QPointF &left, const QPointF &right)
{
    // This call must come before the generator is used below, because loadView() creates both.
    ConfettiView *v = view();
    ConfettiModel &model = v->model();
    for (bool isRight : {false, true}) {
        ConfettiEmitter e;
        e.position = isRight ? right : left;
        e.size = QSizeF(100, 80);
        e.birthRate = 0;
        e.isRight = isRight;
        e.cells = m_particleGenerator->makeEmitterCells(2.0);
        e.behaviors = behaviorManager.behaviors(e, isRight);
        animationManager.addAttractorStiffnessAnimation(e);
        animationManager.addBirthRateAnimation(e);
        animationManager.addDragAnimation(e);
        model.addEmitter(std::move(e));
    }
    // A delayed burst may find the timer stopped because the model went idle in between.
    v->animate();
}

ConfettiWindowController::ConfettiWindowController(QObject *parent)
    : QObject(parent)
{
    const QRect frame = mainScreenFrame();
    m_window = makeWindow(frame);
    m_confettiVC = new ConfettiViewController(frame, this);
    ConfettiView *view = m_confettiVC->view();
    // The window now owns the view. loadView() placed it in screen coordinates, so it needs a new
    // geometry that starts at the window's origin.
    view->setParent(m_window.get());
    view->setGeometry(QRect(QPoint(0, 0), frame.size()));
    view->show();
}

ConfettiWindowController::~ConfettiWindowController()
{
    // The view belongs to the window; the view controller only points at it.
    delete m_confettiVC;
    // The controller's destructor has deleted the view, which also took it out of the window's
    // children, so the window does not delete it again.
    m_window.reset();
}

QRect ConfettiWindowController::mainScreenFrame()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 0, 0);
}

std::unique_ptr<QWidget> ConfettiWindowController::makeWindow(const QRect &frame)
{
    auto window = std::make_unique<QWidget>(
        nullptr,
        Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
            | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    window->setObjectName(QStringLiteral("confettiWindow"));
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_NoSystemBackground);
    window->setAttribute(Qt::WA_TransparentForMouseEvents);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAutoFillBackground(false);
    window->setGeometry(frame);
    return window;
}

void ConfettiWindowController::showWindow()
{
    if (m_window->geometry().isEmpty()) {
        return; // no screen: nothing to show
    }
    // Over whatever desktop the user is on when the burst comes.
    m_window->winId(); // the native window, so its desktops can be set before it is shown
    qv::keepOnAllDesktops(m_window->windowHandle());
    m_window->show();
    m_window->raise();
}

void ConfettiWindowController::close()
{
    // Only hidden: window and view stay for the next showWindow(), and a running model keeps
    // stepping until it is idle.
    m_window->hide();
}
