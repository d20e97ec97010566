/*
 * Paints plain panels and runs a frameless window whose title bar and buttons are placed by hand.
 * The window's layoutIfNeeded settles the bar height and the button positions; the controller
 * reads that height through systemButtonsFrame and fits its two containers to it. The controller's
 * event filter joins the two, so a change of the bar must lay out the window first and the
 * containers second. The panels keep their look in fields, from which paintEvent draws.
 */
#include "ui/panels.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>

using qv::geometry::Corners;

// ---- BackgroundView

BackgroundView::BackgroundView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
}

void BackgroundView::setCornerRadius(double radius)
{
    m_cornerRadius = radius;
    // update() only queues a repaint, so several setters called in a row cost one paint.
    update();
}

void BackgroundView::setBackground(const QColor &colour)
{
    m_background = colour;
    update();
}

void BackgroundView::setBorderWidth(double width)
{
    m_borderWidth = width;
    update();
}

// A border appears only when the width is above 0 and the colour has some alpha. With the
// defaults, width 0 and transparent, setting just one of the two draws nothing.
void BackgroundView::setBorderColor(const QColor &colour)
{
    m_borderColor = colour;
    update();
}

// Rounds every corner first, then joins a square of side r onto each corner missing from corners,
// which fills the rounding back in. With bounds of 100 by 40 at the origin, r = 8 and only
// bottomRight missing, the square starts at (92, 32) and ends exactly at the corner.
QPainterPath BackgroundView::backgroundPath(const QRectF &b, double r, Corners corners)
{
    QPainterPath path;
    path.addRoundedRect(b, r, r);
    if (corners.rawValue == Corners::all || r <= 0)
        return path;
    // Square off every corner that is not to be rounded ("top" is the smaller y here).
    auto square = [&](double x, double y) {
        QPainterPath p;
        p.addRect(QRectF(x, y, r, r));
        path = path.united(p);
    };
    if (!corners.contains(Corners::topLeft))
        square(b.left(), b.top());
    if (!corners.contains(Corners::bottomLeft))
        square(b.left(), b.bottom() - r);
    if (!corners.contains(Corners::topRight))
        square(b.right() - r, b.top());
    if (!corners.contains(Corners::bottomRight))
        square(b.right() - r, b.bottom() - r);
    return path;
}

void BackgroundView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF b = rect();
    p.fillPath(backgroundPath(b, m_cornerRadius, m_corners), m_background);
    // The border is a plain rectangle inside the bounds; it does not follow the rounding.
    if (m_borderWidth > 0 && m_borderColor.alpha() > 0) {
        // A pen is centred on its path, so the rectangle moves inwards by half the width: a border
        // of 2 is drawn at an inset of 1 and covers the outermost 2 units. Without the inset its
        // outer half would be clipped.
        const double half = m_borderWidth / 2;
        p.setPen(QPen(m_borderColor, m_borderWidth, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.setBrush(Qt::NoBrush);
        p.drawRect(b.adjusted(half, half, -half, -half));
    }
}

void BackgroundView::enterEvent(QEnterEvent *event)
{
    QWidget::enterEvent(event);
    setCursor(m_cursorType);
}

void BackgroundView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    setCursor(Qt::ArrowCursor);
}

// ---- ClickThroughView

ClickThroughView::ClickThroughView(QWidget *parent)
    : QWidget(parent)
{
    // Takes focus by click or Tab. The class handles no press itself, so QWidget ignores the press
    // and it goes on to the parent; in CustomTitleWindow that starts a window drag.
    setFocusPolicy(Qt::StrongFocus);
}

// ---- CustomTitleWindow

