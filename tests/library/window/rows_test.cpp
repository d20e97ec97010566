// Library rows: the operations menu, rename in place, hover bars and dragging out.
#include "library/syncmanager.h"
#include "library/window/mainlistmodel.h"
#include "library/window/mainviewcontroller.h"
#include "library/window/rowviews.h"
#include "librarytest.h"
#include "lookcheck.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <functional>

using librarytest::LibraryTest;

namespace {

ItemViewModelPtr rowOf(const QVariantMap &json)
{
    return ItemViewModel::create(ItemModel::fromDictionary(json), false);
}

// Reads the visibility flag of each action, so the menu need not be open. Submenus count by their
// own title only, and separators are dropped as they carry no title to compare.
QStringList visibleTitles(QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions()) {
        if (a->isVisible() && !a->isSeparator())
            out << a->text();
    }
    return out;
}

} // namespace

TEST(ItemRowMenuTest, TwentyEntriesAndOneSeparatorAboveDelete)
{
    std::unique_ptr<QMenu> menu(ItemRowMenu::build(nullptr));
    const auto actions = menu->actions();
    // Twenty entries and the separator make 21 actions, at positions 0 to 20: the separator sits
    // at 19 and Delete at 20. A wrong count stops the test before at(19) is reached.
    ASSERT_EQ(actions.size(), 21);
    EXPECT_EQ(actions.first()->text(), QStringLiteral("Retry"));
    EXPECT_TRUE(actions.at(19)->isSeparator());
    EXPECT_EQ(actions.last()->text(), QStringLiteral("Delete"));
    QStringList periods;
    for (QAction *a :
         ItemRowMenu::entry(menu.get(), QStringLiteral("Self-Destruct"))->menu()->actions())
        periods << a->text();
    // Order counts as well as content, because the hover bar test picks a period by its position
    // in this submenu.
    EXPECT_EQ(periods, selfDestructPeriods());
    EXPECT_EQ(ItemRowMenu::entry(menu.get(), QStringLiteral("Embed"))->menu()->actions().size(), 3);
}

