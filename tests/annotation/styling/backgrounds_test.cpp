// Own background images: their ids, their files, and what a deletion leaves behind.

#include "annotation/styling/backgroundsviewmodel.h"
#include "annotation/styling/presetsviewmodel.h"
#include "core/datahelper.h"
#include "stylingfixture.h"
#include "testsupport.h"

#include <QFile>
#include <QFileInfo>

namespace {

// Runs the backgrounds view model against a test store and compares its list, the rows in the
// database and the files on disk. Adding or deleting an image changes the store at once, while the
// model's list follows when a queued refetch runs, so the tests read the database directly but
// wait on the event loop before they trust the list. Deletion is followed further, to the image
// files and to the presets that used the image, both in memory and after the store is reopened.
QList<qint64> imageIds(const BackgroundsViewModel &model)
{
    QList<qint64> out;
    for (const auto &row : model.backgroundImages())
        out.append(row->id());
    return out;
}

} // namespace

TEST_F(StylingStoreTest, OwnImagesTakeIdsFromAThousandAndAppearAfterTheQueuedRefetch)
{
    struct Case
    {
        const char *name;
        bool builtIns;
        QList<qint64> ownIds;
        qint64 expected;
    };
    // A new id is one above the highest own id, and never under 1000. With 1000 and 1004 taken the
    // next is 1005: the gap at 1001 is not filled. Built-in images do not raise the number.
    const Case cases[] = {
        {"empty list", false, {}, 1000},
        {"built-in images only", true, {}, 1000},
        {"own 1000 and 1004", true, {1000, 1004}, 1005},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.builtIns) {
            ASSERT_TRUE(exec("DELETE FROM background WHERE kind = 2"));
        }
        for (qint64 id : c.ownIds)
            ASSERT_TRUE(exec("INSERT INTO background (kind, id, custom, background, thumb) "
                             "VALUES (2, ?, 1, 'a', 'b')",
                             {id}));
        BackgroundsViewModel model(context());
        const auto row = model.addBackgroundImage("/own/file.png", "/own/thumb.png");
        EXPECT_EQ(row->id(), c.expected);
        EXPECT_TRUE(row->custom());
        // The row is already stored here, but the refetch is still queued and needs the event
        // loop, which the wait below runs.
        EXPECT_FALSE(imageIds(model).contains(c.expected));
        EXPECT_TRUE(qvtest::waitUntil([&] { return imageIds(model).contains(c.expected); }));
        EXPECT_EQ(
            scalar("SELECT background FROM background WHERE kind = 2 AND id = ?", {c.expected})
                .toString(),
            "/own/file.png");
        // Ids are counted from what is stored, so a row left by one case would shift the next:
        // with 1000 still there, the second case would get 1001.
        freshStore();
    }
}

TEST_F(StylingStoreTest, DeletingAnOwnImageRemovesItsFilesOnlyInsideTheBackgroundsFolder)
{
    const QString images = *DataHelper::applicationSupportDirectory(false);
    const QString thumbs = *DataHelper::applicationSupportDirectory(true);
    const QString outside = qvtest::writeFile(dirPath() + "/precious.png", "keep me");
    struct Case
    {
        const char *name;
        QString file;
        QString thumb;
        bool filesRemoved;
    };
    // The last path begins with the images folder's own path, so a check of the text prefix alone
    // would take it for a file inside.
    const Case cases[] = {
        {"own files", qvtest::writeFile(images + "/own.png", "i"),
         qvtest::writeFile(thumbs + "/t.jp2", "t"), true},
        {"files already gone", images + "/gone.png", thumbs + "/gone.jp2", true},
        {"a path outside", outside, outside, false},
        {"a path that climbs out", images + "/../../../" + QFileInfo(outside).fileName(), outside,
         false},
    };
    BackgroundsViewModel model(context());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto row = model.addBackgroundImage(c.file, c.thumb);
        // The image has to be listed before it is deleted, or the later wait for its absence would
        // pass without any refetch.
        ASSERT_TRUE(qvtest::waitUntil([&] { return imageIds(model).contains(row->id()); }));
        model.deleteBackgroundImage(row->id());
        // Tests the rows whose files must go; for the others the condition holds by itself and the
        // next line does the checking.
        EXPECT_FALSE(QFile::exists(c.file) && c.filesRemoved);
        EXPECT_TRUE(QFile::exists(outside));
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM background WHERE kind = 2 AND id = ?", {row->id()})
                      .toInt(),
                  0);
        EXPECT_TRUE(qvtest::waitUntil([&] { return !imageIds(model).contains(row->id()); }));
    }
    // An id that does not exist changes nothing.
    model.deleteBackgroundImage(4242);
    // The images added above are gone again, which leaves the ten the store started with.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM background WHERE kind = 2").toInt(), 10);
}

TEST_F(StylingStoreTest, ADeletedBackgroundLeavesNoPresetPointingAtIt)
{
    // Held by pointer so that it can be destroyed before the store is reopened near the end.
    auto backgroundsModel = std::make_unique<BackgroundsViewModel>(context());
    auto &backgrounds = *backgroundsModel;
    const auto own = backgrounds.addBackgroundImage("/own/a.png", "/own/a.jp2");
    {
        // A window that used the own image: its last settings keep it as preset 1.
        PresetsViewModel earlier(context());
        earlier.currentPreset()->setBackground(own);
    }
    ASSERT_EQ(scalar("SELECT b.id FROM preset p JOIN background b ON b.pk = p.background_pk "
                     "WHERE p.id = 1")
                  .toLongLong(),
              own->id());
    {
        // A second window has the image in use while it is deleted, so both its live preset and
        // the stored preset 1 must let go of it.
        PresetsViewModel presets(context());
        presets.currentPreset()->setBackground(own);
        backgrounds.deleteBackgroundImage(own->id());
        EXPECT_FALSE(presets.currentPreset()->background());
        EXPECT_TRUE(scalar("SELECT background_pk FROM preset WHERE id = 1").isNull());
    }
    // The stored preset read afresh has no background either.
    backgroundsModel.reset();
    reopen();
    PresetsViewModel later(context());
    const auto previous = later.fetchOrCreatePreset(1, false);
    ASSERT_TRUE(previous);
    EXPECT_FALSE(previous->background());
}

TEST_F(StylingStoreTest, ListsAreOrderedByIdKeepingTheStoredOrderOfEqualIds)
{
    ASSERT_TRUE(exec("DELETE FROM background WHERE kind = 2"));
    // Stored as 3, 1, 2, 1 and listed as 1, 1, 2, 3. The two rows with id 1 keep their order of
    // insertion, a1 before a2, which an unstable sort could swap.
    for (auto [id, name] : {std::pair{3, "c"}, {1, "a1"}, {2, "b"}, {1, "a2"}})
        ASSERT_TRUE(exec("INSERT INTO background (kind, id, custom, background, thumb) "
                         "VALUES (2, ?, 1, ?, '')",
                         {id, name}));
    BackgroundsViewModel model(context());
    QStringList order;
    for (const auto &row : model.backgroundImages())
        order.append(row->background());
    EXPECT_EQ(order, QStringList({"a1", "a2", "b", "c"}));
}
