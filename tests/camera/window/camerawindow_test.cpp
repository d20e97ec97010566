// The floating camera window: the camera's size for each type, shape and layout; where it goes
// in its container (start corner, corner snapping, the gap beside the control bar, the parts
// under the desktop's panels, free placement); dragging, sizes and the strip; which points take
// the pointer and which pass it through; with a person model, the effects and the cut-out's
// wait for a person and its placeholder.

#include "camera/capture/cameradisplay.h"
#include "camera/capture/camerapreview.h"
#include "camera/capture/imagevisuals.h"
#include "camera/window/screencastwebcam.h"
#include "platform/camera/cameradevices.h"
#include "platform/foundation/userdefaults.h"
#include "testsupport.h"

#include <QApplication>
#include <QFrame>
#include <QMouseEvent>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <opencv2/core.hpp>
#include <vector>

using namespace qv::camera;
namespace G = qv::camera::CameraGeometry;

namespace {

TEST(CameraGeometry, EachTypeShapeAndLayoutHasItsSize)
{
    struct Row
    {
        CameraType type;
        CameraShape shape;
        CameraLayout layout;
        QSize preview;
        QSizeF expected;
    };
    const Row rows[] = {
        {CameraType::big, CameraShape::landscape, CameraLayout::landscape, {}, {504, 336}},
        {CameraType::big, CameraShape::portrait, CameraLayout::portrait, {}, {336, 504}},
        {CameraType::big, CameraShape::landscape, CameraLayout::squircle, {}, {360, 360}},
        {CameraType::small, CameraShape::circle, CameraLayout::squircle, {}, {200, 200}},
        {CameraType::small, CameraShape::landscape, CameraLayout::landscape, {}, {300, 200}},
        {CameraType::small, CameraShape::circle, CameraLayout::circle, {}, {200, 200}},
        {CameraType::big, CameraShape::circle, CameraLayout::circle, {}, {360, 360}},
        // The cut-out follows the camera's picture: 16:9 until its size is known.
        {CameraType::small, CameraShape::cutout, CameraLayout::cutout, {}, {300 * 16.0 / 9, 300}},
        {CameraType::small,
         CameraShape::cutout,
         CameraLayout::cutout,
         {1280, 720},
         {300 * 16.0 / 9, 300}},
        {CameraType::small, CameraShape::cutout, CameraLayout::cutout, {640, 480}, {400, 300}},
        {CameraType::big, CameraShape::cutout, CameraLayout::cutout, {640, 480}, {560, 420}},
    };
    for (const Row &row : rows) {
        const QSizeF size = G::cameraContentSize(row.type, row.shape, row.layout, row.preview);
        EXPECT_NEAR(size.width(), row.expected.width(), 0.01)
            << int(row.type) << "/" << int(row.shape) << "/" << int(row.layout);
        EXPECT_NEAR(size.height(), row.expected.height(), 0.01);
    }
    // Stored numbers outside the known ones.
    EXPECT_EQ(cameraShapeFromRaw(7), CameraShape::circle);
    EXPECT_EQ(cameraTypeFromRaw(6), std::nullopt);
}

TEST(CameraGeometry, ShapesAndTheirOutlines)
{
    const QRectF r(10, 10, 200, 200);
    const QPainterPath circle = G::shapePath(r, CameraType::small, CameraShape::circle);
    EXPECT_TRUE(circle.contains(QPointF(110, 110)));
    EXPECT_TRUE(circle.contains(QPointF(12, 110))); // the edge's middle
    EXPECT_FALSE(circle.contains(QPointF(15, 15))); // a corner of its square
    const QPainterPath squircle = G::shapePath(r, CameraType::small, CameraShape::square);
    EXPECT_TRUE(squircle.contains(QPointF(32, 32))); // fuller corners than the circle
    EXPECT_FALSE(circle.contains(QPointF(32, 32)));
    EXPECT_FALSE(squircle.contains(QPointF(20, 20)));
    // Full-size types are plain rectangles whatever the shape.
    EXPECT_TRUE(
        G::shapePath(r, CameraType::fullscreen, CameraShape::circle).contains(QPointF(11, 11)));
    EXPECT_EQ(G::frameChromeShape(CameraType::big, CameraShape::portrait, CameraLayout::portrait),
              CameraChromeShape::roundedRect(40));
    EXPECT_EQ(
        G::frameChromeShape(CameraType::small, CameraShape::landscape, CameraLayout::landscape),
        CameraChromeShape::roundedRect(28));
    EXPECT_EQ(
        G::frameChromeShape(CameraType::small, CameraShape::circle, CameraLayout::cutout).kind,
        CameraChromeShape::Kind::rectangle);
    EXPECT_EQ(
        G::frameChromeShape(CameraType::small, CameraShape::square, CameraLayout::squircle).kind,
        CameraChromeShape::Kind::squircle);
}

TEST(CameraGeometry, CornersKeepTheirMarginsClearOfTheBarAndThePanels)
{
    G::Surroundings around;
    around.container = {1280, 720};
    around.windowFrame = QRectF(100, 50, 1280, 720);
    around.workArea = QRectF(0, 0, 1920, 1080);
    const QSizeF camera(200, 200);

    // The start corner: bottom left with its margins.
    EXPECT_EQ(G::placementOrigin({}, false, camera, around), QPointF(15, 15));
    const G::Corners plain = G::cornerOrigins(camera, around);
    EXPECT_EQ(plain.rightX, 1065);
    EXPECT_EQ(plain.topY, 505);

    // A control bar whose right edge lies 60 points right of the window's left edge.
    G::Surroundings withBar = around;
    withBar.recordBarFrame = QRectF(40, 300, 120, 40);
    EXPECT_EQ(G::cornerOrigins(camera, withBar).leftX, 75);
    EXPECT_EQ(G::cornerOrigins(camera, withBar).rightX, 1065);

    // The window's bottom 40 points lie under a bottom panel: bottom corners rise by 40.
    G::Surroundings docked = around;
    docked.workArea = QRectF(0, 0, 1920, 730);
    EXPECT_EQ(G::cornerOrigins(camera, docked).bottomY, 55);
    EXPECT_EQ(G::cornerOrigins(camera, docked).topY, 505);

    // The cut-out sits flush in its corners and starts at the origin.
    G::Surroundings cutout = around;
    cutout.layout = CameraLayout::cutout;
    EXPECT_EQ(G::placementOrigin({}, false, camera, cutout), QPointF(0, 0));
    EXPECT_EQ(G::placementOrigin(CameraPlacement::corner(false, false), false, camera, cutout),
              QPointF(1080, 520));

    // Free origins stay 5 points inside (0 for the cut-out); a container narrower than the
    // camera plus 5 gives 0.
    EXPECT_EQ(G::placementOrigin(CameraPlacement::freeform({2000, -50}), false, camera, around),
              QPointF(1075, 5));
    EXPECT_EQ(G::placementOrigin(CameraPlacement::freeform({2000, -50}), false, camera, cutout),
              QPointF(1080, 0));
    G::Surroundings narrow = around;
    narrow.container = {203, 720};
    EXPECT_EQ(G::placementOrigin(CameraPlacement::freeform({50, 50}), false, camera, narrow).x(),
              0);
}

TEST(CameraGeometry, APlacementFollowsTheReasonAndTheCornerLock)
{
    const QSizeF container(1280, 720);
    const QRectF upperRight(900, 400, 200, 200);
    const auto resolve = [&](PositionUpdateReason reason, bool snap, bool done,
                             std::optional<QPointF> pending = std::nullopt,
                             G::PlacementState current = G::PlacementState{}) {
        G::PlacementInput in;
        in.reason = reason;
        in.snapToCorner = snap;
        in.pendingOrigin = pending;
        in.hasCompletedInitialPosition = done;
        in.cameraFrame = upperRight;
        in.container = container;
        return G::resolvePlacement(in, current);
    };
    // A drag's end: the corner of the half it ended in, or where it was dropped.
    const auto dropped = resolve(PositionUpdateReason::userDragEnded, true, true);
    EXPECT_EQ(dropped.placement, CameraPlacement::corner(false, false));
    EXPECT_FALSE(dropped.isLeft);
    EXPECT_FALSE(dropped.isBottom);
    EXPECT_EQ(resolve(PositionUpdateReason::userDragEnded, false, true).placement,
              CameraPlacement::freeform({900, 400}));
    // Automatic updates keep the start corner until the start position is locked in.
    EXPECT_EQ(resolve(PositionUpdateReason::automatic, true, false).placement.kind,
              CameraPlacement::Kind::initial);
    EXPECT_EQ(resolve(PositionUpdateReason::automatic, false, false).placement.kind,
              CameraPlacement::Kind::initial);
    // A size change keeps the origin from before it.
    EXPECT_EQ(resolve(PositionUpdateReason::sizeChanged, false, true, QPointF(30, 40)).placement,
              CameraPlacement::freeform({30, 40}));
    // A locked-in free place survives a restart of the start position without the lock.
    const G::PlacementState free{CameraPlacement::freeform({50, 60}), true, true};
    EXPECT_EQ(resolve(PositionUpdateReason::initial, false, true, std::nullopt, free).placement,
              free.placement);
    EXPECT_EQ(resolve(PositionUpdateReason::initial, true, true, std::nullopt, free).placement.kind,
              CameraPlacement::Kind::initial);
    // Strip: centred on the camera's bottom edge, never closer than 8 to the container's bottom.
    EXPECT_EQ(G::stripOrigin({300, 36}, QRectF(15, 15, 200, 200)), QPointF(-35, 8));
    EXPECT_EQ(G::stripOrigin({300, 36}, QRectF(15, 100, 200, 200)), QPointF(-35, 82));
}

// ---- The window ----------------------------------------------------------------------------

void mouse(QWidget *w, QEvent::Type type, QPointF at)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held
        = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent event(type, at, w->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

void hover(QWidget *w, QPointF at)
{
    QMouseEvent event(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Gives the window a new container frame and waits until it has taken it.
void resize(ScreencastWebcam &w, const QRect &frame)
{
    w.setFrame(frame);
    ASSERT_TRUE(qvtest::waitUntil([&] { return w.window()->size() == frame.size(); }));
    qvtest::spin(50);
}

void drag(QWidget *w, QPointF from, QPointF to)
{
    mouse(w, QEvent::MouseButtonPress, from);
    for (int i = 1; i <= 4; ++i)
        mouse(w, QEvent::MouseMove, from + (to - from) * i / 4);
    mouse(w, QEvent::MouseButtonRelease, to);
}

// Waits until the camera has glided to its place.
void settle(const ScreencastWebcam &w)
{
    ASSERT_TRUE(qvtest::waitUntil([&] { return !w.isCameraMoving(); }));
}

class CameraWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        auto &defaults = qv::UserDefaults::standard();
        defaults.removeObject(QStringLiteral("defaultCameraStyle"));
        defaults.removeObject(QStringLiteral("screencast.flipvideo"));
        SyntheticCameraOptions options;
        options.sizes = {QSize(320, 180)};
        options.framesPerSecond = 15;
        camera = SyntheticCamera::add(QStringLiteral("test:window"), QStringLiteral("Window"),
                                      options);
    }

    // A camera window over a 1280 x 720 container (no control bar), showing the camera.
    std::unique_ptr<ScreencastWebcam> open(CameraWindowAppearance appearance = {})
    {
        auto webcam = std::make_unique<ScreencastWebcam>(appearance);
        webcam->setFrame(QRect(0, 0, 1280, 720));
        webcam->orderFront();
        webcam->setPositionUpdatesEnabled(true, true);
        webcam->setSource(ScreencastWebcam::Source{camera->uniqueID(), QStringLiteral("Window")});
        return webcam;
    }

    // The window point at a container point (y up).
    static QPointF at(const ScreencastWebcam &w, QPointF container)
    {
        return {container.x(), w.frame().height() - container.y()};
    }

    std::shared_ptr<SyntheticCamera> camera;
};

TEST_F(CameraWindowTest, TheCameraStartsInItsCornerAndOnlyItsShapeTakesThePointer)
{
    auto w = open();
    EXPECT_EQ(w->cameraFrame(), QRectF(15, 15, 200, 200));
    EXPECT_FALSE(w->isCameraHidden());
    EXPECT_TRUE(w->isFlipped()) << "mirrored unless the user turned it off";
    EXPECT_TRUE(qv::UserDefaults::standard().boolForKey(QStringLiteral("screencast.flipvideo")));
    ASSERT_TRUE(qvtest::waitUntil([&] { return w->readyCameraSourceID().has_value(); }, 15000));

    // The circle's middle takes the pointer; the corner of its square and the rest of the
    // window let it through.
    const QPointF middle = at(*w, {115, 115});
    const QPointF corner = at(*w, {18, 18});
    EXPECT_TRUE(w->inputRegion().contains(middle.toPoint()));
    EXPECT_FALSE(w->inputRegion().contains(corner.toPoint()));
    EXPECT_FALSE(w->inputRegion().contains(QPoint(640, 360)));
    EXPECT_FALSE(w->shouldIgnoreMouse(middle));
    EXPECT_TRUE(w->shouldIgnoreMouse(corner));

    // Without a camera nothing of the window takes the pointer.
    w->setSource(std::nullopt);
    EXPECT_TRUE(w->isCameraHidden());
    EXPECT_TRUE(w->inputRegion().isEmpty());
    EXPECT_EQ(ScreencastWebcam::cameraOwner(), nullptr);
}

TEST_F(CameraWindowTest, ADragMovesTheCameraAndItsReleaseSnapsOrKeepsThePlace)
{
    auto &defaults = qv::UserDefaults::standard();
    CameraWindowAppearance locked;
    locked.snapToCorner = true;
    auto w = open(locked);
    QWidget *window = w->window();
    // Dragged past the middle to the upper right: the corner lock takes it to that corner.
    drag(window, at(*w, {115, 115}), at(*w, {815, 515}));
    EXPECT_EQ(w->cameraFrame(), QRectF(1065, 505, 200, 200));
    EXPECT_FALSE(w->isLeft());
    EXPECT_FALSE(w->isBottom());
    settle(*w);
    EXPECT_TRUE(w->hasCompletedInitialPosition());

    // Without the lock the camera stays where it was dropped, kept 5 points inside.
    w->setSnapToCorner(false);
    drag(window, at(*w, {1165, 605}), at(*w, {565, 305}));
    EXPECT_EQ(w->cameraFrame(), QRectF(465, 205, 200, 200));
    drag(window, at(*w, {565, 305}), at(*w, {1565, 305}));
    EXPECT_EQ(w->cameraFrame(), QRectF(1075, 205, 200, 200));
    settle(*w);

    // A press beside the camera drags nothing.
    drag(window, at(*w, {300, 600}), at(*w, {100, 100}));
    EXPECT_EQ(w->cameraFrame(), QRectF(1075, 205, 200, 200));

    // The container shrinks: the free camera is pulled inside.
    resize(*w, QRect(0, 0, 900, 500));
    EXPECT_EQ(w->cameraFrame().x(), 695);
    defaults.removeObject(QStringLiteral("defaultCamera"));
}

TEST_F(CameraWindowTest, TheStripSizesTheCameraAroundItsCornerAndReportsAClose)
{
    auto w = open();
    QWidget *window = w->window();
    // Over the camera the strip shows collapsed; in the camera's bottom band it expands.
    hover(window, at(*w, {115, 180}));
    ASSERT_TRUE(w->controlStrip()->isVisible());
    EXPECT_FALSE(w->isControlBarExpanded());
    EXPECT_TRUE(w->stripButton(QStringLiteral("more"))->isVisible());
    EXPECT_FALSE(w->stripButton(QStringLiteral("big"))->isVisible());
    hover(window, at(*w, {115, 30}));
    EXPECT_TRUE(w->isControlBarExpanded());
    EXPECT_TRUE(w->stripButton(QStringLiteral("big"))->isVisible());
    EXPECT_TRUE(w->inputRegion().contains(w->controlStrip()->geometry().center()))
        << "the strip takes the pointer while it shows";
    // Off the camera it goes.
    hover(window, at(*w, {600, 400}));
    EXPECT_FALSE(w->controlStrip()->isVisible());

    // Large keeps the camera's origin; small again returns it.
    int written = 0;
    w->writeCameraSize = [&](int size) { written = size; };
    std::vector<CameraType> told;
    w->didChangeCamera = [&](CameraType type) { told.push_back(type); };
    w->secondaryControl();
    EXPECT_EQ(written, 3);
    EXPECT_EQ(w->cameraType(), CameraType::big);
    EXPECT_EQ(w->cameraFrame(), QRectF(15, 15, 360, 360));
    EXPECT_EQ(qv::UserDefaults::standard().integerForKey(QStringLiteral("defaultCamera")), 3);
    w->setCameraLayout(static_cast<int>(CameraLayout::landscape));
    EXPECT_EQ(w->cameraFrame().size(), QSizeF(504, 336));
    EXPECT_EQ(w->cameraShape(), CameraShape::landscape);
    w->primaryControl();
    EXPECT_EQ(w->cameraFrame(), QRectF(15, 15, 300, 200));

    // Full size covers the container; the window type full size is never stored.
    w->toggleFullscreen();
    EXPECT_EQ(w->cameraFrame(), QRectF(0, 0, 1280, 720));
    EXPECT_EQ(qv::UserDefaults::standard().integerForKey(QStringLiteral("defaultCamera")), 2);
    w->toggleFullscreen();
    EXPECT_EQ(w->cameraType(), CameraType::small);

    // The close button tells the host; the effects button says effects are unavailable.
    w->closeCamera();
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), CameraType::closed);
    w->stripButton(QStringLiteral("effects"))->click();
    QWidget *alert = nullptr;
    ASSERT_TRUE(qvtest::waitUntil([&] {
        alert = window->findChild<QWidget *>(QStringLiteral("cameraBackgroundUnavailable"));
        return alert && alert->isVisible();
    }));
    EXPECT_FALSE(w->isBackgroundOpen());
    alert->close();
    qv::UserDefaults::standard().removeObject(QStringLiteral("defaultCamera"));
    qv::UserDefaults::standard().removeObject(QStringLiteral("defaultCameraStyle"));
}