TEST(ItemRowMenuTest, VisibilityRules)
{
    std::unique_ptr<QMenu> menu(ItemRowMenu::build(nullptr));
    auto png = rowOf({{"code", "P"}, {"name", "p"}, {"file_ext", "PNG"}, {"size_bytes", 5000000}});
    // "PNG" is no extension of the table: the kind comes from the exact text.
    auto pngLower = rowOf({{"code", "P"},
                           {"name", "p"},
                           {"file_ext", "png"},
                           {"original_file_ext", "PNG"},
                           {"size_bytes", 5000000},
                           {"direct_url", "http://d"}});
    // One menu serves every item in this test, so each call must bring entries back as well as
    // hide them. Annotate, shown here, has to go for the gif, and Unfavorite, hidden here, has to
    // appear for the folder.
    ItemRowMenu::applyVisibility(menu.get(), *pngLower);
    auto shown = visibleTitles(menu.get());
    EXPECT_TRUE(shown.contains("Copy Image"));
    EXPECT_TRUE(shown.contains("Annotate"));
    EXPECT_TRUE(shown.contains("Copy Direct Link"));
    EXPECT_FALSE(shown.contains("Retry"));
    EXPECT_FALSE(shown.contains("Copy Video"));
    EXPECT_FALSE(shown.contains("Find in Quorvella"));
    EXPECT_TRUE(shown.contains("Favorite"));
    EXPECT_FALSE(shown.contains("Unfavorite"));
    EXPECT_TRUE(shown.contains("Lock"));
    EXPECT_TRUE(shown.contains("Self-Destruct"));
    Q_UNUSED(png);

    // A gif can be copied as an image but not annotated. It also has no direct_url, which is why
    // Copy Direct Link is gone although the first item offered it.
    auto gif = rowOf({{"code", "G"}, {"name", "g"}, {"file_ext", "gif"}, {"size_bytes", 10}});
    ItemRowMenu::applyVisibility(menu.get(), *gif);
    shown = visibleTitles(menu.get());
    EXPECT_TRUE(shown.contains("Copy Image"));
    EXPECT_FALSE(shown.contains("Annotate"));
    EXPECT_FALSE(shown.contains("Copy Direct Link"));

    // Same extension as the first item, but 200,000,000 bytes instead of 5,000,000: past the size
    // limit both image entries disappear, so the extension alone does not decide.
    auto big
        = rowOf({{"code", "B"}, {"name", "b"}, {"file_ext", "png"}, {"size_bytes", 200000000}});
    ItemRowMenu::applyVisibility(menu.get(), *big);
    shown = visibleTitles(menu.get());
    EXPECT_FALSE(shown.contains("Copy Image"));
    EXPECT_FALSE(shown.contains("Annotate"));

    // Three pairs of opposite entries are tested at once. The favorite field and the two states
    // each hide the entry that would set them and show the one that undoes them, such as Unlock
    // for Lock. Being a folder removes the file entries too.
    auto folder = rowOf({{"code", "F"},
                         {"name", "f"},
                         {"type", "folder"},
                         {"favorite", true},
                         {"states", QVariantList{"locked", "self-destruct"}}});
    ItemRowMenu::applyVisibility(menu.get(), *folder);
    shown = visibleTitles(menu.get());
    for (const char *hidden : {"Download", "Version History", "Edit", "Annotate", "Copy Image",
                               "Favorite", "Lock", "Self-Destruct"})
        EXPECT_FALSE(shown.contains(QString::fromLatin1(hidden))) << hidden;
    for (const char *visible : {"Unfavorite", "Unlock", "Stop Self-Destruct", "Rename", "Delete"})
        EXPECT_TRUE(shown.contains(QString::fromLatin1(visible))) << visible;

    // A playlist gets no direct link even though direct_url is present, so the extension overrules
    // the address.
    auto playlist
        = rowOf({{"code", "M"}, {"name", "m"}, {"file_ext", "m3u8"}, {"direct_url", "http://d"}});
    ItemRowMenu::applyVisibility(menu.get(), *playlist);
    EXPECT_FALSE(visibleTitles(menu.get()).contains("Copy Direct Link"));
    for (const char *ext : {"snippet", "md", "markdown", "txt"})
        EXPECT_TRUE(ItemRowMenu::offersEdit(*rowOf({{"name", "n"}, {"file_ext", ext}}))) << ext;
    // Editing is offered by the exact lower-case extension: md passes while MD does not, and pdf
    // is no text kind at all.
    for (const char *ext : {"SNIPPET", "MD", "Markdown", "pdf"})
        EXPECT_FALSE(ItemRowMenu::offersEdit(*rowOf({{"name", "n"}, {"file_ext", ext}}))) << ext;
}

TEST_F(LibraryTest, RenameInPlaceOneRowAtATime)
{
    library->addItems(2);
    MainViewController window;
    window.loadLists();
    ASSERT_TRUE(qvtest::waitUntil([&] { return window.items().size() == 2; }));
    MainListView *view = window.tableView();
    const QString a = *window.items().at(0).item->code();
    const QString b = *window.items().at(1).item->code();

    view->beginRename(a);
    // Codes identify the row being renamed, not positions, and an empty code means that no rename
    // is going on.
    EXPECT_EQ(view->renamingCode(), a);
    EXPECT_EQ(view->renameField()->text(), QStringLiteral("Shot 1"));
    view->renameField()->setText(QStringLiteral("typed"));
    view->beginRename(b); // ends A without sending
    EXPECT_EQ(view->renamingCode(), b);
    EXPECT_EQ(view->renameField()->text(), QStringLiteral("Shot 2"));

    view->renameField()->clear();
    view->commitRename(); // empty: ignored, still renaming
    EXPECT_EQ(view->renamingCode(), b);
    // Only an empty field is refused. The surrounding spaces are kept and reach the server
    // unchanged, so nothing trims the name on the way.
    view->renameField()->setText(QStringLiteral("  spaced  "));
    view->renameButton()->click();
    EXPECT_TRUE(view->renamingCode().isEmpty());
    ASSERT_TRUE(server.waitForRequests(QStringLiteral("/api/v3/items/rename"), 1));
    // One request in total shows that neither the dropped "typed" nor the empty commit was sent;
    // only the button click was.
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/v3/items/rename")), 1);
    EXPECT_EQ(server.lastRequest(QStringLiteral("/api/v3/items/rename"))
                  ->formValue(QStringLiteral("new_name")),
              QStringLiteral("  spaced  "));

    // Escape cancels; showing the window ends renaming.
    view->beginRename(a);
    // The key goes to the field, which has the keyboard while a rename is going on, and the field
    // has to pass it on as a cancel.
    QTest::keyClick(view->renameField(), Qt::Key_Escape);
    EXPECT_TRUE(view->renamingCode().isEmpty());
    view->beginRename(a);
    window.show();
    EXPECT_TRUE(view->renamingCode().isEmpty());
}

