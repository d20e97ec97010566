// The camera effects panel over a real appearance model: its tabs write the model the camera
// window follows, own pictures are added and deleted, and the controls keep their geometry.

#include "appearancefixture.h"
#include "camera/appearance/effectscontrols.h"
#include "camera/appearance/effectspanel.h"
#include "camera/appearance/framechrome.h"
#include "camera/appearance/ownbackgrounds.h"
#include "core/datahelper.h"
#include "testsupport.h"

#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QImageReader>
#include <QTest>
#include <QToolButton>

using namespace qv::camera;

namespace {

void hover(QWidget *widget, bool inside)
{
    if (inside) {
        QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
        QCoreApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(widget, &leave);
    }
}

void click(QWidget *widget)
{
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, QRect(QPoint(), widget->size()).center());
}

QString picture(const QString &path, QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(30, 120, 200));
    EXPECT_TRUE(image.save(path, "PNG"));
    return path;
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files);
}

} // namespace

class PanelTest : public AppearanceTest
{
protected:
    void SetUp() override
    {
        AppearanceTest::SetUp();
        makeModel();
        panel = std::make_unique<CameraEffectsView>(*model, [this] { ++done; });
        panel->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    }
    void TearDown() override
    {
        panel.reset();
        AppearanceTest::TearDown();
    }
    std::unique_ptr<CameraEffectsView> panel;
    int done = 0;
};

TEST_F(PanelTest, TabsCloseButtonAndCursorsFollowThePointerAndTheModel)
{
    EXPECT_EQ(panel->size(), QSize(300, 354));
    const QList<CameraEffectsTab> tabs = allCameraEffectsTabs();
    QStringList titles;
    for (CameraEffectsTab tab : tabs)
        titles << panel->tabButton(tab)->accessibleName();
    EXPECT_EQ(titles, QStringList({"Shapes", "Frames", "Backgrounds", "Settings"}));
    EXPECT_TRUE(panel->tabView(CameraEffectsTab::shapes)->isVisible());

    const QVariantMap before = settings();
    click(panel->tabButton(CameraEffectsTab::backgrounds));
    EXPECT_EQ(model->selectedEffectsTab(), CameraEffectsTab::backgrounds);
    EXPECT_TRUE(panel->tabView(CameraEffectsTab::backgrounds)->isVisible());
    // The old tab fades out under the new one and takes no pointer meanwhile.
    EXPECT_TRUE(panel->isChangingTab());
    const QPoint middle = panel->tabView(CameraEffectsTab::backgrounds)->geometry().center();
    QWidget *under = panel->childAt(middle);
    EXPECT_TRUE(under
                && (under == panel->tabView(CameraEffectsTab::backgrounds)
                    || panel->tabView(CameraEffectsTab::backgrounds)->isAncestorOf(under)));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !panel->isChangingTab(); }));
    EXPECT_FALSE(panel->tabView(CameraEffectsTab::shapes)->isVisible());
    // A change cut short by a newer one leaves only the newest tab.
    click(panel->tabButton(CameraEffectsTab::frames));
    click(panel->tabButton(CameraEffectsTab::backgrounds));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !panel->isChangingTab(); }));
    for (CameraEffectsTab tab : tabs)
        EXPECT_EQ(panel->tabView(tab)->isVisible(), tab == CameraEffectsTab::backgrounds);
    EXPECT_EQ(settings(), before); // the open tab is not saved
    // A panel shown again for the same model opens on the last tab.
    CameraEffectsView again(*model, {});
    EXPECT_FALSE(again.tabView(CameraEffectsTab::backgrounds)->isHidden());
    EXPECT_TRUE(again.tabView(CameraEffectsTab::shapes)->isHidden());

    // The close button shows while the pointer is inside, and stays while on the button itself.
    hover(panel.get(), false);
    EXPECT_FALSE(panel->closeButton()->isVisible());
    hover(panel.get(), true);
    EXPECT_TRUE(panel->closeButton()->isVisible());
    EXPECT_EQ(panel->closeButton()->geometry(), QRect(274, 4, 22, 22));
    hover(panel->closeButton(), true);
    hover(panel.get(), false);
    EXPECT_TRUE(panel->closeButton()->isVisible());
    click(panel->closeButton());
    EXPECT_EQ(done, 1);
    hover(panel->closeButton(), false);
    EXPECT_FALSE(panel->closeButton()->isVisible());

    // Every cursor pushed on entering a control is popped on leaving it.
    for (CameraEffectsTab tab : tabs) {
        hover(panel->tabButton(tab), true);
        hover(panel->tabButton(tab), false);
    }
    hover(panel->tabButton(CameraEffectsTab::frames), true);
    EXPECT_EQ(HoverCursor::outstandingPushes(), 1);
    hover(panel->tabButton(CameraEffectsTab::frames), false);
    EXPECT_EQ(HoverCursor::outstandingPushes(), 0);

    if (const QByteArray shot = qgetenv("QV_EFFECTS_SHOT"); !shot.isEmpty()) {
        click(panel->tabButton(CameraEffectsTab::frames));
        model->setShowFrame(true);
        model->setEnableGlow(true);
        hover(panel.get(), true);
        panel->grab().save(QString::fromLocal8Bit(shot), "PNG");
    }
}

