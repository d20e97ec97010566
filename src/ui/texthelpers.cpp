/*
 * Pure functions that shorten, clean, format and measure text, with no state kept between calls.
 * Two ways of counting run side by side: the stringByTruncating functions count UTF-16 units,
 * whereas truncated and fileNameSafe count grapheme clusters through graphemeStarts. The fitting
 * code searches for a font size by measuring the text again at each candidate, and textRect builds
 * on lines to estimate the space a wrapped text takes.
 */
#include "ui/texthelpers.h"

#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <cmath>
#include <cstdio>
#include <limits>
#include <numeric>

namespace qv::text {

namespace {

const QString kEllipsis = QString(QChar(0x2026));

// The first `n` units, one fewer when unit n − 1 opens a surrogate pair.
QString safeLeft(const QString &s, qsizetype n)
{
    n = std::clamp<qsizetype>(n, 0, s.size());
    if (n > 0 && n < s.size() && s.at(n - 1).isHighSurrogate())
        --n;
    return s.left(n);
}

// The last `n` units, one fewer when the first kept unit closes a surrogate pair.
QString safeRight(const QString &s, qsizetype n)
{
    n = std::clamp<qsizetype>(n, 0, s.size());
    if (n > 0 && n < s.size() && s.at(s.size() - n).isLowSurrogate())
        --n;
    return s.right(n);
}

// Index of the first unit of each user-perceived character. An "e" with a combining accent
// followed by "x" gives 0 and 2. The end of the text is not listed, so the list's size is the
// number of characters, and empty text gives an empty list.
QList<qsizetype> graphemeStarts(const QString &s)
{
    QList<qsizetype> starts;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    qsizetype pos = finder.toNextBoundary();
    qsizetype previous = 0;
    while (pos != -1 && previous < s.size()) {
        starts.append(previous);
        previous = pos;
        pos = finder.toNextBoundary();
    }
    return starts;
}

} // namespace

// Word mode removes words about two thirds of the way along until the rest fits. "one two three
// four five" (23 units) at length 15 may keep 12: dropping "four" leaves 18, dropping "three"
// leaves 12, and the result is "one two … five".
QString stringByTruncatingMiddleToLength(const QString &text, int length, bool wholeWords)
{
    const qsizetype n = text.size();
    if (n <= length)
        return text;
    if (length <= 0)
        return QString();
    const int L = std::max(length, 3);
    if (wholeWords) {
        QStringList words = text.split(QLatin1Char(' '));
        qsizetype c = n;
        while (words.size() > 1) {
            // With at least two words d is never 0 and stays below the size, so both the removal
            // and the access to word d − 1 are in range.
            const qsizetype d = (2 * words.size()) / 3;
            // The extra 1 is the space that goes away with the word.
            c -= words.at(d).size() + 1;
            words.removeAt(d);
            if (c <= L - 3) {
                words[d - 1] = words.at(d - 1) + QLatin1Char(' ') + kEllipsis;
                return words.join(QLatin1Char(' '));
            }
        }
    }
    // Also reached when word mode runs down to a single word; it then cuts the untouched original.
    // Length 10 gives k = 3, so 4 units, the ellipsis and 3 units remain.
    const int k = (L - 3) / 2;
    return safeLeft(text, L - 3 - k) + kEllipsis + safeRight(text, k);
}

QString stringByTruncatingEndToLength(const QString &text, int length, bool wholeWords)
{
    const qsizetype n = text.size();
    if (n <= length)
        return text;
    if (length <= 0)
        return QString();
    if (wholeWords) {
        QStringList words = text.split(QLatin1Char(' '));
        qsizetype c = n;
        while (words.size() > 1) {
            // Drops words from the end, each with its space. "one two three four" (18 units) at
            // length 10 may keep 9: 13 is too long, 7 fits, giving "one two…".
            c -= words.last().size() + 1;
            words.removeLast();
            if (c <= length - 1) {
                words.last() += kEllipsis;
                return words.join(QLatin1Char(' '));
            }
        }
    }
    return safeLeft(text, length - 1) + kEllipsis;
}

// For head and tail the ellipsis comes on top of the length; for middle it is counted within it.
// "abcdefghij" at length 6 gives "...efghij", "ab...j" and "abcdef...".
QString truncated(const QString &text, int length, TruncationPosition position,
                  const QString &ellipsis)
{
    const QList<qsizetype> starts = graphemeStarts(text);
    const qsizetype n = starts.size();
    const int L = std::max(length, 0);
    // Past this point L is below n, which keeps the index lookups in head and tail inside the
    // list.
    if (L >= n)
        return text;
    // Units of the first `count` characters and of the last `count` characters.
    auto head
        = [&](qsizetype count) { return count <= 0 ? QString() : text.left(starts.at(count)); };
    auto tail
        = [&](qsizetype count) { return count <= 0 ? QString() : text.mid(starts.at(n - count)); };
    switch (position) {
    case TruncationPosition::head:
        return ellipsis + tail(L);
    case TruncationPosition::middle: {
        const qsizetype e = graphemeStarts(ellipsis).size();
        // An odd remainder gives its extra character to the front: 6 − 3 = 3 splits into 2 and 1.
        // An ellipsis longer than L leaves no room, and the result is the ellipsis alone.
        const float room = float(std::max<qsizetype>(L - e, 0)) / 2.0F;
        return head(qsizetype(std::ceil(room))) + ellipsis + tail(qsizetype(std::floor(room)));
    }
    case TruncationPosition::tail:
        return head(L) + ellipsis;
    }
    return text;
}

QString fileNameSafe(const QString &text)
{
    QString out;
    out.reserve(text.size());
    // Works on whole code points, so a character stored as a surrogate pair is classified as one.
    const QList<uint> scalars = text.toUcs4();
    for (const uint u : scalars) {
        const char32_t c = u;
        if (c == U':' || c == U'/' || c == U'\\')
            continue;
        // The symbol categories also cover signs such as "+", "<", "|" and "$", as well as most
        // emoji.
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_Surrogate:
        case QChar::Other_NotAssigned:
        case QChar::Other_PrivateUse:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
        case QChar::Symbol_Math:
        case QChar::Symbol_Currency:
        case QChar::Symbol_Modifier:
        case QChar::Symbol_Other:
            continue;
        default:
            break;
        }
        out.append(QString::fromUcs4(&c, 1));
    }
    const QList<qsizetype> starts = graphemeStarts(out);
    // Counted after the removal, so dropped characters do not use up the 75. The cut falls at the
    // start of the 76th character and never inside a cluster.
    if (starts.size() > 75)
        out.truncate(starts.at(75));
    return out;
}