TEST_F(LibraryTest, HoverBarAndOperationsMenuAct)
{
    const auto items = library->addItems(1);
    MainViewController window;
    window.resize(420, 600);
    window.loadLists();
    ASSERT_TRUE(qvtest::waitUntil([&] { return window.items().size() == 1; }));
    MainListView *view = window.tableView();
    const QRect rect(0, 0, 400, RowLayout::itemHeight);
    // The layout works from the row and a rectangle alone, without the view, so the test can
    // obtain the same button that a click in the view would hit.
    const auto buttons = RowLayout::buttons(window.items().first(), rect, true);
    ASSERT_EQ(buttons.size(), 3);
    EXPECT_TRUE(RowLayout::buttons(window.items().first(), rect, false).isEmpty());

    view->clickButton(0, buttons.at(1)); // Share: hides the window, opens the share page
    // The bus message and the opened page both arrive through the event loop, in no order that
    // this test relies on, so each is awaited separately.
    EXPECT_TRUE(
        qvtest::waitUntil([&] { return bus->count(QStringLiteral("MSG_SHOW_WINDOW")) == 1; }));
    EXPECT_TRUE(qvtest::waitUntil([&] { return !opened.urls.isEmpty(); }));

    QMenu *menu = view->operationsMenu(0);
    ASSERT_TRUE(menu);
    ItemRowMenu::entry(menu, QStringLiteral("Favorite"))->trigger();
    // Waits for the item itself to change, since the menu built next takes its visible entries
    // from it.
    ASSERT_TRUE(qvtest::waitUntil([&] { return window.items().first().item->isFavorite(); }));
    // The menu follows the change: Unfavorite is offered now.
    menu = view->operationsMenu(0);
    EXPECT_TRUE(ItemRowMenu::entry(menu, QStringLiteral("Unfavorite"))->isVisible());
    EXPECT_FALSE(ItemRowMenu::entry(menu, QStringLiteral("Favorite"))->isVisible());
    // Position 2 is the third period, "7 Days", and its title is sent as it stands in
    // time_duration. Reordering the submenu would break this line.
    ItemRowMenu::entry(menu, QStringLiteral("Self-Destruct"))->menu()->actions().at(2)->trigger();
    ASSERT_TRUE(server.waitForRequests(QStringLiteral("/api/v3/items/expire"), 1));
    EXPECT_EQ(server.lastRequest(QStringLiteral("/api/v3/items/expire"))
                  ->formValue(QStringLiteral("time_duration")),
              QStringLiteral("7 Days"));
    ItemRowMenu::entry(menu, QStringLiteral("Rename"))->trigger();
    EXPECT_EQ(view->renamingCode(), items.first().value("code").toString());
}

