/*
 * Gives windows an identifier and a readable title. name stores the identifier in a dynamic
 * property, which identifier reads back, and takes the title from the table in humanTitle.
 */
#include "ui/windownames.h"

#include <QVariant>
#include <QWidget>

#include <utility>

namespace WindowNames {

QString humanTitle(const QString &identifier)
{
    static const std::pair<const char *, const char *> words[] = {
        {"com.quorvella.ScreenRecorder.Controls", "Recording Controls"},
        {"com.quorvella.ScreenRecorder.Overlay", "Recording Area"},
        {"com.quorvella.ScreenRecorder.SizeDisplay", "Recording Size"},
        {"com.quorvella.ScreenRecorder.Annotation", "Drawing"},
        {"com.quorvella.ScreenRecorder.picker", "Menu"},
        {"com.quorvella.ScreenRecorder.SpeakerNotes", "Speaker Notes"},
        {"com.quorvella.ScreenRecorder.DesktopCover", "Desktop Cover"},
        {"com.quorvella.ScreenRecorder.WindowHighlight", "Window Highlight"},
        {"com.quorvella.ScreenRecorder.Camera", "Camera"},
        {"com.quorvella.ScreenRecorder.CamBackgroundView", "Camera Effects"},
        {"com.quorvella.tooltips.text", "Tooltip"},
    };
    for (const auto &[id, what] : words) {
        // The whole identifier must match, case included; anything else falls through to the plain
        // title.
        if (identifier == QLatin1String(id))
            return QString::fromUtf8(what) + QStringLiteral(" \u2014 Quorvella");
    }
    return QStringLiteral("Quorvella");
}

void name(QWidget *window, const QString &identifier)
{
    // An object name set earlier stays, so only the property is sure to hold the identifier. The
    // window must not be null.
    if (window->objectName().isEmpty())
        window->setObjectName(identifier);
    window->setProperty("qvWindowIdentifier", identifier);
    window->setWindowTitle(humanTitle(identifier));
}

QString identifier(const QWidget *window)
{
    // A property never set reads as an empty string, so null and unnamed windows give the same
    // answer.
    return window ? window->property("qvWindowIdentifier").toString() : QString();
}

} // namespace WindowNames
