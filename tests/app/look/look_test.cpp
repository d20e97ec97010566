// Every window of the program at its first showing, as a user meets it. The program itself
// starts (the application delegate over the program's own wiring) against the stand-in web
// service, on an X display with a window manager and a panel holding the tray, and each window is
// looked at in the states a new user meets first: the first start (signed out, the sign-in in the
// browser, the launch-at-login question, the tour, the empty library), a failure, and long names.
// A window fails when a text is cut off, a part lies outside its window, or the window is larger
// than the screen's work area or reaches outside it. One program of this source runs on each
// screen of lookvariant.h: 1920x1080 and 1366x768 at scale 1, 1920x1080 at scale 2.
//
// With QV_LOOK_SHOTS naming a folder, the picture of each window looked at is kept there as
// "<what>-<screen>.png" (the README's pictures are made so).

#include "account/authenticationcontroller.h"
#include "account/oauthclient.h"
#include "accountstandin.h"
#include "annotation/editor/annotationwindowcontroller.h"
#include "app/appdelegate.h"
#include "app/prefswiring.h"
#include "app/shellwiring.h"
#include "app/singleinstance.h"
#include "camera/window/screencastwebcam.h"
#include "capture/screenoverlay.h"
#include "capture/screenshotmanager.h"
#include "capture/timedscreenshotview.h"
#include "core/appstate.h"
#include "core/messagebus.h"
#include "library/window/mainviewcontroller.h"
#include "lookcheck.h"
#include "lookdesktop.h"
#include "lookvariant.h"
#include "openedpages.h"
#include "platform/camera/cameradevices.h"
#include "platform/notifications/toastpanel.h"
#include "platform/workspace/workspace.h"
#include "prefs/window/preferenceswindow.h"
#include "prefs/window/shortcutrecorder.h"
#include "prefs/window/shortcutspane.h"
#include "programstart.h"
#include "recording/controls/controlbar.h"
#include "recording/controls/controlsviewmodel.h"
#include "recording/controls/panelcontrols.h"
#include "sharepages.h"
#include "shell/menubarwindow.h"
#include "shell/shellcontroller.h"
#include "shell/videotourwindow.h"
#include "standin/realtime/realtimestandin.h"
#include "standinserver.h"
#include "testsupport.h"
#include "ui/custombutton.h"
#include "ui/menurowbutton.h"
#include "ui/popupbutton.h"
#include "upload/streaming/faileduploadswindow.h"
#include "uploadstandin.h"
#include "xdesktop.h"
#include "xtestinput.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QImage>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWidgetAction>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

using namespace RecorderPanel;

