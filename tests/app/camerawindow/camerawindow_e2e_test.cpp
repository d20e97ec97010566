// The floating camera window in a real recording under Xvfb: the running program, signed in
// against the stand-in, records a region of the screen with a generated camera chosen; the
// camera bubble appears in the region's bottom-left corner as a circle, is dragged (and snapped
// to the opposite corner with its margins), made large from its strip, and lets clicks beside
// its circle through to the window below. The recorded frames show the bubble where and as the
// user saw it. A camera-only recording then records the camera over the whole screen and is
// uploaded like any recording, its bar naming the camera, and the next recording of a region
// shows the camera at its own size again. With a photograph of a person as the camera's picture and
// a blurred background chosen, the recorded frames show the person sharp and the crowd behind him
// blurred.

#include "accountstandin.h"
#include "app/appdelegate.h"
#include "app/camerawiring.h"
#include "app/programwiring.h"
#include "camera/appearance/cambackgroundsviewmodel.h"
#include "camera/window/screencastwebcam.h"
#include "core/appstate.h"
#include "core/datahelper.h"
#include "core/messagebus.h"
#include "platform/camera/cameradevices.h"
#include "platform/foundation/userdefaults.h"
#include "platform/notifications/desktopnotifications.h"
#include "platform/workspace/workspace.h"
#include "privatepulse.h"
#include "programstart.h"
#include "recording/controls/controlbar.h"
#include "recording/controls/screencastoverlay.h"
#include "standinserver.h"
#include "testsupport.h"
#include "uploadstandin.h"
#include "xtestinput.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

using qv::camera::ScreencastWebcam;

QColor cellColour(int x, int y)
{
    const int cx = x / 40;
    const int cy = y / 40;
    return QColor((cx * 37) % 200 + 30, (cy * 53) % 200 + 30, ((cx + cy) * 29) % 200 + 30);
}

// A still picture of coloured squares over the whole screen that counts the presses it gets.
class Backdrop : public QWidget
{
public:
    Backdrop()
    {
        setWindowFlags(Qt::FramelessWindowHint);
        setGeometry(0, 0, 1920, 1080);
        show();
    }
    int presses = 0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        for (int y = 0; y < height(); y += 40)
            for (int x = 0; x < width(); x += 40)
                p.fillRect(x, y, 40, 40, cellColour(x, y));
    }
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

// The mean difference of two pictures' grey levels over a rectangle.
double difference(const QImage &a, const QImage &b, const QRect &area)
{
    const QImage ga = a.convertToFormat(QImage::Format_Grayscale8);
    const QImage gb = b.convertToFormat(QImage::Format_Grayscale8);
    const QRect r = area.intersected(ga.rect()).intersected(gb.rect());
    double sum = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            sum += std::abs(int(ga.constScanLine(y)[x]) - int(gb.constScanLine(y)[x]));
    return r.isEmpty() ? 0 : sum / (double(r.width()) * r.height());
}

bool near(const QColor &a, const QColor &b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
        && std::abs(a.blue() - b.blue()) <= tolerance;
}

template<typename T>
T *visible()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
            return t;
    return nullptr;
}

class CameraWindowEndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A sound server of this run's own in a runtime folder of its own.
        qvtest::usePrivateRuntime(QStringLiteral("run"));
        pulse = std::make_unique<qvtest::PrivatePulse>();
        ASSERT_TRUE(pulse->running);
        ASSERT_TRUE(server.start());
        accounts = qvstandin::AccountStandin::install(server, QStringLiteral("cam-client-id"),
                                                      QStringLiteral("cam-client-secret"));
        uploads = qvstandin::UploadStandin::install(server);
        qvtest::prepareProgramStart(server.origin().toUtf8());
        auto &defaults = qv::UserDefaults::standard();
        defaults.setBool(QStringLiteral("screencast.recordCursor"), false);
        defaults.synchronize();
        qvtest::signInFromEarlierStart(server, *accounts, QStringLiteral("camera-e2e-token"), true);
        qv::Workspace::setOpener([](const QUrl &) { return true; });
    }

    void TearDown() override
    {
        delegate.reset();
        server.stop();
        pulse.reset();
    }

    void startProgram()
    {
        delegate = qvtest::startProgram(qvtest::programOptions());
        ASSERT_TRUE(qvtest::waitUntilSignedIn());
    }

    void click(QPoint at)
    {
        input.move(at);
        qvtest::spin(100);
        input.button(true);
        input.button(false);
    }

    void pressBarButton(const QString &name)
    {
        QAbstractButton *button = nullptr;
        ASSERT_TRUE(qvtest::waitUntil(
            [&] {
                ControlBar *bar = visible<ControlBar>();
                button = bar ? bar->button(name) : nullptr;
                return button && button->isVisible() && button->isEnabled()
                    && bar->windowOpacity() > 0;
            },
            20000))
            << name.toStdString();
        qvtest::spin(100);
        click(button->mapToGlobal(button->rect().center()));
    }

    // The take's frames, four a second, as the stand-in received them.
    QStringList framesOf(const QString &code, const QString &name)
    {
        const QString folder = qvtest::decodeSegments(
            uploads->storedSegments(code).values(), name,
            {QStringLiteral("-vf"), QStringLiteral("fps=4")}, QStringLiteral("f%03d.png"));
        if (folder.isEmpty())
            return {};
        QStringList paths;
        for (const QString &file :
             QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name))
            paths << folder + QLatin1Char('/') + file;
        return paths;
    }

    // How many of the points (screen coordinates; the frame shows `region`) show the squares
    // beneath, in a hundredth.
    static int backdropShare(const QImage &frame, const QRectF &region,
                             const std::vector<QPoint> &points)
    {
        int matching = 0;
        for (const QPoint &p : points)
            matching += near(frame.pixelColor(int(p.x() - region.x()), int(p.y() - region.y())),
                             cellColour(p.x(), p.y()), 24)
                ? 1
                : 0;
        return points.empty() ? 0 : matching * 100 / int(points.size());
    }

    // Points inside the circle of a camera and points in the corners of its square, away from
    // the squares' edges.
    static std::vector<QPoint> insideCircle(const QRectF &camera)
    {
        std::vector<QPoint> out;
        const QPointF c = camera.center();
        const double r = camera.width() / 2 - 12;
        for (int i = 0; i < 24; ++i) {
            const double a = i * 2 * M_PI / 24;
            for (double f : {0.3, 0.8})
                out.emplace_back(int(c.x() + std::cos(a) * r * f),
                                 int(c.y() + std::sin(a) * r * f));
        }
        return out;
    }
    static std::vector<QPoint> squareCorners(const QRectF &camera)
    {
        std::vector<QPoint> out;
        for (const QPointF &corner :
             {camera.topLeft(), camera.topRight(), camera.bottomLeft(), camera.bottomRight()}) {
            const QPointF inward((camera.center().x() - corner.x()) > 0 ? 1 : -1,
                                 (camera.center().y() - corner.y()) > 0 ? 1 : -1);
            for (int d = 3; d <= 9; d += 3)
                for (int e = 3; e <= 9; e += 3)
                    out.emplace_back((corner + QPointF(inward.x() * d, inward.y() * e)).toPoint());
        }
        return out;
    }

    // Points near the corners of a camera's square that the squircle covers and the circle
    // leaves out.
    static std::vector<QPoint> squircleCorners(const QRectF &camera)
    {
        std::vector<QPoint> out;
        for (const QPointF &corner :
             {camera.topLeft(), camera.topRight(), camera.bottomLeft(), camera.bottomRight()}) {
            const QPointF inward((camera.center().x() - corner.x()) > 0 ? 1 : -1,
                                 (camera.center().y() - corner.y()) > 0 ? 1 : -1);
            for (int d = 40; d <= 48; d += 4)
                for (int e = 40; e <= 48; e += 4)
                    out.emplace_back((corner + QPointF(inward.x() * d, inward.y() * e)).toPoint());
        }
        return out;
    }

    std::unique_ptr<qvtest::PrivatePulse> pulse;
    qvstandin::StandinServer server;
    std::shared_ptr<qvstandin::AccountStandin> accounts;
    std::shared_ptr<qvstandin::UploadStandin> uploads;
    std::unique_ptr<AppDelegate> delegate;
    qvtest::XTestInput input;
};

