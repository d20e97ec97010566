#pragma once

// The program's colour vocabulary: named colours, the fixed palette of the newer views, hex text
// conversions, light/dark tests and contrasting variants. Every colour is sRGB (QColor has one
// colour space), so the calibrated, generic, device and display spaces all meet in it.

#include <QColor>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace qv::color {

// Named colours (class methods of the colour category).
QColor gradColor1();
QColor gradColor2();
QColor lineColor();
QColor barTextColor();
QColor activityPinkColor();
QColor redButtonColor();
QColor redHoverColor();
QColor panelInfoTextColor();
QColor panelViewContainerColor();
QColor panelActiveBGColor();
QColor preferenceLinkColor();
QColor qvBlueButtonColor();
QColor qvBlueButtonBorderColor();
QColor qvBlueButtonHighlightColor();
QColor qvBlueButtonDisableColor();
QColor qvPurpleButtonColor();
QColor qvPurpleButtonHighlightColor();
QColor qvPurpleButtonBorderColor();

// Fixed palette of the newer views, created once and shared.
const QColor &canvasBackground();
const QColor &annotationPink();
const QColor &annotationRed();
const QColor &annotationYellow();
const QColor &annotationBlue();
const QColor &annotationOrange();
const QColor &annotationGreen();
const QColor &redactBorder();
const QColor &redactBorderMuted();
const QColor &redactFillMuted();
const QColor &menuItemGrey();
const QColor &accentBlue();
const QColor &selectionBlue();
const QColor &accentBluePressed();
const QColor &lightBorderGrey();
const QColor &secondaryTextGrey();
const QColor &faintBlackFill();
const QColor &faintWhite();

// The interface's text colour (the palette's window text), and whether a colour is the fully
// clear one.
QColor labelColor();
bool isClear(const QColor &color);

// Asset colours by name. A name nobody registered gives the fallback (mid grey unless told),
// never a crash.
void registerNamedColor(const QString &name, const QColor &color);
QColor namedColor(const QString &name, const QColor &fallback = QColor(128, 128, 128));

// "#RRGGBB" (white space around it ignored, any case) to a colour; none for any other form.
// The digits are scanned up to the first non-hex character, so "#GGGGGG" is black.
std::optional<QColor> fromHexString(const QString &text);
// "#" and six lower-case hex digits; each channel is truncated (0.5 gives 7f). Components
// outside 0..1 are clamped first.
QString hexString(const QColor &color);
// A 24-bit 0xRRGGBB number as an opaque colour.
QColor fromDisplayHex(quint32 rgb);
// The declarative colour from text: non-alphanumerics trimmed from both ends; six digits give
// the colour, anything else black.
QColor colorFromHex(const QString &text);

// Luma (299 R + 587 G + 114 B) / 1000 above the threshold; none for an invalid colour.
std::optional<bool> isLight(const QColor &color, float threshold);
// |hue − 33°| < 5 and (saturation > 0.9 or brightness < 0.8).
bool isOrangeTone(const QColor &color);
// A darker (−0.7) or lighter (0.95) variant of `color`, chosen by the lightness of `receiver`
// and the hue, tone and brightness of `color`. Callers pass the same colour twice.
QColor adjustedForContrast(const QColor &receiver, const QColor &color);
// amount ≥ 0: c + (1 − c) × amount; amount < 0: (1 + amount − c) × c. Alpha becomes 1;
// results are clamped to 0..1.
QColor adjusted(const QColor &color, double amount);

// The colour category's operations: components ± amount without clamping (the result may be an
// extended-range colour); colours not in an RGB model come back unchanged.
QColor lightenColorByValue(const QColor &color, float amount);
QColor darkenColorByValue(const QColor &color, float amount);
// Grey colours: grey value > 0.8; others: mean of red, green, blue > 0.8.
bool isLightColor(const QColor &color);

} // namespace qv::color

// An optional colour carried as one hex text in encoded records ("" when there is none).
struct HexCodableColor
{
    std::optional<QColor> wrappedValue;

    QJsonValue encode() const;
    // Text that is not "#" and six hex digits gives no colour; a value that is not a string
    // fails (none), with the reason in `error` when given.
    static std::optional<HexCodableColor> decode(const QJsonValue &value, QString *error = nullptr);
};
