/*
 * Resolves a requested font name through one static table to a family and weight, checks that the
 * family is installed, and builds a QFont from the pair. font() returns nothing if the lookup
 * fails, and fontOrFallback() then builds a bold default font. Both end in withSize(), which turns
 * canvas units into the points Qt expects, while interfaceFont() takes points directly.
 */
#include "ui/fontaliases.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHash>

namespace qv::fonts {

namespace {

struct Alias
{
    const char *family;
    QFont::Weight weight;
};

const QHash<QString, Alias> &table()
{
    static const QHash<QString, Alias> aliases{
        {QStringLiteral("SFProText-Light"), {"Inter", QFont::Light}},
        {QStringLiteral("SFProText-Regular"), {"Inter", QFont::Normal}},
        {QStringLiteral("SFProText-Medium"), {"Inter", QFont::Medium}},
        {QStringLiteral("SFProText-Semibold"), {"Inter", QFont::DemiBold}},
        {QStringLiteral("SFProText-Bold"), {"Inter", QFont::Bold}},
        {QStringLiteral("SFProRounded-Bold"), {"Inter Display", QFont::Bold}},
        {QStringLiteral("SFMono-Bold"), {"DejaVu Sans Mono", QFont::Bold}},
        {QStringLiteral("CerebriSans-SemiBold"), {"Lato", QFont::DemiBold}},
        {QStringLiteral("AppleColorEmoji"), {"Noto Color Emoji", QFont::Normal}},
        {QStringLiteral("Open Sans"), {"Open Sans", QFont::Normal}},
        {QStringLiteral("Open Sans SemiBold"), {"Open Sans", QFont::DemiBold}},
    };
    return aliases;
}

// A point size that gives `size` device units at 96 dots per inch.
constexpr qreal kPointsPerUnit = 72.0 / 96.0;

} // namespace

bool isAvailable(const QString &name)
{
    const auto it = table().constFind(name);
    // The end check comes first because an unknown name leaves no entry to read the family from.
    return it != table().constEnd()
        && QFontDatabase::families().contains(QLatin1String(it->family), Qt::CaseInsensitive);
}

std::optional<QFont> font(const QString &name, qreal size)
{
    // Written as !(size > 0) so that NaN is refused along with zero and negative sizes.
    if (!isAvailable(name) || !(size > 0))
        return std::nullopt;
    const Alias alias = table().value(name);
    QFont f(QString::fromLatin1(alias.family));
    f.setWeight(alias.weight);
    f.setStyleStrategy(QFont::PreferAntialias);
    f.setHintingPreference(QFont::PreferNoHinting);
    return withSize(f, size);
}

QFont fontOrFallback(const QString &name, qreal size)
{
    if (std::optional<QFont> f = font(name, size))
        return *f;
    QFont f;
    f.setWeight(QFont::Bold);
    f.setHintingPreference(QFont::PreferNoHinting);
    // A size that is not positive becomes 12 units, which withSize() stores as 9 points.
    return withSize(f, size > 0 ? size : 12);
}

qreal size(const QFont &font)
{
    return font.pointSizeF() / kPointsPerUnit;
}

QFont withSize(QFont font, qreal size)
{
    // 16 units become 16 × 0.75 = 12 points; size() divides by the same factor to get back.
    font.setPointSizeF(size * kPointsPerUnit);
    return font;
}

QFont interfaceFont(double points, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPointSizeF(points);
    font.setWeight(weight);
    return font;
}

} // namespace qv::fonts
