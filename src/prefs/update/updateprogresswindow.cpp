/*
 * Shows the update manager's current activity in a single window that is reused. The window keeps
 * no update state of its own: refresh() reads the manager again when the window is built, before
 * it is presented and on each activity notification, then lets fit() adjust the height to what is
 * visible. show() creates the window when there is none and passes on to present(), while
 * dismiss() and the buttons that close it only hide it. Both presenting and closing send
 * MSG_CHECK_DOCK_STATE.
 */
#include "prefs/update/updateprogresswindow.h"

#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "prefs/update/qvupdatemanager.h"
#include "prefs/update/updateservices.h"
#include "ui/panels.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Becomes null by itself if the window is destroyed, after which show() builds a new one.
QPointer<UpdateProgressWindowController> g_progressWindow;

QColor progressPrimaryColour()
{
    return QApplication::palette().color(QPalette::Highlight);
}

// Starts from the label's own font, so the family stays the default and only size and weight
// change.
QLabel *progressLabel(int pointSize, bool bold, QWidget *parent)
{
    auto *label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    label->setFont(font);
    return label;
}

// Borrows the placeholder colour of the application's palette, so secondary text fits light and
// dark themes alike.
void setSecondary(QLabel *label)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::PlaceholderText));
    label->setPalette(p);
}

QString shortVersion()
{
    return QVUpdateManager::shortVersionString();
}

} // namespace

