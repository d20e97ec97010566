// The capture commands as a user or a script gives them to the running program: the program is
// the real start-up (AppDelegate with the program's own wiring) inside this test, a later start
// is the real executable, D-Bus calls go over a private session bus, XTest drives the pointer
// and the keyboard under Xvfb, and an editor double stands at the editor's seam.

#include "app/appdelegate.h"
#include "app/capturewiring.h"
#include "app/programwiring.h"
#include "app/singleinstance.h"
#include "busprobe.h"
#include "capture/screenshotmanager.h"
#include "core/messagebus.h"
#include "platform/foundation/userdefaults.h"
#include "platform/notifications/desktopnotifications.h"
#include "platform/screen/screengrabber.h"
#include "privatebus.h"
#include "programstart.h"
#include "testsupport.h"
#include "xtestinput.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QWidget>
#include <QWindow>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

namespace {

// A window whose every pixel differs from its neighbours; `variant` changes the whole picture.
class SceneWindow : public QWidget
{
public:
    SceneWindow()
    {
        setWindowTitle(QStringLiteral("Scene window"));
        setGeometry(300, 200, 500, 300);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    int variant = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QImage pattern(size(), QImage::Format_RGB32);
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x)
                pattern.setPixel(x, y,
                                 qRgb((x * 7 + variant * 90) & 255, (y * 5) & 255, (x + y) & 255));
        QPainter(this).drawImage(0, 0, pattern);
    }
};

// Synthetic input through XTest, on a connection of its own.
using Input = qvtest::XTestInput;

// The editor's seam: what the dispatcher hands the editor.
class EditorDouble : public AnnotationPort
{
public:
    struct Opened
    {
        QImage image;
        QString path;
        double scale = 0;
    };
    void closeWindow() override { ++closed; }
    // Made ready while the user chooses: the overlay is on screen by then.
    void preloadWindow() override
    {
        const auto &overlays = ScreenshotManager::shared().overlays();
        ++preloads;
        overlayPaintedAtPreload
            = !overlays.isEmpty() && overlays.first() && overlays.first()->isPainted();
    }
    void annotate(const QVariant &) override { }
    void annotateWithData(const QVariantMap &) override { }
    void annotate(const QVariant &image, const QString &path, double scale) override
    {
        std::lock_guard lock(mutex);
        opened.append({image.value<QImage>(), path, scale});
    }
    bool isInUse() const override
    {
        std::lock_guard lock(mutex);
        return !opened.isEmpty();
    }
    void save() override { }
    void copyToClipboard() override { }
    void upload() override { }

    QList<Opened> all()
    {
        std::lock_guard lock(mutex);
        return opened;
    }

    std::atomic<int> closed{0};
    std::atomic<int> preloads{0};
    std::atomic<bool> overlayPaintedAtPreload{false};

private:
    mutable std::mutex mutex;
    QList<Opened> opened;
};

using qvtest::BusProbe;

struct Finished
{
    int exitCode = -1;
    QString out;
    QString err;
};

// A start of the real program, as a terminal or a script makes it.
Finished runProgram(const QStringList &arguments)
{
    QProcess process;
    process.setProgram(QStringLiteral(QV_PROGRAM));
    process.setArguments(arguments);
    process.start();
    Finished result;
    if (!process.waitForStarted(10000))
        return result;
    qvtest::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 30000);
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

class CaptureWiringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        prepare();
        if (IsSkipped() || HasFatalFailure())
            return;
        startProgram();
    }

    // The desktop and the settings of an earlier start; the single-instance socket listens.
    void prepare()
    {
        if (bus.address.isEmpty())
            GTEST_SKIP() << "no dbus-daemon";
        // The program's session bus is this test's own.
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
        // Nothing of the program reaches a network address.
        qvtest::prepareProgramStart("http://127.0.0.1:1");
        auto &defaults = qv::UserDefaults::standard();
        defaults.setBool(QStringLiteral("screenshotcapturesound"), false);
        defaults.synchronize();

        scene.show();
        ASSERT_TRUE(qvtest::waitUntil([&] { return scene.windowHandle()->isExposed(); }));
        qvtest::spin(300);
        ASSERT_TRUE(grabber.isValid());
        ASSERT_TRUE(instance.listen());
    }

    void startProgram()
    {
        AppDelegate::Options options = qvtest::programOptions();
        options.components.makeAnnotationManager = [this] { return editor; };
        delegate = qvtest::startProgram(options, &instance);
        QVMessageManager::sharedManager().addMessageListener(probe);
    }

    void TearDown() override
    {
        QVMessageManager::sharedManager().removeMessageListener(
            probe, {QStringLiteral("MSG_FILES_RECEIVED"), QStringLiteral("MSG_SHOW_NOTIFICATION")});
        delegate.reset();
    }

    // The overlay is up, frozen and holding the grabs.
    ScreenOverlay *waitForOverlay()
    {
        ScreenOverlay *overlay = nullptr;
        qvtest::waitUntil(
            [&] {
                const auto &list = ScreenshotManager::shared().overlays();
                overlay = list.isEmpty() ? nullptr : list.first().data();
                return overlay && overlay->hasGrabs();
            },
            15000);
        qvtest::spin(100);
        return overlay;
    }
    bool waitForEditor(int count, int ms = 10000)
    {
        return qvtest::waitUntil([&] { return editor->all().size() >= count; }, ms);
    }
    bool captureIsIdle()
    {
        const auto &ui = *delegate->uiManager();
        return ScreenshotManager::shared().overlays().isEmpty()
            && !ScreenshotManager::shared().timedView() && !ui.isScreenshotOverlayActive()
            && !ui.isCaptureInProgress();
    }

    qvtest::PrivateBus bus;
    SceneWindow scene;
    qv::ScreenGrabber grabber;
    Input input;
    SingleInstance instance;
    std::unique_ptr<AppDelegate> delegate;
    std::shared_ptr<EditorDouble> editor = std::make_shared<EditorDouble>();
    std::shared_ptr<BusProbe> probe = std::make_shared<BusProbe>(
        QStringList{QStringLiteral("MSG_FILES_RECEIVED"), QStringLiteral("MSG_SHOW_NOTIFICATION")});
};

TEST_F(CaptureWiringTest, AScreenshotCommandFromALaterStartEndsInTheEditorWithTheDraggedRegion)
{
    const QImage reference = grabber.grabRoot();
    EXPECT_EQ(runProgram({QStringLiteral("--capture-screenshot")}).exitCode, 0);
    ScreenOverlay *overlay = waitForOverlay();
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(delegate->uiManager()->isScreenshotOverlayActive());
    EXPECT_FALSE(input.displayIsFree());
    ASSERT_TRUE(qvtest::waitUntil([&] { return editor->preloads.load() == 1; }));
    EXPECT_TRUE(editor->overlayPaintedAtPreload) << "the editor was made before the overlay showed";

    // A second command while the overlay is up changes nothing.
    EXPECT_EQ(runProgram({QStringLiteral("--capture-screenshot")}).exitCode, 0);
    qvtest::spin(500);
    ASSERT_EQ(ScreenshotManager::shared().overlays().size(), 1);
    EXPECT_EQ(ScreenshotManager::shared().overlays().first().data(), overlay);

    input.drag(QPoint(400, 300), QPoint(560, 410));
    ASSERT_TRUE(waitForEditor(1));
    const EditorDouble::Opened opened = editor->all().first();
    EXPECT_EQ(opened.image.convertToFormat(QImage::Format_RGB32),
              reference.copy(400, 300, 160, 110).convertToFormat(QImage::Format_RGB32));
    EXPECT_DOUBLE_EQ(opened.scale, 1.0);
    EXPECT_TRUE(opened.path.endsWith(QLatin1String(".png"))) << opened.path.toStdString();
    EXPECT_FALSE(QFile::exists(opened.path));
    EXPECT_TRUE(qvtest::waitUntil([&] { return captureIsIdle(); }));
    EXPECT_TRUE(input.displayIsFree());
    qvtest::spin(300);
    EXPECT_EQ(editor->all().size(), 1);
}