namespace {
// The C library's formatting: "%.0f" of 0.5 is "0" (halves to even), as the texts expect.
QString cFormat(const char *format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return QString::fromLatin1(buffer);
}
} // namespace

QString Units::description() const
{
    const qint64 b = bytes;
    if (b < 0)
        return QString::number(b) + QStringLiteral(" bytes");
    // The unit is picked by decimal limits while the value is divided by 1024, so 999,999,999
    // bytes read "954 MB" and one byte more reads "0.93 GB".
    if (b <= 999'999'999LL)
        return cFormat("%.0f", megabytes()) + QStringLiteral(" MB");
    if (b <= 999'999'999'999LL)
        return cFormat("%.2f", gigabytes()) + QStringLiteral(" GB");
    return cFormat("%.0f", terabytes()) + QStringLiteral(" TB");
}

std::pair<QString, double> aspectRatioLabel(qreal width, qreal height)
{
    constexpr auto limit = qreal(std::numeric_limits<qint64>::max());
    // Written as !(x > 0) so that NaN is caught too. The limit rounds up to 2^63 as a double,
    // hence >=: the casts below are undefined for values that do not fit.
    if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height)
        || width >= limit || height >= limit)
        return {QStringLiteral("0"), 1.0};
    const auto W = static_cast<qint64>(width);
    const auto H = static_cast<qint64>(height);
    // Sides below 1 are truncated to 0 by the cast and would otherwise divide by zero.
    if (W == 0 || H == 0)
        return {QStringLiteral("0"), 1.0};
    const qint64 g = std::gcd(W, H);
    const qint64 reducedW = W / g; // exact: g divides both
    const qint64 reducedH = H / g;
    const double ratio = double(reducedW) / double(reducedH);
    const double d = double(W) / double(H);
    qint64 bestI = 1;
    qint64 bestJ = 1;
    double bestError = 5;
    // For each width up to 20 takes the nearest whole height and keeps the closest ratio. 1366 ×
    // 768 gives "16:9", while the returned number stays the exact 683 / 384, about 1.7786.
    for (int i = 1; i <= 20; ++i) {
        const auto j = static_cast<qint64>(std::round(i / d));
        if (j == 0)
            continue;
        const double error = std::abs(double(i) / double(j) - d);
        // The strict comparison keeps the smallest terms: a square stays 1:1, since 2:2 is no
        // better.
        if (error < bestError) {
            bestError = error;
            bestI = i;
            bestJ = j;
        }
    }
    return {QStringLiteral("%1:%2").arg(bestI).arg(bestJ), ratio};
}

