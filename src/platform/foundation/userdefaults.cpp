#include "platform/foundation/userdefaults.h"

#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSaveFile>
#include <QXmlStreamReader>

namespace qv {

namespace {

DispatchQueue &writeQueue()
{
    // Never destroyed: writes queued while the process exits must still find their queue.
    static auto *queue
        = new DispatchQueuePtr(DispatchQueue::serial(QStringLiteral("com.quorvella.userdefaults")));
    return **queue;
}

bool isNumberType(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

} // namespace

UserDefaults &UserDefaults::standard()
{
    static auto *instance
        = new UserDefaults(Paths::configDirectory() + QStringLiteral("/settings.json"));
    return *instance;
}

UserDefaults::UserDefaults(const QString &filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(filePath)
{
    load();
}

UserDefaults::~UserDefaults()
{
    // A write may still be queued for this object: let it run before the object goes.
    writeQueue().sync([] {});
    synchronize();
}

QJsonValue UserDefaults::encodeValue(const QVariant &value)
{
    QJsonObject o;
    switch (value.typeId()) {
    case QMetaType::Bool:
        o[QStringLiteral("b")] = value.toBool();
        break;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        // Kept as text so that 64-bit values survive the JSON number's 53 bits.
        o[QStringLiteral("i")] = QString::number(value.toLongLong());
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        o[QStringLiteral("d")] = value.toDouble();
        break;
    case QMetaType::QByteArray:
        o[QStringLiteral("data")] = QString::fromLatin1(value.toByteArray().toBase64());
        break;
    case QMetaType::QDateTime:
        o[QStringLiteral("date")] = value.toDateTime().toUTC().toString(Qt::ISODateWithMs);
        break;
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QJsonArray a;
        for (const auto &item : value.toList())
            a.append(encodeValue(item));
        o[QStringLiteral("a")] = a;
        break;
    }
    case QMetaType::QVariantMap: {
        QJsonObject m;
        const auto map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            m[it.key()] = encodeValue(it.value());
        o[QStringLiteral("m")] = m;
        break;
    }
    default:
        o[QStringLiteral("s")] = value.toString();
        break;
    }
    return o;
}

QVariant UserDefaults::decodeValue(const QJsonValue &value)
{
    const QJsonObject o = value.toObject();
    if (o.contains(QStringLiteral("b")))
        return o.value(QStringLiteral("b")).toBool();
    if (o.contains(QStringLiteral("i")))
        return o.value(QStringLiteral("i")).toString().toLongLong();
    if (o.contains(QStringLiteral("d")))
        return o.value(QStringLiteral("d")).toDouble();
    if (o.contains(QStringLiteral("s")))
        return o.value(QStringLiteral("s")).toString();
    if (o.contains(QStringLiteral("data")))
        return QByteArray::fromBase64(o.value(QStringLiteral("data")).toString().toLatin1());
    if (o.contains(QStringLiteral("date")))
        return QDateTime::fromString(o.value(QStringLiteral("date")).toString(), Qt::ISODateWithMs);
    if (o.contains(QStringLiteral("a"))) {
        QVariantList list;
        for (const auto &item : o.value(QStringLiteral("a")).toArray())
            list.append(decodeValue(item));
        return list;
    }
    if (o.contains(QStringLiteral("m"))) {
        QVariantMap map;
        const auto m = o.value(QStringLiteral("m")).toObject();
        for (auto it = m.begin(); it != m.end(); ++it)
            map.insert(it.key(), decodeValue(it.value()));
        return map;
    }
    return {};
}

void UserDefaults::load()
{
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const auto doc = QJsonDocument::fromJson(file.readAll());
    const auto root = doc.object();
    QMutexLocker lock(&m_mutex);
    for (auto it = root.begin(); it != root.end(); ++it) {
        const QVariant v = decodeValue(it.value());
        if (v.isValid())
            m_values.insert(it.key(), v);
    }
}

QVariant UserDefaults::object(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    auto it = m_values.constFind(key);
    if (it != m_values.constEnd())
        return it.value();
    return m_registered.value(key);
}

bool UserDefaults::hasStoredValue(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

bool UserDefaults::boolForKey(const QString &key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (isNumberType(v))
        return v.toDouble() != 0;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        return s == QLatin1String("yes") || s == QLatin1String("true") || s.toLongLong() != 0;
    }
    return false;
}

qint64 UserDefaults::integerForKey(const QString &key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
        return static_cast<qint64>(v.toDouble());
    if (isNumberType(v))
        return v.toLongLong();
    if (v.typeId() == QMetaType::QString)
        return static_cast<qint64>(v.toString().trimmed().toDouble());
    return 0;
}

double UserDefaults::doubleForKey(const QString &key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    if (isNumberType(v))
        return v.toDouble();
    if (v.typeId() == QMetaType::QString)
        return v.toString().trimmed().toDouble();
    return 0;
}

QString UserDefaults::stringForKey(const QString &key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    if (isNumberType(v))
        return v.toString();
    return {};
}

QByteArray UserDefaults::dataForKey(const QString &key) const
{
    const QVariant v = object(key);
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

QVariantList UserDefaults::arrayForKey(const QString &key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList)
        return v.toList();
    return {};
}

QVariantMap UserDefaults::dictionaryForKey(const QString &key) const
{
    const QVariant v = object(key);
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

QStringList UserDefaults::stringArrayForKey(const QString &key) const
{
    QStringList out;
    for (const auto &item : arrayForKey(key)) {
        if (item.typeId() != QMetaType::QString)
            return {};
        out.append(item.toString());
    }
    return out;
}

QDateTime UserDefaults::dateForKey(const QString &key) const
{
    const QVariant v = object(key);
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime() : QDateTime();
}

void UserDefaults::setObject(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        removeObject(key);
        return;
    }
    QVariant stored = value;
    if (value.typeId() == QMetaType::QStringList)
        stored = value.toList();
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_values.find(key);
        if (it != m_values.end() && it.value() == stored && it.value().typeId() == stored.typeId())
            return;
        m_values.insert(key, stored);
        m_dirty = true;
    }
    scheduleWrite();
    Q_EMIT valueChanged(key);
}

void UserDefaults::removeObject(const QString &key)
{
    {
        QMutexLocker lock(&m_mutex);
        if (!m_values.remove(key))
            return;
        m_dirty = true;
    }
    scheduleWrite();
    Q_EMIT valueChanged(key);
}

QVariantMap UserDefaults::storedValues() const
{
    QMutexLocker lock(&m_mutex);
    return m_values;
}

QVariantMap UserDefaults::dictionaryRepresentation() const
{
    QMutexLocker lock(&m_mutex);
    QVariantMap all = m_registered;
    for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
        all.insert(it.key(), it.value());
    return all;
}

void UserDefaults::removeAllStoredValues()
{
    QStringList keys;
    {
        QMutexLocker lock(&m_mutex);
        keys = m_values.keys();
        m_values.clear();
        m_dirty = true;
    }
    scheduleWrite();
    for (const auto &key : keys)
        Q_EMIT valueChanged(key);
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    QMutexLocker lock(&m_mutex);
    for (auto it = defaults.cbegin(); it != defaults.cend(); ++it)
        m_registered.insert(it.key(), it.value());
}

bool UserDefaults::registerDefaultsFromPropertyList(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QVariant root = parsePropertyList(file.readAll());
    if (root.typeId() != QMetaType::QVariantMap)
        return false;
    registerDefaults(root.toMap());
    return true;
}

QVariantMap UserDefaults::registeredDefaults() const
{
    QMutexLocker lock(&m_mutex);
    return m_registered;
}

void UserDefaults::scheduleWrite()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_writeScheduled)
            return;
        m_writeScheduled = true;
    }
    writeQueue().async([this] { writeNow(); });
}

