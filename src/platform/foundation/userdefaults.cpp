/*
 * Keeps typed settings in memory and mirrors them to a JSON file in which each value is an object
 * with one member, named after its type. The constructor loads the file; a change updates m_values
 * under m_mutex, marks it dirty and queues writeNow on a serial queue shared by the stores, while
 * synchronize runs the same function there and waits. Typed readers go through object(), where
 * stored values win over registered ones. The file is written and signals are emitted with the
 * mutex released. A separate recursive reader turns XML property lists into the QVariants used as
 * registered defaults.
 */
#include "platform/foundation/userdefaults.h"

#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/atomicfile.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/variantnumber.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QXmlStreamReader>

namespace qv {

namespace {

// One serial queue serves every instance, so an empty sync on it, as in the destructor, returns
// only after the writes queued earlier have run.
DispatchQueue &writeQueue()
{
    // Never destroyed: writes queued while the process exits must still find their queue.
    static auto *queue
        = new DispatchQueuePtr(DispatchQueue::serial(QStringLiteral("com.quorvella.userdefaults")));
    return **queue;
}

} // namespace

UserDefaults &UserDefaults::standard()
{
    // Never deleted, so the destructor's final write does not run for this instance; synchronize()
    // is the way to have its pending changes on disk at a known moment.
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
    // Picks up what has no write queued: the values kept from a damaged file, which load() only
    // marks dirty, and changes whose last write failed.
    synchronize();
}

// Wraps a value in an object whose only key is the type tag, recursing into lists and maps: the
// integer 5 becomes {"i":"5"} and a list holding true becomes {"a":[{"b":true}]}. decodeStrict is
// the inverse, so a tag added or changed here must be changed there too. Integer kinds share one
// tag and read back as qint64; float reads back as double.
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
        // Stored in UTC, so the same instant comes back whatever the time zone is at the next
        // start; the original zone is not kept.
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
        // A type without a case of its own is stored as its text and therefore reads back as a
        // QString.
        o[QStringLiteral("s")] = value.toString();
        break;
    }
    return o;
}

