// The screenshot road end to end under Xvfb: a signed-in program against the stand-in web
// service, the capture command from a later start of the real program, a drag over a known
// region, an arrow and a text drawn in the editor and Upload, all through XTest; the stand-in
// receives the annotated PNG and the share link lands on the clipboard with its notice. And the
// page of another program, which leaves its pixels' fourth byte 0, captured by region, by window
// and by scrolling: the uploaded, copied and saved pictures are its pixels, every one opaque.

#include "accountstandin.h"
#include "annotation/editor/annotationview.h"
#include "annotation/editor/annotationviewcontroller.h"
#include "annotation/editor/annotationwindowcontroller.h"
#include "annotation/editor/editorsurfacehost.h"
#include "app/appdelegate.h"
#include "app/programwiring.h"
#include "app/singleinstance.h"
#include "capture/screenshotmanager.h"
#include "core/appstate.h"
#include "core/datahelper.h"
#include "core/messagebus.h"
#include "foreignpage.h"
#include "platform/foundation/userdefaults.h"
#include "platform/notifications/desktopnotifications.h"
#include "platform/notifications/toastpanel.h"
#include "platform/screen/screengrabber.h"
#include "programstart.h"
#include "scrollpage.h"
#include "standin/realtime/realtimestandin.h"
#include "standinserver.h"
#include "testsupport.h"
#include "ui/colorbutton.h"
#include "uploadstandin.h"
#include "xtestinput.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QTimer>
#include <QWindow>
#include <QtMath>

#include <X11/keysym.h>
#include <gtest/gtest.h>

namespace {

// A window whose every pixel differs from its neighbours.
class PatternWindow : public QWidget
{
public:
    PatternWindow()
    {
        setWindowTitle(QStringLiteral("Pattern window"));
        setGeometry(200, 150, 600, 400);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QImage pattern(size(), QImage::Format_RGB32);
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width(); ++x)
                pattern.setPixel(x, y, qRgb((x * 3) & 255, (y * 2) & 127, 40));
        QPainter(this).drawImage(0, 0, pattern);
    }
};

// A click through XTest.
void click(qvtest::XTestInput &input, QPoint p)
{
    input.move(p);
    input.button(true);
    input.button(false);
}

AnnotationWindowController *visibleEditor()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *editor = qobject_cast<AnnotationWindowController *>(w);
            editor && editor->isVisible())
            return editor;
    return nullptr;
}

// The widget's centre in the screen's device pixels, where XTest points.
QPoint centreOnScreen(QWidget *w)
{
    return (QPointF(w->mapToGlobal(w->rect().center())) * w->devicePixelRatioF()).toPoint();
}

class ScreenshotRoadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qvtest::usePrivateRuntime(QStringLiteral("run-shot"));

        realtime.attach(server);
        ASSERT_TRUE(server.start());
        accounts = qvstandin::AccountStandin::install(server, QStringLiteral("shot-client"),
                                                      QStringLiteral("shot-secret"));
        uploads = qvstandin::UploadStandin::install(server);
        qvtest::prepareProgramStart(server.origin().toUtf8());
        auto &defaults = qv::UserDefaults::standard();
        defaults.setBool(QStringLiteral("screenshotcapturesound"), false);
        defaults.setInteger(QStringLiteral("primaryaction"), 1);
        defaults.synchronize();
        qvtest::signInFromEarlierStart(server, *accounts, token, false);
    }

    void TearDown() override
    {
        delegate.reset();
        server.stop();
        DataHelper::setAccessToken(std::nullopt);
    }

    void startProgram()
    {
        ASSERT_TRUE(instance.listen());
        delegate = qvtest::startProgram(qvtest::programOptions(), &instance);
    }

    static void runLaterStart(const QStringList &arguments)
    {
        qvtest::runLaterStart(QStringLiteral(QV_PROGRAM), arguments);
    }

    enum class Output { upload, copy, save };

    // The open editor's picture through one of its outputs, as the PNG the user gets: stored by
    // the stand-in, put on the clipboard, or written to the save folder. The editor closes.
    QImage takeOutput(AnnotationWindowController *editor, Output output)
    {
        qvtest::XTestInput pointer;
        const QString folder = qvtest::testHome() + QStringLiteral("/saved");
        QByteArray png;
        switch (output) {
        case Output::upload: {
            const qsizetype before = uploads->completedItems().size();
            click(pointer, centreOnScreen(editor->uploadButton()));
            if (!qvtest::waitUntil([&] { return uploads->completedItems().size() == before + 1; },
                                   60000))
                return {};
            png = uploads->storedFile(uploads->completedItems().last()).value_or(QByteArray());
            break;
        }
        case Output::copy: {
            QGuiApplication::clipboard()->clear();
            click(pointer, centreOnScreen(editor->copyButton()));
            qvtest::waitUntil(
                [&] {
                    const QMimeData *data = QGuiApplication::clipboard()->mimeData();
                    png = data ? data->data(QStringLiteral("image/png")) : QByteArray();
                    return !png.isEmpty();
                },
                60000);
            break;
        }
        case Output::save: {
            QDir(folder).removeRecursively();
            QDir().mkpath(folder);
            DataHelper::setAnnotationBookmark(folder);
            click(pointer, centreOnScreen(editor->saveButton()));
            qvtest::waitUntil(
                [&] {
                    const QStringList files
                        = QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files);
                    if (files.isEmpty())
                        return false;
                    QFile file(QDir(folder).filePath(files.first()));
                    png = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                    return !QImage::fromData(png, "PNG").isNull();
                },
                60000);
            break;
        }
        }
        EXPECT_TRUE(qvtest::waitUntil([] { return visibleEditor() == nullptr; }, 60000));
        EXPECT_TRUE(png.startsWith("\x89PNG"));
        return QImage::fromData(png, "PNG");
    }

    // The editor that opened on a capture, shown.
    static AnnotationWindowController *waitForEditor()
    {
        AnnotationWindowController *editor = nullptr;
        if (!qvtest::waitUntil([&] { return (editor = visibleEditor()) != nullptr; }, 60000))
            return nullptr;
        qvtest::waitUntil([&] {
            return editor->windowHandle() && editor->windowHandle()->isExposed()
                && editor->uploadButton()->isVisible();
        });
        qvtest::spin(300);
        return editor;
    }

    // The capture command, as the hot key gives it, and the overlay holding the pointer.
    static bool openOverlay()
    {
        QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_CONTROL"),
                                               QStringLiteral("CONTROL_ANNOTATION"));
        const bool up = qvtest::waitUntil(
            [] {
                const auto &list = ScreenshotManager::shared().overlays();
                return !list.isEmpty() && list.first() && list.first()->hasGrabs();
            },
            30000);
        qvtest::spin(200);
        return up;
    }

    const QString token = QStringLiteral("screenshot-road-token");
    qvstandin::StandinServer server;
    qvstandin::RealtimeStandin realtime;
    std::shared_ptr<qvstandin::AccountStandin> accounts;
    std::shared_ptr<qvstandin::UploadStandin> uploads;
    SingleInstance instance;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(ScreenshotRoadTest, CaptureARegionDrawAnArrowAndATextUploadAndFindTheLinkOnTheClipboard)
{
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    PatternWindow scene;
    scene.show();
    ASSERT_TRUE(qvtest::waitUntil([&] { return scene.windowHandle()->isExposed(); }));
    qvtest::spin(300);
    qv::ScreenGrabber grabber;
    ASSERT_TRUE(grabber.isValid());
    const QRect region(300, 220, 240, 160);
    const QImage reference = grabber.grab(region).convertToFormat(QImage::Format_RGB32);

    startProgram();
    ASSERT_TRUE(qvtest::waitUntil(
        [] {
            return AppStateManager::shared().currentState().hasComponentOfClass<LoggedInState>();
        },
        20000));

    // The capture command, as a terminal or a hot-key daemon gives it.
    qvtest::XTestInput pointer;
    runLaterStart({QStringLiteral("--capture-screenshot")});
    ASSERT_TRUE(qvtest::waitUntil(
        [] {
            const auto &list = ScreenshotManager::shared().overlays();
            return !list.isEmpty() && list.first() && list.first()->hasGrabs();
        },
        30000));
    qvtest::spin(200);
    pointer.drag(region.topLeft(), region.bottomRight() + QPoint(1, 1));

    // The editor opens on the region.
    AnnotationWindowController *editor = nullptr;
    ASSERT_TRUE(qvtest::waitUntil([&] { return (editor = visibleEditor()) != nullptr; }, 30000));
    auto *surface = dynamic_cast<CanvasHostSurface *>(editor->surface());
    ASSERT_NE(surface, nullptr);
    qv::editor::AnnotationView *view = surface->host()->annotationView();
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return editor->windowHandle() && editor->windowHandle()->isExposed() && view->imgLayer()
            && !view->imgLayer()->sceneBoundingRect().isEmpty();
    }));
    qvtest::spin(500);

    // An arrow across the middle of the picture, drawn with the pointer.
    const QRectF imageInScene = view->imgLayer()->sceneBoundingRect();
    const QRect imageOnView = view->mapFromScene(imageInScene).boundingRect();
    const QRect imageOnScreen(view->viewport()->mapToGlobal(imageOnView.topLeft()),
                              imageOnView.size());
    const QPoint from(imageOnScreen.left() + imageOnScreen.width() / 4,
                      imageOnScreen.top() + imageOnScreen.height() / 2);
    const QPoint to(imageOnScreen.left() + imageOnScreen.width() * 3 / 4,
                    imageOnScreen.top() + imageOnScreen.height() / 2);
    pointer.drag(from, to);
    ASSERT_TRUE(qvtest::waitUntil([&] { return view->shapes().size() == 1; }));

    // A text below it: the text tool's key, a click where the text goes, two letters typed, and
    // a second click that ends the text.
    pointer.move(from);
    pointer.key(XK_t);
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return view->annotateType() == qv::editor::AnnotationType::text; }));
    const QPoint textAt(imageOnScreen.left() + imageOnScreen.width() / 5,
                        imageOnScreen.top() + imageOnScreen.height() * 5 / 8);
    click(pointer, textAt);
    ASSERT_TRUE(qvtest::waitUntil([&] { return view->textView() != nullptr; }));
    pointer.key(XK_H);
    pointer.key(XK_i);
    click(pointer, textAt + QPoint(imageOnScreen.width() / 2, 0));
    ASSERT_TRUE(qvtest::waitUntil([&] { return view->shapes().size() == 2; }));
    // The README's picture of the editor is taken here when asked for.
    if (const QString shot = qEnvironmentVariable("QV_EDITOR_SCREENSHOT"); !shot.isEmpty()) {
        qvtest::spin(300);
        editor->grab().scaledToWidth(640, Qt::SmoothTransformation).save(shot);
    }

    // Upload.
    QGuiApplication::clipboard()->clear();
    QStringList notices;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&notices] {
        if (auto *panel = qv::ToastPanel::current()) {
            const QString notice = panel->title() + QStringLiteral(" | ") + panel->body();
            if (!notices.contains(notice))
                notices.append(notice);
        }
    });
    watcher.start(10);
    click(pointer, centreOnScreen(editor->uploadButton()));
    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->completedItems().size() == 1; }, 60000));
    const QString code = uploads->completedItems().first();
    const QByteArray stored = uploads->storedFile(code).value_or(QByteArray());
    ASSERT_TRUE(stored.startsWith("\x89PNG"));
    const QImage uploaded = QImage::fromData(stored, "PNG").convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(uploaded.size(), reference.size());

    // The region's pixels away from the arrow, and the arrow's colour along its line.
    EXPECT_EQ(uploaded.copy(0, 0, 40, 30), reference.copy(0, 0, 40, 30));
    EXPECT_EQ(uploaded.copy(200, 130, 40, 30), reference.copy(200, 130, 40, 30));
    const QColor pink(253, 52, 110);
    int pinkAlongLine = 0;
    for (int x = 70; x <= 170; x += 10) {
        const QColor c = uploaded.pixelColor(x, 80);
        if (std::abs(c.red() - pink.red()) < 30 && std::abs(c.green() - pink.green()) < 30
            && std::abs(c.blue() - pink.blue()) < 30)
            ++pinkAlongLine;
    }
    EXPECT_GE(pinkAlongLine, 8);
    // The text's letters below the arrow: pixels there no longer match the region.
    int changedUnderArrow = 0;
    for (int y = 95; y < 150; ++y)
        for (int x = 40; x < 140; ++x)
            if (uploaded.pixel(x, y) != reference.pixel(x, y))
                ++changedUnderArrow;
    EXPECT_GE(changedUnderArrow, 100);

    // The share link is on the clipboard, and the notice (named after the window the picture
    // was taken of) says so.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return QGuiApplication::clipboard()->text().contains(code); }, 60000));
    ASSERT_TRUE(qvtest::waitUntil([&] {
        for (const QString &notice : notices)
            if (notice.startsWith(QLatin1String("'Pattern window"))
                && notice.endsWith(
                    QLatin1String("' copied | Link copied to clipboard (use Ctrl+V to paste)")))
                return true;
        return false;
    })) << notices.join(QStringLiteral("; ")).toStdString();
    // The editor has gone.
    EXPECT_TRUE(qvtest::waitUntil([] { return visibleEditor() == nullptr; }));
}

} // namespace

