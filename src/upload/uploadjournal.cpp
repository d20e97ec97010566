#include "upload/uploadjournal.h"

#include "core/log.h"
#include "platform/foundation/atomicfile.h"
#include "platform/foundation/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

namespace {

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
    if (entry.uploadType)
        o.insert(QStringLiteral("uploadtype"), *entry.uploadType);
    return o;
}

std::optional<UploadJournalEntry> fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    UploadJournalEntry entry;
    entry.id = o.value(QStringLiteral("id")).toString();
    for (const auto &file : o.value(QStringLiteral("files")).toArray()) {
        if (file.isString() && !file.toString().isEmpty())
            entry.files.append(file.toString());
    }
    if (entry.id.isEmpty() || entry.files.isEmpty())
        return std::nullopt;
    entry.uploadAction = o.value(QStringLiteral("uploadaction")).toInteger();
    if (o.value(QStringLiteral("uploadtype")).isDouble())
        entry.uploadType = o.value(QStringLiteral("uploadtype")).toInt();
    entry.parent = o.value(QStringLiteral("parent")).toString();
    entry.replaceCode = o.value(QStringLiteral("replaceitemcode")).toString();
    entry.itemCode = o.value(QStringLiteral("itemcode")).toString();
    entry.uploadId = o.value(QStringLiteral("uploadid")).toString();
    entry.uploadKey = o.value(QStringLiteral("uploadkey")).toString();
    entry.name = o.value(QStringLiteral("name")).toString();
    entry.started
        = QDateTime::fromString(o.value(QStringLiteral("started")).toString(), Qt::ISODateWithMs);
    return entry;
}

} // namespace

UploadJournal &UploadJournal::shared()
{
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
    m_loaded = true;
    QFile file(m_path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    file.close();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        // Kept for a look; the journal starts empty rather than stopping uploads.
        const QString aside = m_path + QStringLiteral(".damaged");
        QFile::remove(aside);
        QFile::rename(m_path, aside);
        Logger::log(QStringLiteral("The journal of uploads in flight could not be read; kept as ")
                        + aside,
                    LogType::Error);
        return;
    }
    for (const auto &value : doc.object().value(QStringLiteral("uploads")).toArray()) {
        if (auto entry = fromJson(value))
            m_entries.append(*entry);
    }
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
    Logger::log(QStringLiteral("The journal of uploads in flight could not be written: ") + error,
                LogType::Error);
    return false;
}

QString UploadJournal::add(UploadJournalEntry entry)
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!entry.started.isValid())
        entry.started = QDateTime::currentDateTimeUtc();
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
    if (removed > 0)
        saveLocked();
}

QList<UploadJournalEntry> UploadJournal::entries() const
{
    std::lock_guard lock(m_mutex);
    loadLocked();
    return m_entries;
}

bool UploadJournal::needsPath(const QString &path) const
{
    const QString target = cleanAbsolute(path);
    std::lock_guard lock(m_mutex);
    loadLocked();
    for (const auto &entry : m_entries) {
        for (const QString &file : entry.files) {
            if (file == target || file.startsWith(target + QLatin1Char('/')))
                return true;
        }
    }
    return false;
}