namespace {

bool fits(const QString &text, QFont font, qreal size, qreal width, qreal height)
{
    font.setPointSizeF(size);
    const QFontMetricsF metrics(font);
    constexpr qreal huge = 1e7;
    // A box wider than "12" at this size is measured with word wrap, a narrower one without
    // wrapping.
    const qreal w0 = metrics.boundingRect(QRectF(0, 0, huge, 50), 0, QStringLiteral("12")).width();
    const QRectF measured = w0 < width
        ? metrics.boundingRect(QRectF(0, 0, width, huge), Qt::TextWordWrap, text)
        : metrics.boundingRect(QRectF(0, 0, huge, height), 0, text);
    // The measured height may exceed the box by this much: at size 20 the allowance is 6.
    const qreal margin = std::floor(size / 10 + 4);
    return measured.width() <= width && measured.height() - margin <= height;
}

} // namespace

// Brackets the answer between lower and upper, bisects to within 0.5, then refines in steps of
// 0.1. From 20, if 40 fits and 80 does not, the search runs between 40 and 80. Doubling needs a
// positive startSize to make progress.
qreal fittingFontSize(const QString &text, const QFont &font, qreal startSize, qreal width,
                      qreal height, bool verbose)
{
    Q_UNUSED(verbose)
    auto fit = [&](qreal s) { return fits(text, font, s, width, height); };
    qreal lower = 8;
    qreal upper = startSize + 10;
    if (text.size() >= 2) {
        if (fit(startSize)) {
            lower = startSize;
            for (;;) {
                upper = 2 * lower;
                if (upper > 300 || !fit(upper))
                    break;
                lower = upper;
            }
        } else {
            lower = 8;
            upper = startSize;
        }
    }
    while (upper - lower > 0.5) {
        const qreal m = (lower + upper) / 2;
        if (fit(m))
            lower = m;
        else
            upper = m;
    }
    // The walk stops at the first size that fails or at upper, and 0.5 is then taken off. The
    // floor of 8 is first tested here, so when nothing fits the result is 7.5.
    qreal t = lower;
    while (t >= 1 && t < upper && fit(t))
        t += 0.1;
    return t - 0.5;
}

QStringList lines(const QString &text, const QFont &layoutFont, qreal width)
{
    QStringList out;
    QTextLayout layout(text, layoutFont);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width must be set before the line's range is read, because it decides how much text
        // the line takes.
        line.setLineWidth(width);
        out.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return out;
}

// layoutFont decides the line breaks and which line is widest, while font supplies the
// measurements. Three lines with cap height 10 and spacing 2 give 3 × (16.937 + 2) = 56.811. The
// height of rect is not used.
QRectF textRect(const QString &text, const QFont &layoutFont, const QFont &font, const QRectF &rect,
                qreal lineSpacing)
{
    if (text.isEmpty())
        return {};
    const QStringList laid = lines(text, layoutFont, rect.width());
    if (laid.isEmpty())
        return {};
    const QFontMetricsF layoutMetrics(layoutFont);
    qsizetype widest = 0;
    // Starting below zero lets the first line win even if its width is 0; on a tie the earlier
    // line stays.
    qreal widestWidth = -1;
    for (qsizetype i = 0; i < laid.size(); ++i) {
        const qreal w = layoutMetrics.horizontalAdvance(laid.at(i));
        if (w > widestWidth) {
            widestWidth = w;
            widest = i;
        }
    }
    const QFontMetricsF metrics(font);
    const qreal width = metrics.horizontalAdvance(laid.at(widest));
    const qreal height = qreal(laid.size()) * (metrics.capHeight() * 1.6937 + lineSpacing);
    return {rect.left(), rect.top(), width, height};
}

} // namespace qv::text
