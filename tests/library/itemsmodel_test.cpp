#include "library/itemsviewmodel.h"
#include "library/syncmanager.h"
#include "librarytest.h"

#include <QJsonArray>

using librarytest::LibraryTest;

namespace {

// The -1 values mean that no update has come yet, which keeps that case apart from a real size or
// total of 0.
struct Updates
{
    int calls = 0;
    qsizetype lastSize = -1;
    qint64 totalSeen = -1; // the list's total as the observer is told
};

// Reads the total inside the callback, so a list that updated its total only after telling its
// observers would be caught. The callback keeps references, so the Updates object must live as
// long as the list can still report.
void watch(ItemsViewModel &list, Updates &updates)
{
    list.itemsUpdated = [&updates, &list](const QList<ItemViewModelPtr> &items) {
        ++updates.calls;
        updates.lastSize = items.size();
        updates.totalSeen = list.total();
    };
}

} // namespace

TEST_F(LibraryTest, PagesOfTwentyWithTheServiceTotal)
{
    // With a limit of 20, 45 items make pages of 20, 20 and 5, so the first page's size and the
    // service's total differ and cannot be mixed up.
    library->addItems(45);
    ItemsViewModel list;
    list.setIsPersonal(true);
    Updates updates;
    watch(list, updates);
    int completions = 0;
    qsizetype pageSize = -1;
    qint64 pageTotal = -1;
    list.fetch(0, QStringLiteral("all"), 20,
               [&](const std::optional<QList<ItemViewModelPtr>> &rows, qint64 total) {
                   ++completions;
                   // A failed page comes without rows and is recorded as -1, so it cannot pass for
                   // an empty page.
                   pageSize = rows.has_value() ? rows.value().size() : -1;
                   pageTotal = total;
               });
    // A second fetch while the first runs is dropped and never completes.
    list.fetch(0, QStringLiteral("all"), 20, [&](auto, qint64) { ADD_FAILURE(); });
    // A search shares the same guard: it is dropped too while a page is loading, and its callback
    // must not run.
    list.search(QStringLiteral("Shot"), 20, [&](auto, qint64) { ADD_FAILURE(); });
    ASSERT_TRUE(qvtest::waitUntil([&] { return list.state() == ItemsViewModel::State::ready; }));
    // Gives a wrong second completion or update time to show up before the counts are checked.
    qvtest::spin(50);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(pageSize, 20);
    EXPECT_EQ(pageTotal, 45);
    EXPECT_EQ(updates.calls, 1);
    // Observers rebuild their rows (and the loader row) when told: the total is already there.
    EXPECT_EQ(updates.totalSeen, 45);
    EXPECT_EQ(list.total(), 45);
    // One request shows that the dropped fetch was never sent, rather than sent and then ignored.
    EXPECT_EQ(server.requestCount(QStringLiteral("/api/v3/items/list")), 1);
    const auto request = server.lastRequest(QStringLiteral("/api/v3/items/list"));
    EXPECT_EQ(request->formValue(QStringLiteral("role")), QStringLiteral("all"));
    EXPECT_EQ(request->formValue(QStringLiteral("sort_by")), QStringLiteral("modified"));
    EXPECT_EQ(request->formValue(QStringLiteral("sort_order")), QStringLiteral("desc"));
    EXPECT_EQ(request->formValue(QStringLiteral("limit")), QStringLiteral("20"));
    EXPECT_EQ(request->formValue(QStringLiteral("offset")), QStringLiteral("0"));
    EXPECT_EQ(list.items().first()->name(), QStringLiteral("Shot 1"));
    EXPECT_FALSE(list.items().first()->isSearchItem());

    // Offset 20 adds to the 20 rows already there. Index 20 is then the first row of the second
    // page, Shot 21.
    list.fetch(20, QStringLiteral("all"), 20);
    ASSERT_TRUE(qvtest::waitUntil([&] { return list.items().size() == 40; }));
    EXPECT_EQ(updates.lastSize, 40);
    EXPECT_EQ(list.items().at(20)->name(), QStringLiteral("Shot 21"));
    // The fixture ends a bar text with + when it is shown and - when it is hidden, so both halves
    // of the message's life are checked.
    EXPECT_TRUE(barMessages().contains(QStringLiteral("Fetching Items\u2026 +")));
    EXPECT_TRUE(barMessages().contains(QStringLiteral("Fetching Items\u2026 -")));

    // Offset 0 empties the list silently; the next update carries the new page.
    const int before = updates.calls;
    list.fetch(0, QStringLiteral("all"), 20);
    // Checked right after the call, before the answer is waited for: an update at this point could
    // only announce the emptied list.
    EXPECT_EQ(updates.calls, before);
    ASSERT_TRUE(qvtest::waitUntil([&] { return updates.calls == before + 1; }));
    EXPECT_EQ(updates.lastSize, 20);
}