TEST_F(CaptureWiringTest, TheTimedCommandCountsDownOverTheRectangleAndCapturesTheLiveScreen)
{
    input.move(1, 1);
    const QImage bare = grabber.grabRoot();
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_TIMED_SCREENSHOT"));
    TimedScreenshotView *view = nullptr;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            view = ScreenshotManager::shared().timedView();
            return view && view->hasGrabs();
        },
        15000));
    qvtest::spin(100);
    // Waiting for the drag, the screen is dimmed and says what to do.
    const QImage waiting = grabber.grabRoot();
    int dimmed = 0;
    for (const QPoint p :
         {QPoint(310, 210), QPoint(790, 210), QPoint(310, 490), QPoint(790, 490), QPoint(450, 350)})
        dimmed += qGray(waiting.pixel(p)) < qGray(bare.pixel(p)) ? 1 : 0;
    EXPECT_GE(dimmed, 4) << "the screen looks as it did before the command";
    // Another capture command while the view is up opens nothing more.
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_CONTROL"),
                                           QStringLiteral("CONTROL_ANNOTATION"));
    qvtest::spin(500);
    EXPECT_TRUE(ScreenshotManager::shared().overlays().isEmpty());

    input.drag(QPoint(320, 220), QPoint(420, 300));
    ASSERT_TRUE(qvtest::waitUntil([&] { return view->isCountingDown(); }));
    // The pointer and the keyboard are free while the countdown runs.
    EXPECT_TRUE(input.displayIsFree());
    // What changes on screen during the countdown is what gets captured.
    scene.variant = 1;
    scene.update();
    QList<int> digits;
    QPointer<TimedScreenshotView> watched(view);
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            if (watched && watched->digitVisible()
                && (digits.isEmpty() || digits.last() != watched->counter()))
                digits.append(watched->counter());
            return !editor->all().isEmpty();
        },
        15000));
    EXPECT_EQ(digits, (QList<int>{5, 4, 3, 2, 1}));
    const EditorDouble::Opened opened = editor->all().first();
    const QImage live = grabber.grab(QRect(320, 220, 100, 80));
    EXPECT_EQ(opened.image.convertToFormat(QImage::Format_RGB32),
              live.convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(QFileInfo(opened.path).fileName().left(12), QStringLiteral("Screen Shot "));
    EXPECT_TRUE(qvtest::waitUntil([&] { return captureIsIdle(); }));
}

