// A screen recording end to end under Xvfb, with a private PulseAudio server: the running program
// is signed in against the stand-in web service, a later start `quorvella --capture-screencast`
// asks it for a recording, the whole screen and the default microphone are recorded after the
// countdown, every segment reaches the stand-in while the take goes on, and a click on the
// menu-bar icon ten seconds in saves it: the upload is completed once and the link is on the
// clipboard. A voice clip asked for the same way records the default microphone into an M4A file
// that is uploaded when the icon is clicked.

#include "accountstandin.h"
#include "app/appdelegate.h"
#include "app/programwiring.h"
#include "app/qvuimanager.h"
#include "app/recordingwiring.h"
#include "app/singleinstance.h"
#include "core/appstate.h"
#include "core/datahelper.h"
#include "core/log.h"
#include "core/messagebus.h"
#include "core/notificationnames.h"
#include "library/syncmanager.h"
#include "platform/camera/cameradevices.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/notificationcenter.h"
#include "platform/foundation/userdefaults.h"
#include "platform/media/audiotrackmix.h"
#include "platform/media/fmp4writer.h"
#include "platform/notifications/desktopnotifications.h"
#include "platform/notifications/donotdisturb.h"
#include "platform/notifications/toastpanel.h"
#include "platform/screen/capturesource.h"
#include "platform/screen/inputshape.h"
#include "platform/workspace/workspace.h"
#include "privatebus.h"
#include "privatepulse.h"
#include "programstart.h"
#include "recording/aids/desktopcoverwindow.h"
#include "recording/aids/donotdisturb.h"
#include "recording/aids/recordingwallpaper.h"
#include "recording/aids/speakernotes.h"
#include "recording/controls/controlbar.h"
#include "recording/controls/resolutionhud.h"
#include "recording/controls/screencastoverlay.h"
#include "recording/engine/gifrecorder.h"
#include "recording/engine/microphonecaptureservice.h"
#include "scenelog.h"
#include "smalldisk.h"
#include "standinserver.h"
#include "testsupport.h"
#include "timecode.h"
#include "ui/windownames.h"
#include "upload/streaming/faileduploadswindow.h"
#include "upload/streaming/pendingrecordingstore.h"
#include "uploadstandin.h"
#include "xtestinput.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr double kFps = 30; // the program's default "videoframerate"

// A picture that changes on every frame, so the take has a frame every 1/30 s.
class MovingScene : public QWidget
{
public:
    MovingScene()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(0, 0, 640, 360);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            ++m_tick;
            update();
        });
        m_timer.start(10);
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromHsv((m_tick * 3) % 360, 120, 200));
        p.fillRect((m_tick * 7) % 600, 100 + (m_tick % 150), 40, 40, Qt::black);
    }

private:
    QTimer m_timer;
    int m_tick = 0;
};

// Notes the moment the program shows that it records.
class RecordingWatch : public AppStateObserver
{
public:
    void stateDidChange(const AppStateComponentPtr &state, bool wasAdded) override
    {
        if (wasAdded && dynamic_cast<const RecordingState *>(state.get()) && startedAt.load() < 0)
            startedAt = clock.nsecsElapsed();
    }
    QElapsedTimer clock;
    std::atomic<qint64> startedAt{-1};
};

// A still picture over the whole screen: 40-point squares, each of its own colour, so where a
// frame's pixels came from can be told from their colour.
QColor cellColour(int x, int y)
{
    const int cx = x / 40;
    const int cy = y / 40;
    return QColor((cx * 37) % 200 + 30, (cy * 53) % 200 + 30, ((cx + cy) * 29) % 200 + 30);
}

class Backdrop : public QWidget
{
public:
    Backdrop()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(0, 0, 1920, 1080);
        show();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        for (int y = 0; y < height(); y += 40)
            for (int x = 0; x < width(); x += 40)
                p.fillRect(x, y, 40, 40, cellColour(x, y));
    }
};

// An ordinary window the user can pick.
class Target : public QWidget
{
public:
    Target()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(1200, 160, 400, 260);
        setAutoFillBackground(true);
        setPalette(QPalette(QColor(20, 120, 60)));
        show();
    }
};

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

// The notices the program shows, each as "title | message" (its own panel: no notification
// service answers here). Main thread.
class NoticeWatch : public QObject
{
public:
    NoticeWatch() { qApp->installEventFilter(this); }
    ~NoticeWatch() override { qApp->removeEventFilter(this); }
    NoticeWatch(const NoticeWatch &) = delete;
    NoticeWatch &operator=(const NoticeWatch &) = delete;

    int withMessage(const QString &message) const
    {
        int n = 0;
        for (const QString &notice : shown)
            n += notice.endsWith(QStringLiteral(" | ") + message) ? 1 : 0;
        return n;
    }
    QStringList shown;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            if (auto *panel = qobject_cast<qv::ToastPanel *>(watched))
                shown << panel->title() + QStringLiteral(" | ") + panel->body();
        return false;
    }
};

const QString kLinkCopied = QStringLiteral("Link copied to clipboard (use Ctrl+V to paste)");

class RecordingEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        runtime = qvtest::usePrivateRuntime(QStringLiteral("run"));

        // A sound server of this run's own, with a silent output and a silent input.
        pulse.setProgram(QStringLiteral("pulseaudio"));
        pulse.setArguments(
            {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
             QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
             QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix"),
             QStringLiteral("-L"), QStringLiteral("module-null-sink sink_name=test_sink"),
             QStringLiteral("-L"), QStringLiteral("module-null-source source_name=test_src"),
             QStringLiteral("-L"), QStringLiteral("module-always-sink")});
        pulse.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        pulse.start();
        ASSERT_TRUE(pulse.waitForStarted(10000));
        ASSERT_TRUE(qvtest::waitUntil(
            [&] { return QFile::exists(runtime + QStringLiteral("/pulse/native")); }, 20000));

        ASSERT_TRUE(server.start());
        accounts = qvstandin::AccountStandin::install(server, QStringLiteral("rec-client-id"),
                                                      QStringLiteral("rec-client-secret"));
        uploads = qvstandin::UploadStandin::install(server);
        qvtest::prepareProgramStart(server.origin().toUtf8());
        qvtest::signInFromEarlierStart(server, *accounts, QStringLiteral("recording-e2e-token"),
                                       true);
        qv::Workspace::setOpener([](const QUrl &) { return true; });
    }

    void TearDown() override
    {
        delegate.reset();
        // The take this test kept would otherwise go on recording after the program has gone.
        recorder.reset();
        server.stop();
        if (pulse.state() != QProcess::NotRunning) {
            pulse.terminate();
            pulse.waitForFinished(10000);
        }
    }

    void startProgram()
    {
        ASSERT_TRUE(instance.listen());
        AppDelegate::Options options = qvtest::programOptions();
        // The program's own recording wiring; the test keeps a handle on the recorder it builds
        // to read the capture time of the take's first frame.
        options.components.makeScreencast = [this](int type) {
            auto services = RecordingWiring::services();
            if (speechHeard)
                services.hasDetectedSpeech = [] { return true; };
            // The click-highlight program beside the real program, where it looks for it.
            services.clickTrackerPath = QStringLiteral(QV_CLICK_TRACKER);
            services.setupRecorder = [this](RecorderSetupRequest request) {
                request.seams.writeSegmentFile
                    = [written = written](const QString &path, const QByteArray &bytes,
                                          QString *error) {
                          return writeSegment(*written, path, bytes, error);
                      };
                RecorderSetupResult result = setupScreenRecorder(request);
                // The set-up runs on its own queue; what it built is noted on the main thread,
                // before the controller hears of it.
                std::shared_ptr<ScreenStreamCaptureRecorder> built = result.recorder
                    ? std::dynamic_pointer_cast<ScreenStreamCaptureRecorder>(
                        result.recorder->recorder())
                    : nullptr;
                qv::DispatchQueue::main().async([this, built, made = bool(result.recorder)] {
                    ++setups;
                    if (made)
                        recorder = built;
                });
                return result;
            };
            return RecordingWiring::makeScreencast(type, services);
        };
        options.exit = [this] { ++exits; };
        delegate = qvtest::startProgram(options, &instance);
    }

    static void runLaterStart(const QStringList &arguments)
    {
        qvtest::runLaterStart(QStringLiteral(QV_PROGRAM), arguments);
    }

    // The recording window's parts on screen now, if any.
    template<typename T>
    static T *visible()
    {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
                return t;
        return nullptr;
    }

    void click(qvtest::XTestInput &input, QPoint at)
    {
        input.move(at);
        input.button(true);
        input.button(false);
    }

    // Opens a menu with a bar button and clicks the item with the title (or, for an empty title,
    // the item carrying `data`).
    void chooseFromBarMenu(qvtest::XTestInput &input, const QString &button,
                           std::function<QMenu *(ControlBar *)> menuOf, const QString &title,
                           const QString &data = QString())
    {
        pressBarButton(input, button);
        QMenu *menu = nullptr;
        ASSERT_TRUE(qvtest::waitUntil([&] {
            ControlBar *bar = visible<ControlBar>();
            menu = bar ? menuOf(bar) : nullptr;
            return menu && menu->isVisible();
        })) << button.toStdString();
        QAction *chosen = nullptr;
        for (QAction *action : menu->actions())
            if (title.isEmpty() ? action->data().toString() == data : action->text() == title)
                chosen = action;
        ASSERT_NE(chosen, nullptr) << title.toStdString() << data.toStdString();
        qvtest::spin(200);
        click(input, menu->mapToGlobal(menu->actionGeometry(chosen).center()));
        ASSERT_TRUE(qvtest::waitUntil([&] { return !menu->isVisible(); }));
    }

    // Presses one of the control bar's buttons once it is on screen and can be pressed (or,
    // with press false, only waits until it can be).
    void pressBarButton(qvtest::XTestInput &input, const QString &name, bool press = true)
    {
        QAbstractButton *button = nullptr;
        bool hovered = false;
        ASSERT_TRUE(qvtest::waitUntil(
            [&] {
                ControlBar *bar = visible<ControlBar>();
                button = bar ? bar->button(name) : nullptr;
                if (bar && button && button->isHidden() && !hovered && bar->windowOpacity() > 0) {
                    // While recording the panel shows its other buttons when the pointer
                    // comes in.
                    input.move(bar->mapToGlobal(QPoint(-40, 20)));
                    qvtest::spin(150);
                    input.move(bar->mapToGlobal(QPoint(bar->width() / 2, 20)));
                    hovered = true;
                }
                // The panel at rest, the button inside the part of the window that takes the
                // pointer.
                return button && button->isVisible() && button->isEnabled()
                    && bar->windowOpacity() > 0 && !bar->isAnimating()
                    && bar->inputRegion().contains(
                        bar->mapFromGlobal(button->mapToGlobal(button->rect().center())));
            },
            20000))
            << name.toStdString();
        if (!press)
            return;
        qvtest::spin(100);
        click(input, button->mapToGlobal(button->rect().center()));
    }

    // The overlay is up: a click without a drag chooses the whole screen, then Record.
    void recordWholeScreen(qvtest::XTestInput &input)
    {
        ASSERT_TRUE(
            qvtest::waitUntil([] { return visible<ScreencastOverlay>() != nullptr; }, 20000));
        qvtest::spin(200);
        click(input, QPoint(1500, 900));
        ASSERT_TRUE(qvtest::waitUntil([] {
            auto *overlay = visible<ScreencastOverlay>();
            return overlay && overlay->recordingRect() == QRectF(0, 0, 1920, 1080);
        }));
        pressBarButton(input, QStringLiteral("record"));
    }

    // The overlay is up: a drag chooses `region`, then Record.
    void recordRegion(qvtest::XTestInput &input, const QRect &region)
    {
        ASSERT_TRUE(
            qvtest::waitUntil([] { return visible<ScreencastOverlay>() != nullptr; }, 20000));
        ScreencastOverlay *overlay = visible<ScreencastOverlay>();
        qvtest::spin(200);
        input.drag(region.topLeft(), region.topLeft() + QPoint(region.width(), region.height()));
        ASSERT_TRUE(qvtest::waitUntil([&] { return overlay->recordingRect() == QRectF(region); }));
        pressBarButton(input, QStringLiteral("record"));
    }

    // The question box with this title on screen now, if any.
    static QMessageBox *shownQuestion(const QString &title)
    {
        QMessageBox *box = nullptr;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible() && b->text() == title
                && b->windowHandle() && b->windowHandle()->isExposed())
                box = b;
        return box;
    }
    // The bar's question with this title once it is on screen and can be answered, or null.
    static QMessageBox *question(const QString &title, int timeoutMs = 20000)
    {
        QMessageBox *box = nullptr;
        qvtest::waitUntil(
            [&] {
                box = shownQuestion(title);
                return box != nullptr;
            },
            timeoutMs);
        return box;
    }

    // Presses the question's button with this text as the user would.
    void answer(qvtest::XTestInput &input, QMessageBox *box, const QString &text)
    {
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *b : box->buttons())
            if (b->text() == text)
                chosen = b;
        ASSERT_NE(chosen, nullptr) << text.toStdString();
        QPointer<QMessageBox> shown(box);
        qvtest::spin(200);
        click(input, chosen->mapToGlobal(chosen->rect().center()));
        ASSERT_TRUE(qvtest::waitUntil([&] { return !shown || !shown->isVisible(); }))
            << text.toStdString();
    }

    // The recording's lines of the program's log, the last `count` of them (for failures).
    static std::string recordingLog(int count = 40)
    {
        Logger::flush();
        const auto text = Logger::readLogs();
        if (!text)
            return {};
        QStringList lines = text->split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        lines = lines.mid(std::max<qsizetype>(0, lines.size() - count));
        return lines.join(QLatin1Char('\n')).toStdString();
    }

    // The upload's link (its code) reaches the clipboard, and one notice says so.
    static void expectLinkCopiedOnce(const NoticeWatch &notices, const QString &code)
    {
        EXPECT_TRUE(qvtest::waitUntil(
            [&] { return QGuiApplication::clipboard()->text().contains(code); }, 20000))
            << recordingLog();
        qvtest::spin(1500);
        EXPECT_EQ(notices.withMessage(kLinkCopied), 1)
            << notices.shown.join(QStringLiteral("; ")).toStdString();
    }

    // The segment files as the recorder wrote them: the recorder's own, as its seam writes
    // them until the take's end is written, which may come after the test (a take still
    // finishing when it failed).
    struct Written
    {
        std::mutex mutex;
        QMap<int, QByteArray> segments; // by chunk index
        QSet<QString> folders; // the folders the segments were written to
    };

    // Writes a segment file as the recorder asks and keeps the bytes (the upload road removes
    // the recording folder once the upload is complete).
    static bool writeSegment(Written &written, const QString &path, const QByteArray &bytes,
                             QString *error)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(bytes) != bytes.size() || !file.flush()) {
            *error = file.errorString();
            return false;
        }
        const QString name = QFileInfo(path).fileName();
        const int index
            = name.startsWith(QLatin1String("fileSequence")) ? name.mid(12).chopped(4).toInt() : 0;
        std::lock_guard lock(written.mutex);
        written.segments[index] = bytes;
        written.folders.insert(QFileInfo(path).absolutePath());
        return true;
    }

    // The take's stored segments, joined and decoded (see qvtest::decodeSegments).
    QString decodeTake(const QString &code, const QString &name, const QStringList &options,
                       const QString &pattern, QString *joined = nullptr)
    {
        return qvtest::decodeSegments(uploads->storedSegments(code).values(), name, options,
                                      pattern, joined);
    }

    // Waits until the stand-in has completed the one streamed take.
    bool waitForTheStreamedTake()
    {
        return qvtest::waitUntil(
            [&] {
                const auto codes = uploads->streamCodes();
                return codes.size() == 1 && uploads->streamCompletions(codes.first()) >= 1;
            },
            60000);
    }

    QString runtime;
    QProcess pulse;
    qvstandin::StandinServer server;
    std::shared_ptr<qvstandin::AccountStandin> accounts;
    std::shared_ptr<qvstandin::UploadStandin> uploads;
    SingleInstance instance;
    std::unique_ptr<AppDelegate> delegate;
    std::shared_ptr<ScreenStreamCaptureRecorder> recorder; // set on the main thread
    int setups = 0; // recorders built (main thread)
    // The take counts as spoken into: the silent-microphone question (after ten seconds without
    // speech) stays away from a test about something else, however slow the machine.
    bool speechHeard = false;
    std::atomic<int> exits{0}; // the program asked to exit
    std::shared_ptr<Written> written = std::make_shared<Written>();
};

