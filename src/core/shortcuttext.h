#pragma once

// Display texts of stored hot keys. A hot key is kept as the dictionary the shortcut recorder
// writes: "characters", "charactersIgnoringModifiers", "keyCode" (a Mac virtual key code) and
// "modifierFlags" (the sum of the Mac modifier bits below). The stored values stay as they are;
// only the texts name the keys of this desktop: Command is Ctrl, Option is Alt, Control is Super.

#include <QString>
#include <QVariantMap>

#include <optional>

namespace qv {

namespace MacModifier {
constexpr qint64 Shift = 131072;
constexpr qint64 Control = 262144;
constexpr qint64 Option = 524288;
constexpr qint64 Command = 1048576;
} // namespace MacModifier

// "Ctrl+Alt+Shift+Super+<key>" with only the modifiers that are set; none when the dictionary
// names no key.
std::optional<QString> shortcutDisplayText(const QVariantMap &shortcut);

// The name of the key with that Mac virtual key code ("A", "7", "F5", "Space", "Left"), or none.
std::optional<QString> macKeyCodeName(int keyCode);

} // namespace qv
