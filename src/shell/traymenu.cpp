/*
 * Builds the tray icon's menu from a table and turns each chosen item into a message. entries()
 * gives title, message, data and delay in display order; create() makes one action or separator
 * from each and posts the message when the action is triggered, after the delay if there is one.
 */
#include "shell/traymenu.h"

#include "core/messagebus.h"
#include "core/notificationnames.h"
#include "platform/foundation/notificationcenter.h"

#include <QMenu>
#include <QTimer>

namespace TrayMenu {

namespace {
// What a capture waits for the menu to fade before the screen is frozen.
constexpr int captureDelayMs = 250;
} // namespace

QList<Entry> entries()
{
    const QString control = QStringLiteral("MSG_SHOW_CONTROL");
    const QString recorder = QStringLiteral("MSG_SHOW_DESKTOP_RECORDER");
    // The data must have the type the message's receiver expects: here it is a string, a number, a
    // Boolean or nothing. An entry of {} has an empty title and becomes a separator.
    return {
        {QStringLiteral("&Capture Screenshot"), control, QStringLiteral("CONTROL_ANNOTATION"),
         captureDelayMs},
        {QStringLiteral("Capture &Timed Screenshot"),
         QStringLiteral("MSG_TIMED_SCREENSHOT"),
         {},
         captureDelayMs},
        {QStringLiteral("Capture &Scrolling Screenshot"),
         QStringLiteral("MSG_SCROLLING_SCREENSHOT"),
         {},
         captureDelayMs},
        {},
        {QStringLiteral("&Record Screen"), recorder, 0, 0},
        {QStringLiteral("Record &GIF"), recorder, 1, 0},
        {QStringLiteral("Record C&amera"), control, QStringLiteral("CONTROL_WEBCAMRECORDER"), 0},
        {QStringLiteral("Record &Voice Note"), recorder, 3, 0},
        {},
        {QStringLiteral("&Open Quorvella"), QStringLiteral("MSG_SHOW_WINDOW"), true, 0},
        {QStringLiteral("&Preferences"), control, QStringLiteral("CONTROL_PREFERENCE"), 0},
        {},
        {QStringLiteral("&Quit Quorvella"), QVNotificationName::quitQuorvella(), {}, 0},
    };
}

QMenu *create(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("trayMenu"));
    for (const Entry &entry : entries()) {
        if (entry.title.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(entry.title);
        // "Record C&amera" becomes "tray-Record Camera", so changing a title also changes the name
        // the action is found by.
        action->setObjectName(QStringLiteral("tray-")
                              + QString(entry.title).remove(QLatin1Char('&')));
        // The entry is captured by copy because the list is a temporary that ends with the loop.
        // With the menu as context, the connection ends when the menu is destroyed.
        QObject::connect(action, &QAction::triggered, menu, [entry] {
            const auto post = [entry] {
                // Quitting is a notification of the program, not a bus message.
                if (entry.message == QVNotificationName::quitQuorvella())
                    qv::NotificationCenter::defaultCenter().post(entry.message);
                else
                    QVMessageManager::sharedManager().send(entry.message, entry.data);
            };
            // A delay of 0 sends the message within the click itself, not through the event loop.
            if (entry.delayMs > 0)
                QTimer::singleShot(entry.delayMs, post);
            else
                post();
        });
    }
    // With a null parent the caller owns the menu and has to delete it.
    return menu;
}

} // namespace TrayMenu
