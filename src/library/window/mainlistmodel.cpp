/*
 * Holds the rows the main list shows and answers Qt's view calls from them. The controller hands
 * over a whole new list through setRows(), which resets the model, and calls rowChanged() to
 * repaint a single row. flags() decides what can be dragged, while the drag data is built by the
 * dragData callback.
 */
#include "library/window/mainlistmodel.h"

#include <QMimeData>

MainListModel::MainListModel(QObject *parent)
    : QAbstractListModel(parent)
{ }

void MainListModel::setRows(const QList<MainRow> &rows)
{
    // A reset makes views drop their indexes and selection, so nothing that must survive may rely
    // on a row number.
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

const MainRow *MainListModel::rowAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return nullptr;
    // The pointer leads into m_rows and is good only until the next setRows().
    return &m_rows.at(row);
}

int MainListModel::rowOfItem(const QString &code) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        const auto &r = m_rows.at(i);
        // An item without a code matches nothing, since an empty optional differs from any string.
        if (r.kind == MainRow::Kind::item && r.item->code() == code)
            return i;
    }
    return -1;
}

int MainListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant MainListModel::data(const QModelIndex &index, int role) const
{
    const MainRow *r = rowAt(index.row());
    if (!r)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        if (r->kind == MainRow::Kind::item)
            return r->item->nameWithExt();
        if (r->kind == MainRow::Kind::upload)
            return r->upload->nameWithExt();
        return QStringLiteral("Loader");
    case KindRole:
        return int(r->kind);
    case CodeRole:
        if (r->kind == MainRow::Kind::item)
            return r->item->code().value_or(QString());
        if (r->kind == MainRow::Kind::upload)
            return r->upload->code().value_or(QString());
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags MainListModel::flags(const QModelIndex &index) const
{
    const MainRow *r = rowAt(index.row());
    if (!r)
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Name and code are required here because the controller's dragData() returns null without
    // them.
    if (r->kind == MainRow::Kind::item && r->item->type() == ItemType::file && r->item->name()
        && r->item->code())
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList MainListModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list"), QStringLiteral("text/plain"),
            QStringLiteral("text/html")};
}

QMimeData *MainListModel::mimeData(const QModelIndexList &indexes) const
{
    if (indexes.isEmpty() || !dragData)
        return nullptr;
    // Only the first index counts; a drag carries one row.
    const MainRow *r = rowAt(indexes.first().row());
    if (!r)
        return nullptr;
    return dragData(*r);
}

void MainListModel::rowChanged(int row)
{
    // Lets callers pass on the -1 of rowOfItem() unchecked.
    if (row < 0 || row >= m_rows.size())
        return;
    const QModelIndex i = index(row);
    Q_EMIT dataChanged(i, i);
}
