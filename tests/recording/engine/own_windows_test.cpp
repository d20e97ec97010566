// Whole-screen takes with the program's own windows over another program's page, on a real X
// server: with the Composite extension the windows the recorder leaves out are gone from the
// recorded frames (every pixel where they stand is the page's, also for one shown during the
// take and under a shaped window of the program that covers the screen), while
// the camera bubble and another program's window titled like a left-out one are recorded; a
// display without Composite still records, with the windows in the picture and a log line
// saying why.

#include "core/log.h"
#include "foreignpage.h"
#include "platform/foundation/userdefaults.h"
#include "platform/screen/capturesource.h"
#include "recording/engine/screenstreamcapturerecorder.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

using namespace qvtest;

namespace {

const QString kNotes = QStringLiteral("com.quorvella.ScreenRecorder.SpeakerNotes");
const QString kControls = QStringLiteral("com.quorvella.ScreenRecorder.Controls");
const QString kCamera = QStringLiteral("com.quorvella.ScreenRecorder.Camera");

// One of the program's windows as the recording's controls make them: frameless, above
// everything, outside the window manager, titled; filled with one colour.
class OwnWindow : public QWidget
{
public:
    OwnWindow(const QString &title, QColor colour, const QRect &frame)
        : m_colour(colour)
    {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                       | Qt::X11BypassWindowManagerHint);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setWindowTitle(title);
        setGeometry(frame);
    }
    bool showAndWait()
    {
        show();
        raise();
        return waitUntil([this] { return windowHandle() && windowHandle()->isExposed(); },
                         10000 * slowMachineFactor());
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), m_colour); }

private:
    QColor m_colour;
};

// One of the program's windows as the recording's windows that cover a screen are made without
// a compositor: opaque, over the whole screen, shaped to the small part it shows. What it
// holds outside its shape is never on screen.
class ShapedCover : public QWidget
{
public:
    ShapedCover(QSize screen, const QRect &shown, QColor colour)
        : m_colour(colour)
    {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                       | Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setWindowTitle(QStringLiteral("Cover"));
        setGeometry(QRect(QPoint(0, 0), screen));
        setMask(QRegion(shown));
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), m_colour); }

private:
    QColor m_colour;
};

// A picture without two neighbouring pixels alike, smooth enough for the video's coding: where
// a frame shows it, each pixel says where it came from.
QImage gradient(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            row[x] = qRgb(40 + x * 180 / size.width(), 40 + y * 180 / size.height(), 140);
        }
    }
    return image;
}

QImage solid(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

struct WholeScreenTake
{
    std::shared_ptr<ScreenStreamCaptureRecorder> recorder;
    std::atomic<int> finishes{0};
    std::atomic<int> errors{0};
    std::atomic<int> segments{0};
    QString folder;

    void start(QSize screen)
    {
        folder = testHome() + QStringLiteral("/rec/Whole");
        ContentVideoSettings video;
        video.rect = QRectF(QPointF(0, 0), QSizeF(screen));
        video.framesPerSecond = 30;
        video.showCursor = false;
        ScreenStreamCaptureRecorder::Seams seams;
        seams.segmentDuration = 1;
        recorder = ScreenStreamCaptureRecorder::create(folder + QStringLiteral(".mp4"), video,
                                                       ContentAudioSettings{}, seams,
                                                       [this](const ChunkData &chunk) {
                                                           if (chunk.index > 0) {
                                                               ++segments;
                                                           }
                                                       });
        recorder->onFinish = [this](Screencast::FinishResponse, const QString &,
                                    const std::optional<RecorderError> &) { ++finishes; };
        recorder->onError = [this](const RecorderError &) { ++errors; };
        recorder->start();
    }

    // Segments written from now on, then the stop; the picture of the take's last frame.
    QImage stopAfterMoreSegments(int more)
    {
        const int target = segments + more;
        EXPECT_TRUE(waitUntil([&] { return segments >= target; }, 30000 * slowMachineFactor()));
        recorder->stop(Screencast::FinishResponse::save);
        EXPECT_TRUE(
            waitUntil([this] { return finishes + errors > 0; }, 30000 * slowMachineFactor()));
        EXPECT_EQ(errors.load(), 0);
        return lastFrame();
    }

    QImage lastFrame() const
    {
        const QString video = folder + QStringLiteral("/video");
        QStringList names = QDir(video).entryList({QStringLiteral("*.m4s")}, QDir::Files);
        std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) {
            return a.mid(12).chopped(4).toInt() < b.mid(12).chopped(4).toInt();
        });
        if (names.isEmpty()) {
            ADD_FAILURE() << "no segment written";
            return {};
        }
        const QString joined = testHome() + QStringLiteral("/joined.mp4");
        QFile out(joined);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (const QString &part : QStringList{video + QStringLiteral("/Whole.mp4"),
                                               video + QLatin1Char('/') + names.last()}) {
            QFile in(part);
            in.open(QIODevice::ReadOnly);
            out.write(in.readAll());
        }
        out.close();
        // Every frame is decoded; the picture file holds the last one.
        const QString picture = testHome() + QStringLiteral("/last.png");
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                      QStringLiteral("-i"), joined, QStringLiteral("-update"), QStringLiteral("1"),
                      picture});
        ffmpeg.waitForFinished(60000 * slowMachineFactor());
        EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
        return QImage(picture).convertToFormat(QImage::Format_RGB32);
    }
};

