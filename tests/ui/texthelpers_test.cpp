/*
 * Checks text shortening by UTF-16 unit and by visible character, file-name cleaning, size and
 * aspect-ratio labels, font fitting and line measuring. The functions are called directly with
 * inputs at their limits: zero, one, the exact length, an empty range of choices, infinity. Text
 * results are compared literally. Font results depend on the installed fonts, so they are checked
 * through bounds, order or the font's own metrics.
 */
#include "ui/texthelpers.h"

#include <QFont>
#include <QFontMetricsF>

#include <gtest/gtest.h>

using namespace qv::text;

namespace {
// The ellipsis as a single UTF-16 unit, unlike the three dots used by truncated().
const QString E = QString(QChar(0x2026));
}

TEST(TextHelpers, UnitTruncation)
{
    const QString az = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    // A limit of 11 keeps 4 + 4 letters, so the result is 9 units long: the limit is an upper
    // bound, not the exact length.
    EXPECT_EQ(stringByTruncatingMiddleToLength(az, 11, false), QStringLiteral("abcd") + E + "wxyz");
    EXPECT_EQ(stringByTruncatingMiddleToLength(QStringLiteral("one two three four five"), 15, true),
              QStringLiteral("one two ") + E + QStringLiteral(" five"));
    // The cut falls inside the second word, so that word goes as a whole and so does the space
    // before the ellipsis.
    EXPECT_EQ(stringByTruncatingEndToLength(QStringLiteral("aaaaa bbbbbbbbb ccccc"), 12, true),
              QStringLiteral("aaaaa") + E);
    EXPECT_EQ(stringByTruncatingEndToLength(az, 5, false), QStringLiteral("abcd") + E);
    // A text exactly as long as the limit stays as it is; a limit of 0 gives an empty string
    // without an ellipsis.
    EXPECT_EQ(stringByTruncatingMiddleToLength(az, 26, false), az);
    EXPECT_EQ(stringByTruncatingMiddleToLength(az, 0, false), QString());
    // Lengths below the ellipsis budget give the ellipsis alone, never garbage.
    EXPECT_EQ(stringByTruncatingMiddleToLength(az, 1, false), E);
    EXPECT_EQ(stringByTruncatingMiddleToLength(az, 2, true), E);
    EXPECT_EQ(stringByTruncatingEndToLength(az, 1, false), E);
}

TEST(TextHelpers, UnitTruncationKeepsSurrogatePairs)
{
    // One code point but two units, so a cut by units can fall between its halves and leave an
    // invalid string.
    const QString smile = QString::fromUcs4(U"\U0001F600");
    const QString text = QStringLiteral("ab") + smile + QStringLiteral("cdefgh") + smile + "xy";
    // The text has 14 units, so the limits 0 to 13 each force a cut, and the cut point moves
    // across both pairs.
    for (int length = 0; length < text.size(); ++length) {
        for (const QString &out : {stringByTruncatingMiddleToLength(text, length, false),
                                   stringByTruncatingEndToLength(text, length, false)}) {
            for (qsizetype i = 0; i < out.size(); ++i) {
                if (out.at(i).isHighSurrogate()) {
                    ASSERT_TRUE(i + 1 < out.size() && out.at(i + 1).isLowSurrogate()) << length;
                }
                if (out.at(i).isLowSurrogate()) {
                    ASSERT_TRUE(i > 0 && out.at(i - 1).isHighSurrogate()) << length;
                }
            }
            // For limits below 3 the bound is 3, which leaves room for a lone ellipsis.
            ASSERT_LE(out.size(), std::max(length, 3));
        }
    }
}

TEST(TextHelpers, CharacterTruncation)
{
    QString forty;
    for (int i = 0; i < 40; ++i)
        forty += QChar(u'A' + i % 26);
    const QString m = truncated(forty, 30, TruncationPosition::middle);
    // In the middle the marker counts towards the limit: 30 - 3 = 27 characters remain, and the
    // odd one goes to the front, 14 + 13.
    EXPECT_EQ(m, forty.left(14) + QStringLiteral("...") + forty.right(13));
    // At the head and the tail the marker comes on top: a limit of 5 gives 8 characters.
    EXPECT_EQ(truncated(forty, 5, TruncationPosition::head),
              QStringLiteral("...") + forty.right(5));
    EXPECT_EQ(truncated(forty, 5, TruncationPosition::tail), forty.left(5) + QStringLiteral("..."));
    for (auto p : {TruncationPosition::head, TruncationPosition::middle, TruncationPosition::tail})
        EXPECT_EQ(truncated(forty, 40, p), forty);
    // Emoji with modifiers count as one character each.
    const QString family = QString::fromUcs4(U"\U0001F44D\U0001F3FD");
    const QString s = family + family + family + family + family;
    // 4 - 1 for the marker leaves 3 characters, 2 in front and 1 behind.
    EXPECT_EQ(truncated(s, 4, TruncationPosition::middle, QString(QChar(0x2026))),
              family + family + QChar(0x2026) + family);
    // The marker is longer than the limit, so it stands alone and is not cut itself.
    EXPECT_EQ(truncated(s, 1, TruncationPosition::middle), QStringLiteral("..."));
}