namespace {

// A round window button drawn in its own colour.
class WindowButton : public QAbstractButton
{
public:
    WindowButton(const QColor &colour, const QString &name, QWidget *parent)
        : QAbstractButton(parent)
        , m_colour(colour)
    {
        setObjectName(name);
        setAccessibleName(name);
        // Keeps the keyboard focus in the content when a button is clicked; the controller answers
        // keys at the focus widget.
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a unit on each side leaves room for the outline and its smoothed edge: a button of
        // 14 gets a circle of 13.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setBrush(isDown() ? m_colour.darker(120) : m_colour);
        p.setPen(QPen(m_colour.darker(115), 0.5));
        p.drawEllipse(r);
    }

private:
    QColor m_colour;
};

} // namespace

// Children made later lie higher, so the content view comes first to stay beneath the rest. The
// window is still hidden here and Qt holds its resize event back until it is shown, so
// layoutIfNeeded first runs when all the children exist.
CustomTitleWindow::CustomTitleWindow(const QRect &contentRect, double requestedHeight,
                                     std::optional<double> titleBarLeadingOffset)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_titleBarLeadingOffset(titleBarLeadingOffset)
{
    setGeometry(contentRect);
    // The content view covers the whole window; the title bar lies over it.
    m_contentView = new QWidget(this);
    m_contentView->setGeometry(rect());

    m_title = new QLabel(this);
    m_title->setAlignment(Qt::AlignCenter);
    // The label spans the whole width and layoutIfNeeded raises it, at times above the buttons;
    // clicks must pass through it to reach them.
    m_title->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_title->hide(); // title visibility: hidden
    connect(this, &QWidget::windowTitleChanged, m_title, &QLabel::setText);

    const int side = static_cast<int>(windowButtonSize);
    const struct
    {
        QColor colour;
        const char *name;
    } kinds[] = {{QColor(255, 95, 87), "close"},
                 {QColor(254, 188, 46), "minimize"},
                 {QColor(40, 200, 64), "zoom"}};
    for (int i = 0; i < 3; ++i) {
        auto *button = new WindowButton(kinds[i].colour, QString::fromLatin1(kinds[i].name), this);
        // Gives x = 7, 27 and 47, and y = (28 - 14) * 0.5 = 7, centred in the bar without a strip.
        button->setGeometry(
            static_cast<int>(systemFirstButtonX + i * systemButtonSpacing),
            static_cast<int>(std::round((systemTitleBarHeight - windowButtonSize) * 0.5)), side,
            side);
        m_buttons.push_back(button);
    }
    // The indexes rely on the order of kinds above.
    connect(m_buttons[0], &QAbstractButton::clicked, this, &QWidget::close);
    connect(m_buttons[1], &QAbstractButton::clicked, this, &QWidget::showMinimized);
    connect(m_buttons[2], &QAbstractButton::clicked, this,
            [this] { isMaximized() ? showNormal() : showMaximized(); });

    m_accessory = new ClickThroughView(this);
    // The strip is not marked installed yet, so measuredBarHeight() is 28 here: a request of 52
    // makes a strip of 24 below the first 28. A request of 28 or less makes none.
    const double extra = std::max(requestedHeight - measuredBarHeight(), 0.0);
    m_accessory->setGeometry(0, static_cast<int>(systemTitleBarHeight), width(),
                             static_cast<int>(std::round(extra)));
    m_accessoryInstalled = extra > 0;
    m_accessory->setVisible(m_accessoryInstalled);
    // Now the strip counts. A request of 52.6 rounds to a strip of 25 and measures 53, and the
    // larger value wins.
    m_titleBarHeight = std::max(requestedHeight, measuredBarHeight());

    for (auto *b : m_buttons)
        b->raise();
}

double CustomTitleWindow::measuredBarHeight() const
{
    double h = systemTitleBarHeight;
    if (m_accessoryInstalled && !m_accessoryHidden)
        h += m_accessory->height();
    return h;
}

void CustomTitleWindow::setAccessoryHidden(bool hidden)
{
    m_accessoryHidden = hidden;
    layoutIfNeeded();
}

void CustomTitleWindow::setSystemButtonOffset(double offset)
{
    m_systemButtonOffset = offset;
    layoutIfNeeded();
}

bool CustomTitleWindow::isTitleVisible() const
{
    return !m_title->isHidden();
}

