/*
 * Builds the tree of dropped paths from disk and answers questions about it by walking it
 * recursively. A node owns its children, while the link to the parent is weak, so a tree is freed
 * with its last outside owner. The walks treat a null node as an empty tree.
 */
#include "upload/qvuploaditem.h"

#include <QDir>
#include <QFileInfo>

QVUploadItemPtr QVUploadItem::initWithPath(const QString &path)
{
    auto item = std::make_shared<QVUploadItem>();
    poppulateItem(item, path);
    return item;
}

QVUploadItemPtr QVUploadItem::initWithPaths(const QStringList &paths)
{
    auto root = std::make_shared<QVUploadItem>();
    root->isDir = true;
    for (const QString &p : paths) {
        auto child = std::make_shared<QVUploadItem>();
        poppulateItem(child, p);
        child->parent = root;
        root->children.push_back(child);
    }
    return root;
}

QString QVUploadItem::itemID() const
{
    std::lock_guard lock(m_mutex);
    return m_itemID;
}

void QVUploadItem::setItemID(const QString &itemID)
{
    std::lock_guard lock(m_mutex);
    m_itemID = itemID;
}

void QVUploadItem::poppulateItem(const QVUploadItemPtr &item, const QString &path)
{
    item->path = path;
    const QFileInfo info(path);
    // A path that is missing, is a file or is itself a link stays a node with isDir false, so
    // getAllFilesIn returns it as a file.
    if (!info.exists() || !info.isDir() || info.isSymLink())
        return;
    item->isDir = true;
    const QDir dir(path);
    const QFileInfoList entries
        = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        // Links to folders are left out: following them could loop for ever.
        if (entry.isSymLink() && entry.isDir())
            continue;
        auto child = std::make_shared<QVUploadItem>();
        child->parent = item;
        child->path = entry.absoluteFilePath();
        item->children.push_back(child);
        if (entry.isDir()) {
            child->isDir = true;
            poppulateItem(child, child->path);
        }
    }
}

std::vector<QVUploadItemPtr> QVUploadItem::getAllFilesIn(const QVUploadItemPtr &item)
{
    std::vector<QVUploadItemPtr> out;
    if (!item)
        return out;
    if (!item->isDir) {
        out.push_back(item);
        return out;
    }
    for (const auto &child : item->children) {
        if (child->isDir) {
            const auto sub = getAllFilesIn(child);
            out.insert(out.end(), sub.begin(), sub.end());
        } else {
            out.push_back(child);
        }
    }
    return out;
}

bool QVUploadItem::isAllItemIDGenerated(const QVUploadItemPtr &item)
{
    if (!item)
        return true;
    // The root of several paths never gets a code, so testing it like a folder would keep the
    // answer false for good.
    if (item->isDir && !item->isVirtualRoot() && item->itemID().isEmpty())
        return false;
    for (const auto &child : item->children) {
        if (!isAllItemIDGenerated(child))
            return false;
    }
    return true;
}

QVUploadItemPtr QVUploadItem::getRoot(const QVUploadItemPtr &item)
{
    QVUploadItemPtr node = item;
    while (node) {
        auto up = node->parent.lock();
        if (!up)
            break;
        node = up;
    }
    return node;
}

QString QVUploadItem::pathExtension(const QString &fileName)
{
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    // Covers both -1 (no dot) and 0 (leading dot): ".profile" gives nothing, "a.tar.gz" gives "gz"
    // and "name." gives an empty text.
    if (dot <= 0)
        return {};
    return fileName.mid(dot + 1);
}

QString QVUploadItem::getFileExtsIn(const QVUploadItemPtr &item)
{
    if (!item)
        return {};
    if (!item->isDir)
        return pathExtension(getFileNameIn(item));
    QString joined;
    // Each file puts a comma before its extension. "a.txt" and "b" give ",txt,", and cutting the
    // first comma leaves "txt,"; a single file without an extension gives just ",", which is
    // cleared.
    for (const auto &file : getAllFilesIn(item))
        joined = joined + QLatin1Char(',') + pathExtension(getFileNameIn(file));
    if (joined.size() > 1)
        joined.remove(0, 1);
    else
        joined.clear();
    return joined;
}

QString QVUploadItem::getFileNameIn(const QVUploadItemPtr &item)
{
    if (!item || item->path.isEmpty())
        return {};
    return QFileInfo(item->path).fileName();
}

int QVUploadItem::getTypesFor(const QStringList &paths)
{
    bool anyFolder = false;
    for (const QString &p : paths) {
        const QFileInfo info(p);
        if (!info.exists())
            continue;
        if (info.isDir())
            anyFolder = true;
        else
            return 2;
    }
    return anyFolder ? 3 : 0;
}
