/*
 * Builds the tabbed preferences window and keeps it within the free area of its screen. The
 * constructor hands the services to the panes and links shortcut route changes to a refresh of the
 * shortcuts pane. Showing the window leads to fitToScreen(), which first limits the size and then
 * centres or shifts the frame. Escape and the account pane's request to close both go through
 * close(), so closeEvent() is the one place that reports the closing.
 */
#include "prefs/window/preferenceswindow.h"

#include "account/qvaccountviewcontroller.h"
#include "prefs/window/generalpane.h"
#include "prefs/window/morepane.h"
#include "prefs/window/shortcutspane.h"
#include "ui/imagecatalogue.h"
#include "ui/windowfront.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

PreferencesWindow::PreferencesWindow(PrefsServices services, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_services(std::move(services))
{
    setObjectName(QStringLiteral("PreferencesWindow"));
    setWindowTitle(tr("Preferences"));
    setProperty("qvIdentifier", QStringLiteral("ShowDock"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // On a small or scaled screen the window is made smaller than its panes need: the panes then
    // scroll instead of the window growing past the screen's edge.
    auto *scroller = new QScrollArea(this);
    scroller->setObjectName(QStringLiteral("preferencesScroller"));
    scroller->setFrameShape(QFrame::NoFrame);
    // Lets the tabs fill the window when there is room; scroll bars appear only once the view is
    // smaller than the tabs' minimum size.
    scroller->setWidgetResizable(true);
    layout->addWidget(scroller);
    m_tabs = new QTabWidget(scroller);
    m_tabs->setDocumentMode(true);
    scroller->setWidget(m_tabs);

    m_general = new GeneralPane(m_services, m_tabs);
    m_shortcuts = new ShortcutsPane(m_services.unavailableHotkeys, m_tabs);
    m_shortcuts->setRouteSource(m_services.hotkeyRoute, m_services.refreshHotkeyRoute);
    // The watcher is optional, and calling an empty std::function would throw. The pane is passed
    // as the context, so the callback, which holds a bare pointer to it, is tied to its lifetime.
    if (m_services.watchHotkeyRoute)
        m_services.watchHotkeyRoute(m_shortcuts,
                                    [pane = m_shortcuts] { pane->refreshAvailability(); });
    m_more = new MorePane(m_services, m_tabs);
    m_account = new QVAccountViewController(m_tabs);
    m_account->setObjectName(QVAccountViewController::viewIdentifier());
    m_account->orderOutWindow = [this] { close(); };
    m_tabs->addTab(m_general, qv::images::icon(GeneralPane::toolbarImageName()),
                   GeneralPane::toolbarItemLabel());
    m_tabs->addTab(m_shortcuts, qv::images::icon(ShortcutsPane::toolbarImageName()),
                   ShortcutsPane::toolbarItemLabel());
    m_tabs->addTab(m_more, qv::images::icon(MorePane::toolbarImageName()),
                   MorePane::toolbarItemLabel());
    m_tabs->addTab(m_account,
                   QIcon(QPixmap::fromImage(QVAccountViewController::toolbarItemImage())),
                   QVAccountViewController::toolbarItemLabel());
    m_tabs->setCurrentWidget(m_general);
    setAccountPaneEnabled(false);
    resize(640, 620);
}

void PreferencesWindow::setAccountPaneEnabled(bool enabled)
{
    m_account->setEnabled(enabled);
    // The tab is looked up by its widget, so this does not depend on the tab order.
    m_tabs->setTabEnabled(m_tabs->indexOf(m_account), enabled);
    if (!enabled && m_tabs->currentWidget() == m_account)
        m_tabs->setCurrentWidget(m_general);
}

void PreferencesWindow::present()
{
    // Fitted before it appears, so it does not first show at the wrong size; a window already on
    // screen keeps its place.
    if (!isVisible())
        fitToScreen();
    qv::ui::bringForward(this);
}

void PreferencesWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, such as restoring a minimised window, and
    // leaves the size and place alone.
    if (!event->spontaneous())
        fitToScreen();
}

void PreferencesWindow::fitToScreen()
{
    const QScreen *screen = this->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    // Before the first showing the window manager's frame is unknown: leave room for a title bar.
    QSize decoration = frameGeometry().size() - geometry().size();
    if (decoration.isEmpty())
        decoration = QSize(8, 40);
    // Width and height are limited separately. With a free area of 800x600 and the assumed 8x40
    // frame, 640x620 becomes 640x560, and the whole frame is 648x600.
    const QSize fitting = size().boundedTo(area.size() - decoration);
    if (fitting != size())
        resize(fitting);
    QRect frame(pos(), fitting + decoration);
    // Qt sets WA_Moved on move(), so the centring happens once; later showings keep the window's
    // place unless it sticks out of the area.
    if (!testAttribute(Qt::WA_Moved)) {
        // Never placed: in the middle of the work area, its title bar clear of the panel (a
        // window's position is its frame's).
        frame.moveCenter(area.center());
        move(frame.topLeft());
        return;
    }
    if (!area.contains(frame)) {
        // QRect's right() is left + width - 1, hence the + 1. In an area 800 wide starting at 0, a
        // frame 648 wide may start at 152 at most: 799 - 648 + 1. The size was limited first so
        // that the upper bound does not fall below the lower one.
        frame.moveLeft(std::clamp(frame.left(), area.left(), area.right() - frame.width() + 1));
        frame.moveTop(std::clamp(frame.top(), area.top(), area.bottom() - frame.height() + 1));
        move(frame.topLeft());
    }
}

void PreferencesWindow::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    // A refused close leaves the window open, so nothing is reported then.
    if (event->isAccepted())
        m_services.send(makeMessage(QStringLiteral("MSG_CHECK_DOCK_STATE")));
}

void PreferencesWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}
