// The main window against the stand-in: rows, dashboards, placeholders, search, live updates.
#include "library/window/mainviewcontroller.h"
#include "library/window/rowviews.h"
#include "librarytest.h"
#include "lookcheck.h"
#include "standin/realtime/realtimestandin.h"
#include "ui/cursorbutton.h"
#include "ui/imagecatalogue.h"
#include "ui/textfields.h"
#include "upload/clipboardmanager.h"
#include "web/socket/qvsockethelper.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <QWidgetAction>

using librarytest::LibraryTest;

namespace {

// Counts rows of the loader kind by adding each comparison as 0 or 1, so a result of 0 shows that
// a fully loaded list offers no further page.
int loaders(const MainViewController &w)
{
    int n = 0;
    for (const auto &r : w.items())
        n += r.kind == MainRow::Kind::loader;
    return n;
}

// An upload row with fixed answers and no upload behind it, so the window's row building, painting
// and sign-out check can run without a transfer. Its code doubles as its name, so the row can be
// told apart by the string it was made with. cancel() and handOver() do nothing, and holds() and
// isReplaced() answer false, so the row stays as it is unless a test writes its two public fields.
class NoRoad : public UploadRowItem
{
public:
    explicit NoRoad(QString code)
        : m_code(std::move(code))
    { }
    bool isNewerRoad() const override { return false; }
    QString code() const override { return m_code; }
    QString name() const override { return m_code; }
    std::optional<QString> fileExtension() const override { return std::nullopt; }
    bool isFolder() const override { return false; }
    QString parent() const override { return QStringLiteral("root"); }
    qint64 uploadType() const override { return 1; }
    int stateV() const override { return state; }
    void setStateV(int s) override { state = s; }
    bool isRecording() const override { return false; }
    bool didFail() const override { return failed; }
    std::optional<QVariantMap> dictionaryV() const override { return std::nullopt; }
    QString shareURL() const override { return {}; }
    int progress() const override { return 40; }
    int filesCount() const override { return 1; }
    int currentFile() const override { return 1; }
    bool holds(const QVariant &) const override { return false; }
    void handOver() override { }
    bool isReplaced() override { return false; }
    void cancel() override { }
    // Public so that a test can set up a row directly. With these defaults the window counts the
    // row as an active upload, as the sign-out tests assert through hasActiveUploads(). Changing
    // either default alters what those tests mean.
    int state = 16;
    bool failed = false;

private:
    QString m_code;
};

} // namespace