TEST_F(CameraWindowEndToEndTest, TheRecordingShowsTheCameraBubbleAsTheUserPlacedIt)
{
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    ASSERT_TRUE(input.isValid());
    auto &defaults = qv::UserDefaults::standard();
    qv::camera::SyntheticCameraOptions options;
    options.sizes = {QSize(640, 360)};
    const auto camera = qv::camera::SyntheticCamera::add(QStringLiteral("test:bubble"),
                                                         QStringLiteral("Bubble Camera"), options);
    Backdrop backdrop;
    qvtest::spin(300);
    startProgram();
    if (HasFatalFailure())
        return;
    // After the first start's defaults: the camera, the corner lock, no pointer in the frames.
    defaults.setString(QStringLiteral("screencast.video"), camera->uniqueID());
    defaults.setBool(QStringLiteral("screencast.snaptocorner"), true);
    defaults.setBool(QStringLiteral("screencast.recordCursor"), false);
    // A microphone that hears a voice: a silent one would stop the take to ask whether the user
    // is speaking.
    const auto mic
        = qvtest::PrivatePulse::addMicrophone(QStringLiteral("cam_mic"), QStringLiteral("CamMic"));
    ASSERT_TRUE(mic);
    qvtest::TonePlayer voice(mic->sink, 440, 0.4);
    defaults.setString(QStringLiteral("screencast.audio"), QStringLiteral("cam_mic"));
    defaults.removeObject(QStringLiteral("defaultCamera"));
    defaults.removeObject(QStringLiteral("defaultCameraStyle"));
    // The generated camera must not go while the camera window still runs it.
    struct Release
    {
        ~Release()
        {
            CameraWiring::sharedWebcam()->setSource(std::nullopt);
            qvtest::spin(300);
        }
    } release;

    // A region is chosen: the camera shows in its bottom-left corner, beside the control bar.
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_CONTROL"),
                                           QStringLiteral("CONTROL_SCREENCAST"));
    ASSERT_TRUE(qvtest::waitUntil([] { return visible<ScreencastOverlay>() != nullptr; }, 20000));
    qvtest::spin(200);
    input.drag(QPoint(170, 130), QPoint(970, 630));
    const QRectF region(170, 130, 800, 500);
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return visible<ScreencastOverlay>()->recordingRect() == region; }));
    ScreencastWebcam *webcam = CameraWiring::sharedWebcam();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            return webcam->isVisible() && !webcam->isCameraHidden()
                && webcam->readyCameraSourceID() == camera->uniqueID();
        },
        20000));
    // The camera window covers the region; once the bar has changed size, with 2 points to
    // spare on every side. The margins count from the camera window's edges.
    const QRectF spare = region.adjusted(-2, -2, 2, 2);
    const auto covering = [&] {
        const QRectF around(webcam->frame());
        EXPECT_TRUE(around == region || around == spare)
            << "covers " << around.x() << "," << around.y() << " " << around.width() << "x"
            << around.height();
        return around;
    };
    const QRectF around = covering();
    const QRectF start = webcam->cameraScreenRect();
    EXPECT_EQ(start.size(), QSizeF(200, 200));
    EXPECT_EQ(start.bottom(), around.bottom() - 15) << "15 points above the bottom";
    EXPECT_GE(start.left(), around.left() + 15);
    if (!webcam->recordBarScreenFrame().isEmpty()
        && webcam->recordBarScreenFrame().right() > around.left()) {
        EXPECT_EQ(start.left(), webcam->recordBarScreenFrame().right() + 15)
            << "a camera beside the bar keeps 15 points from it";
    } else {
        EXPECT_EQ(start.left(), around.left() + 15);
    }

    pressBarButton(QStringLiteral("record"));
    ASSERT_TRUE(qvtest::waitUntil([] { return visible<ScreencastOverlay>() == nullptr; }, 30000));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !uploads->streamCodes().isEmpty(); }, 30000));
    qvtest::spin(2500);

    // Clicks beside the circle, inside its square, reach the window below; on the camera not.
    const int before = backdrop.presses;
    click((start.topLeft() + QPointF(6, 6)).toPoint());
    ASSERT_TRUE(qvtest::waitUntil([&] { return backdrop.presses == before + 1; }));
    click(start.center().toPoint());
    qvtest::spin(300);
    EXPECT_EQ(backdrop.presses, before + 1);

    // Dragged towards the upper right, it snaps to that corner with its margins.
    input.drag(start.center().toPoint(), QPoint(800, 250));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !webcam->isLeft() && !webcam->isBottom(); }));
    const QRectF snapped = webcam->cameraScreenRect();
    const QRectF aroundNow = covering();
    EXPECT_EQ(snapped, QRectF(aroundNow.right() - 15 - 200, aroundNow.top() + 15, 200, 200));

    // The strip under the pointer makes it large, in the same corner.
    input.move((snapped.center() + QPointF(0, 60)).toPoint());
    input.move((snapped.center() + QPointF(0, 80)).toPoint());
    QPushButton *big = webcam->stripButton(QStringLiteral("big"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return big->isVisible(); }));
    click(big->mapToGlobal(big->rect().center()));
    ASSERT_TRUE(qvtest::waitUntil([&] { return webcam->cameraFrame().width() == 360; }));
    const QRectF large = webcam->cameraScreenRect();
    const QRectF aroundLarge = covering();
    EXPECT_EQ(large, QRectF(aroundLarge.right() - 15 - 360, aroundLarge.top() + 15, 360, 360));
    input.move(QPoint(1500, 900));
    qvtest::spin(2500);
    // The squircle chosen in the appearance settings (the effects panel's model) reshapes the
    // live bubble.
    CameraWiring::appearanceModel()->setCameraLayout(qv::camera::CameraLayout::squircle);
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return webcam->cameraShape() == qv::camera::CameraShape::square; }));
    qvtest::spin(2500);
    pressBarButton(QStringLiteral("finish"));
    const QString code = uploads->streamCodes().first();
    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->streamCompletions(code) >= 1; }, 60000));

    // The frames: first the small circle in the bottom-left corner, last the large one in the
    // upper right; the corners of their squares show the screen beneath.
    const QStringList frames = framesOf(code, QStringLiteral("bubble"));
    ASSERT_GE(frames.size(), 8);
    const QImage first(frames.at(1));
    ASSERT_EQ(first.size(), QSize(800, 500));
    EXPECT_LE(backdropShare(first, region, insideCircle(start)), 20);
    EXPECT_GE(backdropShare(first, region, squareCorners(start)), 80);
    EXPECT_GE(backdropShare(first, region, insideCircle(large)), 90) << "nothing there yet";
    const QImage last(frames.last());
    EXPECT_LE(backdropShare(last, region, insideCircle(large)), 20);
    EXPECT_GE(backdropShare(last, region, squareCorners(large)), 80);
    EXPECT_GE(backdropShare(last, region, insideCircle(start)), 90) << "it left its first corner";
    EXPECT_LE(backdropShare(last, region, squircleCorners(large)), 20) << "now a squircle";
    const bool largeCircleRecorded
        = std::any_of(frames.begin(), frames.end(), [&](const QString &f) {
              const QImage frame(f);
              return backdropShare(frame, region, insideCircle(large)) <= 20
                  && backdropShare(frame, region, squircleCorners(large)) >= 80;
          });
    EXPECT_TRUE(largeCircleRecorded) << "the large circle before the squircle";
    ASSERT_TRUE(qvtest::waitUntil([&] { return !webcam->isVisible(); }, 20000))
        << "the camera window goes with the recording";

    // A camera-only recording: the camera covers the screen and the take is uploaded.
    defaults.setString(QStringLiteral("screencast.video"), QString());
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_CONTROL"),
                                           QStringLiteral("CONTROL_WEBCAMRECORDER"));
    ASSERT_TRUE(qvtest::waitUntil([] { return visible<ScreencastOverlay>() != nullptr; }, 20000));
    qvtest::spin(300);
    click(QPoint(1500, 900));
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return webcam->isVisible() && webcam->cameraType() == qv::camera::CameraType::fullscreen
            && webcam->cameraFrame() == QRectF(0, 0, 1920, 1080) && !webcam->isCameraHidden();
    }));
    // The bar says which camera it records: the one shown, not "None".
    EXPECT_TRUE(visible<ControlBar>()->menus()->isVideoEnabled());
    // The pointer over the camera shows its strip at the bottom's middle.
    input.move(QPoint(960, 1000));
    input.move(QPoint(960, 1010));
    EXPECT_TRUE(qvtest::waitUntil([&] { return webcam->controlStrip()->isVisible(); }));
    input.move(QPoint(1500, 900));
    pressBarButton(QStringLiteral("record"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->streamCodes().size() == 2; }, 30000));
    qvtest::spin(3500);
    pressBarButton(QStringLiteral("finish"));
    const QString cameraCode = uploads->streamCodes().last();
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return uploads->streamCompletions(cameraCode) >= 1; }, 60000));
    const QStringList cameraFrames = framesOf(cameraCode, QStringLiteral("camera"));
    ASSERT_GE(cameraFrames.size(), 2);
    const QImage picture(cameraFrames.last());
    std::vector<QPoint> grid;
    for (int y = 100; y < 1000; y += 90)
        for (int x = 100; x < 1800; x += 90)
            grid.emplace_back(x + 20 - x % 40, y + 20 - y % 40);
    const QImage scaled = picture.scaled(1920, 1080);
    EXPECT_LE(backdropShare(scaled, QRectF(0, 0, 1920, 1080), grid), 20)
        << "the camera covers the screen";
    ASSERT_TRUE(qvtest::waitUntil([&] { return !webcam->isVisible(); }, 20000));

    // The next recording of a region with the camera chosen: the camera is its small circle
    // again, not the whole region, and its strip waits for the pointer.
    defaults.setString(QStringLiteral("screencast.video"), camera->uniqueID());
    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_CONTROL"),
                                           QStringLiteral("CONTROL_SCREENCAST"));
    ASSERT_TRUE(qvtest::waitUntil([] { return visible<ScreencastOverlay>() != nullptr; }, 20000));
    qvtest::spin(200);
    input.drag(QPoint(170, 130), QPoint(970, 730));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return webcam->isVisible() && webcam->readyCameraSourceID().has_value(); }, 20000));
    qvtest::spin(500);
    EXPECT_NE(webcam->cameraType(), qv::camera::CameraType::fullscreen);
    EXPECT_LE(webcam->cameraScreenRect().width(), 360) << "the large circle at most";
    EXPECT_FALSE(webcam->controlStrip()->isVisible()) << "the strip over the resize handle";
    QTest::keyClick(visible<ScreencastOverlay>(), Qt::Key_Escape);
    defaults.removeObject(QStringLiteral("screencast.snaptocorner"));
}

