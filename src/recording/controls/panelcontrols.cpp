/*
 * Draws and drives the widgets of the recording panel, with their tooltips, pop-over and menus. An
 * event filter on each control that carries a tooltip turns pointer events into show() and hide()
 * calls on one shared hover manager, which counts hovers and uses two timers to decide when its
 * window appears and when it goes cold. Button looks come from a cache guarded by a mutex and are
 * handed out as copies, so a caller can adjust its own style. Opacity and fade are stored as
 * dynamic properties on the widget and multiplied into a single graphics effect. A menu button
 * runs its action first, then opens its menu, and announces the closing one event loop turn later.
 */
#include "recording/controls/panelcontrols.h"

#include "recording/controls/recorderwindows.h"
#include "ui/colors.h"
#include "ui/fontaliases.h"
#include "ui/imagecatalogue.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QHash>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace RecorderPanel {

namespace {

QFont panelFont(const char *face, qreal size)
{
    return qv::fonts::fontOrFallback(QLatin1String(face), size);
}

// The size and place a shared window starts with: 300 × 50 in the middle of the main screen.
QRect startingFrame()
{
    // Only the screen's size counts here, not its origin: 1920 × 1080 gives (810, 515). Without a
    // screen the default QSize is -1 × -1 and the frame lands at (-150, -25), still 300 × 50.
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize area = screen ? screen->geometry().size() : QSize();
    return {(area.width() - 300) / 2, (area.height() - 50) / 2, 300, 50};
}

// HexArgb keeps the alpha, so two whites of different opacity get different keys. "nil" cannot
// clash with a colour, whose name starts with "#".
QString colourKey(const std::optional<QColor> &colour)
{
    return colour ? colour->name(QColor::HexArgb) : QStringLiteral("nil");
}

// One decimal is kept, so insets of 6 and 6.04 both give "6.0" and share a cache entry.
QString numberKey(double value)
{
    return QString::number(value, 'f', 1);
}

// Guards panelStyleCache(). It is a local static, so it is built on first use, and that
// construction is thread-safe.
std::mutex &panelStyleLock()
{
    static std::mutex lock;
    return lock;
}

// Hold panelStyleLock() for as long as the returned reference is in use; the function itself does
// not lock.
QHash<QString, ButtonStyleContent> &panelStyleCache()
{
    static QHash<QString, ButtonStyleContent> cache;
    return cache;
}

// The panel's icons: the catalogue's image at 20 points in white; none when the catalogue has no
// such name (the button then shows its fills only).
std::optional<QIcon> panelImage(const QString &imageName)
{
    if (imageName.isEmpty() || !qv::images::contains(imageName))
        return std::nullopt;
    // One pixmap for each device pixel ratio lets QIcon pick the sharp one on normal and on
    // double-density screens.
    QIcon icon;
    for (const qreal dpr : {1.0, 2.0})
        icon.addPixmap(qv::images::pixmap(imageName, QSize(20, 20), dpr, Qt::white));
    return icon;
}

// A small indeterminate spinner: a light arc turning while it is shown.
class PanelSpinner : public QWidget
{
public:
    explicit PanelSpinner(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(14, 14);
        // The spinner lies over the record button, so mouse events must pass through it to reach
        // the button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // Each 80 ms tick adds 30 degrees, so a full turn takes 12 ticks, or 960 ms. The timer
        // runs between the show and hide events, so a hidden spinner causes no repaints.
        m_timer.setInterval(80);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 30) % 360;
            update();
        });
    }

protected:
    void showEvent(QShowEvent *) override { m_timer.start(); }
    void hideEvent(QHideEvent *) override { m_timer.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 255, 255, 220), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arcs in sixteenths of a degree, anticlockwise when positive. The negated start
        // angle makes the three-quarter arc turn clockwise: at 30 degrees it starts at -480.
        p.drawArc(QRectF(2, 2, 10, 10), -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
};

} // namespace

Notifications &Notifications::shared()
{
    static auto *notifications = new Notifications;
    return *notifications;
}