TEST_F(RecordingEndToEndTest, ATenSecondTakeStreamsEverySegmentAndPutsItsLinkOnTheClipboard)
{
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    MovingScene scene;
    auto watch = std::make_shared<RecordingWatch>();
    watch->clock.start();
    AppStateManager::shared().addObserver(watch);
    // The program hears the user speak, so a take that runs on past ten seconds is not held by
    // the question whether they are.
    speechHeard = true;
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    QGuiApplication::clipboard()->clear();

    // `quorvella --capture-screencast`: the whole screen, Record, the countdown, the recording.
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    runLaterStart({QStringLiteral("--capture-screencast")});
    recordWholeScreen(input);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(qvtest::waitUntil([&] { return watch->startedAt.load() >= 0; }, 30000));
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder && recorder->firstSampleTime() != 0; }));
    // With no microphone chosen, the take records the sound server's default input.
    ASSERT_TRUE(recorder->audioSettings().has_value());
    EXPECT_EQ(recorder->audioSettings()->audioDevice.value_or(QString()),
              QStringLiteral("test_src"));

    // The segments reach the stand-in while the take runs: the header, and the first media
    // segment, which closes four seconds in (later on a machine too busy for the encoder to
    // keep up with the screen, whose frames then wait for it: the take runs on until then).
    const int64_t stopAt = recorder->firstSampleTime() + int64_t(10e9);
    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->streamCodes().size() == 1; }, 30000));
    const QString code = uploads->streamCodes().first();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            const QMap<int, QByteArray> stored = uploads->storedSegments(code);
            return stored.contains(0) && stored.contains(1);
        },
        60000))
        << "the first media segment did not reach the stand-in while the take ran";
    EXPECT_EQ(recorder->lastSampleTime(), 0) << "the take ended before it was stopped";
    // Ten seconds after the first frame was captured, or then, the user clicks the menu-bar
    // icon.
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return qv::monotonicNanos() >= stopAt - 30'000'000; }, 20000));
    while (qv::monotonicNanos() < stopAt) { }
    EXPECT_EQ(delegate->uiManager()->getCurrentUI(true), nullptr);
    ASSERT_EQ(uploads->streamCodes().size(), 1);

    // The link reaches the clipboard and the stream is completed (when that is seen on the
    // capture clock, the take has ended).
    int64_t completedSeenAt = 0;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            if (uploads->streamCompletions(code) < 1
                || !QGuiApplication::clipboard()->text().contains(code))
                return false;
            completedSeenAt = qv::monotonicNanos();
            return true;
        },
        60000))
        << "no link on the clipboard or no completed stream a minute after the stop";
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QLatin1String("http")));

    // Completed once, with every segment byte for byte as the recorder wrote it.
    qvtest::spin(1500);
    EXPECT_EQ(uploads->streamCompletions(code), 1);
    const QMap<int, QByteArray> stored = uploads->storedSegments(code);
    ASSERT_GE(stored.size(), 3);
    std::lock_guard lock(written->mutex);
    ASSERT_EQ(stored.keys(), written->segments.keys());
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        EXPECT_EQ(it.value(), written->segments.value(it.key())) << "segment " << it.key();
        EXPECT_EQ(uploads->segmentStoreCount(code, it.key()), 1) << "segment " << it.key();
    }

    // The take was recorded into its pending record, which is removed once the service has
    // the whole recording.
    ASSERT_EQ(written->folders.size(), 1);
    const QString folder = *written->folders.begin();
    const QString pendingRoot = PendingRecordingStore::defaultRootFolder() + QLatin1Char('/');
    EXPECT_TRUE(folder.startsWith(pendingRoot)) << folder.toStdString();
    const QString record
        = pendingRoot + folder.mid(pendingRoot.size()).section(QLatin1Char('/'), 0, 0);
    EXPECT_TRUE(qvtest::waitUntil([&] { return !QFileInfo::exists(record); }, 20000));

    // The segments joined play for as long as the take ran (ten seconds, more where the first
    // segment came late), to a frame.
    const QString joined = qvtest::testHome() + QStringLiteral("/joined.mp4");
    QFile out(joined);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    QByteArray whole;
    for (const QByteArray &bytes : stored)
        whole += bytes;
    out.write(whole);
    out.close();

    // The library's cache keeps the whole take (the header and every segment as the service has
    // them), not the header alone, and it plays for as long as the take ran.
    const QDir cacheEntry
        = QFileInfo(QVSyncManager::entryPath(QStringLiteral("take"), code, QStringLiteral("mp4")))
              .absoluteDir();
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return !cacheEntry.entryList(QDir::Files).isEmpty(); }, 20000))
        << "no copy of the take in the library's cache";
    const QFileInfoList copies = cacheEntry.entryInfoList(QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    QFile copy(copies.first().filePath());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.size(), whole.size()) << "the cached copy is not the whole take";
    EXPECT_TRUE(copy.readAll() == whole) << "the cached copy is not the take as streamed";
    copy.close();
    QProcess cachedProbe;
    cachedProbe.start(QStringLiteral("ffprobe"),
                      {QStringLiteral("-v"), QStringLiteral("error"),
                       QStringLiteral("-show_entries"), QStringLiteral("format=duration"),
                       QStringLiteral("-of"), QStringLiteral("csv=p=0"), copy.fileName()});
    ASSERT_TRUE(cachedProbe.waitForFinished(60000));
    const double cachedDuration = cachedProbe.readAllStandardOutput().trimmed().toDouble();

    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"),
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                   QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                   QStringLiteral("packet=pts_time,duration_time"), QStringLiteral("-of"),
                   QStringLiteral("csv=p=0"), joined});
    ASSERT_TRUE(ffprobe.waitForFinished(60000));
    EXPECT_EQ(QString::fromUtf8(ffprobe.readAllStandardError()).trimmed(), QString());
    std::vector<std::pair<double, double>> frames; // pts, duration
    for (const QByteArray &line : ffprobe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() >= 2)
            frames.emplace_back(fields[0].toDouble(), fields[1].toDouble());
    }
    std::sort(frames.begin(), frames.end());
    ASSERT_GT(frames.size(), 50u); // a real video even on a busy machine
    // The last frame shows for its own duration, or one frame when the file gives none.
    const double lastDuration = frames.back().second > 0 ? frames.back().second : 1.0 / kFps;
    const double played = frames.back().first + lastDuration - frames.front().first;
    // One frame: 1/30 s, or the last frame's own interval when a busy machine dropped the
    // frame before the stop (the take then ends with the frame before).
    const double lastInterval = frames.back().first - frames[frames.size() - 2].first;
    QStringList tail;
    for (size_t i = frames.size() > 8 ? frames.size() - 8 : 0; i < frames.size(); ++i)
        tail << QString::number(frames[i].first, 'f', 4) + QLatin1Char('+')
                + QString::number(frames[i].second, 'f', 4);
    // (1 ms for the rounding of times to the file's time scale.) A machine too busy for the
    // encoder drops frames it cannot take ("not ready"); when those were the last ones before
    // the stop, the take ends that much earlier.
    const double dropped = double(recorder->framesNotReady()) / kFps;
    // The take ends where the stop was taken on the capture clock: the click lands at ten
    // seconds, and the program takes the stop a moment later (more on a busy machine), before its
    // last segment can complete the stream.
    const double took = double(recorder->lastSampleTime() - recorder->firstSampleTime()) / 1e9;
    EXPECT_GE(took, 10.0);
    EXPECT_LE(recorder->lastSampleTime(), completedSeenAt)
        << "the take ran on after its stream was completed";
    // No frame starts after the stop; the last one shows for one frame, or for its own
    // interval when the capture was late with it.
    EXPECT_LE(frames.back().first - frames.front().first, took + 0.001)
        << "stop at " << took << " s, last frames " << tail.join(' ').toStdString();
    EXPECT_LE(played - took, std::max(1.0 / kFps, lastInterval) + 0.001)
        << "played " << played << " s, stop at " << took << " s, last frames "
        << tail.join(' ').toStdString();
    EXPECT_LE(took - played, std::max(1.0 / kFps, lastInterval) + dropped + 0.001)
        << "played " << played << " s, stop at " << took << " s, frames not ready "
        << recorder->framesNotReady() << ", last frames " << tail.join(' ').toStdString();
    EXPECT_GE(cachedDuration, played - 1.0 / kFps)
        << "the cached copy plays " << cachedDuration << " s of a take of " << played << " s";
    // Once the take is over, the program gives back the memory it held for it.
    EXPECT_TRUE(qvtest::waitUntil(
        [] {
            Logger::flush();
            const auto text = Logger::readLogs();
            return text && text->contains(QStringLiteral("Idle after a recording: resident"));
        },
        15000))
        << recordingLog();
    AppStateManager::shared().removeObserver(watch);
}

// Uploads that complete late still put their link on the clipboard, with one notice: a take
// whose service answered its first request only after the take was stopped, and a take the disk
// stopped (its part uploaded while the user is still asked to press Okay).
TEST_F(RecordingEndToEndTest, AStreamedTakeTheServiceAnsweredLateCopiesItsLinkOnce)
{
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    // The service makes the take's upload only seconds after the take was stopped.
    server.fail(qvstandin::Failure::delay(
        QStringLiteral("/api/v3/streaming_uploader/create-streaming-upload"), 12000));
    MovingScene scene;
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    QGuiApplication::clipboard()->clear();
    NoticeWatch notices;
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    runLaterStart({QStringLiteral("--capture-screencast")});
    recordRegion(input, QRect(100, 60, 320, 200));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return recorder && recorder->firstSampleTime() != 0; }, 30000));
    qvtest::spin(2500);
    pressBarButton(input, QStringLiteral("finish"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder->lastSampleTime() != 0; }));
    ASSERT_TRUE(waitForTheStreamedTake()) << recordingLog();
    const QString code = uploads->streamCodes().first();
    expectLinkCopiedOnce(notices, code);
}

