#pragma once

// The shell's image assets, drawn in code and looked up by name: the status-item state images
// ("statusitem-plovixel", "statusitem-recording", "statusitem-upload-done",
// "statusitem-upload-progress-1" to "-60"), the upload animation frames ("arrow_exit_1" to "11",
// "arrow_enter_12" to "28"), the permission images ("permission-camera", "permission-audio",
// "permission-notifications", "permission-accessibility", "permission-screen",
// "permission-enable"), the banner icons ("notify-warning-icon", "notify-announcement-icon") and
// the application icon ("app-icon"). An unknown name gives a null image.

#include <QColor>
#include <QImage>
#include <QString>

class ShellImages
{
public:
    ShellImages() = delete;

    // The image at the given size in pixels (square); null for an unknown name.
    static QImage image(const QString &name, int size = 22);
    static bool exists(const QString &name);
    // A template image drawn in a single colour (the permission and notification images).
    static QImage templateImage(const QString &name, int size, const QColor &tint);
};