namespace {

const QString kToken = QStringLiteral("look-token");

// What is wrong, one line each; empty when nothing is.
std::string joined(const QStringList &faults)
{
    return faults.join(QLatin1Char('\n')).toStdString();
}

// The window's picture, kept when QV_LOOK_SHOTS names a folder.
void keepShot(QWidget *window, const QString &what)
{
    const QString shots = qEnvironmentVariable("QV_LOOK_SHOTS");
    if (shots.isEmpty() || what.isEmpty())
        return;
    window->grab().save(
        QStringLiteral("%1/%2-%3.png").arg(shots, what, looktest::variant().name()));
}

// What is cut off in the window, and whether it fits the work area of its screen (the screen
// less the panel) and lies wholly inside it, title bar included. `what` names its picture.
std::string faults(QWidget *window, const QString &what = {})
{
    // A window the program closes meanwhile (a notice replaced by the next) is gone after a spin.
    const QPointer<QWidget> guard(window);
    if (!window->isVisible())
        window->show();
    qvtest::waitUntil([guard] {
        return !guard || (guard->windowHandle() && guard->windowHandle()->isExposed());
    });
    // The window manager frames and places the window a moment after it is mapped.
    qvtest::spin(300);
    if (!guard)
        return "the window closed while it was looked at";
    // A loaded machine may still be laying out a view that has just changed (the sign-in view
    // turning to its waiting text): what is cut off is looked at again until nothing is or a
    // few seconds have passed.
    QStringList out = qvtest::cutOffParts(window);
    qvtest::waitUntil(
        [&] {
            if (guard)
                out = qvtest::cutOffParts(guard);
            return !guard || out.isEmpty();
        },
        5000);
    if (!guard)
        return "the window closed while it was looked at";
    keepShot(window, what);
    // Every control stands out from its own background.
    out << qvtest::lowContrastControls(window);
    // Nothing of the program scrolls sideways.
    for (QAbstractScrollArea *area : window->findChildren<QAbstractScrollArea *>())
        if (area->isVisibleTo(window) && area->horizontalScrollBar()->isVisibleTo(window))
            out << area->objectName() + QStringLiteral(" (")
                    + QString::fromLatin1(area->metaObject()->className())
                    + QStringLiteral("): a sideways scroll bar");
    const QScreen *screen = window->screen() ? window->screen() : qApp->primaryScreen();
    const QRect area = screen->availableGeometry();
    const qreal ratio = window->devicePixelRatio();
    const WId id = window->winId();
    const auto shownFrame = [id, ratio] {
        const QRect shown = qvtest::shownWindow(id).frame;
        return QRect(qRound(shown.x() / ratio), qRound(shown.y() / ratio),
                     qRound(shown.width() / ratio), qRound(shown.height() / ratio));
    };
    // On a loaded machine the window manager may still be framing and placing the window: a
    // window that does not fit is measured again until it does or a few seconds have passed.
    QRect frame = shownFrame();
    qvtest::waitUntil(
        [&] {
            frame = shownFrame();
            return !guard || area.contains(frame);
        },
        5000);
    if (!guard)
        return "the window closed while it was looked at";
    if (frame.width() > area.width() || frame.height() > area.height())
        out << QStringLiteral("the window (%1x%2) is larger than the screen's work area (%3x%4)")
                   .arg(frame.width())
                   .arg(frame.height())
                   .arg(area.width())
                   .arg(area.height());
    else if (!area.contains(frame))
        out << QStringLiteral("the window at %1,%2 (%3x%4) reaches outside the screen's work area "
                              "at %5,%6 (%7x%8)")
                   .arg(frame.x())
                   .arg(frame.y())
                   .arg(frame.width())
                   .arg(frame.height())
                   .arg(area.x())
                   .arg(area.y())
                   .arg(area.width())
                   .arg(area.height());
    return joined(out);
}

// Whether the program has shown the window and the X server shows it: a window looked at before
// is still at its first place and size.
bool shown(QWidget *window)
{
    return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
}

QMenu *visibleMenu()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *menu = qobject_cast<QMenu *>(w); menu && menu->isVisible())
            return menu;
    }
    return nullptr;
}

// Opens the menu a button opens, where the program opens it, and lists what is cut off in it.
std::string menuFaults(QAbstractButton *button, const QString &what)
{
    QTest::mouseClick(button, Qt::LeftButton);
    QMenu *menu = nullptr;
    if (!qvtest::waitUntil([&] { return (menu = visibleMenu()) != nullptr; }))
        return "no menu opened";
    qvtest::spin(150);
    std::string out = joined(qvtest::cutOffParts(menu));
    keepShot(menu, what);
    menu->hide();
    return out;
}

// What is cut off in the notice panel whose title ends with `title`, looked at once it shows.
// Another notice may replace it while it is looked at (the program's own, a moment late): the
// panel then on screen is looked at if it is the one, else `again` sends the notice again.
std::string noticeFaults(const QString &title, const QString &what,
                         const std::function<void()> &again = {})
{
    std::string out = "no notice \"" + title.toStdString() + "\" shown";
    for (int attempt = 0; attempt < 4; ++attempt) {
        QPointer<qv::ToastPanel> notice;
        const bool up = qvtest::waitUntil(
            [&] {
                notice = qv::ToastPanel::current();
                return notice && notice->title().endsWith(title) && shown(notice);
            },
            20000);
        if (!up)
            return out;
        out = faults(notice, what);
        if (notice && qv::ToastPanel::current() == notice)
            return out;
        if (again)
            again();
    }
    return out;
}

template<typename T>
T *visible()
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
            return t;
        if (w->isVisible()) {
            if (auto *t = w->findChild<T *>(); t && t->isVisible())
                return t;
        }
    }
    return nullptr;
}

class LookTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display";
        ASSERT_EQ(qApp->primaryScreen()->size() * qApp->primaryScreen()->devicePixelRatio(),
                  QSize(looktest::variant().width, looktest::variant().height));
        desktop = std::make_unique<looktest::LookDesktop>(looktest::variant().scale);
        ASSERT_TRUE(desktop->error().isEmpty()) << desktop->error().toStdString();
        // The tour asks for its videos: nowhere but a closed local port.
        qputenv("QUORVELLA_ASSETS_ORIGIN", "http://127.0.0.1:1");
    }

    void TearDown() override
    {
        qv::ToastPanel::holdForTesting(false);
        delegate.reset();
        if (serverStarted)
            server.stop();
        desktop.reset();
    }

    // The stand-in web service as `quorvella-standin` serves it: sign-in pages, accounts, uploads
    // and the real-time socket.
    void startService()
    {
        realtime.attach(server);
        ASSERT_TRUE(server.start());
        serverStarted = true;
        // The sign-in client this service knows, as scripts/run.sh gives it.
        qputenv("QUORVELLA_OAUTH_CLIENT_ID", "look-client-id");
        qputenv("QUORVELLA_OAUTH_CLIENT_SECRET", "look-client-secret");
        const qv::account::OAuthClient client = qv::account::oauthClient();
        accounts = qvstandin::AccountStandin::install(server, client.id, client.secret);
        uploads = qvstandin::UploadStandin::install(server);
        qvstandin::installSharePages(server, uploads);
        qputenv("QUORVELLA_SITE_ORIGIN", server.origin().toUtf8());
        qputenv("QUORVELLA_UNDER_TEST", "1");
        // No notification service: the program's own panel shows its notices.
        qv::DesktopNotifications::shared().setBusAddressForTesting(
            QStringLiteral("unix:path=/nonexistent"));
        // The browser: remembers the pages the program opens.
        pages.install();
    }

    // Starts the program as a plain `quorvella` does: it opens its window.
    void startProgram()
    {
        qvtest::usePrivateRuntime(QStringLiteral("run"));
        ASSERT_TRUE(instance.listen());
        delegate = qvtest::startProgram(qvtest::programOptions(), &instance);
        delegate->applicationShouldHandleReopen();
    }

    // Signed in from an earlier start, the first start's questions answered.
    void signInFromEarlierStart()
    {
        qvtest::signInFromEarlierStart(server, *accounts, kToken, true);
        auto &defaults = qv::UserDefaults::standard();
        defaults.setBool(QStringLiteral("defaultscleaned"), true);
        defaults.setBool(QStringLiteral("supressdialog"), true);
        defaults.setBool(QStringLiteral("firstlaunch"), false);
        defaults.synchronize();
    }

    static MenuBarWindowController *listController()
    {
        ShellController *shell = ShellWiring::shell();
        return shell ? shell->statusItem()->menuWindow() : nullptr;
    }

    // The window beside the tray icon once it shows `content`, opened as a click on the icon
    // opens it.
    template<typename Content>
    MenuBarWindow *listWindowWith()
    {
        const auto shows = [] {
            MenuBarWindowController *c = listController();
            return c && c->window()->isVisible() && !c->isClosing() && c->contentViewController()
                && (qobject_cast<Content *>(c->contentViewController())
                    || c->contentViewController()->findChild<Content *>());
        };
        if (!qvtest::waitUntil(shows, 3000)) {
            delegate->applicationShouldHandleReopen();
            if (!qvtest::waitUntil(shows, 20000))
                return nullptr;
        }
        return listController()->window();
    }

    std::unique_ptr<looktest::LookDesktop> desktop;
    qvstandin::StandinServer server;
    qvstandin::RealtimeStandin realtime;
    std::shared_ptr<qvstandin::AccountStandin> accounts;
    std::shared_ptr<qvstandin::UploadStandin> uploads;
    bool serverStarted = false;
    SingleInstance instance;
    std::unique_ptr<AppDelegate> delegate;
    qvtest::OpenedPages pages;
};

} // namespace