TEST_F(LibraryTest, RowsUploadsAboveItemsAndTheLoaderRow)
{
    library->addItems(45);
    // One spec is reused for the nine items. Only the name differs from round to round, S0 to S8.
    qvstandin::LibraryStandin::ItemSpec shared;
    for (int i = 0; i < 9; ++i) {
        shared.name = QStringLiteral("S%1").arg(i);
        shared.shared = true;
        shared.parent = QStringLiteral("elsewhere");
        library->addItem(shared);
    }
    MainViewController window;
    window.addUploadRow(std::make_shared<NoRoad>(QStringLiteral("U1")));
    window.addUploadRow(std::make_shared<NoRoad>(QStringLiteral("U2")));
    window.loadLists();
    // Both lists are waited for, because the Shared rows are checked right after the tab switch
    // below, without another wait.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return window.list(Dashboard::personal).items().size() == 20
            && window.list(Dashboard::shared).state() == ItemsViewModel::State::ready;
    }));
    // The wait above looks at the lists, while the checks below look at the window's own rows. The
    // event loop gets a little more time in between.
    qvtest::spin(20);
    // 2 upload rows + 20 items of the first page + 1 loader row, since 20 of 45 are loaded, make
    // 23. Uploads stand at 0 and 1, items from 2 to 21 and the loader at 22. This is an ASSERT
    // because the lines after it index into the rows.
    ASSERT_EQ(window.items().size(), 23);
    EXPECT_EQ(window.items().at(0).kind, MainRow::Kind::upload);
    EXPECT_EQ(window.items().at(2).kind, MainRow::Kind::item);
    EXPECT_EQ(window.items().last().kind, MainRow::Kind::loader);

    // Shared: no upload rows; 9 of 9 loaded: no loader.
    window.dashboardTabSelected(QStringLiteral("Shared"));
    EXPECT_EQ(window.items().size(), 9);
    EXPECT_EQ(loaders(window), 0);
    EXPECT_EQ(window.bottombar()->shownText(), QStringLiteral("Shared Library"));

    // Scrolling to the end of Personal fetches offset 20, once.
    window.dashboardTabSelected(QStringLiteral("Personal"));
    window.resize(400, 500);
    window.show();
    // Taken after the first pages are in, so the difference further down counts just what
    // scrolling causes.
    const int before = server.requestCount(QStringLiteral("/api/v3/items/list"));
    window.tableView()->scrollToBottom();
    window.tableDidScroll();
    window.tableDidScroll(); // while fetching: nothing more
    // The second page adds to the first: 20 + 20 = 40 of the 45 items.
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return window.list(Dashboard::personal).items().size() == 40; }));
    // Exactly one more request, although the scroll was reported repeatedly. The offset sent
    // equals the number of items already loaded, 20.
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/v3/items/list")), before + 1);
    EXPECT_EQ(server.lastRequest(QStringLiteral("/api/v3/items/list"))
                  ->formValue(QStringLiteral("offset")),
              QStringLiteral("20"));

    // The window renders offscreen: rows are painted.
    const QImage shot = window.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    // Samples every seventh pixel both ways and counts those that differ from the top left corner,
    // which stands for the background. A picture of 400 by 500 pixels gives 58 × 72 = 4176
    // samples, so the limit of 50 rules out a blank window without depending on exact colours or
    // fonts.
    int coloured = 0;
    for (int y = 0; y < shot.height(); y += 7)
        for (int x = 0; x < shot.width(); x += 7)
            coloured += shot.pixelColor(x, y) != shot.pixelColor(0, 0);
    EXPECT_GT(coloured, 50);
}

TEST_F(LibraryTest, PlaceholdersMessagesAndTabSwitches)
{
    MainViewController window;
    // Still fetching: neither rows nor a placeholder.
    window.loadLists();
    // The window is never shown in this test, so isVisible() would be false whatever the state.
    // isVisibleTo() tells whether the placeholder would show along with the window. The check
    // comes before the event loop has run again, while the lists are still being fetched.
    EXPECT_FALSE(window.placeholder()->isVisibleTo(&window));
    // Every tab's first page must be in before its placeholder can show.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        for (const Dashboard d :
             {Dashboard::personal, Dashboard::shared, Dashboard::team, Dashboard::favorites}) {
            if (window.list(d).state() != ItemsViewModel::State::ready)
                return false;
        }
        return true;
    }));
    // What one empty tab has to show. The button flag serves two checks, the placeholder's button
    // and the bottom bar's action, which appear together. The message is the bottom bar's text.
    struct Case
    {
        const char *tab;
        const char *title;
        const char *image;
        bool button;
        const char *message;
    };
    // The texts are compared exactly, including the space at the end of the Favorites message.
    // Team is the one tab here with a button.
    const Case cases[] = {
        {"Personal", "Nothing uploaded yet", "placeholder-personal", false, "Personal Library"},
        {"Shared", "Nobody invited yet", "placeholder-shared", false, "Shared Library"},
        {"Team", "Teamwork makes the dream work", "placeholder-team", true, "Team Library"},
        {"Favorites", "No favorite items yet", "placeholder-favorites", false, "Favorites "},
    };
    // Counted once every list is ready, so a request added by the loop below would show up in the
    // comparison after it.
    const int requests = int(server.requests().size());
    for (const auto &c : cases) {
        // Text is put in the search box in each round, so that finding it empty afterwards proves
        // the tab switch cleared it.
        window.searchBox()->textField()->setText(QStringLiteral("left over"));
        window.dashboardTabSelected(QString::fromLatin1(c.tab));
        EXPECT_TRUE(window.placeholder()->isVisibleTo(&window)) << c.tab;
        EXPECT_EQ(window.placeholderTitle(), QString::fromLatin1(c.title));
        EXPECT_EQ(window.placeholderImageName(), QString::fromLatin1(c.image));
        EXPECT_EQ(window.placeholderButtonShown(), c.button);
        EXPECT_EQ(window.bottombar()->shownText(), QString::fromLatin1(c.message));
        EXPECT_EQ(window.bottombar()->isActionShown(), c.button);
        EXPECT_TRUE(window.searchBox()->textField()->text().isEmpty());
    }
    // The line break inside the description is part of the expected text.
    EXPECT_TRUE(dashboardPlaceholder(Dashboard::team)
                    .description.contains(QStringLiteral("with \nall team")));
    EXPECT_EQ(int(server.requests().size()), requests); // switching never fetches
}