namespace {

// The page of another program: a tall picture of lines, blocks and a repeated band. Stitched
// whole it is taller than the editor's canvas, which then works on a reduced copy of it.
const QRect kPageArea(300, 200, 500, 320);
constexpr int kPageHeight = 1280;
constexpr int kPageStep = 80;

class ForeignContentTest : public ScreenshotRoadTest
{
protected:
    void SetUp() override
    {
        ScreenshotRoadTest::SetUp();
        if (HasFatalFailure())
            return;
        page = std::make_unique<qvtest::ForeignPage>(QStringLiteral(QV_XPAGE), picture, kPageArea,
                                                     kPageStep, QStringLiteral("Foreign page"));
        ASSERT_TRUE(page->waitUntilShown());
        // The server holds the page with the fourth byte 0, as the fault needs.
        ASSERT_EQ(qvtest::ForeignPage::serverAlphaByte(kPageArea.topLeft() + QPoint(5, 5)), 0);
        startProgram();
        ASSERT_TRUE(qvtest::waitUntil(
            [] {
                return AppStateManager::shared()
                    .currentState()
                    .hasComponentOfClass<LoggedInState>();
            },
            20000));
    }

    // Each output's picture equals `expected` outside `skip`, and is opaque there.
    void expectEveryOutput(const std::function<AnnotationWindowController *()> &capture,
                           const QImage &expected,
                           const std::function<bool(int x, int y)> &skip = {})
    {
        for (const Output output : {Output::upload, Output::copy, Output::save}) {
            SCOPED_TRACE(output == Output::upload     ? "upload"
                             : output == Output::copy ? "copy"
                                                      : "save");
            AnnotationWindowController *editor = capture();
            ASSERT_NE(editor, nullptr);
            const QImage got = takeOutput(editor, output);
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_EQ(qvtest::differingPixels(got, expected, skip), 0);
            const QImage argb = got.convertToFormat(QImage::Format_ARGB32);
            qint64 seeThrough = 0;
            for (int y = 0; y < argb.height(); ++y)
                for (int x = 0; x < argb.width(); ++x)
                    if (qAlpha(argb.pixel(x, y)) != 255 && !(skip && skip(x, y)))
                        ++seeThrough;
            EXPECT_EQ(seeThrough, 0);
        }
    }

