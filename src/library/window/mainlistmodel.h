#pragma once

// The rows of the main list: upload rows, library items and the loader row, as one Qt list
// model. The controller recomposes the whole list at each change.

#include "library/itemviewmodel.h"
#include "library/window/uploadrow.h"

#include <QAbstractListModel>
#include <QList>

struct MainRow
{
    enum class Kind { upload, item, loader };
    Kind kind = Kind::loader;
    UploadRowModelPtr upload;
    ItemViewModelPtr item;

    static MainRow uploadRow(UploadRowModelPtr row) { return {Kind::upload, std::move(row), {}}; }
    static MainRow itemRow(ItemViewModelPtr row) { return {Kind::item, {}, std::move(row)}; }
    static MainRow loaderRow() { return {Kind::loader, {}, {}}; }
};

class MainListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role { KindRole = Qt::UserRole + 1, CodeRole };

    explicit MainListModel(QObject *parent = nullptr);

    void setRows(const QList<MainRow> &rows);
    const QList<MainRow> &rows() const { return m_rows; }
    const MainRow *rowAt(int row) const;
    // The row that shows the library item with that code, or -1.
    int rowOfItem(const QString &code) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QStringList mimeTypes() const override;
    // Only library files can be dragged; the drag names its items by code.
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

    // Builds the drag data of one row (null when it cannot be dragged); see MainViewController.
    std::function<QMimeData *(const MainRow &)> dragData;

    // Repaints one row (a row's content changed).
    void rowChanged(int row);

private:
    QList<MainRow> m_rows;
};
