// The styling store: the file, its seeding, the context's save rules and a killed writer.

#include "annotation/styling/aspectratioviewmodel.h"
#include "annotation/styling/backgroundsviewmodel.h"
#include "annotation/styling/presetsviewmodel.h"
#include "stylingfixture.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <functional>
#include <numeric>

namespace {

// Both ends are included: range(1, 10) gives ten ids. With from greater than to the list is empty.
QList<qlonglong> range(qlonglong from, qlonglong to)
{
    QList<qlonglong> out;
    for (qlonglong i = from; i <= to; ++i)
        out.append(i);
    return out;
}

} // namespace

// The seed is 10 images and 16 colours (101 to 115, and 120), the 26 background rows that later
// tests count, plus 17 aspect ratios.
TEST_F(StylingStoreTest, AFreshStoreGetsTheBuiltInRowsOnceAndKeepsThemAcrossStarts)
{
    EXPECT_EQ(manager->store().schemaVersion(), 1);
    // The second pass sees the store after a reopen, so a seeding that ran twice would show up as
    // doubled ids.
    for (int start = 0; start < 2; ++start) {
        EXPECT_EQ(ids("SELECT id FROM background WHERE kind = 2 ORDER BY id"), range(1, 10));
        // Joins both columns in SQL so that one scalar covers them. The table holds bare asset
        // names; the view model turns them into resource paths, as the check of imagePath() below
        // shows.
        EXPECT_EQ(scalar("SELECT background || ',' || thumb FROM background WHERE kind = 2 AND "
                         "id = 10")
                      .toString(),
                  "background_10,thumb_10");
        auto colours = range(101, 115);
        colours.append(120);
        EXPECT_EQ(ids("SELECT id FROM background WHERE kind = 1 ORDER BY id"), colours);
        // Ordered by pk, not id, so this also pins the order in which the rows were inserted.
        EXPECT_EQ(ids("SELECT id FROM aspect_ratio ORDER BY pk"), range(1, 17));
        reopen();
    }
    BackgroundsViewModel backgrounds(context());
    const auto colours = backgrounds.solidColors();
    ASSERT_EQ(colours.size(), 16);
    // The list runs by id from 101, so index 1 is colour 102 and index 15 is the slot with id 120.
    EXPECT_EQ(colours[1]->color(), QColor(0x15, 0x7E, 0xFB)); // 102
    EXPECT_FALSE(colours[1]->custom());
    EXPECT_TRUE(colours[15]->custom()); // the custom slot, white
    EXPECT_EQ(colours[15]->color(), QColor(Qt::white));
    EXPECT_EQ(backgrounds.backgroundImages()[0]->imagePath(), ":/styling/background_01.png");
    // Loading the picture proves that the path leads to a real resource and is not merely well
    // formed.
    EXPECT_FALSE(QImage(backgrounds.backgroundImages()[0]->imagePath()).isNull());

    const auto autoRatio = AspectRatioViewModel::aspectRatio(context(), 1);
    ASSERT_TRUE(autoRatio);
    EXPECT_EQ(autoRatio->name(), "Auto");
    EXPECT_EQ(autoRatio->width(), 0);
    // The ids end at 17, and an unknown one gives an empty result.
    EXPECT_FALSE(AspectRatioViewModel::aspectRatio(context(), 18));
}

