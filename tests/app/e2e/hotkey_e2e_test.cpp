#include "accountstandin.h"
#include "app/appdelegate.h"
#include "app/programwiring.h"
#include "capture/screenshotmanager.h"
#include "core/appstate.h"
#include "core/datahelper.h"
#include "platform/foundation/userdefaults.h"
#include "platform/input/globalhotkeys.h"
#include "platform/notifications/desktopnotifications.h"
#include "programstart.h"
#include "standin/realtime/realtimestandin.h"
#include "standinserver.h"
#include "testsupport.h"
#include "uploadstandin.h"
#include "xtestinput.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace {

// The program as it starts: its hot keys come from the settings and start their commands.
class HotkeyRoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A skip here returns from SetUp and the test body is not run, but googletest still calls
        // TearDown, which then meets an empty delegate and a server that was not started.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display";
        qvtest::usePrivateRuntime(QStringLiteral("run-hotkey"));

        realtime.attach(server);
        ASSERT_TRUE(server.start());
        accounts = qvstandin::AccountStandin::install(server, QStringLiteral("hotkey-client"),
                                                      QStringLiteral("hotkey-secret"));
        uploads = qvstandin::UploadStandin::install(server);
        // The origin is asked for only once the server is running.
        qvtest::prepareProgramStart(server.origin().toUtf8());
        auto &defaults = qv::UserDefaults::standard();
        defaults.setBool(QStringLiteral("screenshotcapturesound"), false);
        defaults.synchronize();
        qvtest::signInFromEarlierStart(server, *accounts, token, false);
    }

    void TearDown() override
    {
        // The program goes down first, while its service still answers. The token is cleared last
        // because it outlives the fixture.
        delegate.reset();
        server.stop();
        DataHelper::setAccessToken(std::nullopt);
    }

    void startProgram()
    {
        // No SingleInstance is passed, so these tests do not take forwarded starts.
        delegate = qvtest::startProgram(qvtest::programOptions());
        ASSERT_TRUE(qvtest::waitUntilSignedIn());
    }

    static bool overlayIsUp()
    {
        const auto &list = ScreenshotManager::shared().overlays();
        // An overlay counts as up only once it holds its grabs; the test sends Escape right after
        // this turns true, and the key has to reach the overlay.
        return !list.isEmpty() && list.first() && list.first()->hasGrabs();
    }

    const QString token = QStringLiteral("hotkey-road-token");
    qvstandin::StandinServer server;
    qvstandin::RealtimeStandin realtime;
    std::shared_ptr<qvstandin::AccountStandin> accounts;
    std::shared_ptr<qvstandin::UploadStandin> uploads;
    std::unique_ptr<AppDelegate> delegate;
    qvtest::XTestInput input;
};

TEST_F(HotkeyRoadTest, TheConfiguredCaptureHotKeyOpensTheCaptureOverlay)
{
    startProgram();
    ASSERT_NE(delegate->hotkeys(), nullptr);
    EXPECT_TRUE(delegate->hotkeys()->unavailableHotkeys().isEmpty());
    // The user records a combination of their own: Option-Shift-U is Alt+Shift+U here, and it
    // replaces the default at once.
    qv::UserDefaults::standard().setObject(
        QStringLiteral("hotkeyannotation"),
        QVariantMap{{QStringLiteral("keyCode"), 32},
                    {QStringLiteral("modifierFlags"), 655360},
                    {QStringLiteral("characters"), QStringLiteral("u")},
                    {QStringLiteral("charactersIgnoringModifiers"), QStringLiteral("U")}});
    // Read without a wait, so the new combination must already have been taken when setObject()
    // returns.
    EXPECT_TRUE(delegate->hotkeys()->unavailableHotkeys().isEmpty());

    // With Caps Lock on, as it may well be.
    input.key(XK_Caps_Lock);
    // X matches a key grab against the exact modifier state and counts Caps Lock as a modifier: a
    // grab on Alt+Shift+U alone does not fire for Alt+Shift+Lock+U.
    input.chord({XK_Alt_L, XK_Shift_L}, XK_u);
    // The second press switches the lock off again, before the assertion below can end the test
    // and leave it on for the display.
    input.key(XK_Caps_Lock);
    ASSERT_TRUE(qvtest::waitUntil(overlayIsUp, 15000));
    input.key(XK_Escape);
    EXPECT_TRUE(qvtest::waitUntil([] { return !overlayIsUp(); }, 15000));

    // The recording hot keys are taken only while a recording runs.
    const QString startStop = QStringLiteral("values.hotkeyRecStartStop");
    EXPECT_FALSE(qv::GlobalHotKeys::isRegistered(startStop));
    // True adds the component and false removes it. The removal passes a newly made object, so it
    // has to work by class and not by pointer.
    AppStateManager::shared().updateComponent(std::make_shared<RecordingState>(), true);
    EXPECT_TRUE(qvtest::waitUntil([&] { return qv::GlobalHotKeys::isRegistered(startStop); }));
    AppStateManager::shared().updateComponent(std::make_shared<RecordingState>(), false);
    EXPECT_TRUE(qvtest::waitUntil([&] { return !qv::GlobalHotKeys::isRegistered(startStop); }));
}

