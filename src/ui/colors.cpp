/*
 * Supplies colours from fixed constants, the application palette and a mutex-guarded table of
 * names. Text becomes a colour by scanning one hexadecimal number and splitting it into bytes;
 * hexString packs the bytes back, and the JSON wrapper at the end relies on both directions. The
 * contrast code classifies a colour by luma, hue and brightness, then hands a single amount to
 * adjusted, which does the channel arithmetic. Alpha is not carried through: parsed and adjusted
 * colours come out opaque.
 */
#include "ui/colors.h"

#include "core/log.h"

#include <QApplication>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPalette>

#include <algorithm>
#include <cmath>

namespace qv::color {

QColor labelColor()
{
    return QApplication::palette().color(QPalette::WindowText);
}

bool isClear(const QColor &color)
{
    // Equality covers red, green and blue as well as alpha, so white with alpha 0 does not count
    // as clear.
    return color == QColor(Qt::transparent);
}

namespace {

// Channels run 0 to 255 but alpha runs 0 to 1.
QColor rgb255(int r, int g, int b, qreal alpha = 1.0)
{
    QColor c(r, g, b);
    c.setAlphaF(alpha);
    return c;
}

// Scans hexadecimal digits from the start of `text` (an optional 0x prefix allowed) up to the
// first other character; 0 when nothing scans.
quint64 scanHex(const QString &text)
{
    int i = 0;
    if (text.size() > 2 && text.at(0) == QLatin1Char('0')
        && (text.at(1) == QLatin1Char('x') || text.at(1) == QLatin1Char('X')))
        i = 2;
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        int digit = -1;
        if (u >= u'0' && u <= u'9')
            digit = u - u'0';
        else if (u >= u'a' && u <= u'f')
            digit = u - u'a' + 10;
        else if (u >= u'A' && u <= u'F')
            digit = u - u'A' + 10;
        // The digits read so far are kept, so "12G456" gives 0x12, which lands in the blue byte as
        // 18.
        if (digit < 0)
            break;
        // "2F" goes 2, then 2 * 16 + 15 = 47. Both callers pass six characters, so the value stays
        // within 24 bits.
        value = value * 16 + static_cast<quint64>(digit);
    }
    return value;
}

double clamp01(double v)
{
    // NaN would pass through std::clamp and make the later cast to int undefined. Positive
    // infinity also becomes 0 here, not 1.
    if (!std::isfinite(v))
        return 0.0;
    return std::clamp(v, 0.0, 1.0);
}

} // namespace

QColor gradColor1()
{
    return rgb255(243, 245, 246);
}
QColor gradColor2()
{
    return rgb255(234, 238, 240);
}
QColor lineColor()
{
    return rgb255(202, 207, 210, 0.6);
}
QColor barTextColor()
{
    return rgb255(109, 119, 123);
}
QColor activityPinkColor()
{
    return rgb255(252, 64, 113);
}
QColor redButtonColor()
{
    return rgb255(221, 39, 21);
}
QColor redHoverColor()
{
    return rgb255(237, 39, 21);
}
QColor panelInfoTextColor()
{
    return rgb255(173, 171, 179);
}
QColor panelViewContainerColor()
{
    return rgb255(135, 152, 165, 0.6);
}
QColor panelActiveBGColor()
{
    return rgb255(250, 251, 251);
}
QColor preferenceLinkColor()
{
    return rgb255(82, 171, 233);
}
QColor qvBlueButtonColor()
{
    return rgb255(47, 118, 255);
}
QColor qvBlueButtonBorderColor()
{
    return rgb255(19, 125, 207);
}
QColor qvBlueButtonHighlightColor()
{
    return rgb255(19, 130, 215);
}
QColor qvBlueButtonDisableColor()
{
    return rgb255(122, 188, 241);
}
QColor qvPurpleButtonColor()
{
    return rgb255(146, 63, 255);
}
QColor qvPurpleButtonHighlightColor()
{
    return rgb255(138, 108, 224);
}
QColor qvPurpleButtonBorderColor()
{
    return rgb255(148, 103, 239);
}

// Each colour is built on the first call, so use during static start-up does not depend on
// initialisation order. The variadic part lets alpha be left out.
#define QV_STATIC_COLOR(name, ...)                                                                 \
    const QColor &name()                                                                           \
    {                                                                                              \
        static const QColor c = rgb255(__VA_ARGS__);                                               \
        return c;                                                                                  \
    }

