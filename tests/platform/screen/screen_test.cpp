#include "foreignpage.h"
#include "letgocheck.h"
#include "platform/screen/capturesource.h"
#include "platform/screen/damagereports.h"
#include "platform/screen/desktopbackground.h"
#include "platform/screen/screengrabber.h"
#include "platform/screen/shmsegment.h"
#include "platform/screen/windowlist.h"
#include "testsupport.h"
#include "xdesktop.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>

namespace {

// A window that paints four known colour blocks, so grabbed pixels can be checked exactly.
class BlocksWindow : public QWidget
{
public:
    BlocksWindow()
    {
        setWindowTitle(QStringLiteral("Grab target ✓"));
        setGeometry(100, 120, 200, 100);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(0, 0, 100, 50, QColor(255, 0, 0));
        p.fillRect(100, 0, 100, 50, QColor(0, 255, 0));
        p.fillRect(0, 50, 100, 50, QColor(0, 0, 255));
        p.fillRect(100, 50, 100, 50, QColor(10, 20, 30));
    }
};

QRect shownFrame(QWidget &w)
{
    w.show();
    qvtest::waitUntil([&] { return w.isVisible() && w.windowHandle()->isExposed(); });
    qvtest::spin(200);
    return QRect(w.mapToGlobal(QPoint(0, 0)), w.size());
}

// System V shared memory segments attached to this process.
qsizetype sharedSegments()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    return maps.readAll().count("/SYSV");
}

// The size of the largest of them, in bytes.
qsizetype largestSharedSegment()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    qsizetype largest = 0;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        if (!line.contains("/SYSV"))
            continue;
        const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
        if (range.size() == 2)
            largest = std::max(
                largest,
                qsizetype(range[1].toULongLong(nullptr, 16) - range[0].toULongLong(nullptr, 16)));
    }
    return largest;
}

TEST(ScreenGrabber, GrabsExactPixelsBySharedMemoryAndPlainRequest)
{
    BlocksWindow window;
    const QRect frame = shownFrame(window);
    qv::ScreenGrabber grabber;
    ASSERT_TRUE(grabber.isValid());
    EXPECT_EQ(grabber.rootSize(), QSize(1920, 1080));
    EXPECT_TRUE(grabber.usesSharedMemory());

    const QImage viaShm = grabber.grab(frame);
    // A second, smaller grab reuses the segment.
    const QImage corner = grabber.grab(QRect(frame.topLeft() + QPoint(100, 50), QSize(10, 10)));
    // Given back, the segment leaves the process, and the next grab makes one.
    const qsizetype attached = sharedSegments();
    grabber.releaseSharedMemory();
    EXPECT_EQ(sharedSegments(), attached - 1);
    EXPECT_TRUE(grabber.usesSharedMemory());
    EXPECT_EQ(grabber.grab(frame), viaShm);
    EXPECT_EQ(sharedSegments(), attached);
    grabber.setSharedMemoryEnabled(false);
    EXPECT_FALSE(grabber.usesSharedMemory());
    const QImage viaRequest = grabber.grab(frame);

    ASSERT_EQ(viaShm.size(), frame.size());
    EXPECT_EQ(viaShm.pixel(5, 5), qRgb(255, 0, 0));
    EXPECT_EQ(viaShm.pixel(150, 10), qRgb(0, 255, 0));
    EXPECT_EQ(viaShm.pixel(10, 90), qRgb(0, 0, 255));
    EXPECT_EQ(viaShm.pixel(199, 99), qRgb(10, 20, 30));
    EXPECT_EQ(viaShm, viaRequest);
    ASSERT_EQ(corner.size(), QSize(10, 10));
    EXPECT_EQ(corner.pixel(0, 0), qRgb(10, 20, 30));
}

