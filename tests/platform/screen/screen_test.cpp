#include "platform/screen/screengrabber.h"
#include "platform/screen/windowlist.h"
#include "testsupport.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>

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

} // namespace
