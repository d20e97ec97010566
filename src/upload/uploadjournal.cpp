/*
 * Keeps the list of unfinished uploads in memory and mirrors it to one JSON file. Each call that
 * uses the list takes m_mutex and then runs loadLocked, which reads the file once; a call that
 * changes the list rewrites the file through saveLocked before it returns. toJson and fromJson
 * translate one entry each way, and wholeEntries salvages entries from text that does not parse.
 * What went wrong in the read waits in m_damage until takeDamage hands it over. The mutex is not
 * recursive, so the Locked helpers need it held and must not call the public methods that take it.
 */
#include "upload/uploadjournal.h"

#include "core/log.h"
#include "platform/foundation/atomicfile.h"
#include "platform/foundation/damagedfile.h"
#include "platform/foundation/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <utility>

namespace {

// Works on the text of the path: "/a/./b/../c" becomes "/a/c", a relative path is taken from the
// working directory, and links are not resolved.
QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QJsonObject toJson(const UploadJournalEntry &entry)
{
    QJsonObject o{{QStringLiteral("id"), entry.id},
                  {QStringLiteral("files"), QJsonArray::fromStringList(entry.files)},
                  {QStringLiteral("uploadaction"), entry.uploadAction},
                  {QStringLiteral("parent"), entry.parent},
                  {QStringLiteral("replaceitemcode"), entry.replaceCode},
                  {QStringLiteral("itemcode"), entry.itemCode},
                  {QStringLiteral("uploadid"), entry.uploadId},
                  {QStringLiteral("uploadkey"), entry.uploadKey},
                  {QStringLiteral("name"), entry.name},
                  {QStringLiteral("started"), entry.started.toString(Qt::ISODateWithMs)}};
    // Left out when unset, so that fromJson reads it back as unset and not as 0.
    if (entry.uploadType)
        o.insert(QStringLiteral("uploadtype"), *entry.uploadType);
    return o;
}

// An entry; none without an id or a file. `whole` turns false when a value has the wrong type
// (it is then left at its default).
std::optional<UploadJournalEntry> fromJson(const QJsonValue &value, bool &whole)
{
    if (!value.isObject()) {
        whole = false;
        return std::nullopt;
    }
    const QJsonObject o = value.toObject();
    const auto text = [&](const char *key) {
        const QJsonValue v = o.value(QLatin1String(key));
        // A missing key is accepted and gives an empty string. The flag can turn false here but
        // not true again, so one bad value marks the whole journal.
        whole = whole && (v.isUndefined() || v.isString());
        return v.toString();
    };
    const auto number = [&](const char *key) {
        const QJsonValue v = o.value(QLatin1String(key));
        whole = whole && (v.isUndefined() || v.isDouble());
        return v.isDouble() ? std::optional<qint64>(v.toInteger()) : std::nullopt;
    };
    UploadJournalEntry entry;
    entry.id = text("id");
    const QJsonValue files = o.value(QStringLiteral("files"));
    // Unlike the keys read through text and number, a missing list counts as damage.
    whole = whole && files.isArray();
    for (const auto &file : files.toArray()) {
        whole = whole && file.isString();
        if (file.isString() && !file.toString().isEmpty())
            entry.files.append(file.toString());
    }
    if (entry.id.isEmpty() || entry.files.isEmpty()) {
        whole = false;
        return std::nullopt;
    }
    entry.uploadAction = number("uploadaction").value_or(0);
    if (const auto type = number("uploadtype"))
        entry.uploadType = int(*type);
    entry.parent = text("parent");
    entry.replaceCode = text("replaceitemcode");
    entry.itemCode = text("itemcode");
    entry.uploadId = text("uploadid");
    entry.uploadKey = text("uploadkey");
    entry.name = text("name");
    entry.started = QDateTime::fromString(text("started"), Qt::ISODateWithMs);
    return entry;
}

// The entries of a journal that is not JSON as a whole (cut short): each object of its
// "uploads" list up to the first one that is not whole.
QJsonArray wholeEntries(const QByteArray &bytes)
{
    QJsonArray entries;
    const qsizetype key = bytes.indexOf("\"uploads\"");
    qsizetype at = key < 0 ? -1 : bytes.indexOf('[', key);
    if (at < 0)
        return entries;
    ++at;
    for (;;) {
        while (at < bytes.size() && (QChar::isSpace(uchar(bytes[at])) || bytes[at] == ','))
            ++at;
        if (at >= bytes.size() || bytes[at] != '{')
            return entries;
        // Counts braces to find where the object closes; those inside quoted text are skipped, so
        // a name such as "a}b" does not end it early. In [{"id":"a"},{"id":"b the first object
        // closes at depth 0 and is kept, while the second never closes and ends the scan.
        int depth = 0;
        bool inText = false;
        qsizetype end = -1;
        for (qsizetype i = at; i < bytes.size() && end < 0; ++i) {
            const char c = bytes[i];
            if (inText) {
                // Steps over the escaped character, so that an escaped quote does not end the
                // text.
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inText = false;
            } else if (c == '"') {
                inText = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                end = i + 1;
            }
        }
        if (end < 0)
            return entries;
        const QJsonDocument one = QJsonDocument::fromJson(bytes.mid(at, end - at));
        if (!one.isObject())
            return entries;
        entries.append(one.object());
        at = end;
    }
}

} // namespace

UploadJournal &UploadJournal::shared()
{
    // Built at the first call; the file is not read until a method needs the entries.
    static UploadJournal journal(defaultPath());
    return journal;
}

QString UploadJournal::defaultPath()
{
    return qv::Paths::applicationSupportRoot()
        + QStringLiteral("/com.quorvella.Quorvella/uploads-in-flight.json");
}

