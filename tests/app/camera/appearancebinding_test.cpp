// The live camera follows the effects panel: the panel in the camera window's pop-over writes the
// one appearance model, and the shared camera window of the recordings shows each choice.

#include "app/appearancewiring.h"
#include "app/camerawiring.h"
#include "app/recordingwiring.h"
#include "camera/appearance/cambackgroundsviewmodel.h"
#include "camera/appearance/effectscontrols.h"
#include "camera/appearance/effectspanel.h"
#include "camera/appearance/framechrome.h"
#include "camera/capture/camerapreview.h"
#include "camera/window/screencastwebcam.h"
#include "platform/camera/cameradevices.h"
#include "platform/foundation/userdefaults.h"
#include "recording/controls/controlbar.h"
#include "recording/controls/screencastwindow.h"
#include "testsupport.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace qv::camera;
namespace G = CameraGeometry;

namespace {

// The shared camera window showing a synthetic camera in an 800 x 600 container, as a
// recording window shows it.
ScreencastWebcam *showCamera(const std::shared_ptr<SyntheticCamera> &camera)
{
    auto services = RecordingWiring::services();
    services.prepareWebcam();
    services.setWebcamSource(VideoDevice{camera->uniqueID(), QStringLiteral("Camera")});
    auto *webcam = CameraWiring::sharedWebcam();
    webcam->setFrame(QRect(0, 0, 800, 600));
    webcam->setSuppressVisibilityRestores(false);
    webcam->setPositionUpdatesEnabled(true, true);
    webcam->orderFront();
    return webcam;
}

CameraEffectsView *openPanel(ScreencastWebcam *webcam)
{
    webcam->stripButton(QStringLiteral("effects"))->click();
    EXPECT_TRUE(webcam->isBackgroundOpen());
    EXPECT_TRUE(webcam->popoverWindow()->isVisible());
    return webcam->popoverWindow()->findChild<CameraEffectsView *>();
}

// The generated camera must not go while the camera window still runs it.
struct ReleaseCamera
{
    ~ReleaseCamera()
    {
        RecordingWiring::services().setWebcamSource(std::nullopt);
        auto preview = CameraWiring::sharedWebcam()->preview();
        qvtest::waitUntil([&] { return !preview->isRunning(); });
        qv::UserDefaults::standard().removeObject(QStringLiteral("cam_background_settings"));
    }
};

PassthroughHostingView *outlineOf(ScreencastWebcam *webcam)
{
    return webcam->window()->findChild<PassthroughHostingView *>();
}

} // namespace

TEST(CameraAppearanceBinding, EachTabOfThePanelChangesTheLiveCamera)
{
    auto camera = SyntheticCamera::add(QStringLiteral("test:look"), QStringLiteral("Look"));
    auto *webcam = showCamera(camera);
    const ReleaseCamera release;
    ASSERT_TRUE(qvtest::waitUntil([&] { return !webcam->isCameraHidden(); }, 15000));
    CamBackgroundsViewModel *model = CameraWiring::appearanceModel();
    ASSERT_EQ(AppearanceWiring::effectsModel(), model);

    // The strip's effects button opens the pop-over with the panel over the same model.
    CameraEffectsView *panel = openPanel(webcam);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(&panel->model(), model);

    // Shapes: the squircle keeps the corners the circle lets through.
    ASSERT_EQ(webcam->cameraShape(), CameraShape::circle);
    const QRectF frame = G::toWidget(webcam->cameraFrame(), webcam->window()->height());
    const QPoint nearCorner
        = (frame.topLeft() + QPointF(frame.width() * 0.12, frame.height() * 0.12)).toPoint();
    EXPECT_FALSE(webcam->inputRegion().contains(nearCorner));
    QTest::mouseClick(panel->shapesTab()->tile(CameraLayout::squircle), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return webcam->cameraShape() == CameraShape::square; }));
    EXPECT_TRUE(webcam->inputRegion().contains(nearCorner));
    QTest::mouseClick(panel->shapesTab()->tile(CameraLayout::portrait), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return webcam->cameraShape() == CameraShape::portrait; }));
    EXPECT_LT(webcam->cameraFrame().width(), webcam->cameraFrame().height());
    // The camera glides to the portrait's frame and ends drawn there.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !webcam->isCameraMoving(); }));
    EXPECT_EQ(webcam->shownCameraFrame(), webcam->cameraFrame());

    // Frames: the outline over the camera shows in the chosen colour and the camera's shape.
    PassthroughHostingView *outline = outlineOf(webcam);
    ASSERT_NE(outline, nullptr);
    EXPECT_FALSE(outline->isVisible());
    QTest::mouseClick(panel->tabButton(CameraEffectsTab::frames), Qt::LeftButton);
    QTest::mouseClick(panel->framesTab()->frameToggle(), Qt::LeftButton);
    QTest::mouseClick(panel->framesTab()->swatch(QStringLiteral("green")), Qt::LeftButton);
    auto *chrome = webcam->findChild<FrameChromeOverlayController *>();
    ASSERT_NE(chrome, nullptr);
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return outline->isVisible() && chrome->state()->colorHex == 0x49BB43; }));
    EXPECT_TRUE(chrome->state()->showFrame);
    EXPECT_EQ(chrome->state()->chromeShape.kind, CameraChromeShape::Kind::roundedRect);
    EXPECT_TRUE(outline->geometry().contains(
        G::toWidget(webcam->cameraFrame(), webcam->window()->height()).center().toPoint()));
    QTest::mouseClick(panel->framesTab()->glowToggle(), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return chrome->state()->enableGlow; }));

    // Settings: mirror, corner lock, touch-up and studio lighting reach the camera.
    QTest::mouseClick(panel->tabButton(CameraEffectsTab::settings), Qt::LeftButton);
    auto *settings = panel->settingsTab();
    const bool flipped = webcam->isFlipped();
    QTest::mouseClick(settings->toggle(AppearanceSettingsView::Item::mirror), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return webcam->isFlipped() != flipped; }));
    const bool snapping = webcam->appearance().snapToCorner;
    QTest::mouseClick(settings->toggle(AppearanceSettingsView::Item::snapToCorner), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return webcam->appearance().snapToCorner != snapping; }));
    QTest::mouseClick(settings->toggle(AppearanceSettingsView::Item::touchUp), Qt::LeftButton);
    QTest::mouseClick(settings->toggle(AppearanceSettingsView::Item::autoLighting), Qt::LeftButton);
    auto preview = webcam->preview();
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return preview->useProcessedVideo() && preview->imageVisuals().shouldAutoLight.load();
    }));
    EXPECT_DOUBLE_EQ(preview->imageVisuals().inputRadius.load(), 10 * model->touchUpLevel());
    // A level moved while touch-up is off is applied when touch-up comes back.
    QTest::mouseClick(settings->toggle(AppearanceSettingsView::Item::touchUp), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !webcam->appearance().touchUpEnabled; }));
    model->setTouchUpLevel(0.8);
    qvtest::spin(50);
    EXPECT_FALSE(webcam->appearance().touchUpEnabled);
    QTest::mouseClick(settings->toggle(AppearanceSettingsView::Item::touchUp), Qt::LeftButton);
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return preview->imageVisuals().inputRadius.load() == 8.0; }));

    // The strip's size buttons write the model, which the panel and the next start read.
    webcam->stripButton(QStringLiteral("big"))->click();
    EXPECT_EQ(webcam->cameraType(), CameraType::big);
    EXPECT_EQ(model->cameraSize(), CameraSizeVariant::large);
    EXPECT_EQ(CamBackgroundsViewModel().cameraSize(), CameraSizeVariant::large);

    // The panel's close button closes the pop-over.
    QEnterEvent enter(QPointF(150, 150), QPointF(150, 150), QPointF(150, 150));
    QCoreApplication::sendEvent(panel, &enter);
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(webcam->isBackgroundOpen());
    EXPECT_FALSE(webcam->popoverWindow()->isVisible());
}