QV_STATIC_COLOR(canvasBackground, 30, 30, 30)
QV_STATIC_COLOR(annotationPink, 253, 52, 110)
QV_STATIC_COLOR(annotationRed, 255, 42, 26)
QV_STATIC_COLOR(annotationYellow, 254, 243, 51)
QV_STATIC_COLOR(annotationBlue, 38, 145, 252)
QV_STATIC_COLOR(annotationOrange, 255, 147, 49)
QV_STATIC_COLOR(annotationGreen, 0, 229, 40)
QV_STATIC_COLOR(redactBorder, 222, 77, 113)
QV_STATIC_COLOR(redactBorderMuted, 216, 148, 165)
QV_STATIC_COLOR(redactFillMuted, 225, 161, 174)
QV_STATIC_COLOR(menuItemGrey, 121, 121, 121)
QV_STATIC_COLOR(accentBlue, 47, 118, 255)
QV_STATIC_COLOR(selectionBlue, 47, 118, 255)
QV_STATIC_COLOR(accentBluePressed, 19, 125, 207)
QV_STATIC_COLOR(lightBorderGrey, 212, 212, 212)
QV_STATIC_COLOR(secondaryTextGrey, 102, 102, 102)
QV_STATIC_COLOR(faintBlackFill, 0, 0, 0, 0.08)
QV_STATIC_COLOR(faintWhite, 255, 255, 255, 0.1)

#undef QV_STATIC_COLOR

namespace {
QMutex &namedMutex()
{
    static QMutex m;
    return m;
}
// Does no locking itself: a caller must hold namedMutex while it uses the table or an iterator
// into it.
QHash<QString, QColor> &namedColors()
{
    static QHash<QString, QColor> h;
    return h;
}
} // namespace

void registerNamedColor(const QString &name, const QColor &color)
{
    QMutexLocker lock(&namedMutex());
    // A name registered twice keeps the later colour.
    namedColors().insert(name, color);
}

QColor namedColor(const QString &name, const QColor &fallback)
{
    QMutexLocker lock(&namedMutex());
    const auto it = namedColors().constFind(name);
    // The colour is copied out before the lock is released, so callers hold no reference into a
    // table that a later insert may rearrange.
    return it == namedColors().constEnd() ? fallback : it.value();
}

std::optional<QColor> fromHexString(const QString &text)
{
    const QString s = text.trimmed().toUpper();
    // The seven characters include the "#", so "#FFF" and eight-digit forms are refused.
    if (s.size() != 7 || !s.startsWith(QLatin1Char('#')))
        return std::nullopt;
    const quint64 v = scanHex(s.mid(1));
    return QColor::fromRgbF(float(((v >> 16) & 0xFF) / 255.0), float(((v >> 8) & 0xFF) / 255.0),
                            float((v & 0xFF) / 255.0), 1.0F);
}

QString hexString(const QColor &color)
{
    if (!color.isValid())
        return QStringLiteral("#000000");
    // The small epsilon keeps exact channel values (47/255 and the like) from truncating one
    // step down through floating-point noise.
    auto channel = [](double v) { return static_cast<int>(std::floor(clamp01(v) * 255.0 + 1e-6)); };
    const QColor c = color.spec() == QColor::ExtendedRgb ? color : color.toRgb();
    // Each channel is at most 255, so 47, 118 and 255 pack to 3110655, printed as 2f76ff.
    const int packed = channel(c.redF()) * 65536 + channel(c.greenF()) * 256 + channel(c.blueF());
    // Zero padding keeps the leading channels: a lone blue of 5 gives #000005.
    return QStringLiteral("#%1").arg(packed, 6, 16, QLatin1Char('0'));
}

QColor fromDisplayHex(quint32 rgb)
{
    // The masks drop the top eight bits, so an alpha byte there is ignored.
    return QColor::fromRgbF(float(((rgb >> 16) & 0xFF) / 255.0), float(((rgb >> 8) & 0xFF) / 255.0),
                            float((rgb & 0xFF) / 255.0), 1.0F);
}

QColor colorFromHex(const QString &text)
{
    int start = 0;
    int end = int(text.size());
    // Text without a letter or digit moves start up to end; the second loop then does nothing and
    // the empty result falls to black.
    while (start < end && !text.at(start).isLetterOrNumber())
        ++start;
    while (end > start && !text.at(end - 1).isLetterOrNumber())
        --end;
    const QString trimmed = text.mid(start, end - start);
    if (trimmed.size() != 6)
        return QColor(0, 0, 0);
    const quint64 v = scanHex(trimmed);
    return QColor(int((v >> 16) & 0xFF), int((v >> 8) & 0xFF), int(v & 0xFF));
}