// Whether a decoded pixel shows a colour (the video's 4:2:0 coding moves it a little).
bool near(QRgb pixel, QColor colour)
{
    return std::abs(qRed(pixel) - colour.red()) < 40
        && std::abs(qGreen(pixel) - colour.green()) < 40
        && std::abs(qBlue(pixel) - colour.blue()) < 40;
}

// The pixels of an area of the frame that differ from the picture a window showed there.
qint64 differing(const QImage &frame, const QRect &area, const QImage &picture, QPoint at)
{
    qint64 count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            count += near(frame.pixel(x, y), picture.pixelColor(x - at.x(), y - at.y())) ? 0 : 1;
        }
    }
    return count;
}

// The middle of an area shows the colour (a margin left for the coding's blur at the edges).
bool shows(const QImage &frame, const QRect &area, QColor colour)
{
    const QRect inner = area.adjusted(8, 8, -8, -8);
    for (const QPoint p : {inner.topLeft(), inner.center(), inner.bottomRight()}) {
        if (!near(frame.pixel(p), colour)) {
            return false;
        }
    }
    return true;
}

qint64 pixelsOf(const QImage &frame, QColor colour)
{
    qint64 count = 0;
    for (int y = 0; y < frame.height(); y += 2) {
        const auto *row = reinterpret_cast<const QRgb *>(frame.constScanLine(y));
        for (int x = 0; x < frame.width(); x += 2) {
            count += near(row[x], colour) ? 1 : 0;
        }
    }
    return count;
}

const QColor kCoverColour(24, 24, 28);
const QColor kLookalikeColour(220, 40, 30);
const QColor kControlsColour(255, 0, 255);
const QColor kNotesColour(30, 60, 230);
const QColor kCameraColour(250, 220, 0);

} // namespace

