#pragma once

// The values the program writes into its settings: once on the first launch, and the repairs of
// missing or out-of-date values run on every start. The registered defaults of the bundled
// "UserDefaults.plist" count as present values for the repairs.

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>

namespace qv {
class UserDefaults;
}

class DefaultSettings
{
public:
    DefaultSettings() = delete;

    // Writes the first-launch values and hot keys unless "appinitialized" reads true.
    static void initializeDefaultSettings(qv::UserDefaults &defaults);
    static void initializeDefaultSettings();
    // Repairs missing or invalid values, then lets the styling and camera stores add their
    // built-in backgrounds.
    static void fixMissingDefaultSettings(qv::UserDefaults &defaults);
    static void fixMissingDefaultSettings();

    // The stored form of a hot key.
    static QVariantMap hotkey(const QString &characters, const QString &charactersIgnoringModifiers,
                              int keyCode, qint64 modifierFlags);
    // The first-launch hot keys, in the order they are written.
    static QStringList firstLaunchHotkeyKeys();
    // The first-launch value of a hot key; empty for an unknown key.
    static QVariantMap firstLaunchHotkey(const QString &key);

    // The stores of built-in backgrounds (screenshot styling, camera) register the step that adds
    // their missing backgrounds; each runs after every repair pass, in registration order.
    static void addBackgroundPopulator(std::function<void()> populate);
};
