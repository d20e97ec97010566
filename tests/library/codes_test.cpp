/*
 * Pins down small conversions the library relies on: upload action bits, screenshot formats, item
 * operation titles, file types by extension, and the cleaning and shortening of names. The
 * functions are called directly with literal inputs, with no server or fixture. Much of the weight
 * is on inputs that must be refused, because several lookups are exact and case-sensitive.
 */
#include "library/filetype.h"
#include "library/librarycodes.h"
#include "library/libraryservices.h"

#include <gtest/gtest.h>

TEST(UploadActionTest, OnlyTheSixValuesAreMembers)
{
    for (int v : {0, 1, 2, 4, 8, 16})
        EXPECT_EQ(uploadActionOrNone(v), v);
    // Combinations are refused as well as unknown numbers: 3 is 1 | 2, yet it gives 0 and not one
    // of its parts.
    for (int v : {3, 5, 9, 32, -1})
        EXPECT_EQ(uploadActionOrNone(v), 0) << v;
}

TEST(UploadActionTest, OneLinkActionWinsAndAfterUploadPageFollowsBitTwo)
{
    // Unlike uploadActionOrNone, the plan takes combined bits. With 1, 2 and 4 all set, the share
    // link copy wins and the other two link actions are dropped.
    auto plan = uploadLinkPlan(1 | 2 | 4, true, QStringLiteral("C1"), true, true);
    EXPECT_EQ(plan.link, UploadLinkPlan::Link::copyShareLink);
    EXPECT_TRUE(plan.openAfterUploadPath.isEmpty()); // bit 2 set

    plan = uploadLinkPlan(2, false, QStringLiteral("F1"), false, true);
    EXPECT_EQ(plan.link, UploadLinkPlan::Link::openSharePage);
    EXPECT_EQ(plan.sharePagePath, QStringLiteral("b/F1/share"));
    EXPECT_TRUE(plan.openAfterUploadPath.isEmpty());

    // Bit 2 is clear here, so the path to open after the upload is filled in, whereas the two
    // plans above leave it empty.
    plan = uploadLinkPlan(4, true, QStringLiteral("C2"), false, true);
    EXPECT_EQ(plan.link, UploadLinkPlan::Link::copyDirectLink);
    EXPECT_TRUE(plan.directFallsBackToShare);
    EXPECT_EQ(plan.openAfterUploadPath, QStringLiteral("v/C2"));

    // 9 is 8 | 1; the extra bit does not disturb the choice made by bit 1.
    plan = uploadLinkPlan(9, true, QStringLiteral("C3"), true, false);
    EXPECT_EQ(plan.link, UploadLinkPlan::Link::copyShareLink);
}

TEST(ScreenShotFormatTest, ValuesAndExtensions)
{
    EXPECT_EQ(screenShotFormatFromValue(1), ScreenShotFormatAction::png);
    EXPECT_EQ(screenShotFormatFromValue(2), ScreenShotFormatAction::jpeg);
    EXPECT_FALSE(screenShotFormatFromValue(3));
    // The fallback is the opposite format in the PNG and JPG cases, so a lookup that ignored the
    // name would fail.
    EXPECT_EQ(screenShotFormat(QStringLiteral("PNG"), ScreenShotFormatAction::jpeg),
              ScreenShotFormatAction::png);
    EXPECT_EQ(screenShotFormat(QStringLiteral("JPG"), ScreenShotFormatAction::png),
              ScreenShotFormatAction::jpeg);
    // An unrecognised name and a null string both yield the fallback.
    EXPECT_EQ(screenShotFormat(QStringLiteral("tiff"), ScreenShotFormatAction::jpeg),
              ScreenShotFormatAction::jpeg);
    EXPECT_EQ(screenShotFormat(QString(), ScreenShotFormatAction::png),
              ScreenShotFormatAction::png);
    EXPECT_EQ(*screenShotFormatQuality(ScreenShotFormatAction::jpeg), 0.95);
    EXPECT_FALSE(screenShotFormatQuality(ScreenShotFormatAction::png));
}

TEST(ItemOperationTest, TwentyTwoTitlesInOrder)
{
    const auto &titles = itemOperationTitles();
    ASSERT_EQ(titles.size(), 22);
    EXPECT_EQ(titles.first(), QStringLiteral("Copy Link"));
    EXPECT_EQ(titles.at(7), QStringLiteral("Find in Quorvella"));
    EXPECT_EQ(titles.last(), QStringLiteral("Delete"));
    EXPECT_EQ(itemOperationFromTitle(QStringLiteral("Stop Self-Destruct")),
              ItemOperation::stopSelfDestruct);
    // Titles match with their exact case, so a changed capital breaks the way back from title to
    // operation.
    EXPECT_FALSE(itemOperationFromTitle(QStringLiteral("delete")));
}