// Finds a person in the middle of the frame while `present` is set, nobody otherwise.
class SwitchedSegmenter : public qv::camera::PersonSegmenter
{
public:
    std::optional<cv::Mat> mask(const cv::Mat &frame) override
    {
        cv::Mat m = cv::Mat::zeros(frame.size(), CV_8U);
        if (present.load())
            m(cv::Rect(frame.cols / 4, frame.rows / 4, frame.cols / 2, frame.rows / 2)) = 255;
        return m;
    }
    std::atomic<bool> present{false};
};

TEST_F(CameraWindowTest, WithAPersonModelTheCutoutWaitsForAPersonAndSaysWhenNobodyIsThere)
{
    auto segmenter = std::make_shared<SwitchedSegmenter>();
    auto w = std::make_unique<ScreencastWebcam>(CameraWindowAppearance{},
                                                qv::camera::CameraPreview::create(segmenter));
    w->setBackgroundsAvailable(true);
    bool blur = true;
    w->backgroundChoice = [&] {
        ScreencastWebcam::BackgroundChoice choice;
        choice.blur = blur;
        return choice;
    };
    w->setEffectsPanel(new QWidget);
    w->setFrame(QRect(0, 0, 1280, 720));
    w->orderFront();
    w->setPositionUpdatesEnabled(true, true);
    w->setSource(ScreencastWebcam::Source{camera->uniqueID(), QStringLiteral("Window")});
    ASSERT_TRUE(qvtest::waitUntil([&] { return w->readyCameraSourceID().has_value(); }, 15000));

    // The effects button opens the panel; the chosen blur runs on the camera's picture.
    w->stripButton(QStringLiteral("effects"))->click();
    EXPECT_TRUE(w->isBackgroundOpen());
    EXPECT_EQ(w->window()->findChild<QWidget *>(QStringLiteral("cameraBackgroundUnavailable")),
              nullptr);
    w->toggleEffectsPopover(false);
    w->applyBackgroundProperties();
    EXPECT_TRUE(w->backgroundEffectActive());
    const int64_t shown = w->preview()->displayLayer()->framesShown();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return w->preview()->displayLayer()->framesShown() > shown + 2; }, 15000))
        << "the processed picture shows";

    // Entering the cut-out with nobody there: hidden while it waits (half a second at most),
    // then shown, and after five frames without a person the placeholder takes its place.
    w->setCameraLayout(static_cast<int>(CameraLayout::cutout));
    EXPECT_TRUE(w->isCameraConcealed());
    EXPECT_FALSE(w->isShowingCutoutPlaceholder());
    ASSERT_TRUE(qvtest::waitUntil([&] { return !w->isCameraConcealed(); }, 15000));
    ASSERT_TRUE(qvtest::waitUntil([&] { return w->isShowingCutoutPlaceholder(); }, 15000));
    // Somebody steps in: the placeholder goes, and only the person takes the pointer.
    segmenter->present = true;
    ASSERT_TRUE(qvtest::waitUntil([&] { return !w->isShowingCutoutPlaceholder(); }, 15000));
    const QRectF camera = w->cameraFrame();
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return !w->shouldIgnoreMouse(at(*w, camera.center())); }, 15000));
    EXPECT_TRUE(w->shouldIgnoreMouse(at(*w, camera.topLeft() + QPointF(4, 4))));

    // Entering it again with the person there ends the wait at the first frame.
    w->setCameraLayout(static_cast<int>(CameraLayout::circle));
    EXPECT_FALSE(w->isCameraConcealed());
    w->setCameraLayout(static_cast<int>(CameraLayout::cutout));
    EXPECT_TRUE(w->isCameraConcealed());
    ASSERT_TRUE(qvtest::waitUntil([&] { return !w->isCameraConcealed(); }, 15000));
    EXPECT_FALSE(w->isShowingCutoutPlaceholder());
    w->setSource(std::nullopt);
    qv::UserDefaults::standard().removeObject(QStringLiteral("defaultCameraStyle"));
}