bool UserDefaults::synchronize()
{
    // Every write of the file happens on the write queue, one after another, so an older
    // snapshot can never be written after a newer one.
    bool ok = true;
    writeQueue().sync([&] { ok = writeNow(); });
    return ok;
}

bool UserDefaults::writeNow()
{
    QJsonObject root;
    {
        QMutexLocker lock(&m_mutex);
        m_writeScheduled = false;
        if (!m_dirty)
            return !m_lastWriteFailed;
        for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
            root.insert(it.key(), encodeValue(it.value()));
        m_dirty = false;
    }
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    // QSaveFile writes a temporary file and renames it over the old one, so a crash leaves
    // either the old file or the new one, never half of one.
    QSaveFile file(m_filePath);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        ok = file.write(QJsonDocument(root).toJson(QJsonDocument::Indented)) >= 0 && file.commit();
    }
    QMutexLocker lock(&m_mutex);
    m_lastWriteFailed = !ok;
    if (!ok)
        m_dirty = true; // try again with the next change
    return ok;
}

bool UserDefaults::lastWriteFailed() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastWriteFailed;
}

// ---------------------------------------------------------------------------------------------

namespace {

QVariant readPlistValue(QXmlStreamReader &xml);

QVariant readPlistDict(QXmlStreamReader &xml)
{
    QVariantMap map;
    QString key;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("key")) {
            key = xml.readElementText();
        } else {
            map.insert(key, readPlistValue(xml));
            key.clear();
        }
    }
    return map;
}

QVariant readPlistValue(QXmlStreamReader &xml)
{
    const auto name = xml.name();
    if (name == QLatin1String("dict"))
        return readPlistDict(xml);
    if (name == QLatin1String("array")) {
        QVariantList list;
        while (xml.readNextStartElement())
            list.append(readPlistValue(xml));
        return list;
    }
    if (name == QLatin1String("string"))
        return xml.readElementText();
    if (name == QLatin1String("integer"))
        return xml.readElementText().trimmed().toLongLong();
    if (name == QLatin1String("real"))
        return xml.readElementText().trimmed().toDouble();
    if (name == QLatin1String("true")) {
        xml.skipCurrentElement();
        return true;
    }
    if (name == QLatin1String("false")) {
        xml.skipCurrentElement();
        return false;
    }
    if (name == QLatin1String("date"))
        return QDateTime::fromString(xml.readElementText().trimmed(), Qt::ISODate);
    if (name == QLatin1String("data"))
        return QByteArray::fromBase64(xml.readElementText().simplified().toLatin1());
    xml.skipCurrentElement();
    return {};
}

} // namespace

QVariant parsePropertyList(const QByteArray &data, QString *error)
{
    QXmlStreamReader xml(data);
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("plist")) {
        if (error)
            *error = QStringLiteral("not a property list");
        return {};
    }
    QVariant result;
    if (xml.readNextStartElement())
        result = readPlistValue(xml);
    if (xml.hasError()) {
        if (error)
            *error = xml.errorString();
        return {};
    }
    return result;
}

} // namespace qv
