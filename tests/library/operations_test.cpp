#include "foldersyncs.h"
#include "library/downloads.h"
#include "library/itemviewmodel.h"
#include "library/syncmanager.h"
#include "librarytest.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMimeData>

using librarytest::LibraryTest;

namespace {

// Builds a row that is not personal straight from JSON, so a test can leave out a field such as
// the parent to reach a special case.
ItemViewModelPtr rowOf(const QJsonObject &json)
{
    return ItemViewModel::create(ItemModel::fromDictionary(json.toVariantMap()), false);
}

} // namespace

TEST_F(LibraryTest, ServerChangesSendTheirFieldsThenUpdateTheRowAndTheSocket)
{
    auto item = library->addItem({});
    const QString code = item.value("code").toString();
    auto row = rowOf(item);
    QStringList changes;
    // Thumb updates are left out because they come whenever the picture has loaded, which would
    // upset the exact sequence compared at the end.
    row->didUpdate = [&changes](const QString &key) {
        if (key != QLatin1String("thumb"))
            changes << key;
    };

    // The blanks around the name are on purpose: they must reach the server, the row and the
    // socket notice untrimmed.
    row->perform(ItemOperation::rename, QStringLiteral("  New name "));
    ASSERT_TRUE(qvtest::waitUntil([&] { return changes.contains(QStringLiteral("renamed")); }));
    auto req = server.lastRequest(QStringLiteral("/api/v3/items/rename"));
    EXPECT_EQ(req->formValue(QStringLiteral("id")), code);
    EXPECT_EQ(req->formValue(QStringLiteral("type")), QStringLiteral("file"));
    EXPECT_EQ(req->formValue(QStringLiteral("new_name")), QStringLiteral("  New name "));
    EXPECT_EQ(row->name(), QStringLiteral("  New name "));

    // The operation turns the present state round, whichever of the two names is used. The request
    // carries the new state, here true.
    row->perform(ItemOperation::unfavorite); // not a favourite: favours it
    ASSERT_TRUE(qvtest::waitUntil([&] { return row->isFavorite(); }));
    EXPECT_EQ(server.lastRequest(QStringLiteral("/api/v3/items/favorites"))
                  ->formValue(QStringLiteral("state")),
              QStringLiteral("true"));
    EXPECT_TRUE(barMessages().contains(QStringLiteral("Favoriting item\u2026 -")));
    // The row is a favourite by now, so the same rule sends false and the bar speaks of
    // unfavoriting.
    row->perform(ItemOperation::favorite);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !row->isFavorite(); }));
    EXPECT_EQ(server.lastRequest(QStringLiteral("/api/v3/items/favorites"))
                  ->formValue(QStringLiteral("state")),
              QStringLiteral("false"));
    EXPECT_TRUE(barMessages().contains(QStringLiteral("Unfavoriting item\u2026 +")));

    row->perform(ItemOperation::selfDestruct); // no period: nothing
    row->perform(ItemOperation::selfDestruct, QStringLiteral("7 Days"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return row->isDestruct(); }));
    // One request for two calls: the call without a period was not sent. The period travels as the
    // menu text itself.
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/v3/items/expire")), 1);
    EXPECT_EQ(server.lastRequest(QStringLiteral("/api/v3/items/expire"))
                  ->formValue(QStringLiteral("time_duration")),
              QStringLiteral("7 Days"));
    // Ending the countdown reports the same destruct key as starting it, so a listener has to read
    // the row to learn which way it went.
    row->perform(ItemOperation::stopSelfDestruct);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !row->isDestruct(); }));

    row->perform(ItemOperation::deleteItem);
    ASSERT_TRUE(qvtest::waitUntil([&] { return changes.contains(QStringLiteral("deleted")); }));
    req = server.lastRequest(QStringLiteral("/api/v3/items/delete"));
    // A file's code goes under files, and the folders field is not sent at all.
    EXPECT_EQ(req->formValue(QStringLiteral("files")), code);
    EXPECT_FALSE(req->formValue(QStringLiteral("folders")));
    EXPECT_TRUE(barMessages().contains(QStringLiteral("Deleting item\u2026 -")));

    // The keys name the kind of change, not its direction: favorited stands for both setting and
    // clearing, and so does destruct.
    EXPECT_EQ(
        changes,
        (QStringList{"renamed", "favorited", "favorited", "destruct", "destruct", "deleted"}));
    const auto events = socket();
    // An ASSERT, because the loop below indexes six entries and would run past the end of a
    // shorter list.
    ASSERT_EQ(events.size(), 6);
    // The socket uses coarser words than the row: the two favourite changes and the two destruct
    // changes all go out as updated, while renamed and deleted keep their own.
    const QStringList states{"renamed", "updated", "updated", "updated", "updated", "deleted"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(events.at(i).first, QStringLiteral("items_updated"));
        const auto change = events.at(i).second.first().toMap();
        EXPECT_EQ(change.value("code").toString(), code);
        EXPECT_EQ(change.value("parent").toString(), QStringLiteral("root"));
        EXPECT_EQ(change.value("type").toString(), QStringLiteral("file"));
        EXPECT_EQ(change.value("state").toString(), states.at(i));
    }
    EXPECT_EQ(events.first().second.first().toMap().value("name").toString(),
              QStringLiteral("  New name "));
}

