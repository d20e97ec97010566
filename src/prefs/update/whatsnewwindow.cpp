/*
 * Tells the user that an update is ready and runs the caller's action once they accept it. show()
 * moves to the main thread, makes the window if there is none and passes on to present(), which
 * fills in the versions, starts loading the notes and brings the window forward. The notes model
 * answers through documentChanged, and notesChanged() then swaps the spinner for the page. Closing
 * cancels the load and drops the stored action, so relaunch() must copy the action before it
 * closes the window.
 */
#include "prefs/update/whatsnewwindow.h"

#include "platform/dispatch/dispatchqueue.h"
#include "prefs/update/qvupdatemanager.h"
#include "prefs/update/releasenotes.h"
#include "prefs/update/updateservices.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// A QPointer turns null when the window is destroyed, so show() then makes a new one instead of
// using a dead pointer.
QPointer<WhatsNewWindowController> g_whatsNew;

} // namespace

WhatsNewWindowController::WhatsNewWindowController()
    : QWidget(nullptr,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                  | Qt::CustomizeWindowHint)
{
    setObjectName(QStringLiteral("qvWhatsNewWindow"));
    setProperty("qvIdentifier", QStringLiteral("ShowDock"));
    setWindowTitle(QStringLiteral("Software Update"));
    notes = new ReleaseNotesModel(this);

    auto *icon = new QLabel(this);
    icon->setFixedSize(64, 64);
    const QIcon appIcon = QApplication::windowIcon();
    icon->setPixmap(appIcon.isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(64)
                                     : appIcon.pixmap(64));
    icon->setScaledContents(true);

    titleLabel = new QLabel(QStringLiteral("Quorvella update is ready"), this);
    QFont titleFont = titleLabel->font();
    titleFont.setPointSize(21);
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    titleLabel->setAlignment(Qt::AlignCenter);

    versionLabel = new QLabel(this);
    versionLabel->setAlignment(Qt::AlignCenter);
    versionLabel->setWordWrap(true);
    QPalette secondary = versionLabel->palette();
    secondary.setColor(QPalette::WindowText,
                       QApplication::palette().color(QPalette::PlaceholderText));
    versionLabel->setPalette(secondary);

    auto *notesArea = new QWidget(this);
    notesArea->setFixedHeight(300);
    auto *notesGrid = new QGridLayout(notesArea);
    notesGrid->setContentsMargins(0, 0, 0, 0);
    notesView = new ReleaseNotesView(notesArea);
    notesView->setFrameShape(QFrame::Box);
    spinner = new QProgressBar(notesArea);
    // A range of 0 to 0 makes Qt draw a busy indicator, since there is no percentage to show.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(60);
    // Both widgets share cell (0, 0), so the spinner lies over the middle of the notes.
    notesGrid->addWidget(notesView, 0, 0);
    notesGrid->addWidget(spinner, 0, 0, Qt::AlignCenter);

    laterButton = new QPushButton(QStringLiteral("Update Later"), this);
    laterButton->setAutoDefault(false);
    relaunchButton = new QPushButton(QStringLiteral("Relaunch to Update"), this);
    relaunchButton->setDefault(true);
    connect(laterButton, &QPushButton::clicked, this, [this] { close(); });
    connect(relaunchButton, &QPushButton::clicked, this, [this] { relaunch(); });
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    buttons->addWidget(laterButton);
    buttons->addWidget(relaunchButton);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(40, 12, 40, 28);
    column->setSpacing(0);
    column->addWidget(icon, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    column->addWidget(titleLabel);
    column->addSpacing(6);
    column->addWidget(versionLabel);
    column->addSpacing(18);
    column->addWidget(notesArea);
    column->addSpacing(20);
    column->addLayout(buttons);
    setFixedWidth(480);

    connect(notes, &ReleaseNotesModel::documentChanged, this,
            &WhatsNewWindowController::notesChanged);
    // Called once by hand so that spinner and page match the model before its first signal.
    notesChanged();
}

WhatsNewWindowController *WhatsNewWindowController::shared()
{
    return g_whatsNew;
}

bool WhatsNewWindowController::isShown()
{
    return g_whatsNew && g_whatsNew->isVisible();
}

void WhatsNewWindowController::show(const qv::update::UpdateItem &item, bool userInitiated,
                                    std::function<void()> onRelaunch)
{
    if (!qv::DispatchQueue::isMainThread()) {
        // The lambda holds its own copies, as the caller's item may be gone by the time the main
        // queue runs it.
        qv::DispatchQueue::main().async([item, userInitiated, onRelaunch] {
            WhatsNewWindowController::show(item, userInitiated, onRelaunch);
        });
        return;
    }
    if (!g_whatsNew)
        g_whatsNew = new WhatsNewWindowController;
    g_whatsNew->present(item, userInitiated, std::move(onRelaunch));
}

void WhatsNewWindowController::dismiss()
{
    // A hidden window is left alone, since close() would run closeEvent() again and send another
    // message.
    if (isShown())
        g_whatsNew->close();
}

void WhatsNewWindowController::present(const qv::update::UpdateItem &item, bool userInitiated,
                                       std::function<void()> onRelaunch)
{
    // The comparison has to precede the assignment to m_item. Showing the same version again keeps
    // notes that are loaded or on their way; a new version, or a model with neither a document nor
    // a fetch, loads afresh.
    const bool reload = !m_item || m_item->versionString != item.versionString
        || (!notes->document() && !notes->isFetching());
    m_item = item;
    m_onRelaunch = std::move(onRelaunch);
    const QString own = QVUpdateManager::shortVersionString();
    versionLabel->setText(QStringLiteral("Version ") + item.displayVersionString
                          + QStringLiteral(" is now ready to install — you have ")
                          + (own.isEmpty() ? QStringLiteral("?") : own) + QStringLiteral("."));
    if (reload)
        notes->load(item);
    // The size must be settled before centring, which uses width() and height(): at 480 wide the
    // left edge lands 240 left of the screen's centre. A window already on screen stays where the
    // user put it.
    adjustSize();
    if (!isVisible()) {
        if (const QScreen *screen = QApplication::primaryScreen())
            move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
    if (userInitiated) {
        QWidget::show();
        raise();
        activateWindow();
    } else {
        // In front, without taking the keyboard from the program in use.
        setAttribute(Qt::WA_ShowWithoutActivating, true);
        QWidget::show();
        raise();
        // Cleared again, or a later show that the user asked for would also start without
        // activating.
        setAttribute(Qt::WA_ShowWithoutActivating, false);
    }
    UpdateServices::shared().send(makeMessage(QStringLiteral("MSG_CHECK_DOCK_STATE")));
}

void WhatsNewWindowController::notesChanged()
{
    spinner->setVisible(!notes->document());
    notesView->setPage(notes->document());
}

void WhatsNewWindowController::relaunch()
{
    // Closing forgets the action, so it is taken first.
    const std::function<void()> action = m_onRelaunch;
    // Closing first takes the window off the screen before the action starts.
    close();
    if (action)
        action();
}

void WhatsNewWindowController::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        relaunch();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WhatsNewWindowController::closeEvent(QCloseEvent *event)
{
    notes->cancel();
    m_onRelaunch = {};
    QWidget::closeEvent(event);
    // The window is still visible inside closeEvent(); Qt hides it after the handler returns.
    // Posting the message to the main queue lets it go out once isShown() is false.
    qv::DispatchQueue::main().async(
        [] { UpdateServices::shared().send(makeMessage(QStringLiteral("MSG_CHECK_DOCK_STATE"))); });
}