// Splits at "(" and reads the first two pieces: "A (b) (c)" gives "A" and "b". With no closing
// parenthesis the rest of the second piece is the shortcut, so "Draw (Ctrl+D" still gives
// "Ctrl+D". A text without "(" is returned untrimmed.
std::pair<QString, QString> tooltipTitleAndShortcut(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('('));
    if (parts.size() < 2)
        return {text, QString()};
    QString title = parts[0];
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (!title.isEmpty() && blank(title.front()))
        title.remove(0, 1);
    while (!title.isEmpty() && blank(title.back()))
        title.chop(1);
    const QString &rest = parts[1];
    const qsizetype close = rest.indexOf(QLatin1Char(')'));
    return {title, close < 0 ? rest : rest.left(close)};
}

// Builds the form that tooltipTitleAndShortcut() takes apart again. This round trip needs a label
// without "(" of its own, since the split happens at the first one.
QString tooltipWithShortcut(const QString &label, const QString &shortcut)
{
    if (shortcut.isEmpty())
        return label;
    return label + QStringLiteral(" (") + shortcut + QLatin1Char(')');
}

// ---- Tooltip view and window
// -----------------------------------------------------------------------------------

TooltipView::TooltipView(QWidget *parent)
    : QWidget(parent)
{
    // Leaves the corners outside the rounded rectangle see-through.
    setAttribute(Qt::WA_TranslucentBackground);
}

// Call this before reading sizeHint(), which measures the stored title and shortcut.
void TooltipView::setText(const QString &title, const QString &shortcut)
{
    m_title = title;
    m_shortcut = shortcut;
    updateGeometry();
    update();
}

namespace {

// A text's width rounded up: a width rounded to the nearest unit can be a fraction short, and
// the title is then cut to "Camera Settin…".
int advanceOf(const QFont &font, const QString &text)
{
    return int(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

} // namespace

// Must agree with the sums in paintEvent(). A title 100 wide with a shortcut 40 wide gives 112 +
// 54 = 166, plus 12 makes 178. Painting then has 178 - 24 - 54 = 100 left for the title, so
// nothing is cut. Past the limit of 320 it is the title that gives way, not the badge.
QSize TooltipView::sizeHint() const
{
    int width = advanceOf(panelFont("SFProText-Regular", 12), m_title) + 12;
    if (!m_shortcut.isEmpty())
        width += advanceOf(panelFont("SFProText-Medium", 12), m_shortcut) + 8 + 6;
    return {12 + std::min(width, 320), 34};
}

void TooltipView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moving the edges in by half a unit centres the 1-wide border on whole pixels, so it is
    // neither blurred nor clipped.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
    p.setBrush(QColor(0x22, 0x22, 0x26));
    p.drawRoundedRect(frame, 10, 10);
    const QFont titleFont = panelFont("SFProText-Regular", 12);
    const QFont badgeFont = panelFont("SFProText-Medium", 12);
    const int badgeWidth = m_shortcut.isEmpty() ? 0 : advanceOf(badgeFont, m_shortcut) + 8;
    // Takes off 12 at each side and, when there is a badge, its width plus 6. A very wide shortcut
    // can make this negative, hence the lower bound of 0 when the title is elided.
    const int room = width() - 12 - 12 - (badgeWidth ? badgeWidth + 6 : 0);
    const QFontMetricsF titleMetrics(titleFont);
    // Only a title longer than the widest tooltip is shortened.
    const QString title = titleMetrics.horizontalAdvance(m_title) <= room
        ? m_title
        : titleMetrics.elidedText(m_title, Qt::ElideRight, std::max(room, 0));
    p.setFont(titleFont);
    p.setPen(Qt::white);
    const QRect titleRect(12, 0, advanceOf(titleFont, title), height());
    p.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft, title);
    if (badgeWidth) {
        // QRect::right() is the last column inside the rectangle, not the one after it. A title
        // 100 wide ends at 111, so its badge starts at 123; at 48 wide it ends at 171, inside a
        // tooltip of 178.
        const QRectF badge(titleRect.right() + 12, (height() - 22) / 2.0, badgeWidth, 22);
        p.setPen(Qt::NoPen);
        p.setBrush(white(0.1));
        p.drawRoundedRect(badge, 6, 6);
        p.setFont(badgeFont);
        p.setPen(Qt::white);
        p.drawText(badge, Qt::AlignCenter, m_shortcut);
    }
}

