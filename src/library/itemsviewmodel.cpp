/*
 * Keeps a dashboard's rows in step with the web service and publishes each new list through
 * itemsUpdated. Fetches and searches share one request state, so one runs at a time; their answers
 * hop to the main queue and end in endRequest(), which turns records into rows and appends them.
 * Single rows are added, refreshed or removed outside that state. A generation number, raised by
 * clear(), marks older list requests and additions as stale, so their answers leave the new list
 * alone.
 */
#include "library/itemsviewmodel.h"

#include "core/datahelper.h"
#include "core/log.h"
#include "library/libraryservices.h"
#include "library/syncmanager.h"
#include "platform/dispatch/dispatchqueue.h"
#include "web/apiclient.h"

#include <QPointer>
#include <QUrl>

ItemsViewModel::ItemsViewModel(QObject *parent)
    : QObject(parent)
{ }

ItemsViewModel::~ItemsViewModel() = default;

void ItemsViewModel::setItems(const QList<ItemViewModelPtr> &items)
{
    // The member is set before the callback, so an observer that reads items() sees the same list
    // it is handed.
    m_items = items;
    if (itemsUpdated)
        itemsUpdated(m_items);
}

void ItemsViewModel::clear()
{
    // Requests keep the number they started with: one started at 3 finds 4 on its return and is
    // dropped. Because the state goes back to none as well, a new fetch may start while the old
    // request is still under way.
    ++m_generation;
    m_state = State::none;
    m_total = 0;
    setItems({});
}

void ItemsViewModel::fetch(qint64 offset, const QString &role, qint64 limit, Completion completion)
{
    if (m_state == State::fetching)
        return;
    // endRequest() appends, so a first page must start from an empty list. Observers keep showing
    // the old rows until the answer is published.
    if (offset == 0)
        m_items.clear(); // silently
    const auto workspace = Library::currentWorkspace();
    m_state = State::fetching;
    const QString message = QStringLiteral("Fetching Items\u2026");
    Library::postBottombar(message, true);
    ItemsListParams params;
    params.role = role;
    params.sort_by = QStringLiteral("modified");
    params.sort_order = QStringLiteral("desc");
    params.limit = limit;
    params.offset = offset;
    if (workspace)
        params.workspace = workspace->id;
    QPointer<ItemsViewModel> self(this);
    const int generation = m_generation;
    APIClient::items(params,
                     [self, message, completion, generation](std::optional<ItemsModel> page,
                                                             std::optional<WebError> error) {
                         // An error discards any page that came with it, so the code below has a
                         // single sign of failure, the empty optional.
                         if (error)
                             page.reset();
                         // The view model is a main-thread object, so the guarded pointer and the
                         // generation are looked at there and not on the thread of the answer.
                         qv::DispatchQueue::main().async(
                             [self, message, completion, generation, page] {
                                 // A stale answer withdraws its message and touches nothing else:
                                 // the state may already belong to a newer request. Its completion
                                 // isn't called.
                                 if (self && self->m_generation != generation) {
                                     Library::postBottombar(message, false);
                                     return;
                                 }
                                 // When the view model has been destroyed, the completion still
                                 // runs, with no rows, so a waiting caller can end.
                                 if (!self) {
                                     Library::postBottombar(message, false);
                                     if (completion)
                                         completion(std::nullopt, 0);
                                     return;
                                 }
                                 self->endRequest(message, false, page, completion);
                             });
                     });
}

void ItemsViewModel::search(const QString &query, std::optional<qint64> limit,
                            Completion completion)
{
    if (m_state == State::fetching)
        return;
    m_state = State::fetching;
    // Emptied here so that the append in endRequest() leaves nothing but the search results.
    m_items.clear(); // silently
    const QString message = QStringLiteral("Searching\u2026");
    Library::postBottombar(message, true);
    SearchItemsParams params;
    params.query = query;
    params.limit = limit;
    params.workspaceId = DataHelper::workspaceId();
    QPointer<ItemsViewModel> self(this);
    const int generation = m_generation;
    APIClient::search(params,
                      [self, message, completion, generation](std::optional<ItemsModel> page,
                                                              std::optional<WebError> error) {
                          if (error)
                              page.reset();
                          qv::DispatchQueue::main().async(
                              [self, message, completion, generation, page] {
                                  // Same two cases as in fetch(): a stale answer is dropped
                                  // quietly, a destroyed view model still completes without rows.
                                  if (!self || self->m_generation != generation) {
                                      Library::postBottombar(message, false);
                                      if (!self && completion)
                                          completion(std::nullopt, 0);
                                      return;
                                  }
                                  self->endRequest(message, true, page, completion);
                              });
                      });
}

void ItemsViewModel::endRequest(const QString &message, bool isSearch,
                                std::optional<ItemsModel> page, const Completion &completion)
{
    Library::postBottombar(message, false);
    m_state = State::ready;
    // Stays empty after a failure but holds an empty list after a page without items, so the
    // completion can tell the two apart.
    std::optional<QList<ItemViewModelPtr>> rows;
    if (page) {
        rows = QList<ItemViewModelPtr>();
        for (const auto &record : page->items) {
            auto row = ItemViewModel::create(record, m_isPersonal);
            if (isSearch)
                row->setIsSearchItem(true);
            rows->append(row);
        }
    }
    // The total first: the rows' observers rebuild from it (the loader row) as they are told.
    m_total = page ? page->total.value_or(0) : 0;
    // With 50 rows held and a page of 50, observers get 100. A failed request adds none, yet the
    // list is still published and the total is 0.
    setItems(m_items + rows.value_or(QList<ItemViewModelPtr>()));
    if (completion)
        completion(rows, m_total);
}

