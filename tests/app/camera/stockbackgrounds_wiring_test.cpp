// The camera's Backgrounds tab as the program reaches it: with a stock-photo service set up, its
// add tile opens the stock-image picker, and a picked photo becomes the camera's own background.
// A HEIC photo from the computer is taken as well.

#include "../../annotation/styling/heicfixture.h"
#include "annotation/styling/stockphotopicker.h"
#include "annotation/styling/stylingobjects.h"
#include "app/appearancewiring.h"
#include "app/recordingwiring.h"
#include "camera/appearance/cambackgroundsviewmodel.h"
#include "camera/appearance/effectscontrols.h"
#include "camera/appearance/effectspanel.h"
#include "core/datahelper.h"
#include "platform/camera/cameradevices.h"
#include "platform/foundation/userdefaults.h"
#include "recording/controls/controlbar.h"
#include "recording/controls/optionmenus.h"
#include "recording/controls/screencastwindow.h"
#include "standinserver.h"
#include "stockphotostandin.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace qv::camera;

TEST(StockBackgroundsWiring, APhotoPickedFromTheBackgroundsTabBecomesTheCamerasBackground)
{
    // Cleared first, since values inherited from the shell that runs the tests could make the
    // stock item visible in the check that expects it hidden.
    qunsetenv("QUORVELLA_STOCK_PHOTOS_ORIGIN");
    qunsetenv("QUORVELLA_STOCK_PHOTOS_KEY");
    auto camera
        = SyntheticCamera::add(QStringLiteral("test:stock"), QStringLiteral("Stock Camera"));
    auto &defaults = qv::UserDefaults::standard();
    defaults.setString(QStringLiteral("screencast.video"), camera->uniqueID());
    auto services = RecordingWiring::services();
    ASSERT_TRUE(services.makeWindow);
    const QScreen *screen = QGuiApplication::primaryScreen();
    auto window = services.makeWindow(RecordingScreen{std::nullopt, screen->geometry(), true}, 0);
    auto *recording = dynamic_cast<ScreencastWindow *>(window.get());
    ASSERT_NE(recording, nullptr);
    recording->controls()->menus()->cameraSettingsItem()->trigger();
    QWidget *panelWindow = AppearanceWiring::effectsPanelWindow();
    ASSERT_NE(panelWindow, nullptr);
    auto *panel = panelWindow->findChild<CameraEffectsView *>();
    ASSERT_NE(panel, nullptr);
    QTest::mouseClick(panel->tabButton(CameraEffectsTab::backgrounds), Qt::LeftButton);
    CamImageBackgroundsView *tab = panel->backgroundsTab();
    QMenu *menu = tab->addTile()->menu();
    QAction *stock = nullptr;
    // The item is found by its label, so a changed label leaves the pointer null and the assertion
    // below ends the test before it is used.
    for (QAction *action : menu->actions())
        if (action->text() == QStringLiteral("Pick from Stock Images"))
            stock = action;
    ASSERT_NE(stock, nullptr);
    // Emitting the signal by hand runs what the menu does before it opens, without a popup on the
    // screen. The item's visibility is worked out there, so the signal is sent again once the
    // service is set up.
    Q_EMIT menu->aboutToShow();
    EXPECT_FALSE(stock->isVisible()) << "no service set up";

    qvstandin::StandinServer server;
    ASSERT_TRUE(server.start());
    const auto standin = qvstandin::StockPhotoStandin::install(server, {});
    // The origin is read from the running server, so it can only be set after the start; the menu
    // and panel already exist and must pick it up without being rebuilt.
    qputenv("QUORVELLA_STOCK_PHOTOS_ORIGIN", server.origin().toUtf8());
    qputenv("QUORVELLA_STOCK_PHOTOS_KEY", "standin-stock-key");
    Q_EMIT menu->aboutToShow();
    ASSERT_TRUE(stock->isVisible());
    stock->trigger();
    PhotosSearchWindowManager *manager = tab->photoSearchWindowManager();
    ASSERT_TRUE(manager && manager->window());
    PhotosSearchContentView *content = manager->content();
    ASSERT_NE(content, nullptr);
    ASSERT_TRUE(qvtest::waitUntil([&] { return content->cards().size() == 16; }, 30000));

    const int tilesBefore = tab->imageTileIds().size();
    // Cards count from 0, so index 6 is the seventh, whose download would be named photo-7.png in
    // the check below.
    content->cards().at(6)->click(); // photo 7
    // Waits for both results of a pick: one more tile in the tab and the picker window gone.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return tab->imageTileIds().size() == tilesBefore + 1 && !manager->window(); },
        30000));
    const auto own = panel->model().selectedBackground();
    ASSERT_TRUE(own && own->custom());
    const QString folder = *DataHelper::applicationSupportDirectory(false);
    EXPECT_EQ(QFileInfo(own->imagePath()).absolutePath(), folder);
    EXPECT_TRUE(QFileInfo::exists(own->thumbPath()));
    // The record names the fitted copy; the download itself is not kept beside it.
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral("/photo-7.png")));

    // A HEIC photo from the computer.
    QImage green(64, 48, QImage::Format_RGB32);
    // Green is 190 here and the check below asks for more than 150, which leaves room for the
    // colour shifts of lossy HEIC coding.
    green.fill(QColor(20, 190, 40));
    const QString heic = qvtest::testHome() + QStringLiteral("/camera-photo.heic");
    ASSERT_TRUE(writeHeicFixture(green, heic));
    ASSERT_TRUE(tab->handleImageAdd(heic)) << tab->lastError().toStdString();
    // Two more than at the start: the stock photo's tile stays and the HEIC photo adds its own.
    ASSERT_TRUE(qvtest::waitUntil([&] { return tab->imageTileIds().size() == tilesBefore + 2; }));
    const QImage copy(panel->model().selectedBackground()->imagePath());
    ASSERT_FALSE(copy.isNull());
    EXPECT_GT(copy.pixelColor(10, 10).green(), 150);

    panelWindow->hide();
    // Environment variables and stored defaults outlive the test within the process, while the
    // server is local to it, so later tests must not find its origin.
    qunsetenv("QUORVELLA_STOCK_PHOTOS_ORIGIN");
    qunsetenv("QUORVELLA_STOCK_PHOTOS_KEY");
    defaults.removeObject(QStringLiteral("screencast.video"));
}
