// Launch at login, the feedback window's record and prompt, and the tour window's pages.

#include "core/datahelper.h"
#include "foldersyncs.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "shell/feedbackcontroller.h"
#include "shell/launcherhelper.h"
#include "shell/tourvideomanager.h"
#include "shell/videotourwindow.h"
#include "shelltest.h"
#include "ui/custombutton.h"
#include "web/requestrecords.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace shelltest;

TEST(LaunchAtLogin, FollowsTheSettingAndActsOnRealChangesOnly)
{
    auto &defaults = qv::UserDefaults::standard();
    LauncherHelper helper;
    helper.setLauncherPath(QStringLiteral("/opt/quorvella/bin/bootwhistle"));
    const QString entry = LauncherHelper::autostartEntryPath();
    helper.startObserving();
    // First start with the setting unset: the entry is removed (there is none).
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_EQ(helper.lastApplied(), false);
    const int before = helper.registrationCount();

    // Each change of the entry lasts across a power cut: its folder is synced.
    qvtest::FolderSyncs syncs;
    const QString autostart = QFileInfo(entry).absolutePath();
    defaults.setBool(QStringLiteral("launchatlogin"), true);
    ASSERT_TRUE(QFile::exists(entry));
    EXPECT_TRUE(syncs.synced(autostart));
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("Exec=env QUORVELLA_AT_LOGIN=1 \"/opt/quorvella/bin/bootwhistle\""));
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    // Writing the same value again is no change.
    defaults.setBool(QStringLiteral("launchatlogin"), true);
    EXPECT_EQ(helper.registrationCount(), before + 1);

    syncs.clear();
    defaults.setBool(QStringLiteral("launchatlogin"), false);
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_TRUE(syncs.synced(autostart));
    defaults.removeObject(QStringLiteral("launchatlogin"));
}

TEST(LaunchAtLogin, ARefusedChangeIsRevertedAndTheNextRealChangeStillActs)
{
    auto &defaults = qv::UserDefaults::standard();
    defaults.setBool(QStringLiteral("launchatlogin"), false);
    LauncherHelper helper;
    helper.startObserving();
    // The autostart folder cannot be made: a file stands where it should be.
    const QString folder = QFileInfo(LauncherHelper::autostartEntryPath()).absolutePath();
    QFile::remove(LauncherHelper::autostartEntryPath());
    QDir(folder).removeRecursively();
    qvtest::writeFile(folder, "not a folder");
    qv::DispatchClock::useManualClock();
    defaults.setBool(QStringLiteral("launchatlogin"), true);
    qv::DispatchClock::advance(0.1);
    EXPECT_TRUE(
        qvtest::waitUntil([&] { return !defaults.boolForKey(QStringLiteral("launchatlogin")); }));
    qv::DispatchClock::useRealClock();
    QFile::remove(folder);
    // The user's next change is acted on (no flag swallows it).
    defaults.setBool(QStringLiteral("launchatlogin"), true);
    EXPECT_TRUE(QFile::exists(LauncherHelper::autostartEntryPath()));
    defaults.setBool(QStringLiteral("launchatlogin"), false);
    EXPECT_FALSE(QFile::exists(LauncherHelper::autostartEntryPath()));
}

TEST(LaunchAtLogin, QuotesTheLauncherPath)
{
    const QByteArray entry = LauncherHelper::desktopEntry(QStringLiteral("/a b/$x\"y%"));
    EXPECT_TRUE(entry.contains("Exec=env QUORVELLA_AT_LOGIN=1 \"/a b/\\$x\\\"y%%\"\n"));
}