// A screen-sized grab goes through a segment of at most 256 KiB, band by band (the last band
// shorter), kept for the next grab, and gives the pixels the plain request gives.
TEST(ScreenGrabber, AScreenSizedGrabGoesThroughASmallSegmentKeptForTheNext)
{
    BlocksWindow window;
    shownFrame(window);
    qv::ScreenGrabber grabber;
    ASSERT_TRUE(grabber.usesSharedMemory());
    const QImage root = grabber.grabRoot();
    ASSERT_EQ(root.size(), QSize(1920, 1080));
    EXPECT_GT(largestSharedSegment(), 0);
    EXPECT_LE(largestSharedSegment(), qsizetype(256) << 10);
    const qsizetype attached = sharedSegments();
    const QImage again = grabber.grabRoot();
    EXPECT_EQ(sharedSegments(), attached);
    EXPECT_TRUE(qvtest::everyPixelOpaque(root));
    grabber.setSharedMemoryEnabled(false);
    EXPECT_EQ(grabber.grabRoot(), root);
    EXPECT_EQ(again, root);
}

// The segment both the grabber and the recording source copy through.
TEST(ShmSegment, GrowsOnlyWhenAskedForMoreAndHoldsTheServersPixels)
{
    BlocksWindow window;
    const QRect frame = shownFrame(window);
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    {
        qv::ShmSegment segment(connection);
        ASSERT_TRUE(qv::ShmSegment::serverSupports(connection));
        EXPECT_FALSE(segment.copyFrom(root, frame)); // nothing reserved yet
        ASSERT_EQ(segment.reserve(size_t(frame.width()) * frame.height() * 4),
                  qv::ShmSegment::Reserve::ok);
        const uint8_t *first = segment.data();
        const size_t size = segment.size();
        EXPECT_EQ(segment.reserve(16), qv::ShmSegment::Reserve::ok);
        EXPECT_EQ(segment.data(), first);
        EXPECT_EQ(segment.size(), size);

        ASSERT_TRUE(segment.copyFrom(root, frame));
        // Tightly packed 32-bit rows, as the plain request gives them.
        const QImage packed(segment.data(), frame.width(), frame.height(), frame.width() * 4,
                            QImage::Format_RGB32);
        qv::ScreenGrabber grabber;
        grabber.setSharedMemoryEnabled(false);
        EXPECT_EQ(packed, grabber.grab(frame));

        EXPECT_EQ(segment.reserve(size * 2), qv::ShmSegment::Reserve::ok);
        EXPECT_GE(segment.size(), size * 2);
        segment.release();
        EXPECT_FALSE(segment.isAttached());
        EXPECT_FALSE(segment.copyFrom(root, frame));
    }
    EXPECT_EQ(xcb_connection_has_error(connection), 0);
    xcb_disconnect(connection);
}

// Another program's pixels reach the server with the fourth byte 0: the picture is opaque all the
// same, by either road, and holds the program's colours.
TEST(ScreenGrabber, PixelsOfAnotherProgramComeOutOpaque)
{
    QImage picture(160, 90, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb((x * 5) & 255, (y * 3) & 255, (x ^ y) & 255));
    const QRect area(400, 300, 160, 90);
    qvtest::ForeignPage page(QStringLiteral(QV_XPAGE), picture, area, 0,
                             QStringLiteral("Foreign page"));
    ASSERT_TRUE(page.waitUntilShown());
    // The fixture leaves the byte 0 on the server, or this test could not see the fault.
    ASSERT_EQ(qvtest::ForeignPage::serverAlphaByte(area.topLeft() + QPoint(3, 3)), 0);

    qv::ScreenGrabber grabber;
    ASSERT_TRUE(grabber.usesSharedMemory());
    const QImage viaShm = grabber.grab(area);
    // An odd width: the rows' last pixels take the slow part of the copy.
    const QImage narrow = grabber.grab(area.adjusted(0, 0, -1, 0));
    grabber.setSharedMemoryEnabled(false);
    const QImage viaRequest = grabber.grab(area);
    const QImage screen = grabber.grabScreen(QGuiApplication::primaryScreen());
    for (const QImage &image : {viaShm, viaRequest}) {
        EXPECT_TRUE(qvtest::everyPixelOpaque(image));
        EXPECT_EQ(qvtest::differingPixels(image, picture), 0);
    }
    EXPECT_TRUE(qvtest::everyPixelOpaque(narrow));
    EXPECT_EQ(qvtest::differingPixels(narrow, picture.copy(0, 0, 159, 90)), 0);
    EXPECT_TRUE(qvtest::everyPixelOpaque(screen));
}