TEST_F(LibraryTest, SearchAndBackToTheDashboardBefore)
{
    library->addItems(3, QStringLiteral("Alpha"));
    library->addItems(2, QStringLiteral("Beta"));
    // The provider is set through a static function and so outlives the window. It is reset at the
    // end of the test to keep this workspace out of later tests. Its path becomes the first part
    // of the search address checked below.
    Library::setWorkspaceProvider([] {
        return std::optional<LibraryWorkspace>(
            LibraryWorkspace{QStringLiteral("W1"), QStringLiteral("/w/team-a"), true});
    });
    MainViewController window;
    window.search(QString()); // no search yet: nothing
    EXPECT_EQ(window.dashboard(), Dashboard::personal);
    // Shared is chosen because it is not the starting tab: ending the search must return here, and
    // a plain reset to Personal would be noticed.
    window.dashboardTabSelected(QStringLiteral("Shared"));
    window.search(QStringLiteral("Alpha 2"));
    EXPECT_EQ(window.dashboard(), Dashboard::search);
    // The dashboard changes at once, but the result count depends on the server's answer, so the
    // message is what gets waited for. Of the five items just one matches "Alpha 2".
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return window.bottombar()->shownText() == QStringLiteral("1 results found"); }));
    EXPECT_EQ(window.items().size(), 1);
    EXPECT_EQ(loaders(window), 0);
    // The results message opens the site's search, the query escaped.
    window.bottombar()->messageHandler();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !opened.urls.isEmpty(); }));
    // FullyEncoded is needed, as QUrl's default text form shows %20 as a space and would hide
    // whether the query was escaped.
    EXPECT_TRUE(opened.urls.last()
                    .toString(QUrl::FullyEncoded)
                    .endsWith(QStringLiteral("/w/team-a/search?q=Alpha%202")));

    // A second search starts while the first is still showing. The tab to return to must remain
    // Shared and not become the search itself, which the empty search below checks. The query has
    // no match and so brings up the search placeholder.
    window.search(QStringLiteral("a&b"));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return window.bottombar()->shownText() == QStringLiteral("0 results found"); }));
    EXPECT_EQ(window.placeholderTitle(), QStringLiteral("No result found"));
    // An empty query ends a running search: the window goes back to the tab before it and the
    // search list drops its items. Without a search under way the same call changed nothing, as
    // checked at the start.
    window.search(QString());
    EXPECT_EQ(window.dashboard(), Dashboard::shared);
    EXPECT_TRUE(window.list(Dashboard::search).items().isEmpty());
    Library::setWorkspaceProvider({});
}

TEST_F(LibraryTest, ItemChangesReachTheOtherLists)
{
    // One favorite item appears in both Personal and Favorites, which gives the two list entries
    // that have to be kept in step.
    qvstandin::LibraryStandin::ItemSpec spec;
    spec.name = QStringLiteral("Both");
    spec.favorite = true;
    const QString code = library->addItem(spec).value("code").toString();
    MainViewController window;
    window.loadLists();
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return window.list(Dashboard::personal).items().size() == 1
            && window.list(Dashboard::favorites).items().size() == 1;
    }));
    auto personal = window.list(Dashboard::personal).items().first();
    auto favorite = window.list(Dashboard::favorites).items().first();
    personal->setName(QStringLiteral("Renamed"));
    // The rename is made on the Personal entry, then announced by name together with the changed
    // item. The Favorites entry must carry the new name afterwards, without the lists being loaded
    // again by the test.
    window.propagateItemChange(QStringLiteral("renamed"), personal);
    EXPECT_EQ(favorite->name(), QStringLiteral("Renamed"));
    // A change name the window does not know must be harmless; the call just has to return.
    window.propagateItemChange(QStringLiteral("unknown"), personal);

    // Removing the mark on the Personal entry has to do two things: take the row out of Favorites
    // and clear the flag on the entry that stays in Personal.
    personal->perform(ItemOperation::unfavorite);
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return window.list(Dashboard::favorites).items().isEmpty(); }));
    EXPECT_FALSE(personal->isFavorite());

    // Remembered because a deletion must lower the list's total as well as remove the row. A total
    // left too high would claim an item that can no longer be loaded.
    const qint64 total = window.list(Dashboard::personal).total();
    personal->perform(ItemOperation::deleteItem);
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return window.list(Dashboard::personal).items().isEmpty(); }));
    EXPECT_EQ(window.list(Dashboard::personal).total(), total - 1);
    Q_UNUSED(code);
}