TEST_F(PanelTest, ASelectionBlendsTheTabsAndTilesIntoTheirNewLookAndATurnBackStartsWhereItIs)
{
    PaintedButton *shapes = panel->tabButton(CameraEffectsTab::shapes);
    PaintedButton *frames = panel->tabButton(CameraEffectsTab::frames);
    PaintedButton *settingsTab = panel->tabButton(CameraEffectsTab::settings);
    const auto fill = [](PaintedButton *button) {
        return button->grab().toImage().pixelColor(3, button->height() / 2);
    };
    const QColor accent = EffectsPalette::accent();
    ASSERT_EQ(shapes->selectionLevel(), 1.0);
    EXPECT_EQ(fill(shapes), accent);

    // A newly chosen tab starts from its old look and ends in the accent fill; the old one
    // blends back.
    click(frames);
    EXPECT_TRUE(frames->isBlendingSelection());
    EXPECT_TRUE(shapes->isBlendingSelection());
    EXPECT_EQ(frames->selectionLevel(), 0.0);
    EXPECT_NE(fill(frames), accent);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !frames->isBlendingSelection(); }));
    EXPECT_EQ(frames->selectionLevel(), 1.0);
    EXPECT_EQ(shapes->selectionLevel(), 0.0);
    EXPECT_EQ(fill(frames), accent);

    // Cut short by a newer choice, each tab ends as the newest selection stands; a hovered tab
    // that becomes selected ends in the accent fill, not the hover wash.
    click(shapes);
    hover(settingsTab, true);
    click(settingsTab);
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return !shapes->isBlendingSelection() && !settingsTab->isBlendingSelection()
            && !frames->isBlendingSelection();
    }));
    EXPECT_EQ(shapes->selectionLevel(), 0.0);
    EXPECT_EQ(frames->selectionLevel(), 0.0);
    EXPECT_EQ(settingsTab->selectionLevel(), 1.0);
    EXPECT_EQ(fill(settingsTab), accent);
    hover(settingsTab, false);

    // The layout tiles blend with the model's layout while the Shapes tab shows, and take a
    // change made while it is hidden at once.
    auto *tiles = panel->shapesTab();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !panel->isChangingTab(); }));
    ASSERT_FALSE(tiles->isVisible());
    model->setCameraLayout(CameraLayout::portrait);
    EXPECT_FALSE(tiles->tile(CameraLayout::portrait)->isBlendingSelection());
    EXPECT_EQ(tiles->tile(CameraLayout::portrait)->selectionLevel(), 1.0);
    click(shapes);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !panel->isChangingTab(); }));
    click(tiles->tile(CameraLayout::squircle));
    EXPECT_TRUE(tiles->tile(CameraLayout::squircle)->isBlendingSelection());
    EXPECT_EQ(tiles->tile(CameraLayout::squircle)->selectionLevel(), 0.0);
    EXPECT_TRUE(tiles->tile(CameraLayout::portrait)->isBlendingSelection());
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return !tiles->tile(CameraLayout::squircle)->isBlendingSelection(); }));
    for (CameraLayout layout : allCameraLayouts())
        EXPECT_EQ(tiles->tile(layout)->selectionLevel(), layout == CameraLayout::squircle ? 1 : 0)
            << cameraLayoutTitle(layout).toStdString();
}