// The session's own reader of autostart entries (systemd's, as GNOME and KDE use it) starts the
// program while it is there and skips the entry once it is gone.
TEST(LaunchAtLogin, TheEntrySkipsItselfOnceTheProgramIsGone)
{
    const QString generator
        = QStringLiteral("/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator");
    ASSERT_TRUE(QFileInfo(generator).isExecutable()) << "systemd is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString there = dir.filePath(QStringLiteral("bin/boot whistle"));
    qvtest::writeFile(there, "#!/bin/sh\n");
    QFile::setPermissions(there, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString autostart = dir.filePath(QStringLiteral("config/autostart"));
    qvtest::writeFile(autostart + QStringLiteral("/there.desktop"),
                      LauncherHelper::desktopEntry(there));
    qvtest::writeFile(
        autostart + QStringLiteral("/gone.desktop"),
        LauncherHelper::desktopEntry(dir.filePath(QStringLiteral("gone/bootwhistle"))));

    const QString units = dir.filePath(QStringLiteral("units"));
    ASSERT_TRUE(QDir().mkpath(units));
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir.filePath(QStringLiteral("none")));
    process.setProcessEnvironment(env);
    process.start(generator, {units, units, units});
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QStringList started = QDir(units + QStringLiteral("/xdg-desktop-autostart.target.wants"))
                                    .entryList(QDir::Files | QDir::System);
    EXPECT_EQ(started, QStringList{QStringLiteral("app-there@autostart.service")});
}

TEST(Feedback, RecordDescribesProgramSystemAndScreens)
{
    const FeedbackParams params = FeedbackController::makeParams(QStringLiteral("  "));
    EXPECT_EQ(params.message, QStringLiteral("  "));
    EXPECT_TRUE(params.app.endsWith(QStringLiteral(" (Enterprise)")));
    EXPECT_EQ(params.os, DataHelper::osVersion());
    EXPECT_FALSE(params.logs.has_value());
    EXPECT_TRUE(params.resolution.contains(QLatin1Char('x')));
    EXPECT_FALSE(params.resolution.contains(QLatin1Char('.')));
}

TEST(Feedback, PromptIsDrawnInsideItsInsets)
{
    PlaceholderTextView view;
    EXPECT_EQ(view.placeholderAttributedString(), QStringLiteral("Enter text"));
    // Insets (top -2, left 3, bottom 0, right 4): 7 in on each side, 2 out vertically, moved by
    // (-1, -2).
    EXPECT_EQ(view.placeholderRect(QRectF(0, 0, 100, 50)), QRectF(6, -4, 86, 54));
    FeedbackController window;
    EXPECT_EQ(window.textView()->placeholderAttributedString(),
              QStringLiteral("Type your feedback"));
    // Empty text: nothing is sent.
    window.sendFeedback();
    EXPECT_FALSE(window.isSending());
}

TEST(TourWindow, PagesShowTheirTextsButtonsAndClips)
{
    QVVideoTourWindowController tour;
    EXPECT_EQ(qgetenv("QT_MEDIA_BACKEND"), QByteArray("ffmpeg"));
    EXPECT_EQ(tour.counterLabel()->text(), QStringLiteral("1"));
    EXPECT_EQ(tour.titleLabel()->text(), QStringLiteral("Launch Quorvella"));
    EXPECT_FALSE(tour.backBtn()->isVisibleTo(&tour));
    EXPECT_EQ(tour.nextBtn()->title(), QStringLiteral("Next"));
    // Clip 3 is on disk, the others stream from the assets host.
    const QString local
        = DataHelper::getAssetsDirectory() + QStringLiteral("/3-screenshot-and-annotation.mp4");
    qvtest::writeFile(local, "clip");
    EXPECT_EQ(tour.currentSource().toString(),
              TourVideoManager::shared().baseURL() + QStringLiteral("1-launch-quorvella.mp4"));
    tour.handleNext();
    tour.handleNext();
    EXPECT_EQ(tour.currentSource(), QUrl::fromLocalFile(local));
    tour.handleNext();
    tour.handleNext();
    EXPECT_EQ(tour.counterLabel()->text(), QStringLiteral("5"));
    EXPECT_EQ(tour.nextBtn()->title(), QStringLiteral("Finish"));
    EXPECT_TRUE(tour.backBtn()->isVisibleTo(&tour));
    tour.handleBack();
    EXPECT_EQ(tour.counterLabel()->text(), QStringLiteral("4"));
    QFile::remove(local);
}

// How many of the picture's pixels are near the colour.
int pixelsNear(const QImage &picture, QColor colour)
{
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            n += std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green())
                    + std::abs(c.blue() - colour.blue())
                < 40;
        }
    return n;
}

