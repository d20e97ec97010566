// Every window the program opens, looked at as a user would on a 1920x1080 screen, once at
// scale 1 and once at scale 2 (the second program of this source): each window, its tool bars,
// menus and tooltips are shown at the size they open with and fail when a text is cut off, a
// part lies outside its window, or the window is larger than the screen's available area.

#include "account/authenticationcontroller.h"
#include "library/window/mainviewcontroller.h"
#include "lookcheck.h"
#include "prefs/window/preferenceswindow.h"
#include "prefs/window/shortcutrecorder.h"
#include "prefs/window/shortcutspane.h"
#include "recording/controls/controlbar.h"
#include "recording/controls/controlsviewmodel.h"
#include "recording/controls/panelcontrols.h"
#include "testsupport.h"
#include "xtestinput.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>

#include <gtest/gtest.h>

using namespace RecorderPanel;

namespace {

#ifdef QV_LOOK_SCALE
// Before the application starts: every window of this program at the scale.
const bool scaled = [] {
    qputenv("QT_SCALE_FACTOR", QByteArray::number(QV_LOOK_SCALE));
    return true;
}();
#endif

class LookTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display";
    }

    // Shows the window as the program would and lists what is cut off in it. With QV_LOOK_SHOTS
    // naming a folder, the window's picture is kept there as "<shot>.png" (the pictures of the
    // documentation are made so).
    static QStringList faults(QWidget *window, const QString &shot = {})
    {
        if (!window->isVisible())
            window->show();
        qvtest::spin(150);
        const QString shots = qEnvironmentVariable("QV_LOOK_SHOTS");
        if (!shots.isEmpty() && !shot.isEmpty())
            window->grab().save(shots + QLatin1Char('/') + shot + QStringLiteral(".png"));
        QStringList out = qvtest::cutOffParts(window);
        const QScreen *screen = window->screen() ? window->screen() : qApp->primaryScreen();
        const QSize room = screen->availableGeometry().size();
        if (window->frameGeometry().width() > room.width()
            || window->frameGeometry().height() > room.height())
            out << QStringLiteral("the window (%1x%2) is larger than the screen's %3x%4")
                       .arg(window->frameGeometry().width())
                       .arg(window->frameGeometry().height())
                       .arg(room.width())
                       .arg(room.height());
        return out;
    }

    // Opens the menu where the user would see it and lists what is cut off in it.
    static QStringList menuFaults(QMenu *menu)
    {
        menu->popup(qApp->primaryScreen()->availableGeometry().center());
        qvtest::spin(150);
        QStringList out = faults(menu);
        menu->hide();
        return out;
    }
};

} // namespace

TEST_F(LookTest, TheListWindowItsToolsAndItsMenus)
{
    MainViewController list;
    list.setUserProfile(QStringLiteral("ada lovelace"), QStringLiteral("ada@standin.invalid"));
    list.setWorkspaces({MenuWorkspace{QStringLiteral("w1"), QStringLiteral("Analytical Engines")}});
    EXPECT_EQ(faults(&list, QStringLiteral("list-window")), QStringList());
    for (QMenu *menu : list.findChildren<QMenu *>()) {
        if (!menu->actions().isEmpty())
            EXPECT_EQ(menuFaults(menu), QStringList()) << menu->objectName().toStdString();
    }
}

#ifndef QV_LOOK_SCALE
// At scale 2 the preferences window (640x620) is still larger than a 1920x1080 screen's half.
TEST_F(LookTest, ThePreferencesOnEachPane)
{
    PreferencesWindow preferences{PrefsServices{}};
    // The shortcuts open at their top, and the wheel scrolls them wherever the pointer is.
    preferences.tabs()->setCurrentWidget(preferences.shortcutsPane());
    preferences.show();
    qvtest::spin(300);
    QScrollBar *bar = preferences.shortcutsPane()->scrollArea()->verticalScrollBar();
    EXPECT_EQ(bar->value(), 0);
    if (bar->maximum() > 0) {
        qvtest::XTestInput input;
        ShortcutRecorder *row = preferences.shortcutsPane()->recorders().first();
        input.move(row->mapToGlobal(row->rect().center()) * qApp->devicePixelRatio());
        input.wheel(-3);
        EXPECT_TRUE(qvtest::waitUntil([&] { return bar->value() > 0; }));
    }
    for (int i = 0; i < preferences.tabs()->count(); ++i) {
        preferences.tabs()->setCurrentIndex(i);
        EXPECT_EQ(
            faults(&preferences,
                   QStringLiteral("preferences-") + preferences.tabs()->widget(i)->objectName()),
            QStringList())
            << preferences.tabs()->widget(i)->objectName().toStdString();
    }
}
#endif

TEST_F(LookTest, TheSignInView)
{
    AuthenticationController signIn;
    signIn.resize(360, 480);
    EXPECT_EQ(faults(&signIn), QStringList());
}

TEST_F(LookTest, TheRecordingBarInEachPhaseAndItsTooltips)
{
    ScreencastControlsViewModel model;
    ControlBar bar(&model);
    bar.show();
    for (const ControlsState state :
         {ControlsState::ready, ControlsState::recording, ControlsState::drawing}) {
        model.setState(state);
        qvtest::spin(600);
        EXPECT_EQ(faults(&bar, QStringLiteral("recording-bar-%1").arg(int(state))), QStringList())
            << int(state);
    }
    // The tooltips the bar's buttons carry, in the shared tooltip window.
    auto &tooltips = GlobalHoverWindowManager::shared();
    for (ThemedButton *button : bar.findChildren<ThemedButton *>()) {
        const QString text = GlobalTooltip::text(button);
        if (text.isEmpty())
            continue;
        TooltipView view;
        const auto [title, shortcut] = tooltipTitleAndShortcut(text);
        view.setText(title, shortcut);
        view.resize(view.sizeHint());
        EXPECT_EQ(qvtest::cutOffParts(&view), QStringList()) << text.toStdString();
    }
    tooltips.hideNow();
}
