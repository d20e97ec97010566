// A user's first start of the real program on a desktop with a window manager (openbox) and a
// panel with a tray (trayer), beside a window of another program: the question whether to start
// with the session shows over the sign-in window under the icon. Whatever the user does around
// the question (clicks the other program, clicks the icon, answers it and moves the pointer
// away, takes a screenshot meanwhile), the icon opens the window under it, the capture works, and
// only the question's own buttons answer it. Everything is seen as the window manager sees it
// and done with XTest clicks and keys.

#include "app/qvuimanager.h"
#include "keyringdaemon.h"
#include "lookdesktop.h"
#include "privatebus.h"
#include "programstart.h"
#include "testsupport.h"
#include "xdesktop.h"
#include "xtestinput.h"

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QWidget>
#include <QWindow>

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {

constexpr int kShowsMs = 60000;

// A click through XTest.
void click(qvtest::XTestInput &input, QPoint at)
{
    input.move(at);
    input.button(true);
    input.button(false);
}

// Where the question's buttons lie in its window. The question is laid out here as the program
// lays it out (the same box, fonts, style and display), and measured.
struct QuestionLayout
{
    QSize size;
    QPoint no; // "No, thanks"
    QPoint launch; // "Launch at Login"
};

QuestionLayout questionLayout()
{
    const QVUIManager::LaunchAtLoginQuestion question = QVUIManager::launchAtLoginQuestion();
    question.box->setAttribute(Qt::WA_DontShowOnScreen);
    question.box->show();
    qvtest::spin(100);
    QuestionLayout layout;
    layout.size = question.box->size();
    for (QAbstractButton *button : question.box->buttons()) {
        const QPoint centre = button->mapTo(question.box.get(), button->rect().center());
        if (button == question.launch)
            layout.launch = centre;
        else
            layout.no = centre;
    }
    question.box->hide();
    return layout;
}

// What the program stored in its settings file (its typed JSON); none when it stored nothing.
std::optional<bool> storedBool(const QString &key)
{
    QFile file(qvtest::testHome() + QStringLiteral("/.config/Quorvella/settings.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject settings = QJsonDocument::fromJson(file.readAll()).object();
    if (!settings.contains(key))
        return std::nullopt;
    return settings.value(key).toObject().value(QStringLiteral("b")).toBool();
}

class FirstStartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        desktop = std::make_unique<looktest::LookDesktop>(1.0);
        ASSERT_EQ(desktop->error(), QString());
        // A first start: nothing in the settings. The web service is out of reach (nobody is
        // signed in, so nothing asks it), the token would go to the private file, and there is
        // no session bus: the program's later starts find it through its own socket.
        ASSERT_FALSE(QFile::exists(qvtest::testHome() + QStringLiteral("/.config/Quorvella")));
        qputenv("QUORVELLA_SITE_ORIGIN", "http://127.0.0.1:1");
        qputenv("QUORVELLA_ASSETS_ORIGIN", "http://127.0.0.1:1");
        qputenv("QUORVELLA_KEYCHAIN", "file");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        qunsetenv("QT_QPA_PLATFORM");

        // Another program's window, where the user works.
        other.setWindowTitle(QStringLiteral("Another program"));
        other.setGeometry(500, 30, 700, 500);
        other.show();
        ASSERT_TRUE(qvtest::waitUntil([&] {
            return other.windowHandle() && other.windowHandle()->isExposed()
                && qvtest::isViewable(xcb_window_t(other.winId()));
        }));
    }

    void TearDown() override
    {
        if (program.state() != QProcess::NotRunning) {
            program.terminate();
            if (!program.waitForFinished(10000))
                program.kill();
            program.waitForFinished(5000);
        }
        desktop.reset();
    }

    void startProgram()
    {
        program.setProgram(QStringLiteral(QV_PROGRAM));
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start();
        ASSERT_TRUE(program.waitForStarted(10000));
    }

    uint32_t pid() const { return uint32_t(program.processId()); }

    // The program's managed window of the kind, when it is on screen.
    xcb_window_t shownWindow(const char *type) const
    {
        for (const xcb_window_t window : qvtest::stackedWindows())
            if (qvtest::windowProcess(window) == pid() && qvtest::hasWindowType(window, type)
                && qvtest::isViewable(window))
                return window;
        return XCB_WINDOW_NONE;
    }
    xcb_window_t question() const { return shownWindow("_NET_WM_WINDOW_TYPE_DIALOG"); }
    xcb_window_t windowUnderIcon() const { return shownWindow("_NET_WM_WINDOW_TYPE_UTILITY"); }
    // The editor a capture opened, titled "<picture> — Quorvella".
    xcb_window_t editor() const
    {
        for (const xcb_window_t window : qvtest::stackedWindows())
            if (qvtest::windowProcess(window) == pid() && qvtest::isViewable(window)
                && qvtest::windowTitle(window).endsWith(QStringLiteral(" — Quorvella")))
                return window;
        return XCB_WINDOW_NONE;
    }

    // The capture overlay over the whole screen, when it is on screen.
    xcb_window_t overlay() const
    {
        for (const xcb_window_t window : qvtest::windowsOfProcess(pid()))
            if (qvtest::windowTitle(window) == QLatin1String("Screen selection")
                && qvtest::isViewable(window))
                return window;
        return XCB_WINDOW_NONE;
    }

    // The program's icon in the panel's tray: its one window the window manager does not manage.
    std::optional<QPoint> icon() const
    {
        const std::vector<xcb_window_t> managed = qvtest::stackedWindows();
        for (const xcb_window_t window : qvtest::windowsOfProcess(pid())) {
            if (std::find(managed.begin(), managed.end(), window) != managed.end()
                || !qvtest::isViewable(window))
                continue;
            const QRect at = qvtest::shownWindow(window).client;
            if (at.width() <= 64 && at.height() <= 64 && at.width() > 1)
                return at.center();
        }
        return std::nullopt;
    }

    // A point of the question's window, given in its own coordinates.
    QPoint onQuestion(xcb_window_t window, QPoint at) const
    {
        return qvtest::shownWindow(window).client.topLeft() + at;
    }

    // The question as the program shows it, laid out as here.
    xcb_window_t waitForQuestion()
    {
        xcb_window_t window = XCB_WINDOW_NONE;
        if (!qvtest::waitUntil([&] { return (window = question()) != XCB_WINDOW_NONE; }, kShowsMs))
            return XCB_WINDOW_NONE;
        // Framed and placed by the window manager.
        qvtest::waitUntil([&] { return qvtest::shownWindow(window).framed; });
        qvtest::spin(300);
        EXPECT_EQ(qvtest::shownWindow(window).client.size(), layout.size)
            << "the question is laid out otherwise than here: its buttons are not where the "
               "test clicks";
        return window;
    }

    // Whether `above` is higher than `below` in the window manager's stack.
    static bool isAbove(xcb_window_t above, xcb_window_t below)
    {
        const std::vector<xcb_window_t> stack = qvtest::stackedWindows();
        const auto a = std::find(stack.begin(), stack.end(), above);
        const auto b = std::find(stack.begin(), stack.end(), below);
        return a != stack.end() && b != stack.end() && a > b;
    }

    // The program's start with a command, as `quorvella --capture-screenshot` from a terminal or
    // a key binding of the desktop: it hands the command to the running program.
    static void runLaterStart(const QStringList &arguments)
    {
        qvtest::runLaterStart(QStringLiteral(QV_PROGRAM), arguments);
    }

    std::unique_ptr<looktest::LookDesktop> desktop;
    QWidget other;
    QProcess program;
    const QuestionLayout layout = questionLayout();
    qvtest::XTestInput input;
};

TEST_F(FirstStartTest, TheIconOpensTheWindowUnderItWhileTheQuestionWaits)
{
    ASSERT_TRUE(input.isValid());
    ASSERT_FALSE(layout.no.isNull());
    startProgram();
    // The sign-in window under the icon, and the question over it.
    ASSERT_TRUE(qvtest::waitUntil([&] { return windowUnderIcon() != XCB_WINDOW_NONE; }, kShowsMs));
    const xcb_window_t asked = waitForQuestion();
    ASSERT_NE(asked, XCB_WINDOW_NONE);
    std::optional<QPoint> iconAt;
    ASSERT_TRUE(qvtest::waitUntil([&] { return (iconAt = icon()).has_value(); }, kShowsMs));

    // The user goes back to the other program: it comes to the front over the question, and the
    // window under the icon closes as it does on any click elsewhere.
    const auto otherWindow = xcb_window_t(other.winId());
    click(input, {600, 100});
    ASSERT_TRUE(qvtest::waitUntil([&] { return qvtest::activeWindow() == otherWindow; }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return windowUnderIcon() == XCB_WINDOW_NONE; }));
    ASSERT_TRUE(isAbove(otherWindow, asked));

    // The icon opens the window under it, in front and active, and the unanswered question comes
    // back in front of the other program.
    click(input, *iconAt);
    xcb_window_t opened = XCB_WINDOW_NONE;
    EXPECT_TRUE(qvtest::waitUntil(
        [&] {
            opened = windowUnderIcon();
            return opened != XCB_WINDOW_NONE && qvtest::activeWindow() == opened;
        },
        20000))
        << "the icon opened nothing";
    ASSERT_EQ(question(), asked) << "the question went away unanswered";
    EXPECT_TRUE(qvtest::waitUntil([&] { return isAbove(asked, otherWindow); }))
        << "the question stays behind the other program";
    ASSERT_NE(opened, XCB_WINDOW_NONE);
    EXPECT_FALSE(storedBool(QStringLiteral("launchatlogin")).has_value());

    // "No, thanks", and the pointer goes to the empty desktop at once: the answer is kept, and
    // the window under the icon stays, active.
    click(input, onQuestion(asked, layout.no));
    input.move(200, 900);
    ASSERT_TRUE(qvtest::waitUntil([&] { return question() == XCB_WINDOW_NONE; }));
    EXPECT_TRUE(qvtest::waitUntil(
        [] { return storedBool(QStringLiteral("launchatlogin")) == std::optional<bool>(false); }));
    EXPECT_EQ(storedBool(QStringLiteral("supressdialog")), std::optional<bool>(false));
    EXPECT_TRUE(qvtest::waitUntil([&] { return qvtest::activeWindow() == opened; }))
        << "no window of the program is active after the answer";
    // Long enough for the window to fade out had the program lost the focus.
    qvtest::spin(800);
    EXPECT_EQ(windowUnderIcon(), opened) << "the window under the icon went with the question";
    EXPECT_EQ(qvtest::activeWindow(), opened);
}

