#include "library/itemviewmodel.h"
#include "library/syncmanager.h"
#include "librarytest.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMimeData>

using librarytest::LibraryTest;

namespace {

ItemModel record(const QJsonObject &json)
{
    return ItemModel::fromDictionary(json.toVariantMap());
}

// The personal flag decides whether the row keeps its owner. It defaults to false, so tests that
// do not care about it get a row that still shows one.
ItemViewModelPtr row(const QJsonObject &json, bool personal = false)
{
    auto r = ItemViewModel::create(record(json), personal);
    return r;
}

} // namespace

TEST_F(LibraryTest, NamesExtensionsAndKinds)
{
    struct Case
    {
        QJsonObject json;
        QString expected;
    };
    // Playlist extensions are left out of the shown name just like an empty or missing one: Report
    // with m3u8 gives Report, while Report with pdf gives Report.pdf. A record with no name gives
    // an empty text.
    const Case cases[] = {
        {{{"name", "Report"}, {"file_ext", "pdf"}}, QStringLiteral("Report.pdf")},
        {{{"name", "Report"}, {"file_ext", ""}}, QStringLiteral("Report")},
        {{{"name", "Report"}}, QStringLiteral("Report")},
        {{{"name", "Report"}, {"file_ext", "m3u8"}}, QStringLiteral("Report")},
        {{{"name", "Report"}, {"file_ext", "mpd"}}, QStringLiteral("Report")},
        {{{"code", "X"}}, QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(row(c.json)->nameWithExt(), c.expected);

    // The original extension wins over the converted one and keeps its case, so MOV is reported
    // and not mp4. The kind must still come out as video, so the upper case may not upset that
    // lookup.
    auto mov = row({{"name", "Clip"}, {"original_file_ext", "MOV"}, {"file_ext", "mp4"}});
    EXPECT_EQ(mov->fileExtension(), QStringLiteral("MOV"));
    EXPECT_EQ(mov->fileType(), FileType::video);

    // The flags come from the states array. A state that is not listed reads as false, as
    // isDestruct does here.
    auto locked = row({{"name", "L"}, {"states", QJsonArray{"locked"}}});
    EXPECT_TRUE(locked->isLocked());
    EXPECT_FALSE(locked->isDestruct());

    // One record, two rows: a personal row drops the owner even though the JSON has one, the other
    // row keeps it.
    const QJsonObject owned{{"name", "O"}, {"owner", QJsonObject{{"name", "Ann"}}}};
    EXPECT_FALSE(row(owned, true)->owner());
    EXPECT_TRUE(row(owned, false)->owner());
}

TEST_F(LibraryTest, ModificationTexts)
{
    // The offsets stay clear of the unit borders, so a second passing during the test does not
    // change the text: 125 s is 2 min 5 s, and 3700 s is 1 h 1 min 40 s, which also checks the
    // singular.
    const double now = double(QDateTime::currentSecsSinceEpoch());
    EXPECT_EQ(row({{"name", "a"}, {"modified_date", now - 30}})->modifiedDesc(),
              QStringLiteral("Just now"));
    EXPECT_EQ(row({{"name", "a"}, {"modified_date", now - 125}})->modifiedDesc(),
              QStringLiteral("2 minutes ago"));
    EXPECT_EQ(row({{"name", "a"}, {"modified_date", now - 3700}})->modifiedDesc(),
              QStringLiteral("1 hour ago"));
    // A record without a date is treated as new and not as very old.
    EXPECT_EQ(row({{"name", "a"}})->modifiedDesc(), QStringLiteral("Just now"));
    // From some age on the text is a date. The expected one is formatted with the C locale, so
    // month names do not follow the machine's language.
    const QDateTime lastYear = QDateTime::currentDateTimeUtc().addYears(-1);
    EXPECT_EQ(row({{"name", "a"}, {"modified_date", double(lastYear.toSecsSinceEpoch())}})
                  ->modifiedDesc(),
              QLocale::c().toString(lastYear, QStringLiteral("MMM dd, yyyy")));
}

TEST_F(LibraryTest, RenameThroughANewerRecordRenamesTheCacheEntryOnce)
{
    // The file has to be in the cache before the row exists, otherwise the check after the pause
    // would not show that building a row leaves it alone.
    const QString cached = qvtest::writeFile(
        QVSyncManager::entryPath(QStringLiteral("a"), QStringLiteral("C9"), QStringLiteral("png")),
        "x");
    auto r = row({{"code", "C9"}, {"name", "a"}, {"file_ext", "png"}});
    qvtest::spin(100);
    EXPECT_TRUE(QFileInfo::exists(cached)); // the first record never renames
    // Same code, new name: the entry path changes from a to b, so the cached file must move or
    // later lookups by the new name would miss it.
    r->setup(record({{"code", "C9"}, {"name", "b"}, {"file_ext", "png"}}), false);
    EXPECT_TRUE(qvtest::waitUntil([&] {
        return QFileInfo::exists(QVSyncManager::entryPath(QStringLiteral("b"), QStringLiteral("C9"),
                                                          QStringLiteral("png")));
    }));
    EXPECT_EQ(r->nameWithExt(), QStringLiteral("b.png"));
}

TEST_F(LibraryTest, LinkCardIsTheExactLiteral)
{
    // Without an embed part in the record there is no card, and the result is a null pointer.
    auto none = row({{"code", "C1"}, {"name", "N"}});
    EXPECT_EQ(none->linkPasteboardItem(), nullptr);

    auto folder = row(
        {{"code", "F1"},
         {"name", "Folder"},
         {"type", "folder"},
         {"embed",
          QJsonObject{{"thumb", QJsonObject{{"url", "https://t/1.png"}, {"type", "image"}}}}}});
    // The test takes ownership of the returned data, so it is held in a unique_ptr.
    std::unique_ptr<QMimeData> data(folder->linkPasteboardItem());
    ASSERT_TRUE(data);
    const QString link = server.origin() + QStringLiteral("/b/F1");
    EXPECT_EQ(data->text(), link);
    // Compared character for character: line breaks and the blanks inside the style text count
    // too.
    const QString expected = QStringLiteral("<html>\n<body>\n<a id=\"textcopy\" href=\"") + link
        + QStringLiteral("\" style=\"box-sizing:border-box;background:transparent;color:rgb(16,16,"
                         "16);text-decoration-line:none;font-family:&quot;Cerebri "
                         "Sans&quot;,Arial,sans-serif;font-size:14.5px\" >\n        <p "
                         "style=\"box-sizing:border-box;margin:0px\">Folder</p>\n        <img "
                         "src=\"https://t/1.png\" style=\"box-sizing: border-box; "
                         "text-size-adjust: none; border: 0px;vertical-align: "
                         "middle;max-width:400px;\">\n</a>\n</body>\n</html>");
    EXPECT_EQ(data->html(), expected);
}

TEST_F(LibraryTest, ItemDownloadReportsFailureAndKeepsNoErrorPage)
{
    const auto item = library->addItem({});
    auto r = row(item);
    const QString dir = qvtest::testHome() + QStringLiteral("/copy");
    QDir().mkpath(dir);
    // The outer optional says whether the callback has run, the inner one whether it brought a
    // path. A failed download therefore shows as a set result that holds an empty optional.
    std::optional<std::optional<QString>> result;
    r->download(dir + QStringLiteral("/x.png"), [&](std::optional<QString> p) { result = p; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return result.has_value(); }, 10000));
    EXPECT_EQ(*result, dir + QStringLiteral("/x.png"));

    QJsonObject broken = item;
    broken.insert(QStringLiteral("download_url"),
                  QString(server.origin() + QStringLiteral("/standin/files/NOPE")));
    // Cleared first, or the next wait would end at once on the outcome of the previous download.
    result.reset();
    // No variable holds this row after the statement, yet its callback must still arrive.
    row(broken)->download(dir + QStringLiteral("/y.png"),
                          [&](std::optional<QString> p) { result = p; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return result.has_value(); }, 10000));
    EXPECT_FALSE(*result);
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/y.png")));

    // Without a download address the caller still hears back.
    result.reset();
    row({{"name", "n"}})->download(dir + QStringLiteral("/z"), [&](std::optional<QString> p) {
        result = p;
    });
    EXPECT_TRUE(qvtest::waitUntil([&] { return result.has_value(); }));
}