// Seeding has to go by id: counting rows would be misled by the user's own image, and refilling
// everything would double the rest.
TEST_F(StylingStoreTest, ADamagedSeedIsMendedPerIdAndNeverMultiplies)
{
    // Built-in image 7 and colour 105 lost; an own image whose path looks like an asset name.
    ASSERT_TRUE(exec("DELETE FROM background WHERE kind = 2 AND id = 7"));
    ASSERT_TRUE(exec("DELETE FROM background WHERE kind = 1 AND id = 105"));
    // Id 1000 lies outside the built-in 1 to 10. The row must neither stand in for the lost image
    // 7 nor be cleared away as a stray asset.
    ASSERT_TRUE(exec("INSERT INTO background (kind, id, custom, background, thumb) "
                     "VALUES (2, 1000, 1, '/x/background_own.png', '/x/t.png')"));
    // The custom slot is seeded white, so a red of 0.5 would be lost if seeding rewrote rows that
    // exist.
    ASSERT_TRUE(exec("UPDATE background SET red = 0.5 WHERE kind = 1 AND id = 120"));
    // Many starts, so that even a row added only now and then would show in the id lists.
    for (int start = 0; start < 100; ++start)
        reopen();
    auto images = range(1, 10);
    images.append(1000);
    EXPECT_EQ(ids("SELECT id FROM background WHERE kind = 2 ORDER BY id"), images);
    auto colours = range(101, 115);
    colours.append(120);
    EXPECT_EQ(ids("SELECT id FROM background WHERE kind = 1 ORDER BY id"), colours);
    // The user's custom colour survives the seeding.
    EXPECT_FLOAT_EQ(scalar("SELECT red FROM background WHERE kind = 1 AND id = 120").toFloat(),
                    0.5f);
}

// The number of rows decides: exactly 17 are left alone whatever they contain, and any other
// number tried here, fewer or more, is replaced by the built-in set.
TEST_F(StylingStoreTest, AspectRatiosAreAlwaysTheWholeSet)
{
    struct Case
    {
        int rowsBefore;
        bool keptAsTheyWere;
    };
    for (const Case c : {Case{0, false}, Case{5, false}, Case{17, true}, Case{20, false}}) {
        SCOPED_TRACE(c.rowsBefore);
        ASSERT_TRUE(exec("DELETE FROM aspect_ratio"));
        // Ids from 50 up cannot be mistaken for the built-in 1 to 17, so the check tells kept rows
        // from replaced ones.
        for (int i = 0; i < c.rowsBefore; ++i)
            ASSERT_TRUE(exec("INSERT INTO aspect_ratio (id, name, width, height) "
                             "VALUES (?, 'odd', 2, 2)",
                             {50 + i}));
        reopen();
        if (c.keptAsTheyWere) {
            EXPECT_EQ(scalar("SELECT COUNT(*) FROM aspect_ratio WHERE name = 'odd'").toInt(), 17);
        } else {
            EXPECT_EQ(ids("SELECT id FROM aspect_ratio ORDER BY id"), range(1, 17));
        }
    }
    // Rows in any stored order come out by id.
    ASSERT_TRUE(exec("DELETE FROM aspect_ratio"));
    // Exactly 17 rows, so the reopen leaves them in this order, and only the view model's sorting
    // can bring them out as 1 to 17.
    for (int id : {9, 3, 17, 1, 12, 2, 4, 5, 6, 7, 8, 10, 11, 13, 14, 15, 16})
        ASSERT_TRUE(
            exec("INSERT INTO aspect_ratio (id, name, width, height) VALUES (?, 'r', 1, 1)", {id}));
    reopen();
    AspectRatioViewModel ratios(context());
    QList<qlonglong> listed;
    for (const auto &r : ratios.aspectRatios())
        listed.append(r->id());
    EXPECT_EQ(listed, range(1, 17));
}