TEST_F(LibraryTest, SocketPushChangesTheRowWithoutAReload)
{
    const auto items = library->addItems(2);
    const QString code = items.first().value("code").toString();
    MainViewController window;
    window.loadLists();
    ASSERT_TRUE(qvtest::waitUntil([&] { return window.items().size() == 2; }));

    QVSocketHelper::Options options;
    options.socketURL = server.origin();
    // The test needs just the connection itself, so the helper is told not to watch for system
    // sleep.
    options.watchSystemSleep = false;
    QVSocketHelper socket(options);
    library->realtime().setAcceptedToken(QString::fromLatin1(librarytest::kToken));
    QPointer<MainViewController> target(&window);
    // The changes are passed on through the main queue, because widgets may be touched only on the
    // main thread. The block may run after the window has been destroyed, so it holds a QPointer,
    // which turns null in that case, and tests it when it runs rather than when it is queued.
    socket.setItemsUpdated([target](const QVariantList &changes) {
        qv::DispatchQueue::main().async([target, changes] {
            if (target)
                target->update(changes);
        });
    });
    socket.connect();
    ASSERT_TRUE(qvtest::waitUntil([&] { return socket.state().isAuthenticated; }, 10000));

    // The server's record is changed before the push is sent. The push carries the code, type and
    // state but not the new name, so the window has to get the name from the server, and it must
    // already be there.
    QJsonObject changed = *server.itemWithCode(code);
    changed.insert(QStringLiteral("name"), QStringLiteral("Pushed name"));
    server.addItem(changed);
    // Comparing this count after the rename shows that the single row was refreshed without asking
    // for the list again.
    const int lists = server.requestCount(QStringLiteral("/api/v3/items/list"));
    library->pushItemsUpdated(
        {QVariantMap{{"code", code}, {"type", "file"}, {"state", "updated"}}});
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return window.items().first().item->name() == QStringLiteral("Pushed name"); },
        10000));
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/v3/items/list")), lists);

    // Created at the top level: added to Personal only; deleted: removed everywhere.
    qvstandin::LibraryStandin::ItemSpec spec;
    spec.name = QStringLiteral("Fresh");
    const QString fresh = library->addItem(spec).value("code").toString();
    library->pushItemsUpdated(
        {QVariantMap{{"code", fresh}, {"type", "file"}, {"state", "created"}, {"parent", "root"}}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return window.items().size() == 3; }, 10000));
    // The new item is placed first, above the two that were already there.
    EXPECT_EQ(window.items().first().item->code(), fresh);
    EXPECT_TRUE(window.list(Dashboard::team).items().isEmpty());
    library->pushItemsUpdated(
        {QVariantMap{{"code", fresh}, {"type", "file"}, {"state", "deleted"}}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return window.items().size() == 2; }, 10000));
    socket.close();
}

