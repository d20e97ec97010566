#pragma once

// The "Preferences" window: the General, Shortcuts, More and Account panes, in that order, opening
// on General. It needs a taskbar entry while it is open; closing it hands MSG_CHECK_DOCK_STATE to
// the dispatcher. The account pane is enabled only while someone is signed in.

#include "prefs/window/prefsservices.h"

#include <QWidget>

class GeneralPane;
class MorePane;
class QTabWidget;
class QVAccountViewController;
class ShortcutsPane;

class PreferencesWindow : public QWidget
{
    Q_OBJECT

public:
    explicit PreferencesWindow(PrefsServices services, QWidget *parent = nullptr);

    GeneralPane *generalPane() const { return m_general; }
    ShortcutsPane *shortcutsPane() const { return m_shortcuts; }
    MorePane *morePane() const { return m_more; }
    QVAccountViewController *accountPane() const { return m_account; }
    QTabWidget *tabs() const { return m_tabs; }

    void setAccountPaneEnabled(bool enabled);
    // Brings the window up on its current pane.
    void present();

protected:
    void closeEvent(QCloseEvent *event) override;
    // Each showing keeps the window inside its screen's free area, the window frame included.
    void showEvent(QShowEvent *event) override;
    // Escape closes the window: nothing in it waits to be saved.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void fitToScreen();

    PrefsServices m_services;
    QTabWidget *m_tabs = nullptr;
    GeneralPane *m_general = nullptr;
    ShortcutsPane *m_shortcuts = nullptr;
    MorePane *m_more = nullptr;
    QVAccountViewController *m_account = nullptr;
};