TEST_F(CaptureWiringTest, BusMethodsDriveTheProgramAndParameterErrorsReachTheCaller)
{
    QDBusConnection client = QDBusConnection::connectToBus(bus.address, QStringLiteral("client"));
    ASSERT_TRUE(client.isConnected());
    const QString service = QStringLiteral("com.quorvella.Quorvella");
    const QString path = QStringLiteral("/com/quorvella/Quorvella");
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return client.interface()->isServiceRegistered(service).value(); }));
    const auto call = [&](const QString &method, const QVariantList &arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, service, method);
        message.setArguments(arguments);
        // The program answers from its main thread, which this test's event loop runs.
        QDBusPendingCall pending = client.asyncCall(message, 20000);
        qvtest::waitUntil([&] { return pending.isFinished(); }, 20000);
        return pending.reply();
    };

    // The interface names the nine commands and the two services of other programs.
    QDBusMessage intro = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
        QStringLiteral("Introspect"));
    QDBusPendingCall introCall = client.asyncCall(intro, 20000);
    qvtest::waitUntil([&] { return introCall.isFinished(); }, 20000);
    const QString xml = introCall.reply().arguments().value(0).toString();
    for (const char *method :
         {"QVScriptShowWindow", "QVScriptHideWindow", "QVScriptCaptureScreenshot",
          "QVScriptCaptureScreencast", "QVScriptCompose", "QVScriptRecordVoiceClip",
          "QVScriptUploadFromClipboard", "QVScriptBookmark", "QVScriptUpload", "shareItems",
          "annotateImage"})
        EXPECT_TRUE(xml.contains(QLatin1String(method))) << method;

    // Parameter errors, as the caller sees them.
    const QDBusMessage noLink = call(QStringLiteral("QVScriptBookmark"));
    EXPECT_EQ(noLink.type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(noLink.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
    EXPECT_EQ(noLink.errorMessage(),
              QStringLiteral("Parameter Error: A Parameter is expected for the verb 'link' (You "
                             "have to specify _url_ you want to upload!)."));
    const QDBusMessage noFiles = call(QStringLiteral("QVScriptUpload"), {QStringList{}});
    EXPECT_EQ(noFiles.type(), QDBusMessage::ErrorMessage);
    EXPECT_TRUE(noFiles.errorMessage().contains(QLatin1String("a valid file or folder")));

    // An unusable link is the user's to see; the caller sees success.
    const QDBusMessage badLink = call(QStringLiteral("QVScriptBookmark"), {QStringLiteral("nope")});
    EXPECT_EQ(badLink.type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return !probe->named(QStringLiteral("MSG_SHOW_NOTIFICATION")).isEmpty(); }));
    EXPECT_EQ(probe->named(QStringLiteral("MSG_SHOW_NOTIFICATION"))
                  .first()
                  ->data()
                  .toMap()
                  .value(QStringLiteral("title")),
              QStringLiteral("Invalid link"));

    // Files reach the upload road as one request with the primary action.
    const QString missing = qvtest::testHome() + QStringLiteral("/gone.png");
    EXPECT_EQ(call(QStringLiteral("QVScriptUpload"), {QStringList{missing}}).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return !probe->named(QStringLiteral("MSG_FILES_RECEIVED")).isEmpty(); }));
    EXPECT_EQ(probe->named(QStringLiteral("MSG_FILES_RECEIVED"))
                  .first()
                  ->data()
                  .toMap()
                  .value(QStringLiteral("files"))
                  .toStringList(),
              QStringList{missing});

    // The screenshot command opens the overlay; Escape cancels it and clears every flag, nothing
    // reaches the editor, and the editor made ready for the capture is closed again.
    EXPECT_EQ(call(QStringLiteral("QVScriptCaptureScreenshot")).type(), QDBusMessage::ReplyMessage);
    ASSERT_NE(waitForOverlay(), nullptr);
    input.move(500, 500);
    input.key(XK_Escape);
    ASSERT_TRUE(qvtest::waitUntil([&] { return captureIsIdle(); }));
    EXPECT_TRUE(input.displayIsFree());
    qvtest::spin(300);
    EXPECT_TRUE(editor->all().isEmpty());
    EXPECT_EQ(editor->closed, 1);
}

// A start asked for a screenshot alone, as main() makes it: the overlay comes before the rest of
// start-up, also in a home whose user never signed in through the program (it holds no
// "firstlaunch").
class CaptureFirstTest : public CaptureWiringTest
{
protected:
    void SetUp() override
    {
        prepare();
        auto &defaults = qv::UserDefaults::standard();
        defaults.removeObject(QStringLiteral("firstlaunch"));
        defaults.synchronize();
    }
};