TEST_F(LibraryTest, ToolsAndHoverTexts)
{
    MainViewController window;
    // The first argument tells whether the pointer entered or left, the second names the tool. The
    // bottom bar's text differs from the tool's name: "Capture" gives "Capture Screenshot".
    window.toolHoverDidChange(true, QStringLiteral("Capture"));
    EXPECT_EQ(window.bottombar()->shownText(), QStringLiteral("Capture Screenshot"));
    window.toolHoverDidChange(false, QStringLiteral("Capture"));
    window.toolHoverDidChange(true, QStringLiteral("Request"));
    EXPECT_EQ(window.bottombar()->shownText(), QStringLiteral("Create a Request"));
    window.toolHoverDidChange(true, QStringLiteral("More"));
    EXPECT_EQ(window.bottombar()->shownText(), QStringLiteral("More Tools"));

    // Collects the two messages that the tool commands below send over the shared message manager.
    auto recorder = std::make_shared<librarytest::BusCollector>(QStringList{
        QStringLiteral("MSG_SHOW_DESKTOP_RECORDER"), QStringLiteral("MSG_SHOW_CONTROL")});
    QVMessageManager::sharedManager().addMessageListener(recorder);
    window.toolsHandler(QStringLiteral("GIF"));
    window.toolsHandler(QStringLiteral("Capture"));
    window.moreMenuHandler(QStringLiteral("Record Voice Note"));
    // Three commands yield two recorder messages and one control message. Waiting for the exact
    // counts also makes the indexing below valid.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return recorder->count(QStringLiteral("MSG_SHOW_DESKTOP_RECORDER")) == 2
            && recorder->count(QStringLiteral("MSG_SHOW_CONTROL")) == 1;
    }));
    const auto kinds = recorder->take(QStringLiteral("MSG_SHOW_DESKTOP_RECORDER"));
    QList<int> values{kinds.at(0)->data().toInt(), kinds.at(1)->data().toInt()};
    // Sorted so that the check does not depend on the order in which the two messages were
    // collected.
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (QList<int>{1, 3}));
    EXPECT_EQ(recorder->take(QStringLiteral("MSG_SHOW_CONTROL")).first()->data().toString(),
              QStringLiteral("CONTROL_ANNOTATION"));
    // Each of the three commands also sends one MSG_SHOW_WINDOW, caught by the fixture's own
    // collector.
    EXPECT_TRUE(
        qvtest::waitUntil([&] { return bus->count(QStringLiteral("MSG_SHOW_WINDOW")) == 3; }));
    // The manager is shared by the whole process, so a listener left in place would go on
    // receiving messages from later tests.
    QVMessageManager::sharedManager().removeMessageListener(
        recorder,
        {QStringLiteral("MSG_SHOW_DESKTOP_RECORDER"), QStringLiteral("MSG_SHOW_CONTROL")});

    // "Upload from Clipboard" hands the clipboard to the clipboard manager, which makes a file.
    QGuiApplication::clipboard()->setText(QStringLiteral("from the list window"));
    // Two listeners form a chain: the clipboard manager answers the menu's message by writing a
    // file and announcing it, and the collector catches that announcement. Both must be registered
    // before the menu command is given.
    auto clipboard = std::make_shared<ClipboardManager>();
    auto files = std::make_shared<librarytest::BusCollector>(
        QStringList{ClipboardManager::filesReceivedMessage});
    QVMessageManager::sharedManager().addMessageListener(clipboard);
    QVMessageManager::sharedManager().addMessageListener(files);
    window.moreMenuHandler(QStringLiteral("Upload from Clipboard"));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return files->count(ClipboardManager::filesReceivedMessage) == 1; }));
    // The announcement's data is a map whose "files" entry lists the paths. One clipboard text
    // makes one file.
    const QStringList made = files->take(ClipboardManager::filesReceivedMessage)
                                 .first()
                                 ->data()
                                 .toMap()
                                 .value(QStringLiteral("files"))
                                 .toStringList();
    ASSERT_EQ(made.size(), 1);
    QFile text(made.first());
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    EXPECT_EQ(text.readAll(), "from the list window");
    // Each listener is taken off under the message it was waiting for, which is why the names
    // differ.
    QVMessageManager::sharedManager().removeMessageListener(
        clipboard, {ClipboardManager::uploadFromClipboardMessage});
    QVMessageManager::sharedManager().removeMessageListener(
        files, {ClipboardManager::filesReceivedMessage});

    // Connection state.
    window.connectionDidChange(false);
    EXPECT_EQ(window.bottombar()->shownText(), QStringLiteral("No Internet Connection"));
}