// Nobody is signed in: the sign-in panel under the icon stays where it was whatever takes the
// keyboard from it meanwhile (a capture left with Escape, the question answered after the user
// had worked in another program); only a click outside, or the icon, closes it.
TEST_F(FirstStartTest, TheSignInPanelStaysWhileAQuestionOrACaptureTakesTheKeyboard)
{
    ASSERT_TRUE(input.isValid());
    ASSERT_FALSE(layout.no.isNull());
    startProgram();
    ASSERT_TRUE(qvtest::waitUntil([&] { return windowUnderIcon() != XCB_WINDOW_NONE; }, kShowsMs));
    const xcb_window_t panel = windowUnderIcon();
    const xcb_window_t asked = waitForQuestion();
    ASSERT_NE(asked, XCB_WINDOW_NONE);

    // A capture, left with Escape: the panel is still there.
    runLaterStart({QStringLiteral("--capture-screenshot")});
    ASSERT_TRUE(qvtest::waitUntil([&] { return overlay() != XCB_WINDOW_NONE; }, kShowsMs));
    qvtest::spin(300);
    input.key(XK_Escape);
    ASSERT_TRUE(qvtest::waitUntil([&] { return overlay() == XCB_WINDOW_NONE; }));
    // Long enough for the panel to fade out had it been closed.
    qvtest::spin(1000);
    EXPECT_EQ(windowUnderIcon(), panel) << "the sign-in panel went with the capture";

    // The keyboard goes to the other program without a click (the window manager's choice, as
    // after a dialog closes on some desktops), then "No, thanks": the panel stays.
    other.raise();
    other.activateWindow();
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return qvtest::activeWindow() == xcb_window_t(other.winId()); }));
    qvtest::spin(1000);
    EXPECT_EQ(windowUnderIcon(), panel)
        << "the sign-in panel went when another window took the keyboard";
    click(input, onQuestion(asked, layout.no));
    ASSERT_TRUE(qvtest::waitUntil([&] { return question() == XCB_WINDOW_NONE; }));
    qvtest::spin(1000);
    EXPECT_EQ(windowUnderIcon(), panel) << "the sign-in panel went with the question";
}