TEST_F(LibraryTest, RolesAndAFailedPage)
{
    // Two items, and each of the two roles must pick out exactly one of them: the favourite by its
    // flag, the team upload by its parent.
    qvstandin::LibraryStandin::ItemSpec fav;
    fav.name = QStringLiteral("Fav");
    fav.favorite = true;
    library->addItem(fav);
    qvstandin::LibraryStandin::ItemSpec team;
    team.name = QStringLiteral("Team");
    team.parent = QStringLiteral("team");
    library->addItem(team);

    ItemsViewModel favorites;
    favorites.fetch(0, QStringLiteral("favorites"), 20);
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return favorites.state() == ItemsViewModel::State::ready; }));
    ASSERT_EQ(favorites.items().size(), 1);
    EXPECT_EQ(favorites.items().first()->name(), QStringLiteral("Fav"));

    ItemsViewModel teamList;
    teamList.fetch(0, QStringLiteral("team_uploads"), 20);
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return teamList.state() == ItemsViewModel::State::ready; }));
    ASSERT_EQ(teamList.items().size(), 1);

    // A failed page keeps the rows, sets the total to 0 and still reports the list.
    Updates updates;
    // Watching starts after the first good page, so the single update counted below belongs to the
    // failed one.
    watch(teamList, updates);
    server.fail(qvstandin::Failure::answer(QStringLiteral("/api/v3/items/list"), 500));
    std::optional<qint64> total;
    // Offset 1 follows the one row already listed. Offset 0 would empty the list first, and then
    // it could not show that the row survives.
    teamList.fetch(1, QStringLiteral("team_uploads"), 20, [&](auto rows, qint64 t) {
        EXPECT_FALSE(rows);
        total = t;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return total.has_value(); }));
    EXPECT_EQ(*total, 0);
    EXPECT_EQ(teamList.total(), 0);
    EXPECT_EQ(teamList.items().size(), 1);
    EXPECT_EQ(updates.calls, 1);
}

TEST_F(LibraryTest, SearchMarksRowsAndEncodesTheQuery)
{
    // The name holds characters with a meaning in form data. Sent raw, the & would end the query
    // at a, and the server would not read back the full text.
    qvstandin::LibraryStandin::ItemSpec spec;
    spec.name = QStringLiteral("a&b=c #1");
    library->addItem(spec);
    library->addItems(3);
    ItemsViewModel list;
    list.search(QStringLiteral("a&b=c #"), 20);
    ASSERT_TRUE(qvtest::waitUntil([&] { return list.state() == ItemsViewModel::State::ready; }));
    // The three extra items do not match the query, so a search that returned everything would
    // give 4 rows here.
    ASSERT_EQ(list.items().size(), 1);
    EXPECT_TRUE(list.items().first()->isSearchItem());
    EXPECT_EQ(list.total(), 1);
    const auto request = server.lastRequest(QStringLiteral("/api/v3/search"));
    EXPECT_EQ(request->formValue(QStringLiteral("query")), QStringLiteral("a&b=c #"));
    EXPECT_EQ(request->formValue(QStringLiteral("limit")), QStringLiteral("20"));
    EXPECT_TRUE(barMessages().contains(QStringLiteral("Searching\u2026 -")));
}

