#pragma once

#include <QColor>

// The control bar's colours, shared by the sources its members are defined in.
namespace ControlBarStyle {

inline const QColor kBarBase(0x22, 0x22, 0x26);

} // namespace ControlBarStyle