TEST_F(RecordingEndToEndTest, AStreamedTakeTheDiskStoppedCopiesItsLinkOnce)
{
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    // The take is recorded onto a small disk of its own.
    qvtest::SmallDisk disk(PendingRecordingStore::defaultRootFolder(), 32 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    MovingScene scene;
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    QGuiApplication::clipboard()->clear();
    NoticeWatch notices;
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    runLaterStart({QStringLiteral("--capture-screencast")});
    recordRegion(input, QRect(100, 60, 320, 200));
    if (HasFatalFailure())
        return;
    // The first media segment is up; then the disk fills.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            const auto codes = uploads->streamCodes();
            return codes.size() == 1 && uploads->storedSegments(codes.first()).contains(1);
        },
        60000))
        << recordingLog();
    const QString code = uploads->streamCodes().first();
    // The program asks with a modal question, in a loop of its own: the user's side runs on a
    // timer there. The user reads it until the take's upload has completed, then presses Okay.
    bool asked = false;
    bool linkWhileAsked = false;
    QElapsedTimer reading;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (!box || !box->isVisible() || box->text() != QLatin1String("Recording Stopped"))
                continue;
            if (!asked)
                reading.start();
            asked = true;
            const bool done = uploads->streamCompletions(code) >= 1
                && QGuiApplication::clipboard()->text().contains(code);
            linkWhileAsked = linkWhileAsked || done;
            if (done || reading.elapsed() > 60000 * qvtest::slowMachineFactor())
                for (QAbstractButton *b : box->buttons())
                    if (b->text() == QLatin1String("Ok"))
                        b->click();
        }
    });
    user.start(100);
    disk.fill();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            return asked && !question(QStringLiteral("Recording Stopped"), 0)
                && uploads->streamCompletions(code) >= 1;
        },
        120000))
        << recordingLog();
    user.stop();
    EXPECT_TRUE(linkWhileAsked) << "the upload completed without its link";
    expectLinkCopiedOnce(notices, code);
}

// The service refuses the completion of a take three times: the same stream is asked again
// until it completes, its segments each sent once, and the link is copied once.
TEST_F(RecordingEndToEndTest, ATakeWhoseCompletionFailsCompletesTheSameStreamLater)
{
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    server.fail(qvstandin::Failure::answer(
                    QStringLiteral("/api/v3/streaming_uploader/complete-streaming-upload"), 500)
                    .repeat(3));
    MovingScene scene;
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    QGuiApplication::clipboard()->clear();
    NoticeWatch notices;
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    runLaterStart({QStringLiteral("--capture-screencast")});
    recordRegion(input, QRect(100, 60, 320, 200));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return recorder && recorder->firstSampleTime() != 0; }, 30000));
    qvtest::spin(5000);
    pressBarButton(input, QStringLiteral("finish"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder->lastSampleTime() != 0; }));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            const auto codes = uploads->streamCodes();
            return !codes.isEmpty() && uploads->streamCompletions(codes.last()) >= 1;
        },
        120000))
        << recordingLog();
    ASSERT_EQ(uploads->streamCodes().size(), 1) << "the take was sent again as a new stream";
    const QString code = uploads->streamCodes().first();
    EXPECT_EQ(
        server.requestCount(QStringLiteral("/api/v3/streaming_uploader/complete-streaming-upload")),
        4);
    const QMap<int, QByteArray> stored = uploads->storedSegments(code);
    ASSERT_GE(stored.size(), 2);
    for (auto it = stored.begin(); it != stored.end(); ++it)
        EXPECT_EQ(uploads->segmentStoreCount(code, it.key()), 1) << "segment " << it.key();
    expectLinkCopiedOnce(notices, code);
}

// The service fails every streaming call from seven seconds into a take, and the user presses
// Finish eight seconds later: the program goes on running, no link is copied for a stream that
// can never complete, the take waits once in Failed Uploads and one notice names it and says so.
TEST_F(RecordingEndToEndTest, ATakeWhoseStreamFailsWaitsInFailedUploadsAndIsToldOnce)
{
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    MovingScene scene;
    speechHeard = true; // a take of fifteen seconds, not held by the silent-microphone question
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    QGuiApplication::clipboard()->clear();
    NoticeWatch notices;
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    runLaterStart({QStringLiteral("--capture-screencast")});
    recordRegion(input, QRect(100, 60, 320, 200));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return recorder && recorder->firstSampleTime() != 0; }, 30000));
    const auto since = [&] { return qv::monotonicNanos() - recorder->firstSampleTime(); };
    ASSERT_TRUE(qvtest::waitUntil([&] { return since() > int64_t(7e9); }, 30000));
    ASSERT_EQ(uploads->streamCodes().size(), 1);
    const QString code = uploads->streamCodes().first();
    server.fail(
        qvstandin::Failure::answer(QStringLiteral("/api/v3/streaming_uploader/*"), 500).repeat(-1));
    ASSERT_TRUE(qvtest::waitUntil([&] { return since() > int64_t(15e9); }, 30000));
    pressBarButton(input, QStringLiteral("finish"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder->lastSampleTime() != 0; }, 30000))
        << recordingLog();

    // The take is listed once in the window, which comes forward.
    const auto failedTakes = [] {
        QStringList ids;
        for (const PendingRecording &record : PendingRecordingStore::shared()->allRecords())
            if (record.manifest && !record.manifest->singleFile
                && record.manifest->state == PendingRecordingState::failed)
                ids << record.id;
        return ids;
    };
    FailedUploadsWindow *window = nullptr;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *shown = qobject_cast<FailedUploadsWindow *>(w);
                    shown && shown->isVisible())
                    window = shown;
            return window && failedTakes().size() == 1 && window->rowFor(failedTakes().first());
        },
        120000))
        << recordingLog();
    EXPECT_EQ(
        window->findChildren<QWidget *>(QRegularExpression(QStringLiteral("^failedUploadRow:")))
            .size(),
        1);
    qvtest::spin(3000);
    EXPECT_EQ(uploads->streamCompletions(code), 0);
    EXPECT_FALSE(QGuiApplication::clipboard()->text().contains(code));
    EXPECT_EQ(notices.withMessage(kLinkCopied), 0)
        << notices.shown.join(QStringLiteral("; ")).toStdString();
    const QStringList told = notices.shown.filter(QStringLiteral("Failed Uploads"));
    ASSERT_EQ(told.size(), 1) << notices.shown.join(QStringLiteral("; ")).toStdString() << "\n"
                              << recordingLog(200);
    EXPECT_TRUE(told.first().contains(QStringLiteral("Screen Recording")))
        << told.first().toStdString();

    // The service answers again: the window's Upload sends the kept take, which completes.
    server.clearFailures();
    const QString id = failedTakes().first();
    auto *upload = window->rowFor(id)->findChild<QPushButton *>(QStringLiteral("upload"));
    ASSERT_NE(upload, nullptr);
    upload->click();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            const auto codes = uploads->streamCodes();
            return codes.size() == 2 && uploads->streamCompletions(codes.last()) == 1;
        },
        120000))
        << recordingLog();
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return !QFileInfo::exists(PendingRecordingStore::shared()->recordFolder(id)); },
        20000));
}

// The disk fills before the take's first picture is written: the user is told that nothing was
// kept, the stream that holds only the header is cancelled rather than completed, and no link
// is copied.
TEST_F(RecordingEndToEndTest, ATakeTheDiskStoppedBeforeItsFirstPictureIsNeitherCompletedNorLinked)
{
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    qvtest::SmallDisk disk(PendingRecordingStore::defaultRootFolder(), 32 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here";
    MovingScene scene;
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    QGuiApplication::clipboard()->clear();
    NoticeWatch notices;
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    runLaterStart({QStringLiteral("--capture-screencast")});
    recordRegion(input, QRect(100, 60, 320, 200));
    if (HasFatalFailure())
        return;
    // The header is written; the disk fills before the first media segment closes.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            std::lock_guard lock(written->mutex);
            return written->segments.contains(0);
        },
        30000))
        << recordingLog();
    disk.fill();
    {
        std::lock_guard lock(written->mutex);
        ASSERT_FALSE(written->segments.contains(1)) << "the first picture was written first";
    }
    QMessageBox *box = question(QStringLiteral("Recording Stopped"), 60000);
    ASSERT_NE(box, nullptr) << recordingLog();
    EXPECT_EQ(box->informativeText(),
              QString::fromUtf8(ScreenStreamCaptureRecorder::kLowDiskNothingKeptText));
    answer(input, box, QStringLiteral("Ok"));
    if (HasFatalFailure())
        return;
    ASSERT_EQ(uploads->streamCodes().size(), 1);
    const QString code = uploads->streamCodes().first();
    EXPECT_TRUE(qvtest::waitUntil(
        [&] {
            return server.requestCount(
                       QStringLiteral("/api/v3/streaming_uploader/cancel-streaming-upload"))
                >= 1;
        },
        30000))
        << recordingLog();
    qvtest::spin(3000);
    EXPECT_EQ(uploads->streamCompletions(code), 0);
    EXPECT_FALSE(QGuiApplication::clipboard()->text().contains(code));
    EXPECT_EQ(notices.withMessage(kLinkCopied), 0)
        << notices.shown.join(QStringLiteral("; ")).toStdString();
}

// A single-file take the program was killed in the middle of (its file ends in half a fragment)
// is kept by the next start and listed in Failed Uploads; uploaded from there, its whole
// fragments reach the service byte for byte and its link is copied, with one notice.
TEST_F(RecordingEndToEndTest, ASingleFileTakeRecoveredAfterAKillCopiesItsLinkOnce)
{
    const QString root = PendingRecordingStore::defaultRootFolder();
    const QString id = QStringLiteral("7D3E1F20-5A4B-4C6D-8E9F-0A1B2C3D4E5F");
    const QString folder = root + QLatin1Char('/') + id;
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString take = folder + QStringLiteral("/Screen Recording.mp4");
    QByteArray made;
    ASSERT_EQ(
        qvtest::runProgram({QStringLiteral("ffmpeg"), QStringLiteral("-v"), QStringLiteral("error"),
                            QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                            QStringLiteral("testsrc=size=320x200:rate=30"), QStringLiteral("-t"),
                            QStringLiteral("6"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                            QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                            QStringLiteral("-g"), QStringLiteral("30"), QStringLiteral("-movflags"),
                            QStringLiteral("frag_keyframe+empty_moov+default_base_moof"), take},
                           &made),
        0);
    // Killed while it wrote its last fragment.
    QFile file(take);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray whole = file.readAll();
    ASSERT_TRUE(file.resize(whole.size() - 2000));
    file.close();
    const QByteArray kept = whole.left(qv::wholeFragmentsLength(take));
    ASSERT_GT(kept.size(), 0);
    PendingRecordingManifest m;
    m.id = id;
    m.recordingName = QStringLiteral("Screen Recording");
    m.recordingType = QStringLiteral("video");
    m.uploadAction = 1; // the default: the share link is copied
    m.createdAt = QDateTime::currentDateTimeUtc();
    m.singleFile = QStringLiteral("Screen Recording.mp4");
    m.uploadType = 5;
    m.captureComplete = false;
    PendingRecordingStore(root).writeManifest(m, folder);

    // The start's pass over failed uploads runs, as it does outside tests.
    qunsetenv("QUORVELLA_UNDER_TEST");
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    QGuiApplication::clipboard()->clear();
    NoticeWatch notices;
    // The start lists it in Failed Uploads; the user uploads it from there.
    QAbstractButton *upload = nullptr;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (QWidget *row = w->isVisible()
                        ? w->findChild<QWidget *>(QStringLiteral("failedUploadRow:") + id)
                        : nullptr)
                    upload = row->findChild<QAbstractButton *>(QStringLiteral("upload"));
            return upload && upload->isVisible() && upload->isEnabled();
        },
        30000))
        << recordingLog() << [&] {
               std::string out;
               for (QWidget *w : QApplication::topLevelWidgets())
                   if (w->isVisible())
                       out += std::string(w->metaObject()->className()) + " "
                           + w->windowTitle().toStdString() + "; ";
               const auto items = PendingRecordingStore::shared()->listFailedItems(std::nullopt);
               out += " items " + std::to_string(items.size());
               const auto r = PendingRecordingStore::shared()->loadRecord(folder, id);
               out += r
                   ? " record " + r->replayability.unrecoverableReason.value_or("ok").toStdString()
                   : " no record";
               return out;
           }();
    upload->click();
    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->completedItems().size() == 1; }, 60000))
        << recordingLog();
    const QString code = uploads->completedItems().first();
    EXPECT_EQ(uploads->storedFile(code), kept);
    expectLinkCopiedOnce(notices, code);
}

