/*
 * Checks how DataHelper turns extensions, times and durations into fixed texts, how item types are
 * read from raw text and JSON, and how notification names reach an observer. Most tests run a
 * table of inputs through one function and print the failing input. The time tests pass their own
 * "now" and build dates at UTC offset 0, so the clock and time zone of the machine do not matter.
 */
#include "core/datahelper.h"
#include "core/notificationnames.h"
#include "platform/foundation/notificationcenter.h"
#include "testsupport.h"

#include <QLocale>
#include <QTimeZone>

TEST(FileKinds, Table)
{
    // The whole extension is matched without regard to case and without a dot: ".jpg" and "jpeg2"
    // both fall back to "file", although "jpg" is an image. A compound such as "tar.gz" is
    // accepted as one extension.
    const struct
    {
        const char *ext;
        const char *kind;
    } cases[] = {
        {"JPG", "image"},  {"jpg", "image"},       {"MOV", "video"},        {"KEY", "keynote"},
        {"", "file"},      {"gz", "archive"},      {"tar.gz", "archive"},   {"TAR.GZ", "archive"},
        {"3DT", "3d"},     {"aty", "3d"},          {"m3u8", "video"},       {"m4a", "audio"},
        {"sdf", "font"},   {"pages", "pages"},     {"doc", "word"},         {"srt", "document"},
        {"pdf", "pdf"},    {"epub", "ebook"},      {"sxi", "presentation"}, {"pptx", "powerpoint"},
        {"xlsb", "excel"}, {"123", "spreadsheet"}, {"numbers", "numbers"},  {"xml", "code"},
        {"dwg", "cad"},    {"link", "link"},       {"pdb", "image"},        {"x", "image"},
        {".jpg", "file"},  {"jpeg2", "file"},      {"tar", "archive"},      {"z", "file"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DataHelper::getFileTypeWithExt(QString::fromUtf8(c.ext)),
                  QString::fromLatin1(c.kind))
            << c.ext;
}

TEST(TimeTexts, RelativeToNow)
{
    // Month names come from the locale, so it is fixed here. The default locale is process-wide
    // and stays set for tests that run later.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime now(QDate(2026, 6, 15), QTime(12, 0), QTimeZone(0));
    const double t = now.toSecsSinceEpoch();
    const struct
    {
        // Seconds before now; a negative value is a time in the future, which reads as "Just now".
        // Units are cut, not rounded: 150 s is 2 minutes, and 6 days 23 hours is still 6 days.
        // From 7 days on, the date takes over.
        double ago;
        const char *text;
    } cases[] = {
        {0, "Just now"},       {59, "Just now"},
        {90, "1 minute ago"},  {150, "2 minutes ago"},
        {3600, "1 hour ago"},  {2 * 3600, "2 hours ago"},
        {86400, "1 day ago"},  {6 * 86400 + 23 * 3600, "6 days ago"},
        {7 * 86400, "Jun 08"}, {40 * 86400, "May 06"},
        {-3600, "Just now"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(DataHelper::timeStringFrom(t - c.ago, 0, now), QString::fromLatin1(c.text))
            << c.ago;

    // Across a year boundary the long form wins, although only three days lie between.
    const QDateTime jan2(QDate(2027, 1, 2), QTime(12, 0), QTimeZone(0));
    const QDateTime dec30(QDate(2026, 12, 30), QTime(12, 0), QTimeZone(0));
    EXPECT_EQ(DataHelper::timeStringFrom(dec30.toSecsSinceEpoch(), 0, jan2),
              QStringLiteral("Dec 30, 2026"));
    // The offset decides the calendar year: just after midnight UTC on 1 January is still the
    // old year at -5.
    const QDateTime newYear(QDate(2027, 1, 1), QTime(0, 10), QTimeZone(0));
    const QDateTime later(QDate(2027, 1, 1), QTime(6, 0), QTimeZone(0));
    // The second argument is an offset in hours. At -5 the time 00:10 becomes 19:10 on 31 December
    // while "later" becomes 01:00 on 1 January, so the years differ and the long form is used.
    EXPECT_EQ(DataHelper::timeStringFrom(newYear.toSecsSinceEpoch(), -5, later),
              QStringLiteral("Dec 31, 2026"));
    // With offset 0 both times fall in 2027 and lie 5 h 50 min apart, which is cut to 5 hours.
    EXPECT_EQ(DataHelper::timeStringFrom(newYear.toSecsSinceEpoch(), 0, later),
              QStringLiteral("5 hours ago"));
}

TEST(TimeTexts, Durations)
{
    // Minutes get a leading zero only once there is an hour in front: 75 gives "1:15", but 3725 =
    // 3600 + 2 * 60 + 5 gives "1:02:05".
    const struct
    {
        qint64 seconds;
        const char *text;
    } cases[] = {{0, "0:00"},       {5, "0:05"},       {75, "1:15"},       {3599, "59:59"},
                 {3600, "1:00:00"}, {3725, "1:02:05"}, {36000, "10:00:00"}};
    for (const auto &c : cases)
        EXPECT_EQ(DataHelper::relativeTimeText(c.seconds), QString::fromLatin1(c.text));
}

TEST(ItemKinds, RawTextsAndDecoding)
{
    EXPECT_EQ(itemTypeFromRaw(QStringLiteral("folder")), ItemType::folder);
    // Only the exact lower-case text is a folder; everything else, even the empty text, counts as
    // a file.
    for (const char *raw : {"file", "Folder", "directory", ""})
        EXPECT_EQ(itemTypeFromRaw(QString::fromLatin1(raw)), ItemType::file) << raw;
    EXPECT_EQ(itemTypeRaw(ItemType::folder), QStringLiteral("folder"));
    EXPECT_EQ(itemTypeToJson(ItemType::file), QJsonValue(QStringLiteral("file")));
    EXPECT_EQ(itemTypeFromJson(QJsonValue(QStringLiteral("Folder"))), ItemType::file);
    // Unknown text in JSON still decodes to a file, but a value that is not text gives no item
    // type at all.
    EXPECT_EQ(itemTypeFromJson(QJsonValue(3)), std::nullopt);
}

TEST(NotificationNames, TextsAndDelivery)
{
    EXPECT_EQ(QVNotificationName::userInfoUpdated(), QStringLiteral("userInfoUpdated"));
    EXPECT_EQ(QVNotificationName::screencastRecording(), QStringLiteral("screencastRecording"));
    EXPECT_EQ(QVNotificationName::workspaceSwitched(), QStringLiteral("workspaceSwitched"));
    EXPECT_EQ(QVNotificationName::bottombarMessageUpdate(),
              QStringLiteral("bottombarMessageUpdate"));
    EXPECT_EQ(QVNotificationName::userAvatarImageUpdated(),
              QStringLiteral("userAvatarImageUpdated"));
    EXPECT_EQ(QVNotificationName::quitQuorvella(), QStringLiteral("QuitQuorvella"));
    int received = 0;
    auto &center = qv::NotificationCenter::defaultCenter();
    // The observer registers with the literal text while the post goes through the name function,
    // so the count rises only if both agree.
    const auto token = center.addObserver(QStringLiteral("userInfoUpdated"),
                                          [&](const qv::Notification &) { ++received; });
    center.post(QVNotificationName::userInfoUpdated());
    // The centre is shared by the process and the observer refers to a local variable, so it is
    // removed before the test ends. Nothing waits before the count is checked: delivery must
    // happen within post().
    center.removeObserver(token);
    EXPECT_EQ(received, 1);
}