TEST_F(PanelTest, TheShapesTabChoosesTheLayoutAndTheProfilePicture)
{
    auto *shapes = panel->shapesTab();
    model->setCameraLayout(CameraLayout::portrait);
    model->setIsFullscreenPresentation(true);
    for (CameraLayout layout : allCameraLayouts())
        EXPECT_FALSE(shapes->tile(layout)->isSelected());
    click(shapes->tile(CameraLayout::portrait));
    EXPECT_FALSE(model->isFullscreenPresentation());
    EXPECT_TRUE(shapes->tile(CameraLayout::portrait)->isSelected());

    click(shapes->tile(CameraLayout::squircle));
    EXPECT_EQ(model->cameraLayout(), CameraLayout::squircle);
    EXPECT_EQ(settings().value("cameraLayout").toLongLong(), 1);

    EXPECT_EQ(shapes->changePhotoText(), "Change photo - Upload");
    ASSERT_TRUE(model->saveProfilePicture(picture(path("me.png"), QSize(20, 20))));
    EXPECT_EQ(shapes->changePhotoText(), "Change photo - Remove");
    EXPECT_TRUE(shapes->showProfilePictureToggle()->isChecked());
    EXPECT_FALSE(shapes->thumbnail()->showsPlaceholder());
    click(shapes->changePhotoButton()); // Remove
    EXPECT_EQ(model->profilePictureSource(), ProfilePictureSource::accountAvatar);
    EXPECT_EQ(shapes->changePhotoText(), "Change photo - Upload");
    EXPECT_TRUE(shapes->thumbnail()->showsPlaceholder()); // nobody signed in

    // Choosing cutout turns the profile picture toggle off.
    click(shapes->tile(CameraLayout::cutout));
    EXPECT_FALSE(shapes->showProfilePictureToggle()->isChecked());
    click(shapes->showProfilePictureToggle());
    EXPECT_EQ(model->cameraLayout(), CameraLayout::circle);
}

TEST_F(PanelTest, TheFramesTabSwitchesTheFrameAndPicksItsColour)
{
    click(panel->tabButton(CameraEffectsTab::frames));
    auto *frames = panel->framesTab();
    click(frames->frameToggle());
    EXPECT_TRUE(model->showFrame());
    EXPECT_TRUE(settings().value("showFrame").toBool());
    click(frames->glowToggle());
    EXPECT_TRUE(model->enableGlow());

    EXPECT_TRUE(frames->swatch("blue")->isSelected());
    EXPECT_EQ(frames->customColorRow()->accessibleName(), "#4F9CFD");
    click(frames->swatch("pink"));
    EXPECT_EQ(model->selectedFrameColor().id, "pink");
    EXPECT_EQ(settings().value("selectedFrameColorId").toString(), "pink");

    // The custom row opens the colour dialog; live colours apply without saving until it ends.
    click(frames->customColorRow());
    auto &dialog = FrameCustomColorPanelController::shared();
    ASSERT_TRUE(dialog.isPanelVisible());
    dialog.panelColorChanged(frameColor(0x006DDC));
    EXPECT_EQ(model->frameColorSource(), FrameColorSource::custom);
    EXPECT_EQ(frames->customColorRow()->accessibleName(), "#006DDC");
    EXPECT_FALSE(frames->swatch("blue")->isSelected()); // custom, even with a preset's value
    EXPECT_EQ(settings().value("frameColorSource").toLongLong(), 0);
    dialog.dismiss(true); // the pop-over closing
    EXPECT_EQ(settings().value("frameColorSource").toLongLong(), 1);
    EXPECT_EQ(settings().value("customFrameColorHex").toLongLong(), 0x006DDC);
}

