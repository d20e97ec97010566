#pragma once

// ItemsViewModel: the rows of one dashboard, loaded page by page from "/items/list" (or one page
// of "/search"), with the total the web service reports in "x-total-items". Every change of the
// row list is reported through `itemsUpdated` with the whole new list.
//
// All state (the rows, the total, the request state) lives on the main thread: requests start
// there and their answers are applied there, so the list never changes under the window.

#include "library/itemviewmodel.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class ItemsViewModel : public QObject
{
    Q_OBJECT

public:
    enum class State { none = 0, fetching = 1, ready = 2 };
    using Completion = std::function<void(std::optional<QList<ItemViewModelPtr>>, qint64 total)>;

    explicit ItemsViewModel(QObject *parent = nullptr);
    ~ItemsViewModel() override;

    State state() const { return m_state; }
    qint64 total() const { return m_total; }
    const QList<ItemViewModelPtr> &items() const { return m_items; }
    bool isPersonal() const { return m_isPersonal; }
    void setIsPersonal(bool value) { m_isPersonal = value; }

    // Called after every change of the row list, with the whole new list.
    std::function<void(const QList<ItemViewModelPtr> &)> itemsUpdated;

    // One page of a role ("all", "shared", "team_uploads", "favorites"); dropped (completion
    // never called) while a request runs. Offset 0 clears the list without telling anyone.
    void fetch(qint64 offset, const QString &role, qint64 limit, Completion completion = {});
    // Replaces the rows with the first page of results of a search.
    void search(const QString &query, std::optional<qint64> limit, Completion completion = {});

    void remove(const ItemViewModelPtr &row);
    void removeItem(const QString &code, ItemType type);
    void downloadItem(const QString &code, ItemType type);
    void insert(const ItemViewModelPtr &row, bool atTop);
    void addItem(const QString &code, ItemType type, bool atTop);
    void updateItem(const ItemViewModelPtr &row);
    // Clears the rows and the total (a workspace switch, a sign-out).
    void clear();

    ItemViewModelPtr find(const QString &code, ItemType type) const;
    ItemViewModelPtr find(const QString &code) const;

private:
    void setItems(const QList<ItemViewModelPtr> &items);
    void endRequest(const QString &message, bool isSearch, std::optional<ItemsModel> page,
                    const Completion &completion);

    State m_state = State::none;
    qint64 m_total = 0;
    QList<ItemViewModelPtr> m_items;
    bool m_isPersonal = false;
    // Answers of requests started before the last clear() are dropped.
    int m_generation = 0;
};