namespace {

// Decodes one typed value; an invalid QVariant when the value is damaged (not a typed object, a
// tag with a value of the wrong type, text that is not what its tag says).
QVariant decodeStrict(const QJsonValue &value)
{
    if (!value.isObject())
        return {};
    const QJsonObject o = value.toObject();
    // Exactly one member is accepted, since with two tags there would be no telling which type is
    // meant.
    if (o.size() != 1)
        return {};
    const QString tag = o.begin().key();
    const QJsonValue v = o.begin().value();
    if (tag == QLatin1String("b"))
        return v.isBool() ? QVariant(v.toBool()) : QVariant();
    if (tag == QLatin1String("i")) {
        bool ok = false;
        const qint64 n = v.toString().toLongLong(&ok);
        // toString() gives an empty text for a JSON number, so {"i":5} is refused just like
        // {"i":"5x"}; only {"i":"5"} passes.
        if (v.isString() && ok)
            return n;
        return {};
    }
    if (tag == QLatin1String("d"))
        return v.isDouble() ? QVariant(v.toDouble()) : QVariant();
    if (tag == QLatin1String("s"))
        return v.isString() ? QVariant(v.toString()) : QVariant();
    if (tag == QLatin1String("data")) {
        if (!v.isString())
            return {};
        // Strict decoding: a character outside the Base64 alphabet makes the value damaged instead
        // of being skipped, which would give shorter, wrong bytes.
        const auto decoded = QByteArray::fromBase64Encoding(
            v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        return decoded ? QVariant(*decoded) : QVariant();
    }
    if (tag == QLatin1String("date")) {
        const QDateTime date = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        return v.isString() && date.isValid() ? QVariant(date) : QVariant();
    }
    if (tag == QLatin1String("a")) {
        if (!v.isArray())
            return {};
        QVariantList list;
        for (const auto &item : v.toArray()) {
            const QVariant decoded = decodeStrict(item);
            // One damaged item makes the whole list damaged. Dropping just the item would shift
            // the positions of those after it.
            if (!decoded.isValid())
                return {};
            list.append(decoded);
        }
        return list;
    }
    if (tag == QLatin1String("m")) {
        if (!v.isObject())
            return {};
        QVariantMap map;
        const auto m = v.toObject();
        for (auto it = m.begin(); it != m.end(); ++it) {
            const QVariant decoded = decodeStrict(it.value());
            if (!decoded.isValid())
                return {};
            map.insert(it.key(), decoded);
        }
        return map;
    }
    return {};
}

// The longest prefix of a cut-off top-level object that still parses: the text up to a member
// boundary, closed. Only members that were written whole survive.
QJsonObject salvageObject(const QByteArray &bytes)
{
    // Offsets where the text may be cut and closed with one brace. For {"a":{"i":"1"},"b":{"b":tr
    // the end of the first value and the comma both give 14, and the first 14 bytes plus a brace
    // parse as {"a":{"i":"1"}}.
    QList<qsizetype> cuts;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    qsizetype start = -1;
    for (qsizetype i = 0; i < bytes.size() && depth >= 0; ++i) {
        const char c = bytes.at(i);
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (depth == 0 && c == '{' && start < 0)
                start = i;
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
            // Depth 1 is the inside of the top-level object. This cut saves a last member that was
            // complete but had no comma after it yet.
            if (depth == 1)
                cuts.append(i + 1); // the end of a member's value
        } else if (c == ',' && depth == 1) {
            cuts.append(i); // before the next member
        }
    }
    if (start < 0)
        return {};
    // Tried from the longest to the shortest, so the first text that parses keeps the most
    // members. If the damage lies in the middle, the later cuts fail and the search falls back to
    // one before it.
    for (auto it = cuts.crbegin(); it != cuts.crend(); ++it) {
        if (*it <= start)
            break;
        QJsonParseError error{};
        const auto doc = QJsonDocument::fromJson(bytes.mid(start, *it - start) + '}', &error);
        if (error.error == QJsonParseError::NoError && doc.isObject())
            return doc.object();
    }
    return {};
}

} // namespace

QVariant UserDefaults::decodeValue(const QJsonValue &value)
{
    return decodeStrict(value);
}

// Fills `damaged` in every case, while `reason` and `dropped` may be null. Damage comes at two
// levels: text that does not parse, of which salvageObject keeps the leading members, and single
// values that decodeStrict refuses, which are left out one by one.
QVariantMap UserDefaults::decodeFile(const QByteArray &bytes, bool *damaged, QString *reason,
                                     int *dropped)
{
    *damaged = false;
    QJsonParseError error{};
    const auto doc = QJsonDocument::fromJson(bytes, &error);
    QJsonObject root;
    if (error.error != QJsonParseError::NoError) {
        *damaged = true;
        if (reason)
            *reason = QStringLiteral("cannot be read past byte %1 (%2)")
                          .arg(error.offset)
                          .arg(error.errorString());
        root = salvageObject(bytes);
    } else if (!doc.isObject()) {
        *damaged = true;
        if (reason)
            *reason = QStringLiteral("does not hold an object at the top");
    } else {
        root = doc.object();
    }
    QVariantMap values;
    QStringList wrong;
    for (auto it = root.begin(); it != root.end(); ++it) {
        const QVariant v = decodeStrict(it.value());
        if (v.isValid())
            values.insert(it.key(), v);
        else
            wrong.append(it.key());
    }
    if (!wrong.isEmpty()) {
        // A parse error found earlier is the more important cause, so its reason is not
        // overwritten. At most five key names are listed.
        if (reason && !*damaged)
            *reason = QStringLiteral("has values of the wrong type (%1)")
                          .arg(wrong.mid(0, 5).join(QStringLiteral(", ")));
        *damaged = true;
    }
    // Counts the keys that parsed but did not decode. Members lost with a cut-off end are not in
    // root and so are not counted.
    if (dropped)
        *dropped = int(wrong.size());
    return values;
}