// The desktop's prompter for the keyring's password, as the keyring daemon asks it on the bus:
// a window of its own (another program's, to the program under test) with a Cancel button,
// open until the user cancels it.
class KeyringPrompt : public QDBusVirtualObject
{
public:
    KeyringPrompt()
    {
        window.setWindowTitle(QStringLiteral("Unlock Login Keyring"));
        window.setGeometry(60, 600, 360, 140);
        cancel.setParent(&window);
        cancel.setText(QStringLiteral("Cancel"));
        cancel.setGeometry(240, 90, 100, 32);
        QObject::connect(&cancel, &QPushButton::clicked, [this] { refuse(); });
    }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (m_refusing) {
            connection.send(refusal(message));
            return true;
        }
        m_open.append({message, connection});
        window.show();
        window.raise();
        window.activateWindow();
        return true;
    }
    QString introspect(const QString &) const override { return {}; }
    bool isOpen() const { return !m_open.isEmpty(); }
    // Where its Cancel button lies on the screen, as the window manager placed the window.
    QPoint cancelAt() const
    {
        return qvtest::shownWindow(xcb_window_t(window.winId())).client.topLeft()
            + cancel.mapTo(&window, cancel.rect().center());
    }

    QWidget window;
    QPushButton cancel;

private:
    void refuse()
    {
        m_refusing = true;
        window.hide();
        for (auto &[message, connection] : std::exchange(m_open, {}))
            connection.send(refusal(message));
    }
    static QDBusMessage refusal(const QDBusMessage &message)
    {
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                        QStringLiteral("dismissed"));
    }
    QList<QPair<QDBusMessage, QDBusConnection>> m_open;
    bool m_refusing = false;
};

