#pragma once

// Query and multipart encoding shared by the older request classes.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <optional>

namespace qvlegacy {

// Parameters in the order they were given.
using Params = QList<QPair<QString, QVariant>>;

// The URL text with the query appended: "?" then "key=value" pairs joined by "&", each key and
// value percent-encoded on its own (a folder named "R&D #1" arrives whole). Numbers are written
// in decimal, booleans as "true"/"false". None when the result is no usable http(s) URL.
std::optional<QString> urlWithQuery(const QString &url, const Params &query);

// The longest address a GET is given: beyond it, servers and proxies refuse the request (most
// stop at 8 KB), so a form that would not fit goes as a POST body instead.
constexpr int kMaxQueryURLLength = 8000;
// Whether the query makes the address longer than kMaxQueryURLLength.
bool queryTooLong(const QString &url, const Params &query);
// The same fields with every value as text (numbers in decimal, booleans "true"/"false"), so
// that a query moved into a multipart body keeps all of them.
Params asTextFields(const Params &query);

// "Boundary-" + a new random UUID, upper-case with hyphens: a new one for every request.
QByteArray newBoundary();

// The multipart body: for each entry whose value is text, CR LF "--" boundary CR LF, the
// Content-Disposition line with the name, an empty line and the value; then the closing
// delimiter CR LF "--" boundary "--" CR LF. Entries with other values are left out.
QByteArray multipartBody(const QByteArray &boundary, const Params &fields);

} // namespace qvlegacy
