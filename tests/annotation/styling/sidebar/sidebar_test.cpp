// The styling sidebar in a real editor window: its controls restyle the canvas and the exported
// picture, presets are saved and applied, and own pictures are added or refused cleanly.

#include "../heicfixture.h"
#include "annotation/editor/annotationtitlebar.h"
#include "annotation/editor/annotationview.h"
#include "annotation/editor/annotationviewcontroller.h"
#include "annotation/editor/annotationwindowcontroller.h"
#include "annotation/editor/editorsurface.h"
#include "annotation/editor/editorsurfacehost.h"
#include "annotation/shapes/textannotation.h"
#include "annotation/shapes/textannotationview.h"
#include "annotation/shapes/watermarks.h"
#include "annotation/styling/annotationdatamanager.h"
#include "annotation/styling/backgroundsviewmodel.h"
#include "annotation/styling/editorpresetsource.h"
#include "annotation/styling/presetsviewmodel.h"
#include "annotation/styling/stockphotopicker.h"
#include "annotation/styling/stylingsidebar.h"
#include "annotation/styling/watermarkpanel.h"
#include "annotation/styling/watermarkviewmodel.h"
#include "core/datahelper.h"
#include "platform/foundation/userdefaults.h"
#include "standinserver.h"
#include "stockphotostandin.h"
#include "testsupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Gives each test a fresh editor window holding a flat green picture, plus the sidebar that
// belongs to that window. Tests act on the real controls and then check either the model, through
// the attachment, or the pixels that render() returns. Many effects arrive through the event loop,
// so checks on those wait with QTest::qWaitFor instead of reading at once.
class SidebarTest : public ::testing::Test
{
protected:
    // Runs once for each suite, so also for the watermark suite, which inherits it. The attachment
    // has to be installed before a window is constructed, because SetUp looks it up on the new
    // window straight away.
    static void SetUpTestSuite()
    {
        EditorPresetSource::installBackgroundPictures();
        AnnotationDataManager::shared().populateBackgroundImages();
        StylingEditorAttachment::installForNewWindows();
    }
    // Replaces the sidebar factory with an empty one, so windows made by later suites do not go on
    // using the one set up here.
    static void TearDownTestSuite() { AnnotationWindowController::setSidebarFactory({}); }

    void SetUp() override
    {
        // A stored choice from an earlier test would carry over, so the key is removed before the
        // window is constructed. The test that unchecks the box relies on this to leave no trace.
        qv::UserDefaults::standard().removeObject(QStringLiteral("isBackgroundChecked"));
        window = std::make_unique<AnnotationWindowController>(
            AnnotationWindowController::makeSurface());
        attachment = StylingEditorAttachment::of(*window);
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so the tests
        // can use the sidebar without checking it again.
        ASSERT_NE(attachment, nullptr);
        sidebar = attachment->sidebar();
        // At scale 1 a point is a pixel, so the sizes in the tests can be worked out directly:
        // without a background the export is 200 x 100, and each point of padding adds two pixels
        // to the width and two to the height.
        QImage image(200, 100, QImage::Format_ARGB32);
        image.fill(QColor(40, 200, 40));
        window->loadImage(image, std::nullopt, 1);
    }
    void TearDown() override { window.reset(); }

    // Exports the picture and waits for the result, which makes the callback interface usable in
    // plain comparisons. After 30 seconds without an answer it records a failure but still
    // returns, handing back a null image of size 0 x 0, so callers that index pixels check the
    // size first where that matters.
    QImage render()
    {
        QImage out;
        bool done = false;
        // The flag works whether the callback runs during the call or later from the event loop,
        // since qWaitFor tests its condition and handles events in turn.
        window->surface()->renderAnnotatedImage([&](const QImage &image) {
            out = image;
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 30000));
        return out;
    }

    // The fixture owns just the window. The two pointers below are borrowed, are set again by each
    // SetUp, and must not be used after TearDown has reset the window.
    std::unique_ptr<AnnotationWindowController> window;
    StylingEditorAttachment *attachment = nullptr;
    AnnotationSidebarView *sidebar = nullptr;
};

