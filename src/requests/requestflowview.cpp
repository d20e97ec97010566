/*
 * Hosts the two request screens in one widget and slides and fades between them. A click goes
 * through navigate(), which notes the direction and changes the state; the state's changed signal
 * then reaches refresh(), which swaps the screens and starts the animation, and place() positions
 * both for each step. The current screen's height is passed to the owner through reportSize(), so
 * the window can follow it.
 */
#include "requests/requestflowview.h"

#include "requests/requeststyles.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>

RequestFlowView::RequestFlowView(RequestFormState &state, Callbacks callbacks, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("requestFlowView"));
    setFixedWidth(480);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, RequestColor::windowBackground());
    setPalette(pal);

    CreateRequestView::Actions actions;
    actions.onClose = [this] {
        if (m_callbacks.onClose)
            m_callbacks.onClose();
    };
    actions.onChooseFolder = [this] {
        navigate(NavigationDirection::forward, [this] { m_state.openChooseFolder(); });
    };
    actions.onCreateRequest = [this] {
        if (m_callbacks.onCreateRequest)
            m_callbacks.onCreateRequest();
    };
    actions.workspacePath = m_callbacks.workspacePath;
    actions.openSecure = m_callbacks.openSecure;
    m_create = new CreateRequestView(state, std::move(actions), this);
    m_choose = new ChooseRequestFolderView(
        state,
        [this] {
            navigate(NavigationDirection::backward, [this] { m_state.cancelChooseFolder(); });
        },
        [this] {
            navigate(NavigationDirection::backward, [this] { m_state.confirmChooseFolder(); });
        },
        this);
    m_choose->hide();
    m_create->installEventFilter(this);
    m_choose->installEventFilter(this);

    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &v) { place(v.toDouble()); });
    connect(&m_animation, &QVariantAnimation::finished, this, [this] { place(1.0); });
    connect(&m_state, &RequestFormState::changed, this, &RequestFlowView::refresh);
    // Settles the first screen at its resting place without an animation.
    place(1.0);
    reportSize();
}

QWidget *RequestFlowView::currentScreen() const
{
    return m_shown == RequestScreen::createRequest ? static_cast<QWidget *>(m_create) : m_choose;
}

// The direction must be stored before the action runs, because the action changes the state and
// the resulting refresh() already places the screens by it.
void RequestFlowView::navigate(NavigationDirection direction, const std::function<void()> &action)
{
    m_direction = direction;
    if (action)
        action();
}

QSize RequestFlowView::sizeHint() const
{
    return {480, currentScreen()->sizeHint().height()};
}

void RequestFlowView::refresh()
{
    // The state emits changed for other edits too, such as typing a name, and those mustn't
    // restart the transition.
    if (m_state.screen == m_shown)
        return;
    // currentScreen() depends on m_shown, so the old screen has to be fetched before that changes
    // and the new one after.
    QWidget *leaving = currentScreen();
    m_shown = m_state.screen;
    m_leaving = leaving;
    QWidget *arriving = currentScreen();
    arriving->show();
    arriving->raise();
    m_animation.stop();
    m_animation.setDuration(requestReduceMotion() ? 120 : 180);
    m_animation.start();
    // Puts both screens at their starting positions at once, so the arriving one isn't seen at
    // full opacity first.
    place(0.0);
    reportSize();
}

// t runs from 0 to 1. Going forward at 0.5, the arriving screen is at x = 6 with opacity 0.5 and
// the leaving one at x = -4 with 0.5; going backward mirrors the offsets. With reduced motion both
// stay at 0 and only fade.
void RequestFlowView::place(double t)
{
    const bool reduce = requestReduceMotion();
    const double sign = m_direction == NavigationDirection::forward ? 1.0 : -1.0;
    QWidget *arriving = currentScreen();
    auto fade = [](QWidget *w, double opacity) {
        if (opacity >= 1.0) {
            // Removing the effect also deletes it, so a settled screen paints directly instead of
            // through an offscreen image.
            w->setGraphicsEffect(nullptr);
            return;
        }
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(w->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(w);
            w->setGraphicsEffect(effect);
        }
        effect->setOpacity(opacity);
    };
    const bool done = t >= 1.0;
    arriving->move(done || reduce ? 0 : int(std::lround(sign * 12 * (1 - t))), 0);
    fade(arriving, done ? 1.0 : t);
    if (m_leaving && m_leaving != arriving) {
        if (done) {
            m_leaving->hide();
            m_leaving->move(0, 0);
            fade(m_leaving, 1.0);
            // The last animation step and the finished signal both call place(1.0); once this is
            // cleared, the second call finds nothing left to hide.
            m_leaving.clear();
        } else {
            m_leaving->move(reduce ? 0 : int(std::lround(-sign * 8 * t)), 0);
            fade(m_leaving, 1 - t);
        }
    }
}

bool RequestFlowView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == currentScreen()
        && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        reportSize();
    return QWidget::eventFilter(watched, event);
}

void RequestFlowView::reportSize()
{
    QWidget *screen = currentScreen();
    const QSize size(480, screen->sizeHint().height());
    screen->resize(480, size.height());
    if (size.width() <= 0 || size.height() <= 0 || size == m_reported)
        return;
    // Stored before the height is set and the callback runs, since either can resize widgets and
    // lead back here through eventFilter(). The repeated call then sees the same size and stops.
    m_reported = size;
    setFixedHeight(size.height());
    if (m_callbacks.onContentSizeChange)
        m_callbacks.onContentSizeChange(size);
}