TEST_F(LibraryTest, FailuresAreSilentAndNoParentMeansNoSocketNotice)
{
    auto item = library->addItem({});
    // A socket notice names the item's parent. Without one the rename still works, but no notice
    // goes out.
    item.remove(QStringLiteral("parent"));
    auto row = rowOf(item);
    row->rename(QStringLiteral("Other"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return row->name() == QStringLiteral("Other"); }));
    // The row already has its new name here; the pause gives a stray notice time to appear.
    qvtest::spin(50);
    EXPECT_TRUE(socket().isEmpty());

    server.fail(qvstandin::Failure::answer(QStringLiteral("/api/v3/items/rename"), 500));
    row->rename(QStringLiteral("Third"));
    // Counts both renames, the good one and the failing one. After the second request has arrived,
    // the pause lets its answer be handled before the name is checked.
    ASSERT_TRUE(server.waitForRequests(QStringLiteral("/api/v3/items/rename"), 2));
    qvtest::spin(200);
    // The failed rename leaves the row with its last good name, so the row does not run ahead of
    // the server.
    EXPECT_EQ(row->name(), QStringLiteral("Other"));

    // A folder is deleted under "folders".
    qvstandin::LibraryStandin::ItemSpec folder;
    folder.type = QStringLiteral("folder");
    folder.ext.clear();
    auto folderRow = rowOf(library->addItem(folder));
    folderRow->perform(ItemOperation::deleteItem);
    ASSERT_TRUE(server.waitForRequests(QStringLiteral("/api/v3/items/delete"), 1));
    const auto req = server.lastRequest(QStringLiteral("/api/v3/items/delete"));
    // The same operation as for a file, with the code moved to the other field. The server would
    // look in the wrong place if the type were ignored.
    EXPECT_EQ(req->formValue(QStringLiteral("folders")), *folderRow->code());
    EXPECT_FALSE(req->formValue(QStringLiteral("files")));
}

TEST_F(LibraryTest, PagesOpenSignedIn)
{
    // Has a parent, which the find page needs, and a code, which both pages use.
    auto row = rowOf({{"code", "C1"}, {"name", "n"}, {"parent", "X9"}, {"file_ext", "png"}});
    // Locking sends no change from here. It opens the page where the password is set.
    row->perform(ItemOperation::lock);
    ASSERT_TRUE(qvtest::waitUntil([&] { return opened.urls.size() == 1; }));
    // Both pages are reached through a signed-in address that carries the real target after to=.
    // The password page is given as a full address, the find page as a path without server or
    // leading slash.
    const QString signedIn = server.origin() + QStringLiteral("/standin/signed-in?to=");
    EXPECT_EQ(opened.urls.last().toString(),
              signedIn + server.origin() + QStringLiteral("/share/C1/privacy-password"));
    row->perform(ItemOperation::findInQuorvella);
    ASSERT_TRUE(qvtest::waitUntil([&] { return opened.urls.size() == 2; }));
    EXPECT_EQ(opened.urls.last().toString(), signedIn + QStringLiteral("b/X9?find=C1"));

    // Without a parent there is no folder page to go to, and retry opens nothing either. Both run
    // while the token is still set, so a missing token is not the reason.
    rowOf({{"code", "C2"}, {"name", "n"}})->perform(ItemOperation::findInQuorvella);
    row->perform(ItemOperation::retry);
    DataHelper::setAccessToken(std::nullopt);
    row->perform(ItemOperation::share); // no token: nothing
    qvtest::spin(200);
    // Still the two pages from above, so none of the last three operations opened anything.
    EXPECT_EQ(opened.urls.size(), 2);
}