TEST_F(CameraWindowTest, UpdatesAreFilteredAndACameraThatDoesNotFitHides)
{
    auto w = open();
    qvtest::spin(50);
    w->applyPositionUpdate({});
    const int before = w->positionUpdatesApplied();
    w->applyPositionUpdate({});
    EXPECT_EQ(w->positionUpdatesApplied(), before) << "an equal update changes nothing";
    bool completed = false;
    w->applyPositionUpdate(
        {false, false, false, PositionUpdateReason::automatic, [&] { completed = true; }});
    EXPECT_TRUE(completed);
    EXPECT_EQ(w->positionUpdatesApplied(), before + 1);

    // A container lower than the camera plus 20 hides it; room again shows it.
    resize(*w, QRect(0, 0, 1280, 210));
    w->applyPositionUpdate({});
    EXPECT_TRUE(w->isHiddenDueToSmallContainer());
    EXPECT_TRUE(w->isCameraHidden());
    EXPECT_TRUE(w->inputRegion().isEmpty());
    resize(*w, QRect(0, 0, 1280, 720));
    w->applyPositionUpdate({});
    EXPECT_FALSE(w->isCameraHidden());

    // The stage strip docked right takes the right third.
    w->setStageDockSide(1);
    w->setCameraLayout(static_cast<int>(CameraLayout::stage));
    EXPECT_EQ(w->cameraType(), CameraType::vertical);
    resize(*w, QRect(0, 0, 900, 720));
    EXPECT_EQ(w->cameraFrame(), QRectF(600, 0, 300, 720));
    // Dragged left of the middle and released: the stage side is written once.
    int writes = 0;
    w->writeStageDockSide = [&](int) { ++writes; };
    drag(w->window(), at(*w, {750, 300}), at(*w, {150, 200}));
    EXPECT_EQ(w->appearance().stageDockSideRaw, 0);
    EXPECT_EQ(w->cameraFrame(), QRectF(0, 0, 300, 720)) << "it moves sideways only";
    settle(*w);
    drag(w->window(), at(*w, {150, 300}), at(*w, {100, 300}));
    EXPECT_EQ(writes, 1);
    qv::UserDefaults::standard().removeObject(QStringLiteral("defaultCameraStyle"));
}