TEST_F(LibraryTest, DraggingOutRefersToTheItemByCode)
{
    qvstandin::LibraryStandin::ItemSpec video;
    video.name = QStringLiteral("Clip");
    video.ext = QStringLiteral("mov");
    library->addItem(video);
    qvstandin::LibraryStandin::ItemSpec folder;
    folder.name = QStringLiteral("Dir");
    folder.type = QStringLiteral("folder");
    // A folder carries no extension, so the one a new spec starts with is removed. Pic below keeps
    // that default, which is why its file is expected as Pic.png.
    folder.ext.clear();
    library->addItem(folder);
    qvstandin::LibraryStandin::ItemSpec image;
    image.name = QStringLiteral("Pic");
    const QString picCode = library->addItem(image).value("code").toString();

    MainViewController window;
    window.loadLists();
    ASSERT_TRUE(qvtest::waitUntil([&] { return window.items().size() == 3; }));
    // Looks rows up by name so that the test does not depend on list order. An unknown name yields
    // an empty MainRow.
    auto rowNamed = [&](const QString &name) {
        for (const auto &r : window.items()) {
            if (r.item->name() == name)
                return r;
        }
        return MainRow();
    };
    // A null result means there is nothing to drag: neither a folder nor the loader row has a file
    // or link to offer.
    EXPECT_EQ(window.dragData(rowNamed(QStringLiteral("Dir"))), nullptr);
    EXPECT_EQ(window.dragData(MainRow::loaderRow()), nullptr);
    // The caller owns the returned data, hence the unique_ptr. With no cached file for the clip,
    // the drag falls back to its share link as text.
    std::unique_ptr<QMimeData> clip(window.dragData(rowNamed(QStringLiteral("Clip"))));
    ASSERT_TRUE(clip);
    EXPECT_FALSE(clip->hasUrls());
    EXPECT_TRUE(clip->text().contains(QStringLiteral("/share/")));

    // A cached image is offered as its file.
    const MainRow pic = rowNamed(QStringLiteral("Pic"));
    // The cache path is made of name, code and extension. The file is written after the row was
    // fetched, so dragData must look for it at the time of the drag and not when the list loads.
    const QString cached = qvtest::writeFile(
        QVSyncManager::entryPath(QStringLiteral("Pic"), picCode, QStringLiteral("png")), "pic");
    std::unique_ptr<QMimeData> file(window.dragData(pic));
    ASSERT_TRUE(file && file->hasUrls());
    EXPECT_EQ(file->urls().first().toLocalFile(), cached);
    // The code travels along with the file URL in a private format, so a receiver can name the
    // item without its position in the list.
    EXPECT_EQ(file->data(QStringLiteral("application/x-quorvella-item")), picCode.toUtf8());

    // The drop is written by code, whatever the list looks like by then.
    const QString drop = qvtest::testHome() + QStringLiteral("/drop");
    QDir().mkpath(drop);
    // Alters the list between drag and drop. A drop that remembered a row number could now write
    // the wrong item, while the code still leads to Pic.
    window.list(Dashboard::personal)
        .insert(ItemViewModel::create(ItemModel::fromDictionary({{"code", "NEW"}, {"name", "new"}}),
                                      false),
                true);
    // Stays empty until the callback runs. A missing path is stored as "failed", which keeps
    // "called without a file" apart from "not called yet".
    std::optional<QString> written;
    window.writeDraggedFile(picCode, drop, [&](std::optional<QString> path, QString) {
        written = path.value_or(QStringLiteral("failed"));
    });
    // Checked without a wait: for a cached file the callback runs before writeDraggedFile returns.
    // The download below needs the event loop.
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, drop + QStringLiteral("/Pic.png"));

    // Not cached: downloaded, copied, and the download removed; an item without a file fails.
    QFile::remove(cached);
    // The earlier drop goes too, so that the name Pic.png is free again in the folder.
    QFile::remove(drop + QStringLiteral("/Pic.png"));
    written.reset();
    window.writeDraggedFile(picCode, drop, [&](std::optional<QString> path, QString) {
        written = path.value_or(QStringLiteral("failed"));
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return written.has_value(); }, 10000));
    EXPECT_EQ(*written, drop + QStringLiteral("/Pic.png"));
    QString error;
    written.reset();
    // This item is in the list but nothing on the server backs it. The failure comes through the
    // same callback, with no path and the text to show.
    window.writeDraggedFile(QStringLiteral("NEW"), drop,
                            [&](std::optional<QString> path, QString e) {
                                written = path.value_or(QStringLiteral("failed"));
                                error = e;
                            });
    ASSERT_TRUE(qvtest::waitUntil([&] { return written.has_value(); }, 10000));
    EXPECT_EQ(*written, QStringLiteral("failed"));
    EXPECT_EQ(error, QStringLiteral("Unknown Error - Please try again"));
}