TEST_F(LibraryTest, EditAndAnnotateOnlyForTheirKinds)
{
    const QJsonObject base{{"code", "C1"}, {"name", "n"}, {"download_url", "http://x/f"}};
    // Copies the base record for each row, so the rows differ in nothing but their extension.
    auto with = [&](const char *ext) {
        QJsonObject o = base;
        o.insert(QStringLiteral("file_ext"), QString::fromLatin1(ext));
        return rowOf(o);
    };
    // Four edit calls and three annotate calls are made, but two messages of each sort are
    // expected: a row of an unsuitable kind is passed over without a message.
    with("md")->perform(ItemOperation::edit);
    with("MD")->perform(ItemOperation::edit);
    with("snippet")->perform(ItemOperation::edit);
    with("png")->perform(ItemOperation::edit);
    with("png")->perform(ItemOperation::annotate);
    with("gif")->perform(ItemOperation::annotate);
    with("pdf")->perform(ItemOperation::annotate);
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return bus->count(QStringLiteral("MSG_EDIT_NOTE")) == 2
            && bus->count(QStringLiteral("MSG_ANNOTATE_IMAGE")) == 2;
    }));
    // The first message belongs to the first md row. Its path is the download address and not a
    // local file, so the receiver has to fetch the text.
    const auto data = bus->take(QStringLiteral("MSG_EDIT_NOTE")).first()->data().toMap();
    EXPECT_EQ(data.value("name").toString(), QStringLiteral("n.md"));
    EXPECT_EQ(data.value("path").toString(), QStringLiteral("http://x/f"));
    EXPECT_EQ(data.value("code").toString(), QStringLiteral("C1"));
}