    const QImage picture = qvtest::makeScrollingPage(kPageArea.width(), kPageHeight)
                               .convertToFormat(QImage::Format_RGB32);
    std::unique_ptr<qvtest::ForeignPage> page;
    qvtest::XTestInput pointer;
};

} // namespace

TEST_F(ForeignContentTest, ARegionOfAnotherProgramsPageComesBackExact)
{
    const QRect region(kPageArea.x() + 40, kPageArea.y() + 30, 400, 250);
    expectEveryOutput(
        [&]() -> AnnotationWindowController * {
            if (!openOverlay())
                return nullptr;
            pointer.drag(region.topLeft(), region.bottomRight() + QPoint(1, 1));
            return waitForEditor();
        },
        picture.copy(region.translated(-kPageArea.topLeft())));
}

TEST_F(ForeignContentTest, AWindowOfAnotherProgramComesBackExactInsideItsRoundedCorners)
{
    const int w = kPageArea.width();
    const int h = kPageArea.height();
    // The rounded corners are the window shot's own (11 points): left out of the comparison.
    const qreal scale = QGuiApplication::primaryScreen()->devicePixelRatio();
    if (qEnvironmentVariableIsSet("QV_E2E_SCALED_CHILD")) {
        ASSERT_DOUBLE_EQ(scale, 2.0);
    }
    const int r = qCeil(12 * scale);
    const auto corner
        = [w, h, r](int x, int y) { return (x < r || x >= w - r) && (y < r || y >= h - r); };
    expectEveryOutput(
        [&]() -> AnnotationWindowController * {
            if (!openOverlay())
                return nullptr;
            pointer.move(kPageArea.center());
            pointer.key(XK_space);
            if (!qvtest::waitUntil([] {
                    const auto &list = ScreenshotManager::shared().overlays();
                    return !list.isEmpty() && list.first()
                        && list.first()->mode() == ScreenOverlay::SelectionMode::window;
                }))
                return nullptr;
            pointer.move(kPageArea.center() + QPoint(5, 5));
            qvtest::spin(200);
            click(pointer, kPageArea.center() + QPoint(5, 5));
            return waitForEditor();
        },
        picture.copy(0, 0, w, h), corner);
}