// The buttons at 7, 27 and 47 span 54, from 7 to 61; a leading offset of 10 moves that frame to 10
// to 64. Its height is the whole title bar, which the controller uses to place its containers.
QRectF CustomTitleWindow::systemButtonsFrame() const
{
    if (m_buttons.empty())
        return {};
    const QRect first = m_buttons.front()->geometry();
    const QRect last = m_buttons.back()->geometry();
    QRectF frame(first.x(), 0, (last.x() + last.width()) - first.x(), m_titleBarHeight);
    if (m_titleBarLeadingOffset)
        frame.moveLeft(*m_titleBarLeadingOffset);
    return frame;
}

void CustomTitleWindow::layoutIfNeeded()
{
    m_contentView->setGeometry(rect());
    const bool fullScreen = windowState().testFlag(Qt::WindowFullScreen);
    if (fullScreen) {
        m_title->hide();
        m_titleBarHeight = 20;
        m_accessory->hide();
    } else {
        m_title->show();
        // In a normal window the height never shrinks, even when the strip is hidden. Coming back
        // from the 20 of full screen, a bar of 28 plus a shown strip of 24 gives max(20, 52) = 52.
        m_titleBarHeight = std::max(m_titleBarHeight, measuredBarHeight());
        m_accessory->setVisible(m_accessoryInstalled && !m_accessoryHidden);
    }
    m_accessory->resize(width(), m_accessory->height());
    m_title->setGeometry(0, 0, width(), static_cast<int>(systemTitleBarHeight));
    m_title->raise();

    // Taken once, relative to the first button (0, 20, 40), so that later layouts add the leading
    // offset to fixed distances and not to positions already moved.
    if (m_originalLeadingOffsets.empty()) {
        const int first = m_buttons.empty() ? 0 : m_buttons.front()->x();
        for (auto *b : m_buttons)
            m_originalLeadingOffsets.push_back(b->x() - first);
    }
    // With no strip showing, the buttons stay where they were last put.
    if (!m_accessoryInstalled || m_accessory->height() <= 0 || m_accessoryHidden)
        return;
    const double bar = measuredBarHeight();
    // For a bar of 52, buttons of 14 and a leading offset of 10, this gives y = 19 and x = 10, 30,
    // 50; a system button offset of 4 lifts y to 15.
    for (size_t i = 0; i < m_buttons.size(); ++i) {
        QAbstractButton *b = m_buttons[i];
        // An offset moves the buttons up: y grows downwards here.
        const double y = (bar - b->height()) * 0.5 - m_systemButtonOffset;
        const double x = m_titleBarLeadingOffset
            ? *m_titleBarLeadingOffset + m_originalLeadingOffsets[i]
            : b->x();
        b->move(static_cast<int>(std::round(x)), static_cast<int>(std::round(y)));
        b->raise();
    }
}

void CustomTitleWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutIfNeeded();
}

void CustomTitleWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    layoutIfNeeded();
}

void CustomTitleWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange)
        layoutIfNeeded();
}