// A ten-minute single-file take with both sounds, cut by a kill before its mix: the next start
// mixes it while the program goes on answering. The test holds the start's pass where it is about
// to mix, on its worker, and a later start hands its command over (through the hand-over socket,
// answered on the main thread) while it is held: the take still unmixed, no mix begun. Let go, the
// mix ends and the take is listed with its sounds mixed. However fast the machine, the answer
// comes while the mix waits.
TEST_F(RecordingEndToEndTest, AStartMixingALongCutTakeAnswersALaterStartMeanwhile)
{
    const QString root = PendingRecordingStore::defaultRootFolder();
    const QString id = QStringLiteral("2B6C0D1E-3F40-4A5B-8C6D-7E8F90A1B2C3");
    const QString folder = root + QLatin1Char('/') + id;
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString take = folder + QStringLiteral("/Screen Recording.mp4");
    QByteArray made;
    // Half a minute of take: the mix is held below for as long as the check needs, so its length
    // stands for any.
    ASSERT_EQ(qvtest::runProgram({QStringLiteral("ffmpeg"),
                                  QStringLiteral("-v"),
                                  QStringLiteral("error"),
                                  QStringLiteral("-f"),
                                  QStringLiteral("lavfi"),
                                  QStringLiteral("-i"),
                                  QStringLiteral("testsrc=size=64x48:rate=5"),
                                  QStringLiteral("-f"),
                                  QStringLiteral("lavfi"),
                                  QStringLiteral("-i"),
                                  QStringLiteral("sine=frequency=440:sample_rate=48000"),
                                  QStringLiteral("-f"),
                                  QStringLiteral("lavfi"),
                                  QStringLiteral("-i"),
                                  QStringLiteral("sine=frequency=660:sample_rate=48000"),
                                  QStringLiteral("-map"),
                                  QStringLiteral("0:v"),
                                  QStringLiteral("-map"),
                                  QStringLiteral("1:a"),
                                  QStringLiteral("-map"),
                                  QStringLiteral("2:a"),
                                  QStringLiteral("-t"),
                                  QStringLiteral("30"),
                                  QStringLiteral("-c:v"),
                                  QStringLiteral("libx264"),
                                  QStringLiteral("-preset"),
                                  QStringLiteral("ultrafast"),
                                  QStringLiteral("-g"),
                                  QStringLiteral("50"),
                                  QStringLiteral("-c:a"),
                                  QStringLiteral("aac"),
                                  QStringLiteral("-movflags"),
                                  QStringLiteral("frag_keyframe+empty_moov+default_base_moof"),
                                  take},
                                 &made),
              0);
    // Killed while it wrote its last fragment, before the mix after Stop.
    QFile file(take);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(file.size() - 2000));
    file.close();
    ASSERT_EQ(qv::soundTrackCount(take), 2);
    PendingRecordingManifest m;
    m.id = id;
    m.recordingName = QStringLiteral("Screen Recording");
    m.recordingType = QStringLiteral("video");
    m.uploadAction = 1;
    m.createdAt = QDateTime::currentDateTimeUtc();
    m.singleFile = QStringLiteral("Screen Recording.mp4");
    m.uploadType = 5;
    m.captureComplete = false;
    PendingRecordingStore(root).writeManifest(m, folder);

    // The mix is held until the later start has been answered (or, should the pass wait on the
    // main thread, for at most two minutes, which the checks below then tell).
    struct Hold
    {
        std::promise<void> letGo;
        std::shared_future<void> free = letGo.get_future().share();
        std::atomic<int> state{0}; // 1 held, 2 going on
    };
    const auto hold = std::make_shared<Hold>();
    PendingRecordingStore::shared()->setBeforeMixAtStartForTesting([hold] {
        hold->state = 1;
        hold->free.wait_for(std::chrono::minutes(2));
        hold->state = 2;
    });
    // The start's pass over failed uploads runs, as it does outside tests.
    qunsetenv("QUORVELLA_UNDER_TEST");
    startProgram();
    const QString mixing = qv::mixingPath(take);
    ASSERT_TRUE(qvtest::waitUntil([&] { return hold->state.load() != 0; }, 120000))
        << "the start's pass never came to the mix" << recordingLog();
    runLaterStart({QStringLiteral("--hide-window")});
    EXPECT_EQ(hold->state.load(), 1) << "the later start was answered only after the mix went on";
    EXPECT_FALSE(QFile::exists(mixing));
    EXPECT_EQ(qv::soundTrackCount(take), 2);
    hold->letGo.set_value();

    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return !QFile::exists(mixing) && qv::soundTrackCount(take) == 1; }, 300000))
        << recordingLog();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            const auto items = PendingRecordingStore::shared()->listFailedItems(std::nullopt);
            return items.size() == 1
                && items[0].statusLabel == std::optional<QString>(QStringLiteral("Sound mixed"));
        },
        60000));
    PendingRecordingStore::shared()->setBeforeMixAtStartForTesting({});
}

// Quit chosen during a take: the program saves the take first (its last segment written, marked
// last and handed to the upload road) and only then exits.
TEST_F(RecordingEndToEndTest, QuitDuringATakeSavesTheTakeBeforeExiting)
{
    MovingScene scene;
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    runLaterStart({QStringLiteral("--capture-screencast")});
    recordWholeScreen(input);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return recorder && recorder->firstSampleTime() != 0; }, 30000));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return qv::monotonicNanos() - recorder->firstSampleTime() > int64_t(5e9); }, 30000));

    qv::NotificationCenter::defaultCenter().post(QVNotificationName::quitQuorvella());
    ASSERT_TRUE(qvtest::waitUntil([&] { return exits.load() == 1; }, 60000)) << recordingLog();
    // The take was stopped and saved before the exit: its last segment was handed on.
    EXPECT_NE(recorder->lastSampleTime(), 0);
    EXPECT_FALSE(delegate->uiManager()->isScreencastActive());
    EXPECT_NE(recordingLog(400).find("Quit during a take: the take is saved first"),
              std::string::npos);
    // What the exit left running (here the test goes on) completes the upload with it.
    ASSERT_TRUE(waitForTheStreamedTake()) << recordingLog();
    std::lock_guard lock(written->mutex);
    EXPECT_GE(written->segments.size(), 2) << "the header and at least one media segment";
}

// Restart and discard pressed on the bar during a take of the whole screen. Each asks first and
// pauses the take while it asks; "Resume" lets the same take go on. A confirmed restart drops
// the take and leaves the bar ready for the next one; a confirmed discard ends the recording:
// the bar leaves, nothing is completed at the service and no link is put on the clipboard.
TEST_F(RecordingEndToEndTest, RestartAndDiscardPressedOnTheBarAskFirstAndLeaveNoRecordingBehind)
{
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    MovingScene scene;
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    QGuiApplication::clipboard()->clear();
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    const auto bar = [] { return visible<ControlBar>(); };
    const auto pausedShown = [&] {
        return bar()
            && bar()->button(QStringLiteral("pauseResume"))->property("imageName")
            == QLatin1String("recorder-resume");
    };
    const auto recordingShown
        = [&] { return bar() && bar()->button(QStringLiteral("finish"))->isVisible(); };
    const auto readyShown = [&] {
        return bar() && bar()->button(QStringLiteral("record"))->isVisible()
            && bar()->button(QStringLiteral("finish"))->isHidden();
    };
    // A take runs once its recorder captured a frame and the bar shows the recording column.
    const auto takeRuns = [&] {
        return qvtest::waitUntil(
            [&] { return recorder && recorder->firstSampleTime() != 0 && recordingShown(); },
            30000);
    };

    runLaterStart({QStringLiteral("--capture-screencast")});
    recordWholeScreen(input);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(takeRuns());
    std::weak_ptr<ScreenStreamCaptureRecorder> firstTake = recorder;
    qvtest::spin(1500);

    // Restart asks, with the take paused; "Resume" lets the same take go on.
    pressBarButton(input, QStringLiteral("restart"));
    QMessageBox *box = question(QStringLiteral("Restart recording?"));
    ASSERT_NE(box, nullptr) << recordingLog();
    EXPECT_EQ(box->informativeText(), QStringLiteral("Do you want to restart your recording?"));
    QStringList buttons;
    for (QAbstractButton *b : box->buttons())
        buttons << b->text();
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({QStringLiteral("Restart"), QStringLiteral("Resume")}));
    const auto capturing
        = [&] { return recorder->captureState() == ContentRecorder::CaptureState::capturing; };
    EXPECT_TRUE(pausedShown());
    EXPECT_TRUE(qvtest::waitUntil([&] { return !capturing(); })) << "paused while asking";
    answer(input, box, QStringLiteral("Resume"));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(qvtest::waitUntil([&] { return !pausedShown(); }));
    EXPECT_TRUE(qvtest::waitUntil(capturing));
    const int64_t writtenAtResume = recorder->framesWritten();
    EXPECT_TRUE(qvtest::waitUntil([&] { return recorder->framesWritten() > writtenAtResume + 10; }))
        << "the take goes on";
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(recorder, firstTake.lock());
    EXPECT_TRUE(recordingShown());
    EXPECT_EQ(recorder->lastSampleTime(), 0) << "the take was not stopped";

    // Restart, confirmed: the take is dropped and the bar is ready for a new one at 0:00.
    pressBarButton(input, QStringLiteral("restart"));
    box = question(QStringLiteral("Restart recording?"));
    ASSERT_NE(box, nullptr) << recordingLog();
    answer(input, box, QStringLiteral("Restart"));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(qvtest::waitUntil(readyShown)) << recordingLog();
    EXPECT_TRUE(qvtest::waitUntil([&] {
        return bar()->timerHeader()->text() == QLatin1String("0:00");
    })) << bar()->timerHeader()->text().toStdString();
    recorder.reset(); // the test's own hold on the dropped take
    EXPECT_TRUE(qvtest::waitUntil([&] { return firstTake.expired(); }, 20000))
        << "the dropped take's recorder is freed";

    // Record: a new take with a recorder of its own.
    pressBarButton(input, QStringLiteral("record"));
    ASSERT_TRUE(takeRuns()) << recordingLog();
    EXPECT_EQ(setups, 2);
    std::weak_ptr<ScreenStreamCaptureRecorder> secondTake = recorder;
    qvtest::spin(1500);

    // Discard, among the buttons shown while the pointer is over the bar: the question comes a
    // moment after the press, not with it (the take records on until then), and pauses the take.
    // What the bar shows is read as the press is handled.
    std::optional<bool> askedOrPausedAtPress;
    QObject::connect(
        bar()->button(QStringLiteral("discard")), &QAbstractButton::clicked, bar(), [&] {
            askedOrPausedAtPress
                = shownQuestion(QStringLiteral("Discard recording?")) != nullptr || pausedShown();
        });
    pressBarButton(input, QStringLiteral("discard"));
    box = question(QStringLiteral("Discard recording?"));
    ASSERT_NE(box, nullptr) << recordingLog();
    EXPECT_EQ(askedOrPausedAtPress, std::optional<bool>(false))
        << "the press itself asked or paused the take";
    EXPECT_EQ(box->informativeText(), QStringLiteral("Do you want to discard your recording?"));
    buttons.clear();
    for (QAbstractButton *b : box->buttons())
        buttons << b->text();
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({QStringLiteral("Discard"), QStringLiteral("Resume")}));
    EXPECT_TRUE(pausedShown());
    answer(input, box, QStringLiteral("Discard"));
    if (HasFatalFailure())
        return;

    // The bar leaves and the recorder is freed; the service completes nothing.
    ASSERT_TRUE(qvtest::waitUntil([&] { return bar() == nullptr; }, 20000)) << recordingLog();
    recorder.reset();
    EXPECT_TRUE(qvtest::waitUntil([&] { return secondTake.expired(); }, 20000))
        << "the discarded take's recorder is freed";
    EXPECT_EQ(setups, 2);
    qvtest::spin(1500);
    for (const QString &code : uploads->streamCodes())
        EXPECT_EQ(uploads->streamCompletions(code), 0) << code.toStdString();
    EXPECT_TRUE(uploads->completedItems().isEmpty());
    EXPECT_FALSE(QGuiApplication::clipboard()->text().startsWith(QLatin1String("http")))
        << QGuiApplication::clipboard()->text().toStdString();
}

// A question asked again while it is open comes forward instead of a second copy: the
// "Discard Recording" hot key pressed twice, and once more with the question up, brings one
// "Discard recording?", which the bar leaves whole; two more recordings asked for meanwhile bring
// one "Screen recording in Progress". Resume on the one question lets the take go on, with no
// other question left waiting.
TEST_F(RecordingEndToEndTest, AQuestionAskedAgainDuringATakeShowsOnceAndClearOfTheBar)
{
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    MovingScene scene;
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    const auto bar = [] { return visible<ControlBar>(); };
    const auto pausedShown = [&] {
        return bar()
            && bar()->button(QStringLiteral("pauseResume"))->property("imageName")
            == QLatin1String("recorder-resume");
    };
    const auto copies = [](const QString &title) {
        int n = 0;
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible() && b->text() == title)
                ++n;
        return n;
    };
    runLaterStart({QStringLiteral("--capture-screencast")});
    recordWholeScreen(input);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            return recorder && recorder->firstSampleTime() != 0 && bar()
                && bar()->button(QStringLiteral("finish"))->isVisible();
        },
        30000))
        << recordingLog();
    qvtest::spin(1000);

    // Shift+Alt+Q, the key's default, twice in a row and once more with the question up.
    const QString discard = QStringLiteral("Discard recording?");
    input.chord({XK_Shift_L, XK_Alt_L}, XK_q);
    qvtest::spin(100);
    input.chord({XK_Shift_L, XK_Alt_L}, XK_q);
    QMessageBox *box = question(discard);
    ASSERT_NE(box, nullptr) << recordingLog();
    input.chord({XK_Shift_L, XK_Alt_L}, XK_q);
    qvtest::spin(1500);
    EXPECT_EQ(copies(discard), 1);
    ASSERT_NE(bar(), nullptr);
    const QRect barAt = bar()->frameGeometry();
    const QRect boxAt = box->frameGeometry();
    EXPECT_FALSE(boxAt.intersects(barAt))
        << "the bar lies over the question: bar " << barAt.x() << "," << barAt.y() << " "
        << barAt.width() << "x" << barAt.height() << ", question " << boxAt.x() << "," << boxAt.y()
        << " " << boxAt.width() << "x" << boxAt.height();

    // Two more recordings asked for: one notice.
    const QString busy = QStringLiteral("Screen recording in Progress");
    runLaterStart({QStringLiteral("--capture-screencast")});
    runLaterStart({QStringLiteral("--capture-screencast")});
    QMessageBox *notice = question(busy);
    ASSERT_NE(notice, nullptr);
    qvtest::spin(1500);
    EXPECT_EQ(copies(busy), 1);
    answer(input, notice, QStringLiteral("Okay, got it"));
    if (HasFatalFailure())
        return;

    // Resume on the one question: the take goes on and nothing else asks.
    answer(input, box, QStringLiteral("Resume"));
    if (HasFatalFailure())
        return;
    EXPECT_TRUE(qvtest::waitUntil([&] { return bar() && !pausedShown(); })) << recordingLog();
    qvtest::spin(1000);
    EXPECT_EQ(copies(discard), 0) << "another copy of the question still waits";
    EXPECT_EQ(copies(busy), 0);
    EXPECT_EQ(recorder->lastSampleTime(), 0) << "the take was stopped";
}