UploadJournal::UploadJournal(QString path)
    : m_path(std::move(path))
{ }

void UploadJournal::loadLocked() const
{
    if (m_loaded)
        return;
    // Set before the read, so a file that cannot be read is not tried again at the next call.
    m_loaded = true;
    QFile file(m_path);
    // No file means an empty journal, not a damaged one.
    if (!file.exists())
        return;
    QString reason;
    QJsonArray uploads;
    if (!file.open(QIODevice::ReadOnly)) {
        reason = QStringLiteral("cannot be opened (%1)").arg(file.errorString());
    } else {
        const QByteArray bytes = file.readAll();
        file.close();
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError) {
            reason = QStringLiteral("cannot be read (%1 at byte %2)")
                         .arg(error.errorString())
                         .arg(error.offset);
            uploads = wholeEntries(bytes);
        } else if (!doc.isObject()) {
            reason = QStringLiteral("holds no object");
        } else {
            const QJsonValue list = doc.object().value(QStringLiteral("uploads"));
            if (!list.isUndefined() && !list.isArray())
                reason = QStringLiteral("holds no list of uploads");
            // Gives an empty list for a missing or wrongly typed value, so an object without
            // "uploads" reads as an empty journal and is not reported.
            uploads = list.toArray();
        }
    }
    bool whole = true;
    for (const auto &value : std::as_const(uploads)) {
        if (auto entry = fromJson(value, whole))
            m_entries.append(*entry);
    }
    // A reason found earlier is kept, as it says more exactly what was wrong.
    if (reason.isEmpty() && !whole)
        reason = QStringLiteral("holds values of the wrong types");
    if (reason.isEmpty())
        return;
    // Kept for a look; what could be read goes on, in a whole journal of its own.
    Damage damage{reason, qv::keepDamagedFile(m_path), int(m_entries.size())};
    // One multi-argument fill: a path or reason holding "%1" is never filled in again.
    Logger::log(QStringLiteral("The journal of uploads in flight %1 %2; %3 of its uploads could be "
                               "read; the damaged file was %4")
                    .arg(m_path, reason, QString::number(damage.kept),
                         damage.movedTo.isEmpty()
                             ? QStringLiteral("left where it is (it could not be moved)")
                             : QStringLiteral("kept as ") + damage.movedTo),
                LogType::Error);
    // If the damaged file could not be moved, writing here would replace the one copy of it. With
    // no entries there is nothing worth writing, and the absent file reads as an empty journal.
    if (!damage.movedTo.isEmpty() && !m_entries.isEmpty())
        saveLocked();
    m_damage = damage;
}

bool UploadJournal::saveLocked() const
{
    QJsonArray uploads;
    for (const auto &entry : m_entries)
        uploads.append(toJson(entry));
    const QByteArray bytes
        = QJsonDocument(QJsonObject{{QStringLiteral("uploads"), uploads}}).toJson();
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QString error;
    if (qv::writeFileAtomically(m_path, bytes, &error))
        return true;
    // The change stays in m_entries. Since each save writes the full list, the next one that
    // succeeds carries it to disk.
    Logger::log(QStringLiteral("The journal of uploads in flight could not be written: ") + error,
                LogType::Error);
    return false;
}

QString UploadJournal::add(UploadJournalEntry entry)
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    // Replaces whatever id the caller filled in; the later calls find the entry by this one.
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!entry.started.isValid())
        entry.started = QDateTime::currentDateTimeUtc();
    // Stored paths must not depend on the working directory, which can differ at the next start,
    // and needsPath compares them as plain text.
    for (QString &file : entry.files)
        file = cleanAbsolute(file);
    m_entries.append(entry);
    saveLocked();
    return entry.id;
}

void UploadJournal::setItemCode(const QString &id, const QString &code)
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    for (auto &entry : m_entries) {
        // A code that is already stored causes no disk write, and an unknown id changes nothing.
        if (entry.id == id && entry.itemCode != code) {
            entry.itemCode = code;
            saveLocked();
            return;
        }
    }
}

void UploadJournal::setUpload(const QString &id, const QString &uploadId, const QString &uploadKey)
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    for (auto &entry : m_entries) {
        // Both values change under one save, so the file does not pair a new uploadId with an old
        // uploadKey.
        if (entry.id == id && (entry.uploadId != uploadId || entry.uploadKey != uploadKey)) {
            entry.uploadId = uploadId;
            entry.uploadKey = uploadKey;
            saveLocked();
            return;
        }
    }
}

void UploadJournal::remove(const QString &id)
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    const auto removed = m_entries.removeIf([&](const auto &entry) { return entry.id == id; });
    // Removing an id that is already gone leaves the file untouched.
    if (removed > 0)
        saveLocked();
}

std::optional<UploadJournal::Damage> UploadJournal::takeDamage()
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    // Handing over and clearing happen under one lock, so of two callers only one gets the damage.
    // The load above lets this be the first call made on the journal.
    return std::exchange(m_damage, std::nullopt);
}

QList<UploadJournalEntry> UploadJournal::entries() const
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    // Returned by value, so the caller can go through the list after the lock is released while
    // other threads change the journal.
    return m_entries;
}

bool UploadJournal::needsPath(const QString &path) const
{
    const QString target = cleanAbsolute(path);
    std::lock_guard lock(m_mutex);
    loadLocked();
    for (const auto &entry : m_entries) {
        for (const QString &file : entry.files) {
            // The added slash keeps the match to whole path parts: "/a/b" is needed by an entry
            // with "/a/b/c.mov", but not by one with "/a/bc.mov".
            if (file == target || file.startsWith(target + QLatin1Char('/')))
                return true;
        }
    }
    return false;
}