TEST_F(LibraryTest, LinksFilesAndEmbedDataReachTheClipboard)
{
    qvstandin::LibraryStandin::ItemSpec spec;
    // Long enough to be cut in the notices: 42 characters, or 46 with .png.
    spec.name = QStringLiteral("A name that is long enough to be shortened");
    auto item = library->addItem(spec);
    auto row = rowOf(item);
    QClipboard *clipboard = QGuiApplication::clipboard();

    row->perform(ItemOperation::copyLink);
    // The clipboard is filled before perform returns, so it is checked at once. The notice travels
    // over the bus and has to be waited for.
    EXPECT_EQ(clipboard->text(), item.value("copy_link").toString());
    ASSERT_TRUE(qvtest::waitUntil([&] { return !lastNotice().isEmpty(); }));
    auto notice = lastNotice();
    // Cut in the middle from 46 characters to 30: the first 15, an ellipsis and the last 14, so
    // the extension stays readable.
    EXPECT_EQ(notice.value("title").toString(),
              QStringLiteral("'A name that is \u2026 shortened.png' copied"));
    EXPECT_EQ(notice.value("link").toString(), item.value("copy_link").toString());
    EXPECT_EQ(notice.value("sourceWindow").toString(), QStringLiteral("mainList"));
    EXPECT_TRUE(notice.value("hideSource").toBool());

    row->perform(ItemOperation::copyDirectLink);
    EXPECT_EQ(clipboard->text(), item.value("direct_url").toString());

    // The menu text chooses what is copied: this one gives the iframe code, the thumbnail one
    // below gives the link card.
    row->perform(ItemOperation::embed, QStringLiteral("Copy HTML Code"));
    EXPECT_TRUE(clipboard->text().startsWith(QStringLiteral("<iframe")));
    row->perform(ItemOperation::embed, QStringLiteral("Copy Thumbnail"));
    // The card carries the plain share link next to its HTML, so pasting into a text field still
    // gives a usable address.
    EXPECT_EQ(clipboard->mimeData()->text(), *row->shareLink());
    EXPECT_TRUE(clipboard->mimeData()->html().contains(QStringLiteral("id=\"textcopy\"")));

    // Copy Image of an uncached item downloads it to the temp folder and copies the file.
    bus->take(QStringLiteral("MSG_SHOW_NOTIFICATION"));
    // No cache entry has been written for this row yet, so the image must be fetched first.
    row->perform(ItemOperation::copyImage);
    // Until the download ends the clipboard still holds the link card, which has no file
    // addresses, so hasUrls marks the moment of the new copy.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return clipboard->mimeData() && clipboard->mimeData()->hasUrls(); }, 10000));
    const QString path = clipboard->mimeData()->urls().first().toLocalFile();
    EXPECT_TRUE(path.startsWith(DataHelper::getTempDirectory()));
    // File managers of the GNOME kind read this format: the first line is the action, copy, and
    // the file addresses follow.
    EXPECT_TRUE(clipboard->mimeData()
                    ->data(QStringLiteral("x-special/gnome-copied-files"))
                    .startsWith("copy\nfile://"));
    // The file notice is cut shorter, to 24 characters: the first 12, an ellipsis and the last 11.
    // The wait is on the title because lastNotice returns the older notice until this one arrives.
    EXPECT_TRUE(qvtest::waitUntil([&] {
        return lastNotice().value("title").toString()
            == QStringLiteral("'A name that \u2026ortened.png' copied");
    }));
    EXPECT_GE(bus->count(QStringLiteral("MSG_SHOW_WINDOW")), 3);

    // A cached file is copied without a download.
    const QString cached = qvtest::writeFile(
        QVSyncManager::entryPath(*row->name(), *row->code(), row->fileExtension()), "c");
    // Read before the copy and compared after it, as the earlier download has already been
    // counted.
    const int downloads = server.requestCount(QStringLiteral("/standin/files/") + *row->code());
    // The row is a png, yet the video operation copies it as well. With the file in the cache the
    // clipboard is ready when perform returns, so no wait is needed.
    row->perform(ItemOperation::copyVideo);
    EXPECT_EQ(clipboard->mimeData()->urls().first().toLocalFile(), cached);
    EXPECT_EQ(server.requestCount(QStringLiteral("/standin/files/") + *row->code()), downloads);

    // A document is not copied: the clipboard is left empty.
    auto doc = rowOf({{"code", "D1"}, {"name", "Doc"}, {"file_ext", "pdf"}});
    // The document is put in the cache, so a missing file cannot be the reason why nothing is
    // copied.
    qvtest::writeFile(QVSyncManager::entryPath(QStringLiteral("Doc"), QStringLiteral("D1"),
                                               QStringLiteral("pdf")),
                      "d");
    doc->perform(ItemOperation::copyImage);
    // The previous copy left a file address on the clipboard, so this also shows that the old
    // content was cleared. The clipboard may have no data object at all, hence the null check.
    EXPECT_TRUE(!clipboard->mimeData() || !clipboard->mimeData()->hasUrls());
    EXPECT_TRUE(clipboard->text().isEmpty());
}