TEST_F(RecordingEndToEndTest, EnterOnTheDiscardQuestionResumesTheTake)
{
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    MovingScene scene;
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    const auto bar = [] { return visible<ControlBar>(); };
    const auto pausedShown = [&] {
        return bar()
            && bar()->button(QStringLiteral("pauseResume"))->property("imageName")
            == QLatin1String("recorder-resume");
    };
    runLaterStart({QStringLiteral("--capture-screencast")});
    recordWholeScreen(input);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            return recorder && recorder->firstSampleTime() != 0 && bar()
                && bar()->button(QStringLiteral("finish"))->isVisible();
        },
        30000))
        << recordingLog();
    qvtest::spin(1000);

    // The discard key asks; Enter, pressed on the question with the keyboard, answers it.
    input.chord({XK_Shift_L, XK_Alt_L}, XK_q);
    QPointer<QMessageBox> box = question(QStringLiteral("Discard recording?"));
    ASSERT_NE(box, nullptr) << recordingLog();
    ASSERT_TRUE(qvtest::waitUntil([&] { return box && box->isActiveWindow(); }))
        << "the question does not have the keyboard";
    qvtest::spin(300);
    input.key(XK_Return);
    EXPECT_TRUE(qvtest::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return box.isNull() || !box->isVisible();
    })) << "Enter did not answer the question";

    // The take goes on: the bar stays, unpaused, and the recorder still runs.
    EXPECT_TRUE(qvtest::waitUntil([&] { return bar() && !pausedShown(); })) << recordingLog();
    qvtest::spin(1000);
    ASSERT_NE(bar(), nullptr) << "Enter discarded the take";
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->lastSampleTime(), 0) << "Enter stopped the take";
}

TEST_F(RecordingEndToEndTest, AVoiceClipRecordsTheDefaultMicrophoneAndUploadsItsM4AFile)
{
    // A microphone that hears a 1 kHz tone, and the server's default input.
    const auto mic
        = qvtest::PrivatePulse::addMicrophone(QStringLiteral("voice_mic"), QStringLiteral("Voice"));
    ASSERT_TRUE(mic);
    ASSERT_TRUE(qvtest::PrivatePulse::pactl(
        {QStringLiteral("set-default-source"), QStringLiteral("voice_mic")}));
    qvtest::TonePlayer voice(mic->sink, 1000, 0.4);
    auto watch = std::make_shared<RecordingWatch>();
    watch->clock.start();
    AppStateManager::shared().addObserver(watch);
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());

    runLaterStart({QStringLiteral("--record-voice-clip")});
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    pressBarButton(input, QStringLiteral("record"));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(qvtest::waitUntil([&] { return watch->startedAt.load() >= 0; }, 30000));
    // Two seconds of speech; then the microphone is unplugged, which pauses the note, and the
    // user clicks the menu-bar icon.
    QElapsedTimer speaking;
    speaking.start();
    ASSERT_TRUE(qvtest::waitUntil([&] { return speaking.elapsed() >= 2000; }, 10000));
    ASSERT_TRUE(qvtest::PrivatePulse::unloadModule(mic->sourceModule));
    const auto logged = [] {
        Logger::flush();
        const auto lines = Logger::readLogs();
        return lines
            && lines->contains(
                QLatin1String("Selected microphone disconnected during recording: Voice"));
    };
    ASSERT_TRUE(qvtest::waitUntil(logged, 20000));
    EXPECT_EQ(delegate->uiManager()->getCurrentUI(true), nullptr);

    // The note reaches the upload entry as a file of its own and is uploaded once.
    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->completedItems().size() == 1; }, 60000));
    qvtest::spin(500);
    EXPECT_EQ(uploads->completedItems().size(), 1);
    const QString code = uploads->completedItems().first();
    const auto bytes = uploads->storedFile(code);
    ASSERT_TRUE(bytes);
    const QString note = qvtest::testHome() + QStringLiteral("/note.m4a");
    QFile out(note);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(*bytes);
    out.close();
    QByteArray probe;
    qvtest::runProgram({QStringLiteral("ffprobe"), QStringLiteral("-v"), QStringLiteral("error"),
                        QStringLiteral("-show_entries"),
                        QStringLiteral("stream=codec_name,sample_rate:format=format_name,duration"),
                        QStringLiteral("-of"), QStringLiteral("csv=p=0"), note},
                       &probe);
    const QString info = QString::fromUtf8(probe);
    EXPECT_TRUE(info.contains(QLatin1String("aac,44100"))) << info.toStdString();
    EXPECT_TRUE(info.contains(QLatin1String("m4a"))) << info.toStdString();
    // The tone is in it at its pitch: its samples cross zero 2000 times a second, 100 in each
    // 50 ms block. The typical block counts (the median over the file's first second), so that
    // a short dropout of the test's own tone player on a busy machine, which the microphone
    // hears as silence and the file keeps as faint coding noise, is not taken for the note's.
    QByteArray pcm;
    qvtest::runProgram({QStringLiteral("ffmpeg"), QStringLiteral("-v"), QStringLiteral("error"),
                        QStringLiteral("-i"), note, QStringLiteral("-af"),
                        QStringLiteral("pan=mono|c0=c0"), QStringLiteral("-f"),
                        QStringLiteral("f32le"), QStringLiteral("-")},
                       &pcm);
    std::vector<float> samples(static_cast<size_t>(pcm.size()) / sizeof(float));
    std::memcpy(samples.data(), pcm.constData(), samples.size() * sizeof(float));
    ASSERT_GT(samples.size(), 44100U);
    const size_t block = 2205;
    std::vector<int> crossings;
    for (size_t a = 4410; a + block <= 44100; a += block) {
        int count = 0;
        for (size_t i = a + 1; i < a + block; ++i)
            count += (samples[i - 1] < 0) != (samples[i] < 0) ? 1 : 0;
        crossings.push_back(count);
    }
    std::string counts;
    for (const int count : crossings)
        counts += std::to_string(count) + ' ';
    std::nth_element(crossings.begin(),
                     crossings.begin() + static_cast<std::ptrdiff_t>(crossings.size() / 2),
                     crossings.end());
    EXPECT_NEAR(crossings[crossings.size() / 2], 100, 2) << counts;
    AppStateManager::shared().removeObserver(watch);
    voice.stop();
}