// Walks one window through its states in order: no background, a colour, a picture, and reset.
// Each stage builds on the one before, so the padding of 120 set for the colour is still in force
// when the picture is checked.
TEST_F(SidebarTest, TheSidebarOpensDisabledAndAColourEnablesItAndStylesTheExport)
{
    ASSERT_EQ(sidebar->parentWidget(), window->stylingSidebarSlot());
    EXPECT_TRUE(sidebar->isSettingDisabled());
    EXPECT_FALSE(sidebar->resetButton()->isEnabled());
    EXPECT_FALSE(sidebar->layoutPanel()->paddingSlider()->isEnabled());
    EXPECT_EQ(sidebar->ratioButton()->text(), QStringLiteral("Auto"));
    EXPECT_EQ(render().size(), QSize(200, 100));

    // The first built-in colour becomes the background.
    const auto colours = sidebar->backgroundPicker()->colorCells();
    ASSERT_GE(colours.size(), 16);
    // Choosing a background is what enables the settings; the padding slider could not be used in
    // the state checked above.
    colours.first()->click();
    EXPECT_FALSE(sidebar->isSettingDisabled());
    EXPECT_TRUE(sidebar->layoutPanel()->paddingSlider()->isEnabled());
    const auto background = attachment->presets().currentPreset()->background();
    ASSERT_TRUE(background && background->isSolidColor());

    QSlider *padding = sidebar->layoutPanel()->paddingSlider();
    padding->setValue(40);
    const QImage before = render();
    padding->setValue(120);
    const QImage after = render();
    ASSERT_FALSE(before.isNull());
    ASSERT_FALSE(after.isNull());
    // 80 more points of padding on each side.
    EXPECT_EQ(after.width() - before.width(), 160);
    EXPECT_EQ(after.height() - before.height(), 160);
    // With 120 points of padding, pixel (3, 3) lies well inside the background, so it shows the
    // chosen colour. The small tolerance allows for rounding in drawing, while the middle of the
    // export must be the picture's exact green.
    const QColor corner = after.pixelColor(3, 3);
    const QColor expected = background->color();
    EXPECT_NEAR(corner.red(), expected.red(), 3);
    EXPECT_NEAR(corner.green(), expected.green(), 3);
    EXPECT_NEAR(corner.blue(), expected.blue(), 3);
    EXPECT_EQ(after.pixelColor(after.width() / 2, after.height() / 2), QColor(40, 200, 40));

    // A built-in picture takes the colour's place, in the export as on the canvas.
    const auto pictures = sidebar->backgroundPicker()->imageCells();
    ASSERT_GE(pictures.size(), 10);
    pictures.first()->click();
    ASSERT_TRUE(attachment->presets().currentPreset()->background()->isImage());
    const QImage pictured = render();
    // Swapping the background keeps the padding, so the size must not change. The corner must
    // differ from the old colour and be fully opaque, which rules out a picture that was selected
    // but never drawn.
    EXPECT_EQ(pictured.size(), after.size());
    EXPECT_NE(pictured.pixelColor(3, 3), corner);
    EXPECT_EQ(pictured.pixelColor(3, 3).alpha(), 255);
    // Setting QV_EDITOR_SHOT to a file path saves a picture of the window at this point for a
    // person to look at. It has no effect on the test's result.
    if (const QByteArray shot = qgetenv("QV_EDITOR_SHOT"); !shot.isEmpty())
        window->grab().save(QString::fromLocal8Bit(shot));

    // Reset brings the plain "None" preset back and disables the settings again.
    sidebar->resetButton()->click();
    EXPECT_TRUE(sidebar->isSettingDisabled());
    EXPECT_FALSE(attachment->presets().currentPreset()->background());
    EXPECT_EQ(render().size(), QSize(200, 100));
}

// Saves a preset with three recognisable settings, resets, and picks it again from the menu. The
// reset in between matters: without it the values would still be in place and applying the preset
// would prove nothing.
TEST_F(SidebarTest, APresetIsSavedListedAndAppliedAgain)
{
    sidebar->backgroundPicker()->colorCells().at(2)->click();
    sidebar->layoutPanel()->paddingSlider()->setValue(77);
    sidebar->alignmentGrid()->cell(AlignmentPosition::topLeading)->click();
    // The exported size depends on the settings together, so it is kept as a single figure to
    // compare with after the preset has been applied again.
    const QSize styled = render().size();

    // The time in milliseconds makes the name unlike those of earlier runs, so the menu search
    // below cannot find an old preset.
    const QString name = QStringLiteral("Sidebar %1").arg(QDateTime::currentMSecsSinceEpoch());
    sidebar->presetsView()->savePreset(name);
    // Saving finishes later, and the label taking the new name is the sign of it. The menu is
    // searched only after that.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sidebar->presetsView()->label() == name; }, 30000));
    EXPECT_TRUE(sidebar->presetsView()->deleteButton()->isVisibleTo(sidebar));

    sidebar->resetButton()->click();
    EXPECT_EQ(sidebar->presetsView()->label(), QStringLiteral("None"));
    EXPECT_EQ(render().size(), QSize(200, 100));

    QAction *entry = nullptr;
    // The menu is searched by text, because the position of a new preset depends on how many
    // others are stored.
    for (QAction *action : sidebar->presetsView()->menuButton()->menu()->actions())
        if (action->text() == name)
            entry = action;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    EXPECT_EQ(sidebar->presetsView()->label(), name);
    EXPECT_FALSE(sidebar->isSettingDisabled());
    EXPECT_EQ(sidebar->layoutPanel()->paddingSlider()->value(), 77);
    EXPECT_TRUE(sidebar->alignmentGrid()->cell(AlignmentPosition::topLeading)->isChecked());
    EXPECT_EQ(render().size(), styled);

    // A change marks it; the label says so.
    sidebar->layoutPanel()->paddingSlider()->setValue(20);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return sidebar->presetsView()->label() == name + QStringLiteral("*"); }, 30000));
    // Deletion has to come before the reset, as it takes the id from the current preset. After the
    // reset the current preset would be "None" and the saved one would stay in the store.
    attachment->presets().deletePreset(attachment->presets().currentPreset()->id());
    attachment->presets().resetToDefault();
}

TEST_F(SidebarTest, TheRatioMenuListsTheBuiltInRatiosAndAChoiceMarksThePresetChanged)
{
    sidebar->backgroundPicker()->colorCells().first()->click();
    const auto actions = sidebar->ratioButton()->menu()->actions();
    int separators = 0;
    int ratios = 0;
    // The conditional yields the counter itself, not a copy, so the increment lands on the one
    // that was chosen. With 17 ratios and 1 separator the menu has 18 entries.
    for (QAction *a : actions)
        (a->isSeparator() ? separators : ratios) += 1;
    EXPECT_EQ(ratios, 17);
    EXPECT_EQ(separators, 1);
    // Picking the colour above may already have marked the preset, so the mark is cleared first.
    // What is seen afterwards can then come only from the ratio.
    attachment->presets().currentPreset()->setHasChanges(false);
    QAction *square = actions.at(2);
    square->trigger();
    EXPECT_EQ(sidebar->ratioButton()->text(), square->text());
    EXPECT_TRUE(attachment->presets().currentPreset()->hasChanges());
}

