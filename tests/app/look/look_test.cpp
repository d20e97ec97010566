// Every window the program opens, looked at as a user would on a 1920x1080 screen, once at
// scale 1 and once at scale 2 (the second program of this source): each window, its tool bars,
// menus and tooltips are shown at the size they open with and fail when a text is cut off, a
// part lies outside its window, or the window is larger than the screen's available area.

#include "account/authenticationcontroller.h"
#include "annotation/editor/annotationtitlebar.h"
#include "annotation/editor/annotationwindowcontroller.h"
#include "annotation/styling/stylingsidebar.h"
#include "library/window/mainviewcontroller.h"
#include "lookcheck.h"
#include "prefs/window/preferenceswindow.h"
#include "prefs/window/shortcutrecorder.h"
#include "prefs/window/shortcutspane.h"
#include "recording/controls/controlbar.h"
#include "recording/controls/controlsviewmodel.h"
#include "recording/controls/panelcontrols.h"
#include "shell/menubarwindow.h"
#include "shell/permissiononboarding.h"
#include "shell/statusiconbackend.h"
#include "shell/videotourwindow.h"
#include "testsupport.h"
#include "ui/menurowbutton.h"
#include "ui/popupbutton.h"
#include "upload/streaming/faileduploadswindow.h"
#include "xtestinput.h"

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QWindow>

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

// What is wrong, one line each; empty when nothing is.
std::string joined(const QStringList &faults)
{
    return faults.join(QLatin1Char('\n')).toStdString();
}

} // namespace

class LookTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display";
        // The tour asks for its videos: nowhere but a closed local port.
        qputenv("QUORVELLA_ASSETS_ORIGIN", "http://127.0.0.1:1");
    }

    // Shows the window as the program would and lists what is cut off in it. With QV_LOOK_SHOTS
    // naming a folder, the window's picture is kept there as "<shot>.png" (the pictures of the
    // documentation are made so).
    static std::string faults(QWidget *window, const QString &shot = {})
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
        return joined(out);
    }

    // Opens the menu where the user would see it and lists what is cut off in it.
    static std::string menuFaults(QMenu *menu)
    {
        menu->popup(qApp->primaryScreen()->availableGeometry().center());
        qvtest::spin(150);
        std::string out = faults(menu);
        menu->hide();
        return out;
    }
};

TEST_F(LookTest, TheListWindowItsToolsAndItsMenus)
{
    // In the window the tray icon opens, at the width it first opens with.
    ButtonStatusIcon icon;
    MenuBarWindowController host(&icon);
    MainViewController list;
    list.setUserProfile(QStringLiteral("ada lovelace"), QStringLiteral("ada@standin.invalid"));
    list.setWorkspaces({MenuWorkspace{QStringLiteral("w1"), QStringLiteral("Analytical Engines")}});
    host.setContentViewController(&list);
    host.showWindow();
    ASSERT_TRUE(qvtest::waitUntil([&] { return host.window()->isVisible(); }));
    EXPECT_EQ(faults(host.window(), QStringLiteral("list-window")), "");
    for (QMenu *menu : list.findChildren<QMenu *>()) {
        if (!menu->actions().isEmpty()) {
            EXPECT_EQ(menuFaults(menu), "") << menu->objectName().toStdString();
        }
    }
    host.setContentViewController(nullptr);
}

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
            "")
            << preferences.tabs()->widget(i)->objectName().toStdString();
    }
}

TEST_F(LookTest, TheSignInView)
{
    AuthenticationController signIn;
    signIn.resize(360, 480);
    EXPECT_EQ(faults(&signIn), "");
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
        EXPECT_EQ(faults(&bar, QStringLiteral("recording-bar-%1").arg(int(state))), "")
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
        EXPECT_EQ(joined(qvtest::cutOffParts(&view)), "") << text.toStdString();
        // Shown whole: a tooltip sized a fraction short shortens its title ("Camera Settin…").
        QStringList drawn;
        for (const qvtest::DrawnText &run : qvtest::drawnTexts(&view))
            drawn << run.text;
        EXPECT_TRUE(drawn.contains(title)) << drawn.join(QLatin1Char('|')).toStdString();
    }
    tooltips.hideNow();
}

TEST_F(LookTest, TheEditorItsToolBarAndItsMenus)
{
    StylingEditorAttachment::installForNewWindows();
    {
        AnnotationWindowController editor(AnnotationWindowController::makeSurface());
        QImage picture(1400, 900, QImage::Format_RGB32);
        picture.fill(QColor(0x33, 0x66, 0x99));
        editor.loadImage(picture, qvtest::testHome() + QStringLiteral("/Screen Shot.png"),
                         qApp->devicePixelRatio());
        ASSERT_TRUE(qvtest::waitUntil(
            [&] { return editor.windowHandle() && editor.windowHandle()->isExposed(); }));
        EXPECT_EQ(faults(&editor, QStringLiteral("editor")), "");
        // Every menu and panel its tool bar opens: the redaction kinds, the watermark, the
        // option pop-downs.
        QList<QMenu *> menus = editor.findChildren<QMenu *>();
        for (QVPopupButton *button : editor.findChildren<QVPopupButton *>()) {
            QMenu *alternate = button->alternateMenu.data();
            if (alternate && !menus.contains(alternate))
                menus.append(alternate);
        }
        for (QMenu *menu : menus) {
            if (!menu->actions().isEmpty()) {
                EXPECT_EQ(menuFaults(menu), "") << menu->objectName().toStdString();
            }
        }
        editor.hide();
    }
    AnnotationWindowController::setSidebarFactory({});
}

TEST_F(LookTest, ThePermissionWindowAndTheTour)
{
    PermissionOnboardingWC permissions;
    permissions.present(std::nullopt);
    EXPECT_EQ(faults(permissions.window(), QStringLiteral("permissions")), "");
    permissions.window()->hide();

    QVVideoTourWindowController tour;
    for (int page = 0; page < tour.pageCount(); ++page) {
        tour.showPage(page);
        EXPECT_EQ(faults(&tour), "") << page;
    }
    tour.hide();
}

TEST_F(LookTest, TheFailedUploadsWindowEmptyAndWithItems)
{
    FailedUploadsWindowController failed;
    failed.update({});
    failed.show(false);
    EXPECT_EQ(faults(failed.window()), "");
    std::vector<FailedUploadItem> items;
    const QList<std::pair<FailedUploadKind, QString>> kinds{
        {FailedUploadKind::recording, QStringLiteral("Quarterly numbers walkthrough for the team")},
        {FailedUploadKind::screenshot, QStringLiteral("Screen Shot 2026-12-16 at 05.12.44")},
        {FailedUploadKind::audio, QStringLiteral("Voice note")},
        {FailedUploadKind::file, QStringLiteral("chart.png")}};
    for (const auto &[kind, title] : kinds) {
        FailedUploadItem item;
        item.id = QString::number(items.size() + 1);
        item.kind = kind;
        item.title = title;
        item.createdAt = QDateTime(QDate(2026, 12, 16), QTime(5, 12));
        item.sizeBytes = 48'000'000;
        item.duration = kind == FailedUploadKind::recording ? std::optional(754.0) : std::nullopt;
        item.isUploadable = true;
        items.push_back(item);
    }
    items.back().isUploadable = false;
    items.back().statusLabel = QStringLiteral("Uploading");
    failed.update(items);
    EXPECT_EQ(faults(failed.window(), QStringLiteral("failed-uploads")), "");
    failed.window()->hide();
}