TEST_F(CameraWindowEndToEndTest, ABlurredBackgroundLeavesThePersonSharpInTheRecording)
{
    ASSERT_NE(qgetenv("QT_QPA_PLATFORM"), "offscreen");
    ASSERT_TRUE(input.isValid());
    // A footballer before a crowd (opencv-doc) as the camera's picture.
    const QImage photo(QStringLiteral("/usr/share/doc/opencv-doc/examples/data/messi5.jpg"));
    ASSERT_FALSE(photo.isNull());
    qv::camera::SyntheticCameraOptions options;
    options.sizes = {QSize(1280, 720)};
    options.picture = photo;
    const auto camera = qv::camera::SyntheticCamera::add(QStringLiteral("test:photo"),
                                                         QStringLiteral("Photo Camera"), options);
    startProgram();
    if (HasFatalFailure())
        return;
    auto &defaults = qv::UserDefaults::standard();
    defaults.setString(QStringLiteral("screencast.video"), QString());
    defaults.setBool(QStringLiteral("screencast.recordCursor"), false);
    const auto mic = qvtest::PrivatePulse::addMicrophone(QStringLiteral("blur_mic"),
                                                         QStringLiteral("BlurMic"));
    ASSERT_TRUE(mic);
    qvtest::TonePlayer voice(mic->sink, 440, 0.4);
    defaults.setString(QStringLiteral("screencast.audio"), QStringLiteral("blur_mic"));
    struct Release
    {
        ~Release()
        {
            CameraWiring::sharedWebcam()->setSource(std::nullopt);
            qvtest::spin(300);
        }
    } release;

    // Blur chosen as the effects panel chooses it.
    ScreencastWebcam *webcam = CameraWiring::sharedWebcam();
    ASSERT_TRUE(webcam->backgroundsAvailable()) << "scripts/setup.sh installs the person model";
    auto *model = CameraWiring::appearanceModel();
    model->setFlipCameraEnabled(false);
    model->setNone(false);
    model->setBlur(true);
    model->setSelectedBackground(nullptr);
    ASSERT_TRUE(qvtest::waitUntil([&] { return webcam->backgroundEffectActive(); }, 20000));

    QVMessageManager::sharedManager().send(QStringLiteral("MSG_SHOW_CONTROL"),
                                           QStringLiteral("CONTROL_WEBCAMRECORDER"));
    ASSERT_TRUE(qvtest::waitUntil([] { return visible<ScreencastOverlay>() != nullptr; }, 20000));
    qvtest::spin(300);
    click(QPoint(1500, 900));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            return webcam->isVisible() && webcam->cameraType() == qv::camera::CameraType::fullscreen
                && !webcam->isCameraHidden() && webcam->readyCameraSourceID() == camera->uniqueID();
        },
        20000));
    ASSERT_FALSE(webcam->isFlipped());
    pressBarButton(QStringLiteral("record"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !uploads->streamCodes().isEmpty(); }, 30000));
    qvtest::spin(3500);
    pressBarButton(QStringLiteral("finish"));
    const QString code = uploads->streamCodes().first();
    ASSERT_TRUE(qvtest::waitUntil([&] { return uploads->streamCompletions(code) >= 1; }, 60000));
    const QStringList frames = framesOf(code, QStringLiteral("blur"));
    ASSERT_GE(frames.size(), 2);
    const QImage recorded = QImage(frames.last()).scaled(1920, 1080);

    // The camera's picture as the camera made it (the photograph filling 1280 x 720), shown
    // over the whole 1920 x 1080 screen; places on the photograph map onto the screen so.
    const double fill = std::max(1280.0 / photo.width(), 720.0 / photo.height());
    const QPointF crop((photo.width() * fill - 1280) / 2, (photo.height() * fill - 720) / 2);
    const auto onScreen = [&](const QRect &r) {
        const auto map = [&](QPointF p) { return (p * fill - crop) * 1.5; };
        return QRectF(map(r.topLeft()), map(r.bottomRight())).toRect();
    };
    const QImage original
        = photo
              .scaled(int(photo.width() * fill * 1.5), int(photo.height() * fill * 1.5),
                      Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
              .copy(QRect((crop * 1.5).toPoint(), QSize(1920, 1080)));
    // The same, blurred about as much as the camera blurs its background.
    const QImage blurred = original.scaled(160, 90, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                               .scaled(1920, 1080, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The person is as sharp as in the photograph, the crowd behind him as blurred as that;
    // the video's own losses fall on both sides of each comparison alike.
    for (const QRect &person : {QRect(215, 130, 60, 85), QRect(240, 222, 60, 36)}) {
        const QRect area = onScreen(person);
        EXPECT_LT(difference(recorded, original, area), difference(recorded, blurred, area))
            << "the person is sharp";
    }
    for (const QRect &crowd : {QRect(0, 20, 110, 70), QRect(440, 20, 108, 70)}) {
        const QRect area = onScreen(crowd);
        EXPECT_LT(difference(recorded, blurred, area), difference(recorded, original, area))
            << "the crowd is blurred";
    }
}

} // namespace
