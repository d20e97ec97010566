#pragma once

// Stateless text helpers: truncation, file-name-safe titles, byte counts, aspect-ratio labels and
// text fitting.

#include <QFont>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <utility>

namespace qv::text {

// Truncation in UTF-16 units with "…" (U+2026), optionally at word boundaries. A cut never splits
// a surrogate pair (the kept part gets one unit shorter instead); lengths of 1 and 2 act as 3
// (the result is the ellipsis alone); a length of 0 gives the empty text.
QString stringByTruncatingMiddleToLength(const QString &text, int length, bool wholeWords);
QString stringByTruncatingEndToLength(const QString &text, int length, bool wholeWords);

// Truncation in user-perceived characters (grapheme clusters).
enum class TruncationPosition { head = 0, middle = 1, tail = 2 };
QString truncated(const QString &text, int length, TruncationPosition position,
                  const QString &ellipsis = QStringLiteral("..."));

// A window title made safe for a file name: path separators, control characters, symbols,
// line breaks and unassigned code points removed; at most 75 characters.
QString fileNameSafe(const QString &text);

// A byte count and its readable text.
struct Units
{
    qint64 bytes = 0;

    double kilobytes() const { return double(bytes) / 1024.0; }
    double megabytes() const { return kilobytes() / 1024.0; }
    double gigabytes() const { return megabytes() / 1024.0; }
    double terabytes() const { return gigabytes() / 1000.0; }
    QString description() const;
};

// ("16:9", 1.777…) for 1920 × 1080; ("0", 1) when a side is not positive or not finite.
std::pair<QString, double> aspectRatioLabel(qreal width, qreal height);

// The largest font size (about 0.5 under the true limit) at which `text` in `font` fits a box of
// `width` × `height`, searching from `startSize` (doubling up to 300, then bisecting).
qreal fittingFontSize(const QString &text, const QFont &font, qreal startSize, qreal width,
                      qreal height, bool verbose = false);

// The text laid out into lines at `width`.
QStringList lines(const QString &text, const QFont &layoutFont, qreal width);
// The text rectangle at `rect`'s origin: the widest line's width in `font`, and one line height
// of cap height × 1.6937 + lineSpacing per line; empty text gives the zero rectangle.
QRectF textRect(const QString &text, const QFont &layoutFont, const QFont &font, const QRectF &rect,
                qreal lineSpacing = 0);

} // namespace qv::text