TEST(TextHelpers, FileNameSafe)
{
    const QString title = QStringLiteral("a:b/c\\d\ne") + QChar(0x2605)
        + QStringLiteral(" Report-1_final.v2 (copy)");
    // Unwanted characters are dropped, not replaced, so the letters around them join up; space,
    // hyphen, underscore, dot and parentheses stay.
    EXPECT_EQ(fileNameSafe(title), QStringLiteral("abcde Report-1_final.v2 (copy)"));
    // The result is cut at 75 characters.
    EXPECT_EQ(fileNameSafe(QString(100, QChar(u'x'))), QString(75, QChar(u'x')));
}

TEST(TextHelpers, UnitsDescription)
{
    // The unit is chosen by decimal steps but the value is divided by binary ones: 1000000000
    // bytes are already GB, yet show 1000000000 / 1073741824 = 0.93. MB and TB are rounded to
    // whole numbers, 953.67 to 954 and 1.82 to 2, while exactly half a MB goes down to 0. A
    // negative count stays in bytes.
    const std::pair<qint64, const char *> cases[] = {
        {0, "0 MB"},
        {524288, "0 MB"},
        {300000, "0 MB"},
        {1048576, "1 MB"},
        {999999999, "954 MB"},
        {1000000000, "0.93 GB"},
        {1500000000, "1.40 GB"},
        {2000000000000, "2 TB"},
        {-5, "-5 bytes"},
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(Units{bytes}.description(), QString::fromLatin1(text)) << bytes;
}

TEST(TextHelpers, AspectRatioLabel)
{
    auto [label, ratio] = aspectRatioLabel(1920, 1080);
    // The common divisor is 120: 1920 / 120 = 16 and 1080 / 120 = 9.
    EXPECT_EQ(label, QStringLiteral("16:9"));
    EXPECT_NEAR(ratio, 16.0 / 9.0, 1e-12);
    EXPECT_EQ(aspectRatioLabel(1000, 1000).first, QStringLiteral("1:1"));
    EXPECT_EQ(aspectRatioLabel(0, 100), std::make_pair(QStringLiteral("0"), 1.0));
    // Only the whole part counts, so 0.5 is treated like 0; these inputs give the label "0" and
    // the neutral ratio 1 instead of a division by zero.
    EXPECT_EQ(aspectRatioLabel(0.5, 100), std::make_pair(QStringLiteral("0"), 1.0));
    EXPECT_EQ(aspectRatioLabel(INFINITY, 100), std::make_pair(QStringLiteral("0"), 1.0));
    EXPECT_EQ(aspectRatioLabel(1280, 1024).first, QStringLiteral("5:4"));
}

TEST(TextHelpers, FittingFontSizeBounds)
{
    QFont font;
    // Fits at every size: doubling stops above 300, the result just below the upper bound.
    EXPECT_NEAR(fittingFontSize(QStringLiteral("Hi"), font, 12, 1e6, 1e6), 383.5, 0.11);
    // Fits at no size: the lower bound minus 0.5, also from a start below 8.
    EXPECT_DOUBLE_EQ(fittingFontSize(QStringLiteral("Hello"), font, 40, 0.1, 0.1), 7.5);
    EXPECT_DOUBLE_EQ(fittingFontSize(QStringLiteral("Hello"), font, 5, 0.1, 0.1), 7.5);
    // A real box: larger boxes never give smaller sizes.
    const qreal small = fittingFontSize(QStringLiteral("Quarterly report"), font, 20, 200, 60);
    const qreal large = fittingFontSize(QStringLiteral("Quarterly report"), font, 20, 400, 120);
    // Above 7.5, the value for a text that does not fit, so a fitting size was really found.
    EXPECT_GT(small, 7.5);
    EXPECT_GE(large, small);
}

TEST(TextHelpers, LinesAndTextRect)
{
    QFont font;
    font.setPointSize(12);
    const QStringList one = lines(QStringLiteral("one two three"), font, 1e6);
    EXPECT_EQ(one.size(), 1);
    const QStringList many = lines(QStringLiteral("one two three"), font, 1);
    // No word fits a width of 1, so each takes a line of its own and is not broken inside.
    EXPECT_EQ(many.size(), 3);
    // An empty text gives a null rectangle, not an empty one at the box's origin.
    EXPECT_EQ(textRect(QString(), font, font, QRectF(5, 5, 100, 100)), QRectF());
    const QRectF r = textRect(QStringLiteral("one two three"), font, font, QRectF(5, 6, 1, 100));
    EXPECT_EQ(r.topLeft(), QPointF(5, 6));
    // Width 1 forces three lines; the height comes from the line count and the font, not from the
    // 100 of the box.
    EXPECT_NEAR(r.height(), 3 * QFontMetricsF(font).capHeight() * 1.6937, 1e-6);
}
