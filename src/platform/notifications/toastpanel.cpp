/*
 * Shows one short-lived notice at a time and removes it by itself. show() cancels the previous
 * panel's timer, drops that panel, places the new one and schedules fadeOut(), which animates the
 * opacity and then deletes the panel. The file-level pointer tracks the current panel without
 * owning it, and each delayed callback holds a guarded pointer because its panel may be gone by
 * the time it runs.
 */
#include "platform/notifications/toastpanel.h"

#include "platform/dispatch/dispatchqueue.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>

namespace qv {

namespace {
// Touched on the main thread only.
QPointer<ToastPanel> g_current;
// Checked only when fadeOut() starts, so releasing the hold later does not restart a fade that was
// already skipped.
bool g_held = false;
// The scheduled fade of the latest panel, kept so that the next show() can cancel it.
DispatchWorkItem g_pendingHide;
} // namespace

ToastPanel::ToastPanel(const QString &title, const QString &body)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                  | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::NoFocus);
    setObjectName(QStringLiteral("qvToastPanel"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(4);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    m_title = new QLabel(this);
    QFont titleFont = m_title->font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setStyleSheet(QStringLiteral("color: rgba(255,255,255,255);"));
    // The 14 px margins on both sides leave 320 - 28 = 292 px for text.
    const int textWidth = kWidth - 28;
    // Elision measures with the label's own font, so the font has to be set before this line.
    m_title->setText(m_title->fontMetrics().elidedText(title, Qt::ElideRight, textWidth));

    m_body = new QLabel(body, this);
    QFont bodyFont = m_body->font();
    bodyFont.setPixelSize(12);
    m_body->setFont(bodyFont);
    m_body->setWordWrap(true);
    // The body takes the panel's whole text width, the width its height is measured for: a
    // narrower label would wrap once more than the panel is tall.
    m_body->setFixedWidth(textWidth);
    m_body->setStyleSheet(QStringLiteral("color: rgba(255,255,255,230);"));

    layout->addWidget(m_title);
    layout->addWidget(m_body);
    // The label holds only the elided text; title() reads the full one from this property.
    m_title->setProperty("fullText", title);
    setFixedWidth(kWidth);
    // heightForWidth() is not positive when the layout has no width-dependent height; the size
    // hint is used then.
    setFixedHeight(layout->heightForWidth(kWidth) > 0 ? layout->heightForWidth(kWidth)
                                                      : sizeHint().height());
}

QString ToastPanel::title() const
{
    return m_title->property("fullText").toString();
}

QString ToastPanel::body() const
{
    return m_body->text();
}

void ToastPanel::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 10, 10);
    // With the translucent background, the area outside the rounded path stays see-through.
    painter.fillPath(path, QColor::fromRgbF(0.12f, 0.12f, 0.12f, 0.92f));
}

void ToastPanel::place()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        const auto screens = QGuiApplication::screens();
        if (screens.isEmpty())
            return;
        screen = screens.first();
    }
    const QRect visible = screen->availableGeometry();
    // On an available area 1920 px wide starting at x = 0, the left edge is (1920 - 320) / 2 =
    // 800. Adding the area's origin keeps the panel right on screens that do not start at zero.
    move(visible.x() + (visible.width() - width()) / 2, visible.y() + 24);
}

ToastPanel *ToastPanel::show(const QString &title, const QString &body)
{
    g_pendingHide.cancel();
    g_pendingHide = {};
    if (g_current) {
        g_current->hide();
        g_current->deleteLater();
        g_current = nullptr;
    }
    auto *panel = new ToastPanel(title, body);
    panel->place();
    // Qualified because the static show() of this class hides the inherited one.
    panel->QWidget::show();
    g_current = panel;
    QPointer<ToastPanel> guard(panel);
    g_pendingHide = DispatchQueue::main().asyncAfter(kVisibleSeconds, [guard] {
        if (guard)
            guard->fadeOut();
    });
    return panel;
}

ToastPanel *ToastPanel::current()
{
    return g_current.data();
}

void ToastPanel::holdForTesting(bool held)
{
    g_held = held;
}

void ToastPanel::fadeOut()
{
    if (g_held)
        return;
    auto *fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setDuration(kFadeMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    QPointer<ToastPanel> guard(this);
    connect(fade, &QPropertyAnimation::finished, this, [guard] {
        if (!guard)
            return;
        // A newer panel may have taken the slot during the fade; clearing it then would lose track
        // of that panel.
        if (g_current == guard) {
            g_current = nullptr;
        }
        guard->hide();
        // Hiding is not closing, so the delete-on-close attribute does not act here and the
        // deletion is asked for explicitly.
        guard->deleteLater();
    });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace qv
