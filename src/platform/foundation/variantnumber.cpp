/*
 * Classifies QVariant values by their stored type id rather than by trying a conversion, and turns
 * doubles into 64-bit integers without casting a value that does not fit.
 */
#include "platform/foundation/variantnumber.h"

#include <cmath>
#include <limits>

namespace qv {

namespace {

bool isIntegerType(int typeId)
{
    switch (typeId) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

} // namespace

bool variantIsNumber(const QVariant &v)
{
    const int type = v.typeId();
    return isIntegerType(type) || type == QMetaType::Double || type == QMetaType::Float;
}

bool variantIsWholeNumber(const QVariant &v)
{
    if (isIntegerType(v.typeId()))
        return true;
    if (v.typeId() != QMetaType::Double)
        return false;
    const double d = v.toDouble();
    // The round trip drops any fraction: 3.5 becomes 3 and compares unequal, while 3.0 stays
    // equal.
    return d == double(qint64(d));
}

qint64 saturatingInt64(double d)
{
    if (std::isnan(d))
        return 0;
    // 2^63 is exactly representable; anything at or past it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (d >= limit)
        return std::numeric_limits<qint64>::max();
    // The test is strict because -2^63 itself is the smallest qint64 and can be cast.
    if (d < -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(d);
}

} // namespace qv