TEST(ScreenGrabber, ClipsToTheRootWindow)
{
    qv::ScreenGrabber grabber;
    ASSERT_TRUE(grabber.isValid());
    EXPECT_EQ(grabber.grab(QRect(1900, 1070, 50, 50)).size(), QSize(20, 10));
    EXPECT_TRUE(grabber.grab(QRect(2000, 0, 10, 10)).isNull());
    EXPECT_TRUE(grabber.grab(QRect()).isNull());
    const QImage screen = grabber.grabScreen(QGuiApplication::primaryScreen());
    EXPECT_EQ(screen.size(), QSize(1920, 1080));
}

TEST(WindowList, ListsMappedWindowsFrontMostFirstWithTitleClassAndPid)
{
    BlocksWindow back;
    shownFrame(back);
    QWidget front;
    front.setWindowTitle(QStringLiteral("Front"));
    front.setGeometry(150, 150, 80, 60);
    const QRect frontFrame = shownFrame(front);
    // An override-redirect window (like a menu or an overlay) is never listed.
    QWidget popup(nullptr, Qt::Popup);
    popup.setGeometry(10, 10, 30, 30);
    popup.show();
    qvtest::spin(200);

    const std::vector<qv::X11Window> list = qv::onScreenWindows();
    auto find = [&](const QString &title) {
        return std::find_if(list.begin(), list.end(),
                            [&](const qv::X11Window &w) { return w.title == title; });
    };
    const auto f = find(QStringLiteral("Front"));
    const auto b = find(QStringLiteral("Grab target ✓"));
    ASSERT_NE(f, list.end());
    ASSERT_NE(b, list.end());
    EXPECT_LT(f - list.begin(), b - list.begin());
    EXPECT_EQ(f->frame, frontFrame);
    EXPECT_EQ(f->pid, QCoreApplication::applicationPid());
    EXPECT_FALSE(f->applicationName.isEmpty());
    EXPECT_EQ(f->id, front.winId());
    EXPECT_TRUE(std::none_of(list.begin(), list.end(),
                             [&](const qv::X11Window &w) { return w.id == popup.winId(); }));
}

// Switches made by another client are seen from construction on, also on a server where nobody
// has named the desktop property yet; writing the same desktop again is no switch.
TEST(CurrentDesktopWatcher, ReportsEverySwitchByAnotherClientOnce)
{
    qv::CurrentDesktopWatcher watcher;
    ASSERT_TRUE(watcher.isWatching());
    int switches = 0;
    QObject::connect(&watcher, &qv::CurrentDesktopWatcher::currentDesktopChanged,
                     [&switches] { ++switches; });
    ASSERT_TRUE(qvtest::setCurrentDesktop(1));
    EXPECT_TRUE(qvtest::waitUntil([&] { return switches == 1; }));
    ASSERT_TRUE(qvtest::setCurrentDesktop(1));
    ASSERT_TRUE(qvtest::setCurrentDesktop(0));
    EXPECT_TRUE(qvtest::waitUntil([&] { return switches >= 2; }));
    EXPECT_EQ(switches, 2);
}

// A display whose damage reports come in the order it sent them, each a given number of looks
// after the capture first looks: a report sent before the tick may still be on its way, and the
// display's answer to a question comes only after everything it sent before it.
class SlowReports : public qv::DamageReports
{
public:
    // The report (if any) was sent before the tick and reaches the capture after `looksLate`
    // more looks, or at once when the capture waits for an answer.
    explicit SlowReports(std::optional<int> looksLate)
        : m_looksLate(looksLate)
    { }