void UserDefaults::load()
{
    QFile file(m_filePath);
    Damage damage;
    QVariantMap values;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        file.close();
        values = decodeFile(bytes, &damage.damaged, &damage.reason, &damage.droppedKeys);
        damage.keptKeys = int(values.size());
    } else if (QFileInfo::exists(m_filePath)) {
        // There but unreadable (a folder in its place, no permission): damaged as a whole, not
        // a first start.
        damage.damaged = true;
        damage.reason = QStringLiteral("cannot be opened (%1)").arg(file.errorString());
    } else {
        // No file at all is a plain first start: the store stays empty, with no damage reported
        // and nothing to write.
        return;
    }
    if (damage.damaged) {
        // The damaged file is kept as it was, beside the new one; the readable values are
        // written back as a whole file with the next change.
        const QString aside = m_filePath + QStringLiteral(".damaged-")
            + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        // The copy is the second choice, for when the rename fails; it leaves the damaged file in
        // its old place as well.
        if (QFile::rename(m_filePath, aside) || QFile::copy(m_filePath, aside))
            damage.movedTo = aside;
    }
    QMutexLocker lock(&m_mutex);
    m_values = values;
    m_damage = damage;
    // Dirty only when a copy was set aside. Without one, a synchronize() with no change in between
    // must not write over the sole copy of the damaged file.
    m_dirty = damage.damaged && !damage.movedTo.isEmpty();
}

UserDefaults::Damage UserDefaults::loadDamage() const
{
    QMutexLocker lock(&m_mutex);
    return m_damage;
}

// Takes the mutex, which is not recursive, so neither this nor the typed readers built on it may
// be called with m_mutex held. The value is returned as a copy, and later changes do not reach it.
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
    if (variantIsNumber(v))
        return v.toDouble() != 0;
    if (v.typeId() == QMetaType::QString) {
        const QString s = v.toString().trimmed().toLower();
        // toLongLong gives 0 for text that is not a whole number, so "2" and " YES " read as true,
        // while "0", "on" and "1.5" read as false.
        return s == QLatin1String("yes") || s == QLatin1String("true") || s.toLongLong() != 0;
    }
    return false;
}

qint64 UserDefaults::integerForKey(const QString &key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    // Handled apart from the other numbers, because converting a double outside the qint64 range
    // directly is undefined in C++.
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
        return saturatingInt64(v.toDouble());
    if (variantIsNumber(v))
        return v.toLongLong();
    // Parsed as a double so that texts such as "3.7" or "1e3" count as numbers; text that is no
    // number gives 0.
    if (v.typeId() == QMetaType::QString)
        return saturatingInt64(v.toString().trimmed().toDouble());
    return 0;
}

double UserDefaults::doubleForKey(const QString &key) const
{
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    if (variantIsNumber(v))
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
    if (variantIsNumber(v))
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
        // All or nothing: a single item that is not text gives an empty list, so callers never see
        // a list with items silently missing.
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
    // A list read from the file is a QVariantList. Storing a QStringList in that form too keeps
    // its type the same before and after a restart, and lets the comparison below recognise an
    // equal list.
    QVariant stored = value;
    if (value.typeId() == QMetaType::QStringList)
        stored = value.toList();
    {
        QMutexLocker lock(&m_mutex);
        auto it = m_values.find(key);
        // QVariant compares numbers by value, so an int 1 equals a double 1.0. The type check
        // keeps such a change from being dropped, since the stored type is part of the setting.
        if (it != m_values.end() && it.value() == stored && it.value().typeId() == stored.typeId())
            return;
        m_values.insert(key, stored);
        m_dirty = true;
    }
    // Outside the lock on purpose: scheduleWrite takes m_mutex itself, and a directly connected
    // slot will often read the new value, which would deadlock if the mutex were still held.
    scheduleWrite();
    Q_EMIT valueChanged(key);
}

