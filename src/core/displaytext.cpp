#include "core/displaytext.h"

#include <QStringView>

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

QString shortened(const QString &text, int maxLength)
{
    const QString safe = escaped(text);
    if (maxLength < 2 || safe.size() <= maxLength)
        return safe;
    const int keep = maxLength - 1;
    int head = (keep + 1) / 2;
    int tail = keep - head;
    // Never cut a character that takes two code units in half.
    if (safe.at(head - 1).isHighSurrogate())
        --head;
    if (safe.at(safe.size() - tail).isLowSurrogate())
        --tail;
    return QStringView(safe).left(head).toString() + QChar(0x2026)
        + QStringView(safe).right(tail).toString();
}

} // namespace DisplayText