TEST_F(CaptureFirstTest, TheOverlayIsUpBeforeStartUpAndTheCaptureEndsInTheStartedProgram)
{
    // Starts that show something else, or more than the capture, take the usual order.
    const QList<QStringList> others = {
        {},
        {QStringLiteral("--capture-screencast")},
        {QStringLiteral("--capture-screenshot"), QStringLiteral("--show-window")},
        {QStringLiteral("--capture-screenshot"), QStringLiteral("/tmp/picture.png")},
    };
    for (const QStringList &arguments : others) {
        EXPECT_FALSE(CaptureWiring::openOverlayBeforeStartUp(arguments))
            << arguments.join(' ').toStdString();
        EXPECT_TRUE(ScreenshotManager::shared().overlays().isEmpty());
    }

    // The frozen, dimmed screen is on the display before anything else of the program exists.
    input.move(1, 1);
    const QImage reference = grabber.grabRoot();
    ASSERT_TRUE(CaptureWiring::openOverlayBeforeStartUp({QStringLiteral("--capture-screenshot")}));
    ASSERT_EQ(ScreenshotManager::shared().overlays().size(), 1);
    QPointer<ScreenOverlay> overlay = ScreenshotManager::shared().overlays().first();
    ASSERT_TRUE(overlay && overlay->windowHandle()->isExposed());
    const QImage shown = grabber.grabRoot();
    int dimmed = 0;
    for (const QPoint p :
         {QPoint(310, 210), QPoint(790, 210), QPoint(310, 490), QPoint(790, 490), QPoint(450, 350)})
        dimmed += qGray(shown.pixel(p)) < qGray(reference.pixel(p)) ? 1 : 0;
    EXPECT_GE(dimmed, 4) << "the scene under the overlay is not dimmed";
    EXPECT_FALSE(delegate);

    // Start-up runs with the overlay up; the command takes the overlay as its own.
    startProgram();
    delegate->handleArguments({QStringLiteral("--capture-screenshot")});
    ASSERT_EQ(waitForOverlay(), overlay.data());
    qvtest::spin(300);
    ASSERT_EQ(ScreenshotManager::shared().overlays().size(), 1);
    EXPECT_TRUE(delegate->uiManager()->isScreenshotOverlayActive());

    // The region dragged reaches the editor as with a program that was already running.
    input.drag(QPoint(400, 300), QPoint(560, 410));
    ASSERT_TRUE(waitForEditor(1));
    const EditorDouble::Opened opened = editor->all().first();
    EXPECT_EQ(opened.image.convertToFormat(QImage::Format_RGB32),
              reference.copy(400, 300, 160, 110).convertToFormat(QImage::Format_RGB32));
    EXPECT_DOUBLE_EQ(opened.scale, 1.0);
    EXPECT_TRUE(qvtest::waitUntil([&] { return captureIsIdle(); }));
    EXPECT_TRUE(input.displayIsFree());

    // The program is started in full: scripts reach it on the session bus, a later start hands
    // it its command, and the list window opens.
    QDBusConnection client = QDBusConnection::connectToBus(bus.address, QStringLiteral("first"));
    EXPECT_TRUE(qvtest::waitUntil([&] {
        return client.interface()
            ->isServiceRegistered(QStringLiteral("com.quorvella.Quorvella"))
            .value();
    }));
    EXPECT_EQ(runProgram({QStringLiteral("--show-window")}).exitCode, 0);
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return delegate->uiManager()->components().statusItem->isWindowVisible(); }));
    qvtest::spin(300);
    EXPECT_EQ(editor->all().size(), 1);
}

TEST(ProgramCommandLine, HelpListsTheCommandsAndAMissingValueIsRefusedBeforeAnythingRuns)
{
    const Finished help = runProgram({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    for (const char *option :
         {"--show-window", "--hide-window", "--capture-screenshot", "--capture-screencast",
          "--compose", "--record-voice-clip", "--upload-clipboard", "--link URL", "--file PATH"})
        EXPECT_TRUE(help.out.contains(QLatin1String(option))) << option;
    // A link on its own is answered "Link not uploaded": its line promises no upload.
    QString linkLine;
    for (const QString &line : help.out.split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("--link URL")))
            linkLine = line;
    EXPECT_FALSE(linkLine.contains(QLatin1String("Upload"))) << linkLine.toStdString();
    EXPECT_TRUE(linkLine.contains(QLatin1String("not uploaded"))) << linkLine.toStdString();

    const Finished link = runProgram({QStringLiteral("--link")});
    EXPECT_EQ(link.exitCode, 2);
    EXPECT_TRUE(link.err.contains(QLatin1String(
        "Parameter Error: A Parameter is expected for the verb 'link' (You have to specify "
        "_url_ you want to upload!).")))
        << link.err.toStdString();
}

} // namespace