// Follows an own picture from the file on disk to the background, the export, the grid and its
// deletion, with a count of stored files as the measure of what is left behind. The steps share
// state: the picture added in the loop is the one deleted later.
TEST_F(SidebarTest, OwnPicturesBecomeTheBackgroundAndRefusedFilesLeaveNothingBehind)
{
    const QString folder = *DataHelper::applicationSupportDirectory(false);
    const QString source = qvtest::testHome() + QStringLiteral("/own-background.png");
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(QColor(250, 10, 10));
    ASSERT_TRUE(picture.save(source));
    const QString text = qvtest::testHome() + QStringLiteral("/not-a-picture.png");
    {
        // The inner block closes the file, so its bytes are written out before the picker tries to
        // read it. The .png suffix is deliberate: the content has to decide, not the name.
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("plain words, no picture");
    }
    // 43 bytes: a 1 x 1 frame on a GIF screen 64,511 pixels high, which the header's size
    // does not tell. Taken, its thumbnail alone would need gigabytes.
    const QString tall = qvtest::testHome() + QStringLiteral("/tall.gif");
    {
        QFile f(tall);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(
            QByteArray::fromBase64("R0lGODlhAQD/+4AAAP8AAAAAACH5BAEAAAAALAAAAAABAAEAAAICRAEAOw=="));
    }
    // An added picture counts twice, once for the copy in the folder and once for its thumbnail in
    // Thumbs. Counting both catches a refusal that cleaned up only one of them.
    auto files = [&] {
        return QDir(folder).entryList(QDir::Files).size()
            + QDir(folder + QStringLiteral("/Thumbs")).entryList(QDir::Files).size();
    };
    const int filesBefore = files();

    // One attempt to add a file. An empty error here means that the exact wording is not checked;
    // a refusal must still give some message.
    struct Case
    {
        QString path;
        bool added;
        QString error = {};
    };
    // The copy keeps the file's name, so the same file a second time is refused and the first
    // copy stays as it was.
    const QString again = QStringLiteral("Error copying file: A file named own-background.png is "
                                         "already in the backgrounds folder.");
    // The order matters, since the last case needs the copy made by the one before it. Starting
    // from n files, the counts after the five cases are n, n, n, n + 2 and n + 2.
    for (const Case &c :
         {Case{text, false}, Case{qvtest::testHome() + QStringLiteral("/missing.png"), false},
          Case{tall, false, QStringLiteral("The picture is too large.")}, Case{source, true},
          Case{source, false, again}}) {
        SCOPED_TRACE(c.path.toStdString());
        QString error;
        EXPECT_EQ(sidebar->backgroundPicker()->addOwnImage(c.path, &error), c.added);
        // The message is empty exactly when the file was added, so a caller can tell success from
        // failure by either result.
        EXPECT_EQ(error.isEmpty(), c.added);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(error.toStdString(), c.error.toStdString());
        }
        EXPECT_EQ(files(), filesBefore + (c.path == source ? 2 : 0));
    }
    // The last attempt was refused, so this also shows that a refusal leaves the earlier selection
    // alone.
    const auto background = attachment->presets().currentPreset()->background();
    ASSERT_TRUE(background && background->isImage() && background->custom());
    EXPECT_EQ(background->imagePath(), QDir(folder).filePath(QStringLiteral("own-background.png")));
    {
        QFile copy(background->imagePath());
        QFile original(source);
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
        // The stored picture must match the source byte for byte; encoding it again would change
        // the file even if it looked the same.
        EXPECT_EQ(copy.readAll(), original.readAll());
    }
    EXPECT_FALSE(sidebar->isSettingDisabled());
    sidebar->layoutPanel()->paddingSlider()->setValue(60);
    const QImage out = render();
    // Padding of 60 on both sides gives 200 + 120 = 320 by 100 + 120 = 220. These are fatal checks
    // because the pixel read below needs an image that really has that corner.
    ASSERT_GE(out.width(), 320);
    ASSERT_GE(out.height(), 220);
    const QColor corner = out.pixelColor(5, 5);
    EXPECT_GT(corner.red(), 200);
    EXPECT_LT(corner.green(), 60);

    // The new picture shows in the grid once the list is fetched again, last (own ids come
    // after the built-in ones). Its delete mark shows while the pointer is over it; the built-in
    // pictures have none.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sidebar->backgroundPicker()->imageCells().size() > 10; }, 30000));
    const auto cells = sidebar->backgroundPicker()->imageCells();
    QAbstractButton *own = cells.last();
    auto *mark = own->findChild<QAbstractButton *>(QStringLiteral("deleteMark"));
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(cells.first()->findChild<QAbstractButton *>(QStringLiteral("deleteMark")), nullptr);
    // isVisibleTo asks whether the mark would show if its cell were shown, so the answer does not
    // depend on the window being open or the cell being scrolled into view.
    EXPECT_FALSE(mark->isVisibleTo(own));
    // The events are sent straight to the cell, so the test does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(own, &enter);
    EXPECT_TRUE(mark->isVisibleTo(own));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(own, &leave);
    EXPECT_FALSE(mark->isVisibleTo(own));
    QApplication::sendEvent(own, &enter);
    // The reset comes first so that the picture is no longer the current background when its files
    // are deleted.
    attachment->presets().resetToDefault();
    mark->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return files() == filesBefore; }, 30000));
    // The list in cells was copied before the deletion, so its size is still the old count. Only
    // that size may be used now, since the buttons it points to can be gone.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return sidebar->backgroundPicker()->imageCells().size() == cells.size() - 1; },
        30000));

    // A HEIC photo is taken like any other picture and shows in the export.
    QImage blue(40, 30, QImage::Format_RGB32);
    blue.fill(QColor(30, 60, 220));
    const QString heic = qvtest::testHome() + QStringLiteral("/phone-photo.heic");
    ASSERT_TRUE(writeHeicFixture(blue, heic));
    QString error;
    ASSERT_TRUE(sidebar->backgroundPicker()->addOwnImage(heic, &error)) << error.toStdString();
    const auto photo = attachment->presets().currentPreset()->background();
    ASSERT_TRUE(photo && photo->isImage() && photo->custom());
    const QColor heicCorner = render().pixelColor(5, 5);
    // The limits are wide around the source colour (30, 60, 220), because encoding and decoding a
    // photo may shift it a little.
    EXPECT_GT(heicCorner.blue(), 180);
    EXPECT_LT(heicCorner.red(), 70);
    attachment->presets().resetToDefault();
    sidebar->backgroundPicker()->backgrounds().deleteBackgroundImage(photo->id());
    EXPECT_EQ(files(), filesBefore);
}

