// The crop rectangle and the focus overlay at twice the scale on a real X display, and a shape
// record that goes through the X clipboard to another program and comes back.

#include "annotation/shapes/cropannotation.h"
#include "annotation/shapes/focusoverlay.h"
#include "annotation/shapes/lineshapes.h"
#include "annotation/shapes/shapecanvas.h"
#include "annotation/shapes/shapeproperties.h"
#include "testsupport.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QFile>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

using namespace qv::shapes;

namespace {

// Before the application starts: every window of this program at twice the scale.
const bool scaled = [] {
    qputenv("QT_SCALE_FACTOR", "2");
    return true;
}();

void send(QWidget *w, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, pos, w->mapToGlobal(pos), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

pid_t spawn(const QStringList &args)
{
    std::vector<QByteArray> bytes;
    bytes.push_back(QByteArray(QV_CLIPBOARD_PEER));
    for (const QString &a : args)
        bytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// Runs this program's event loop (it must answer the other program's clipboard requests) until
// the child exits; its exit status, or -1 on time-out.
int waitServing(pid_t pid)
{
    QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

} // namespace

TEST(ShapesOnX11, CropFollowsThePointerAndTheOverlayDimsAtTwiceTheScale)
{
    ASSERT_TRUE(scaled);
    CanvasView view;
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::white);
    view.setImage(picture);
    view.resize(400, 300);
    auto *overlay = new AnnotationFocusOverlay;
    overlay->setOverlayOpacity(0.45);
    overlay->setParentItem(view.canvas());
    overlay->setFrame(QRectF(0, 0, 400, 300));
    auto *crop = new CropAnnotation(false, true, QRectF(100, 100, 150, 100));
    view.shapes()->addShape(crop);
    overlay->setContentsScale(view.devicePixelRatioF());
    auto follow = [&] {
        overlay->updateFocus(std::vector<QRectF>{crop->frame().normalized()}, std::nullopt);
    };
    follow();
    QObject::connect(view.shapes(), &ShapeCanvas::shapeChanged, &view, follow);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    EXPECT_EQ(view.devicePixelRatioF(), 2);

    // The crop's top-right corner is at canvas (250, 200), view (250, 100). Each move lands on
    // the pointer at once.
    QWidget *vp = view.viewport();
    send(vp, QEvent::MouseButtonPress, QPointF(251, 99), Qt::LeftButton);
    for (int step = 1; step <= 10; ++step) {
        const QPointF p(251 + step * 5, 99 - step * 3);
        send(vp, QEvent::MouseMove, p, Qt::LeftButton);
        EXPECT_EQ(crop->frame(), QRectF(100, 100, p.x() - 100, 300 - p.y() - 100)) << step;
    }
    send(vp, QEvent::MouseButtonRelease, QPointF(301, 69), Qt::NoButton);
    // A bottom edge drag: the bottom follows, the rest stays.
    send(vp, QEvent::MouseButtonPress, QPointF(175, 200), Qt::LeftButton);
    send(vp, QEvent::MouseMove, QPointF(175, 220), Qt::LeftButton);
    send(vp, QEvent::MouseButtonRelease, QPointF(175, 220), Qt::NoButton);
    EXPECT_EQ(crop->frame(), QRectF(100, 80, 201, 151));

    // Two pixels per point: dimmed just outside the grown hole, clear just inside.
    const QImage shot = vp->grab().toImage();
    ASSERT_EQ(shot.width(), 800);
    auto dimmedAt = [&shot](int px, int py) { return shot.pixelColor(px, py).red() < 200; };
    // Hole (99, 79, 203, 153) in canvas space: scene x 99..302, y 68..221, pixels twice that.
    // Probes keep clear of the white handle marks and the dashed outline.
    EXPECT_TRUE(dimmedAt(196, 200));
    EXPECT_FALSE(dimmedAt(206, 200));
    EXPECT_TRUE(dimmedAt(608, 200));
    EXPECT_FALSE(dimmedAt(520, 140));
    EXPECT_TRUE(dimmedAt(520, 132));
    EXPECT_NEAR(shot.pixelColor(20, 20).red(), 140, 3); // white under black at 0.45

    // Over arrows, each step repaints strips along the crop's edges part by part; what reaches
    // the screen in device pixels is what painting the whole view at once gives.
    for (int i = 0; i < 3; ++i) {
        auto *arrow = new ArrowAnnotation;
        arrow->setLineWidth(5);
        arrow->setColor(Qt::red);
        view.shapes()->addShape(arrow);
        arrow->setFrame(arrow->frame(QPointF(130 + i * 60, 40), QPointF(160 + i * 60, 260)));
    }
    QApplication::processEvents();
    send(vp, QEvent::MouseButtonPress, QPointF(301, 69), Qt::LeftButton);
    for (int step = 1; step <= 5; ++step) {
        send(vp, QEvent::MouseMove, QPointF(301 + step * 7, 69 - step * 5), Qt::LeftButton);
        QApplication::processEvents();
    }
    send(vp, QEvent::MouseButtonRelease, QPointF(336, 44), Qt::NoButton);
    const QImage whole = vp->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int different = -1;
    const bool same = qvtest::waitUntil(
        [&] {
            const QImage shown = view.screen()
                                     ->grabWindow(view.winId())
                                     .toImage()
                                     .convertToFormat(QImage::Format_RGB32);
            if (shown.size() != whole.size())
                return false;
            different = 0;
            for (int y = 0; y < whole.height(); ++y) {
                for (int x = 0; x < whole.width(); ++x)
                    different += shown.pixel(x, y) != whole.pixel(x, y) ? 1 : 0;
            }
            return different == 0;
        },
        10000);
    EXPECT_TRUE(same) << different << " pixels differ";
}

TEST(ShapesOnX11, RecordSurvivesTheXClipboardBothWays)
{
    QTemporaryDir dir;
    CanvasView view;
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(Qt::white);
    view.setImage(picture);
    auto *arrow = new ArrowAnnotation;
    arrow->arrowShape = ArrowShapes::curved;
    arrow->setLineWidth(7);
    arrow->setColor(QColor(200, 30, 40));
    view.shapes()->addShape(arrow);
    arrow->setFrame(arrow->frame(QPointF(40, 40), QPointF(200, 120)));
    view.shapes()->select(arrow);
    ASSERT_TRUE(view.shapes()->copySelection());

    // Another program reads it off the X clipboard.
    const QString outPath = dir.filePath(QStringLiteral("out.bin"));
    pid_t reader
        = spawn({QStringLiteral("read"), AnnotationShapeProperties::pasteboardType, outPath});
    ASSERT_GT(reader, 0);
    ASSERT_EQ(waitServing(reader), 0);
    QFile out(outPath);
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    const QByteArray data = out.readAll();
    const auto record = AnnotationShapeProperties::decode(data);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->start, QPointF(40, 40));
    EXPECT_EQ(record->arrowShape, QStringLiteral("curved"));

    // The other program owns the clipboard now; this one pastes from it.
    pid_t writer
        = spawn({QStringLiteral("write"), AnnotationShapeProperties::pasteboardType, outPath});
    ASSERT_GT(writer, 0);
    QDeadlineTimer deadline(10000);
    while (!QFile::exists(outPath + QStringLiteral(".ready")) && !deadline.hasExpired())
        QThread::msleep(20);
    QDeadlineTimer owned(5000);
    while (QApplication::clipboard()->ownsClipboard() && !owned.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(QApplication::clipboard()->ownsClipboard());
    auto *pasted = qobject_cast<ArrowAnnotation *>(view.shapes()->paste());
    kill(writer, SIGTERM);
    waitpid(writer, nullptr, 0);
    ASSERT_TRUE(pasted);
    EXPECT_EQ(pasted->start, QPointF(60, 20));
    EXPECT_EQ(pasted->arrowShape, ArrowShapes::curved);
    EXPECT_EQ(pasted->color(), QColor(200, 30, 40));
}
