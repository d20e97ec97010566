#pragma once

#include <QVariant>

namespace qv {

// Stored settings and decoded documents hold numbers under several variant types (JSON gives
// doubles, plists and QSettings give ints of any width). These answer "is this a number" the
// same way everywhere, without treating text such as "12" as one.

// Any integer or floating-point type; booleans and strings are not numbers.
bool variantIsNumber(const QVariant &v);

// An integer type, or a double holding a whole number (a setting written as 3.0 reads back as 3).
bool variantIsWholeNumber(const QVariant &v);

// A decoded double as a 64-bit integer, truncated toward zero; values beyond the range stop at
// its ends and NaN gives 0 (a plain cast of either is undefined).
qint64 saturatingInt64(double d);

} // namespace qv