TEST_F(CameraWindowTest, TheSecondWindowTakesTheCameraFromTheFirst)
{
    auto first = open();
    ASSERT_TRUE(qvtest::waitUntil([&] { return first->readyCameraSourceID().has_value(); }, 15000));
    EXPECT_EQ(ScreencastWebcam::cameraOwner(), first.get());
    auto second = open();
    EXPECT_EQ(ScreencastWebcam::cameraOwner(), second.get());
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return second->readyCameraSourceID().has_value(); }, 15000));
    second.reset();
    EXPECT_EQ(ScreencastWebcam::cameraOwner(), nullptr);
}

TEST_F(CameraWindowTest, ShapeChangesMorphAndEveryTransitionEndsInItsFinalState)
{
    auto w = open();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return w->readyCameraSourceID().has_value() && !w->isTransitionRunning(); }, 15000));
    // The loading indicator has faded out and is ready for the next start at full strength.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !w->isLoadingIndicatorShown(); }));
    EXPECT_EQ(w->loadingIndicatorOpacity(), 1.0);
    const auto finalOutline = [&] {
        return G::shapePath(G::toWidget(w->cameraFrame(), w->frame().height()), w->cameraType(),
                            w->cameraShape());
    };
    const auto settled = [&] {
        return !w->isTransitionRunning() && w->cameraScale() == 1.0 && w->cameraOpacity() == 1.0
            && w->shownOutline() == finalOutline();
    };
    ASSERT_TRUE(settled());

    // Circle to squircle: the outline morphs while the pointer already meets the new shape.
    w->setCameraLayout(static_cast<int>(CameraLayout::squircle));
    EXPECT_TRUE(w->isTransitionRunning());
    EXPECT_FALSE(w->shownOutline() == finalOutline());
    EXPECT_TRUE(w->inputRegion().contains(at(*w, {32, 32}).toPoint()));
    ASSERT_TRUE(qvtest::waitUntil(settled));

    // Into the cut-out at once; out of it the camera scales in and its mask grows from the
    // rectangle.
    w->setCameraLayout(static_cast<int>(CameraLayout::cutout));
    EXPECT_FALSE(w->isTransitionRunning());
    w->setCameraLayout(static_cast<int>(CameraLayout::circle));
    EXPECT_EQ(w->cameraShape(), CameraShape::circle);
    EXPECT_TRUE(w->isTransitionRunning());
    EXPECT_LT(w->cameraScale(), 1.0);
    ASSERT_TRUE(qvtest::waitUntil(settled));

    // A camera shown again fades in.
    w->setAlpha(0);
    w->setPositionUpdatesEnabled(true, true);
    EXPECT_TRUE(w->isTransitionRunning());
    EXPECT_LT(w->cameraOpacity(), 1.0);
    ASSERT_TRUE(qvtest::waitUntil(settled));

    // Cut short: a newer shape takes over from the shown outline, a camera that goes ends every
    // transition in its final state.
    w->setCameraLayout(static_cast<int>(CameraLayout::squircle));
    w->setCameraLayout(static_cast<int>(CameraLayout::circle));
    ASSERT_TRUE(qvtest::waitUntil(settled));
    EXPECT_EQ(w->cameraShape(), CameraShape::circle);
    w->setCameraLayout(static_cast<int>(CameraLayout::cutout));
    w->setCameraLayout(static_cast<int>(CameraLayout::squircle));
    EXPECT_TRUE(w->isTransitionRunning());
    w->setSource(std::nullopt);
    EXPECT_TRUE(settled());
}