TEST_F(LookTest, TheFirstStartFromSignInToTheEmptyLibrary)
{
    // A true first start: no settings file, nobody signed in.
    startService();
    // The first start asks whether to start with the session, in a box of its own; it is looked
    // at and answered as soon as it shows.
    std::string questionFaults = "not asked";
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        QMessageBox *box = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible())
                box = b;
        if (!box || !box->windowHandle() || !box->windowHandle()->isExposed())
            return;
        answerer.stop();
        questionFaults = faults(box, QStringLiteral("launch-at-login"));
        // A plain question: no warning sign.
        if (box->icon() != QMessageBox::NoIcon)
            questionFaults += "\nthe question shows a warning sign";
        if (!box->text().contains(QLatin1String("at login"), Qt::CaseInsensitive))
            questionFaults += "\nanother question: " + box->text().toStdString();
        // "No": the button that keeps things as they are.
        for (QAbstractButton *button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::RejectRole)
                button->click();
    });
    answerer.start(50);
    startProgram();

    // The window beside the icon, signed out.
    MenuBarWindow *window = listWindowWith<AuthenticationController>();
    ASSERT_NE(window, nullptr);
    auto *signIn = visible<AuthenticationController>();
    ASSERT_NE(signIn, nullptr);
    EXPECT_EQ(faults(window, QStringLiteral("sign-in")), "");
    EXPECT_TRUE(qvtest::waitUntil([&] { return !answerer.isActive(); }, 20000));
    EXPECT_EQ(questionFaults, "");

    // A provider's button: the sign-in goes on in the browser, and the panel says it waits.
    QTest::mouseClick(signIn->googleBtn, Qt::LeftButton);
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return pages.page(QStringLiteral("/auth/google")).has_value(); }));
    window = listWindowWith<AuthenticationController>();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(signIn->browserWaitLabel->isVisible());
    EXPECT_EQ(faults(window, QStringLiteral("sign-in-waiting")), "");

    // The browser hands the answer back; the first sign-in shows the tour.
    const QString callback
        = qvstandin::AccountStandin::followSignInPage(*pages.page(QStringLiteral("/auth/google")));
    ASSERT_TRUE(callback.startsWith(QLatin1String("quorvella://auth?"))) << callback.toStdString();
    delegate->handleArguments({callback});
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    QVVideoTourWindowController *tour = nullptr;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return (tour = visible<QVVideoTourWindowController>()) != nullptr; }, 20000));
    for (int page = 0; page < tour->pageCount(); ++page) {
        tour->showPage(page);
        EXPECT_EQ(faults(tour, QStringLiteral("tour-%1").arg(page + 1)), "") << page;
    }
    tour->close();
    // The permission window after the tour, where something is missing.
    qvtest::spin(500);
    if (auto *permissions = visible<PermissionOnboardingWindow>()) {
        EXPECT_EQ(faults(permissions, QStringLiteral("permissions")), "");
        permissions->close();
    }

    // The library of a new account: empty.
    window = listWindowWith<MainViewController>();
    ASSERT_NE(window, nullptr);
    auto *list = MainViewController::mainController();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !list->spinnerShown(); }, 20000));
    EXPECT_EQ(faults(window, QStringLiteral("list-window-empty")), "");
    // The header's pictures say what they are; the badge says what it counts.
    for (const char *name : {"web-dashboard", "activities", "user-menu"}) {
        auto *button = list->findChild<QPushButton *>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        EXPECT_FALSE(button->toolTip().isEmpty()) << name << " has no tool tip";
    }
    for (QLabel *label : list->findChildren<QLabel *>()) {
        bool number = false;
        label->text().toInt(&number);
        if (label->isVisibleTo(list) && number) {
            EXPECT_TRUE(label->toolTip().contains(label->text())
                        && !label->accessibleName().isEmpty())
                << "the badge \"" << label->text().toStdString() << "\" says not what it counts";
        }
    }
    // The bell takes the badge away; the window stays inside the screen.
    QTest::mouseClick(list->findChild<QPushButton *>(QStringLiteral("activities")), Qt::LeftButton);
    window = listWindowWith<MainViewController>();
    ASSERT_NE(window, nullptr);
    qvtest::spin(300);
    EXPECT_EQ(faults(window, QStringLiteral("list-window-after-bell")), "");
    EXPECT_EQ(menuFaults(list->findChild<QPushButton *>(QStringLiteral("tool-more")),
                         QStringLiteral("list-more-menu")),
              "");
    EXPECT_EQ(menuFaults(list->findChild<QPushButton *>(QStringLiteral("user-menu")),
                         QStringLiteral("list-user-menu")),
              "");
}