// Covers a file that is no database at all and one that is sound but has a schema ahead of this
// program's. Both must be kept byte for byte while the editor starts with a seeded store.
TEST_F(StylingStoreTest, AnUnreadableStoreIsMovedAsideAndAFreshOneSeeded)
{
    struct Case
    {
        const char *name;
        std::function<void(const QString &path)> damage;
    };
    const Case cases[] = {
        {"not a database",
         [](const QString &path) { qvtest::writeFile(path, QByteArray(8192, 'x')); }},
        {"newer schema",
         [](const QString &path) {
             // One real step and two empty ones put this file ahead of the store's own schema
             // version 1. The object closes it at the end of the lambda, before its bytes are
             // read.
             qv::SqliteStore newer(path, {{QStringLiteral("CREATE TABLE t (a)")}, {}, {}});
             ASSERT_TRUE(newer.open());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The store is closed before its files are removed. The whole folder is emptied, so
        // companion files and the copy set aside by the previous case go as well.
        manager.reset();
        for (const QString &f : QDir(dirPath()).entryList(QDir::Files))
            QFile::remove(dirPath() + "/" + f);
        c.damage(storePath());
        // Taken between the damage and the reopen, the only moment when the damaged bytes lie at
        // storePath().
        const QByteArray damaged = [&] {
            QFile f(storePath());
            f.open(QIODevice::ReadOnly);
            return f.readAll();
        }();
        reopen();
        const QString aside = manager->store().movedAsidePath();
        ASSERT_FALSE(aside.isEmpty());
        QFile kept(aside);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), damaged); // nothing of the user's is lost
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM background").toInt(), 26);
        EXPECT_EQ(manager->store().schemaVersion(), 1);
    }
}

// A store damaged on disk after a kill (its write-ahead log still holding the latest pages) or
// after a clean end: the damaged files are kept as they were, every row that can still be read is
// taken over, and the rest is seeded afresh.
TEST_F(StylingStoreTest, AStoreDamagedOnDiskIsKeptAsItWasAndWhatCanBeReadIsTakenOver)
{
    struct Case
    {
        const char *name;
        bool killed; // the log is left beside the file, as a kill leaves it
        std::function<QByteArray(const QByteArray &)> damage;
        bool recovers; // the user's own row comes back
    };
    // The same bytes on every run, beginning 13, 151, 38, so a failing case can be repeated. They
    // do not start with SQLite's file header.
    const auto noise = [](qsizetype size) {
        QByteArray bytes(size, '\0');
        for (qsizetype i = 0; i < size; ++i)
            bytes[i] = char((i * 7919 + 13) % 251);
        return bytes;
    };
    // Only the main file is damaged. After a kill the log can still supply the row, except when
    // the file is empty; after a clean end there is no log to draw on. The extra 7 bytes make the
    // cut miss a page boundary, since half of a SQLite file's size is always even.
    const Case cases[] = {
        {"killed, cut short", true, [](const QByteArray &b) { return b.left(b.size() / 2); }, true},
        {"killed, random bytes", true, [&](const QByteArray &b) { return noise(b.size()); }, true},
        {"killed, emptied", true, [](const QByteArray &) { return QByteArray(); }, false},
        {"closed, cut short", false, [](const QByteArray &b) { return b.left(b.size() / 2 + 7); },
         false},
        {"closed, random bytes", false, [&](const QByteArray &b) { return noise(b.size()); },
         false},
    };
    const QString killed = dirPath() + QStringLiteral("/killed/Annotation.sqlite");
    // A missing file reads as empty, so in the closed cases the comparison of logs below holds
    // with no log on either side.
    const auto bytesOf = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshStore();
        // Stands for the user's own data: the seeded rows come back in any case, so only this one
        // can show a recovery.
        ASSERT_TRUE(exec("INSERT INTO watermark (text) VALUES ('Mine')"));
        // QFile::copy neither overwrites a file nor creates a folder, so the folder is removed and
        // made anew for each case.
        QDir(dirPath() + QStringLiteral("/killed")).removeRecursively();
        QDir().mkpath(dirPath() + QStringLiteral("/killed"));
        if (!c.killed)
            manager.reset(); // a clean end folds the log into the file
        // What is on disk at that moment, the store still open when killed.
        for (const char *suffix : {"", "-wal"})
            if (QFileInfo::exists(storePath() + QLatin1String(suffix))) {
                // For a kill this must happen while the store is open, because SQLite normally
                // folds in and deletes the log when the last connection closes.
                ASSERT_TRUE(QFile::copy(storePath() + QLatin1String(suffix),
                                        killed + QLatin1String(suffix)));
            }
        manager.reset();
        // Checks the set-up itself: a killed case without its log, or a closed one with it, would
        // test something else.
        ASSERT_EQ(QFileInfo::exists(killed + QStringLiteral("-wal")), c.killed);
        const QByteArray damaged = c.damage(bytesOf(killed));
        // Read before the manager opens the copy, since opening may change or move the log.
        const QByteArray log = bytesOf(killed + QStringLiteral("-wal"));
        qvtest::writeFile(killed, damaged);

        manager = std::make_unique<AnnotationDataManager>(killed);
        ASSERT_TRUE(manager->isLoaded());
        manager->populateBackgroundImages();
        const QString aside = manager->store().movedAsidePath();
        ASSERT_FALSE(aside.isEmpty());
        EXPECT_EQ(bytesOf(aside), damaged);
        EXPECT_EQ(bytesOf(aside + QStringLiteral("-wal")), log);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM background").toInt(), 26);
        // Exactly one when recovered: the row must not be taken over twice.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM watermark WHERE text = 'Mine'").toInt(),
                  c.recovers ? 1 : 0);
        // Nothing with "-reading" in its name may stay beside the store once it is open.
        EXPECT_EQ(QDir(dirPath() + QStringLiteral("/killed")).entryList({"*-reading*"}).size(), 0);
    }
}