GlobalHoverWindowManager &GlobalHoverWindowManager::shared()
{
    // One window for the whole process, never released.
    static auto *manager = new GlobalHoverWindowManager;
    return *manager;
}

GlobalHoverWindowManager::GlobalHoverWindowManager()
{
    m_window = new QWidget;
    RecorderWindows::configure(m_window, QStringLiteral("com.quorvella.tooltips.text"),
                               RecorderWindows::Level::controls);
    m_window->setAttribute(Qt::WA_TranslucentBackground);
    m_window->setGeometry(startingFrame());
    m_exitTimer.setSingleShot(true);
    m_createTimer.setSingleShot(true);
    // Runs `delaySec` after the last hide(). A hover still being counted keeps the view, and with
    // it the warm state.
    connect(&m_exitTimer, &QTimer::timeout, this, [this] {
        if (m_hoverCount > 0 || !m_view)
            return;
        delete m_view; // cold again
        m_view = nullptr;
    });
    // hide() leaves this timer running, so the hover count tells whether the pointer is still on a
    // control. The view is null here: show() starts this timer only without a view, and nothing
    // else creates one.
    connect(&m_createTimer, &QTimer::timeout, this, [this] {
        if (m_hoverCount == 0)
            return; // the pointer left meanwhile
        m_view = new TooltipView(m_window);
        present(m_pendingText, m_pendingAnchor);
    });
}

// Each call counts one hover and must be matched by one hide(). Both timers stop first: the exit
// timer so that a warm view survives, the create timer so that an earlier control's pending
// tooltip is dropped for this one.
void GlobalHoverWindowManager::show(const QString &text, const QRect &anchor)
{
    ++m_hoverCount;
    m_exitTimer.stop();
    m_createTimer.stop();
    if (m_view) {
        present(text, anchor);
        return;
    }
    m_pendingText = text;
    m_pendingAnchor = anchor;
    // The wait starts afresh for each control entered while cold; a delay of 1.0 gives 1000 ms.
    // The pending text and anchor are read when it ends.
    m_createTimer.start(static_cast<int>(delaySec * 1000));
}

// Places the window 10 beside the anchor and centres it vertically. For a 36 × 36 control at
// (1000, 200) and a tooltip of 178 × 34, the right side gives x = 1046, the left side x = 812, and
// y is 200 + 18 - 17 = 201.
void GlobalHoverWindowManager::present(const QString &text, const QRect &anchor)
{
    if (m_view) {
        const auto [title, shortcut] = tooltipTitleAndShortcut(text);
        m_view->setText(title, shortcut);
        const QSize size = m_view->sizeHint();
        const int x = direction == Direction::right ? anchor.x() + anchor.width() + 10
                                                    : anchor.x() - size.width() - 10;
        const int y = anchor.y() + anchor.height() / 2 - size.height() / 2;
        m_view->setGeometry(0, 0, size.width(), size.height());
        m_window->setGeometry(x, y, size.width(), size.height());
        m_view->show();
    }
    m_window->show();
    m_window->raise();
}

void GlobalHoverWindowManager::hide()
{
    // The floor of 0 matters after hideNow(): it clears the count, but a control may still hold
    // its own hover flag and end that hover later. Without the floor the count would drop to -1
    // and the next show() would bring it only to 0.
    m_hoverCount = std::max(m_hoverCount - 1, 0);
    m_exitTimer.stop();
    m_window->hide();
    // The view outlives the window's hiding by this delay. A show() within it finds the view and
    // skips the wait.
    m_exitTimer.start(static_cast<int>(delaySec * 1000));
}

// Stops both timers and deletes the view, so no pending tooltip appears and the next hover waits
// the full delay again.
void GlobalHoverWindowManager::hideNow()
{
    m_hoverCount = 0;
    m_exitTimer.stop();
    m_createTimer.stop();
    m_window->hide();
    delete m_view;
    m_view = nullptr;
}

