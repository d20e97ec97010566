#pragma once

// Strict reading of the web service's records from JSON: a missing key or null leaves a field
// absent, a present value of the wrong kind throws ModelDecodingError naming the key path.
// Nothing is coerced: no text for a number, no 0/1 for a boolean, no fraction or negative
// number for an unsigned field.

#include "platform/http/jsondecoder.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <optional>

// The same error the API client's decoders throw, so a failed item reaches callers unchanged.
using ModelDecodingError = qv::http::DecodingError;

class ModelReader
{
public:
    explicit ModelReader(const QJsonValue &value, QStringList path = {})
        : m_value(value)
        , m_path(std::move(path))
    { }
    explicit ModelReader(const qv::http::JsonReader &reader)
        : m_value(reader.value())
        , m_path(reader.path())
    { }

    // A body that is not JSON throws DataCorrupted.
    static ModelReader parse(const QByteArray &data);

    const QJsonValue &value() const { return m_value; }
    const QStringList &path() const { return m_path; }
    bool isNull() const { return m_value.isNull() || m_value.isUndefined(); }

    QJsonObject object() const;
    QJsonArray array() const;
    QString string() const;
    bool boolean() const;
    quint64 unsignedInteger() const;
    double number() const;

    // A required key: throws KeyNotFound when missing, ValueNotFound when null.
    ModelReader required(const QString &key) const;
    // An optional key: none when missing or null.
    std::optional<ModelReader> optional(const QString &key) const;
    QList<ModelReader> elements() const;

    std::optional<QString> optionalString(const QString &key) const;
    std::optional<bool> optionalBoolean(const QString &key) const;
    std::optional<quint64> optionalUnsigned(const QString &key) const;
    std::optional<double> optionalNumber(const QString &key) const;

    [[noreturn]] void typeMismatch(const QString &expected) const;
    [[noreturn]] void dataCorrupted(const QString &description) const;

private:
    QJsonValue m_value;
    QStringList m_path;
};
