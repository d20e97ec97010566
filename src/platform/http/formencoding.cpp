/*
 * Turns key/value pairs into a form-encoded string, joins such a string to a URL, and builds
 * multipart bodies from collected parts. encodeForm passes keys and values through formEscape, and
 * its result is what appendQuery expects. A MultipartFormData draws its boundary once on
 * construction, so contentType and encode agree however many parts are appended.
 */
#include "platform/http/formencoding.h"

#include <QRandomGenerator>

#include <algorithm>

namespace qv::http {

QByteArray formEscape(const QString &text)
{
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        // Through a signed char, bytes from 0x80 up would give a negative index into hex. "é" is
        // C3 A9 in UTF-8 and becomes "%C3%A9".
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')
            || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' || c == '/'
            || c == '?';
        if (plain) {
            out.append(static_cast<char>(c));
        } else {
            out.append('%');
            out.append(hex[c >> 4]);
            out.append(hex[c & 0x0F]);
        }
    }
    return out;
}

QByteArray encodeForm(const FormParameters &parameters)
{
    FormParameters sorted = parameters;
    // Stable, so repeated keys keep their given order: b=1, a=2, b=0 gives "a=2&b=1&b=0".
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QByteArray out;
    for (const auto &pair : sorted) {
        if (!out.isEmpty())
            out.append('&');
        out.append(formEscape(pair.first));
        out.append('=');
        out.append(formEscape(pair.second));
    }
    return out;
}

QString appendQuery(const QString &url, const QByteArray &encodedForm)
{
    if (encodedForm.isEmpty())
        return url;
    // The query has to go before the fragment: "/p?a=1#top" with "b=2" becomes "/p?a=1&b=2#top".
    const int hash = url.indexOf(QLatin1Char('#'));
    const QString base = hash >= 0 ? url.left(hash) : url;
    const QString fragment = hash >= 0 ? url.mid(hash) : QString();
    const QChar joiner = base.contains(QLatin1Char('?')) ? QLatin1Char('&') : QLatin1Char('?');
    return base + joiner + QString::fromLatin1(encodedForm) + fragment;
}

MultipartFormData::MultipartFormData()
{
    const quint64 a = QRandomGenerator::system()->generate64();
    const quint64 b = QRandomGenerator::system()->generate64();
    m_boundary = "quorvella.boundary." + QByteArray::number(a, 16) + QByteArray::number(b, 16);
}

void MultipartFormData::append(const QByteArray &data, const QString &name, const QString &fileName,
                               const QString &mimeType)
{
    m_parts.append({name, data, fileName, mimeType});
}

QByteArray MultipartFormData::contentType() const
{
    return "multipart/form-data; boundary=" + m_boundary;
}

namespace {
QByteArray quoted(const QString &text)
{
    QByteArray out = text.toUtf8();
    // Backslashes go first; later, they would also double the ones added before quotes.
    out.replace('\\', "\\\\");
    out.replace('"', "\\\"");
    out.replace('\r', "%0D");
    out.replace('\n', "%0A");
    return out;
}
} // namespace

QByteArray MultipartFormData::encode() const
{
    QByteArray out;
    for (const auto &part : m_parts) {
        out += "--" + m_boundary + "\r\n";
        out += "Content-Disposition: form-data; name=\"" + quoted(part.name) + "\"";
        if (!part.fileName.isEmpty())
            out += "; filename=\"" + quoted(part.fileName) + "\"";
        out += "\r\n";
        if (!part.mimeType.isEmpty())
            out += "Content-Type: " + part.mimeType.toUtf8() + "\r\n";
        out += "\r\n";
        out += part.data;
        out += "\r\n";
    }
    // The closing delimiter has two extra dashes and is written even with no parts.
    out += "--" + m_boundary + "--\r\n";
    return out;
}

} // namespace qv::http
