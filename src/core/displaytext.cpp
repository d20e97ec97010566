/*
 * Makes text fit for display by escaping control and direction characters and by cutting long text
 * between grapheme clusters, so that no accent or surrogate pair is split. One cut escapes first
 * and limits code units; the other two count clusters and leave characters unescaped.
 */
#include "core/displaytext.h"

#include <QList>
#include <QStringView>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace DisplayText {

bool isUnsafe(char32_t c)
{
    if (c < 0x20 || (c >= 0x7F && c < 0xA0))
        return true;
    switch (c) {
    case 0x061C: // Arabic letter mark
    case 0x200E: // left-to-right mark
    case 0x200F: // right-to-left mark
    case 0x2028: // line separator
    case 0x2029: // paragraph separator
        return true;
    default:
        break;
    }
    // These ranges are the bidirectional embeddings, overrides and isolates, which can reorder the
    // text around them. Surrogates lie outside every tested range, so testing single code units
    // leaves pairs intact.
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

QString escaped(const QString &text)
{
    bool any = false;
    for (const QChar ch : text) {
        if (isUnsafe(ch.unicode())) {
            any = true;
            break;
        }
    }
    if (!any)
        return text;
    QString out;
    out.reserve(text.size() + 16);
    for (const QChar ch : text) {
        if (isUnsafe(ch.unicode()))
            out += QStringLiteral("\\u")
                + QStringLiteral("%1").arg(int(ch.unicode()), 4, 16, QLatin1Char('0')).toUpper();
        else
            out += ch;
    }
    return out;
}

namespace {

// Where each grapheme cluster of the text begins, in code units.
QList<qsizetype> graphemeStarts(const QString &text)
{
    QList<qsizetype> starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype previous = 0;
    qsizetype next = finder.toNextBoundary();
    // Each boundary closes the cluster begun at the previous one, so the text's end is never
    // listed. An "e", a combining accent and a "b" give 0 and 2.
    while (next != -1 && previous < text.size()) {
        starts.append(previous);
        previous = next;
        next = finder.toNextBoundary();
    }
    return starts;
}

} // namespace

QString shortened(const QString &text, int maxLength)
{
    const QString safe = escaped(text);
    if (maxLength < 2 || safe.size() <= maxLength)
        return safe;
    // At most maxLength code units, cut only between grapheme clusters.
    const int keep = maxLength - 1;
    // For ten plain letters and a limit of 8, keep is 7: four units of head, three of tail, plus
    // the ellipsis. The loop moves both cuts to cluster starts, dropping a straddling cluster
    // whole.
    const qsizetype headUnits = (keep + 1) / 2;
    const qsizetype tailStart = safe.size() - (keep - headUnits);
    const QList<qsizetype> starts = graphemeStarts(safe);
    qsizetype head = 0;
    qsizetype tail = safe.size();
    for (const qsizetype start : starts) {
        if (start <= headUnits)
            head = start;
        if (start >= tailStart && start < tail)
            tail = start;
    }
    return QStringView(safe).left(head).toString() + QChar(0x2026)
        + QStringView(safe).mid(tail).toString();
}

QString truncatedMiddle(const QString &text, int length, const QString &ellipsis)
{
    if (text.size() <= length)
        return text; // never more clusters than code units
    const QList<qsizetype> starts = graphemeStarts(text);
    const qsizetype count = starts.size();
    if (count <= length)
        return text;
    const qsizetype room = std::max<qsizetype>(length - graphemeStarts(ellipsis).size(), 0);
    const qsizetype head = (room + 1) / 2;
    const qsizetype tail = room - head;
    // Ten letters, length 6 and a one-cluster ellipsis leave room for 5: three in front, two
    // behind. A tail of 0 is handled apart because its index would lie past the last start.
    return QStringView(text).left(starts.at(head)).toString() + ellipsis
        + (tail > 0 ? QStringView(text).mid(starts.at(count - tail)).toString() : QString());
}

QString leftGraphemes(const QString &text, int length)
{
    if (text.size() <= length)
        return text;
    const QList<qsizetype> starts = graphemeStarts(text);
    if (starts.size() <= length)
        return text;
    // The start of the first dropped cluster is where the kept text ends.
    return text.left(starts.at(std::max(length, 0)));
}

} // namespace DisplayText
