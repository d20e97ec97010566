#pragma once

// The item record of the newer upload road: one upload job (files, a folder tree or a streamed
// recording) from the moment it is queued until the web service made the item, and afterwards
// the uploaded item itself. It carries the state and progress the upload list shows, the job's
// options and local sources, and the bus messages sent once the upload is over.
//
// The telling setters call the one delegate (the upload row) synchronously on the calling thread
// with the field's key and new value. Fields are guarded by one lock, so the manager's queue and
// the main queue may read them; the delegate is always called outside it.

#include "core/messagebus.h"
#include "upload/newer/chunkdata.h"
#include "upload/qvuploaditem.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct StreamingUploadItem;

// The newer road's upload tree is the same tree the older road builds.
using UploadItem = QVUploadItem;
using UploadItemPtr = QVUploadItemPtr;

class ListItem;
using ListItemPtr = std::shared_ptr<ListItem>;

enum class ListItemType : int { none = 0, file = 1, folder = 2 };
enum class FileItemType : int { plain = 0, streamedRecording = 1 };

class ListItemDelegate
{
public:
    virtual ~ListItemDelegate() = default;
    virtual void newListItemValueDidChange(ListItem &item, const QString &key,
                                           const QVariant &value)
        = 0;
};

class ListItem : public std::enable_shared_from_this<ListItem>
{
public:
    ListItem();
    static ListItemPtr create() { return std::make_shared<ListItem>(); }
    // A record made from the web service's item data.
    static ListItemPtr createWithItem(const QVariantMap &item);

    // A copy of part of the fields; the copy shares the delegate and tells it about the telling
    // fields it receives.
    ListItemPtr copy() const;
    // Same code and name.
    bool isEqual(const ListItem &other) const;
    size_t hash() const;

    void populateFrom(const QVariantMap &data);
    void populateFromStreamingItem(const StreamingUploadItem &item);

    void addRemoveFolderState(bool shouldAdd, const QString &key);
    void addPostUploadMsg(const QVMessagePtr &message);
    // Takes out the first entry that is the same message object.
    void removePostUploadMsg(const QVMessagePtr &message);

    // ---- Telling fields ------------------------------------------------------------------
    QString code() const;
    void setCode(const QString &value);
    QString name() const;
    void setName(const QString &value);
    std::optional<QString> fileExt() const;
    void setFileExt(const std::optional<QString> &value);
    std::optional<QVariantList> thumbUrls() const;
    void setThumbUrls(const std::optional<QVariantList> &value);
    int viewCount() const;
    void setViewCount(int value);
    QStringList folderStates() const;
    void setFolderStates(const QStringList &value);
    int filesCount() const;
    void setFilesCount(int value);
    bool isFavorite() const;
    void setIsFavorite(bool value);
    int state() const;
    void setState(int value);
    int progress() const;
    // Stored at most 100.
    void setProgress(int value);
    int currentFileBeingUploaded() const;
    // Kept within 1 and the files count of this moment.
    void setCurrentFileBeingUploaded(int value);

    // ---- Silent fields -------------------------------------------------------------------
    QString parent() const;
    void setParent(const QString &value);
    int type() const;
    void setType(int value);
    int fileTypeD() const;
    void setFileTypeD(int value);
    bool isStreamingLastChunkAdded() const;
    void setIsStreamingLastChunkAdded(bool value);
    // The take ended while its upload was being retried: its link waits for the completion.
    bool isLinkHeld() const;
    void setIsLinkHeld(bool value);
    std::optional<QString> shareURL() const;
    void setShareURL(const std::optional<QString> &value);
    std::optional<QString> directURL() const;
    void setDirectURL(const std::optional<QString> &value);
    std::optional<QString> statsURL() const;
    void setStatsURL(const std::optional<QString> &value);
    std::optional<QString> analytics() const;
    void setAnalytics(const std::optional<QString> &value);
    QString downloadURL() const;
    void setDownloadURL(const QString &value);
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
    std::optional<QDateTime> curSchedDate() const;
    void setCurSchedDate(const std::optional<QDateTime> &value);
    std::optional<QStringList> files() const;
    void setFiles(const std::optional<QStringList> &value);
    bool isTeam() const;
    void setIsTeam(bool value);
    qint64 uploadAction() const;
    void setUploadAction(qint64 value);
    bool isRecording() const;
    void setIsRecording(bool value);
    std::vector<ChunkData> pendingChunks() const;
    void setPendingChunks(const std::vector<ChunkData> &value);
    // Takes every waiting segment out.
    std::vector<ChunkData> takePendingChunks();
    qint64 uploadType() const;
    void setUploadType(qint64 value);
    bool didUploadFail() const;
    void setDidUploadFail(bool value);
    QList<QVMessagePtr> postUploadMsgs() const;
    void setPostUploadMsgs(const QList<QVMessagePtr> &value);
    std::optional<QVariantList> emails() const;
    void setEmails(const std::optional<QVariantList> &value);
    std::optional<QString> emailMessage() const;
    void setEmailMessage(const std::optional<QString> &value);
    int advShareOptionCount() const;
    void setAdvShareOptionCount(int value);
    UploadItemPtr uploadItem() const;
    void setUploadItem(const UploadItemPtr &value);
    std::optional<QString> uploadRole() const;
    void setUploadRole(const std::optional<QString> &value);
    bool isItemForReplaceUpload() const;
    void setIsItemForReplaceUpload(bool value);
    std::optional<QVariantMap> dictionary() const;
    void setDictionary(const std::optional<QVariantMap> &value);
    int timezoneOffset() const;