TEST(OwnWindowsInATake, LeftOutWindowsGiveWayToWhatTheyCoverOthersAreRecorded)
{
    qv::UserDefaults::standard().setInteger(QStringLiteral("screencast.showrecordingcontrols"), 2);
    const QRect pageArea(200, 200, 900, 600);
    const QImage pagePicture = gradient(pageArea.size());
    ForeignPage page(QStringLiteral(QV_XPAGE), pagePicture, pageArea, 0,
                     QStringLiteral("Another program"));
    ASSERT_TRUE(page.waitUntilShown());
    // Over it, a window of the program that shows only a small part of the screen.
    const QRect coverShown(1400, 700, 200, 150);
    ShapedCover cover(qv::x11ScreenSize(), coverShown, kCoverColour);
    cover.show();
    ASSERT_TRUE(waitUntil([&] { return cover.windowHandle() && cover.windowHandle()->isExposed(); },
                          10000 * slowMachineFactor()));
    // Another program's window that bears the speaker notes' title is no window of ours.
    const QRect lookalikeArea(1300, 200, 300, 200);
    ForeignPage lookalike(QStringLiteral(QV_XPAGE), solid(lookalikeArea.size(), kLookalikeColour),
                          lookalikeArea, 0, kNotes);
    ASSERT_TRUE(lookalike.waitUntilShown());

    const QRect controlsArea(300, 300, 420, 80);
    const QRect cameraArea(800, 560, 160, 160);
    const QRect notesArea(350, 500, 300, 200);
    OwnWindow controls(kControls, kControlsColour, controlsArea);
    OwnWindow camera(kCamera, kCameraColour, cameraArea);
    OwnWindow notes(kNotes, kNotesColour, notesArea);
    ASSERT_TRUE(controls.showAndWait());
    ASSERT_TRUE(camera.showAndWait());

    WholeScreenTake take;
    take.start(qv::x11ScreenSize());
    // The notes come up during the take, and the controls move over the page.
    ASSERT_TRUE(waitUntil([&] { return take.segments >= 1; }, 30000 * slowMachineFactor()));
    ASSERT_TRUE(notes.showAndWait());
    const QRect movedControls = controlsArea.translated(0, 60);
    controls.move(movedControls.topLeft());
    const QImage frame = take.stopAfterMoreSegments(2);
    ASSERT_EQ(frame.size(), QSize(1920, 1080));

    // Where the left-out windows stood, every pixel is the page's that they covered.
    EXPECT_EQ(differing(frame, movedControls, pagePicture, pageArea.topLeft()), 0);
    EXPECT_EQ(differing(frame, notesArea, pagePicture, pageArea.topLeft()), 0);
    EXPECT_EQ(pixelsOf(frame, kControlsColour), 0);
    EXPECT_EQ(pixelsOf(frame, kNotesColour), 0);
    EXPECT_TRUE(shows(frame, cameraArea, kCameraColour));
    EXPECT_TRUE(shows(frame, lookalikeArea, kLookalikeColour));
    EXPECT_TRUE(shows(frame, coverShown, kCoverColour));
    // The rest of the page is as it was.
    EXPECT_EQ(differing(frame, QRect(pageArea.x(), 720, 120, 60), pagePicture, pageArea.topLeft()),
              0);
}

namespace {

// A display of its own without the Composite extension.
class DisplayWithoutComposite
{
public:
    DisplayWithoutComposite()
    {
        m_server.start(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
             QStringLiteral("0"), QStringLiteral("640x480x24"), QStringLiteral("-nolisten"),
             QStringLiteral("tcp"), QStringLiteral("-extension"), QStringLiteral("Composite")});
        waitUntil(
            [this] { return m_server.canReadLine() || m_server.state() == QProcess::NotRunning; },
            20000 * slowMachineFactor());
        const QByteArray number = m_server.readLine().trimmed();
        if (!number.isEmpty()) {
            name = ':' + number;
        }
    }
    ~DisplayWithoutComposite()
    {
        m_server.kill();
        m_server.waitForFinished();
    }
    DisplayWithoutComposite(const DisplayWithoutComposite &) = delete;
    DisplayWithoutComposite &operator=(const DisplayWithoutComposite &) = delete;

    QByteArray name;

private:
    QProcess m_server;
};

} // namespace

TEST(OwnWindowsInATake, WithoutCompositeTheTakeRecordsWithThemAndSaysWhy)
{
    DisplayWithoutComposite display;
    ASSERT_FALSE(display.name.isEmpty());
    xcb_connection_t *c = xcb_connect(display.name.constData(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The speaker notes, as this process shows them, drawn by the server in one colour.
    const xcb_window_t notes = xcb_generate_id(c);
    const uint32_t values[] = {0xff00ffU, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, notes, screen->root, 100, 100, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    const QByteArray title = kNotes.toUtf8();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, notes, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(title.size()), title.constData());
    xcb_intern_atom_reply_t *pidAtom = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, std::strlen("_NET_WM_PID"), "_NET_WM_PID"), nullptr);
    ASSERT_NE(pidAtom, nullptr);
    const uint32_t pid = static_cast<uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, notes, pidAtom->atom, XCB_ATOM_CARDINAL, 32, 1,
                        &pid);
    std::free(pidAtom);
    xcb_map_window(c, notes);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    const QByteArray ownDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", display.name);
    WholeScreenTake take;
    take.start(QSize(640, 480));
    qputenv("DISPLAY", ownDisplay);
    const QImage frame = take.stopAfterMoreSegments(2);
    xcb_disconnect(c);

    ASSERT_EQ(frame.size(), QSize(640, 480));
    EXPECT_TRUE(shows(frame, QRect(100, 100, 300, 200), kControlsColour));
    Logger::flush();
    const QString log = Logger::readLogs().value_or(QString());
    EXPECT_EQ(log.count(QStringLiteral("The display has no Composite extension: the program's own "
                                       "windows show in the recording.")),
              1)
        << log.toStdString();
}