void ItemsViewModel::remove(const ItemViewModelPtr &row)
{
    // A row not in the list returns before the total is lowered, so removing the same row twice
    // counts once.
    const auto index = m_items.indexOf(row);
    if (index < 0)
        return;
    --m_total;
    auto items = m_items;
    items.removeAt(index);
    setItems(items);
}

ItemViewModelPtr ItemsViewModel::find(const QString &code, ItemType type) const
{
    // A row without a code matches no text, since an empty optional never equals a string.
    for (const auto &row : m_items) {
        if (row->code() == code && row->type() == type)
            return row;
    }
    return nullptr;
}

ItemViewModelPtr ItemsViewModel::find(const QString &code) const
{
    // Without a type the first row in list order wins, should a file and a folder share a code.
    for (const auto &row : m_items) {
        if (row->code() == code)
            return row;
    }
    return nullptr;
}

void ItemsViewModel::removeItem(const QString &code, ItemType type)
{
    const auto row = find(code, type);
    if (!row)
        return;
    --m_total;
    // Unlike remove(), this also takes the item out of the sync manager, which needs both a name
    // and a code to address it.
    if (row->name() && row->code())
        QVSyncManager::shared().remove(*row->name(), *row->code(), row->fileExtension());
    auto items = m_items;
    items.removeAll(row);
    setItems(items);
}

void ItemsViewModel::downloadItem(const QString &code, ItemType type)
{
    const auto row = find(code, type);
    if (!row || !row->name() || !row->code())
        return;
    row->startDownload(true);
}

void ItemsViewModel::insert(const ItemViewModelPtr &row, bool atTop)
{
    qsizetype index = 0;
    if (!atTop) {
        // A missing date counts as 0, the oldest. With rows dated 300, 200 and 100, a new row of
        // 250 goes to index 1; one of 200 goes to index 2, below its equal, because the comparison
        // is strict.
        const double date = row->modifiedDate().value_or(0);
        index = -1;
        for (qsizetype i = 0; i < m_items.size(); ++i) {
            if (m_items.at(i)->modifiedDate().value_or(0) < date) {
                index = i;
                break;
            }
        }
        if (index < 0)
            index = 0; // older than every row: the top, as the list has always done
    }
    auto items = m_items;
    items.insert(index, row);
    setItems(items);
}

void ItemsViewModel::addItem(const QString &code, ItemType type, bool atTop)
{
    // An item already listed is refreshed in place, which prevents a second row for it.
    if (const auto row = find(code, type)) {
        updateItem(row);
        return;
    }
    Logger::log(QStringLiteral("xxx add call to item api with id:") + code
                    + QStringLiteral(", type: ") + itemTypeRaw(type),
                LogType::Verbose);
    QPointer<ItemsViewModel> self(this);
    const int generation = m_generation;
    APIClient::item(
        code, type,
        [self, atTop, generation](std::optional<ItemModel> record, std::optional<WebError> error) {
            if (error || !record)
                return;
            qv::DispatchQueue::main().async([self, atTop, generation, record] {
                if (!self || self->m_generation != generation)
                    return;
                // Created on the main thread, where setup() applies the record at once; the
                // download address, name and kind read below depend on that.
                auto row = ItemViewModel::create(*record, self->m_isPersonal);
                self->insert(row, atTop);
                const auto workspace = Library::currentWorkspace();
                // Caching needs a workspace that explicitly allows downloads; an absent permission
                // counts as a refusal.
                const bool allowed = workspace && workspace->downloadAllowed.value_or(false);
                const auto url = row->downloadURL();
                if (allowed && row->fileType() == FileType::image && url && QUrl(*url).isValid()
                    && row->code() && row->name())
                    QVSyncManager::shared().cacheWithUrl(*url, *row->name(), *row->code(),
                                                         row->fileExtension());
            });
        });
}

void ItemsViewModel::updateItem(const ItemViewModelPtr &row)
{
    if (!m_items.contains(row) || !row->code())
        return;
    Logger::log(QStringLiteral("xxx update call to item api with id:") + *row->code()
                    + QStringLiteral(", type: ") + itemTypeRaw(row->type()),
                LogType::Verbose);
    // The answer goes to the row, not the list, so there is no generation to compare. A row that
    // nobody holds any more is skipped, and a living one reports its changes through its own
    // signals without itemsUpdated.
    std::weak_ptr<ItemViewModel> weak = row;
    const bool personal = m_isPersonal;
    APIClient::item(
        *row->code(), row->type(),
        [weak, personal](std::optional<ItemModel> record, std::optional<WebError> error) {
            if (error || !record)
                return;
            qv::DispatchQueue::main().async([weak, personal, record] {
                if (auto r = weak.lock())
                    r->setup(*record, personal);
            });
        });
}