// ---- Pop-over window
// -------------------------------------------------------------------------------------------

GlobalMenuWindowManager &GlobalMenuWindowManager::shared()
{
    static auto *manager = new GlobalMenuWindowManager;
    return *manager;
}

GlobalMenuWindowManager::GlobalMenuWindowManager()
{
    m_window = new QWidget;
    RecorderWindows::configure(m_window, QStringLiteral("com.quorvella.ScreenRecorder.picker"),
                               RecorderWindows::Level::controls);
    m_window->setAttribute(Qt::WA_TranslucentBackground);
    m_window->setGeometry(startingFrame());
}

void GlobalMenuWindowManager::show(QWidget *content, const QRect &frame)
{
    // Showing the same widget again only moves and resizes it. For a new one the old content is
    // deleted first; the QPointer reads null if that widget is already gone, so it is not deleted
    // twice.
    if (m_content != content) {
        delete m_content.data();
        m_content = content;
        if (content)
            content->setParent(m_window);
    }
    m_window->setGeometry(frame);
    if (content) {
        content->setGeometry(0, 0, frame.width(), frame.height());
        // setParent() hides a widget, so new content has to be shown explicitly.
        content->show();
    }
    m_window->show();
    m_window->raise();
    shown = true;
}

// The content stays in the hidden window. It can be shown again as it is, or is deleted when
// show() gets a different widget.
void GlobalMenuWindowManager::close()
{
    shown = false;
    m_window->hide();
}

// ---- Tooltip of a control
// --------------------------------------------------------------------------------------

void GlobalTooltip::attach(QWidget *control, const QString &text)
{
    // Searching direct children only keeps the tooltip of a nested control from being taken for
    // this one's. A second attach() reuses the object and its filter and changes just the text,
    // which is read at the next Enter.
    auto *tooltip = control->findChild<GlobalTooltip *>(QString(), Qt::FindDirectChildrenOnly);
    if (!tooltip) {
        tooltip = new GlobalTooltip(control);
        control->installEventFilter(tooltip);
    }
    tooltip->m_text = text;
}

GlobalTooltip::~GlobalTooltip()
{
    // The tooltip is a child of its control and dies with it. Ending the hover here keeps the
    // manager's count balanced when no Leave arrives.
    endHover();
}

// The flag pairs each show() with a single hide(), even when a press is followed by a Leave and
// then a Hide.
void GlobalTooltip::endHover()
{
    if (!m_hovered)
        return;
    m_hovered = false;
    GlobalHoverWindowManager::shared().hide();
}

QString GlobalTooltip::text(const QWidget *control)
{
    const auto *tooltip
        = control->findChild<GlobalTooltip *>(QString(), Qt::FindDirectChildrenOnly);
    return tooltip ? tooltip->m_text : QString();
}

bool GlobalTooltip::eventFilter(QObject *watched, QEvent *event)
{
    // The cast holds because attach() installs this filter on widgets only.
    auto *control = static_cast<QWidget *>(watched);
    switch (event->type()) {
    case QEvent::Enter: {
        if (isDraggingControlBar)
            break;
        const QRect bounds = control->rect();
        if (bounds.width() <= 0 || bounds.height() <= 0 || !control->window()->isVisible())
            break; // no place to stand beside: no tooltip, no hover counted
        if (m_hovered)
            break;
        GlobalHoverWindowManager::shared().show(
            m_text, QRect(control->mapToGlobal(QPoint(0, 0)), bounds.size()));
        m_hovered = true;
        break;
    }
    // During a drag the Leave is ignored and the hover flag keeps its value until a later Leave,
    // press, hide or destruction ends it.
    case QEvent::Leave:
        if (!isDraggingControlBar)
            endHover();
        break;
    // After a press the tooltip stays away until the pointer enters the control again, as Enter is
    // the one event that calls show().
    case QEvent::MouseButtonPress:
        endHover();
        break;
    case QEvent::Hide:
        // The control (or its bar) went away under the pointer: no Leave follows, and a tooltip
        // still warming up must not appear after it.
        endHover();
        break;
    default:
        break;
    }
    // The base implementation returns false, so the control still receives every event watched
    // here.
    return QObject::eventFilter(watched, event);
}