TEST_F(RecordingEndToEndTest, TheRecordingWindowChoosesDrawsAndRecordsExactlyTheSelectedRegion)
{
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    auto &defaults = qv::UserDefaults::standard();
    defaults.setInteger(QStringLiteral("drawingseconds"), 100); // drawn shapes stay
    defaults.setBool(QStringLiteral("screencast.recordCursor"), false);
    defaults.synchronize();
    // A microphone and a camera the bar's menus offer.
    const auto mic
        = qvtest::PrivatePulse::addMicrophone(QStringLiteral("bar_mic"), QStringLiteral("BarMic"));
    ASSERT_TRUE(mic);
    const auto camera = qv::camera::SyntheticCamera::add(QStringLiteral("test:bar"),
                                                         QStringLiteral("Bar Camera"));
    Backdrop backdrop;
    Target target;
    qvtest::spin(300);
    speechHeard = true;
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    const auto overlayUp = [] {
        return qvtest::waitUntil([] { return visible<ScreencastOverlay>() != nullptr; }, 20000);
    };
    const auto overlayGone = [] {
        return qvtest::waitUntil([] { return visible<ScreencastOverlay>() == nullptr; }, 20000);
    };

    // A click without a drag chooses the whole screen; Escape before recording discards.
    runLaterStart({QStringLiteral("--capture-screencast")});
    ASSERT_TRUE(overlayUp());
    qvtest::spin(200);
    click(input, QPoint(900, 900));
    ASSERT_TRUE(qvtest::waitUntil(
        [] { return visible<ScreencastOverlay>()->recordingRect() == QRectF(0, 0, 1920, 1080); }));
    EXPECT_TRUE(qvtest::waitUntil([] { return visible<ControlBar>() != nullptr; }));
    input.key(XK_Escape);
    ASSERT_TRUE(overlayGone());

    // Space, then a click on a window, chooses that window.
    runLaterStart({QStringLiteral("--capture-screencast")});
    ASSERT_TRUE(overlayUp());
    qvtest::spin(200);
    input.move(900, 900);
    input.key(XK_space);
    qvtest::spin(200);
    click(input, target.geometry().center());
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return visible<ScreencastOverlay>()->recordingRect() == QRectF(target.geometry());
    })) << "picked "
        << visible<ScreencastOverlay>()->recordingRect().width();
    input.key(XK_Escape);
    ASSERT_TRUE(overlayGone());

    // A drag chooses a region; with the ratio locked, dragging its right edge keeps the ratio.
    runLaterStart({QStringLiteral("--capture-screencast")});
    ASSERT_TRUE(overlayUp());
    ScreencastOverlay *overlay = visible<ScreencastOverlay>();
    qvtest::spin(200);
    input.drag(QPoint(170, 130), QPoint(670, 430));
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return overlay->recordingRect() == QRectF(170, 130, 500, 300);
    })) << overlay->dimensionText().toStdString();
    ResolutionPickerView *size = nullptr;
    ASSERT_TRUE(qvtest::waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("sizeHUD") && w->isVisible())
                size = w->findChild<ResolutionPickerView *>();
        return size != nullptr;
    }));
    qvtest::spin(200);
    EXPECT_EQ(size->widthField()->text(), QStringLiteral("500"));
    click(input, size->lockButton()->mapToGlobal(size->lockButton()->rect().center()));
    ASSERT_TRUE(qvtest::waitUntil([&] { return overlay->lockAspectRatio; }));
    input.drag(QPoint(670, 280), QPoint(770, 280));
    ASSERT_TRUE(qvtest::waitUntil([&] { return overlay->recordingRect().width() == 600; }))
        << overlay->dimensionText().toStdString();
    const QRectF selected = overlay->recordingRect();
    EXPECT_EQ(selected.height(), 360);

    // The option menus list the attached devices; the microphone chosen there is the take's.
    ControlBar *bar = visible<ControlBar>();
    ASSERT_NE(bar, nullptr);
    QStringList cameraTitles;
    for (const QAction *action : bar->menus()->videoMenu()->actions())
        cameraTitles << action->text();
    EXPECT_TRUE(cameraTitles.contains(QLatin1String("Bar Camera")))
        << cameraTitles.join(',').toStdString();
    chooseFromBarMenu(
        input, QStringLiteral("audio"), [](ControlBar *b) { return b->menus()->audioMenu(); },
        QStringLiteral("BarMic"));
    if (HasFatalFailure())
        return;
    EXPECT_EQ(defaults.stringForKey(QStringLiteral("screencast.audio")), "bar_mic");

    // Record: the countdown, then the recorder captures exactly the selection.
    pressBarButton(input, QStringLiteral("record"));
    EXPECT_TRUE(qvtest::waitUntil([&] { return overlay->isCountingDown(); }));
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return recorder && recorder->firstSampleTime() != 0; }, 30000));
    EXPECT_EQ(MicrophoneCaptureService::shared().currentDeviceID().value_or(QString()),
              QStringLiteral("bar_mic"));
    ASSERT_TRUE(recorder->videoSettings().has_value());
    EXPECT_EQ(recorder->videoSettings()->rect, selected);
    EXPECT_EQ(recorder->encodedVideoSize(), std::make_pair(int64_t(600), int64_t(360)));
    // The recorded area is left out of the overlay at once; the dimming around it may still be
    // collapsing when the first frame comes.
    EXPECT_TRUE(qvtest::waitUntil([] { return visible<ScreencastOverlay>() == nullptr; }))
        << "the overlay leaves the screen";

    // While the pointer is over the recording column the window stands taller than the panel;
    // the X server lets the pointer through everywhere but on the panel.
    pressBarButton(input, QStringLiteral("restart"), /*press=*/false);
    {
        ControlBar *recordingBar = visible<ControlBar>();
        ASSERT_TRUE(qvtest::waitUntil([&] { return !recordingBar->isAnimating(); }));
        const auto shape = qv::inputShape(recordingBar->windowHandle());
        ASSERT_TRUE(shape.has_value());
        EXPECT_EQ(*shape, recordingBar->inputRegion());
        EXPECT_EQ(recordingBar->height(), 450);
        EXPECT_LT(shape->boundingRect().height(), 450);
        EXPECT_FALSE(shape->contains(QPoint(26, 449)));
    }

    // Draw a green arrow across the region, then leave drawing.
    pressBarButton(input, QStringLiteral("draw"));
    pressBarButton(input, QStringLiteral("tool-arrow"));
    pressBarButton(input, QStringLiteral("colour"));
    auto &popovers = RecorderPanel::GlobalMenuWindowManager::shared();
    ASSERT_TRUE(qvtest::waitUntil([&] { return popovers.shown && popovers.content(); }));
    // The palette stands over the selection while it is open (X11 capture takes every window),
    // so the frames before the arrow may show it there.
    const QRect palette = popovers.menuWindow()->geometry();
    QAbstractButton *green = popovers.content()->findChild<QAbstractButton *>("swatch-24E529");
    ASSERT_NE(green, nullptr);
    qvtest::spin(200);
    click(input, green->mapToGlobal(green->rect().center()));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !popovers.shown; }));
    qvtest::spin(300);
    input.drag(QPoint(260, 200), QPoint(560, 420));
    qvtest::spin(300);
    pressBarButton(input, QStringLiteral("done"));
    qvtest::spin(1500);

    // Blur mode pauses the take; a box drawn in it hides what lies beneath from then on.
    const auto pausedShown = [] {
        return visible<ControlBar>()->button(QStringLiteral("pauseResume"))->property("imageName")
            == QLatin1String("recorder-resume");
    };
    pressBarButton(input, QStringLiteral("blur"));
    ASSERT_TRUE(qvtest::waitUntil(pausedShown));
    qvtest::spin(300);
    input.drag(QPoint(600, 300), QPoint(740, 460));
    qvtest::spin(300);
    pressBarButton(input, QStringLiteral("blur"));
    qvtest::spin(500);

    // Resume, pause, resume, stop.
    EXPECT_TRUE(pausedShown()) << "leaving blur mode does not resume";
    pressBarButton(input, QStringLiteral("pauseResume"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !pausedShown(); }));
    qvtest::spin(1500);
    pressBarButton(input, QStringLiteral("pauseResume"));
    ASSERT_TRUE(qvtest::waitUntil(pausedShown));
    qvtest::spin(1000);
    pressBarButton(input, QStringLiteral("pauseResume"));
    qvtest::spin(1500);
    pressBarButton(input, QStringLiteral("finish"));
    ASSERT_TRUE(qvtest::waitUntil([] {
        ControlBar *bar = visible<ControlBar>();
        return !bar || bar->button(QStringLiteral("finish"))->isHidden();
    })) << visible<ControlBar>()->column().join(' ').toStdString();
    ASSERT_TRUE(waitForTheStreamedTake());

    // The frames: the selected region of the screen, at its size, with the arrow drawn in.
    const QString code = uploads->streamCodes().first();
    const QString frames
        = decodeTake(code, QStringLiteral("region"),
                     {QStringLiteral("-vf"), QStringLiteral("fps=4")}, QStringLiteral("f%03d.png"));
    ASSERT_FALSE(frames.isEmpty());
    const QStringList pictures
        = QDir(frames).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    ASSERT_GE(pictures.size(), 8);
    const QColor arrowColour(0x24, 0xE5, 0x29);
    int withArrow = 0;
    for (const QString &name : pictures) {
        const QImage frame(frames + QLatin1Char('/') + name);
        ASSERT_EQ(frame.size(), QSize(600, 360)) << name.toStdString();
        // Cell centres away from the arrow show the screen beneath the selection.
        int checked = 0;
        int matching = 0;
        for (int y = 0; y < 360; y += 7)
            for (int x = 0; x < 600; x += 7) {
                const int gx = int(selected.x()) + x;
                const int gy = int(selected.y()) + y;
                if (gx % 40 < 8 || gx % 40 > 32 || gy % 40 < 8 || gy % 40 > 32)
                    continue;
                if (gx > 240 && gx < 580 && gy > 180 && gy < 440)
                    continue; // where the arrow may be
                if (gx > 590 && gx < 750 && gy > 290 && gy < 470)
                    continue; // the blur box
                if (withArrow == 0 && palette.adjusted(-8, -8, 8, 8).contains(gx, gy)) {
                    // The palette, open before the arrow was drawn: counted as shown right.
                    ++checked;
                    ++matching;
                    continue;
                }
                ++checked;
                matching += near(frame.pixelColor(x, y), cellColour(gx, gy), 24) ? 1 : 0;
            }
        EXPECT_GE(matching, checked * 95 / 100) << name.toStdString();
        int pink = 0;
        for (int i = 10; i <= 90; i += 2) {
            const int x = int(260 - selected.x() + (300 * i) / 100);
            const int y = int(200 - selected.y() + (220 * i) / 100);
            bool hit = false;
            for (int dy = -3; dy <= 3 && !hit; ++dy)
                for (int dx = -3; dx <= 3 && !hit; ++dx)
                    hit = near(frame.pixelColor(x + dx, y + dy), arrowColour, 40);
            pink += hit ? 1 : 0;
        }
        withArrow += pink > 30 ? 1 : 0;
    }
    EXPECT_GE(withArrow, 4) << "frames showing the arrow";

    // The last frame: the blur box shows none of the squares' edges beneath it.
    const QImage last(frames + QLatin1Char('/') + pictures.last());
    const QRect box
        = QRect(QPoint(606, 306), QPoint(734, 454)).translated(-selected.topLeft().toPoint());
    int lowest = 255;
    int highest = 0;
    for (int y = box.top(); y <= box.bottom(); y += 3)
        for (int x = box.left(); x <= box.right(); x += 3) {
            const int g = qGray(last.pixel(x, y));
            lowest = std::min(lowest, g);
            highest = std::max(highest, g);
        }
    EXPECT_LE(highest - lowest, 40) << "the blur box shows what lies beneath";
}

// A take of a scene that paints the clock as a time code, recorded through the bar's Record
// button and read back from the uploaded stream. What it checks holds however fast the machine
// or the scene (which logs by when each code was drawn, so a late scene is told from a wrong
// frame): while no frame is written the bar's clock stands at zero; no frame shows an older
// picture than the one before it, nor the same one unless the scene had drawn nothing newer by
// the second frame's time (no picture repeated at the start, none copied where the take dropped
// a grab); the frames' times follow the clock they show, a dropped grab leaving a gap rather
// than shifting what comes after; and the sound starts with the picture.
TEST_F(RecordingEndToEndTest, ATakeRecordedFromTheBarKeepsEachFrameAtTheTimeItShows)
{
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    auto &defaults = qv::UserDefaults::standard();
    defaults.setBool(QStringLiteral("screencast.recordCursor"), false);
    defaults.synchronize();
    // A width of whole blocks: the code's blocks stand on whole pixels.
    const QRect area(200, 160, 624, 352);
    QTemporaryDir logs;
    ASSERT_TRUE(logs.isValid());
    const QString sceneLogPath = logs.filePath(QStringLiteral("scene.log"));
    QProcess scene;
    scene.start(QStringLiteral(QV_TIMECODE_SCENE),
                {QStringLiteral("%1x%2+%3+%4")
                     .arg(area.width())
                     .arg(area.height())
                     .arg(area.x())
                     .arg(area.y()),
                 QStringLiteral("--log"), sceneLogPath});
    ASSERT_TRUE(scene.waitForStarted(10000));
    ASSERT_TRUE(qvtest::waitUntil(
        [&scene] { return scene.readAllStandardOutput().contains("ready"); }, 30000));
    speechHeard = true;
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    runLaterStart({QStringLiteral("--capture-screencast")});
    recordRegion(input, area);
    if (HasFatalFailure())
        return;

    // The bar's clock, read whenever no frame has been written before or after the reading.
    QSet<QString> clockWithoutFrames;
    const auto written = [this] { return recorder ? recorder->framesWritten() : 0; };
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            const bool before = written() == 0;
            ControlBar *bar = visible<ControlBar>();
            const QString shown
                = bar && bar->timerHeader()->isVisible() ? bar->timerHeader()->text() : QString();
            if (before && written() == 0 && !shown.isEmpty())
                clockWithoutFrames.insert(shown);
            return written() >= int64_t(3 * kFps);
        },
        60000))
        << recordingLog();
    for (const QString &shown : clockWithoutFrames)
        EXPECT_TRUE(QString(shown).remove(QLatin1Char(':')).remove(QLatin1Char('0')).isEmpty())
            << shown.toStdString() << ": the bar counts before a frame is written";
    pressBarButton(input, QStringLiteral("finish"));
    ASSERT_TRUE(waitForTheStreamedTake()) << recordingLog();
    scene.kill();
    scene.waitForFinished(5000);

    QString joined;
    ASSERT_FALSE(decodeTake(uploads->streamCodes().first(), QStringLiteral("timecode"),
                            {QStringLiteral("-frames:v"), QStringLiteral("1")},
                            QStringLiteral("f.png"), &joined)
                     .isEmpty());
    const auto recording = qvtest::timecode::readRecording(joined.toStdString());
    ASSERT_TRUE(recording.error.empty()) << recording.error;
    ASSERT_GE(recording.frames.size(), size_t(2 * kFps));

    // Frames whose code reads, with their times in milliseconds from the first of them.
    struct Read
    {
        size_t index;
        double ms;
        int32_t code;
    };
    std::vector<Read> read;
    std::optional<uint32_t> firstCode;
    for (size_t i = 0; i < recording.frames.size(); ++i) {
        const auto &frame = recording.frames[i];
        if (!frame.code)
            continue;
        if (!firstCode)
            firstCode = frame.code;
        read.push_back(
            {i, 1000 * frame.seconds, qvtest::timecode::elapsed(*firstCode, *frame.code)});
    }
    ASSERT_GE(read.size(), recording.frames.size() * 9 / 10);
    EXPECT_LE(read.front().index, size_t(1)) << "the take starts with a picture of the scene";

    // How long after its own time each frame's code may still have stood on the screen: until
    // the scene's next code was drawn, by its log.
    qvtest::timecode::SceneLog sceneLog(sceneLogPath.toStdString());
    sceneLog.read(*firstCode);
    std::vector<double> shownFor;
    for (const Read &r : read) {
        const auto shown = sceneLog.shownFor(*firstCode + static_cast<uint32_t>(r.code));
        ASSERT_TRUE(shown) << "frame " << r.index << " shows code " << *firstCode + r.code
                           << ", which the scene did not paint (" << sceneLog.paints()
                           << " paints logged)";
        shownFor.push_back(*shown);
    }

    // The scene paints the clock's current millisecond, a new code every 2 ms, far more often
    // than a frame is taken. A frame showing a code was grabbed no earlier than the code's time,
    // and stamped once the grab was in hand; a later frame showing the same code was grabbed
    // before the scene's next code was drawn, so it is stamped no later than that, give or take
    // the rounding of the file's times and the moment the program took to hear the server's
    // answer. A frame written again as a copy of an older grab (the fault) shows its code a
    // whole tick later while the scene went on painting.
    const double period = 1000 / kFps;
    constexpr double kRoundingMs = 1;
    const double answerMs = period / 2;
    for (size_t k = 1; k < read.size(); ++k) {
        EXPECT_GT(read[k].ms, read[k - 1].ms) << "frame " << read[k].index;
        EXPECT_GE(read[k].code, read[k - 1].code)
            << "frame " << read[k].index << " goes back on the picture before it";
        if (read[k].code == read[k - 1].code) {
            EXPECT_LE(read[k].ms - read[k - 1].ms, shownFor[k - 1] + kRoundingMs + answerMs)
                << "frame " << read[k].index << " repeats the picture before it "
                << read[k].ms - read[k - 1].ms << " ms later, though the scene had drawn a newer "
                << "code " << shownFor[k - 1] << " ms after that picture's";
        }
    }
    // The frames' times follow their codes. Against the one offset between the file's times and
    // the clock, a frame's time less its code's lies between 0 (no frame is stamped before its
    // picture could be taken, so the offset is the least of these) and how long its code stood
    // on the screen, plus the moment the program took to hear the server's answer to the grab:
    // nearly every frame lies within a frame period of that. A time line running ahead of its
    // pictures or behind them moves every later frame away from it; a scene that painted late
    // only widens the window its frames may fall in.
    double offset = read.front().ms - read.front().code;
    for (const Read &r : read)
        offset = std::min(offset, r.ms - r.code);
    size_t onTime = 0;
    double latest = 0;
    for (size_t k = 0; k < read.size(); ++k) {
        const double after = read[k].ms - read[k].code - offset - shownFor[k];
        onTime += after <= period ? 1 : 0;
        latest = std::max(latest, after);
    }
    EXPECT_GE(onTime, read.size() * 9 / 10)
        << "frames whose time follows their code; the latest is stamped " << latest
        << " ms after its code was last on the screen";

    ASSERT_TRUE(recording.audioStart);
    EXPECT_NEAR(*recording.audioStart, recording.frames.front().seconds, 0.04)
        << "the sound starts with the picture";
}