TEST_F(CameraWindowTest, TheShadowLiesUnderTheBubbleInItsShapeAndGoesWithIt)
{
    auto w = open();
    const auto quiet = [&] { return qvtest::waitUntil([&] { return !w->isTransitionRunning(); }); };
    ASSERT_TRUE(qvtest::waitUntil([&] { return w->readyCameraSourceID().has_value(); }, 15000));
    ASSERT_TRUE(quiet());
    // One point below the camera, in the camera's outline.
    const auto outlineBelow = [&] {
        return G::shapePath(G::toWidget(w->cameraFrame(), w->frame().height()), w->cameraType(),
                            w->cameraShape())
            .translated(0, 1);
    };
    ASSERT_TRUE(w->isShadowShown());
    EXPECT_EQ(w->shadowPath(), outlineBelow());

    // It waits while the shape morphs, then takes the new shape; a drag takes it along.
    w->setCameraLayout(static_cast<int>(CameraLayout::squircle));
    EXPECT_TRUE(w->isTransitionRunning());
    EXPECT_FALSE(w->isShadowShown());
    ASSERT_TRUE(quiet());
    EXPECT_TRUE(w->isShadowShown());
    EXPECT_EQ(w->shadowPath(), outlineBelow());
    drag(w->window(), at(*w, {115, 115}), at(*w, {415, 315}));
    EXPECT_EQ(w->shadowPath(), outlineBelow());
    w->setCameraLayout(static_cast<int>(CameraLayout::landscape));
    ASSERT_TRUE(quiet());
    EXPECT_EQ(w->shadowPath(), outlineBelow()) << "rounded corners";

    // No shadow where the camera is no bubble or does not show; a bubble again has it again.
    struct Case
    {
        const char *name;
        std::function<void()> apply;
        std::function<void()> undo;
    };
    const auto container = [&](int height) {
        resize(*w, QRect(0, 0, 1280, height));
        w->applyPositionUpdate({});
    };
    const std::vector<Case> cases = {
        {"full size", [&] { w->toggleFullscreen(); }, [&] { w->toggleFullscreen(); }},
        {"stage", [&] { w->setCameraLayout(static_cast<int>(CameraLayout::stage)); },
         [&] { w->setCameraLayout(static_cast<int>(CameraLayout::circle)); }},
        {"cut-out", [&] { w->setCameraLayout(static_cast<int>(CameraLayout::cutout)); },
         [&] { w->setCameraLayout(static_cast<int>(CameraLayout::circle)); }},
        {"container too small", [&] { container(210); }, [&] { container(720); }},
        {"transparent", [&] { w->setAlpha(0); }, [&] { w->setAlpha(1); }},
        {"no camera", [&] { w->setSource(std::nullopt); },
         [&] {
             w->setSource(ScreencastWebcam::Source{camera->uniqueID(), QStringLiteral("Window")});
         }},
    };
    for (const Case &c : cases) {
        c.apply();
        EXPECT_FALSE(w->isShadowShown()) << c.name;
        EXPECT_TRUE(w->shadowPath().isEmpty()) << c.name;
        c.undo();
        EXPECT_TRUE(quiet()) << c.name;
        EXPECT_TRUE(w->isShadowShown()) << c.name;
        EXPECT_EQ(w->shadowPath(), outlineBelow()) << c.name;
    }
    qv::UserDefaults::standard().removeObject(QStringLiteral("defaultCamera"));
    qv::UserDefaults::standard().removeObject(QStringLiteral("defaultCameraStyle"));
}

