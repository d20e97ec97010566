#pragma once

// The menu of the program's icon (a right click on it): the capture and recording commands,
// the list window, the preferences and quitting. Every entry posts what the same command in the
// list window posts, so the dispatcher treats both alike.

#include <QList>
#include <QString>
#include <QVariant>

class QMenu;
class QWidget;

namespace TrayMenu {

struct Entry
{
    QString title; // with its access key marked by "&"; empty: a separator
    QString message; // the bus message posted
    QVariant data;
    // Delay before posting, in milliseconds: a capture waits for the menu to leave the screen.
    int delayMs = 0;
};

// The entries in their order.
QList<Entry> entries();
// A new menu holding the entries (object names "tray-" + the title without its "&").
QMenu *create(QWidget *parent = nullptr);

} // namespace TrayMenu
