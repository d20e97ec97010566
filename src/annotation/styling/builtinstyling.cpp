/*
 * Builds zero-padded asset names from ids and splits hex colours into components.
 */
#include "annotation/styling/builtinstyling.h"

namespace BuiltInStyling {

QString backgroundAssetName(int id)
{
    return QStringLiteral("background_%1").arg(id, 2, 10, QLatin1Char('0'));
}

QString thumbAssetName(int id)
{
    return QStringLiteral("thumb_%1").arg(id, 2, 10, QLatin1Char('0'));
}

std::array<float, 3> componentsOfHex(const char *hex)
{
    // "157EFB" gives 21, 126 and 251, so about 0.08, 0.49 and 0.98; unparsable text gives black.
    const uint value = QString::fromLatin1(hex).toUInt(nullptr, 16);
    return {float((value >> 16) & 0xFF) / 255.0f, float((value >> 8) & 0xFF) / 255.0f,
            float(value & 0xFF) / 255.0f};
}

} // namespace BuiltInStyling