TEST_F(LookTest, TheLibraryThePreferencesAndTheNoticesWithLongNames)
{
    startService();
    signInFromEarlierStart();
    // A library with long names: a recording, a picture, a document.
    const QList<QJsonObject> items{
        {{"name", "Quarterly numbers walkthrough for the whole team, second take with questions"},
         {"file_ext", "m3u8"},
         {"file_type", "video"},
         {"duration", "12:34"},
         {"views_count", 1234}},
        {{"name", "Screen Shot 2026-12-16 at 05.12.44 of the dashboard before the release"},
         {"file_ext", "png"},
         {"file_type", "image"},
         {"views_count", 56}},
        {{"name", "Onboarding checklist for new engineers joining the platform team"},
         {"file_ext", "md"},
         {"file_type", "document"}}};
    for (QJsonObject item : items) {
        item.insert(QStringLiteral("type"), QStringLiteral("file"));
        item.insert(QStringLiteral("parent"), QStringLiteral("0"));
        item.insert(QStringLiteral("is_owner"), true);
        item.insert(QStringLiteral("created_date"), 1790000000);
        item.insert(QStringLiteral("modified_date"), 1790000000);
        server.addItem(item);
    }
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());

    MenuBarWindow *window = listWindowWith<MainViewController>();
    ASSERT_NE(window, nullptr);
    auto *list = MainViewController::mainController();
    ASSERT_TRUE(qvtest::waitUntil([&] { return list->items().size() >= items.size(); }, 20000));
    EXPECT_EQ(faults(window, QStringLiteral("list-window-items")), "");

    // A notice naming a long file: its link is copied.
    const QString file = qvtest::writeFile(
        qvtest::testHome()
            + QStringLiteral("/Pictures/Whiteboard photo from the planning meeting on Tuesday.png"),
        QByteArray(5000, 'x'));
    // Notices fade out after a few seconds, which a slow run may reach while looking at one.
    qv::ToastPanel::holdForTesting(true);
    delegate->handleArguments({file});
    EXPECT_EQ(noticeFaults(QStringLiteral("copied"), QStringLiteral("notice")), "");
    // The upload ends after its link is copied; what it shows then comes before the next notice.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !uploads->completedItems().isEmpty(); }, 20000));
    ASSERT_TRUE(qvtest::waitUntil(
        [] {
            return !AppStateManager::shared().statusItemImage().startsWith(
                QLatin1String("statusitem-upload-progress"));
        },
        20000));
    // A failure's notice, the longest a notice gets: the file named, the dead link told.
    const auto sendFailure = [] {
        QVMessageManager::sharedManager().send(
            QStringLiteral("MSG_SHOW_NOTIFICATION"),
            QVariantMap{{QStringLiteral("title"), QStringLiteral("Upload failed")},
                        {QStringLiteral("message"),
                         QStringLiteral("Please try again to upload 'Whiteboard photo from t…g on "
                                        "Tuesday.png'. The copied link will not work")}});
    };
    sendFailure();
    EXPECT_EQ(noticeFaults(QStringLiteral("Upload failed"), QStringLiteral("notice-failure"),
                           sendFailure),
              "");
    qv::ToastPanel::holdForTesting(false);

    // The preferences at their first showing, each pane (the list window put away first, as
    // choosing Preferences in it does).
    listController()->orderOutImmediately();
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_CONTROL"),
                                           QStringLiteral("CONTROL_PREFERENCE"));
    PreferencesWindow *preferences = nullptr;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            preferences = PrefsWiring::preferencesWindow();
            return preferences && preferences->isVisible();
        },
        20000));
    for (int i = 0; i < preferences->tabs()->count(); ++i) {
        preferences->tabs()->setCurrentIndex(i);
        const QString pane = preferences->tabs()->widget(i)->objectName();
        EXPECT_EQ(faults(preferences, QStringLiteral("preferences-") + pane), "")
            << pane.toStdString();
    }
    // The shortcuts' headings: the pane's own size and weight, no colon after them.
    for (QLabel *label : preferences->shortcutsPane()->findChildren<QLabel *>()) {
        if (label->buddy())
            continue; // a shortcut's own name
        EXPECT_FALSE(label->text().endsWith(QLatin1Char(':'))) << label->text().toStdString();
        EXPECT_FALSE(label->font().bold()) << label->text().toStdString();
        EXPECT_LE(label->font().pointSizeF(), preferences->shortcutsPane()->font().pointSizeF())
            << label->text().toStdString();
    }
    // The shortcuts open at their top, and the wheel scrolls them wherever the pointer is.
    preferences->tabs()->setCurrentWidget(preferences->shortcutsPane());
    qvtest::spin(300);
    QScrollBar *bar = preferences->shortcutsPane()->scrollArea()->verticalScrollBar();
    EXPECT_EQ(bar->value(), 0);
    if (bar->maximum() > 0) {
        qvtest::XTestInput input;
        ShortcutRecorder *row = preferences->shortcutsPane()->recorders().first();
        input.move(row->mapToGlobal(row->rect().center()) * qApp->devicePixelRatio());
        // A wheel turned before the program has taken in the pointer's arrival over the row is
        // lost on the way: the program is to know where the pointer is first, as it does when a
        // hand moves it.
        ASSERT_TRUE(qvtest::waitUntil([&] { return row->underMouse(); }));
        input.wheel(-3);
        EXPECT_TRUE(qvtest::waitUntil([&] { return bar->value() > 0; }));
    }
    preferences->close();
}