// Where the clip cannot be had (the assets host does not answer, the file on disk is no clip)
// each page shows its still picture in the clip's place, never an empty box; a clip that plays
// takes the still's place.
TEST(TourWindow, AStillPictureStandsWhereTheClipCannotBeHad)
{
    // A port where nothing listens: the clips stream from nowhere.
    qputenv("QUORVELLA_ASSETS_ORIGIN", "http://127.0.0.1:1");
    const QString local
        = DataHelper::getAssetsDirectory() + QStringLiteral("/3-screenshot-and-annotation.mp4");
    qvtest::writeFile(local, "not a clip");
    QVVideoTourWindowController tour;
    tour.showWindow();
    ASSERT_TRUE(qvtest::waitUntil([&] { return tour.isVisible(); }));
    QWidget *box = tour.findChild<QWidget *>(QStringLiteral("contianerview"));
    ASSERT_TRUE(box);
    // The pages' tiles: the program's blue, the recording's dark tile, the green of the last.
    const QColor tiles[]
        = {QColor(0x2f, 0x76, 0xff), QColor(0x28, 0x28, 0x2e), QColor(0x2f, 0x76, 0xff),
           QColor(0x2f, 0x76, 0xff), QColor(0x26, 0xa6, 0x5b)};
    for (int page = 0; page < tour.pageCount(); ++page) {
        tour.showPage(page);
        // However the clip's attempt ends, the still stays.
        qvtest::spin(300);
        const QImage shown = box->grab().toImage();
        EXPECT_GT(pixelsNear(shown, tiles[page]), 2000) << "page " << page + 1;
        EXPECT_GT(pixelsNear(shown, QColor(0xEE, 0xF3, 0xFD)), shown.width() * shown.height() / 3)
            << "page " << page + 1;
    }
    QFile::remove(local);

    // A clip that plays shows in the still's place.
    const QString clip
        = DataHelper::getAssetsDirectory() + QStringLiteral("/1-launch-quorvella.mp4");
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"),
                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc=size=160x120:rate=10"), QStringLiteral("-t"),
                  QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"), clip});
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0)
        << ffmpeg.readAllStandardError().toStdString();
    tour.showPage(0);
    EXPECT_TRUE(tour.showsStill());
    EXPECT_TRUE(qvtest::waitUntil([&] { return !tour.showsStill(); }, 20000));
    tour.showPage(1);
    EXPECT_TRUE(tour.showsStill());
    tour.close();
    QFile::remove(clip);
    qunsetenv("QUORVELLA_ASSETS_ORIGIN");
}

TEST(TourWindow, EnterPressesNextAndEscapeCloses)
{
    QVVideoTourWindowController tour;
    tour.showWindow();
    ASSERT_TRUE(qvtest::waitUntil([&] { return tour.isVisible(); }));
    // The keys reach whatever holds the focus in the window, as typed keys do.
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus && focus->window() == &tour ? focus : &tour, key, modifiers);
    };
    press(Qt::Key_Return);
    EXPECT_EQ(tour.counterLabel()->text(), QStringLiteral("2"));
    press(Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(tour.counterLabel()->text(), QStringLiteral("3"));
    press(Qt::Key_Escape);
    EXPECT_FALSE(tour.isVisible());
}

TEST(TourWindow, FinishingRunsTheCompletionOnceOrOpensTheList)
{
    BusScope bus({QStringLiteral("MSG_SHOW_WINDOW"), QStringLiteral("MSG_CHECK_DOCK_STATE")});
    int completions = 0;
    {
        QVVideoTourWindowController tour;
        tour.onComplete = [&] { ++completions; };
        tour.show();
        tour.handleNext(); // page 2
        tour.close(); // the close button also leads into the permissions
        tour.close();
        EXPECT_EQ(completions, 1);
        EXPECT_TRUE(logContains(QStringLiteral("Tour closed, continuing with permissions")));
    }
    qv::DispatchClock::useManualClock();
    {
        QVVideoTourWindowController tour;
        tour.show();
        for (int i = 0; i < 5; ++i)
            tour.handleNext();
        EXPECT_FALSE(tour.isVisible());
    }
    qv::DispatchClock::advance(0.5);
    qv::DispatchClock::useRealClock();
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return bus.recorder->messages(QStringLiteral("MSG_SHOW_WINDOW")).size() == 1; }));
    EXPECT_FALSE(bus.recorder->messages(QStringLiteral("MSG_CHECK_DOCK_STATE")).empty());
}