// A desktop whose keyring stayed locked at log-in: the first start's one-time wipe, or a later
// start's read of the stored sign-in, asks the keyring, which shows its unlock prompt beside the
// sign-in panel. Cancel on the prompt leaves the panel where it was.
class KeyringPromptTest : public FirstStartTest, public ::testing::WithParamInterface<bool>
{
};

INSTANTIATE_TEST_SUITE_P(Starts, KeyringPromptTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "LaterStart" : "FirstStart";
                         });

TEST_P(KeyringPromptTest, CancelOnTheKeyringsPromptLeavesTheSignInPanel)
{
    const bool laterStart = GetParam();
    ASSERT_TRUE(input.isValid());
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (daemon.isEmpty())
        GTEST_SKIP() << "no gnome-keyring-daemon on this machine";
    qvtest::PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "no private session bus";
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
    qunsetenv("QUORVELLA_KEYCHAIN");
    // Asked on a connection to that bus by its address: this process's own session bus was
    // chosen when the display was opened.
    QDBusConnection prompterBus
        = QDBusConnection::connectToBus(bus.address, QStringLiteral("prompter"));
    ASSERT_TRUE(prompterBus.isConnected());
    auto keyringRuns = [&prompterBus] {
        return prompterBus.interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.secrets"));
    };
    {
        // The login keyring, made at an earlier log-in.
        const qvtest::KeyringDaemon unlocked(daemon, "test-password");
        if (!qvtest::waitUntil(keyringRuns, 10000))
            GTEST_SKIP() << "the keyring daemon did not answer on the private bus";
        if (laterStart) {
            // A sign-in stored at an earlier start, whose one-time wipe has run.
            const QString tool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
            if (tool.isEmpty())
                GTEST_SKIP() << "no secret-tool on this machine";
            const QByteArray store = "printf stored-token | '" + tool.toLocal8Bit()
                + "' store --label=sign-in xdg:schema com.quorvella.GenericPassword service "
                  "com.quorvella.Quorvella account accessToken";
            ASSERT_EQ(std::system(store.constData()), 0);
            qvtest::writeFile(qvtest::testHome()
                                  + QStringLiteral("/.config/Quorvella/settings.json"),
                              R"({"defaultscleaned": {"b": true}})");
        }
    }
    ASSERT_TRUE(qvtest::waitUntil([&] { return !keyringRuns(); }));
    const qvtest::KeyringDaemon locked(daemon, {});
    ASSERT_TRUE(qvtest::waitUntil(keyringRuns, 10000));
    KeyringPrompt prompt;
    ASSERT_TRUE(
        prompterBus.registerVirtualObject(QStringLiteral("/"), &prompt, QDBusConnection::SubPath));
    ASSERT_TRUE(prompterBus.registerService(QStringLiteral("org.gnome.keyring.SystemPrompter")));

    startProgram();
    ASSERT_TRUE(qvtest::waitUntil([&] { return windowUnderIcon() != XCB_WINDOW_NONE; }, kShowsMs));
    const xcb_window_t panel = windowUnderIcon();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return prompt.isOpen() && qvtest::isViewable(xcb_window_t(prompt.window.winId())); },
        kShowsMs))
        << "the keyring's prompt did not open";
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return qvtest::shownWindow(xcb_window_t(prompt.window.winId())).framed; }));
    qvtest::spin(300);
    ASSERT_EQ(windowUnderIcon(), panel);

    click(input, prompt.cancelAt());
    ASSERT_TRUE(qvtest::waitUntil([&] { return !prompt.isOpen(); }))
        << "the click missed the prompt's Cancel button";
    // Long enough for the panel to fade out had it been closed.
    qvtest::spin(1000);
    EXPECT_EQ(windowUnderIcon(), panel) << "the sign-in panel went with the keyring's prompt";
    QDBusConnection::disconnectFromBus(QStringLiteral("prompter"));
}