TEST_F(LookTest, TheEditorAfterAFullScreenCapture)
{
    startService();
    signInFromEarlierStart();
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    // The editor as a screenshot of the whole screen opens it.
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_CONTROL"),
                                           QStringLiteral("CONTROL_ANNOTATION"));
    ScreenOverlay *overlay = nullptr;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return (overlay = visible<ScreenOverlay>()) && overlay->isPainted(); }, 20000));
    qvtest::XTestInput input;
    const QPoint middle = overlay->geometry().center() * qApp->devicePixelRatio();
    input.move(middle);
    input.button(true);
    input.button(false);
    AnnotationWindowController *editor = nullptr;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            editor = visible<AnnotationWindowController>();
            return editor && editor->windowHandle() && editor->windowHandle()->isExposed();
        },
        20000));
    EXPECT_EQ(faults(editor, QStringLiteral("editor")), "");
    // The colour swatch shows its colour alone, nothing drawn over it.
    auto *swatch = editor->findChild<QWidget *>(QStringLiteral("colorOptionSelection"));
    ASSERT_NE(swatch, nullptr);
    const QImage swatchShot = swatch->grab().toImage();
    QSet<QRgb> swatchColours;
    const QPoint centre = swatchShot.rect().center();
    const int reach = swatchShot.width() / 4;
    for (int y = centre.y() - reach; y <= centre.y() + reach; ++y)
        for (int x = centre.x() - reach; x <= centre.x() + reach; ++x)
            swatchColours.insert(swatchShot.pixel(x, y));
    EXPECT_EQ(swatchColours.size(), 1) << "marks drawn inside the colour swatch";
    // The Redact menu: its rows in the font of every other menu, its heading clear of its top.
    const QFontMetricsF menuFont(QApplication::font("QMenu"));
    for (CustomMenu *menu : editor->findChildren<CustomMenu *>()) {
        for (QAction *action : menu->actions()) {
            auto *item = qobject_cast<QWidgetAction *>(action);
            if (!item || !item->defaultWidget())
                continue;
            for (CustomMenuButton *row : item->defaultWidget()->findChildren<CustomMenuButton *>())
                for (const qvtest::DrawnText &run : qvtest::drawnTexts(row))
                    EXPECT_LE(QFontMetricsF(run.font).height(), menuFont.height() + 0.5)
                        << run.text.toStdString() << " larger than the other menus' rows";
            if (auto *heading = qobject_cast<QLabel *>(item->defaultWidget());
                heading && menu->actions().indexOf(action) == 0) {
                EXPECT_GE(heading->contentsMargins().top(), 4)
                    << heading->text().toStdString() << " touches the menu's top edge";
            }
        }
    }
    // The bar's pop-down titles ("100%", "Redact", "Watermark") in the bar's own weight.
    for (QVPopupButton *popdown : editor->findChildren<QVPopupButton *>()) {
        if (!popdown->isVisible() || popdown->text().isEmpty())
            continue;
        for (const qvtest::DrawnText &run : qvtest::drawnTexts(popdown))
            EXPECT_LT(run.font.weight(), QFont::DemiBold)
                << popdown->text().toStdString() << " is bold";
    }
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
        // The bar stands over the recorded area, beside the panel if need be.
        EXPECT_EQ(joined(qvtest::cutOffParts(&bar)), "") << int(state);
        keepShot(&bar, QStringLiteral("recording-bar-%1").arg(int(state)));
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