// ---- Panel icon style
// ------------------------------------------------------------------------------------------

QColor white(double opacity)
{
    QColor c(Qt::white);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

ButtonStyleContent panelIconStyle(const QString &title, const QString &imageName,
                                  const PanelIconColours &colours, EdgeInsets insets)
{
    // Everything that shapes the style must be part of this key, or two different looks would
    // share one entry. The 8 is the corner radius set further down, and the two have to change
    // together.
    const QString key = QStringList{title,
                                    imageName,
                                    colourKey(colours.normalFill),
                                    colourKey(colours.hoverFill),
                                    colourKey(colours.hoverText),
                                    colourKey(colours.pressedFill),
                                    numberKey(8),
                                    numberKey(insets.top),
                                    numberKey(insets.leading),
                                    numberKey(insets.bottom),
                                    numberKey(insets.trailing)}
                            .join(QLatin1Char('|'));
    // Held from the lookup to the insert, so two callers with the same inputs cannot both build
    // the style.
    std::lock_guard lock(panelStyleLock());
    auto &cache = panelStyleCache();
    // Returned by value: a caller may change its copy, as RecordButton::setState() does, without
    // touching the cached style.
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return it.value();
    ButtonStyleContent style;
    style.normal = ButtonStateStyle{colours.normalFill, QColor(Qt::white), panelImage(imageName)};
    style.hover = ButtonStateStyle{colours.hoverFill, colours.hoverText, std::nullopt};
    style.pressed = ButtonStateStyle{colours.pressedFill, std::nullopt, std::nullopt};
    if (!title.isEmpty())
        style.title = title;
    style.cornerRadius = 8;
    style.animateClicks = true;
    style.imageLayout = ImageLayout::center;
    style.textAlignment = TextAlignmentOption::center;
    style.contentPadding = insets;
    style.font = panelFont("SFProText-Medium", 12);
    cache.insert(key, style);
    return style;
}

namespace {

// Multiplies the two stored factors, so a disabled button at 0.6 that is half faded in is drawn at
// 0.3. At 1 the effect is taken off; otherwise an opacity effect already there is reused, which
// spares a new object on each animation step.
void applyPanelOpacity(QWidget *widget)
{
    const double shown = panelOpacity(widget) * panelFade(widget);
    if (qFuzzyCompare(shown, 1.0)) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    if (auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect())) {
        effect->setOpacity(shown);
        return;
    }
    auto *effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(shown);
    widget->setGraphicsEffect(effect);
}

// The curve starts at (0, 0) implicitly, so one segment with two control points and the end (1, 1)
// describes it fully.
QEasingCurve cubicCurve(double x1, double y1, double x2, double y2)
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

} // namespace

void setPanelOpacity(QWidget *widget, double opacity)
{
    if (qFuzzyCompare(panelOpacity(widget), opacity))
        return;
    // Store the value first: applyPanelOpacity() reads both factors back from the properties.
    widget->setProperty("panelOpacity", opacity);
    applyPanelOpacity(widget);
}

double panelOpacity(const QWidget *widget)
{
    // A widget whose opacity was never set has no such property and counts as fully opaque.
    const QVariant v = widget->property("panelOpacity");
    return v.isValid() ? v.toDouble() : 1.0;
}

void setPanelFade(QWidget *widget, double fade)
{
    // Values outside the range are cut off, so a fade of 1.05 counts as 1 and removes the fade's
    // share of the effect.
    fade = std::clamp(fade, 0.0, 1.0);
    if (qFuzzyCompare(panelFade(widget), fade))
        return;
    widget->setProperty("panelFade", fade);
    applyPanelOpacity(widget);
}

double panelFade(const QWidget *widget)
{
    const QVariant v = widget->property("panelFade");
    return v.isValid() ? v.toDouble() : 1.0;
}

QEasingCurve easeIn()
{
    return cubicCurve(0.42, 0, 1, 1);
}