TEST_F(PanelTest, TheBackgroundsTabSelectsAddsAndDeletesOwnPictures)
{
    click(panel->tabButton(CameraEffectsTab::backgrounds));
    auto *tab = panel->backgroundsTab();
    EXPECT_EQ(tab->imageTileIds().size(), 14);
    EXPECT_TRUE(tab->addTile()->isVisibleTo(tab));
    EXPECT_TRUE(tab->noneTile()->isSelected());

    click(tab->blurTile());
    EXPECT_TRUE(model->blur());
    EXPECT_FALSE(model->none());
    EXPECT_TRUE(tab->blurTile()->isSelected());
    // In cutout with nothing selected, None is ringed and Blur never is.
    model->setCameraLayout(CameraLayout::cutout);
    model->setNone(false);
    model->setBlur(true);
    EXPECT_TRUE(tab->noneTile()->isSelected());
    EXPECT_FALSE(tab->blurTile()->isSelected());
    model->setCameraLayout(CameraLayout::circle);

    click(tab->colorTile(104));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !model->none() && !model->blur(); }));
    EXPECT_TRUE(tab->colorTile(104)->isSelected());
    EXPECT_FALSE(tab->noneTile()->isSelected());
    EXPECT_EQ(settings().value("selectedBackgroundType").toString(), "solidColor");

    // An own picture: a 45 x 45 thumbnail and a 1280 x 720 copy, selected; the picked file is
    // not copied under its own name, so the same file can be added again.
    const QString source = picture(path("holiday.png"), QSize(4000, 3000));
    const auto folder = *DataHelper::applicationSupportDirectory(false);
    const auto thumbs = *DataHelper::applicationSupportDirectory(true);
    ASSERT_TRUE(tab->handleImageAdd(source));
    ASSERT_TRUE(qvtest::waitUntil([&] { return tab->imageTileIds().size() == 15; }));
    ASSERT_TRUE(model->selectedBackground());
    const auto own = model->selectedBackground();
    EXPECT_EQ(own->id(), 1000);
    EXPECT_TRUE(own->custom());
    EXPECT_EQ(QImageReader(own->thumb()).size(), QSize(45, 45));
    EXPECT_EQ(QImageReader(own->background()).size(), QSize(1280, 720));
    EXPECT_EQ(filesIn(folder).size(), 1);
    EXPECT_FALSE(filesIn(folder).contains("holiday.png"));
    ASSERT_TRUE(tab->handleImageAdd(source));
    ASSERT_TRUE(qvtest::waitUntil([&] { return tab->imageTileIds().size() == 16; }));

    // Only own pictures carry a delete badge; deleting takes both files and returns to None.
    EXPECT_EQ(tab->deleteBadge(1), nullptr);
    ASSERT_NE(tab->deleteBadge(1000), nullptr);
    ASSERT_TRUE(qvtest::waitUntil([&] { return tab->imageTile(1000)->isVisible(); }));
    hover(tab->imageTile(1000), true);
    EXPECT_TRUE(tab->deleteBadge(1000)->isVisibleTo(tab));
    click(tab->deleteBadge(1000));
    EXPECT_FALSE(QFile::exists(own->thumb()));
    EXPECT_FALSE(QFile::exists(own->background()));
    EXPECT_TRUE(model->none());
    EXPECT_FALSE(model->selectedBackground());
    ASSERT_TRUE(qvtest::waitUntil([&] { return tab->imageTileIds().size() == 15; }));

    // A file that is not a picture is refused, the user is told, and nothing is left behind.
    const int before = filesIn(folder).size() + filesIn(thumbs).size();
    EXPECT_FALSE(tab->handleImageAdd(qvtest::writeFile(path("notes.png"), "text")));
    EXPECT_FALSE(tab->lastError().isEmpty());
    EXPECT_EQ(filesIn(folder).size() + filesIn(thumbs).size(), before);

    // With twenty pictures there is no add tile; it returns when one is deleted.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(tab->handleImageAdd(source));
    ASSERT_TRUE(qvtest::waitUntil([&] { return tab->imageTileIds().size() == 20; }));
    EXPECT_FALSE(tab->addTile()->isVisibleTo(tab));
    model->deleteBackgroundImage(model->backgroundImages().last()->id());
    ASSERT_TRUE(qvtest::waitUntil([&] { return tab->imageTileIds().size() == 19; }));
    EXPECT_TRUE(tab->addTile()->isVisibleTo(tab));
}