TEST_F(RecordingEndToEndTest,
       DuringATakeTheCoverHidesTheDesktopTheNotesScrollOutsideTheFramesAndBannersAreOff)
{
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    // GNOME's banner setting, in a key-file store of the test's own. An earlier run that ended
    // during a take left the banners off and a note of what they were.
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    const bool gsettings = !QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty();
    const QString note = DNDHelper::defaultStateFile();
    const auto banners = [] { return qv::DoNotDisturb::bannersShown().value_or(false); };
    if (gsettings) {
        ASSERT_TRUE(qv::DoNotDisturb::setBannersShown(false));
        qvtest::writeFile(note, R"({"backend":"gnome","show-banners":true})");
    }
    auto &defaults = qv::UserDefaults::standard();
    defaults.setBool(QStringLiteral("screencast.recordCursor"), false);
    RecordingWallpaper::save(RecordingWallpaper::Look::blue);
    defaults.synchronize();
    Target target; // an ordinary window on the otherwise empty desktop
    qvtest::spin(300);
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    if (gsettings) {
        EXPECT_TRUE(qvtest::waitUntil([&] { return banners() && !QFile::exists(note); }, 20000))
            << "the start puts back what the earlier run left";
    }
    // The preferences switch this off at every start; the user's choice comes later.
    defaults.setBool(QStringLiteral("screencast.dnd"), true);
    const auto coverShown = [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (WindowNames::identifier(w) == DesktopCoverWindow::title && w->isVisible())
                return true;
        return false;
    };

    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    const auto screenShot
        = [] { return QGuiApplication::primaryScreen()->grabWindow(0).toImage(); };
    const auto overlayUp = [] {
        return qvtest::waitUntil([] { return visible<ScreencastOverlay>() != nullptr; }, 20000);
    };

    // Window mode: the recording windows make way for the highlighter, whose blue box sits on
    // the window under the pointer (a frame: there is no compositor here); a click picks it.
    runLaterStart({QStringLiteral("--capture-screencast")});
    EXPECT_TRUE(qvtest::waitUntil(coverShown, 20000)) << "the cover comes with the windows";
    ASSERT_TRUE(overlayUp());
    qvtest::spin(200);
    input.move(900, 900);
    input.key(XK_space);
    const auto highlightBox = []() -> QWidget * {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (WindowNames::identifier(w)
                    == QLatin1String("com.quorvella.ScreenRecorder.WindowHighlight")
                && w->isVisible())
                return w;
        return nullptr;
    };
    ASSERT_TRUE(qvtest::waitUntil([&] { return highlightBox() != nullptr; }));
    EXPECT_EQ(visible<ScreencastOverlay>(), nullptr) << "the overlay made way";
    input.move(target.geometry().center());
    ASSERT_TRUE(qvtest::waitUntil([&] {
        const QWidget *box = highlightBox();
        return box && box->geometry() == target.geometry();
    }));
    qvtest::spin(300);
    const QImage hovered = screenShot();
    const QColor edge
        = hovered.pixelColor(target.geometry().left(), target.geometry().center().y());
    EXPECT_GT(edge.blue(), edge.red() + 80) << "an outline on the window's edge";
    click(input, target.geometry().center());
    ASSERT_TRUE(qvtest::waitUntil([&] {
        const auto *o = visible<ScreencastOverlay>();
        return o && o->recordingRect() == QRectF(target.geometry());
    }));
    EXPECT_EQ(highlightBox(), nullptr);
    input.key(XK_Escape);
    ASSERT_TRUE(qvtest::waitUntil([] { return visible<ScreencastOverlay>() == nullptr; }, 20000));

    runLaterStart({QStringLiteral("--capture-screencast")});
    ASSERT_TRUE(overlayUp());
    ScreencastOverlay *overlay = visible<ScreencastOverlay>();
    qvtest::spin(200);
    const QRect region(1000, 100, 500, 500); // most of the window lies inside it
    input.drag(region.topLeft(), region.topLeft() + QPoint(500, 500));
    ASSERT_TRUE(qvtest::waitUntil([&] { return overlay->recordingRect() == QRectF(region); }));
    // Everything but the selection is dimmed: the window's part outside it is darker.
    qvtest::spin(300);
    const QImage chosen = screenShot();
    const QColor inside = chosen.pixelColor(1300, 290);
    const QColor outside = chosen.pixelColor(1560, 290);
    EXPECT_GT(inside.green(), 90);
    EXPECT_LT(outside.green(), inside.green() * 3 / 4) << "outside the selection is dimmed";

    // The speaker notes open beside the selection and scroll while the take runs.
    pressBarButton(input, QStringLiteral("notes"));
    ScreencastSpeakerNotes *notes = nullptr;
    ASSERT_TRUE(qvtest::waitUntil([&] { return (notes = visible<ScreencastSpeakerNotes>()); }));
    EXPECT_FALSE(notes->geometry().intersects(region))
        << notes->geometry().x() << "," << notes->geometry().y() << " " << notes->geometry().width()
        << "x" << notes->geometry().height();
    QStringList script;
    for (int i = 0; i < 120; ++i)
        script << QStringLiteral("Say line %1 clearly.").arg(i);
    notes->textView()->setPlainText(script.join(QLatin1Char('\n')));
    qvtest::spin(200);
    QPushButton *play = notes->button(QStringLiteral("play"));
    click(input, play->mapToGlobal(play->rect().center()));
    ASSERT_TRUE(qvtest::waitUntil([&] { return notes->isPlaying(); }));

    pressBarButton(input, QStringLiteral("record"));
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return recorder && recorder->firstSampleTime() != 0; }, 30000));
    EXPECT_EQ(recorder->videoSettings()->rect, QRectF(region));
    EXPECT_TRUE(notes->isVisible());
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return notes->textView()->verticalScrollBar()->value() > 20; }, 20000))
        << "the notes scroll during the take";
    if (gsettings) {
        EXPECT_TRUE(qvtest::waitUntil([&] { return !banners(); }, 20000))
            << "banners go off for the take";
    }
    qvtest::spin(3000);
    pressBarButton(input, QStringLiteral("finish"));
    ASSERT_TRUE(waitForTheStreamedTake());
    EXPECT_TRUE(qvtest::waitUntil([&] { return !coverShown(); }));
    if (gsettings) {
        EXPECT_TRUE(qvtest::waitUntil([&] { return banners() && !QFile::exists(note); }, 20000))
            << "banners come back when the take ends";
    }

    // The frames show the cover's blue where the desktop is, the window above it, and no notes.
    const QString frames
        = decodeTake(uploads->streamCodes().first(), QStringLiteral("covered"),
                     {QStringLiteral("-vf"), QStringLiteral("fps=2")}, QStringLiteral("f%03d.png"));
    ASSERT_FALSE(frames.isEmpty());
    const QStringList pictures
        = QDir(frames).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    ASSERT_GE(pictures.size(), 4);
    for (const QString &name : pictures) {
        const QImage frame(frames + QLatin1Char('/') + name);
        ASSERT_EQ(frame.size(), QSize(500, 500)) << name.toStdString();
        const auto at = [&](int x, int y) { return frame.pixelColor(x - 1000, y - 100); };
        for (const QPoint desk : {QPoint(1050, 150), QPoint(1100, 550), QPoint(1450, 550)}) {
            const QColor c = at(desk.x(), desk.y());
            EXPECT_GT(c.blue(), 100) << name.toStdString() << " at " << desk.x() << "," << desk.y();
            EXPECT_GT(c.blue(), c.red() + 50) << name.toStdString();
        }
        EXPECT_TRUE(near(at(1400, 290), QColor(20, 120, 60), 30)) << name.toStdString();
    }
}

// The loudest stretch of the first sound track after a band-pass around `frequency`: the root
// mean square of its samples.
double bandLevel(const QString &path, int frequency)
{
    QByteArray pcm;
    qvtest::runProgram(
        {QStringLiteral("ffmpeg"), QStringLiteral("-v"), QStringLiteral("error"),
         QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:a:0"),
         QStringLiteral("-af"),
         QStringLiteral("pan=mono|c0=c0,bandpass=f=%1:width_type=q:w=8").arg(frequency),
         QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-")},
        &pcm);
    const auto *samples = reinterpret_cast<const float *>(pcm.constData());
    const qsizetype count = pcm.size() / qsizetype(sizeof(float));
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return count > 0 ? std::sqrt(sum / double(count)) : 0;
}

QString probe(const QString &path, const QStringList &arguments)
{
    QByteArray out;
    QStringList all{QStringLiteral("ffprobe"), QStringLiteral("-v"), QStringLiteral("error")};
    all << arguments << QStringLiteral("-of") << QStringLiteral("csv=p=0") << path;
    qvtest::runProgram(all, &out);
    return QString::fromUtf8(out).trimmed();
}

// A GIF take through the running program: the library's GIF button (its bus message) opens the
// recording window, a dragged region is recorded for a few seconds, and the GIF that reaches the
// stand-in shows that region, moving, one frame every 0.08 s.
TEST_F(RecordingEndToEndTest, AGifTakeOfARegionUploadsAnAnimatedGifOfThatRegion)
{
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    auto &defaults = qv::UserDefaults::standard();
    defaults.setBool(QStringLiteral("screencast.recordCursor"), false);
    defaults.synchronize();
    MovingScene scene;
    auto watch = std::make_shared<RecordingWatch>();
    watch->clock.start();
    AppStateManager::shared().addObserver(watch);
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());

    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_DESKTOP_RECORDER"), 1);
    recordRegion(input, QRect(100, 60, 320, 200));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(qvtest::waitUntil([&] { return watch->startedAt.load() >= 0; }, 30000));
    qvtest::spin(3000);
    pressBarButton(input, QStringLiteral("finish"));

    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->completedItems().size() == 1; }, 90000));
    // The take ended before its GIF was uploaded: the time until then bounds its length.
    const double takeSeconds = double(watch->clock.nsecsElapsed() - watch->startedAt.load()) / 1e9;
    const auto bytes = uploads->storedFile(uploads->completedItems().first());
    ASSERT_TRUE(bytes);
    const QString gif = qvtest::testHome() + QStringLiteral("/take.gif");
    QFile out(gif);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(*bytes);
    out.close();
    EXPECT_EQ(
        probe(gif,
              {QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name,width,height")}),
        QStringLiteral("gif,320,200"));
    const QStringList durations
        = probe(gif, {QStringLiteral("-show_entries"), QStringLiteral("packet=duration_time")})
              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Every kept frame plays 0.08 s. The GIF tool joins a frame that repeats the one before into
    // it, adding its delay, so the frames kept are counted from the play time, not the pictures:
    // at most one every 0.125 s of the take (a little over 24 in three seconds); a busy machine
    // keeps fewer, as a frame being written keeps the capture from taking the next (nine of 24
    // under the sanitizers with every core busy), so two a second are asked for. The take starts
    // a moment before the program shows that it records.
    double kept = 0;
    for (const QString &d : durations) {
        const double frames = d.toDouble() / 0.08;
        EXPECT_GE(frames, 0.99) << d.toStdString();
        EXPECT_NEAR(frames, std::round(frames), 0.02) << d.toStdString();
        kept += std::round(frames);
    }
    EXPECT_GE(kept, 6) << durations.size() << " pictures";
    EXPECT_LE(kept, std::ceil(takeSeconds / 0.125) + 2) << takeSeconds << " s";
    // The scene moves: the first and the last picture differ.
    const QStringList sums = [&] {
        QByteArray md5;
        qvtest::runProgram({QStringLiteral("ffmpeg"), QStringLiteral("-v"), QStringLiteral("error"),
                            QStringLiteral("-i"), gif, QStringLiteral("-f"),
                            QStringLiteral("framemd5"), QStringLiteral("-")},
                           &md5);
        QStringList lines;
        for (const QByteArray &line : md5.split('\n'))
            if (!line.startsWith('#') && !line.trimmed().isEmpty())
                lines << QString::fromUtf8(line.split(',').last().trimmed());
        return lines;
    }();
    ASSERT_GE(sums.size(), 2);
    EXPECT_NE(sums.first(), sums.last());
    AppStateManager::shared().removeObserver(watch);
}

// The frame files under the folder of GIF frames.
QStringList gifFrameFiles()
{
    QStringList files;
    QDirIterator it(GifRecorder::framesRoot(), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

// A GIF take whose GIF the tool cannot make: its question keeps the frames; Record GIF meanwhile
// says that it waits, not that a recording runs; Quit asks before it discards them, and leaves
// none behind. What a killed run left is gone after the next start.
TEST_F(RecordingEndToEndTest, TheKeptFramesOfAFailedGifAreAskedAboutAtQuitAndNeverLeftBehind)
{
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    qputenv("QV_GIF_TOOL", "/bin/false");
    const auto restore = qScopeGuard([] { qunsetenv("QV_GIF_TOOL"); });
    const QString left = qvtest::writeFile(
        GifRecorder::framesRoot() + QStringLiteral("/2020-01-01 at 10.00.00/1.g"), "GIF89a");
    MovingScene scene;
    auto watch = std::make_shared<RecordingWatch>();
    watch->clock.start();
    AppStateManager::shared().addObserver(watch);
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    EXPECT_FALSE(QFileInfo::exists(left));
    EXPECT_TRUE(gifFrameFiles().isEmpty()) << gifFrameFiles().join(' ').toStdString();
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());

    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_DESKTOP_RECORDER"), 1);
    recordRegion(input, QRect(100, 60, 320, 200));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(qvtest::waitUntil([&] { return watch->startedAt.load() >= 0; }, 30000));
    qvtest::spin(2000);
    pressBarButton(input, QStringLiteral("finish"));
    QMessageBox *retry = nullptr;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible()
                    && b->informativeText().startsWith(QStringLiteral("The GIF\u2019s frames")))
                    retry = b;
            return retry != nullptr;
        },
        60000))
        << recordingLog();
    const QStringList frames = gifFrameFiles();
    ASSERT_FALSE(frames.isEmpty());

    // Record GIF again: what waits is named.
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_DESKTOP_RECORDER"), 1);
    QMessageBox *waits = question(QStringLiteral("A GIF waits for your answer"));
    ASSERT_NE(waits, nullptr);
    EXPECT_EQ(shownQuestion(QStringLiteral("Screen recording in Progress")), nullptr);
    answer(input, waits, QStringLiteral("Okay, got it"));
    if (HasFatalFailure())
        return;

    // Quit asks; Cancel keeps the frames and the program, Discard and Quit removes them.
    const QString asked = QStringLiteral("Discard the GIF\u2019s frames?");
    qv::NotificationCenter::defaultCenter().post(QVNotificationName::quitQuorvella());
    QMessageBox *quit = question(asked);
    ASSERT_NE(quit, nullptr);
    answer(input, quit, QStringLiteral("Cancel"));
    if (HasFatalFailure())
        return;
    qvtest::spin(500);
    EXPECT_EQ(exits.load(), 0);
    EXPECT_EQ(gifFrameFiles(), frames);
    qv::NotificationCenter::defaultCenter().post(QVNotificationName::quitQuorvella());
    quit = question(asked);
    ASSERT_NE(quit, nullptr);
    answer(input, quit, QStringLiteral("Discard and Quit"));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(qvtest::waitUntil([&] { return exits.load() == 1; }, 20000)) << recordingLog();
    EXPECT_TRUE(gifFrameFiles().isEmpty()) << gifFrameFiles().join(' ').toStdString();
    EXPECT_FALSE(delegate->uiManager()->isScreencastActive());
}