TEST_F(HotkeyRoadTest, TheEditorsHotKeysAreTakenWhileTheEditorIsOpen)
{
    startProgram();
    const QString copy = QStringLiteral("values.hotkeyAnnotateCopy");
    // Establishes that the key is free beforehand, so that its later registration can be put down
    // to the editor opening.
    EXPECT_FALSE(qv::GlobalHotKeys::isRegistered(copy));
    QImage image(80, 60, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_ANNOTATE_IMAGE"), image);
    ASSERT_TRUE(qvtest::waitUntil([&] { return qv::GlobalHotKeys::isRegistered(copy); }, 15000));
    // Not waited for: the editor's keys are expected to be taken together, so once copy is there
    // these must be too. The release below is checked the same way.
    EXPECT_TRUE(qv::GlobalHotKeys::isRegistered(QStringLiteral("values.hotkeyAnnotateSave")));
    EXPECT_TRUE(qv::GlobalHotKeys::isRegistered(QStringLiteral("values.hotkeyAnnotateUpload")));

    // Its copy hot key (Ctrl+Shift+C) copies the image and closes the
    // editor; its hot keys go with it.
    input.chord({XK_Control_L, XK_Shift_L}, XK_c);
    EXPECT_TRUE(qvtest::waitUntil([&] { return !qv::GlobalHotKeys::isRegistered(copy); }, 15000));
    EXPECT_FALSE(qv::GlobalHotKeys::isRegistered(QStringLiteral("values.hotkeyAnnotateSave")));
}

TEST_F(HotkeyRoadTest, SignedOutCaptureAndRecordingKeysAskForSignInAndTheOthersDoNothing)
{
    // Declared before the dispatcher whose callback refers to it, so it is destroyed after it.
    QList<QVMessagePtr> sent;
    ShortcutHotkeys hotkeys([&sent](const QVMessagePtr &message) { sent.append(message); });
    // Emptying the list first makes each count below belong to one key press alone.
    const auto fire = [&](const char *key) {
        sent.clear();
        hotkeys.handleShortcut(QStringLiteral("values.") + QString::fromLatin1(key));
    };

    // Signed in: the key's own command.
    const std::tuple<const char *, const char *, QVariant> signedIn[] = {
        {"hotkeyannotation", "MSG_SHOW_CONTROL", QStringLiteral("CONTROL_ANNOTATION")},
        {"hotkeyRecordGif", "MSG_SHOW_DESKTOP_RECORDER", 1},
        {"hotkeyVoice", "MSG_SHOW_DESKTOP_RECORDER", 3},
        {"hotkeyRecDiscard", "MSG_RECORD_DISCARD", QVariant()},
    };
    // The data matters as much as the name: hotkeyRecordGif and hotkeyVoice send the same message
    // and differ only in 1 against 3. An invalid QVariant stands for a message without data.
    for (const auto &[key, name, data] : signedIn) {
        fire(key);
        // Fatal, because the next lines index the first element.
        ASSERT_EQ(sent.size(), 1) << key;
        EXPECT_EQ(sent[0]->name(), QString::fromLatin1(name)) << key;
        EXPECT_EQ(sent[0]->data(), data) << key;
    }
    // No key is grabbed for nothing: every key the program can grab starts a command.
    for (const QString &key : ShortcutHotkeys::generalKeys() + ShortcutHotkeys::recordKeys()
             + ShortcutHotkeys::annotateKeys()) {
        // The temporary byte array lives until the end of the full expression, so the pointer
        // stays valid throughout the call.
        fire(key.toLatin1().constData());
        EXPECT_EQ(sent.size(), 1) << key.toStdString();
    }

    // The same dispatcher is used on, so the sign-in state has to be looked up at each key press
    // and not kept from construction.
    DataHelper::setAccessToken(std::nullopt);
    const std::pair<const char *, const char *> signedOut[] = {
        {"hotkeyscrollingscreenshot", "To capture screenshot, please sign in to Quorvella."},
        {"hotkeyrecord", "To record your screen, please sign in to Quorvella."},
        {"hotkeyRecordGif", "To record Gif, please sign in to Quorvella."},
    };
    for (const auto &[key, text] : signedOut) {
        fire(key);
        // Order counts: the notice first, then the request to show the window.
        ASSERT_EQ(sent.size(), 2) << key;
        EXPECT_EQ(sent[0]->name(), QStringLiteral("MSG_SHOW_NOTIFICATION"));
        EXPECT_EQ(sent[0]->data().toMap(),
                  (QVariantMap{{QStringLiteral("action"), QStringLiteral("open_app")},
                               {QStringLiteral("title"), QStringLiteral("Sign in to Quorvella")},
                               {QStringLiteral("message"), QString::fromUtf8(text)}}));
        EXPECT_EQ(sent[1]->name(), QStringLiteral("MSG_SHOW_WINDOW"));
        EXPECT_EQ(sent[1]->data(), QVariant(true));
    }
    for (const char *key : {"hotkeyuploadclipboard", "hotkeyRecStartStop"}) {
        fire(key);
        EXPECT_TRUE(sent.isEmpty()) << key;
    }
}

} // namespace