void CustomTitleWindow::mousePressEvent(QMouseEvent *event)
{
    // The title bar drags the window, as a system title bar would.
    if (event->button() == Qt::LeftButton && event->position().y() < m_titleBarHeight
        && windowHandle()) {
        windowHandle()->startSystemMove();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CustomTitleWindow::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && event->position().y() < m_titleBarHeight) {
        isMaximized() ? showNormal() : showMaximized();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

// ---- CustomTitleWindowController

CustomTitleWindowController::CustomTitleWindowController(const QRect &contentRect,
                                                         double titleBarHeight, QObject *parent)
    : QObject(parent)
{
    // The window has no parent widget, so the controller's destructor deletes it; the containers
    // go with it as its descendants.
    m_window = new CustomTitleWindow(contentRect, titleBarHeight, 10.0);
    m_window->setMinimumSize(850, 400);
    QWidget *content = m_window->contentView();
    m_titleBarContentContainer = new QWidget(content);
    m_titleBarContentContainer->setObjectName(QStringLiteral("titleBarContentContainer"));
    m_contentContainer = new QWidget(content);
    m_contentContainer->setObjectName(QStringLiteral("contentContainer"));
    for (QWidget *container : {m_titleBarContentContainer, m_contentContainer}) {
        auto *layout = new QVBoxLayout(container);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    // The window buttons and the title stay above the containers.
    for (auto *b : m_window->buttons())
        b->raise();
    // The content view reports its resizes, the window its state changes, and the application
    // every key press, whichever widget has the focus.
    content->installEventFilter(this);
    m_window->installEventFilter(this);
    qApp->installEventFilter(this);
    layoutContainers();
}

CustomTitleWindowController::~CustomTitleWindowController()
{
    qApp->removeEventFilter(this);
    // Forget the window before deleting it: its destructor still sends events through the
    // filters, and by then it is no longer a CustomTitleWindow.
    CustomTitleWindow *window = m_window.data();
    m_window.clear();
    if (window)
        window->removeEventFilter(this);
    // Null when the window was already destroyed elsewhere, and then this does nothing.
    delete window;
}

void CustomTitleWindowController::setSystemButtonOffset(double offset)
{
    m_systemButtonOffset = offset;
    if (m_window)
        m_window->setSystemButtonOffset(offset);
}

// With a content view of 850 by 400, a bar of 52 and a title offset of 64, the title container is
// 786 wide and 52 high, and the content container starts at y = 52 with 348 left. Widths and
// heights stop at 0 in a tiny window.
void CustomTitleWindowController::layoutContainers()
{
    if (!m_window)
        return;
    const QWidget *content = m_window->contentView();
    const int titleHeight = static_cast<int>(std::round(m_window->systemButtonsFrame().height()));
    const int offset = static_cast<int>(std::round(m_titleOffset));
    m_titleBarContentContainer->setGeometry(offset, 0, std::max(0, content->width() - offset),
                                            titleHeight);
    m_contentContainer->setGeometry(0, titleHeight, content->width(),
                                    std::max(0, content->height() - titleHeight));
}

void CustomTitleWindowController::embed(QWidget *content, QWidget *container)
{
    content->setParent(container);
    container->layout()->addWidget(content);
    // setParent() hides a widget, so it must be shown again.
    content->show();
}

void CustomTitleWindowController::embedTitleBarContent(QWidget *content)
{
    embed(content, m_titleBarContentContainer);
}

void CustomTitleWindowController::embedContent(QWidget *content)
{
    embed(content, m_contentContainer);
}

// Hiding the strip lays the window out, which drops the bar to 20; layoutContainers must come
// after that to read the new height.
void CustomTitleWindowController::windowWillEnterFullScreen()
{
    if (!m_window)
        return;
    m_window->setAccessoryHidden(true);
    m_titleOffset = 0;
    layoutContainers();
}

void CustomTitleWindowController::windowWillExitFullScreen()
{
    if (!m_window)
        return;
    m_window->setAccessoryHidden(false);
    const QRectF buttons = m_window->systemButtonsFrame();
    // The right edge of the buttons, 10 + 54 = 64 with the standard spacing, so that title content
    // starts clear of them.
    m_titleOffset = buttons.x() + buttons.width();
    layoutContainers();
}

bool CustomTitleWindowController::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_window)
        return false;
    if (watched == m_window.data() && event->type() == QEvent::WindowStateChange) {
        const bool fullScreen = m_window->windowState().testFlag(Qt::WindowFullScreen);
        // The window's events pass here twice, through the application's filter and its own, and
        // maximising also sends this event. Comparing with the last state runs each switch once.
        if (fullScreen != m_wasFullScreen) {
            m_wasFullScreen = fullScreen;
            fullScreen ? windowWillEnterFullScreen() : windowWillExitFullScreen();
        }
    }
    // The filter sees the window's Resize before resizeEvent has fitted the content view; the
    // content view's own Resize then brings the containers to their final size.
    if ((watched == m_window->contentView() || watched == m_window.data())
        && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
        layoutContainers();
    }
    if (event->type() == QEvent::KeyPress) {
        // A key travels up from the focus widget and passes here once per widget on its way:
        // answer only where it starts.
        QWidget *active = QApplication::activeWindow();
        QWidget *first = QApplication::focusWidget() ? QApplication::focusWidget() : active;
        // Calling an empty std::function throws, so an unset keydown leaves the key to normal
        // handling.
        if (watched != first || active != m_window.data() || !keydown)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        if (keydown(key)) {
            key->accept();
            return true;
        }
    }
    return false;
}

// ---- CustomVisualEffectView

CustomVisualEffectView::CustomVisualEffectView(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void CustomVisualEffectView::setTintColor(const QColor &colour)
{
    m_tint = colour;
    update();
}

// Blurs once here, so that repaints and tint changes reuse the result. A null picture clears the
// backdrop and leaves only the tint.
void CustomVisualEffectView::setBackdrop(const QImage &backdrop)
{
    m_blurred = backdrop.isNull() ? QImage() : blurred(backdrop, blurRadius);
    update();
}

QImage CustomVisualEffectView::blurred(const QImage &source, int radius)
{
    if (source.isNull() || radius <= 0)
        return source;
    // With premultiplied colour, transparent pixels add no colour to the average. The picture is
    // changed in place, but scanLine() detaches it first, so source stays as it was.
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width(), h = image.height();
    std::vector<QRgb> line;
    // Three box passes each way approximate a Gaussian of about the given radius.
    auto boxPass = [&](bool horizontal) {
        const int n = horizontal ? w : h;
        const int lines = horizontal ? h : w;
        line.resize(static_cast<size_t>(n));
        for (int l = 0; l < lines; ++l) {
            auto px = [&](int i) -> QRgb & {
                return horizontal ? reinterpret_cast<QRgb *>(image.scanLine(l))[i]
                                  : reinterpret_cast<QRgb *>(image.scanLine(i))[l];
            };
            // The pass overwrites the pixels it reads, so it averages from a copy of the line.
            for (int i = 0; i < n; ++i)
                line[static_cast<size_t>(i)] = px(i);
            int sums[4] = {0, 0, 0, 0};
            auto add = [&](QRgb c, int sign) {
                sums[0] += sign * qAlpha(c);
                sums[1] += sign * qRed(c);
                sums[2] += sign * qGreen(c);
                sums[3] += sign * qBlue(c);
            };
            // Fills the window around pixel 0. Positions beyond an end repeat the edge pixel,
            // which keeps the borders from fading.
            for (int i = -radius; i <= radius; ++i)
                add(line[static_cast<size_t>(std::clamp(i, 0, n - 1))], 1);
            const int span = 2 * radius + 1;
            // Slides the window by adding the pixel that enters and taking off the one that
            // leaves, so the cost per pixel does not grow with the radius. For values 0, 30, 60
            // and radius 1 the sums are 30, 90, 150, and the results 10, 30, 50.
            for (int i = 0; i < n; ++i) {
                px(i) = qRgba(sums[1] / span, sums[2] / span, sums[3] / span, sums[0] / span);
                add(line[static_cast<size_t>(std::clamp(i + radius + 1, 0, n - 1))], 1);
                add(line[static_cast<size_t>(std::clamp(i - radius, 0, n - 1))], -1);
            }
        }
    };
    // At radius 5 a box is 11 wide with variance (121 - 1) / 12 = 10; three passes add up to 30, a
    // standard deviation of about 5.5.
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(true);
        boxPass(false);
    }
    return image;
}

void CustomVisualEffectView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (!m_blurred.isNull())
        p.drawImage(rect(), m_blurred);
    // Painted last, over the picture, which shows through as far as the tint's alpha allows.
    p.fillRect(rect(), m_tint);
}