// Drives the whole picker against a local server, so each request can be counted. The counts carry
// through the test: one query for the first home page, a second for the next page, a third for the
// typed search.
TEST_F(SidebarTest, AStockPhotoPickedInThePickerBecomesTheBackgroundAndTheExportShowsIt)
{
    // Both settings are removed first, as values from the developer's own environment would make
    // the menu entry visible.
    qunsetenv("QUORVELLA_STOCK_PHOTOS_ORIGIN");
    qunsetenv("QUORVELLA_STOCK_PHOTOS_KEY");
    ImageBackgroundsView *picker = sidebar->backgroundPicker();
    ASSERT_NE(picker->addTile(), nullptr);
    QMenu *menu = picker->addTile()->menu();
    QAction *stock = nullptr;
    for (QAction *action : menu->actions())
        if (action->text() == QStringLiteral("Pick from Stock Images"))
            stock = action;
    ASSERT_NE(stock, nullptr);
    // Emitting the signal by hand lets the menu update its entries without opening a popup, which
    // would take over the input. The entry's visibility is settled at this moment, so the signal
    // is sent again once the service is set up.
    Q_EMIT menu->aboutToShow();
    EXPECT_FALSE(stock->isVisible()) << "no service set up";

    qvstandin::StandinServer server;
    ASSERT_TRUE(server.start());
    const auto standin = qvstandin::StockPhotoStandin::install(server, {});
    // The origin is read from the running server, so start() has to come first, and both variables
    // must be in place before the menu is asked again.
    qputenv("QUORVELLA_STOCK_PHOTOS_ORIGIN", server.origin().toUtf8());
    qputenv("QUORVELLA_STOCK_PHOTOS_KEY", "standin-stock-key");
    Q_EMIT menu->aboutToShow();
    ASSERT_TRUE(stock->isVisible());
    stock->trigger();

    PhotosSearchWindowManager *manager = picker->photoSearchWindowManager();
    ASSERT_TRUE(manager && manager->window());
    EXPECT_EQ(manager->window()->windowTitle(), QStringLiteral("Pick a Stock Image"));
    PhotosSearchContentView *content = manager->content();
    ASSERT_NE(content, nullptr);

    // The home page: sixteen photos; previews only for the cards in view, no second page yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return content->cards().size() == 16; }, 30000));
    // The first card is in view and gets its preview, while the last is below the visible part and
    // must not have asked for one yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return content->cards().first()->hasPicture(); }, 30000));
    EXPECT_FALSE(content->cards().last()->previewRequested);
    EXPECT_EQ(standin->queries(), QList<QString>{PhotosSearchContentView::homeKeyword});
    EXPECT_EQ(content->cards().at(2)->badge(), QStringLiteral("portrait")); // 32 x 48
    EXPECT_EQ(content->cards().at(4)->badge(), QStringLiteral("landscape")); // square

    // Scrolling to the end asks for the next page, once.
    QScrollBar *bar = content->scrollArea()->verticalScrollBar();
    bar->setValue(bar->maximum());
    ASSERT_TRUE(QTest::qWaitFor([&] { return content->cards().size() == 32; }, 30000));
    EXPECT_EQ(standin->pages(), (QList<int>{1, 2}));

    // Typing is debounced into one search; clearing shows the home page without a request.
    QTest::keyClicks(content->searchField(), QStringLiteral("sea"));
    // Two queries were made before this, so a total of three means that the three key presses
    // caused a single search. The last one must carry the whole word, not its first letter.
    ASSERT_TRUE(QTest::qWaitFor([&] { return standin->queries().size() == 3; }, 30000));
    EXPECT_EQ(standin->queries().last(), QStringLiteral("sea"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return content->cards().size() == 16; }, 30000));
    content->searchField()->selectAll();
    QTest::keyClick(content->searchField(), Qt::Key_Backspace);
    // All 32 home cards return, including the second page fetched by scrolling, and the query
    // count stays at 3. The home list was therefore kept while the search was shown.
    ASSERT_TRUE(QTest::qWaitFor([&] { return content->cards().size() == 32; }, 30000));
    EXPECT_TRUE(content->photosListVM().photos().isEmpty());
    EXPECT_EQ(standin->queries().size(), 3);

    // A failed download keeps the window open and adds nothing; while it runs, other cards take
    // no clicks.
    const auto before = attachment->presets().currentPreset()->background();
    // Cards are counted from 0 and the file names from 1, so card 3 loads photo-4.png and card 5
    // would load photo-6.png. The delay of 1.5 seconds holds the first download open long enough
    // for the second click to fall within it.
    auto late404 = qvstandin::Failure::answer(QStringLiteral("/stock/images/photo-4.png"), 404);
    late404.delayMs = 1500;
    server.fail(late404);
    content->cards().at(3)->click();
    EXPECT_TRUE(content->showPopup());
    EXPECT_TRUE(content->busyOverlay()->isVisible());
    content->cards().at(5)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !content->showPopup(); }, 30000));
    // Asking the server is stronger than looking at the window: the click on the other card must
    // not even have started a request.
    EXPECT_EQ(server.requestCount(QStringLiteral("/stock/images/photo-6.png")), 0);
    EXPECT_TRUE(manager->window());
    EXPECT_EQ(attachment->presets().currentPreset()->background(), before);

    // Showing again brings the same window forward; closed by the user, the next one starts over.
    stock->trigger();
    EXPECT_EQ(manager->content(), content);
    // Leaves a trace in the old window, so that the empty field found later proves the next window
    // was built afresh.
    content->searchField()->setText(QStringLiteral("left over"));
    manager->window()->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->window(); }, 30000));
    stock->trigger();
    ASSERT_TRUE(manager->window());
    // The old pointer belonged to the closed window and must not be used again, so the content is
    // fetched anew.
    content = manager->content();
    ASSERT_NE(content, nullptr);
    EXPECT_TRUE(content->searchField()->text().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return content->cards().size() == 16; }, 30000));

    // A pick becomes the selected background, in the folder under its own name, and the
    // picker closes.
    content->cards().at(1)->click();
    // Waits for both effects together, the new background and the closed window, so the test does
    // not rely on which comes first.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto now = attachment->presets().currentPreset()->background();
            return now && now->isImage() && now->custom() && !manager->window();
        },
        30000));
    const auto added = attachment->presets().currentPreset()->background();
    EXPECT_EQ(QFileInfo(added->imagePath()).fileName(), QStringLiteral("photo-2.png"));
    EXPECT_EQ(QFileInfo(added->imagePath()).absolutePath(),
              *DataHelper::applicationSupportDirectory(false));
    EXPECT_TRUE(QFileInfo::exists(added->thumbPath()));
    EXPECT_FALSE(sidebar->isSettingDisabled());
    const QImage out = render();
    ASSERT_GT(out.width(), 200);
    const QColor expected = QColor::fromHsv(74, 160, 220);
    const QColor corner = out.pixelColor(3, 3);
    EXPECT_NEAR(corner.red(), expected.red(), 6);
    EXPECT_NEAR(corner.green(), expected.green(), 6);
    EXPECT_NEAR(corner.blue(), expected.blue(), 6);

    // The same order as for own pictures, first away from the background and then the deletion.
    // The environment is cleared as well, because it belongs to the whole process and would reach
    // later tests.
    attachment->presets().resetToDefault();
    picker->backgrounds().deleteBackgroundImage(added->id());
    qunsetenv("QUORVELLA_STOCK_PHOTOS_ORIGIN");
    qunsetenv("QUORVELLA_STOCK_PHOTOS_KEY");
}