TEST_F(LookTest, TheFailedUploadsWindowEmptyAndWithLongNames)
{
    FailedUploadsWindowController failed;
    failed.update({});
    failed.show(false);
    EXPECT_EQ(faults(failed.window()), "");
    std::vector<FailedUploadItem> items;
    const QList<std::pair<FailedUploadKind, QString>> kinds{
        {FailedUploadKind::recording,
         QStringLiteral("Quarterly numbers walkthrough for the whole team, second take")},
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

TEST_F(LookTest, TheCameraWindowAndItsControlStripInEachState)
{
    using qv::camera::CameraType;
    using qv::camera::ScreencastWebcam;
    qv::camera::SyntheticCameraOptions options;
    options.sizes = {QSize(320, 180)};
    options.framesPerSecond = 15;
    const auto camera = qv::camera::SyntheticCamera::add(QStringLiteral("test:look"),
                                                         QStringLiteral("Look Camera"), options);
    auto &defaults = qv::UserDefaults::standard();
    defaults.removeObject(QStringLiteral("defaultCamera"));
    defaults.removeObject(QStringLiteral("defaultCameraStyle"));
    // Over a selection of 800x600 points, as a recording of a region shows it.
    ScreencastWebcam webcam;
    webcam.setFrame(QRect(200, 150, 800, 600));
    webcam.orderFront();
    webcam.setPositionUpdatesEnabled(true, true);
    webcam.setSource(ScreencastWebcam::Source{camera->uniqueID(), QStringLiteral("Look Camera")});
    ASSERT_TRUE(qvtest::waitUntil([&] { return webcam.readyCameraSourceID().has_value(); }, 20000));
    QWidget *window = webcam.window();
    QWidget *strip = webcam.controlStrip();
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    const qreal ratio = window->devicePixelRatio();
    const auto pointAt = [&](QPointF at) {
        input.move((at * ratio).toPoint());
        input.move((at * ratio).toPoint() + QPoint(1, 1));
    };
    const auto stripFaults = [&](const QString &what) {
        qvtest::spin(200);
        QStringList out = qvtest::cutOffParts(strip) + qvtest::lowContrastControls(strip);
        for (QPushButton *button : strip->findChildren<QPushButton *>()) {
            if (!button->isVisible())
                continue;
            // A symbol each, with its name in a tool tip: no letter stands in for a symbol.
            if (button->icon().isNull() || !button->text().isEmpty())
                out << button->objectName() + QStringLiteral(": \"") + button->text()
                        + QStringLiteral("\" in place of a symbol");
            if (button->toolTip().isEmpty())
                out << button->objectName() + QStringLiteral(": no tool tip");
        }
        keepShot(window, QStringLiteral("camera-") + what);
        return joined(out);
    };

    // Over the camera: the strip, collapsed to More.
    const QRectF circle = webcam.cameraScreenRect();
    pointAt(circle.center());
    ASSERT_TRUE(qvtest::waitUntil([&] { return strip->isVisible(); }));
    EXPECT_FALSE(webcam.isControlBarExpanded());
    EXPECT_EQ(stripFaults(QStringLiteral("strip-collapsed")), "");
    // In the camera's bottom band: every control.
    // (Beside the collapsed strip, which takes the pointer itself.)
    pointAt(QPointF(circle.center().x() - 40, circle.bottom() - 20));
    ASSERT_TRUE(qvtest::waitUntil([&] { return webcam.isControlBarExpanded(); }));
    EXPECT_EQ(stripFaults(QStringLiteral("strip-small")), "");
    // Large chosen: still readable where the chosen size is marked.
    webcam.stripButton(QStringLiteral("big"))->click();
    ASSERT_TRUE(qvtest::waitUntil([&] { return webcam.cameraType() == CameraType::big; }));
    const QRectF large = webcam.cameraScreenRect();
    pointAt(large.center());
    pointAt(QPointF(large.center().x() - 60, large.bottom() - 30));
    ASSERT_TRUE(qvtest::waitUntil([&] { return webcam.isControlBarExpanded(); }));
    EXPECT_EQ(stripFaults(QStringLiteral("strip-large")), "");

    // A camera recording puts the camera over the whole screen; the recording of a region after
    // it starts the camera at its own size again, the strip hidden until the pointer comes.
    webcam.orderOut();
    webcam.setStartInFullscreen(true);
    webcam.orderFront();
    ASSERT_TRUE(qvtest::waitUntil([&] { return webcam.cameraType() == CameraType::fullscreen; }));
    keepShot(window, QStringLiteral("camera-fullscreen"));
    webcam.orderOut();
    input.move(QPoint(5, 5) * ratio);
    webcam.setStartInFullscreen(false);
    webcam.orderFront();
    qvtest::spin(300);
    EXPECT_NE(webcam.cameraType(), CameraType::fullscreen);
    EXPECT_FALSE(strip->isVisible()) << "the strip shows with no pointer over the camera";

    // Without a camera nothing of it shows, not its strip either.
    webcam.setSource(std::nullopt);
    pointAt(QPointF(600, 740));
    qvtest::spin(300);
    EXPECT_FALSE(strip->isVisible());
    webcam.orderOut();
    defaults.removeObject(QStringLiteral("defaultCamera"));
}

TEST_F(LookTest, TheTimedCaptureDimsTheScreenAndSaysToDrag)
{
    startService();
    signInFromEarlierStart();
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    listController()->orderOutImmediately();
    // A desktop with something on it: a light grey window over the screen.
    QWidget backdrop;
    backdrop.setWindowFlags(Qt::FramelessWindowHint);
    backdrop.setAutoFillBackground(true);
    backdrop.setPalette(QPalette(QColor(0xc0, 0xc0, 0xc0)));
    backdrop.setGeometry(qApp->primaryScreen()->availableGeometry());
    backdrop.show();
    ASSERT_TRUE(qvtest::waitUntil([&] { return backdrop.windowHandle()->isExposed(); }));
    qvtest::spin(500);
    QScreen *screen = qApp->primaryScreen();
    const QImage bare = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_TIMED_SCREENSHOT"));
    TimedScreenshotView *view = nullptr;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            view = ScreenshotManager::shared().timedView();
            return view && view->hasGrabs() && view->windowHandle()->isExposed();
        },
        20000));
    qvtest::spin(300);
    // Its first frame is not the bare desktop: a grid of points over the screen, most of them
    // darker.
    const QImage shown = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), bare.size());
    int points = 0;
    int darker = 0;
    for (int y = shown.height() / 10; y < shown.height(); y += shown.height() / 5)
        for (int x = shown.width() / 10; x < shown.width(); x += shown.width() / 5) {
            ++points;
            darker += qGray(shown.pixel(x, y)) < qGray(bare.pixel(x, y)) ? 1 : 0;
        }
    EXPECT_GE(darker, points * 3 / 4) << "the screen looks as it did before the command";
    // What to do, whole on the screen.
    bool says = false;
    for (const qvtest::DrawnText &run : qvtest::drawnTexts(view)) {
        says = says || run.text.startsWith(QLatin1String("Drag"));
        EXPECT_TRUE(QRectF(view->rect()).contains(run.bounds)) << run.text.toStdString();
    }
    EXPECT_TRUE(says) << "nothing says to drag";
    const QString shots = qEnvironmentVariable("QV_LOOK_SHOTS");
    if (!shots.isEmpty())
        shown.save(
            QStringLiteral("%1/timed-capture-%2.png").arg(shots, looktest::variant().name()));
    view->cancel();
    EXPECT_TRUE(
        qvtest::waitUntil([] { return ScreenshotManager::shared().timedView() == nullptr; }));
}