std::optional<bool> isLight(const QColor &color, float threshold)
{
    if (!color.isValid())
        return std::nullopt;
    const QColor c = color.spec() == QColor::ExtendedRgb ? color : color.toRgb();
    // The weights add up to 1000, so white scores 1. The blue (47, 118, 255) scores about 0.44,
    // which is not light at a threshold of 0.5.
    const float luma = float((299.0 * c.redF() + 587.0 * c.greenF() + 114.0 * c.blueF()) / 1000.0);
    return luma > threshold;
}

bool isOrangeTone(const QColor &color)
{
    const QColor hsv = color.toHsv();
    const double hue = hsv.hsvHueF() * 360.0;
    if (hsv.hsvHueF() < 0)
        return false; // achromatic colours have no hue
    // Hue alone is not enough: (255, 147, 49) has hue 28.5° but saturation 0.81 and full
    // brightness, so it fails, while (255, 149, 0) passes.
    return std::abs(hue - 33.0) < 5.0 && (hsv.hsvSaturationF() > 0.9 || hsv.valueF() < 0.8);
}

QColor adjusted(const QColor &color, double amount)
{
    const QColor c = color.toRgb();
    auto apply = [amount](double v) {
        // With 0.95, a channel of 0.2 rises to 0.96. With -0.7 it falls to (0.3 - 0.2) * 0.2 =
        // 0.02, and channels above 0.3 turn negative, which the clamp below makes 0.
        return amount >= 0 ? v + (1.0 - v) * amount : (1.0 + amount - v) * v;
    };
    return QColor::fromRgbF(float(clamp01(apply(c.redF()))), float(clamp01(apply(c.greenF()))),
                            float(clamp01(apply(c.blueF()))), 1.0F);
}

QColor adjustedForContrast(const QColor &receiver, const QColor &color)
{
    // An invalid receiver counts as dark.
    const bool light = isLight(receiver, 0.5F).value_or(false);
    if (!color.isValid()) {
        Logger::log(QStringLiteral("Failed to convert color space. Returning original color."),
                    LogType::General);
        return color;
    }
    const QColor converted = color.toRgb();
    const QColor hsv = converted.toHsv();
    // 1/6 of the hue circle is 60°, and 0.1 is 36° either way, so this spans 24° to 96°.
    const bool yellowish = hsv.hsvHueF() >= 0 && std::abs(hsv.hsvHueF() - 1.0 / 6.0) < 0.1;
    // Darkening needs a bright colour that is not orange; everything else, including a light
    // receiver with a dull colour, is lightened.
    const double amount
        = ((light || yellowish) && !isOrangeTone(converted) && hsv.valueF() > 0.8) ? -0.7 : 0.95;
    return adjusted(converted, amount);
}

QColor lightenColorByValue(const QColor &color, float amount)
{
    if (color.spec() != QColor::Rgb && color.spec() != QColor::ExtendedRgb)
        return color;
    // Sums outside 0..1 make fromRgbF return an extended colour instead of clipping, so a later
    // opposite step can undo the change. Alpha is reset to 1.
    return QColor::fromRgbF(float(color.redF()) + amount, float(color.greenF()) + amount,
                            float(color.blueF()) + amount, 1.0F);
}

QColor darkenColorByValue(const QColor &color, float amount)
{
    return lightenColorByValue(color, -amount);
}

bool isLightColor(const QColor &color)
{
    const QColor c = color.spec() == QColor::ExtendedRgb ? color : color.toRgb();
    // An unweighted mean, so it can disagree with isLight: (254, 243, 51) averages 0.72 and fails,
    // though its luma is 0.88.
    return (c.redF() + c.greenF() + c.blueF()) / 3.0 > 0.8;
}

} // namespace qv::color

QJsonValue HexCodableColor::encode() const
{
    return wrappedValue ? qv::color::hexString(*wrappedValue) : QString();
}

// Failure has two levels: a value of the wrong kind gives no wrapper, while malformed text gives a
// wrapper without a colour and leaves `error` untouched.
std::optional<HexCodableColor> HexCodableColor::decode(const QJsonValue &value, QString *error)
{
    if (!value.isString()) {
        if (error)
            *error = QStringLiteral("Expected to decode String but found another kind of value.");
        return std::nullopt;
    }
    return HexCodableColor{qv::color::fromHexString(value.toString())};
}
