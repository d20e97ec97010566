// Scrolling capture in a Wayland desktop, as the user runs it: the program's own start-up
// receives the command, the overlay shows the Screenshot portal's picture while the area is
// dragged over a page of our own, the recording reads the screen through the ScreenCast portal,
// the page is scrolled (no program may send wheel events to another here, so the test tells the
// page to scroll as a notch would) and the stitched page reaches the editor's seam. The desktop
// (tests/wayland/session.sh) places the page's window at 920,30, 340x420.

#include "app/appdelegate.h"
#include "app/programwiring.h"
#include "capture/screenshotmanager.h"
#include "core/messagebus.h"
#include "platform/foundation/userdefaults.h"
#include "platform/screen/displaysession.h"
#include "programstart.h"
#include "scrollpage.h"
#include "testsupport.h"

#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

namespace {

const QRect scrollPageArea(920, 30, 340, 420);

class StitchedEditor : public AnnotationPort
{
public:
    void closeWindow() override { }
    void preloadWindow() override { }
    void annotate(const QVariant &) override { }
    void annotateWithData(const QVariantMap &) override { }
    void annotate(const QVariant &image, const QString &, double) override
    {
        std::lock_guard lock(mutex);
        images.append(image.value<QImage>());
    }
    void save() override { }
    void copyToClipboard() override { }
    void upload() override { }
    QList<QImage> all()
    {
        std::lock_guard lock(mutex);
        return images;
    }

private:
    std::mutex mutex;
    QList<QImage> images;
};

// The page program; says where it has scrolled to, scrolls one step on "down".
class ScrollPageProgram
{
public:
    ScrollPageProgram(const QImage &page, const QList<int> &steps)
    {
        const QString file = qvtest::testHome() + QStringLiteral("/page.png");
        page.save(file);
        QStringList stepText;
        for (int s : steps)
            stepText << QString::number(s);
        process.setProgram(QStringLiteral(QV_SCROLLPAGE));
        process.setArguments({file, QString::number(scrollPageArea.x()),
                              QString::number(scrollPageArea.y()),
                              QString::number(scrollPageArea.width()),
                              QString::number(scrollPageArea.height()), stepText.join(',')});
        process.start();
    }
    ~ScrollPageProgram()
    {
        process.kill();
        process.waitForFinished(5000);
    }
    int offset()
    {
        buffer += process.readAllStandardOutput();
        const int at = buffer.lastIndexOf("offset ");
        if (at < 0)
            return -1;
        const int end = buffer.indexOf('\n', at);
        return end < 0 ? -1 : buffer.mid(at + 7, end - at - 7).toInt();
    }
    void scrollDown() { process.write("down\n"); }
    QProcess process;
    QByteArray buffer;
};

// Whether the output shows the page's window at its place, scrolled to `offset`, as grim reads
// it. The page says "offset N" once its frame has gone to the compositor, but sway shows a new
// window only after its floating rule's configure has been answered, and answers without a new
// frame (the size did not change) count only when sway's transaction time-out ends: on a loaded
// two-core machine that is over 300 ms after the page's word.
bool pageOnOutput(const QImage &page, int offset)
{
    QProcess grim;
    grim.start(QStringLiteral("grim"),
               {QStringLiteral("-g"),
                QStringLiteral("%1,%2 %3x%4")
                    .arg(scrollPageArea.x())
                    .arg(scrollPageArea.y())
                    .arg(scrollPageArea.width())
                    .arg(scrollPageArea.height()),
                QStringLiteral("-t"), QStringLiteral("ppm"), QStringLiteral("-")});
    if (!grim.waitForFinished(10000) || grim.exitCode() != 0)
        return false;
    const QImage shown = QImage::fromData(grim.readAllStandardOutput(), "PPM");
    return !shown.isNull()
        && shown.convertToFormat(QImage::Format_RGB32)
        == page.copy(0, offset, scrollPageArea.width(), scrollPageArea.height());
}

int rowsDifferingFromPage(const QImage &stitched, const QImage &page)
{
    const QImage a = stitched.convertToFormat(QImage::Format_RGB32);
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        if (y >= page.height() || a.width() != page.width()
            || std::memcmp(a.constScanLine(y), page.constScanLine(y), size_t(a.width()) * 4) != 0)
            ++differing;
    }
    return differing;
}

class WaylandScrollingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!qEnvironmentVariableIsEmpty("QV_WAYLAND_UNAVAILABLE"))
            GTEST_SKIP() << qPrintable(qEnvironmentVariable("QV_WAYLAND_UNAVAILABLE"));
        qvtest::prepareProgramStart("http://127.0.0.1:1");
        ASSERT_EQ(ProgramWiring::chooseDisplayBackend(), qv::DisplayBackend::wayland);
        AppDelegate::Options options = qvtest::programOptions();
        options.components.makeAnnotationManager = [this] { return editor; };
        delegate = qvtest::startProgram(options);
    }
    void TearDown() override
    {
        delegate.reset();
        qv::setDisplayBackend(qv::DisplayBackend::x11);
    }
    ScreenshotManager &manager() { return ScreenshotManager::shared(); }
    ScrollingScreenshotWindow *window()
    {
        const auto &list = manager().scrollingWindows();
        return list.isEmpty() ? nullptr : list.first().data();
    }
    static void send(const char *name)
    {
        QVMessageManager::sharedManager().send(QString::fromLatin1(name));
    }

    std::unique_ptr<AppDelegate> delegate;
    std::shared_ptr<StitchedEditor> editor = std::make_shared<StitchedEditor>();
};

} // namespace

TEST_F(WaylandScrollingTest, AHandScrolledPageIsStitchedFromTheScreenCastStream)
{
    const QImage page = qvtest::makeScrollingPage(scrollPageArea.width(), 1100);
    ScrollPageProgram program(page, {37, 90, 12, 64});
    ASSERT_TRUE(qvtest::waitUntil([&] { return program.offset() == 0; }, 15000));
    ASSERT_TRUE(qvtest::waitUntil([&] { return pageOnOutput(page, 0); }, 15000));

    send("MSG_SCROLLING_SCREENSHOT");
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            return window() && window()->overlay()->windowHandle()
                && window()->overlay()->windowHandle()->isExposed();
        },
        20000));
    ScrollingScreenshotOverlay *overlay = window()->overlay();
    // While the area is chosen the overlay shows the desktop's own picture, page included.
    ASSERT_EQ(overlay->background.size(), QSize(1280, 720));
    EXPECT_EQ(overlay->background.convertToFormat(QImage::Format_RGB32).copy(scrollPageArea),
              page.copy(0, 0, scrollPageArea.width(), scrollPageArea.height()));
    EXPECT_FALSE(window()->controls()->autoScrollButton()->isEnabled());

    QTest::mousePress(overlay, Qt::LeftButton, {}, scrollPageArea.topLeft());
    QTest::mouseMove(overlay, scrollPageArea.center());
    QTest::mouseMove(overlay,
                     scrollPageArea.topLeft()
                         + QPoint(scrollPageArea.width(), scrollPageArea.height()));
    QTest::mouseRelease(overlay, Qt::LeftButton, {},
                        scrollPageArea.topLeft()
                            + QPoint(scrollPageArea.width(), scrollPageArea.height()));
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return overlay->recordingRect == QRectF(scrollPageArea); }));

    send("MSG_RECORD_START_STOP");
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            const auto recorder = manager().scrollingRecorder();
            return recorder && recorder->scrollingCapture()
                && recorder->scrollingCapture()->registeredFrames() >= 1;
        },
        30000));
    // Recording: the overlay is off the screen, the bar is a window of its own.
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_TRUE(window()->controls()->isWindow());
    EXPECT_TRUE(window()->controls()->isVisible());

    const int end = page.height() - scrollPageArea.height();
    while (program.offset() < end) {
        const int before = program.offset();
        program.scrollDown();
        ASSERT_TRUE(qvtest::waitUntil([&] { return program.offset() != before; }, 10000));
        const auto recorder = manager().scrollingRecorder();
        ASSERT_TRUE(recorder);
        const int64_t samples = recorder->sampleCount();
        ASSERT_TRUE(
            qvtest::waitUntil([&] { return recorder->sampleCount() >= samples + 2; }, 10000));
    }
    send("MSG_RECORD_START_STOP");
    ASSERT_TRUE(qvtest::waitUntil([&] { return !editor->all().isEmpty(); }, 30000));
    const QImage stitched = editor->all().first();
    EXPECT_EQ(stitched.height(), page.height());
    EXPECT_LE(rowsDifferingFromPage(stitched, page), 4);
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return manager().scrollingWindows().isEmpty() && !manager().scrollingRecorder(); },
        15000));
}