TEST_F(LibraryTest, UserMenuOrder)
{
    MainViewController window;
    // Reads the menu afresh on every call, since it is rebuilt when the profile or the workspaces
    // change. Separators become "-", so their places are compared along with the entries.
    auto titles = [&] {
        QStringList out;
        for (QAction *a : window.userMenu()->actions()) {
            // The profile entry shows its name and address as lines of a widget of its own.
            const auto *item = qobject_cast<QWidgetAction *>(a);
            if (item && item->defaultWidget()) {
                QStringList lines;
                for (const QLabel *label : item->defaultWidget()->findChildren<QLabel *>())
                    lines << label->text();
                out << lines.join(QLatin1Char('\n'));
                continue;
            }
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        }
        return out;
    };
    // Without a profile or workspaces, those sections and their separators are absent and the menu
    // begins with the settings.
    EXPECT_EQ(titles().first(), QStringLiteral("Workspace Settings"));
    window.setUserProfile(QStringLiteral("Ann"), QStringLiteral("ann@example.com"));
    window.setWorkspaces({{QStringLiteral("W1"), QStringLiteral("One")},
                          {QStringLiteral("W2"), QStringLiteral("Two")}});
    const QStringList expected{"Ann\nann@example.com",
                               "-",
                               "WORKSPACES",
                               "One",
                               "Two",
                               "-",
                               "Workspace Settings",
                               "Invite Teammates",
                               "-",
                               "Preferences",
                               "-",
                               "Refresh List",
                               "Show Failed Uploads",
                               "Send Logs",
                               "Take the Tour",
                               "Send Feedback",
                               "Visit Help Center",
                               "Check for Updates",
                               "-",
                               "Sign Out",
                               "Quit Quorvella"};
    EXPECT_EQ(titles(), expected);
    // Built again with every user record: what the last build made goes, its submenu too.
    for (int i = 0; i < 5; ++i)
        window.setUserProfile(QStringLiteral("Ann"), QStringLiteral("ann@example.com"));
    // An object given to deleteLater() lives on until its DeferredDelete event is delivered. The
    // loop above never returns to the event loop, so these events are delivered here; otherwise
    // menus already given up would still be counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // findChildren() searches the whole tree, so a submenu left over from any earlier build would
    // raise the count above 1.
    EXPECT_EQ(window.userMenu()->findChildren<QMenu *>().size(), 1);
    EXPECT_EQ(titles(), expected);
}

// Signing out cancels the uploads under way: only then does the user get a question, and saying
// no keeps the session.
TEST_F(LibraryTest, SigningOutAsksOnlyWhenUploadsWouldBeCancelled)
{
    auto signOuts
        = std::make_shared<librarytest::BusCollector>(QStringList{QStringLiteral("MSG_LOG_OUT")});
    QVMessageManager::sharedManager().addMessageListener(signOuts);
    MainViewController window;
    QStringList asked;
    // The index of the button the question returns: 0 is "Sign Out" and 1 is "Cancel", following
    // the order of the button list. The hook captures it by reference, so a later assignment
    // changes the next answer.
    int answer = 1;
    MainViewController::Hooks hooks;
    // Takes the place of the message box: it records the message and buttons as one string and
    // answers at once, so no dialog has to be clicked.
    hooks.runAlert = [&](const QString &message, const QString &, const QStringList &buttons) {
        asked << message + QStringLiteral(": ") + buttons.join(QLatin1Char('/'));
        return answer;
    };
    window.setHooks(hooks);
    // Expects the total number of sign-out messages so far, not the number caused by this call,
    // because the collector keeps counting through the test.
    const auto signOut = [&](int expected) {
        window.appMenuHandler(QStringLiteral("Sign Out"));
        return qvtest::waitUntil(
            [&] { return signOuts->count(QStringLiteral("MSG_LOG_OUT")) == expected; });
    };

    // A failed upload is kept among the failed uploads: nothing is lost, nothing is asked.
    auto failed = std::make_shared<NoRoad>(QStringLiteral("F1"));
    failed->state = 32;
    failed->failed = true;
    window.addUploadRow(failed);
    ASSERT_TRUE(signOut(1));
    EXPECT_TRUE(asked.isEmpty());

    window.addUploadRow(std::make_shared<NoRoad>(QStringLiteral("U1")));
    ASSERT_TRUE(window.hasActiveUploads());
    window.appMenuHandler(QStringLiteral("Sign Out"));
    // That no message comes can only be shown by giving it time to arrive. The signOut helper is
    // not used here, since it waits for a count to be reached.
    qvtest::spin(50);
    EXPECT_EQ(signOuts->count(QStringLiteral("MSG_LOG_OUT")), 1);
    // The comparison with a one-entry list also proves that the failed upload before raised no
    // question and that this one was asked once.
    EXPECT_EQ(asked, QStringList{QStringLiteral("Sign out while uploading?: Sign Out/Cancel")});
    answer = 0;
    // 2 = the sign-out with the failed upload plus this one. The refused attempt in between added
    // nothing.
    EXPECT_TRUE(signOut(2));
    QVMessageManager::sharedManager().removeMessageListener(
        signOuts, QStringList{QStringLiteral("MSG_LOG_OUT")});
}