    bool reportArrived() override
    {
        if (!m_looksLate)
            return false;
        return (*m_looksLate)-- <= 0;
    }
    void roundTrip() override
    {
        if (m_looksLate)
            m_looksLate = 0;
    }

private:
    std::optional<int> m_looksLate;
};

TEST(DamageReports, AReportSentBeforeTheTickCountsAsAChangeEvenWhenItComesLate)
{
    struct Case
    {
        const char *what;
        std::optional<int> looksLate;
        bool changed;
    };
    for (const Case &c : {Case{"already in", 0, true}, Case{"still on its way", 1, true},
                          Case{"far behind", 5, true}, Case{"none sent", std::nullopt, false}}) {
        SlowReports reports(c.looksLate);
        EXPECT_EQ(qv::screenChanged(reports), c.changed) << c.what;
    }
}

// A capture let go of inside its frame handler ends on its own (see letgocheck.h).
TEST(X11Capture, ACaptureLetGoInsideItsFrameHandlerEndsWithoutWaitingForItself)
{
    qv::CaptureSource::Configuration config;
    config.rect = QRect(0, 0, 64, 48);
    qvtest::expectALetGoInsideTheFrameHandlerEndsTheCapture(qv::createX11CaptureSource(config),
                                                            10000);
}

// A window whose colour changes every 10 ms: every tick of a capture over it is a picture.
class ChangingWindow : public QWidget
{
public:
    ChangingWindow()
    {
        setGeometry(0, 0, 160, 120);
        setAttribute(Qt::WA_OpaquePaintEvent);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            ++m_tick;
            update();
        });
        m_timer.start(10);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), QColor(m_tick % 256, 40, 200 - m_tick % 128));
    }

private:
    QTimer m_timer;
    int m_tick = 0;
};

// A capture keeps in shared memory the frames in flight and those its consumer holds, no more:
// with a consumer that lets each frame go at once, a few segments of a picture of ordinary size
// serve the whole take however many frames the consumer may hold; one that holds that many gets
// each of them, the memory made as it asks for it.
TEST(X11Capture, MakesTheSharedMemoryItsConsumerHoldsAndNoMore)
{
    ChangingWindow changing;
    shownFrame(changing);
    for (const int held : {0, 12}) {
        SCOPED_TRACE(held);
        qv::CaptureSource::Configuration config;
        config.rect = QRect(0, 0, 160, 120);
        config.framesPerSecond = 60;
        config.framesHeld = 15; // as a writer at 60 fps may queue
        const qsizetype before = sharedSegments();
        auto source = qv::createX11CaptureSource(config);
        std::mutex mutex;
        std::deque<qv::CapturedFramePtr> kept;
        int pictures = 0;
        QString why;
        ASSERT_TRUE(source->start(
            [&](const qv::CapturedFramePtr &frame) {
                std::lock_guard lock(mutex);
                if (frame->status != qv::CapturedFrame::Status::complete || !frame->pixels)
                    return;
                ++pictures;
                kept.push_back(frame);
                while (kept.size() > static_cast<size_t>(held))
                    kept.pop_front();
            },
            [](const qv::CaptureError &) {}, &why))
            << why.toStdString();
        ASSERT_TRUE(qvtest::waitUntil(
            [&] {
                std::lock_guard lock(mutex);
                return pictures >= 60;
            },
            20000));
        qvtest::spin(300); // what would be made ahead has been made by now
        const qsizetype made = sharedSegments() - before;
        {
            std::lock_guard lock(mutex);
            EXPECT_EQ(kept.size(), static_cast<size_t>(held)) << "every frame held was had";
        }
        source->stop();
        if (held == 0)
            EXPECT_LE(made, 5) << "segments made for frames nobody holds";
        else
            EXPECT_GT(made, held) << "the frames held and those in flight";
        std::lock_guard lock(mutex);
        kept.clear();
    }
}

} // namespace
