#pragma once

// The part of a queued upload item both upload roads fill in alike.

#include "upload/qvuploaditem.h"

#include <QFileInfo>
#include <QStringList>

// Fills in a queued item of either road (QVListItem or ListItem) from its files: the file tree
// (one path, or a root over several) and the upload type it gives, state 16 with no progress,
// the upload action, the replaced item's code and the parent folder (both only for one path),
// and the name, type and extension of the first file. Returns the tree. `files` is not empty.
template<typename Item>
QVUploadItemPtr fillQueuedItem(Item &item, const QStringList &files, qint64 action,
                               const QString &code, const QString &parent)
{
    QVUploadItemPtr tree;
    const bool single = files.size() < 2;
    if (single) {
        tree = QVUploadItem::initWithPath(files.first());
        item.setUploadType(tree->isDir ? 3 : 1);
    } else {
        tree = QVUploadItem::initWithPaths(files);
        item.setUploadType(QVUploadItem::getTypesFor(files));
    }
    item.setProgress(0);
    item.setFiles(files);
    item.setState(16);
    item.setUploadAction(action);
    item.setUploadItem(tree);
    if (single && !code.isEmpty()) {
        item.setIsItemForReplaceUpload(true);
        item.setCode(code);
    }
    if (single && !parent.isEmpty())
        item.setParent(parent);
    const QString fileName = QFileInfo(files.first()).fileName();
    if (tree->isDir) {
        item.setType(2);
        item.setName(fileName);
    } else {
        item.setType(1);
        const QString ext = QVUploadItem::pathExtension(fileName);
        item.setName(ext.isEmpty() ? fileName : fileName.left(fileName.size() - ext.size() - 1));
        item.setFileExt(QVUploadItem::pathExtension(tree->path));
    }
    return tree;
}