// Edits live in shared objects: two fetches hand out the same one per row, so a change made
// through one list is seen through the other, and a later fetch must respect it.
TEST_F(StylingStoreTest, TheContextKeepsOneObjectPerRowAndUnsavedChangesAfterAFailedSave)
{
    const auto first = context().fetchAspectRatios();
    const auto second = context().fetchAspectRatios();
    ASSERT_TRUE(first && second);
    EXPECT_EQ((*first)[0].get(), (*second)[0].get());

    // Id 40 is outside the built-in 1 to 17, so what is found under it can only be this insert.
    auto ratio = context().insertAspectRatio();
    ratio->setId(40);
    ratio->setName("Wide");
    (*first)[0]->setName("Changed");
    // A pending insert is part of every fetch before it is saved.
    EXPECT_TRUE(AspectRatioViewModel::aspectRatio(context(), 40));

    // SQLite refuses writes on the connection while this is on, which makes the save fail without
    // harming the file.
    ASSERT_TRUE(exec("PRAGMA query_only = ON"));
    EXPECT_FALSE(context().save());
    EXPECT_TRUE(context().hasChanges());
    // The row id stays at -1 until a save has really stored the object; that is how it is still
    // known to be new.
    EXPECT_EQ(ratio->rowId(), -1);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM aspect_ratio WHERE id = 40").toInt(), 0);
    // A later fetch does not overwrite the unsaved change with the stored value.
    context().fetchAspectRatios();
    EXPECT_EQ((*first)[0]->name(), "Changed");

    ASSERT_TRUE(exec("PRAGMA query_only = OFF"));
    // The same changes go through on the second try without being made again: one insert and one
    // update.
    EXPECT_TRUE(context().save());
    EXPECT_FALSE(context().hasChanges());
    EXPECT_EQ(scalar("SELECT name FROM aspect_ratio WHERE id = 40").toString(), "Wide");
    EXPECT_EQ(scalar("SELECT name FROM aspect_ratio WHERE id = 1").toString(), "Changed");
}

// Clearing goes to the tables and not to objects already handed out, so a view model shows the old
// rows until it fetches.
TEST_F(StylingStoreTest, ClearingAllDataEmptiesTheListsInTheFileOnly)
{
    BackgroundsViewModel backgrounds(context());
    AspectRatioViewModel ratios(context());
    // A row in a table that clearing must spare, as a counter-check to the two it empties.
    ASSERT_TRUE(exec("INSERT INTO layout_setting (padding) VALUES (3)"));
    manager->clearAllData();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM background").toInt(), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM aspect_ratio").toInt(), 0);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM layout_setting").toInt(), 1);
    // Lists fetched before keep their rows until they fetch again.
    EXPECT_EQ(ratios.aspectRatios().size(), 17);
    EXPECT_EQ(backgrounds.solidColors().size(), 16);
    ratios.fetchAspectRatios();
    backgrounds.fetchSolidColors();
    EXPECT_TRUE(ratios.aspectRatios().isEmpty());
    EXPECT_TRUE(backgrounds.solidColors().isEmpty());
    EXPECT_FALSE(AspectRatioViewModel::aspectRatio(context(), 1));
    // Clearing an empty store is quiet and harmless; the next start seeds again.
    manager->clearAllData();
    // An emptied store counts as unseeded, so the next start brings back all 26 rows.
    reopen();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM background").toInt(), 26);
}