TEST(OwnBackgrounds, PicturesLargerInBothDirectionsAreFilledAndCropped)
{
    const struct
    {
        QSize in, out;
    } cases[] = {{{4000, 3000}, {1280, 720}},
                 {{1280, 720}, {1280, 720}},
                 {{1281, 721}, {1280, 720}},
                 {{1000, 2000}, {1000, 2000}},
                 {{2000, 700}, {2000, 700}}};
    for (const auto &c : cases) {
        QImage image(c.in, QImage::Format_RGB32);
        image.fill(Qt::green);
        EXPECT_EQ(aspectFill(image, QSize(1280, 720)).size(), c.out)
            << c.in.width() << "x" << c.in.height();
    }
}

TEST_F(PanelTest, TheSettingsTabSwitchesMirrorCornerLockLightingAndTouchUp)
{
    click(panel->tabButton(CameraEffectsTab::settings));
    auto *tab = panel->settingsTab();
    EXPECT_EQ(
        tab->titles(),
        QStringList({"Mirror View", "Corner Lock", "Studio Lighting", "Appearance Touch-Up"}));
    using Item = AppearanceSettingsView::Item;
    EXPECT_TRUE(tab->toggle(Item::mirror)->isChecked());
    click(tab->toggle(Item::mirror));
    EXPECT_FALSE(defaults->boolForKey("screencast.flipvideo"));
    click(tab->toggle(Item::snapToCorner));
    EXPECT_TRUE(defaults->boolForKey("screencast.snaptocorner"));
    click(tab->toggle(Item::autoLighting));
    EXPECT_TRUE(settings().value("autoLightingEnabled").toBool());

    // The level: 120 points wide, knob 10.
    HorizontalSlider *slider = tab->touchUpSlider();
    ASSERT_EQ(slider->width(), 120);
    EXPECT_DOUBLE_EQ(slider->filledWidth(), 60);
    EXPECT_DOUBLE_EQ(slider->knobOffset(), 55);
    EXPECT_DOUBLE_EQ(slider->valueAt(60), 0.5);
    EXPECT_DOUBLE_EQ(slider->valueAt(3), 0);
    EXPECT_DOUBLE_EQ(slider->valueAt(118), 1);
    // Touch-up off: the slider shows the level and ignores input.
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(110, 5));
    EXPECT_DOUBLE_EQ(model->touchUpLevel(), 0.5);
    click(tab->toggle(Item::touchUp));
    EXPECT_TRUE(model->touchUpEnabled());
    QTest::mouseClick(slider, Qt::LeftButton, {}, QPoint(115, 5));
    EXPECT_DOUBLE_EQ(model->touchUpLevel(), 1.0);
    EXPECT_DOUBLE_EQ(settings().value("touchUpLevel").toDouble(), 1.0);
    // The clicked level glides there, the switch slides; both end where the value stands.
    EXPECT_TRUE(slider->isGliding());
    EXPECT_LT(slider->shownValue(), 1.0);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !slider->isGliding(); }));
    EXPECT_DOUBLE_EQ(slider->knobOffset(), 110);
    CustomToggle *touchUp = tab->toggle(Item::touchUp);
    EXPECT_EQ(touchUp->knobPosition(), 1.0);
    click(touchUp);
    EXPECT_TRUE(touchUp->isSliding());
    click(touchUp); // turned back on halfway
    ASSERT_TRUE(qvtest::waitUntil([&] { return !touchUp->isSliding(); }));
    EXPECT_TRUE(touchUp->isChecked());
    EXPECT_EQ(touchUp->knobPosition(), 1.0);
}
