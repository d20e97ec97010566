#pragma once

// The screen a look check program runs on: its size in pixels and its scale. Each of the look
// check's programs defines variant() once (look_1080p.cpp, look_laptop.cpp, look_scaled.cpp) and
// applies it before main() runs, so the private X display and Qt start with it.

#include <QByteArray>
#include <QString>

#include <cstdlib>

namespace looktest {

struct Variant
{
    int width;
    int height;
    double scale;

    // "1920x1080@2": the suffix of the pictures the check keeps.
    QString name() const { return QStringLiteral("%1x%2@%3").arg(width).arg(height).arg(scale); }
};

const Variant &variant();

// The display's size for the test main, the scale for Qt.
inline bool apply(const Variant &v)
{
    const QByteArray size
        = QByteArray::number(v.width) + QByteArray("x") + QByteArray::number(v.height);
    setenv("QV_XVFB_SCREEN", size.constData(), 1);
    if (v.scale != 1.0)
        setenv("QT_SCALE_FACTOR", QByteArray::number(v.scale).constData(), 1);
    return true;
}

} // namespace looktest