TEST(ItemRowName, StopsBeforeTheBadgesAndShowsARecordingByItsBareName)
{
    // A streamed recording as the service lists it: its playlist extension is not shown, and a
    // long name is shortened before the view count and the duration rather than run under them.
    MainListModel model;
    model.setRows({MainRow::itemRow(rowOf({{"code", "REC1"},
                                           {"name",
                                            "Screen Recording 2026-12-16 at 05.12.44 "
                                            "of the quarterly numbers walkthrough"},
                                           {"file_ext", "m3u8"},
                                           {"views_count", 1234},
                                           {"duration", "12:34"}}))});
    MainListView view;
    view.setModel(&model);
    // Narrow enough that the long name cannot fit in front of the view count and the duration,
    // which forces the shortening under test.
    view.resize(360, RowLayout::itemHeight + 4);
    view.show();
    ASSERT_TRUE(qvtest::waitUntil([&] { return view.visualRect(model.index(0)).isValid(); }));
    QString name;
    QRectF nameRun;
    QRectF viewsRun;
    // Finds the two texts among all that the view drew. The name is matched by its start because
    // its end may be cut off; the count must match whole.
    for (const qvtest::DrawnText &run : qvtest::drawnTexts(&view)) {
        if (run.text.startsWith(QLatin1String("Screen Rec"))) {
            name = run.text;
            nameRun = run.bounds;
        } else if (run.text == QLatin1String("1234")) {
            viewsRun = run.bounds;
        }
    }
    // An empty rectangle means the text was never found. Without these two checks the comparison
    // below would measure empty rectangles.
    ASSERT_FALSE(nameRun.isNull()) << "no name drawn";
    ASSERT_FALSE(viewsRun.isNull()) << "no view count drawn";
    EXPECT_LT(nameRun.right(), viewsRun.left()) << name.toStdString();
    EXPECT_FALSE(name.contains(QLatin1String(".m3u"))) << name.toStdString();
}