QEasingCurve easeOut()
{
    return cubicCurve(0, 0, 0.58, 1);
}

QEasingCurve easeInOut()
{
    return cubicCurve(0.42, 0, 0.58, 1);
}

int panelIconStyleCacheSize()
{
    std::lock_guard lock(panelStyleLock());
    return static_cast<int>(panelStyleCache().size());
}

ThemedButton *makeIconButton(const QString &name, const QString &imageName, const QString &tooltip,
                             std::function<void()> action, const PanelIconColours &colours,
                             QWidget *parent)
{
    auto *button = new ThemedButton(std::move(action),
                                    panelIconStyle(QString(), imageName, colours), false, parent);
    button->setObjectName(name);
    // setIconButton() compares against this property, so it has to name the image of the current
    // style.
    button->setProperty("imageName", imageName);
    button->setFixedSize(36, 36);
    button->setFocusPolicy(Qt::NoFocus);
    if (!tooltip.isEmpty())
        GlobalTooltip::attach(button, tooltip);
    return button;
}

// Does nothing when the image name and the normal fill are unchanged, so it can be called on every
// refresh. Different hover or pressed colours alone do not trigger a new style. The normal state
// is tested before it is dereferenced.
void setIconButton(ThemedButton *button, const QString &imageName, const PanelIconColours &colours)
{
    if (button->property("imageName").toString() == imageName && button->styleContent().normal
        && button->styleContent().normal->fill == colours.normalFill)
        return;
    button->setProperty("imageName", imageName);
    button->setStyleContent(panelIconStyle(QString(), imageName, colours));
}

// ---- Menu button
// -----------------------------------------------------------------------------------------------

MenuThemedButton::MenuThemedButton(const QString &name, QWidget *parent)
    : ThemedButton([this] { handleTap(); }, panelIconStyle(QString(), QString()), false, parent)
{
    // The base class got a handler that calls handleTap() and a style without an image; setup()
    // supplies the icon, the menu and the action.
    setObjectName(name);
    setFixedSize(36, 36);
    setFocusPolicy(Qt::NoFocus);
}

void MenuThemedButton::setup(const QString &imageName, const QString &tooltip, bool enabled,
                             QMenu *menu, std::function<void()> action)
{
    setIconButton(this, imageName);
    GlobalTooltip::attach(this, tooltip);
    m_enabled = enabled;
    // Held through a QPointer and not owned: if the menu is destroyed elsewhere, this reads null
    // and a tap just runs the action.
    m_menu = menu;
    m_tapAction = std::move(action);
    setPanelOpacity(this, enabled ? 1.0 : 0.6);
}

// The action runs before the menu is looked at, so it can refresh the menu's items just before
// they appear.
void MenuThemedButton::handleTap()
{
    if (!m_enabled)
        return;
    if (m_tapAction)
        m_tapAction();
    if (m_menu)
        showMenu();
}

void MenuThemedButton::showMenu()
{
    QMenu *menu = m_menu;
    if (!menu || !window()->isVisible())
        return;
    // popup() returns at once, so the flag stays set after this method ends and is cleared by
    // aboutToHide. The early return above leaves it untouched when nothing will open.
    isControlMenuOpen = true;
    // Connected anew for each opening and dropped after one signal; a lasting connection would add
    // another handler, and another notification, every time the menu opens.
    connect(
        menu, &QMenu::aboutToHide, this,
        [] {
            isControlMenuOpen = false;
            // aboutToHide comes while the menu is still closing. The zero timer delays the
            // notification until control is back in the event loop.
            QTimer::singleShot(0, &Notifications::shared(), [] {
                Q_EMIT Notifications::shared().recorderControlsMenuDidClose();
            });
        },
        Qt::SingleShotConnection);
    // A 36-wide button at global (1000, 400) opens its menu at (1066, 415).
    menu->popup(mapToGlobal(QPoint(width() + 30, 15)));
}

// ---- Record button
// ---------------------------------------------------------------------------------------------