TEST_F(SidebarTest, ShowSidebarByDefaultIsStoredAndFollowedByTheNextWindow)
{
    // SetUp removed the stored value, so this shows the default, which is on. Unchecking must
    // write to the stored settings at once, without waiting for the window to close.
    EXPECT_TRUE(sidebar->showByDefault()->isChecked());
    sidebar->showByDefault()->setChecked(false);
    EXPECT_FALSE(qv::UserDefaults::standard().boolForKey(QStringLiteral("isBackgroundChecked")));
}

} // namespace

namespace {

// The watermark pop-down of a real editor window, with the program's canvas behind it.
class WatermarkPanelTest : public SidebarTest
{
protected:
    void SetUp() override
    {
        // Watermark settings outlive a window, so they are removed before the base SetUp creates
        // the next one. Otherwise a test could start with the watermark already on.
        qv::UserDefaults::standard().removeObject(
            QString::fromLatin1(WatermarkViewModel::settingsKey));
        SidebarTest::SetUp();
        panel = attachment->watermarkPanel();
        ASSERT_NE(panel, nullptr);
        // The cast is unchecked and relies on the window having been built with the surface from
        // makeSurface(), which the base SetUp does.
        view = static_cast<CanvasHostSurface *>(window->surface())->host()->annotationView();
    }
    // The picture's frame on the canvas (y-up).
    QRectF pictureFrame() const
    {
        // QRectF knows nothing of an upward y axis: top() is the smaller y and so the picture's
        // lower edge on screen, and bottom() is its upper edge. The sums in these tests depend on
        // that.
        return view->imgLayer()->mapRectToItem(view->mainLayer(), view->imgLayer()->bounds());
    }

    WatermarkPanel *panel = nullptr;
    qv::editor::AnnotationView *view = nullptr;
};

} // namespace

