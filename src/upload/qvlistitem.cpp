/*
 * Keeps the fields of one upload item behind a single mutex and reports changes to a delegate.
 * Macros generate the plain getters and setters: QV_SILENT ones only store, QV_TELLING ones store
 * and then call tell(). populateFromDict() pours a server map into the record through the setters,
 * so the delegate hears of changes one by one, while copy() writes the new record's fields
 * directly. The mutex is not recursive: code holding it must use the members, not the getters or
 * setters, or it blocks itself.
 */
#include "upload/qvlistitem.h"

#include <algorithm>

// The return value is copied before the lock is released, so the caller owns a snapshot that later
// writes don't touch.
#define QV_GET(Type, getter, member)                                                               \
    Type QVListItem::getter() const                                                                \
    {                                                                                              \
        std::lock_guard lock(m_mutex);                                                             \
        return member;                                                                             \
    }
#define QV_SILENT_P(Type, Param, getter, setter, member)                                           \
    QV_GET(Type, getter, member)                                                                   \
    void QVListItem::setter(Param value)                                                           \
    {                                                                                              \
        std::lock_guard lock(m_mutex);                                                             \
        (member) = value;                                                                          \
    }
#define QV_SILENT(Type, getter, setter, member)                                                    \
    QV_SILENT_P(Type, const Type &, getter, setter, member)

namespace {

// A text value of the item data; numbers become their decimal text, anything else none.
std::optional<QString> textValue(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    // Numbers pass so that a code sent as 12 is kept as "12". Booleans, lists and maps give none,
    // and the caller then leaves its field alone.
    switch (value.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return value.toString();
    default:
        return std::nullopt;
    }
}

// A number of the item data (a number or numeric text); none otherwise.
std::optional<double> numberValue(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    bool ok = false;
    const double d = value.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return d;
}

} // namespace

QV_GET(bool, isFavorite, m_isFavorite)
QV_GET(int, viewCount, m_viewCount)
QV_GET(int, filesCount, m_filesCount)
QV_GET(int, state, m_state)
QV_GET(int, progress, m_progress)
QV_GET(int, currentFileBeingUploaded, m_currentFileBeingUploaded)
QV_GET(QString, code, m_code)
QV_GET(QString, name, m_name)
QV_GET(std::optional<QString>, fileExt, m_fileExt)
QV_GET(std::optional<QVariantList>, thumbUrls, m_thumbUrls)
QV_GET(std::optional<QStringList>, folderStates, m_folderStates)

QV_SILENT_P(bool, bool, isTeam, setIsTeam, m_isTeam)
QV_SILENT_P(bool, bool, didUploadFail, setDidUploadFail, m_didUploadFail)
QV_SILENT_P(bool, bool, isItemForReplaceUpload, setIsItemForReplaceUpload, m_isItemForReplaceUpload)
QV_SILENT(QString, parent, setParent, m_parent)
QV_SILENT_P(uint, uint, type, setType, m_type)
QV_SILENT(QString, shareURL, setShareURL, m_shareURL)
QV_SILENT(QString, directURL, setDirectURL, m_directURL)
QV_SILENT(QString, statsURL, setStatsURL, m_statsURL)
QV_SILENT(QString, analytics, setAnalytics, m_analytics)
QV_SILENT(std::optional<QString>, downloadURL, setDownloadURL, m_downloadURL)
QV_SILENT(QString, versionsURL, setVersionsURL, m_versionsURL)
QV_SILENT(QString, createdDate, setCreatedDate, m_createdDate)
QV_SILENT_P(double, double, modifiedDate, setModifiedDate, m_modifiedDate)
QV_SILENT(QString, ownerName, setOwnerName, m_ownerName)
QV_SILENT(std::optional<QString>, fileType, setFileType, m_fileType)
QV_SILENT(std::optional<QStringList>, files, setFiles, m_files)
QV_SILENT_P(qint64, qint64, uploadAction, setUploadAction, m_uploadAction)
QV_SILENT_P(qint64, qint64, uploadType, setUploadType, m_uploadType)
QV_SILENT(QList<QVMessagePtr>, postUploadMsgs, setPostUploadMsgs, m_postUploadMsgs)
QV_SILENT(QVUploadItemPtr, uploadItem, setUploadItem, m_uploadItem)
QV_SILENT(std::optional<QString>, uploadRole, setUploadRole, m_uploadRole)
QV_SILENT(std::optional<QVariantMap>, dictionary, setDictionary, m_dictionary)

void QVListItem::addPostUploadMsg(const QVMessagePtr &message)
{
    // Appending under one lock keeps messages added by two threads at once; a get followed by a
    // set could lose one.
    std::lock_guard lock(m_mutex);
    m_postUploadMsgs.append(message);
}

void QVListItem::removePostUploadMsg(const QVMessagePtr &message)
{
    std::lock_guard lock(m_mutex);
    m_postUploadMsgs.removeAll(message);
}

