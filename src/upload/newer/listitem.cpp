/*
 * Implements the shared record of one upload item: macros generate locked getters and setters for
 * its fields, and two fill methods load it from the web service's data. A telling setter stores
 * under the lock, releases it and then calls the delegate on the same thread; a silent setter only
 * stores. The fill methods and copy go through these setters, so a delegate that is already set
 * hears of the telling fields they write. The lock is not recursive, so code that holds it must
 * use the members directly and not the getters.
 */
#include "upload/newer/listitem.h"

#include "core/datahelper.h"
#include "platform/foundation/variantnumber.h"
#include "upload/uploadconstants.h"
#include "web/responserecords.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUuid>

#include <algorithm>

#define LI_GET(Type, getter, member)                                                               \
    Type ListItem::getter() const                                                                  \
    {                                                                                              \
        std::lock_guard lock(m_mutex);                                                             \
        return member;                                                                             \
    }
// Param is given apart from Type so that numbers and bools are passed by value and larger types by
// const reference.
#define LI_SILENT_P(Type, Param, getter, setter, member)                                           \
    LI_GET(Type, getter, member)                                                                   \
    void ListItem::setter(Param value)                                                             \
    {                                                                                              \
        std::lock_guard lock(m_mutex);                                                             \
        (member) = value;                                                                          \
    }
#define LI_SILENT(Type, getter, setter, member)                                                    \
    LI_SILENT_P(Type, const Type &, getter, setter, member)
// A telling setter: stores, then tells the delegate outside the lock with the stored value.
#define LI_TELLING_P(Type, Param, getter, setter, member, key, toVariant)                          \
    LI_GET(Type, getter, member)                                                                   \
    void ListItem::setter(Param value)                                                             \
    {                                                                                              \
        QVariant told;                                                                             \
        {                                                                                          \
            std::lock_guard lock(m_mutex);                                                         \
            (member) = value;                                                                      \
            told = toVariant(member);                                                              \
        }                                                                                          \
        tell(QStringLiteral(key), told);                                                           \
    }

namespace {

// The overloads share one name so that the telling macro can take "plain" for each of these types
// and let the argument pick one. The QVariant keeps the given type: a bool reaches the delegate as
// a bool, not as a number.
QVariant plain(const QString &v)
{
    return v;
}
QVariant plain(int v)
{
    return v;
}
QVariant plain(bool v)
{
    return v;
}
QVariant plain(const QStringList &v)
{
    return v;
}
// No value becomes an invalid QVariant, which the delegate can tell from a text that is present
// but empty.
QVariant optionalText(const std::optional<QString> &v)
{
    return v ? QVariant(*v) : QVariant();
}
QVariant optionalList(const std::optional<QVariantList> &v)
{
    return v ? QVariant(*v) : QVariant();
}

// The type id is compared because QVariant::toString also converts other types: the number 12
// would come back as "12" and pass for a text.
bool isText(const QVariant &v)
{
    return v.typeId() == QMetaType::QString;
}
QString textOr(const QVariant &v, const QString &fallback = QString())
{
    return isText(v) ? v.toString() : fallback;
}

} // namespace