// The same window shot with every window of the program at twice the scale (QT_SCALE_FACTOR=2,
// in a child of this test program on the same display): the picture is the window's device
// pixels, every one of them, not the window drawn into a quarter of it.
TEST(ForeignContentAtTwiceTheScale, AWindowOfAnotherProgramComesBackExactAtItsDevicePixels)
{
    if (qEnvironmentVariableIsSet("QV_E2E_SCALED_CHILD"))
        GTEST_SKIP() << "the child runs the window shot itself";
    qvtest::runTestInChild(
        QStringLiteral("ForeignContentTest.AWindowOfAnotherProgramComesBackExactInsideItsRounded"
                       "Corners"),
        "QV_E2E_SCALED_CHILD", {QStringLiteral("QT_SCALE_FACTOR=2")}, 240000);
}

TEST_F(ForeignContentTest, AScrollingCaptureOfAnotherProgramsPageComesBackExact)
{
    ScreenshotManager &manager = ScreenshotManager::shared();
    const auto window = [&manager]() -> ScrollingScreenshotWindow * {
        const auto &list = manager.scrollingWindows();
        return list.isEmpty() ? nullptr : list.first().data();
    };
    const auto send = [](const char *name) {
        QVMessageManager::sharedManager().send(QString::fromLatin1(name));
    };
    expectEveryOutput(
        [&]() -> AnnotationWindowController * {
            // Back to the page's top for each run.
            pointer.move(kPageArea.center());
            for (int i = 0; i < kPageHeight / kPageStep + 1; ++i)
                pointer.wheel(1);
            if (!qvtest::waitUntil([&] { return page->offset() == 0; }, 30000))
                return nullptr;
            send("MSG_SCROLLING_SCREENSHOT");
            if (!qvtest::waitUntil(
                    [&] {
                        return window() && window()->overlay()->windowHandle()
                            && window()->overlay()->windowHandle()->isExposed();
                    },
                    30000))
                return nullptr;
            qvtest::spin(200);
            pointer.drag(kPageArea.topLeft(),
                         kPageArea.topLeft() + QPoint(kPageArea.width(), kPageArea.height()));
            if (!qvtest::waitUntil(
                    [&] { return window()->overlay()->recordingRect == QRectF(kPageArea); }))
                return nullptr;
            send("MSG_RECORD_START_STOP");
            if (!qvtest::waitUntil(
                    [&] {
                        const auto recorder = manager.scrollingRecorder();
                        return recorder && recorder->scrollingCapture()
                            && recorder->scrollingCapture()->registeredFrames() >= 1
                            && window()->overlay()->isLocked();
                    },
                    30000))
                return nullptr;
            while (page->offset() < kPageHeight - kPageArea.height()) {
                const int before = page->offset();
                pointer.move(kPageArea.center());
                pointer.wheel(-1);
                if (!qvtest::waitUntil([&] { return page->offset() != before; }, 30000))
                    return nullptr;
                const auto recorder = manager.scrollingRecorder();
                const int64_t samples = recorder ? recorder->sampleCount() : 0;
                if (!recorder
                    || !qvtest::waitUntil([&] { return recorder->sampleCount() >= samples + 2; },
                                          30000))
                    return nullptr;
            }
            send("MSG_RECORD_START_STOP");
            return waitForEditor();
        },
        picture);
}