std::shared_ptr<QVListItemDelegate> QVListItem::delegate() const
{
    std::lock_guard lock(m_mutex);
    // The item holds its delegate weakly; lock() gives null once the delegate is destroyed, and
    // tell() then does nothing.
    return m_delegate.lock();
}

void QVListItem::setDelegate(const std::shared_ptr<QVListItemDelegate> &delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = delegate;
}

void QVListItem::tell(const QString &key, const QVariant &value)
{
    // delegate() has released the mutex by the time of the call, so the delegate may read or set
    // fields of the item. The shared pointer keeps the delegate alive until the call returns.
    if (auto d = delegate())
        d->listItemValueDidChange(*this, key, value);
}

// The inner block ends the lock before tell(), which takes the same mutex in delegate(). The
// delegate is told on each call, even when the value is unchanged; a caller that wants silence
// must compare first, as populateFromDict() does for the code and the counters.
#define QV_TELLING(Type, setter, member, key)                                                      \
    void QVListItem::setter(Type value)                                                            \
    {                                                                                              \
        {                                                                                          \
            std::lock_guard lock(m_mutex);                                                         \
            (member) = value;                                                                      \
        }                                                                                          \
        tell(QStringLiteral(key), QVariant::fromValue(value));                                     \
    }

QV_TELLING(bool, setIsFavorite, m_isFavorite, "isFavorite")
QV_TELLING(int, setViewCount, m_viewCount, "viewCount")
QV_TELLING(int, setFilesCount, m_filesCount, "filesCount")
QV_TELLING(int, setState, m_state, "state")
QV_TELLING(const QString &, setCode, m_code, "code")
QV_TELLING(const QString &, setName, m_name, "name")

void QVListItem::setProgress(int value)
{
    {
        std::lock_guard lock(m_mutex);
        // There is no lower limit: 130 is stored as 100 and reported as 130, while -5 is stored as
        // -5.
        m_progress = std::min(value, 100);
    }
    tell(QStringLiteral("progress"), value);
}

void QVListItem::setCurrentFileBeingUploaded(int value)
{
    {
        std::lock_guard lock(m_mutex);
        // 0 is stored as 1 and reported as 0, so a listener that needs the stored number must read
        // the getter.
        m_currentFileBeingUploaded = std::max(value, 1);
    }
    tell(QStringLiteral("currentFileBeingUploaded"), value);
}

void QVListItem::setFileExt(const std::optional<QString> &value)
{
    {
        std::lock_guard lock(m_mutex);
        m_fileExt = value;
    }
    tell(QStringLiteral("fileExt"), value ? QVariant(*value) : QVariant());
}

void QVListItem::setThumbUrls(const std::optional<QVariantList> &value)
{
    {
        std::lock_guard lock(m_mutex);
        m_thumbUrls = value;
    }
    tell(QStringLiteral("thumbUrls"), value ? QVariant(*value) : QVariant());
}

void QVListItem::setFolderStates(const std::optional<QStringList> &value)
{
    {
        std::lock_guard lock(m_mutex);
        // After a call the optional holds a list, if only an empty one, though the delegate is
        // told an invalid QVariant for none. Before the first call folderStates() has no value.
        m_folderStates = value.value_or(QStringList());
    }
    tell(QStringLiteral("folderStates"), value ? QVariant(*value) : QVariant());
}

QString QVListItem::typeDesc() const
{
    return type() == 2 ? QStringLiteral("folder") : QStringLiteral("file");
}

QString QVListItem::fullName() const
{
    // One lock covers both fields, so name and extension are read at the same moment. With
    // extension "pdf", "report" becomes "report.pdf" and "Report.PDF" stays; "mypdf" becomes
    // "mypdf.pdf", because the dot is part of the test.
    std::lock_guard lock(m_mutex);
    // A file's name usually carries its extension already ("chart.png"): it is not added twice.
    if (m_fileExt && !m_fileExt->isEmpty()
        && !m_name.endsWith(QLatin1Char('.') + *m_fileExt, Qt::CaseInsensitive))
        return m_name + QLatin1Char('.') + *m_fileExt;
    return m_name;
}