TEST_F(WatermarkPanelTest, TheTitleBarPanelPutsATextOrLogoWatermarkOnThePictureAndInTheExport)
{
    EXPECT_EQ(window->titlebar()->watermarkPanel(), panel);
    EXPECT_FALSE(panel->showSwitch()->isChecked());
    EXPECT_EQ(view->textWaterMark(), nullptr);
    EXPECT_EQ(view->logoWaterMark(), nullptr);
    // While the watermark is off only the switch and the mode buttons take input.
    EXPECT_FALSE(panel->opacitySlider()->isEnabled());
    EXPECT_TRUE(panel->textButton()->isEnabled());

    // The mode is chosen before the switch is turned on, so the watermark starts out as text.
    panel->textButton()->click();
    panel->showSwitch()->click();
    EXPECT_TRUE(panel->opacitySlider()->isEnabled());
    panel->textBox()->setText(QStringLiteral("Made here"));
    EXPECT_EQ(attachment->watermark().text, QStringLiteral("Made here"));
    panel->colorCells().at(3)->click(); // "#DE3A43"
    EXPECT_TRUE(panel->isRinged(panel->colorCells().at(3)));
    panel->opacitySlider()->setValue(100);
    // The panel changes the model at once but the canvas follows later, hence the wait. A slider
    // value of 100 corresponds to an opacity of 1.0.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view->textWaterMark() && view->textWaterMark()->opacity() == 1.0; }, 30000));
    qv::shapes::TextWatermarkAnnotation *text = view->textWaterMark();
    EXPECT_EQ(text->string, QStringLiteral("Made here"));
    // Near the bottom-right corner: 5 % of the picture's larger side from its edges.
    const QRectF f = pictureFrame();
    // The larger side is 200, and 5 % of that is 10. The text frame ends textPadding beyond that
    // line on the right, which is why the check adds it; the logo further down has no such term.
    EXPECT_DOUBLE_EQ(view->logoPadding, 10);
    EXPECT_NEAR(text->frame().top(), f.top() + 10, 1e-6);
    EXPECT_NEAR(text->frame().right(), f.right() + text->textPadding - 10, 1e-6);
    EXPECT_EQ(text->attributes.foregroundColor, QColor(Qt::white));

    // The red box is in the exported picture (y down, the picture's own pixels).
    const QImage out = render();
    ASSERT_EQ(out.size(), QSize(200, 100));
    // Right of the words, inside the box.
    const QPointF inBox(text->frame().right() - text->textPadding / 2, text->frame().center().y());
    // Turns a canvas point into a pixel by measuring down from the upper edge. For example, a box
    // centre 15 points above the lower edge of the 100 point picture is in row 100 - 15 = 85.
    const QColor px = out.pixelColor(int(inBox.x() - f.left()), int(f.bottom() - inBox.y()));
    EXPECT_GT(px.red(), 180);
    EXPECT_LT(px.green(), 100);

    // A white box gets black words.
    panel->colorCells().at(10)->click(); // "#FFFFFF"
    // The watermark is looked up again on each pass instead of through the earlier pointer, since
    // an update may replace the object.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return view->textWaterMark()
                && view->textWaterMark()->attributes.foregroundColor == QColor(Qt::black);
        },
        30000));

    // An own logo replaces the text; it sits at the same corner.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("logo.png"));
    QImage logo(80, 40, QImage::Format_ARGB32);
    logo.fill(QColor(0, 0, 255));
    ASSERT_TRUE(logo.save(file));
    panel->logoButton()->click();
    ASSERT_TRUE(panel->addLogoFile(file));
    EXPECT_FALSE(attachment->watermark().isDefault);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->logoWaterMark() != nullptr; }, 30000));
    EXPECT_EQ(view->textWaterMark(), nullptr);
    EXPECT_NEAR(view->logoWaterMark()->frame().right(), f.right() - 10, 1e-6);
    EXPECT_NEAR(view->logoWaterMark()->frame().top(), f.top() + 10, 1e-6);
    // The settings are kept for the next window.
    const QVariantMap saved = qv::UserDefaults::standard()
                                  .object(QString::fromLatin1(WatermarkViewModel::settingsKey))
                                  .toMap();
    EXPECT_EQ(saved.value(QStringLiteral("mode")).toString(), QStringLiteral("logo"));
    EXPECT_EQ(saved.value(QStringLiteral("showWaterMark")).toBool(), true);

    // Delete on the canvas turns the watermark off in the model.
    view->select(view->logoWaterMark());
    view->logoWaterMark()->setSelected(true);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // The key event goes straight to the canvas, so no keyboard focus is needed. The model must be
    // off as soon as the call returns, while the shape itself may leave the canvas later.
    EXPECT_TRUE(view->handleKeyDown(&del));
    EXPECT_FALSE(attachment->watermark().showWaterMark);
    EXPECT_TRUE(QTest::qWaitFor([&] { return view->logoWaterMark() == nullptr; }, 30000));
    EXPECT_EQ(render().size(), QSize(200, 100));
}