TEST(FileTypeTest, LookupIsExact)
{
    struct Case
    {
        const char *ext;
        FileType type;
    };
    // Case matters in both directions: jpg is known but JPG is not, while 3DT is known but 3dt is
    // not. A compound extension is looked up whole, and a leading dot makes the lookup miss.
    const Case cases[] = {
        {"jpg", FileType::image},       {"JPG", FileType::unknown},   {"Jpg", FileType::unknown},
        {"3DT", FileType::threeD},      {"3dt", FileType::unknown},   {"tar.gz", FileType::archive},
        {".zip", FileType::unknown},    {"mpd", FileType::unknown},   {"m3u8", FileType::video},
        {"mov", FileType::video},       {"key", FileType::keynote},   {"pages", FileType::pages},
        {"numbers", FileType::numbers}, {"folder", FileType::folder}, {"", FileType::unknown},
        {"md", FileType::document},     {"snippet", FileType::code},  {"ATY", FileType::threeD},
    };
    for (const auto &c : cases)
        EXPECT_EQ(fileTypeFromExtension(QString::fromLatin1(c.ext)), c.type) << c.ext;
    // The total catches entries lost from or added to the table that the sample above would not
    // notice.
    EXPECT_EQ(fileTypeExtensionCount(), 379);
}

TEST(FileTypeTest, RawNames)
{
    EXPECT_EQ(fileTypeRawValue(FileType::threeD), QStringLiteral("3d"));
    EXPECT_EQ(fileTypeRawValue(FileType::unknown), QStringLiteral("file"));
    EXPECT_EQ(fileTypeFromRawValue(QStringLiteral("3d")), FileType::threeD);
    // Enumerator names are not raw names: threeD is stored as 3d and unknown as file, so both
    // spellings are refused.
    for (const char *raw : {"threeD", "unknown", "Image"})
        EXPECT_FALSE(fileTypeFromRawValue(QString::fromLatin1(raw))) << raw;
}

TEST(SafeNameTest, NamesFromTheServiceStayOneComponent)
{
    EXPECT_EQ(Library::safeComponent(QStringLiteral("Report")), QStringLiteral("Report"));
    // Separators turn into underscores while the dots stay, which leaves one path component.
    EXPECT_EQ(Library::safeComponent(QStringLiteral("../../.ssh/id")),
              QStringLiteral(".._.._.ssh_id"));
    // These names would mean a directory, or nothing at all, when joined to a path, so they are
    // replaced whole.
    EXPECT_EQ(Library::safeComponent(QStringLiteral("..")), QStringLiteral("_"));
    EXPECT_EQ(Library::safeComponent(QStringLiteral(".")), QStringLiteral("_"));
    EXPECT_EQ(Library::safeComponent(QString()), QStringLiteral("_"));
    EXPECT_EQ(Library::safeComponent(QStringLiteral("a\\b\nc")), QStringLiteral("a_b_c"));
    EXPECT_EQ(Library::safeFileName(QStringLiteral("Shot"), QStringLiteral("png")),
              QStringLiteral("Shot.png"));
    EXPECT_EQ(Library::safeFileName(QStringLiteral("Shot"), QString()), QStringLiteral("Shot"));
    EXPECT_EQ(Library::safeFileName(QStringLiteral("Shot"), std::nullopt), QStringLiteral("Shot"));
    // The extension is cleaned too: /../y becomes _.._y and is then joined to x with a dot.
    EXPECT_EQ(Library::safeFileName(QStringLiteral("x"), QStringLiteral("/../y")),
              QStringLiteral("x._.._y"));
    // A name that carries its extension keeps it once.
    EXPECT_EQ(Library::safeFileName(QStringLiteral("chart.png"), QStringLiteral("png")),
              QStringLiteral("chart.png"));
    // The check for an extension already present ignores case and keeps the name's own spelling.
    EXPECT_EQ(Library::safeFileName(QStringLiteral("Chart.PNG"), QStringLiteral("png")),
              QStringLiteral("Chart.PNG"));
    // Ending in the same letters is not enough; the dot must be there.
    EXPECT_EQ(Library::safeFileName(QStringLiteral("chartpng"), QStringLiteral("png")),
              QStringLiteral("chartpng.png"));
}

TEST(SafeNameTest, ShortNamesKeepBothEnds)
{
    const QString name = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789"); // 36
    // The limit includes the ellipsis: 15 characters, the ellipsis and 14 more make 30. With a
    // limit of 24 the split is 12, 1 and 11.
    EXPECT_EQ(Library::shortName(name, 30), QStringLiteral("abcdefghijklmno\u2026wxyz0123456789"));
    EXPECT_EQ(Library::shortName(name, 24), QStringLiteral("abcdefghijkl\u2026z0123456789"));
    EXPECT_EQ(Library::shortName(QStringLiteral("short"), 30), QStringLiteral("short"));
}