RecordButton::RecordButton(std::function<void()> action, QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(36, 36);
    // Starts with an empty style; the first setState() gives the button its look.
    m_button = new ThemedButton(std::move(action), ButtonStyleContent(), false, this);
    m_button->setObjectName(QStringLiteral("record"));
    m_button->setGeometry(0, 0, 36, 36);
    m_button->setFocusPolicy(Qt::NoFocus);
    m_spinner = new PanelSpinner(this);
    // (36 - 14) / 2 = 11 centres the spinner on the button. As the later child it is also stacked
    // above it.
    m_spinner->move(11, 11);
    m_spinner->hide();
}

// The recording type matters only in the ready state. Starting has an empty name, which leaves the
// plain fill as a background for the spinner.
QString RecordButton::imageName(ControlsState state, Screencast::RecordingType type)
{
    switch (state) {
    case ControlsState::ready:
        return type == Screencast::RecordingType::audio ? QStringLiteral("recorder-record-audio")
                                                        : QStringLiteral("recorder-record");
    case ControlsState::starting:
        return QString();
    case ControlsState::recording:
        return QStringLiteral("recorder-finish");
    case ControlsState::initialized:
    case ControlsState::drawing:
        return QStringLiteral("recorder-record");
    }
    return QString();
}

// An empty hot key leaves the bare label. States other than ready and recording get "Record"
// without any hot key.
QString RecordButton::tooltipText(ControlsState state, const QString &hotKey)
{
    switch (state) {
    case ControlsState::ready:
        return tooltipWithShortcut(QStringLiteral("Start Recording"), hotKey);
    case ControlsState::recording:
        return tooltipWithShortcut(QStringLiteral("Finish Recording"), hotKey);
    default:
        return QStringLiteral("Record");
    }
}

void RecordButton::setState(ControlsState state, Screencast::RecordingType type,
                            const QString &hotKey)
{
    const QString image = imageName(state, type);
    // The second test covers a first call in the starting state: the unset property reads as an
    // empty string and equals the empty image name, so the name alone would leave the button
    // without a style.
    if (m_button->property("imageName").toString() != image || !m_button->styleContent().normal) {
        PanelIconColours colours;
        colours.normalFill = qv::color::namedColor(QStringLiteral("recorder-controls-action-blue"),
                                                   QColor(0x35, 0x74, 0xF5));
        colours.hoverFill = qv::color::colorFromHex(QStringLiteral("4081FF"));
        colours.pressedFill = qv::color::colorFromHex(QStringLiteral("4F8CFF"));
        ButtonStyleContent style = panelIconStyle(QString(), image, colours);
        // Changes this button's copy only. panelIconStyle() always fills in the hover state, so
        // the dereference has a value.
        style.hover->text.reset();
        style.font = panelFont("SFProText-Medium", 13);
        m_button->setStyleContent(style);
        m_button->setProperty("imageName", image);
    }
    // Set on every call, because the text can change while the image does not: for a non-audio
    // recording, ready and initialized share an image but say "Start Recording" and "Record".
    GlobalTooltip::attach(m_button, tooltipText(state, hotKey));
    m_spinner->setVisible(state == ControlsState::starting);
    if (m_spinner->isVisible())
        m_spinner->raise();
}

// ---- Divider and timer header
// ----------------------------------------------------------------------------------

PanelDivider::PanelDivider(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(32, 1);
}

void PanelDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), white(0.25));
}

RecordingTimerHeader::RecordingTimerHeader(QWidget *parent)
    : QLabel(parent)
{
    setObjectName(QStringLiteral("timer"));
    setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    // Shows the text literally; the label does not try to detect rich text in it.
    setTextFormat(Qt::PlainText);
    setFont(panelFont("SFProText-Medium", 12));
    setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    setContentsMargins(0, 6, 0, 0);
    setText(QStringLiteral("0:00"));
}

void RecordingTimerHeader::setRecordTime(const QString &recordTime)
{
    // The initial "0:00" is not counted, and setting "0:00" again returns here with the redraw
    // count still 0.
    if (recordTime == text())
        return;
    ++m_redraws;
    setText(recordTime);
}

} // namespace RecorderPanel
