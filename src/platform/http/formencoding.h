#pragma once

// URL form encoding and multipart form bodies.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace qv::http {

// Ordered key/value pairs of a form; a field without a value is simply not in the list.
using FormParameters = QList<QPair<QString, QString>>;

// Percent-escapes a key or value: only letters, digits, "-", ".", "_", "~", "/" and "?" stay as
// they are; everything else (a space included) becomes %XX of its UTF-8 bytes.
QByteArray formEscape(const QString &text);
// The pairs sorted by key (stably), each "key=value" escaped, joined with "&".
QByteArray encodeForm(const FormParameters &parameters);
// Appends an encoded form to a URL text's query: "?" when it has none, "&" after an existing
// one; an empty form leaves the text unchanged.
QString appendQuery(const QString &url, const QByteArray &encodedForm);

inline constexpr char formContentType[] = "application/x-www-form-urlencoded; charset=utf-8";

// A multipart/form-data body with a random boundary of its own.
class MultipartFormData
{
public:
    MultipartFormData();

    struct Part
    {
        QString name;
        QByteArray data;
        QString fileName; // none when empty
        QString mimeType; // none when empty
    };

    void append(const QByteArray &data, const QString &name, const QString &fileName = {},
                const QString &mimeType = {});

    const QList<Part> &parts() const { return m_parts; }
    const QByteArray &boundary() const { return m_boundary; }
    // "multipart/form-data; boundary=" + the boundary
    QByteArray contentType() const;
    QByteArray encode() const;

private:
    QByteArray m_boundary;
    QList<Part> m_parts;
};

} // namespace qv::http