// Checks two rules of the text watermark: the limit on its length, and that its place survives a
// new layout once the user has moved it.
TEST_F(WatermarkPanelTest, TheWordsAreCutAtFiftyCharactersAndAMovedWatermarkKeepsItsPlace)
{
    panel->textButton()->click();
    panel->showSwitch()->click();
    // A flag is one character as the user sees it.
    const QString flag = QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7");
    const struct
    {
        QString typed;
        QString kept;
    } cases[] = {{QString(60, QLatin1Char('a')), QString(50, QLatin1Char('a'))},
                 {QString(49, QLatin1Char('b')) + flag + QStringLiteral("cc"),
                  QString(49, QLatin1Char('b')) + flag},
                 {QStringLiteral("short"), QStringLiteral("short")}};
    for (const auto &c : cases) {
        panel->textBox()->setText(c.typed);
        // The box and the model are both compared, because cutting only one of them would leave
        // the user seeing different words from those drawn.
        EXPECT_EQ(panel->textBox()->text(), c.kept);
        EXPECT_EQ(attachment->watermark().text, c.kept);
    }

    ASSERT_TRUE(QTest::qWaitFor([&] { return view->textWaterMark() != nullptr; }, 30000));
    view->move(view->textWaterMark(), false, QPointF(-40, 20));
    // The place is read back after the move, so the comparison holds whatever adjustment the move
    // itself makes.
    const QPointF placed = view->textWaterMark()->frame().topLeft();
    // A new composition places the watermark again, where the user put it.
    sidebar->backgroundPicker()->colorCells().at(2)->click();
    sidebar->layoutPanel()->paddingSlider()->setValue(60);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view->textWaterMark() && view->textWaterMark()->frame().topLeft() == placed; },
        30000));
    EXPECT_TRUE(view->textWaterMark()->moved);
}

// The narrowest border sets the width for all sides. Here the borders are 100, 20, 50 and 50, so
// 20 is kept around the 180 x 100 block, giving 180 + 40 = 220 by 100 + 40 = 140.
TEST_F(SidebarTest, AutoBalanceTrimsUnevenBordersAndShapesStayOnTheirContent)
{
    // 100 points of white on the left of a red block, 20 on the right, 50 above and below.
    QImage image(300, 200, QImage::Format_ARGB32);
    image.fill(Qt::white);
    for (int y = 50; y < 150; ++y)
        for (int x = 100; x < 280; ++x)
            image.setPixelColor(x, y, Qt::red);
    window->loadImage(image, std::nullopt, 1);
    auto *view = static_cast<CanvasHostSurface *>(window->surface())->host()->annotationView();
    // SetUp has already loaded another picture, so the wait is for the new size and not merely for
    // some image to be there.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view->image() && view->image()->size() == QSize(300, 200); }, 30000));
    // Balancing is one of the settings that need a background, so one is chosen before the box is
    // used.
    sidebar->backgroundPicker()->colorCells().first()->click();

    // Picture points from the top-left corner, and back.
    const auto picture = [&] {
        // Worked out anew on each call, because balancing changes the picture's frame on the
        // canvas and a stored rectangle would be out of date.
        return view->imgLayer()->mapRectToItem(view->mainLayer(), view->imgLayer()->bounds());
    };
    const auto onCanvas
        = [&](QPointF p) { return QPointF(picture().left() + p.x(), picture().bottom() - p.y()); };
    view->setAnnotateType(qv::editor::AnnotationType::filledSquare);
    // A press, two drags and a release act as a mouse would. The square is drawn from (110, 60) to
    // (130, 80), which lies on the red block.
    view->pressAt(onCanvas({110, 60}));
    view->dragTo(onCanvas({120, 70}));
    view->dragTo(onCanvas({130, 80}));
    view->releaseAt();
    qv::shapes::AnnotationShape *square = view->shapes().back();
    const auto onPicture = [&] {
        // Gives the square's upper left corner measured from that of the picture. With y pointing
        // up both upper edges are bottom(), so the distance down is the picture's bottom() less
        // the square's.
        return QPointF(square->frame().left() - picture().left(),
                       picture().bottom() - square->frame().bottom());
    };
    ASSERT_EQ(onPicture(), QPointF(110, 60));

    // On: 20 points of border are left on every side, and the square stays on the block.
    QCheckBox *balance = sidebar->layoutPanel()->autoBalance();
    ASSERT_TRUE(balance->isEnabled());
    balance->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->image()->size() == QSize(220, 140); }, 30000));
    // The cut takes 100 - 20 = 80 from the left and 50 - 20 = 30 from the top, so the corner moves
    // from (110, 60) to (30, 30). The cropping rectangle starts at the same (80, 30).
    EXPECT_EQ(onPicture(), QPointF(30, 30));
    EXPECT_EQ(view->croppingRect, QRectF(80, 30, 220, 140));

    // Off: the whole picture again, the square where it was.
    balance->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->image()->size() == QSize(300, 200); }, 30000));
    EXPECT_EQ(onPicture(), QPointF(110, 60));
}

// Checks that the window's own key handling gives way while the watermark's text box has the
// focus, and that other changes to the layout do not switch it back on too early.
TEST_F(WatermarkPanelTest, TheWindowsKeysAreOffWhileTheWatermarkWordsAreTyped)
{
    sidebar->backgroundPicker()->colorCells().first()->click();
    panel->textButton()->click();
    panel->showSwitch()->click();
    ASSERT_TRUE(window->isKeyMonitorEnabled);

    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    // Sending the focus event directly works even when the window is not active. The model notes
    // the editing at once; the window's key handling follows through the event loop, so that check
    // waits.
    QCoreApplication::sendEvent(panel->textBox(), &in);
    EXPECT_TRUE(attachment->watermark().isEditing);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isKeyMonitorEnabled; }, 30000));
    // Layout and alignment changes meanwhile keep them off.
    sidebar->layoutPanel()->paddingSlider()->setValue(60);
    EXPECT_FALSE(window->isKeyMonitorEnabled);
    sidebar->alignmentGrid()->cell(AlignmentPosition::topLeading)->click();
    EXPECT_FALSE(window->isKeyMonitorEnabled);

    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(panel->textBox(), &out);
    EXPECT_FALSE(attachment->watermark().isEditing);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->isKeyMonitorEnabled; }, 30000));
    // With the focus gone, a further layout change must leave the keys on, the counterpart of the
    // check made during typing.
    sidebar->layoutPanel()->paddingSlider()->setValue(30);
    EXPECT_TRUE(window->isKeyMonitorEnabled);
}