    std::shared_ptr<ListItemDelegate> delegate() const;
    void setDelegate(const std::shared_ptr<ListItemDelegate> &delegate);

    // ---- Derived values ------------------------------------------------------------------
    QString fullName() const;
    QString typeDesc() const;
    QString timeLabel() const;

    // ---- Row protocol --------------------------------------------------------------------
    bool didFail() const { return didUploadFail(); }
    std::optional<QVariantMap> dictionaryV() const { return dictionary(); }
    void setDictionaryV(const std::optional<QVariantMap> &v)
    {
        populateFrom(v.value_or(QVariantMap()));
    }
    int filesCountV() const { return filesCount(); }
    void setFilesCountV(int v) { setFilesCount(v); }
    int progressV() const { return progress(); }
    void setProgressV(int v) { setProgress(v); }
    int currentFileBeingUploadedV() const { return currentFileBeingUploaded(); }
    void setCurrentFileBeingUploadedV(int v) { setCurrentFileBeingUploaded(v); }
    int stateV() const { return state(); }
    // A number that is no upload state gives 0.
    void setStateV(int v);

private:
    void tell(const QString &key, const QVariant &value);

    mutable std::mutex m_mutex;
    std::weak_ptr<ListItemDelegate> m_delegate;
    QString m_code;
    QString m_parent = QStringLiteral("0");
    int m_type = 0;
    int m_fileTypeD = 0;
    bool m_isStreamingLastChunkAdded = false;
    bool m_isLinkHeld = false;
    std::optional<QString> m_shareURL;
    std::optional<QString> m_directURL;
    std::optional<QString> m_statsURL;
    std::optional<QString> m_analytics;
    QString m_downloadURL;
    QString m_versionsURL;
    QString m_createdDate;
    double m_modifiedDate = 0;
    QString m_ownerName;
    QString m_name;
    std::optional<QString> m_fileType;
    std::optional<QString> m_fileExt;
    std::optional<QVariantList> m_thumbUrls;
    int m_viewCount = 0;
    QStringList m_folderStates;
    std::optional<QDateTime> m_curSchedDate;
    int m_filesCount = 0;
    std::optional<QStringList> m_files;
    bool m_isFavorite = false;
    bool m_isTeam = false;
    qint64 m_uploadAction = 0;
    int m_state = 0;
    bool m_isRecording = false;
    int m_progress = 0;
    int m_currentFileBeingUploaded = 1;
    std::vector<ChunkData> m_pendingChunks;
    qint64 m_uploadType = 0;
    bool m_didUploadFail = false;
    QList<QVMessagePtr> m_postUploadMsgs;
    std::optional<QVariantList> m_emails;
    std::optional<QString> m_emailMessage;
    int m_advShareOptionCount = 1;
    UploadItemPtr m_uploadItem;
    std::optional<QString> m_uploadRole;
    bool m_isItemForReplaceUpload = false;
    std::optional<QVariantMap> m_dictionary;
    int m_timezoneOffset = 0;
};

Q_DECLARE_METATYPE(ListItemPtr)
