#pragma once

// A small JSON decoder for value records. Readers throw a DecodingError that names what went
// wrong (type mismatch, null value, missing key, corrupted data) and where (the coding path).

#include "platform/http/httptypes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <functional>
#include <optional>

namespace qv::http {

class JsonReader
{
public:
    explicit JsonReader(const QJsonValue &value, QStringList path = {})
        : m_value(value)
        , m_path(std::move(path))
    { }

    // Parses the body; a body that is not JSON throws DataCorrupted at the top level.
    static JsonReader parse(const QByteArray &data);

    const QJsonValue &value() const { return m_value; }
    const QStringList &path() const { return m_path; }
    bool isNull() const { return m_value.isNull() || m_value.isUndefined(); }

    // This value as a given kind; throws TypeMismatch (ValueNotFound for null).
    QJsonObject object() const;
    QJsonArray array() const;
    QString string() const;
    qint64 integer() const;
    // A whole number from 0 to 2^64 - 1; a fraction or negative number is DataCorrupted.
    quint64 unsignedInteger() const;
    double number() const;
    bool boolean() const;

    // A required key of this object: throws KeyNotFound when missing.
    JsonReader operator[](const QString &key) const;
    // A required key that must also hold a value: throws ValueNotFound for null.
    JsonReader required(const QString &key) const;
    bool contains(const QString &key) const;
    // An optional key: none when missing or null.
    std::optional<JsonReader> optional(const QString &key) const;
    // The elements of this array.
    QList<JsonReader> elements() const;

    std::optional<QString> optionalString(const QString &key) const;
    std::optional<qint64> optionalInteger(const QString &key) const;
    std::optional<double> optionalNumber(const QString &key) const;
    std::optional<bool> optionalBoolean(const QString &key) const;
    std::optional<quint64> optionalUnsigned(const QString &key) const;

    [[noreturn]] void typeMismatch(const QString &expected) const;
    [[noreturn]] void dataCorrupted(const QString &description) const;

private:
    QJsonValue m_value;
    QStringList m_path;
};

// Runs a decode function over the body; the value, or the DecodingError it threw.
template<typename T>
std::optional<T> decodeBody(const QByteArray &data, const std::function<T(const JsonReader &)> &fn,
                            DecodingError *error)
{
    try {
        return fn(JsonReader::parse(data));
    } catch (const DecodingError &e) {
        if (error)
            *error = e;
    }
    return std::nullopt;
}

} // namespace qv::http
