// The camera backgrounds in the styling store: seeding, own images and their deletion.

#include "annotation/styling/backgroundsviewmodel.h"
#include "appearancefixture.h"
#include "core/datahelper.h"
#include "platform/store/sqlitestore.h"
#include "testsupport.h"

#include <QFile>
#include <QSqlQuery>

using namespace qv::camera;

namespace {

qint64 count(AnnotationDataManager &styling, int kind, const QString &where = QStringLiteral("1"))
{
    QSqlQuery q(styling.store().database());
    q.exec(QStringLiteral("SELECT COUNT(*) FROM background WHERE kind = %1 AND %2")
               .arg(kind)
               .arg(where));
    return q.next() ? q.value(0).toLongLong() : -1;
}

} // namespace

TEST_F(AppearanceTest, TheBuiltInBackgroundsAreSeededOnceBesideTheScreenshotOnes)
{
    auto &m = makeModel();
    ASSERT_EQ(m.backgroundImages().size(), 14);
    EXPECT_EQ(m.backgroundImages().front()->id(), 1);
    EXPECT_EQ(m.backgroundImages().front()->background(), "cam_background_01");
    EXPECT_EQ(m.backgroundImages().back()->thumb(), "cam_thumb_14");
    ASSERT_EQ(m.solidColors().size(), 10);
    EXPECT_EQ(m.solidColors().front()->id(), 101);
    EXPECT_EQ(m.solidColors().front()->color(), QColor(0xEA, 0xEA, 0xEA));
    EXPECT_EQ(m.solidColors().back()->id(), 110);
    EXPECT_FALSE(cameraBackgroundImage(*m.backgroundImages().front()).isNull());
    EXPECT_EQ(cameraBackgroundThumbnail(*m.backgroundImages().front()).width(), 90);

    // A second start adds nothing; the screenshot backgrounds were left alone.
    const qint64 screenshotRows = count(*styling, 1) + count(*styling, 2);
    store->populateBackgroundImages();
    WebCamBackgroundDM again(*styling);
    again.populateBackgroundImages();
    EXPECT_EQ(count(*styling, 4), 14);
    EXPECT_EQ(count(*styling, 3), 10);
    EXPECT_EQ(count(*styling, 1) + count(*styling, 2), screenshotRows);
}

TEST_F(AppearanceTest, APartialSeedIsCompletedWithoutDuplicatesAndOwnRowsNeverCount)
{
    // Five built-in images and ten own colours.
    QSqlQuery q(styling->store().database());
    ASSERT_TRUE(q.exec("DELETE FROM background WHERE kind = 4 AND id > 5"));
    ASSERT_TRUE(q.exec("DELETE FROM background WHERE kind = 3"));
    store = std::make_unique<WebCamBackgroundDM>(*styling);
    auto &ctx = store->viewContext();
    for (int i = 0; i < 10; ++i) {
        auto row = ctx.insertBackground(BackgroundKind::CamSolidColor);
        row->setId(2000 + i);
        row->setCustom(true);
    }
    // An own image whose name looks like a built-in one.
    auto own = ctx.insertBackground(BackgroundKind::CamImage);
    own->setId(1000);
    own->setCustom(true);
    own->setBackground("/x/cam_background_03");
    ASSERT_TRUE(ctx.save());

    store->populateBackgroundImages();
    EXPECT_EQ(count(*styling, 4, "custom = 0"), 14);
    EXPECT_EQ(count(*styling, 4, "custom = 0 AND id = 3"), 1);
    EXPECT_EQ(count(*styling, 3), 10); // more than nine colours: no built-in ones added
}

TEST_F(AppearanceTest, AStoreThatCannotBeReadIsNeverSeededBlindly)
{
    // The store's folder is a plain file: the store cannot be opened.
    const QString notAFolder = qvtest::writeFile(path("plain-file"), "x");
    AnnotationDataManager broken(notAFolder + "/Annotation.sqlite");
    WebCamBackgroundDM unreadable(broken);
    unreadable.populateBackgroundImages(); // nothing to count, nothing added, no crash
    EXPECT_FALSE(unreadable.viewContext().fetchBackgrounds(BackgroundKind::CamImage));
}

TEST_F(AppearanceTest, OwnImagesAreNumberedFromAThousandAndDeletedOnlyWithTheirOwnFiles)
{
    auto &m = makeModel();
    const auto folder = DataHelper::applicationSupportDirectory(false);
    const auto thumbs = DataHelper::applicationSupportDirectory(true);
    ASSERT_TRUE(folder && thumbs);
    const QString file = qvtest::writeFile(*folder + "/a.jp2", "x");
    const QString thumb = qvtest::writeFile(*thumbs + "/a.jp2", "x");
    auto first = m.addBackgroundImage(file, thumb);
    EXPECT_EQ(first->id(), 1000);
    ASSERT_TRUE(qvtest::waitUntil([&] { return m.backgroundImages().size() == 15; }));
    auto second = m.addBackgroundImage("/elsewhere/b.jp2", "/elsewhere/b-thumb.jp2");
    second->setId(1004);
    m.saveContext();
    ASSERT_TRUE(qvtest::waitUntil([&] { return m.backgroundImages().size() == 16; }));
    EXPECT_EQ(m.addBackgroundImage(file, thumb)->id(), 1005);
    ASSERT_TRUE(qvtest::waitUntil([&] { return m.backgroundImages().size() == 17; }));

    // A built-in image is never deleted.
    m.deleteBackgroundImage(1);
    EXPECT_EQ(count(*styling, 4, "id = 1"), 1);

    // An own image: its row and its two files inside the backgrounds folder go.
    const QString outside = qvtest::writeFile(path("keep.jp2"), "x");
    second->setBackground(outside);
    m.saveContext();
    m.deleteBackgroundImage(1000);
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(QFile::exists(thumb));
    EXPECT_EQ(count(*styling, 4, "id = 1000"), 0);
    // A row naming a file outside that folder loses its row, never the file.
    m.deleteBackgroundImage(1004);
    EXPECT_TRUE(QFile::exists(outside));
    EXPECT_EQ(count(*styling, 4, "id = 1004"), 0);
    ASSERT_TRUE(qvtest::waitUntil([&] { return m.backgroundImages().size() == 15; }));
}