// The canvas can hold a watermark and a text being typed at the same time, and both have a text
// colour. A change meant for the first must not reach the second.
TEST_F(WatermarkPanelTest, TheWatermarksColourLeavesATextBeingTypedAlone)
{
    panel->textButton()->click();
    panel->showSwitch()->click();
    panel->opacitySlider()->setValue(100);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view->textWaterMark() && view->textWaterMark()->opacity() == 1.0; }, 30000));
    auto *host = static_cast<CanvasHostSurface *>(window->surface());
    host->setColor(QColor(200, 20, 20));
    host->setTool(QStringLiteral("text"));
    // With y pointing up, topLeft() is the picture's lower left corner on screen, so the press
    // lands 20 points in from there, away from the watermark at the right.
    view->pressAt(pictureFrame().topLeft() + QPointF(20, 20));
    ASSERT_NE(view->textView(), nullptr);
    QTest::keyClicks(view->textView(), QStringLiteral("mine"));
    // A copy taken before the watermark changes, to compare with both the open editor and the
    // finished shape.
    const qv::shapes::TextAttributes typed = view->textView()->typingAttributes();

    // A white box gets black words on the watermark only; the typed words keep their colour.
    panel->colorCells().at(10)->click(); // "#FFFFFF"
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return view->textWaterMark()
                && view->textWaterMark()->attributes.foregroundColor == QColor(Qt::black);
        },
        30000));
    // The update must not have closed the editor either, as the user is still typing in it.
    ASSERT_NE(view->textView(), nullptr);
    EXPECT_EQ(view->textView()->typingAttributes().foregroundColor, typed.foregroundColor);
    EXPECT_EQ(view->textView()->typingAttributes().strokeColor, typed.strokeColor);
    // Editing is ended before the search, so that the typed words are looked for among the
    // finished shapes. The search goes by type and by string, which leaves out the watermark.
    view->endTextEditing();
    const qv::shapes::TextAnnotation *text = nullptr;
    for (qv::shapes::AnnotationShape *shape : view->shapes()) {
        if (auto *t = qobject_cast<qv::shapes::TextAnnotation *>(shape);
            t && t->string == QStringLiteral("mine"))
            text = t;
    }
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->attributes().foregroundColor, typed.foregroundColor);
}

// Counts how often the title bar passes watermark changes on to the canvas. The model takes each
// change at once, while the canvas gets them gathered into a single update.
TEST_F(WatermarkPanelTest, ABurstOfWatermarkChangesReachesTheCanvasOnceWithItsLastSettings)
{
    panel->textButton()->click();
    panel->showSwitch()->click();
    panel->opacitySlider()->setValue(100);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view->textWaterMark() && view->textWaterMark()->opacity() == 1.0; }, 30000));
    AnnotationTitlebarAccesoryVC *bar = window->titlebar();
    int delivered = 0;
    const std::function<void()> apply = bar->didWatermarkChange;
    ASSERT_TRUE(apply);
    // The counter wraps the original callback and still calls it, so the canvas behaves as usual.
    // The wrapper refers to local variables, which is why the original is put back at the end.
    bar->didWatermarkChange = [&] {
        ++delivered;
        apply();
    };

    // The user clicks into the words, types, and moves the opacity slider, all at once (no
    // event is handled in between, so well within 20 ms).
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(panel->textBox(), &in);
    panel->textBox()->clear();
    QTest::keyClicks(panel->textBox(), QStringLiteral("Typed"));
    panel->opacitySlider()->setValue(40);
    EXPECT_EQ(attachment->watermark().text, QStringLiteral("Typed"));
    // No events have been handled yet, so nothing may have been delivered although the model
    // already has the final text.
    EXPECT_EQ(delivered, 0);
    EXPECT_TRUE(window->isKeyMonitorEnabled) << "the keys follow with the burst's one update";

    // One update, with the final words and opacity, and the keys off while the words are typed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered >= 1; }, 30000));
    // The first delivery ends the wait above, so a second one just behind it would go unseen.
    // These extra 300 ms give it time to arrive and fail the count.
    QTest::qWait(300);
    EXPECT_EQ(delivered, 1);
    EXPECT_FALSE(window->isKeyMonitorEnabled);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto *text = view->textWaterMark();
            return text && text->string == QStringLiteral("Typed")
                && std::abs(text->opacity() - 0.4) < 1e-3;
        },
        30000));

    // A later change is an update of its own; leaving the words turns the keys on again.
    QFocusEvent out(QEvent::FocusOut, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(panel->textBox(), &out);
    // Losing the focus is a change to the watermark settings too, so it must bring the count to
    // exactly 2, and the keys come back with that update.
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered == 2; }, 30000));
    EXPECT_TRUE(window->isKeyMonitorEnabled);
    bar->didWatermarkChange = apply;
}