// The question before a sign-out that would cancel uploads is asked beside everything else: the
// menu's call returns with the box on screen (a capture or a command handed over meanwhile is
// not held in a loop under it), and only the box's "Sign Out" signs out.
TEST_F(LibraryTest, SignOutQuestionLeavesTheProgramRunning)
{
    auto signOuts
        = std::make_shared<librarytest::BusCollector>(QStringList{QStringLiteral("MSG_LOG_OUT")});
    QVMessageManager::sharedManager().addMessageListener(signOuts);
    MainViewController window;
    // The question is recognised by being visible, and a child dialog can be on screen in the
    // usual way only if its window is.
    window.show();
    window.addUploadRow(std::make_shared<NoRoad>(QStringLiteral("U1")));
    ASSERT_TRUE(window.hasActiveUploads());
    // Looks for the question by text and visibility. A box that has been answered may exist for a
    // while before it is deleted, and the visibility test keeps it from being taken for the open
    // one.
    const auto openQuestion = [&]() -> QMessageBox * {
        for (auto *box : window.findChildren<QMessageBox *>())
            if (box->isVisible() && box->text() == QLatin1String("Sign out while uploading?"))
                return box;
        return nullptr;
    };
    // Compares the button's full text, so a label that gained a mnemonic "&" would no longer be
    // found and the result would be null.
    const auto button = [](QMessageBox *box, const QString &text) -> QAbstractButton * {
        for (QAbstractButton *b : box->buttons())
            if (b->text() == text)
                return b;
        return nullptr;
    };

    // A box run in a loop of its own would still be open when this fires: it is closed here so
    // that the menu's call comes back and the test can say so.
    bool returned = false;
    bool heldInALoop = false;
    // In the expected case the menu's call returns long before the 200 ms are over, and the timer
    // fires during the spin(300) further down, where it finds the flag set and leaves. If the call
    // were still waiting, the timer would run inside that loop, note it and dismiss the box so the
    // test can go on to fail with a message.
    QTimer::singleShot(200, &window, [&] {
        if (returned)
            return;
        heldInALoop = true;
        if (QMessageBox *box = openQuestion())
            box->reject();
    });
    window.appMenuHandler(QStringLiteral("Sign Out"));
    returned = true;
    EXPECT_FALSE(heldInALoop) << "the question held the program in a loop until it was answered";
    QMessageBox *asked = openQuestion();
    ASSERT_NE(asked, nullptr);
    // Window modal blocks input to the list window alone; application modal would block the
    // program's other windows too.
    EXPECT_EQ(asked->windowModality(), Qt::WindowModal)
        << "the question blocks more than its window";
    // Long enough for the timer above to have fired, and it shows that an unanswered question
    // signs nobody out.
    qvtest::spin(300);
    EXPECT_EQ(signOuts->count(QStringLiteral("MSG_LOG_OUT")), 0);

    // Cancel keeps the session; asked again, "Sign Out" signs out.
    button(asked, QStringLiteral("Cancel"))->click();
    ASSERT_TRUE(qvtest::waitUntil([&] { return openQuestion() == nullptr; }));
    qvtest::spin(100);
    EXPECT_EQ(signOuts->count(QStringLiteral("MSG_LOG_OUT")), 0);
    window.appMenuHandler(QStringLiteral("Sign Out"));
    // Looked up again because the second question may be a different box; the earlier pointer must
    // not be used after its box was closed.
    asked = openQuestion();
    ASSERT_NE(asked, nullptr);
    button(asked, QStringLiteral("Sign Out"))->click();
    EXPECT_TRUE(
        qvtest::waitUntil([&] { return signOuts->count(QStringLiteral("MSG_LOG_OUT")) == 1; }));
    QVMessageManager::sharedManager().removeMessageListener(
        signOuts, QStringList{QStringLiteral("MSG_LOG_OUT")});
}