TEST_F(LibraryTest, InsertAddRefreshAndRemoveSingleItems)
{
    const auto items = library->addItems(3);
    ItemsViewModel list;
    list.fetch(0, QStringLiteral("all"), 20);
    ASSERT_TRUE(qvtest::waitUntil([&] { return list.items().size() == 3; }));

    // Between two rows: before the first older one.
    const double mid = items.at(1).value("modified_date").toDouble() + 1;
    // Rows run from newest to oldest. This one is a second newer than the second row, so that is
    // the first older one and index 1 is the place.
    auto between = ItemViewModel::create(
        ItemModel::fromDictionary({{"code", "MID"}, {"name", "mid"}, {"modified_date", mid}}),
        false);
    list.insert(between, false);
    EXPECT_EQ(list.items().indexOf(between), 1);
    // Older than every row: the top.
    auto old = ItemViewModel::create(
        ItemModel::fromDictionary({{"code", "OLD"}, {"name", "old"}, {"modified_date", 1.0}}),
        false);
    // No listed row is older than this date, so no position is found and the row goes to index 0,
    // not to the end.
    list.insert(old, false);
    EXPECT_EQ(list.items().first(), old);
    // The two made-up rows are taken out again, so the size checks below start from the three
    // service rows.
    list.remove(old);
    list.remove(between);

    // addItem of a listed code refreshes that row in place.
    const QString code = items.first().value("code").toString();
    // The record is changed and put back under its own code, so the next request for this one item
    // answers with the new name.
    QJsonObject changed = *server.itemWithCode(code);
    changed.insert(QStringLiteral("name"), QStringLiteral("Renamed"));
    server.addItem(changed);
    list.addItem(code, ItemType::file, true);
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return list.items().first()->name() == QStringLiteral("Renamed"); }));
    EXPECT_EQ(list.items().size(), 3);
    // The other type is another item: fetched and inserted.
    list.addItem(code, ItemType::folder, true);
    ASSERT_TRUE(qvtest::waitUntil([&] { return list.items().size() == 4; }));
    const auto request = server.lastRequest(QStringLiteral("/api/v3/items/item"));
    EXPECT_EQ(request->formValue(QStringLiteral("type")), QStringLiteral("folder"));

    // removeItem deletes the cache entry and lowers the total (below 0 if need be).
    const auto row = list.find(code, ItemType::file);
    const QString cached = qvtest::writeFile(
        QVSyncManager::entryPath(*row->name(), code, row->fileExtension()), "x");
    // Both counts are read before the removal, so the checks below hold whatever the earlier
    // inserts did to the total.
    const qint64 total = list.total();
    const qsizetype rows = list.items().size();
    list.removeItem(code, ItemType::file);
    EXPECT_FALSE(QFileInfo::exists(cached));
    EXPECT_EQ(list.total(), total - 1);
    EXPECT_EQ(list.items().size(), rows - 1);
    // Three rows are left, so the guard makes the last three rounds do nothing. Each removal
    // lowers the total with no stop at 0.
    for (int i = 0; i < 6; ++i)
        if (!list.items().isEmpty())
            list.remove(list.items().first());
    EXPECT_LT(list.total(), 0);
}

TEST_F(LibraryTest, AddedImagesArePrefetchedWhenTheWorkspaceAllows)
{
    // The provider is shared by the whole program, so the test sets it back at the end to keep
    // later tests from seeing this workspace.
    Library::setWorkspaceProvider([] {
        return std::optional<LibraryWorkspace>(
            LibraryWorkspace{QStringLiteral("W1"), QString(), true});
    });
    const auto item = library->addItem({});
    const QString code = item.value("code").toString();
    ItemsViewModel list;
    list.addItem(code, ItemType::file, true);
    // Nothing here asks for a download, so the cache entry comes from adding the item. This is an
    // EXPECT so that the provider is still reset below when the wait fails.
    EXPECT_TRUE(qvtest::waitUntil(
        [&] {
            return QVSyncManager::shared()
                .cachePath(QStringLiteral("Item"), code, QStringLiteral("png"))
                .has_value();
        },
        10000));
    Library::setWorkspaceProvider({});
}
