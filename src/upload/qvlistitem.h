#pragma once

// The item record of the older upload road: one upload job (a file, a screenshot or a set of
// dropped paths) from the moment files arrive until the row leaves the upload list. It carries
// the job's state and progress, its options, its local sources and, once the web service made
// the item, the item's code, links and counters.
//
// The telling setters call the one delegate (the upload row) synchronously on the calling thread
// with the field's key. Fields are guarded by a lock so the manager's queue, the main queue and
// the request threads may read and write them; the delegate is always called outside it.

#include "core/messagebus.h"
#include "upload/qvuploaditem.h"

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

class QVListItem;
using QVListItemPtr = std::shared_ptr<QVListItem>;

class QVListItemDelegate
{
public:
    virtual ~QVListItemDelegate() = default;
    virtual void listItemValueDidChange(QVListItem &item, const QString &key, const QVariant &value)
    {
        Q_UNUSED(item);
        Q_UNUSED(key);
        Q_UNUSED(value);
    }
};

class QVListItem : public std::enable_shared_from_this<QVListItem>
{
public:
    QVListItem() = default;
    static QVListItemPtr create() { return std::make_shared<QVListItem>(); }

    // A new record with the same content (not telling anybody); see the .cpp for the fields.
    QVListItemPtr copy() const;

    // Fills the record from the web service's item data.
    void populateFromDict(const QVariantMap &data);

    // ---- Telling fields ------------------------------------------------------------------
    bool isFavorite() const;
    void setIsFavorite(bool value);
    int viewCount() const;
    void setViewCount(int value);
    int filesCount() const;
    void setFilesCount(int value);
    int state() const;
    void setState(int value);
    int progress() const;
    // Stored at most 100; the delegate is told the number given.
    void setProgress(int value);
    int currentFileBeingUploaded() const;
    // Stored at least 1; the delegate is told the number given.
    void setCurrentFileBeingUploaded(int value);
    QString code() const;
    void setCode(const QString &value);
    QString name() const;
    void setName(const QString &value);
    std::optional<QString> fileExt() const;
    void setFileExt(const std::optional<QString> &value);
    std::optional<QVariantList> thumbUrls() const;
    void setThumbUrls(const std::optional<QVariantList> &value);
    std::optional<QStringList> folderStates() const;
    // Stores a new list with the given elements (empty when none given).
    void setFolderStates(const std::optional<QStringList> &value);

    // ---- Silent fields ------------------------------------------------------------------
    bool isTeam() const;
    void setIsTeam(bool value);
    bool didUploadFail() const;
    void setDidUploadFail(bool value);
    bool isItemForReplaceUpload() const;
    void setIsItemForReplaceUpload(bool value);
    QString parent() const;
    void setParent(const QString &value);
    uint type() const;
    void setType(uint value);
    QString shareURL() const;
    void setShareURL(const QString &value);
    QString directURL() const;
    void setDirectURL(const QString &value);
    QString statsURL() const;
    void setStatsURL(const QString &value);
    QString analytics() const;
    void setAnalytics(const QString &value);
    std::optional<QString> downloadURL() const;
    void setDownloadURL(const std::optional<QString> &value);
    QString versionsURL() const;
    void setVersionsURL(const QString &value);
    QString createdDate() const;
    void setCreatedDate(const QString &value);
    double modifiedDate() const;
    void setModifiedDate(double value);
    QString ownerName() const;
    void setOwnerName(const QString &value);
    std::optional<QString> fileType() const;
    void setFileType(const std::optional<QString> &value);
    std::optional<QStringList> files() const;
    void setFiles(const std::optional<QStringList> &value);
    qint64 uploadAction() const;
    void setUploadAction(qint64 value);
    qint64 uploadType() const;
    void setUploadType(qint64 value);
    QList<QVMessagePtr> postUploadMsgs() const;
    void setPostUploadMsgs(const QList<QVMessagePtr> &value);
    void addPostUploadMsg(const QVMessagePtr &message);
    void removePostUploadMsg(const QVMessagePtr &message);
    QVUploadItemPtr uploadItem() const;
    void setUploadItem(const QVUploadItemPtr &value);
    std::optional<QString> uploadRole() const;
    void setUploadRole(const std::optional<QString> &value);
    std::optional<QVariantMap> dictionary() const;
    void setDictionary(const std::optional<QVariantMap> &value);

    std::shared_ptr<QVListItemDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<QVListItemDelegate> &delegate);

    // ---- Derived values -----------------------------------------------------------------
    // "folder" when the type is 2, else "file".
    QString typeDesc() const;
    // name + "." + fileExt when the extension is not empty, else name.
    QString fullName() const;

    // ---- Row protocol -------------------------------------------------------------------
    int progressV() const { return progress(); }
    void setProgressV(int v) { setProgress(v); }
    // Stored unchecked: the older road keeps any number.
    int stateV() const { return state(); }
    void setStateV(int v) { setState(v); }
    int filesCountV() const { return filesCount(); }
    void setFilesCountV(int v) { setFilesCount(v); }
    int currentFileBeingUploadedV() const { return currentFileBeingUploaded(); }
    void setCurrentFileBeingUploadedV(int v) { setCurrentFileBeingUploaded(v); }
    bool didFail() const { return didUploadFail(); }
    bool isRecording() const { return false; }
    std::optional<QVariantMap> dictionaryV() const { return dictionary(); }
    void setDictionaryV(const std::optional<QVariantMap> &v)
    {
        populateFromDict(v.value_or(QVariantMap()));
    }

private:
    void tell(const QString &key, const QVariant &value);

    mutable std::mutex m_mutex;
    std::weak_ptr<QVListItemDelegate> m_delegate;
    bool m_isFavorite = false;
    bool m_isTeam = false;
    bool m_didUploadFail = false;
    bool m_isItemForReplaceUpload = false;
    int m_viewCount = 0;
    int m_filesCount = 0;
    int m_state = 0;
    int m_progress = 0;
    int m_currentFileBeingUploaded = 1;
    QString m_code;
    QString m_parent = QStringLiteral("0");
    uint m_type = 0;
    QString m_shareURL;
    QString m_directURL;
    QString m_statsURL;
    QString m_analytics;
    std::optional<QString> m_downloadURL;
    QString m_versionsURL;
    QString m_createdDate;
    double m_modifiedDate = 0;
    QString m_ownerName;
    QString m_name;
    std::optional<QString> m_fileType;
    std::optional<QString> m_fileExt;
    std::optional<QVariantList> m_thumbUrls;
    std::optional<QStringList> m_folderStates;
    std::optional<QStringList> m_files;
    qint64 m_uploadAction = 0;
    qint64 m_uploadType = 0;
    QList<QVMessagePtr> m_postUploadMsgs;
    QVUploadItemPtr m_uploadItem;
    std::optional<QString> m_uploadRole;
    std::optional<QVariantMap> m_dictionary;
};

Q_DECLARE_METATYPE(QVListItemPtr)
