// The camera effects panel as the program reaches it: the recording bar's "Camera Settings"
// opens it, and what its tabs choose is kept for the next start.

#include "app/appearancewiring.h"
#include "app/recordingwiring.h"
#include "camera/appearance/cambackgroundsviewmodel.h"
#include "camera/appearance/effectscontrols.h"
#include "camera/appearance/effectspanel.h"
#include "platform/camera/cameradevices.h"
#include "platform/foundation/userdefaults.h"
#include "recording/controls/controlbar.h"
#include "recording/controls/optionmenus.h"
#include "recording/controls/screencastwindow.h"
#include "testsupport.h"

#include <QEnterEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace qv::camera;

TEST(EffectsPanelWiring, CameraSettingsOpensThePanelAndItsChoicesAreKept)
{
    auto camera
        = SyntheticCamera::add(QStringLiteral("test:panel"), QStringLiteral("Panel Camera"));
    auto &defaults = qv::UserDefaults::standard();
    defaults.setString(QStringLiteral("screencast.video"), camera->uniqueID());

    auto services = RecordingWiring::services();
    ASSERT_TRUE(services.makeWindow);
    const QScreen *screen = QGuiApplication::primaryScreen();
    auto window = services.makeWindow(RecordingScreen{std::nullopt, screen->geometry(), true}, 0);
    auto *recording = dynamic_cast<ScreencastWindow *>(window.get());
    ASSERT_NE(recording, nullptr);
    RecordingOptionMenus *menus = recording->controls()->menus();
    ASSERT_TRUE(menus->isVideoEnabled());
    menus->cameraSettingsItem()->trigger();

    QWidget *panelWindow = AppearanceWiring::effectsPanelWindow();
    ASSERT_NE(panelWindow, nullptr);
    EXPECT_TRUE(panelWindow->isVisible());
    auto *panel = panelWindow->findChild<CameraEffectsView *>();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->model().selectedEffectsTab(), CameraEffectsTab::shapes);

    // Choices made in the tabs are stored at once and come back in a new start's model.
    QTest::mouseClick(panel->shapesTab()->tile(CameraLayout::portrait), Qt::LeftButton);
    QTest::mouseClick(panel->tabButton(CameraEffectsTab::settings), Qt::LeftButton);
    QTest::mouseClick(panel->settingsTab()->toggle(AppearanceSettingsView::Item::mirror),
                      Qt::LeftButton);
    QTest::mouseClick(panel->settingsTab()->toggle(AppearanceSettingsView::Item::touchUp),
                      Qt::LeftButton);
    EXPECT_FALSE(defaults.boolForKey(QStringLiteral("screencast.flipvideo")));
    CamBackgroundsViewModel restarted;
    EXPECT_EQ(restarted.cameraLayout(), CameraLayout::portrait);
    EXPECT_FALSE(restarted.flipCameraEnabled());
    EXPECT_TRUE(restarted.touchUpEnabled());

    // The close button hides the panel; "Camera Settings" brings it back on the Shapes tab.
    QEnterEvent enter(QPointF(150, 150), QPointF(150, 150), QPointF(150, 150));
    QCoreApplication::sendEvent(panel, &enter); // the close button shows while the pointer is in
    QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(panelWindow->isVisible());
    menus->cameraSettingsItem()->trigger();
    EXPECT_TRUE(panelWindow->isVisible());
    EXPECT_EQ(panel->model().selectedEffectsTab(), CameraEffectsTab::shapes);
    panelWindow->hide();
    defaults.removeObject(QStringLiteral("screencast.video"));
}