void QVListItem::populateFromDict(const QVariantMap &data)
{
    // The whole map is kept, replacing the earlier one. Each setter below locks on its own, so
    // another thread may see the record half filled.
    setDictionary(data);
    if (data.contains(QStringLiteral("type"))) {
        const QString t = data.value(QStringLiteral("type")).toString();
        if (t == QLatin1String("file"))
            setType(1);
        else if (t == QLatin1String("folder"))
            setType(2);
    }
    if (const QVariant n = data.value(QStringLiteral("name")); n.typeId() == QMetaType::QString)
        setName(n.toString());
    // Three cases: a missing key keeps the extension, a null clears it, a text replaces it. Other
    // kinds of value are ignored.
    if (data.contains(QStringLiteral("file_ext"))) {
        const QVariant e = data.value(QStringLiteral("file_ext"));
        if (e.typeId() == QMetaType::QString)
            setFileExt(e.toString());
        else if (e.isNull())
            setFileExt(std::nullopt);
    }

    for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
        const QString &key = it.key();
        const QVariant &value = it.value();
        const auto text = textValue(value);
        if (key == QLatin1String("code")) {
            // The compare keeps a repeated refresh with the same data from notifying the delegate
            // again.
            if (text && *text != code())
                setCode(*text);
        } else if (key == QLatin1String("parent")) {
            // Only real text counts here; a numeric parent is ignored, unlike a numeric code.
            if (value.typeId() == QMetaType::QString && value.toString() != parent())
                setParent(value.toString());
        } else if (key == QLatin1String("copy_link")) {
            if (text && *text != shareURL())
                setShareURL(*text);
        } else if (key == QLatin1String("direct_url")) {
            if (text && *text != directURL())
                setDirectURL(*text);
        } else if (key == QLatin1String("stats_url")) {
            if (text && *text != statsURL())
                setStatsURL(*text);
        } else if (key == QLatin1String("analytics_url")) {
            if (text && *text != analytics())
                setAnalytics(*text);
        } else if (key == QLatin1String("download_url")) {
            if (text && text != downloadURL())
                setDownloadURL(*text);
        } else if (key == QLatin1String("versions_link")) {
            if (text && *text != versionsURL())
                setVersionsURL(*text);
        } else if (key == QLatin1String("file_type")) {
            if (text && text != fileType())
                setFileType(*text);
        } else if (key == QLatin1String("created_date")) {
            if (text && *text != createdDate())
                setCreatedDate(*text);
        } else if (key == QLatin1String("modified_date")) {
            if (const auto d = numberValue(value); d && *d != modifiedDate())
                setModifiedDate(*d);
        } else if (key == QLatin1String("owner_name")) {
            if (text)
                setOwnerName(*text);
        } else if (key == QLatin1String("views_count")) {
            // Fractions are cut off before the compare: 12.9 against a stored 12 counts as
            // unchanged.
            if (const auto d = numberValue(value); d && int(*d) != viewCount())
                setViewCount(int(*d));
        } else if (key == QLatin1String("items_count")) {
            if (const auto d = numberValue(value); d && int(*d) != filesCount())
                setFilesCount(int(*d));
        } else if (key == QLatin1String("thumbs")) {
            if (value.canConvert<QVariantList>() && value.typeId() != QMetaType::QString) {
                const QVariantList list = value.toList();
                // An empty list is ignored, so thumbnails received earlier stay.
                if (!list.isEmpty())
                    setThumbUrls(list);
            }
        } else if (key == QLatin1String("favorite")) {
            // Set without a compare, so the delegate is told whenever the key is present.
            setIsFavorite(value.toBool());
        } else if (key == QLatin1String("team")) {
            setIsTeam(value.toBool());
        }
    }

    // Unlike the other keys, a missing "states" resets its field: the stored list becomes empty
    // and the delegate is told. An empty map therefore changes just the dictionary and the folder
    // states.
    if (data.contains(QStringLiteral("states"))) {
        QStringList states;
        for (const QVariant &v : data.value(QStringLiteral("states")).toList())
            states.append(v.toString());
        setFolderStates(states);
    } else {
        setFolderStates(std::nullopt);
    }
}

QVListItemPtr QVListItem::copy() const
{
    auto out = create();
    // Held for all the reads, so the copy shows this record at a single moment.
    std::lock_guard lock(m_mutex);
    // The new record is not shared yet: its fields are written directly, telling nobody.
    out->m_delegate = m_delegate;
    // Both records now share the delegate, so later changes to the copy reach the same listener,
    // which can tell them apart by the item passed in.
    out->m_code = m_code;
    out->m_parent = m_parent;
    out->m_type = m_type;
    out->m_shareURL = m_shareURL;
    out->m_directURL = m_directURL;
    out->m_statsURL = m_statsURL;
    out->m_analytics = m_analytics;
    out->m_createdDate = m_createdDate;
    out->m_modifiedDate = m_modifiedDate;
    out->m_name = m_name;
    out->m_fileType = m_fileType;
    out->m_fileExt = m_fileExt;
    out->m_thumbUrls = m_thumbUrls;
    out->m_viewCount = m_viewCount;
    out->m_folderStates = m_folderStates;
    out->m_filesCount = m_filesCount;
    out->m_isFavorite = m_isFavorite;
    out->m_uploadAction = m_uploadAction;
    out->m_state = m_state;
    out->m_progress = m_progress;
    out->m_currentFileBeingUploaded = m_currentFileBeingUploaded;
    out->m_uploadType = m_uploadType;
    // The list is copied by value: adding to one record's messages leaves the other's list as it
    // was. Fields not assigned above, such as the files, the upload item and the stored
    // dictionary, start at their defaults in the copy.
    out->m_postUploadMsgs = m_postUploadMsgs;
    return out;
}
