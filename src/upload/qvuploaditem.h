#pragma once

// The older road's tree of the paths a user dropped or picked: folders with their contents, read
// from disk once when the upload is set up and marked with the web service's folder codes as the
// folders are created. Nodes are built on one thread before the upload starts; afterwards only
// itemID changes (under the node's lock).

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

class QVUploadItem;
using QVUploadItemPtr = std::shared_ptr<QVUploadItem>;

class QVUploadItem : public std::enable_shared_from_this<QVUploadItem>
{
public:
    QVUploadItem() = default;

    // A node filled from the path.
    static QVUploadItemPtr initWithPath(const QString &path);
    // A root that stands for no path (folder, no path) with one child per given path.
    static QVUploadItemPtr initWithPaths(const QStringList &paths);

    bool isDir = false;
    bool isRecording = false;
    std::weak_ptr<QVUploadItem> parent;
    // Empty for a file and for an empty folder.
    std::vector<QVUploadItemPtr> children;
    QString path; // empty for the root of several paths

    QString itemID() const;
    void setItemID(const QString &itemID);

    // A folder node that stands for no path on disk (the root of several paths). The web service
    // gets no folder for it: its contents go where a top folder's would.
    bool isVirtualRoot() const { return isDir && path.isEmpty(); }

    // ---- Class operations ----------------------------------------------------------------
    // Fills a node from a path. Entries are listed by name, hidden ones skipped; links to
    // folders are not followed (a link cycle would never end).
    static void poppulateItem(const QVUploadItemPtr &item, const QString &path);
    // Every file node at and under the node, depth first in listing order; empty for none.
    static std::vector<QVUploadItemPtr> getAllFilesIn(const QVUploadItemPtr &item);
    static std::vector<QVUploadItemPtr> getFilesIn(const QVUploadItemPtr &item)
    {
        return getAllFilesIn(item);
    }
    // True when every folder node at and under the node has a code (a root of several paths
    // needs none).
    static bool isAllItemIDGenerated(const QVUploadItemPtr &item);
    static QVUploadItemPtr getRoot(const QVUploadItemPtr &item);
    // A folder: the extensions of all its files joined with ","; a file: its extension.
    static QString getFileExtsIn(const QVUploadItemPtr &item);
    static QString getFileNameIn(const QVUploadItemPtr &item);
    // 2 when any path is an existing file, else 3 when any is an existing folder, else 0.
    static int getTypesFor(const QStringList &paths);

    // The extension of a file name as the web service expects it: the text after the last ".",
    // empty for a name without one or a name whose only "." leads it.
    static QString pathExtension(const QString &fileName);

private:
    mutable std::mutex m_mutex;
    QString m_itemID;
};

Q_DECLARE_METATYPE(QVUploadItemPtr)