// With streaming off, a take of a region with the system's sound and a microphone is written
// into one file; on save both sounds are mixed into its one sound track, the file is uploaded
// and a copy is kept in the folder the user chose.
TEST_F(RecordingEndToEndTest, ATakeWithoutStreamingMixesBothSoundsIntoOneFileAndKeepsACopy)
{
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    auto &defaults = qv::UserDefaults::standard();
    defaults.setBool(QStringLiteral("screencastsystemaudio"), true);
    defaults.setBool(QStringLiteral("screencast.recordCursor"), false);
    const QString kept = qvtest::testHome() + QStringLiteral("/kept recordings");
    QDir(kept).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(kept));
    defaults.setObject(QStringLiteral("saverecordingfolder"), DataHelper::folderBookmarkData(kept));
    defaults.setBool(QStringLiteral("saverecordingenabled"), true);
    defaults.synchronize();
    // The voice on the default input at 440 Hz, the computer's sound at 3 kHz.
    const auto mic = qvtest::PrivatePulse::addMicrophone(QStringLiteral("single_mic"),
                                                         QStringLiteral("Single"));
    ASSERT_TRUE(mic);
    ASSERT_TRUE(qvtest::PrivatePulse::pactl(
        {QStringLiteral("set-default-source"), QStringLiteral("single_mic")}));
    ASSERT_TRUE(qvtest::PrivatePulse::pactl(
        {QStringLiteral("set-default-sink"), QStringLiteral("test_sink")}));
    qvtest::TonePlayer voice(mic->sink, 440, 0.4);
    qvtest::TonePlayer music(QStringLiteral("test_sink"), 3000, 0.4);
    MovingScene scene;
    auto watch = std::make_shared<RecordingWatch>();
    watch->clock.start();
    AppStateManager::shared().addObserver(watch);
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    // The user turns streaming off once the program runs (its first start chooses streaming
    // once, when it fills in the default settings).
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return defaults.boolForKey(QStringLiteral("streamingRecorderDefaultEnabled")); },
        20000));
    defaults.setBool(QStringLiteral("streamingRecorder"), false);
    defaults.synchronize();
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());

    runLaterStart({QStringLiteral("--capture-screencast")});
    recordRegion(input, QRect(100, 60, 320, 200));
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(qvtest::waitUntil([&] { return watch->startedAt.load() >= 0; }, 30000));
    qvtest::spin(4000);
    pressBarButton(input, QStringLiteral("finish"));

    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->completedItems().size() == 1; }, 90000));
    EXPECT_TRUE(uploads->streamCodes().isEmpty()) << "nothing is streamed";
    const auto bytes = uploads->storedFile(uploads->completedItems().first());
    ASSERT_TRUE(bytes);
    const QString movie = qvtest::testHome() + QStringLiteral("/single.mp4");
    QFile out(movie);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(*bytes);
    out.close();
    EXPECT_EQ(probe(movie,
                    {QStringLiteral("-select_streams"), QStringLiteral("v"),
                     QStringLiteral("-show_entries"), QStringLiteral("stream=width,height")}),
              QStringLiteral("320,200"));
    EXPECT_EQ(probe(movie,
                    {QStringLiteral("-select_streams"), QStringLiteral("a"),
                     QStringLiteral("-show_entries"), QStringLiteral("stream=codec_name")}),
              QStringLiteral("aac"));
    EXPECT_GT(bandLevel(movie, 440), 0.05) << "the microphone is heard";
    EXPECT_GT(bandLevel(movie, 3000), 0.05) << "the computer's sound is heard";

    const QStringList copies = QDir(kept).entryList(QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    QFile copy(kept + QLatin1Char('/') + copies.first());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), *bytes);
    AppStateManager::shared().removeObserver(watch);
    voice.stop();
    music.stop();
}

// A flat picture over the whole screen, so a highlight on it shows by its colour alone.
class FlatScene : public QWidget
{
public:
    explicit FlatScene(const QColor &colour)
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(0, 0, 1920, 1080);
        setAutoFillBackground(true);
        setPalette(QPalette(colour));
        show();
    }
};

// How many of twelve points on a circle of `radius` about `centre` have the red of the
// highlight (strongly red, where the scene beneath has little red).
int redAround(const QImage &image, QPoint centre, int radius)
{
    int red = 0;
    for (int i = 0; i < 12; ++i) {
        const double angle = i * M_PI / 6;
        const QPoint p = centre
            + QPoint(int(std::lround(radius * std::cos(angle))),
                     int(std::lround(radius * std::sin(angle))));
        const QColor c = image.pixelColor(p);
        red += c.red() > 100 && c.red() > c.green() + 50 && c.red() > c.blue() + 50 ? 1 : 0;
    }
    return red;
}

// A take with click highlights on: the click-highlight program runs beside the program while
// it records, and the frames show its circle at each point the user clicked, from the click on.
// The highlight program knows the program is running by its name on the session bus: the
// program starts with a session bus of the test's own.
class ClickHighlightRecordingTest : public RecordingEndToEndTest
{
protected:
    void SetUp() override
    {
        if (bus.address.isEmpty())
            GTEST_SKIP() << "no dbus-daemon";
        qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address.toUtf8());
        RecordingEndToEndTest::SetUp();
    }
    qvtest::PrivateBus bus;
};

TEST_F(ClickHighlightRecordingTest, TheRecordedFramesShowTheCircleAtEachClickedPoint)
{
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    const QColor sceneColour(40, 110, 200);
    FlatScene scene(sceneColour);
    qvtest::spin(300);
    // Waiting for the highlight program can hold the take past ten seconds on a slow machine.
    speechHeard = true;
    startProgram();
    ASSERT_TRUE(qvtest::waitUntilSignedIn());
    // The user picks red highlights (the first start chose yellow) and leaves the pointer out.
    auto &defaults = qv::UserDefaults::standard();
    defaults.setString(QStringLiteral("screencast.clickhighlight"), QStringLiteral("Red"));
    defaults.setBool(QStringLiteral("screencast.recordCursor"), false);
    defaults.synchronize();
    qvtest::XTestInput input;
    ASSERT_TRUE(input.isValid());
    // Whether the screen shows the highlight around a point now.
    const auto circleOnScreen = [](QPoint at) {
        const QImage around = QGuiApplication::primaryScreen()
                                  ->grabWindow(0, at.x() - 20, at.y() - 20, 41, 41)
                                  .toImage();
        return redAround(around, QPoint(20, 20), 15) >= 10;
    };

    runLaterStart({QStringLiteral("--capture-screencast")});
    const QRect region(200, 150, 800, 480);
    recordRegion(input, region);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return recorder && recorder->firstSampleTime() != 0; }, 30000));

    // The highlight program is up once a press outside the recorded region shows its circle
    // (pressed again until it watches the buttons).
    const QPoint probe(1700, 200);
    bool ready = false;
    QElapsedTimer waiting;
    waiting.start();
    input.move(probe);
    while (!ready && waiting.elapsed() < 60000) {
        input.button(true);
        ready = qvtest::waitUntil([&] { return circleOnScreen(probe); }, 2000);
        input.button(false);
    }
    ASSERT_TRUE(ready) << "no circle from the click-highlight program";
    qvtest::spin(1000);

    // Two clicks inside the region, each held until its circle has fully faded in and a moment
    // longer: the times are on the capture clock.
    struct Click
    {
        QPoint at;
        int64_t pressed = 0;
        int64_t shown = 0;
        int64_t released = 0;
    };
    std::vector<Click> clicks{{QPoint(400, 300)}, {QPoint(800, 500)}};
    for (Click &click : clicks) {
        input.move(click.at);
        qvtest::spin(300);
        click.pressed = qv::monotonicNanos();
        input.button(true);
        ASSERT_TRUE(qvtest::waitUntil([&] { return circleOnScreen(click.at); }, 20000));
        qvtest::spin(400);
        click.shown = qv::monotonicNanos();
        qvtest::spin(800);
        click.released = qv::monotonicNanos();
        input.button(false);
        qvtest::spin(1000);
    }
    pressBarButton(input, QStringLiteral("finish"));
    ASSERT_TRUE(waitForTheStreamedTake());

    // Every frame with its time on the capture clock.
    QString joined;
    const QString folder = decodeTake(uploads->streamCodes().first(), QStringLiteral("clicks"),
                                      {QStringLiteral("-fps_mode"), QStringLiteral("passthrough")},
                                      QStringLiteral("f%05d.png"), &joined);
    ASSERT_FALSE(folder.isEmpty());
    QByteArray times;
    qvtest::runProgram({QStringLiteral("ffprobe"), QStringLiteral("-v"), QStringLiteral("error"),
                        QStringLiteral("-select_streams"), QStringLiteral("v:0"),
                        QStringLiteral("-show_entries"),
                        QStringLiteral("frame=best_effort_timestamp_time"), QStringLiteral("-of"),
                        QStringLiteral("csv=p=0"), joined},
                       &times);
    std::vector<double> pts;
    for (const QByteArray &line : times.split('\n'))
        if (!line.trimmed().isEmpty())
            pts.push_back(line.trimmed().toDouble());
    const QStringList pictures
        = QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
    ASSERT_EQ(size_t(pictures.size()), pts.size());
    ASSERT_GT(pts.size(), 30u);

    const int64_t first = recorder->firstSampleTime();
    std::vector<int> heldFrames(clicks.size(), 0);
    for (qsizetype i = 0; i < pictures.size(); ++i) {
        const QImage frame(folder + QLatin1Char('/') + pictures.at(i));
        ASSERT_EQ(frame.size(), region.size()) << pictures.at(i).toStdString();
        const int64_t at = first + int64_t((pts.at(size_t(i)) - pts.front()) * 1e9);
        for (size_t c = 0; c < clicks.size(); ++c) {
            const Click &click = clicks.at(c);
            const QPoint inFrame = click.at - region.topLeft();
            const std::string where = pictures.at(i).toStdString() + " at "
                + std::to_string((at - first) / 1'000'000) + " ms, click " + std::to_string(c);
            const auto ms = [first](int64_t t) { return std::to_string((t - first) / 1'000'000); };
            if (at < click.pressed - 50'000'000) {
                EXPECT_LE(redAround(frame, inFrame, 15), 2)
                    << "a circle before the click, " << where << "; pressed at "
                    << ms(click.pressed) << " ms, shown on screen by " << ms(click.shown)
                    << " ms, released at " << ms(click.released) << " ms";
            } else if (at >= click.shown && at <= click.released - 100'000'000) {
                ++heldFrames[c];
                // The circle, 50 points across, about the clicked point and nowhere further.
                EXPECT_GE(redAround(frame, inFrame, 8), 10) << where;
                EXPECT_GE(redAround(frame, inFrame, 18), 10) << where;
                EXPECT_LE(redAround(frame, inFrame, 40), 2) << where;
            }
        }
    }
    for (size_t c = 0; c < clicks.size(); ++c)
        EXPECT_GE(heldFrames[c], 3) << "frames while click " << c << " was held";
}

} // namespace