TEST_F(LibraryTest, DownloadsGoToFreeNamesAndPlaylistsWaitForTheirClaim)
{
    const QString folder = qvtest::testHome() + QStringLiteral("/Downloads-test");
    // The folder is shared by every row and not kept per row, so the last line of the test sets it
    // back.
    ItemViewModel::setDownloadsFolderForTesting(folder);
    qvstandin::LibraryStandin::ItemSpec spec;
    spec.name = QStringLiteral("Report");
    spec.ext = QStringLiteral("pdf");
    auto report = rowOf(library->addItem(spec));
    // The argument says whether to skip the readiness check. A plain file such as this pdf is
    // saved under its own name and extension.
    report->startDownload(false);
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return QFileInfo::exists(folder + "/Report.pdf"); }, 10000));
    // Created after the first download, so the folder sync found below belongs to the second one.
    qvtest::FolderSyncs syncs;
    // Report.pdf is taken by now, so the number goes in before the extension: Report (1).pdf. The
    // first file is not overwritten.
    report->startDownload(false);
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return QFileInfo::exists(folder + "/Report (1).pdf"); }, 10000));
    EXPECT_TRUE(qvtest::waitUntil([&] {
        const auto n = lastNotice();
        return n.value("message").toString() == QStringLiteral("File downloaded successfully")
            && n.value("path").toString() == folder + "/Report (1).pdf";
    }));
    // Said once the new name outlasts a power cut: the Downloads folder was synced.
    EXPECT_TRUE(syncs.synced(folder));

    // A name from the service cannot leave the Downloads folder.
    spec.name = QStringLiteral("../escape");
    // The slash becomes an underscore, so ../escape is saved as .._escape.pdf inside the folder.
    // Left as it was, the name would lead to escape.pdf one level up, which is checked next.
    rowOf(library->addItem(spec))->startDownload(false);
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return QFileInfo::exists(folder + "/.._escape.pdf"); }, 10000));
    EXPECT_FALSE(QFileInfo::exists(qvtest::testHome() + "/escape.pdf"));

    // A playlist whose MP4 is ready is saved as mp4 after the readiness check.
    spec.name = QStringLiteral("Rec");
    spec.ext = QStringLiteral("m3u8");
    auto ready = rowOf(library->addItem(spec));
    // The playlist extension is replaced in the saved name: Rec with m3u8 becomes Rec.mp4.
    ready->startDownload(false);
    ASSERT_TRUE(qvtest::waitUntil([&] { return QFileInfo::exists(folder + "/Rec.mp4"); }, 10000));
    EXPECT_EQ(server.requestCount(QStringLiteral("/check-download-ready/") + *ready->code()), 1);

    // Queued: a claim, the notice and the bar message; no file.
    spec.name = QStringLiteral("Later");
    auto later = rowOf(library->addItem(spec));
    // Must come before the download starts, since the answer to the readiness check depends on it.
    library->setQueued(*later->code(), true);
    later->startDownload(false);
    // The store leads from a claim back to the item's code. Finding the code there shows that the
    // queued answer was handled.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return DownloadClaimStore::shared().itemCode(
                   qvstandin::LibraryStandin::claimFor(*later->code()))
            == later->code();
    }));
    EXPECT_TRUE(qvtest::waitUntil([&] {
        return lastNotice().value("title").toString() == QStringLiteral("Preparing Download\u2026");
    }));
    // The answer is handled off the main thread: the notice and the bar message are posted one
    // after the other there, and a loaded machine can pause it between the two.
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return barMessages().contains(QStringLiteral("Preparing download\u2026 +")); }));
    // The notice alone does not prove that no download began, so a wrong file gets time to appear.
    qvtest::spin(200);
    EXPECT_FALSE(QFileInfo::exists(folder + "/Later.mp4"));
    // The skip (the socket said it is ready) downloads at once.
    const int checks
        = server.requestCount(QStringLiteral("/check-download-ready/") + *later->code());
    // The server still has the item queued, so a check would hold the download back again. The
    // unchanged number of checks shows that none was sent.
    later->startDownload(true);
    ASSERT_TRUE(qvtest::waitUntil([&] { return QFileInfo::exists(folder + "/Later.mp4"); }, 10000));
    EXPECT_EQ(server.requestCount(QStringLiteral("/check-download-ready/") + *later->code()),
              checks);
    // The message shown while the item was queued has to be hidden again, or it would stay in the
    // bar.
    EXPECT_TRUE(barMessages().contains(QStringLiteral("Preparing download\u2026 -")));

    // A failed download leaves nothing in Downloads.
    QJsonObject broken{{"code", "B1"},
                       {"name", "Broken"},
                       {"file_ext", "txt"},
                       {"download_url", QString(server.origin() + "/standin/files/NOPE")}};
    rowOf(broken)->startDownload(false);
    // The request shows that the download was tried, and the pause lets the error answer be
    // handled before the folder is checked.
    ASSERT_TRUE(server.waitForRequests(QStringLiteral("/standin/files/NOPE"), 1));
    qvtest::spin(300);
    EXPECT_FALSE(QFileInfo::exists(folder + "/Broken.txt"));
    ItemViewModel::setDownloadsFolderForTesting(QString());
}