TEST(ItemRowOwner, ShowsTheOwnersPictureOrInitialOnlyOnSharedItemsAndNotUnderThePointer)
{
    const QVariantMap owned{{"code", "OWN1"},
                            {"name", "Shared"},
                            {"owner", QVariantMap{{"name", "ann"}, {"color_code", "#ff0000"}}}};
    // Paints one row with a new delegate and returns a single pixel of the avatar. The point (4,
    // 9) from its corner lies on the background beside the initial, so it gives the plain colour
    // of whatever fills the avatar.
    const auto draw = [](const ItemViewModelPtr &item, bool hovered) {
        MainListModel model;
        model.setRows({MainRow::itemRow(item)});
        MainRowDelegate delegate;
        delegate.hoveredRow = hovered ? 0 : -1;
        QImage image(360, RowLayout::itemHeight, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        delegate.paint(&painter, option, model.index(0));
        painter.end();
        return image.pixelColor(RowLayout::ownerAvatarRect(image.rect()).topLeft() + QPoint(4, 9));
    };
    // The initial on the owner's colour (no picture yet).
    Library::setOwnerAvatarSource({});
    EXPECT_EQ(draw(rowOf(owned), false), QColor(Qt::red));
    EXPECT_EQ(Library::ownerAvatar(*rowOf(owned)->owner()).initial, QStringLiteral("A"));
    // The picture once the account side has one.
    Library::setOwnerAvatarSource([](const UserAvatarModel &) {
        QImage picture(16, 16, QImage::Format_ARGB32);
        picture.fill(Qt::blue);
        return Library::OwnerAvatar{picture, QStringLiteral("A"), QColor(Qt::red)};
    });
    EXPECT_EQ(draw(rowOf(owned), false), QColor(Qt::blue));
    // Hidden under the pointer, and absent on the user's own (personal) items.
    EXPECT_NE(draw(rowOf(owned), true), QColor(Qt::blue));
    // The same fields with the flag set to true: only being the user's own item can explain the
    // missing picture.
    EXPECT_NE(draw(ItemViewModel::create(ItemModel::fromDictionary(owned), true), false),
              QColor(Qt::blue));
    Library::setOwnerAvatarSource({});
}

TEST(ItemRowText, AReusedDelegatePaintsWhatAFreshOnePaints)
{
    // The delegate keeps what it measured from frame to frame: a renamed item, a narrower list
    // and another font must each paint as a delegate that never painted before would.
    const auto item = rowOf({{"code", "TXT1"},
                             {"name", "A rather long name of a recording that has to be shortened"},
                             {"file_ext", "mp4"},
                             {"views_count", 987},
                             {"duration", "1:23"},
                             {"modified_date", 1.7e9},
                             {"favorite", true}});
    MainListModel model;
    model.setRows({MainRow::itemRow(item)});
    const auto draw = [&](MainRowDelegate &delegate, int width, const QFont &font, bool hovered) {
        delegate.hoveredRow = hovered ? 0 : -1;
        QImage image(width, RowLayout::itemHeight, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        option.font = font;
        delegate.paint(&painter, option, model.index(0));
        return image;
    };
    const QFont sans(QStringLiteral("DejaVu Sans"));
    QFont spaced = sans;
    // Family and size stay the same and only the letter spacing differs, so a measurement
    // remembered under those two alone would wrongly be used again.
    spaced.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    MainRowDelegate reused;
    // Fills the reused delegate's measurements at width 700 before anything is compared. The first
    // step then differs from it in width only.
    draw(reused, 700, sans, false);
    struct Step
    {
        const char *what;
        QString name;
        int width;
        QFont font;
        bool hovered;
    };
    // A copy is needed because the steps rename the item, and later ones put the long name back.
    const QString name = *item->name();
    // Under the pointer the name runs up to the buttons, the same width in either font.
    for (const Step &step :
         {Step{"narrower", name, 600, sans, false},
          Step{"renamed", QStringLiteral("Short"), 600, sans, false},
          Step{"hovered", name, 600, sans, true}, Step{"another font", name, 600, spaced, true}}) {
        item->setName(step.name);
        // New in every step, so it has nothing measured. The reused delegate carries over what all
        // earlier steps left in it, which makes the order of the steps part of the test.
        MainRowDelegate fresh;
        EXPECT_EQ(draw(reused, step.width, step.font, step.hovered),
                  draw(fresh, step.width, step.font, step.hovered))
            << step.what;
    }
}

TEST(ItemRowPicture, AKeptPictureShowsWhatPaintingTheRowAfreshGives)
{
    // A row at rest is copied from the picture painted the first time; every change to what it
    // shows (its name, its marks, its duration, its preview, the list's width or pixel ratio)
    // must show as painting the row directly would.
    const auto item = rowOf({{"code", "PIC1"},
                             {"name", "A recording whose name is long enough to be shortened"},
                             {"file_ext", "mp4"},
                             {"views_count", 42},
                             {"duration", "1:23"},
                             {"modified_date", 1.7e9}});
    MainListModel model;
    model.setRows({MainRow::itemRow(item)});
    const auto draw = [&](MainRowDelegate &delegate, int width, qreal dpr) {
        QStyleOptionViewItem option;
        // The image is sized in device pixels while the row rectangle stays in logical units:
        // width 300 at ratio 2 gives 600 pixels across for a rectangle still 300 wide.
        QImage image(QSize(width, RowLayout::itemHeight) * dpr, QImage::Format_RGB32);
        image.setDevicePixelRatio(dpr);
        image.fill(option.palette.base().color());
        QPainter painter(&image);
        option.rect = QRect(0, 0, width, RowLayout::itemHeight);
        delegate.paint(&painter, option, model.index(0));
        return image;
    };
    MainRowDelegate kept;
    MainRowDelegate direct;
    // With keeping turned off this delegate paints the row anew each time and serves as the
    // reference.
    direct.keepsRowPictures = false;
    QImage preview(84, 64, QImage::Format_RGB32);
    preview.fill(QColor(20, 160, 90));
    struct Step
    {
        const char *what;
        std::function<void()> change;
        int width;
        qreal dpr;
    };
    // Changes add up, as all steps share one item: the narrower row is also renamed, locked and
    // without a duration. The second step changes nothing, so there the kept picture itself is
    // what gets compared.
    for (const Step &step : {
             Step{"first paint", [] {}, 420, 1.0},
             Step{"again, unchanged", [] {}, 420, 1.0},
             Step{"renamed", [&] { item->setName(QStringLiteral("Short")); }, 420, 1.0},
             Step{"favourite and locked",
                  [&] {
                      item->setIsFavorite(true);
                      item->setIsLocked(true);
                  },
                  420, 1.0},
             Step{"no duration", [&] { item->setDuration(std::nullopt); }, 420, 1.0},
             Step{"preview arrived", [&] { item->thumb()->setThumb(preview); }, 420, 1.0},
             Step{"narrower", [] {}, 300, 1.0},
             Step{"at 2x", [] {}, 300, 2.0},
         }) {
        step.change();
        EXPECT_TRUE(draw(kept, step.width, step.dpr) == draw(direct, step.width, step.dpr))
            << step.what;
        // A changed row replaces its picture rather than adding one, even for a new width or pixel
        // ratio, so memory does not grow with each change.
        EXPECT_EQ(kept.paintedRows(), 1) << step.what;
        EXPECT_EQ(direct.paintedRows(), 0) << step.what;
    }
}

TEST(ItemRowPicture, AHiddenListKeepsNoPicturesOfItsRows)
{
    MainListModel model;
    model.setRows({MainRow::itemRow(rowOf({{"code", "HID1"}, {"name", "Kept"}}))});
    MainListView view;
    view.setModel(&model);
    view.resize(360, RowLayout::itemHeight * 2);
    view.show();
    // Waits until the picture exists, so that the 0 after hiding means it was dropped and not that
    // it was never made. The drop happens within hide, with no event loop run in between.
    ASSERT_TRUE(qvtest::waitUntil([&] { return view.rowDelegate()->paintedRows() == 1; }));
    view.hide();
    EXPECT_EQ(view.rowDelegate()->paintedRows(), 0);
}

TEST(ItemRowHover, TheListRepaintsOnlyTheRowsThePointerLeftAndEntered)
{
    QList<MainRow> rows;
    for (int i = 0; i < 8; ++i)
        rows.append(MainRow::itemRow(rowOf({{"code", QStringLiteral("HOV%1").arg(i)},
                                            {"name", QStringLiteral("Item %1").arg(i)},
                                            {"file_ext", "png"}})));
    MainListModel model;
    model.setRows(rows);
    MainListView view;
    view.setModel(&model);
    // Six rows high for eight items, so rows 1 and 3 are in full view and a repaint of the whole
    // list would cover far more than either.
    view.resize(360, RowLayout::itemHeight * 6);
    view.show();
    // Once the list has been painted whole.
    ASSERT_TRUE(qvtest::waitUntil([&] { return view.rowDelegate()->paintedRows() >= 6; }));
    struct PaintedRegion : QObject
    {
        QRegion region;
        // Adds up the regions because one change may arrive as several paint events. Returning
        // false lets the view go on to paint as usual.
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                region += static_cast<QPaintEvent *>(event)->region();
            return false;
        }
    } painted;
    // Item views draw their rows on the viewport, so that is the widget whose paint events matter.
    view.viewport()->installEventFilter(&painted);
    const QRect second = view.visualRect(model.index(1));
    const QRect fourth = view.visualRect(model.index(3));
    view.setHoveredRow(1);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !painted.region.isEmpty(); }));
    EXPECT_EQ(painted.region, QRegion(second));
    // Emptied so that the next wait sees only the second move. The pointer goes from row 1 to row
    // 3, and row 2 between them must not appear in the result.
    painted.region = {};
    view.setHoveredRow(3);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !painted.region.isEmpty(); }));
    EXPECT_EQ(painted.region, QRegion(second) + QRegion(fourth));
    view.viewport()->removeEventFilter(&painted);
}