TEST_F(FirstStartTest, ACaptureWorksWhileTheQuestionWaitsAndOnlyItsButtonsAnswerIt)
{
    ASSERT_TRUE(input.isValid());
    ASSERT_FALSE(layout.launch.isNull());
    startProgram();
    const xcb_window_t asked = waitForQuestion();
    ASSERT_NE(asked, XCB_WINDOW_NONE);
    const QString autostart = qvtest::testHome() + QStringLiteral("/.config/autostart");

    // A capture while the question waits: a drag over the other program takes that part of the
    // screen to the editor.
    runLaterStart({QStringLiteral("--capture-screenshot")});
    ASSERT_TRUE(qvtest::waitUntil([&] { return overlay() != XCB_WINDOW_NONE; }, kShowsMs));
    qvtest::spin(300);
    input.drag({600, 150}, {900, 400});
    xcb_window_t opened = XCB_WINDOW_NONE;
    EXPECT_TRUE(qvtest::waitUntil([&] { return (opened = editor()) != XCB_WINDOW_NONE; }, kShowsMs))
        << "the drag took no picture";
    EXPECT_TRUE(qvtest::waitUntil([&] { return overlay() == XCB_WINDOW_NONE; }));

    // Another capture, left with Escape: the overlay closes, and the question still waits.
    runLaterStart({QStringLiteral("--capture-screenshot")});
    ASSERT_TRUE(qvtest::waitUntil([&] { return overlay() != XCB_WINDOW_NONE; }, kShowsMs));
    qvtest::spin(300);
    input.key(XK_Escape);
    EXPECT_TRUE(qvtest::waitUntil([&] { return overlay() == XCB_WINDOW_NONE; }))
        << "Escape did not leave the capture";
    qvtest::spin(300);
    EXPECT_EQ(question(), asked) << "Escape answered the question";
    EXPECT_FALSE(storedBool(QStringLiteral("launchatlogin")).has_value());
    EXPECT_FALSE(QDir(autostart).exists());
    ASSERT_EQ(question(), asked);

    // The editor stands over the question; the icon brings it back.
    std::optional<QPoint> iconAt = icon();
    ASSERT_TRUE(iconAt.has_value());
    click(input, *iconAt);
    EXPECT_TRUE(qvtest::waitUntil([&] { return isAbove(asked, opened); }))
        << "the question stays behind the editor";

    // Its own button answers it: the program starts with the session from now on.
    click(input, onQuestion(asked, layout.launch));
    ASSERT_TRUE(qvtest::waitUntil([&] { return question() == XCB_WINDOW_NONE; }));
    EXPECT_TRUE(qvtest::waitUntil(
        [] { return storedBool(QStringLiteral("launchatlogin")) == std::optional<bool>(true); }));
    EXPECT_TRUE(qvtest::waitUntil([&] {
        return !QDir(autostart).entryList({QStringLiteral("*.desktop")}, QDir::Files).isEmpty();
    })) << "no autostart entry after \"Launch at Login\"";
}

} // namespace
