#pragma once

// Typed settings. Every value keeps the type it was stored with (bool, integer, double, text,
// bytes, date, list, dictionary), because callers reason about a value's type. Values live in a
// JSON file under the config folder, written atomically; registered defaults come from the
// bundled "UserDefaults.plist". A key that is neither stored nor registered is missing.

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

namespace qv {

class UserDefaults : public QObject
{
    Q_OBJECT

public:
    // The settings of this program, stored in "<config>/settings.json".
    static UserDefaults &standard();

    // A store backed by the given file; used by tests and by the standard instance.
    explicit UserDefaults(const QString &filePath, QObject *parent = nullptr);
    ~UserDefaults() override;

    QString filePath() const { return m_filePath; }

    // The stored value, else the registered one, else an invalid QVariant.
    QVariant object(const QString &key) const;
    bool contains(const QString &key) const { return object(key).isValid(); }
    // Whether the key has a stored value of its own (registered defaults aside).
    bool hasStoredValue(const QString &key) const;

    // Typed readers: a missing key or a value of another kind gives the type's zero, as the
    // platform this program grew up on does ("yes"/"1" texts read as true, numbers convert).
    bool boolForKey(const QString &key) const;
    qint64 integerForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;
    QString stringForKey(const QString &key) const; // null when missing or not text/number
    QByteArray dataForKey(const QString &key) const; // empty when missing or not bytes
    QVariantList arrayForKey(const QString &key) const; // empty when missing or not a list
    QVariantMap dictionaryForKey(const QString &key) const;
    QStringList stringArrayForKey(const QString &key) const;
    QDateTime dateForKey(const QString &key) const; // invalid when missing or not a date

    // Stores a value. An invalid QVariant removes the key.
    void setObject(const QString &key, const QVariant &value);
    void setBool(const QString &key, bool value) { setObject(key, value); }
    void setInteger(const QString &key, qint64 value) { setObject(key, value); }
    void setDouble(const QString &key, double value) { setObject(key, value); }
    void setString(const QString &key, const QString &value) { setObject(key, value); }
    void removeObject(const QString &key);

    // Every stored key with its value (registered defaults not included).
    QVariantMap storedValues() const;
    // Every key, stored and registered, with the value that object() would return.
    QVariantMap dictionaryRepresentation() const;
    // Removes every stored value.
    void removeAllStoredValues();

    void registerDefaults(const QVariantMap &defaults);
    // Registers the dictionary of a bundled property list (":/UserDefaults.plist" by default).
    // Returns false when the file is missing or is not a dictionary.
    bool registerDefaultsFromPropertyList(const QString &path
                                          = QStringLiteral(":/UserDefaults.plist"));
    QVariantMap registeredDefaults() const;

    // Writes pending changes now. Returns false when the file cannot be written.
    bool synchronize();
    // Whether the last write of the file failed. A failed write leaves the previous file whole;
    // the values stay in memory and the next change tries again.
    bool lastWriteFailed() const;

    // A settings file that could not be read whole: every readable key was kept, the damaged
    // ones read as missing (their defaults), and the file itself was moved aside to
    // "<file>.damaged-<time>" (empty when the move failed) so that nothing is lost.
    struct Damage
    {
        bool damaged = false;
        QString movedTo;
        QString reason;
        int keptKeys = 0;
        int droppedKeys = 0;
    };
    Damage loadDamage() const;

    // Decodes a settings file's text: the readable keys, and whether any part was damaged (cut
    // off, not an object at the top, a value of the wrong type). Why, when damaged.
    static QVariantMap decodeFile(const QByteArray &bytes, bool *damaged, QString *reason = nullptr,
                                  int *dropped = nullptr);

    // Converting between QVariant values and the typed JSON form of the settings file.
    static QJsonValue encodeValue(const QVariant &value);
    static QVariant decodeValue(const QJsonValue &value);

Q_SIGNALS:
    // Emitted on the changing thread after a stored value changed.
    void valueChanged(const QString &key);
    // Emitted on the write queue when a write fails after the last one succeeded (so once per
    // run of failures, not once per change).
    void writeFailed(const QString &error);

private:
    void load();
    void scheduleWrite();
    bool writeNow(); // on the write queue only

    QString m_filePath;
    mutable QMutex m_mutex;
    QVariantMap m_values;
    QVariantMap m_registered;
    bool m_dirty = false;
    bool m_writeScheduled = false;
    bool m_lastWriteFailed = false;
    Damage m_damage;
};

// Reads an XML property list (dict, array, string, integer, real, true, false, date, data) into
// QVariant values. Returns an invalid QVariant when the text is not a property list.
QVariant parsePropertyList(const QByteArray &xml, QString *error = nullptr);

} // namespace qv