TEST(ListScrollBar, LooksAsTheStylePaintsItAtEveryPosition)
{
    // The list's scroll bar keeps its track between steps and draws only the thumb; at each
    // position, at either end and across a resize it must look as the style paints it.
    QScrollBar styled(Qt::Vertical);
    QScrollBar kept(Qt::Vertical);
    // Attached to one bar only; the other stays with the style and shows what the result should
    // be. Range, page step and size are made equal so that any difference comes from the painting.
    ScrollBarPainter painter(&kept);
    for (QScrollBar *bar : {&styled, &kept}) {
        bar->setRange(0, 34000);
        bar->setPageStep(500);
        bar->resize(bar->sizeHint().width(), 500);
    }
    const auto look = [](QScrollBar &bar) {
        QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        bar.render(&image);
        return image;
    };
    struct Step
    {
        int value;
        int height;
    };
    // Covers both ends and the middle. The value 37 moves the thumb by about half a pixel at most
    // (37 x 500 / 34000 = 0.54), where rounding shows. The last two steps shrink the bar to 320,
    // so a track kept from height 500 must not be used again.
    for (const Step &step : {Step{0, 500}, Step{37, 500}, Step{17000, 500}, Step{34000, 500},
                             Step{12345, 320}, Step{0, 320}}) {
        for (QScrollBar *bar : {&styled, &kept}) {
            bar->resize(bar->width(), step.height);
            bar->setValue(step.value);
        }
        EXPECT_TRUE(look(styled) == look(kept)) << step.value << " at " << step.height;
    }
    // It does paint the bar itself (the track is painted once, the thumb at each step).
    QImage image(kept.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter direct(&image);
    // A true result means the painter did the work. Without this check the comparisons above would
    // also pass if everything were left to the style.
    EXPECT_TRUE(painter.paint(&direct));
}

TEST(ListScrollBar, UnderThePointerOrForAnotherDeviceTheStylePaintsIt)
{
    // Under the pointer (or for a device that records what is drawn, as the look checks do)
    // the bar is left to its style, which must then be able to paint it.
    QScrollBar styled(Qt::Vertical);
    QScrollBar kept(Qt::Vertical);
    ScrollBarPainter painter(&kept);
    for (QScrollBar *bar : {&styled, &kept}) {
        bar->setRange(0, 34000);
        bar->setPageStep(500);
        bar->setValue(1000);
        bar->resize(bar->sizeHint().width(), 400);
        // Set by hand, as no real pointer is over the bars. Both get it so that the style draws
        // the same hovered look for each.
        bar->setAttribute(Qt::WA_UnderMouse);
    }
    // Static because a message handler is a plain function and its lambda cannot capture locals.
    // It is emptied first, since it outlives a single run of the test.
    static QStringList warnings;
    warnings.clear();
    QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &, const QString &message) {
            if (type == QtWarningMsg)
                warnings << message;
        });
    const auto look = [](QScrollBar &bar) {
        QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        bar.render(&image);
        return image;
    };
    // Held in a variable so that the result is reported only after the previous handler is back in
    // place.
    const bool same = look(styled) == look(kept);
    const auto texts = qvtest::drawnTexts(&kept);
    // Put back after the second drawing of the bar, so warnings from the recording device are
    // collected too.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(same);
    // Qt reports painting mistakes, such as two painters active on one device, as warnings, so an
    // empty list shows the style could paint without getting in the painter's way.
    EXPECT_EQ(warnings, QStringList());
}