TEST_F(CameraWindowTest, AWindowBackInViewPutsTheCameraPictureBackInPlace)
{
    auto w = open();
    ASSERT_TRUE(qvtest::waitUntil([&] { return w->readyCameraSourceID().has_value(); }, 15000));
    int reattached = 0;
    CameraDisplay *raw = w->preview()->previewLayer();
    QObject::connect(raw, &CameraDisplay::reattachRequested, raw, [&reattached] { ++reattached; });
    w->orderOut();
    w->orderFront();
    EXPECT_TRUE(qvtest::waitUntil([&] { return reattached >= 1; }));
}

// Hidden between takes, the window holds no picture of its area (32 MiB at 4K); shown again it
// is whole: visible, its camera picture back, the pointer taken only where the camera is.
TEST_F(CameraWindowTest, AHiddenWindowLetsGoOfItsPictureAndShowsAgainWhole)
{
    auto w = open();
    ASSERT_TRUE(qvtest::waitUntil([&] { return w->readyCameraSourceID().has_value(); }, 15000));
    QWidget *window = w->window();
    ASSERT_TRUE(qvtest::waitUntil([&] { return window->backingStore() != nullptr; }));
    const QRegion shape = w->inputRegion();
    ASSERT_FALSE(shape.isEmpty());
    int reattached = 0;
    CameraDisplay *raw = w->preview()->previewLayer();
    QObject::connect(raw, &CameraDisplay::reattachRequested, raw, [&reattached] { ++reattached; });
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        w->orderOut();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(window->backingStore(), nullptr);
        const int before = reattached;
        w->orderFront();
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(qvtest::waitUntil([&] { return reattached > before; }));
        EXPECT_TRUE(qvtest::waitUntil([&] { return window->backingStore() != nullptr; }));
        EXPECT_EQ(w->inputRegion(), shape);
    }
}