// The writer is a separate process because only a real kill skips the destructors and the orderly
// close that would fold in the log.
TEST_F(StylingStoreTest, AWriterKilledDuringItsSavesLeavesAStoreThatOpens)
{
    // Closed first, so that the writer has the file to itself.
    manager.reset();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        QProcess writer;
        writer.start(QStringLiteral(QV_STYLING_WRITER), {storePath()});
        ASSERT_TRUE(writer.waitForStarted(30000));
        // Let it finish a few saves, then kill it without warning.
        QByteArray out;
        // Waits for 3, 4 and then 5 lines, so the kill comes after a different amount of work in
        // each round. The loop also ends if the writer dies or stays silent for 60 seconds, which
        // is why the count is asserted afterwards.
        while (out.count('\n') < 3 + round && writer.waitForReadyRead(60000))
            out += writer.readAllStandardOutput();
        ASSERT_GE(out.count('\n'), 3 + round) << writer.readAllStandardError().constData();
        writer.kill();
        // The process must be gone before the store is reopened, or it could still be writing.
        ASSERT_TRUE(writer.waitForFinished(30000));

        reopen();
        // An unfinished log is normal after a kill and must not be taken for damage.
        EXPECT_TRUE(manager->store().movedAsidePath().isEmpty());
        EXPECT_EQ(scalar("PRAGMA integrity_check").toString(), "ok");
        EXPECT_EQ(scalar("PRAGMA journal_mode").toString(), "wal");
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM background").toInt(), 26);
        // Every save is whole: presets come in batches of fifty.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM preset WHERE name LIKE 'batch%'").toInt() % 50, 0);
        manager.reset();
    }
}

// Without a store each view model starts from empty lists, and editing goes on in memory. The
// calls here have to get through without failing although not one of them can reach a file.
TEST(StylingStoreUnavailable, AStoreThatCannotBeOpenedLeavesEmptyListsAndAWorkingEditor)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A file where the store's folder should be: not even a fresh store can be made.
    const QString blocker = qvtest::writeFile(dir.filePath("blocked"), "a file");
    // Declared after dir, so the manager is gone before the temporary folder is removed.
    AnnotationDataManager manager(blocker + "/Annotation.sqlite");
    EXPECT_FALSE(manager.isLoaded());
    // Seeding and clearing have no database to work on and must simply do nothing harmful.
    manager.populateBackgroundImages();
    manager.clearAllData();
    BackgroundsViewModel backgrounds(manager.context());
    AspectRatioViewModel ratios(manager.context());
    EXPECT_TRUE(backgrounds.solidColors().isEmpty());
    EXPECT_TRUE(backgrounds.backgroundImages().isEmpty());
    EXPECT_TRUE(ratios.aspectRatios().isEmpty());
    {
        // The inner scope ends the view model before the final check, so whatever its destructor
        // does is covered too.
        PresetsViewModel presets(manager.context());
        presets.updateImageSize({640, 480});
        EXPECT_EQ(presets.currentPreset()->layoutSetting()->padding(), 75.2);
        // With no aspect ratio rows to choose from, the preset has none, while its layout still
        // has its default padding.
        EXPECT_FALSE(presets.currentPreset()->aspectRatio());
        presets.currentPreset()->setBackground(
            manager.context().insertBackground(BackgroundKind::SolidColor));
        presets.addPreset("kept nowhere");
        presets.resetToDefault();
    }
    EXPECT_TRUE(manager.context().hasChanges()); // nothing could be saved, nothing was lost
}
