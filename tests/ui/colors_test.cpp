/*
 * Checks hex parsing and formatting, contrast choice, lighten and darken arithmetic, the palette
 * and the JSON form of a colour. Most checks pass a colour through one function and reduce the
 * result to 8-bit channels, so a rounding difference of one step fails a test. The hex cases also
 * run parser and formatter against each other. The tests run in any order, except that the named
 * colour test adds an entry to a table looked up by name.
 */
#include "ui/colors.h"

#include <gtest/gtest.h>

using namespace qv::color;

namespace {
// Alpha is dropped, so tests that care about opacity read alphaF themselves.
std::tuple<int, int, int> rgb(const QColor &c)
{
    return {c.red(), c.green(), c.blue()};
}
} // namespace

TEST(Colors, HexParseCases)
{
    struct Case
    {
        QString text;
        std::optional<std::tuple<int, int, int>> expected;
    };
    // Surrounding whitespace is accepted, but the '#' and exactly six characters after it are
    // required. Bad digits are not rejected: reading stops at the first one, so "#12ZZZZ" gives
    // 0x12 = 18, which lands in the lowest byte, blue.
    const Case cases[] = {
        {QStringLiteral("  #2f76ff\n"), std::tuple{47, 118, 255}},
        {QStringLiteral("#2F76FF"), std::tuple{47, 118, 255}},
        {QStringLiteral("2f76ff"), std::nullopt},
        {QStringLiteral("#2f76f"), std::nullopt},
        {QStringLiteral("#2f76ff00"), std::nullopt},
        {QStringLiteral("#GGGGGG"), std::tuple{0, 0, 0}},
        {QStringLiteral("#12ZZZZ"), std::tuple{0, 0, 18}},
        {QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        const auto color = fromHexString(c.text);
        // Stops here on a mismatch, because the next check dereferences both optionals.
        ASSERT_EQ(color.has_value(), c.expected.has_value()) << c.text.toStdString();
        if (color) {
            EXPECT_EQ(rgb(*color), *c.expected) << c.text.toStdString();
        }
    }
}

TEST(Colors, HexFormatTruncatesAndRoundTrips)
{
    // 0.5 * 255 is 127.5, which truncates to 127 = 7f; rounding would give 80.
    EXPECT_EQ(hexString(QColor::fromRgbF(0.5F, 0, 0)), QStringLiteral("#7f0000"));
    EXPECT_EQ(hexString(QColor(0, 0, 1)), QStringLiteral("#000001"));
    EXPECT_EQ(hexString(QColor(Qt::white)), QStringLiteral("#ffffff"));
    // Extended-range components are clamped before packing.
    EXPECT_EQ(hexString(QColor::fromRgbF(1.5F, -0.2F, 0.0F)), QStringLiteral("#ff0000"));
    // The three channels differ so that swapped ones are noticed: v = 10 gives "#0af505".
    for (int v = 0; v < 256; ++v) {
        const QString text = QStringLiteral("#%1%2%3")
                                 .arg(v, 2, 16, QLatin1Char('0'))
                                 .arg(255 - v, 2, 16, QLatin1Char('0'))
                                 .arg(v / 2, 2, 16, QLatin1Char('0'));
        ASSERT_EQ(hexString(*fromHexString(text)), text);
    }
}

TEST(Colors, DeclarativeHexAndDisplayHex)
{
    EXPECT_EQ(rgb(colorFromHex(QStringLiteral("FF0000"))), std::tuple(255, 0, 0));
    EXPECT_EQ(rgb(colorFromHex(QStringLiteral("#FF0000"))), std::tuple(255, 0, 0));
    // Only a '#' prefix is optional here; "0x" yields black instead of an error.
    EXPECT_EQ(rgb(colorFromHex(QStringLiteral("0xFF0000"))), std::tuple(0, 0, 0));
    EXPECT_EQ(rgb(colorFromHex(QString())), std::tuple(0, 0, 0));
    EXPECT_EQ(rgb(fromDisplayHex(0xECDADF)), std::tuple(0xEC, 0xDA, 0xDF));
}

TEST(Colors, LightnessAndContrast)
{
    EXPECT_EQ(isLight(Qt::white, 0.5F), std::optional<bool>(true));
    EXPECT_EQ(isLight(Qt::black, 0.5F), std::optional<bool>(false));
    // An invalid colour has no lightness, so the answer is empty and not false.
    EXPECT_EQ(isLight(QColor(), 0.5F), std::nullopt);

    const QColor white(Qt::white);
    EXPECT_EQ(rgb(adjustedForContrast(white, white)), std::tuple(0, 0, 0));
    const QColor black(Qt::black);
    EXPECT_EQ(rgb(adjustedForContrast(black, black)), std::tuple(242, 242, 242)); // 0.95
    const QColor red(255, 0, 0);
    EXPECT_FALSE(*isLight(red, 0.5F));
    EXPECT_EQ(rgb(adjustedForContrast(red, red)), std::tuple(255, 242, 242));
    // Orange counts as light, yet unlike white it gets a pale tint of itself and not black: the
    // blue channel rises to 0.95 * 255, cut to 242.
    const QColor orange(255, 128, 0);
    EXPECT_TRUE(*isLight(orange, 0.5F));
    EXPECT_TRUE(isOrangeTone(orange));
    EXPECT_EQ(rgb(adjustedForContrast(orange, orange)), std::tuple(255, 249, 242));
    EXPECT_FALSE(isOrangeTone(Qt::gray));
}

TEST(Colors, CategoryOperations)
{
    const QColor c = QColor::fromRgbF(0.9F, 0.5F, 0.1F);
    const QColor lighter = lightenColorByValue(c, 0.2F);
    EXPECT_NEAR(lighter.redF(), 1.1, 1e-3); // not clamped
    EXPECT_NEAR(lighter.greenF(), 0.7, 1e-3);
    EXPECT_NEAR(darkenColorByValue(c, 0.2F).blueF(), -0.1, 1e-3);
    const QColor hsv = QColor::fromHsv(10, 10, 10);
    // A colour that is not in RGB form comes back unchanged.
    EXPECT_EQ(lightenColorByValue(hsv, 0.2F), hsv);
    // 230 / 255 is about 0.90 and 200 / 255 about 0.78, so the cut-off lies between them.
    EXPECT_TRUE(isLightColor(QColor(230, 230, 230)));
    EXPECT_FALSE(isLightColor(QColor(200, 200, 200)));
}

TEST(Colors, PaletteAndNamedFallback)
{
    EXPECT_EQ(accentBlue(), selectionBlue());
    EXPECT_EQ(rgb(menuItemGrey()), std::tuple(121, 121, 121));
    EXPECT_NEAR(faintBlackFill().alphaF(), 0.08, 1e-3);
    EXPECT_NEAR(lineColor().alphaF(), 0.6, 1e-3);
    EXPECT_EQ(hexString(qvBlueButtonColor()), QStringLiteral("#2f76ff"));
    EXPECT_EQ(namedColor(QStringLiteral("no such asset")), QColor(128, 128, 128));
    registerNamedColor(QStringLiteral("placeholder"), Qt::red);
    EXPECT_EQ(namedColor(QStringLiteral("placeholder")), QColor(Qt::red));
}

TEST(Colors, HexCodableColor)
{
    EXPECT_EQ(HexCodableColor{}.encode().toString(), QString());
    EXPECT_EQ(HexCodableColor{QColor(47, 118, 255)}.encode().toString(), QStringLiteral("#2f76ff"));
    // Two optionals are nested: the outer one says whether decoding worked, the inner one whether
    // there is a colour. Empty text is a valid "no colour".
    const auto empty = HexCodableColor::decode(QJsonValue(QString()));
    ASSERT_TRUE(empty);
    EXPECT_FALSE(empty->wrappedValue);
    const auto blue = HexCodableColor::decode(QJsonValue(QStringLiteral("#2f76ff")));
    ASSERT_TRUE(blue && blue->wrappedValue);
    EXPECT_EQ(rgb(*blue->wrappedValue), std::tuple(47, 118, 255));
    QString error;
    EXPECT_FALSE(HexCodableColor::decode(QJsonValue(3), &error));
    EXPECT_FALSE(error.isEmpty());
}