// Takes away only the stored value, so a registered default for the key shows through again. A key
// with no stored value causes neither a write nor a signal.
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
        // The names are collected before clearing, for the signals below. Those go out once
        // everything is gone, so a slot called for the first key already finds the others removed.
        keys = m_values.keys();
        m_values.clear();
        m_dirty = true;
    }
    scheduleWrite();
    for (const auto &key : keys)
        Q_EMIT valueChanged(key);
}

// Adds to what was registered before, replacing equal keys. Defaults are never written to the
// file, and no valueChanged is emitted even when the visible value changes.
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
        // Changes made before the queued write starts share it: ten quick calls of setObject lead
        // to one write holding the last values.
        if (m_writeScheduled)
            return;
        m_writeScheduled = true;
    }
    // The block holds a bare `this`; the destructor waits for the queue so that it cannot run on a
    // destroyed object.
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
        // Cleared under the same lock that takes the snapshot. A change made after this point is
        // not in the snapshot and must be able to queue a write of its own.
        m_writeScheduled = false;
        if (!m_dirty)
            return !m_lastWriteFailed;
        for (auto it = m_values.cbegin(); it != m_values.cend(); ++it)
            root.insert(it.key(), encodeValue(it.value()));
        // Cleared before the file is written, not after: a change arriving during the write sets
        // the flag again, and clearing it later would lose that change.
        m_dirty = false;
    }
    Paths::makePrivatePath(QFileInfo(m_filePath).absolutePath());
    // Not QSaveFile: on a full disk its commit can report success after renaming a cut-off
    // file over the old one. A failed write leaves the previous file whole.
    QString error;
    const bool ok = writeFileAtomically(
        m_filePath, QJsonDocument(root).toJson(QJsonDocument::Indented), &error);
    bool report = false;
    {
        QMutexLocker lock(&m_mutex);
        // Compared with the previous result before that is overwritten, so only the step from
        // success to failure is reported. A success in between makes the next failure count as
        // new.
        report = !ok && !m_lastWriteFailed;
        m_lastWriteFailed = !ok;
        if (!ok)
            m_dirty = true; // try again with the next change
    }
    if (report)
        Q_EMIT writeFailed(error);
    return ok;
}

bool UserDefaults::lastWriteFailed() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastWriteFailed;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Declared ahead because dictionaries and values call each other to follow the nesting.
QVariant readPlistValue(QXmlStreamReader &xml);

QVariant readPlistDict(QXmlStreamReader &xml)
{
    QVariantMap map;
    QString key;
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("key")) {
            // Remembered until the next element, which is its value:
            // <key>a</key><integer>1</integer> gives a = 1.
            key = xml.readElementText();
        } else {
            map.insert(key, readPlistValue(xml));
            key.clear();
        }
    }
    return map;
}

// Expects the reader on a start element and must leave it on the matching end element in every
// branch. The callers loop with readNextStartElement, which would otherwise take the rest of this
// element for the next one.
QVariant readPlistValue(QXmlStreamReader &xml)
{
    // In Qt 6 this is a view into the reader's data, valid only until the next read, so each
    // branch reads only after its comparison and then returns.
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
        // The value is in the element's name, but its end still has to be consumed.
        xml.skipCurrentElement();
        return true;
    }
    if (name == QLatin1String("false")) {
        xml.skipCurrentElement();
        return false;
    }
    if (name == QLatin1String("date"))
        return QDateTime::fromString(xml.readElementText().trimmed(), Qt::ISODate);
    // Property lists usually break the Base64 text over several lines; fromBase64 in its default
    // mode skips the remaining spaces.
    if (name == QLatin1String("data"))
        return QByteArray::fromBase64(xml.readElementText().simplified().toLatin1());
    // An unknown element is passed over with all its content and gives an invalid value, so the
    // reading can go on with the next one.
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
    // The value readers do not report XML errors; they just stop and return what they have. The
    // partial result is dropped here, unlike in decodeFile, which keeps what it can.
    if (xml.hasError()) {
        if (error)
            *error = xml.errorString();
        return {};
    }
    return result;
}

} // namespace qv