// A new record gets a random code, an upper-case UUID without braces, so that records can be told
// apart until a code from the web service replaces it.
ListItem::ListItem()
    : m_code(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
{ }

ListItemPtr ListItem::createWithItem(const QVariantMap &item)
{
    auto out = create();
    out->populateFrom(item);
    return out;
}

// Setting the same value again tells again. The told value is read from the member while the lock
// is held, so it is what this call stored even if another thread stores a newer one before the
// delegate is reached.
LI_TELLING_P(QString, const QString &, code, setCode, m_code, "code", plain)
LI_TELLING_P(QString, const QString &, name, setName, m_name, "name", plain)
LI_TELLING_P(std::optional<QString>, const std::optional<QString> &, fileExt, setFileExt, m_fileExt,
             "fileExt", optionalText)
LI_TELLING_P(std::optional<QVariantList>, const std::optional<QVariantList> &, thumbUrls,
             setThumbUrls, m_thumbUrls, "thumbUrls", optionalList)
LI_TELLING_P(int, int, viewCount, setViewCount, m_viewCount, "viewCount", plain)
LI_TELLING_P(QStringList, const QStringList &, folderStates, setFolderStates, m_folderStates,
             "folderStates", plain)
LI_TELLING_P(int, int, filesCount, setFilesCount, m_filesCount, "filesCount", plain)
LI_TELLING_P(bool, bool, isFavorite, setIsFavorite, m_isFavorite, "isFavorite", plain)
LI_TELLING_P(int, int, state, setState, m_state, "state", plain)

LI_GET(int, progress, m_progress)
void ListItem::setProgress(int value)
{
    int stored = 0;
    {
        std::lock_guard lock(m_mutex);
        // Only the upper end is limited: 130 is stored and told as 100, while a value below 0
        // stays as it is.
        m_progress = std::min(value, 100);
        stored = m_progress;
    }
    tell(QStringLiteral("progress"), stored);
}

LI_GET(int, currentFileBeingUploaded, m_currentFileBeingUploaded)
void ListItem::setCurrentFileBeingUploaded(int value)
{
    int stored = 0;
    {
        std::lock_guard lock(m_mutex);
        // The files count is read under the same lock, so value and limit belong together. With 5
        // files, 7 becomes 5 and 0 becomes 1. Set the files count first: a later change of it does
        // not adjust this field.
        m_currentFileBeingUploaded = value;
        if (m_currentFileBeingUploaded > m_filesCount)
            m_currentFileBeingUploaded = m_filesCount;
        else if (m_currentFileBeingUploaded < 1)
            m_currentFileBeingUploaded = 1;
        stored = m_currentFileBeingUploaded;
    }
    tell(QStringLiteral("currentFileBeingUploaded"), stored);
}

void ListItem::setStateV(int v)
{
    setState(uploadItemNewStateFromRaw(v) ? v : 0);
}

LI_SILENT(QString, parent, setParent, m_parent)
LI_SILENT_P(int, int, type, setType, m_type)
LI_SILENT_P(int, int, fileTypeD, setFileTypeD, m_fileTypeD)
LI_SILENT_P(bool, bool, isStreamingLastChunkAdded, setIsStreamingLastChunkAdded,
            m_isStreamingLastChunkAdded)
LI_SILENT_P(bool, bool, isLinkHeld, setIsLinkHeld, m_isLinkHeld)
LI_SILENT(std::optional<QString>, shareURL, setShareURL, m_shareURL)
LI_SILENT(std::optional<QString>, directURL, setDirectURL, m_directURL)
LI_SILENT(std::optional<QString>, statsURL, setStatsURL, m_statsURL)
LI_SILENT(std::optional<QString>, analytics, setAnalytics, m_analytics)
LI_SILENT(QString, downloadURL, setDownloadURL, m_downloadURL)
LI_SILENT(QString, versionsURL, setVersionsURL, m_versionsURL)
LI_SILENT(QString, createdDate, setCreatedDate, m_createdDate)
LI_SILENT_P(double, double, modifiedDate, setModifiedDate, m_modifiedDate)
LI_SILENT(QString, ownerName, setOwnerName, m_ownerName)
LI_SILENT(std::optional<QString>, fileType, setFileType, m_fileType)
LI_SILENT(std::optional<QDateTime>, curSchedDate, setCurSchedDate, m_curSchedDate)
LI_SILENT(std::optional<QStringList>, files, setFiles, m_files)
LI_SILENT_P(bool, bool, isTeam, setIsTeam, m_isTeam)
LI_SILENT_P(qint64, qint64, uploadAction, setUploadAction, m_uploadAction)
LI_SILENT_P(bool, bool, isRecording, setIsRecording, m_isRecording)
LI_SILENT(std::vector<ChunkData>, pendingChunks, setPendingChunks, m_pendingChunks)
LI_SILENT_P(qint64, qint64, uploadType, setUploadType, m_uploadType)
LI_SILENT_P(bool, bool, didUploadFail, setDidUploadFail, m_didUploadFail)
LI_SILENT(QList<QVMessagePtr>, postUploadMsgs, setPostUploadMsgs, m_postUploadMsgs)
LI_SILENT(std::optional<QVariantList>, emails, setEmails, m_emails)
LI_SILENT(std::optional<QString>, emailMessage, setEmailMessage, m_emailMessage)
LI_SILENT_P(int, int, advShareOptionCount, setAdvShareOptionCount, m_advShareOptionCount)
LI_SILENT(UploadItemPtr, uploadItem, setUploadItem, m_uploadItem)
LI_SILENT(std::optional<QString>, uploadRole, setUploadRole, m_uploadRole)
LI_SILENT_P(bool, bool, isItemForReplaceUpload, setIsItemForReplaceUpload, m_isItemForReplaceUpload)
LI_SILENT(std::optional<QVariantMap>, dictionary, setDictionary, m_dictionary)
LI_GET(int, timezoneOffset, m_timezoneOffset)

std::vector<ChunkData> ListItem::takePendingChunks()
{
    // Handing the list out and emptying it happen under one lock. A read followed by a separate
    // clearing would lose a segment stored in between.
    std::lock_guard lock(m_mutex);
    std::vector<ChunkData> out;
    out.swap(m_pendingChunks);
    return out;
}

std::shared_ptr<ListItemDelegate> ListItem::delegate() const
{
    // Only a weak reference is kept, so the record does not keep its row alive. The result is null
    // when no delegate was set or it is gone.
    std::lock_guard lock(m_mutex);
    return m_delegate.lock();
}

void ListItem::setDelegate(const std::shared_ptr<ListItemDelegate> &delegate)
{
    std::lock_guard lock(m_mutex);
    m_delegate = delegate;
}

// Must be called without m_mutex held: delegate() takes the lock itself, and a delegate that reads
// fields through the getters would otherwise block on its own thread.
void ListItem::tell(const QString &key, const QVariant &value)
{
    if (auto d = delegate())
        d->newListItemValueDidChange(*this, key, value);
}

// Name and extension are read under one lock so that they fit together. "chart" with "png" gives
// "chart.png"; "CHART.PNG" with "png" is returned unchanged because the comparison ignores case.
// The extension is expected without its dot.
QString ListItem::fullName() const
{
    std::lock_guard lock(m_mutex);
    // A file's name usually carries its extension already ("chart.png"): it is not added twice.
    if (m_fileExt && !m_fileExt->isEmpty()
        && !m_name.endsWith(QLatin1Char('.') + *m_fileExt, Qt::CaseInsensitive))
        return m_name + QLatin1Char('.') + *m_fileExt;
    return m_name;
}

QString ListItem::typeDesc() const
{
    return type() == int(ListItemType::folder) ? QStringLiteral("folder") : QStringLiteral("file");
}

QString ListItem::timeLabel() const
{
    return DataHelper::timeStringFrom(modifiedDate(), timezoneOffset());
}

// Each getter locks and releases on its own, so the two records are not locked at the same time.
// Comparing a record with itself, or two records in opposite order on two threads, cannot
// deadlock.
bool ListItem::isEqual(const ListItem &other) const
{
    return code() == other.code() && name() == other.name();
}

// Built from the two fields isEqual compares, so equal records have equal hashes. A new code or
// name changes the hash, so neither may change while the record serves as a key by this hash.
size_t ListItem::hash() const
{
    return qHash(code()) ^ qHash(name());
}

void ListItem::addRemoveFolderState(bool shouldAdd, const QString &key)
{
    QStringList states = folderStates();
    if (shouldAdd) {
        if (states.contains(key))
            return;
        states.append(key);
        setFolderStates(states);
        // Adding announces the new list twice, as it always has.
        tell(QStringLiteral("folderStates"), states);
        return;
    }
    if (!states.contains(key))
        return;
    states.removeAll(key);
    setFolderStates(states);
}

void ListItem::addPostUploadMsg(const QVMessagePtr &message)
{
    std::lock_guard lock(m_mutex);
    m_postUploadMsgs.append(message);
}

void ListItem::removePostUploadMsg(const QVMessagePtr &message)
{
    std::lock_guard lock(m_mutex);
    for (qsizetype i = 0; i < m_postUploadMsgs.size(); ++i) {
        if (m_postUploadMsgs.at(i).get() == message.get()) {
            m_postUploadMsgs.removeAt(i);
            return;
        }
    }
}

// Only keys present in the map touch their fields; a missing key leaves the old value. A present
// key with a value of the wrong type resets its field to empty, 0 or false, except for type, name,
// file_ext, code and parent, which keep what they had.
void ListItem::populateFrom(const QVariantMap &data)
{
    // Stored before the empty check, so an empty map replaces the old dictionary while the other
    // fields stay.
    setDictionary(data);
    if (data.isEmpty())
        return;
    const QVariant type = data.value(QStringLiteral("type"));
    if (type == QStringLiteral("file"))
        setType(int(ListItemType::file));
    else if (type == QStringLiteral("folder"))
        setType(int(ListItemType::folder));
    if (isText(data.value(QStringLiteral("name"))))
        setName(data.value(QStringLiteral("name")).toString());
    if (isText(data.value(QStringLiteral("file_ext"))))
        setFileExt(data.value(QStringLiteral("file_ext")).toString());

    for (auto it = data.constBegin(); it != data.constEnd(); ++it) {
        const QString &key = it.key();
        const QVariant &v = it.value();
        if (key == QLatin1String("code")) {
            // An empty code is refused, since the code identifies the record; an unchanged one is
            // skipped so that the delegate is not told for nothing.
            if (isText(v) && !v.toString().isEmpty() && v.toString() != code())
                setCode(v.toString());
        } else if (key == QLatin1String("parent")) {
            if (isText(v) && v.toString() != parent())
                setParent(v.toString());
        } else if (key == QLatin1String("copy_link")) {
            setShareURL(textOr(v));
        } else if (key == QLatin1String("direct_url")) {
            setDirectURL(textOr(v));
        } else if (key == QLatin1String("stats_url")) {
            setStatsURL(textOr(v));
        } else if (key == QLatin1String("analytics_url")) {
            setAnalytics(textOr(v));
        } else if (key == QLatin1String("download_url")) {
            setDownloadURL(textOr(v));
        } else if (key == QLatin1String("versions_link")) {
            setVersionsURL(textOr(v));
        } else if (key == QLatin1String("file_type")) {
            setFileType(isText(v) ? std::optional<QString>(v.toString()) : std::nullopt);
        } else if (key == QLatin1String("created_date")) {
            setCreatedDate(textOr(v));
        } else if (key == QLatin1String("modified_date")) {
            setModifiedDate(qv::variantIsNumber(v) ? v.toDouble() : 0);
        } else if (key == QLatin1String("owner_name")) {
            setOwnerName(textOr(v));
        } else if (key == QLatin1String("views_count")) {
            setViewCount(qv::variantIsWholeNumber(v) ? v.toInt() : 0);
        } else if (key == QLatin1String("items_count")) {
            setFilesCount(qv::variantIsWholeNumber(v) ? v.toInt() : 0);
        } else if (key == QLatin1String("thumbs")) {
            setThumbUrls(v.typeId() == QMetaType::QVariantList
                             ? std::optional<QVariantList>(v.toList())
                             : std::nullopt);
        } else if (key == QLatin1String("favorite")) {
            // Only a real bool counts: the number 1 or the text "true", which QVariant::toBool
            // would accept, gives false.
            setIsFavorite(v.typeId() == QMetaType::Bool && v.toBool());
        } else if (key == QLatin1String("team")) {
            setIsTeam(v.typeId() == QMetaType::Bool && v.toBool());
        } else if (key == QLatin1String("states")) {
            QStringList states;
            bool allText = v.typeId() == QMetaType::QVariantList;
            // All or nothing: a single entry that is not a text drops the whole list, so "a"
            // followed by the number 3 gives no states, not "a" alone.
            if (allText) {
                for (const QVariant &s : v.toList()) {
                    if (!isText(s)) {
                        allText = false;
                        break;
                    }
                    states.append(s.toString());
                }
            }
            setFolderStates(allText ? states : QStringList());
        }
    }
}

// Unlike populateFrom, this writes most fields whether or not the answer has them: a missing link,
// date or count overwrites the old value with an empty one or 0. Type, code, parent and dictionary
// stay when the item brings nothing usable for them.
void ListItem::populateFromStreamingItem(const StreamingUploadItem &item)
{
    const QJsonObject &json = item.json;
    if (!json.isEmpty())
        setDictionary(json.toVariantMap());
    if (item.type == QStringLiteral("file"))
        setType(int(ListItemType::file));
    else if (item.type == QStringLiteral("folder"))
        setType(int(ListItemType::folder));
    if (item.code && !item.code->isEmpty())
        setCode(*item.code);
    if (item.parent && *item.parent != parent())
        setParent(*item.parent);
    setShareURL(item.copyLink);
    auto text = [&json](const char *key) {
        const QJsonValue v = json.value(QLatin1String(key));
        return v.isString() ? v.toString() : QString();
    };
    setDirectURL(text("direct_url"));
    setStatsURL(text("stats_url"));
    setAnalytics(text("analytics_url"));
    setDownloadURL(text("download_url"));
    setVersionsURL(text("versions_link"));
    setFileType(item.fileType);
    const QJsonValue created = json.value(QStringLiteral("created_date"));
    // The number becomes a 64-bit integer before it is printed, because QString::number writes a
    // double in short form: 1700000000.0 would give "1.7e+09" instead of "1700000000".
    setCreatedDate(created.isDouble() ? QString::number(qv::saturatingInt64(created.toDouble()))
                                      : QString());
    const QJsonValue modified = json.value(QStringLiteral("modified_date"));
    setModifiedDate(modified.isDouble() ? double(qv::saturatingInt64(modified.toDouble())) : 0);
    setOwnerName(text("owner_name"));
    const QJsonValue views = json.value(QStringLiteral("views_count"));
    // QJsonValue::toInt gives 0 for a number with a fraction, so 3.5 counts as 0.
    setViewCount(views.isDouble() ? views.toInt() : 0);
    const QJsonObject thumb
        = json.value(QStringLiteral("embed")).toObject().value(QStringLiteral("thumb")).toObject();
    // toObject gives an empty object for any other kind of value, so the kind is tested here. A
    // missing thumb clears the list; a thumb without a text url gives a list with one invalid
    // entry.
    if (json.value(QStringLiteral("embed")).isObject()
        && json.value(QStringLiteral("embed"))
               .toObject()
               .value(QStringLiteral("thumb"))
               .isObject()) {
        const QJsonValue url = thumb.value(QStringLiteral("url"));
        setThumbUrls(QVariantList{url.isString() ? QVariant(url.toString()) : QVariant()});
    } else {
        setThumbUrls(std::nullopt);
    }
    setIsFavorite(json.value(QStringLiteral("favorite")).toBool(false));
}

// Fields not set here keep the defaults of a new record, among them the local files, the upload
// tree, the waiting segments, the dictionary and the failure flag.
ListItemPtr ListItem::copy() const
{
    auto out = create();
    out->setDelegate(delegate());
    out->setCode(code());
    out->setParent(parent());
    out->setType(type());
    out->setShareURL(shareURL());
    out->setDirectURL(directURL());
    out->setStatsURL(statsURL());
    out->setAnalytics(analytics());
    out->setCreatedDate(createdDate());
    out->setModifiedDate(modifiedDate());
    out->setName(name());
    out->setFileType(fileType());
    out->setFileExt(fileExt());
    out->setThumbUrls(thumbUrls());
    out->setViewCount(viewCount());
    out->setFolderStates(folderStates());
    out->setCurSchedDate(curSchedDate());
    // Has to come before currentFileBeingUploaded, which is limited by the copy's own files count:
    // with the count still 0, a 3 would be stored as 0.
    out->setFilesCount(filesCount());
    out->setIsFavorite(isFavorite());
    out->setUploadAction(uploadAction());
    out->setState(state());
    out->setProgress(progress());
    out->setCurrentFileBeingUploaded(currentFileBeingUploaded());
    out->setUploadType(uploadType());
    out->setPostUploadMsgs(postUploadMsgs());
    out->setEmails(emails());
    out->setEmailMessage(emailMessage());
    out->setAdvShareOptionCount(advShareOptionCount());
    return out;
}