TEST_F(CameraWindowTest, APlacedCameraGlidesThereAndANewerPlaceOrADragCutsTheGlideShort)
{
    CameraWindowAppearance locked;
    locked.snapToCorner = true;
    auto w = open(locked);
    QWidget *window = w->window();
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return w->readyCameraSourceID().has_value() && !w->isTransitionRunning(); }, 15000));
    const auto takesPointerAt
        = [&](QRectF frame) { return w->inputRegion().contains(at(*w, frame.center()).toPoint()); };

    // Dropped past the middle: the camera's place is the upper right corner at once (and its
    // start position counts as chosen), while it is drawn, and takes the pointer, where it was
    // dropped until it has glided there.
    const QRectF dropped(715, 415, 200, 200);
    const QRectF corner(1065, 505, 200, 200);
    drag(window, at(*w, {115, 115}), at(*w, {815, 515}));
    EXPECT_EQ(w->cameraFrame(), corner);
    ASSERT_TRUE(w->isCameraMoving());
    EXPECT_EQ(w->shownCameraFrame(), dropped);
    EXPECT_TRUE(takesPointerAt(dropped));
    EXPECT_FALSE(takesPointerAt(corner));
    EXPECT_TRUE(w->hasCompletedInitialPosition());
    settle(*w);
    EXPECT_EQ(w->shownCameraFrame(), corner);
    EXPECT_TRUE(takesPointerAt(corner));
    EXPECT_FALSE(takesPointerAt(dropped));

    // Grabbed while gliding, the camera stays under the pointer: the glide gives way and does not
    // pull it on afterwards.
    drag(window, at(*w, {1165, 605}), at(*w, {815, 515}));
    ASSERT_TRUE(w->isCameraMoving());
    mouse(window, QEvent::MouseButtonPress, at(*w, {815, 515}));
    mouse(window, QEvent::MouseMove, at(*w, {715, 515}));
    const QRectF held(615, 415, 200, 200);
    EXPECT_FALSE(w->isCameraMoving());
    EXPECT_EQ(w->cameraFrame(), held);
    EXPECT_EQ(w->shownCameraFrame(), held);
    qvtest::spin(400);
    EXPECT_EQ(w->shownCameraFrame(), held);

    // Released, it glides to the corner; made large on its way, it goes on from where it shows
    // to the large camera's place in that corner.
    mouse(window, QEvent::MouseButtonRelease, at(*w, {715, 515}));
    ASSERT_TRUE(w->isCameraMoving());
    const QRectF shown = w->shownCameraFrame();
    w->secondaryControl();
    const QRectF large(905, 345, 360, 360);
    EXPECT_EQ(w->cameraFrame(), large);
    ASSERT_TRUE(w->isCameraMoving());
    EXPECT_EQ(w->shownCameraFrame(), shown);
    settle(*w);
    EXPECT_EQ(w->shownCameraFrame(), large);
    EXPECT_TRUE(takesPointerAt(large));

    // A camera that goes ends its glide at its place.
    w->primaryControl();
    ASSERT_TRUE(w->isCameraMoving());
    w->setSource(std::nullopt);
    EXPECT_FALSE(w->isCameraMoving());
    EXPECT_EQ(w->shownCameraFrame(), w->cameraFrame());
    qv::UserDefaults::standard().removeObject(QStringLiteral("defaultCamera"));
}

} // namespace
