#pragma once

// The picture the desktop cover shows while recording: the real desktop picture ("original",
// the cover then only hides the icons), six drawn looks, or the user's own image. Holds the
// looks' gradients and ridges, the menu thumbnails, the custom wallpaper file and the settings
// "screencast.recordingWallpaper" and "screencast.hideDesktopIcons". Main thread.

#include <QDateTime>
#include <QImage>
#include <QString>

#include <optional>
#include <stdexcept>
#include <vector>

namespace RecordingWallpaper {

enum class Look { original, graphite, blue, dusk, mint, sand, ocean, custom };

// A gradient: angle in degrees (0 runs bottom to top, 90 left to right, 180 top to bottom) and
// colour stops ("#RRGGBB" at 0..1, ascending).
struct Gradient
{
    double angle = 0;
    std::vector<std::pair<QString, double>> stops;
};

// A translucent hill-shaped band rising from the bottom edge over a gradient.
struct Peak
{
    double x = 0, height = 0, width = 0;
};
struct Ridge
{
    double base = 0;
    std::vector<Peak> peaks;
    QString tint;
    double topAlpha = 0, bottomAlpha = 0;
};

const std::vector<Look> &allLooks();
// The built-in looks the wallpaper menu lists as rows, in order.
const std::vector<Look> &menuPresets();

QString rawValue(Look look);
std::optional<Look> fromRawValue(const QString &raw); // exact match only
QString title(Look look);
std::optional<Gradient> gradient(Look look);
std::vector<Ridge> ridges(Look look);
QString thumbnailImageName(Look look);

// The chosen look: "screencast.recordingWallpaper", original when missing or unknown, and
// original for custom while no custom file exists.
Look current();
void save(Look look);
bool hideDesktopIcons();

// "#RRGGBB" (surrounding space and one "#" dropped) as an opaque colour; black when unreadable.
QColor colour(const QString &hex);

// A 20 x 14 point thumbnail drawn at twice that many pixels (device pixel ratio 2).
QImage thumbnail(Look look);

// The folder of the custom wallpaper, not created: <data>/Quorvella/Wallpapers.
QString wallpapersDirectory();
// The first file of that folder named "custom" with any extension; none when there is none.
std::optional<QString> customFilePath();
// The custom picture with its longer side at most maxPixelSize pixels, oriented as the file
// says; none without a readable file.
std::optional<QImage> customImage(int maxPixelSize);
std::optional<QDateTime> customFileStamp();

// Why an import failed.
class ImportError : public std::runtime_error
{
public:
    enum class Code { noFolder, unreadablePicture, folderNotCreated, copyFailed };
    ImportError(Code code, const QString &message);
    Code code() const { return m_code; }

private:
    Code m_code;
};

// Copies a picture the user chose into the folder (the wallpapers folder when empty) as
// "custom.<lower-case extension>" ("custom.img" without one) and returns the copy's path. The
// picture must be readable. The copy is made under a temporary name first; older custom files
// go only once it is complete, so a failed import keeps the previous wallpaper. Throws
// ImportError. Does not change the setting.
QString importCustom(const QString &picture, const QString &folder = QString());

// Whether a recording needs the desktop cover at all.
bool isCoverNeeded();
// The image name of the control bar's cursor-and-desktop options button.
QString desktopOptionsImageName(bool mouseActive, bool desktopActive);

} // namespace RecordingWallpaper