TEST(CameraAppearanceBinding, TheCutoutIsEnteredAndLeftAtOnceAndLeavingItTakesTheNewShape)
{
    auto camera = SyntheticCamera::add(QStringLiteral("test:cut"), QStringLiteral("Cut"));
    auto *webcam = showCamera(camera);
    const ReleaseCamera release;
    ASSERT_TRUE(qvtest::waitUntil([&] { return !webcam->isCameraHidden(); }, 15000));
    CamBackgroundsViewModel *model = CameraWiring::appearanceModel();

    model->setCameraLayout(CameraLayout::cutout);
    ASSERT_TRUE(qvtest::waitUntil([&] { return webcam->cameraShape() == CameraShape::cutout; }));
    // Entering the cut-out applied the background at once; nothing waits for the settle time.
    EXPECT_FALSE(model->hasChanges());

    model->setCameraLayout(CameraLayout::circle);
    ASSERT_TRUE(qvtest::waitUntil([&] { return webcam->cameraShape() == CameraShape::circle; }));
    const QRectF frame = G::toWidget(webcam->cameraFrame(), webcam->window()->height());
    EXPECT_FALSE(webcam->inputRegion().contains(frame.topLeft().toPoint() + QPoint(3, 3)));

    // Equal values change nothing; the settings' burst of changes is applied once it settles.
    // (Once the camera has told its picture size, a placement for it is the last one.)
    ASSERT_TRUE(qvtest::waitUntil([&] { return webcam->preview()->width().has_value(); }, 15000));
    webcam->applyPositionUpdate({});
    const int updates = webcam->positionUpdatesApplied();
    model->setSnapToCornerEnabled(model->snapToCornerEnabled());
    model->setCameraLayout(CameraLayout::circle);
    qvtest::spin(50);
    EXPECT_EQ(webcam->positionUpdatesApplied(), updates);
    model->setHasChanges(true);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !model->hasChanges(); }));
}

TEST(CameraAppearanceBinding, ACameraBesideTheControlBarIsPlacedAgainWhenTheBarChangesSize)
{
    auto camera = SyntheticCamera::add(QStringLiteral("test:bar"), QStringLiteral("Bar"));
    auto &defaults = qv::UserDefaults::standard();
    defaults.setString(QStringLiteral("screencast.video"), camera->uniqueID());
    auto services = RecordingWiring::services();
    const QScreen *screen = QGuiApplication::primaryScreen();
    auto window = services.makeWindow(RecordingScreen{std::nullopt, screen->geometry(), true}, 0);
    auto *recording = dynamic_cast<ScreencastWindow *>(window.get());
    ASSERT_NE(recording, nullptr);
    auto *webcam = showCamera(camera);
    const ReleaseCamera release;
    recording->setRecordingFrame(QRectF(200, 150, 640, 400));
    ControlBar *bar = recording->controls();
    bar->show();
    const int before = webcam->positionUpdatesApplied();
    const int height = bar->height();
    recording->setState(ControlsState::recording); // the recording column is shorter
    // The bar's window follows its panel to the new height over the phase change.
    ASSERT_TRUE(qvtest::waitUntil([&] { return bar->height() != height && !bar->isAnimating(); }));
    EXPECT_EQ(webcam->recordBarScreenFrame(), QRectF(bar->geometry()));
    EXPECT_GT(webcam->positionUpdatesApplied(), before);
    defaults.removeObject(QStringLiteral("screencast.video"));
}