// CustomizeWindowHint drops the default decorations, leaving only the title and close button that
// are listed.
UpdateProgressWindowController::UpdateProgressWindowController()
    : QWidget(nullptr,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                  | Qt::CustomizeWindowHint)
{
    setObjectName(QStringLiteral("qvUpdateProgressWindow"));
    setProperty("qvIdentifier", QStringLiteral("ShowDock"));
    setWindowTitle(QStringLiteral("Software Update"));
    // Closing must only hide the window, because g_progressWindow is used again by the next
    // show().
    setAttribute(Qt::WA_DeleteOnClose, false);

    iconView = new QLabel(this);
    iconView->setFixedSize(72, 72);
    const QIcon icon = QApplication::windowIcon();
    iconView->setPixmap(icon.isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(72)
                                      : icon.pixmap(72));
    // Stretches the pixmap to the 72 by 72 label even when the icon only offers a smaller size.
    iconView->setScaledContents(true);

    titleLabel = progressLabel(18, true, this);
    titleLabel->setAlignment(Qt::AlignCenter);
    titleLabel->setMaximumWidth(360);
    subtitleLabel = progressLabel(13, false, this);
    subtitleLabel->setAlignment(Qt::AlignCenter);
    subtitleLabel->setWordWrap(true);
    // Wrapped text needs a known width. The same 360 is used for the bar and the info box, so the
    // column lines up.
    subtitleLabel->setFixedWidth(360);
    setSecondary(subtitleLabel);

    progressGroup = new QWidget(this);
    auto *groupLayout = new QVBoxLayout(progressGroup);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    groupLayout->setSpacing(8);
    progressBar = new QProgressBar(progressGroup);
    // A range of 0 to 0 makes the bar a busy indicator, as no percentage is available here.
    progressBar->setRange(0, 0);
    progressBar->setTextVisible(false);
    progressBar->setFixedWidth(360);
    groupLayout->addWidget(progressBar);
    auto *row = new QHBoxLayout;
    statusLabel = progressLabel(12, false, progressGroup);
    setSecondary(statusLabel);
    sizeLabel = progressLabel(12, false, progressGroup);
    sizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setSecondary(sizeLabel);
    row->addWidget(statusLabel);
    row->addStretch();
    row->addWidget(sizeLabel);
    groupLayout->addLayout(row);

    infoBox = new BackgroundView(this);
    QColor fill = progressPrimaryColour();
    fill.setAlphaF(0.1);
    infoBox->setBackground(fill);
    infoBox->setCornerRadius(10);
    infoBox->setFixedWidth(360);
    auto *boxLayout = new QHBoxLayout(infoBox);
    boxLayout->setContentsMargins(14, 12, 14, 12);
    boxLayout->setSpacing(12);
    auto *badge = new BackgroundView(infoBox);
    QColor badgeFill = progressPrimaryColour();
    badgeFill.setAlphaF(0.15);
    badge->setBackground(badgeFill);
    // Half of the 28 pixel side, which makes the badge a circle.
    badge->setCornerRadius(14);
    badge->setFixedSize(28, 28);
    auto *arrow = new QLabel(QStringLiteral("↓"), badge);
    arrow->setAlignment(Qt::AlignCenter);
    // The arrow is in no layout, so it is given the badge's whole area and centres itself by
    // alignment.
    arrow->setGeometry(0, 0, 28, 28);
    boxLayout->addWidget(badge, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *first = progressLabel(13, true, infoBox);
    first->setText(QStringLiteral("You can continue using Quorvella."));
    auto *second = progressLabel(12, false, infoBox);
    second->setText(QStringLiteral("We'll notify you when the update is ready to install."));
    second->setWordWrap(true);
    setSecondary(second);
    texts->addWidget(first);
    texts->addWidget(second);
    boxLayout->addLayout(texts, 1);

    buttonRow = new QWidget(this);
    auto *buttons = new QHBoxLayout(buttonRow);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    retryButton = new QPushButton(QStringLiteral("Try Again"), buttonRow);
    retryButton->setMinimumWidth(96);
    retryButton->setAutoDefault(false);
    okButton = new QPushButton(QStringLiteral("OK"), buttonRow);
    okButton->setMinimumWidth(96);
    okButton->setDefault(true);
    buttons->addWidget(retryButton);
    buttons->addWidget(okButton);
    // The click changes nothing in the window directly; the texts follow once the manager
    // announces a new activity.
    connect(retryButton, &QPushButton::clicked, this,
            [] { QVUpdateManager::sharedManager().checkForUpdates(); });
    connect(okButton, &QPushButton::clicked, this, [this] { close(); });

    m_stack = new QVBoxLayout(this);
    m_stack->setContentsMargins(40, 24, 40, 24);
    m_stack->setSpacing(6);
    m_stack->addWidget(iconView, 0, Qt::AlignHCenter);
    m_stack->addSpacing(16);
    m_stack->addWidget(titleLabel, 0, Qt::AlignHCenter);
    m_stack->addWidget(subtitleLabel, 0, Qt::AlignHCenter);
    m_stack->addSpacing(20);
    m_stack->addWidget(progressGroup, 0, Qt::AlignHCenter);
    m_stack->addSpacing(20);
    m_stack->addWidget(infoBox, 0, Qt::AlignHCenter);
    m_stack->addSpacing(16);
    m_stack->addWidget(buttonRow, 0, Qt::AlignHCenter);
    resize(440, 380);

    // Work queued from another thread can run after the window is gone, even though the destructor
    // removes the observer. The guarded pointer makes such a late refresh do nothing.
    QPointer<UpdateProgressWindowController> self(this);
    m_observer = qv::NotificationCenter::defaultCenter().addObserver(
        QVUpdateManager::activityDidChangeNotification(), [self](const qv::Notification &) {
            auto refreshIt = [self] {
                if (self)
                    self->refresh();
            };
            if (qv::DispatchQueue::isMainThread())
                refreshIt();
            else
                qv::DispatchQueue::main().async(refreshIt);
        });
    // Covers an activity that began before the observer was registered.
    refresh();
}

UpdateProgressWindowController::~UpdateProgressWindowController()
{
    // The notification centre outlives the window, so the registration has to be withdrawn here.
    qv::NotificationCenter::defaultCenter().removeObserver(m_observer);
}

// Null until show() has built the window, so callers have to check it.
UpdateProgressWindowController *UpdateProgressWindowController::shared()
{
    return g_progressWindow;
}

// Can be called from any thread; off the main thread it queues itself there and returns before the
// window appears.
void UpdateProgressWindowController::show()
{
    if (!qv::DispatchQueue::isMainThread()) {
        qv::DispatchQueue::main().async([] { UpdateProgressWindowController::show(); });
        return;
    }
    if (!g_progressWindow)
        g_progressWindow = new UpdateProgressWindowController;
    g_progressWindow->present();
}

// Does not change threads as show() does, so it belongs on the main thread. A window that is
// missing or already hidden is left alone, which also avoids another close event.
void UpdateProgressWindowController::dismiss()
{
    if (g_progressWindow && g_progressWindow->isVisible())
        g_progressWindow->close();
}

void UpdateProgressWindowController::present()
{
    // Comes first so that the texts and the height are settled before the window is centred.
    refresh();
    const qint64 activity = QVUpdateManager::sharedManager().activity();
    // Idle, Ready and unknown values have nothing to show here, so a request that comes too late
    // opens no window.
    if (activity != QVUpdateManager::Checking && activity != QVUpdateManager::Downloading
        && activity != QVUpdateManager::Verifying && activity != QVUpdateManager::UpToDate
        && activity != QVUpdateManager::Failed)
        return;
    // Only a hidden window is centred; a visible one stays where the user has moved it.
    if (!isVisible()) {
        if (const QScreen *screen = QApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            // For an available area of 1920 by 1040 at the origin, the centre is (959, 519), so a
            // window of 440 by 300 goes to (739, 369).
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    }
    // The qualification is needed: the static show() of this class hides the one of QWidget, and
    // calling it here would lead back into present() without end.
    QWidget::show();
    // Showing a window that is already visible does not bring it forward, so that is done
    // explicitly.
    raise();
    activateWindow();
    UpdateServices::shared().send(makeMessage(QStringLiteral("MSG_CHECK_DOCK_STATE")));
}

QString UpdateProgressWindowController::failureText()
{
    const auto &error = QVUpdateManager::sharedManager().activityError();
    if (!error)
        return QStringLiteral("Something went wrong while updating. Please try again later.");
    const QString network = QString::fromLatin1(qv::update::kNetworkErrorDomain);
    // The network domain is looked for in the error itself and one level below it, so a general
    // update error caused by a lost connection still gets the connection advice.
    if (error->domain == network || (error->underlying && error->underlying->domain == network))
        return QStringLiteral("Check your internet connection and try again.");
    return error->localizedDescription;
}

void UpdateProgressWindowController::refresh()
{
    const QVUpdateManager &manager = QVUpdateManager::sharedManager();
    const qint64 activity = manager.activity();
    // Neither state has a page here: nothing is running, or the update is ready and presented in
    // another window.
    if (activity == QVUpdateManager::Idle || activity == QVUpdateManager::Ready) {
        if (isVisible())
            close();
        return;
    }
    // Leaves the window unchanged for a number outside the enum. With Idle and Ready already
    // handled, the default branch below is reached by Failed alone.
    if (activity < 0 || activity > QVUpdateManager::Failed)
        return;
    const auto &item = manager.activityItem();
    const QString version = item ? item->displayVersionString : QString();
    // An unknown length of 0 leaves the size empty. SI units count in thousands, so 12,345,678
    // bytes read as 12.3 MB in an English locale.
    const QString size = item && item->contentLength > 0
        ? QLocale().formattedDataSize(item->contentLength, 1, QLocale::DataSizeSIFormat)
        : QString();
    const bool working = manager.isActivityInProgress();
    switch (activity) {
    case QVUpdateManager::Checking:
        setWindowTitle(QStringLiteral("Software Update"));
        titleLabel->setText(QStringLiteral("Checking for Updates…"));
        subtitleLabel->setText(QStringLiteral("Looking for a newer version of Quorvella."));
        statusLabel->setText(QStringLiteral("Checking…"));
        sizeLabel->clear();
        break;
    case QVUpdateManager::Downloading:
        setWindowTitle(QStringLiteral("Downloading Update"));
        titleLabel->setText(QStringLiteral("Downloading Quorvella ") + version);
        subtitleLabel->setText(QStringLiteral("The update is being downloaded in the "
                                              "background.\nThis may take a moment."));
        statusLabel->setText(QStringLiteral("Downloading…"));
        sizeLabel->setText(size);
        break;
    // Shares its window title with the download, so the title bar stays the same when one stage
    // follows the other.
    case QVUpdateManager::Verifying:
        setWindowTitle(QStringLiteral("Downloading Update"));
        titleLabel->setText(QStringLiteral("Preparing Quorvella ") + version);
        subtitleLabel->setText(
            QStringLiteral("The update has been downloaded and is being verified."));
        statusLabel->setText(QStringLiteral("Verifying…"));
        sizeLabel->setText(size);
        break;
    case QVUpdateManager::UpToDate:
        setWindowTitle(QStringLiteral("Software Update"));
        titleLabel->setText(QStringLiteral("You're up to date"));
        subtitleLabel->setText(QStringLiteral("Quorvella ") + shortVersion()
                               + QStringLiteral(" is the latest version."));
        statusLabel->clear();
        sizeLabel->clear();
        break;
    default:
        setWindowTitle(QStringLiteral("Software Update"));
        titleLabel->setText(QStringLiteral("Couldn't update Quorvella"));
        subtitleLabel->setText(failureText());
        statusLabel->clear();
        sizeLabel->clear();
        break;
    }
    // The progress parts and the buttons exclude each other: while work goes on there is nothing
    // to confirm, and afterwards there is no progress to show.
    progressGroup->setVisible(working);
    infoBox->setVisible(working);
    buttonRow->setVisible(!working);
    // Up to date therefore offers only OK, while a failure offers both buttons.
    retryButton->setVisible(activity == QVUpdateManager::Failed);
    // An indeterminate bar animates; a stopped one shows an empty range.
    if (working)
        progressBar->setRange(0, 0);
    else
        progressBar->setRange(0, 1);
    // Has to come last, because the texts and the visible parts determine the height.
    fit();
}

void UpdateProgressWindowController::fit()
{
    // Makes the layout take in the visibility changes just made; without it the size hint could
    // still describe the previous state.
    m_stack->activate();
    const int height = m_stack->sizeHint().height();
    if (height <= 0)
        return;
    // The top edge stays where it is; the window grows or shrinks downward.
    const QRect frame = geometry();
    // The width is the 360 of the content plus the two side margins of 40. With y at 100,
    // shrinking from 380 to 260 moves the bottom edge from 480 to 360 and leaves the top alone.
    setGeometry(frame.x(), frame.y(), 440, height);
}

// Reached by the OK button, the title bar, dismiss() and refresh() alike, so the clean-up here
// covers each way of closing.
void UpdateProgressWindowController::closeEvent(QCloseEvent *event)
{
    // Stops the busy animation while the window is hidden; present() calls refresh(), which starts
    // it again if work is still going on.
    progressBar->setRange(0, 1);
    QWidget::closeEvent(event);
    // Qt hides the window only after this handler returns, so the message is queued to be sent
    // once it is really gone. The lambda captures nothing and does not need the window.
    qv::DispatchQueue::main().async(
        [] { UpdateServices::shared().send(makeMessage(QStringLiteral("MSG_CHECK_DOCK_STATE"))); });
}
