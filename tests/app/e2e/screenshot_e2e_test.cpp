// The screenshot road end to end under Xvfb: a signed-in program against the stand-in web
// service, the capture command from a later start of the real program, a drag over a known
// region, an arrow and a text drawn in the editor and Upload, all through XTest; the stand-in
// receives the annotated PNG and the share link lands on the clipboard with its notice.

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
#include "platform/foundation/userdefaults.h"
#include "platform/notifications/desktopnotifications.h"
#include "platform/notifications/toastpanel.h"
#include "platform/screen/screengrabber.h"
#include "programstart.h"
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
#include <QPainter>
#include <QProcess>
#include <QTimer>
#include <QWindow>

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

QPoint centreOnScreen(QWidget *w)
{
    return w->mapToGlobal(w->rect().center());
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
        15000));
    qvtest::spin(200);
    pointer.drag(region.topLeft(), region.bottomRight() + QPoint(1, 1));

    // The editor opens on the region.
    AnnotationWindowController *editor = nullptr;
    ASSERT_TRUE(qvtest::waitUntil([&] { return (editor = visibleEditor()) != nullptr; }, 15000));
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
        [&] { return QGuiApplication::clipboard()->text().contains(code); }, 20000));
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