// The list window as a user sees it, signed in with items of every kind: no text drawn in a
// character the fonts cannot show, no image name the catalogue lacks, with and without the hover
// bars. QV_LIST_SCREENSHOT=<file.png> saves the picture (docs/images/list-window.png).
TEST_F(LibraryTest, ListWindowShowsOnlyShowableTextAndCatalogueImages)
{
    using Spec = qvstandin::LibraryStandin::ItemSpec;
    const auto add = [&](const QString &name, const QString &ext, QJsonObject extra,
                         bool favorite = false, const QString &type = QStringLiteral("file")) {
        Spec spec;
        spec.name = name;
        spec.ext = ext;
        spec.type = type;
        spec.favorite = favorite;
        spec.extra = std::move(extra);
        if (ext == QLatin1String("png") || ext == QLatin1String("mp4"))
            spec.thumbSize = QSize(320, 200);
        library->addItem(spec);
    };
    add(QStringLiteral("Design review"), QStringLiteral("mp4"),
        {{QStringLiteral("duration"), QStringLiteral("2:41")}});
    add(QStringLiteral("Launch assets"), QString(), {}, false, QStringLiteral("folder"));
    add(QStringLiteral("Roadmap draft"), QStringLiteral("pdf"),
        {{QStringLiteral("states"), QJsonArray{QStringLiteral("self-destruct")}}});
    add(QStringLiteral("Contract"), QStringLiteral("docx"),
        {{QStringLiteral("states"), QJsonArray{QStringLiteral("locked")}}});
    add(QStringLiteral("Team photo"), QStringLiteral("png"), {}, true);

    // The record of missing names is kept outside the window, so names noted by earlier tests are
    // dropped before this window paints anything.
    qv::images::clearMissingNames();
    MainViewController window;
    auto failed = std::make_shared<NoRoad>(QStringLiteral("Upload that failed"));
    failed->failed = true;
    window.addUploadRow(failed);
    window.addUploadRow(std::make_shared<NoRoad>(QStringLiteral("Screen recording")));
    window.loadLists();
    window.resize(400, 560);
    window.show();
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return window.list(Dashboard::personal).items().size() == 5; }));
    qvtest::spin(300); // thumbnails arrive

    EXPECT_TRUE(qvtest::unshowableTexts(&window).isEmpty())
        << qvtest::unshowableTexts(&window).join(QLatin1Char('|')).toStdString();
    // Goes over all rows, the two uploads as well as the five items, because what the hover bar
    // offers may differ by row. The grab forces a paint in the hovered state, so image names used
    // just there also reach the record of missing names.
    for (int row = 0; row < int(window.items().size()); ++row) {
        window.tableView()->setHoveredRow(row);
        EXPECT_TRUE(qvtest::unshowableTexts(window.tableView()).isEmpty()) << row;
        window.tableView()->viewport()->grab();
    }
    // No row is hovered for the final picture. The missing names are read after this last paint,
    // so they cover both states.
    window.tableView()->setHoveredRow(-1);
    const QImage shot = window.grab().toImage();
    EXPECT_TRUE(qv::images::missingNames().isEmpty())
        << qv::images::missingNames().join(QLatin1Char(' ')).toStdString();
    // Without the variable nothing is written, so an ordinary run leaves no file behind.
    if (const QString path = qEnvironmentVariable("QV_LIST_SCREENSHOT"); !path.isEmpty()) {
        EXPECT_TRUE(shot.save(path));
    }
}