TEST_F(LibraryTest, OpenInBrowserWithoutATokenOpensTheCopyLink)
{
    // With a token the row would open a signed-in page, so it is removed first. The address is
    // caught by the fixture and never loaded.
    DataHelper::setAccessToken(std::nullopt);
    row({{"code", "C1"}, {"name", "n"}, {"copy_link", "http://127.0.0.1:9/share/C1"}})
        ->openInBrowser();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !opened.urls.isEmpty(); }));
    EXPECT_EQ(opened.urls.first(), QUrl(QStringLiteral("http://127.0.0.1:9/share/C1")));
}

TEST_F(LibraryTest, ThumbnailRecordChoicePrefersAnAddress)
{
    qvstandin::LibraryStandin::ItemSpec spec;
    spec.thumbSize = QSize(200, 100);
    auto item = library->addItem(spec);
    // The first entry has a type but no address and the second has one, so simply taking the first
    // thumb would leave the row without a fetched picture.
    QJsonArray thumbs{QJsonObject{{"type", "folder"}}, item.value("thumbs").toArray().first()};
    item.insert(QStringLiteral("thumbs"), thumbs);
    auto r = row(item);
    int updates = 0;
    r->didUpdate = [&updates](const QString &key) {
        if (key == QLatin1String("thumb"))
            ++updates;
    };
    ASSERT_TRUE(qvtest::waitUntil([&] { return r->thumb() && !r->thumb()->isLocalImage; }, 10000));
    // A lower bound, because the number of thumb updates does not matter as long as a picture that
    // is not local is in place.
    EXPECT_GE(updates, 1);
}
