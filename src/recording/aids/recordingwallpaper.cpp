/*
 * Handles the choice of a backdrop for recordings: it stores the choice in the user defaults,
 * supplies names, gradients and thumbnails, and keeps one imported picture on disk. Nothing about
 * the choice is cached here; current() reads the defaults and checks the folder on each call, so a
 * saved look or a new picture counts at once. importCustom() only puts the file in place, and
 * choosing it takes a separate save(). Drawing goes from gradient() through linear() and colour()
 * into a painter.
 */
#include "recording/aids/recordingwallpaper.h"

#include "platform/foundation/paths.h"
#include "platform/foundation/userdefaults.h"
#include "recording/aids/wallpaperart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QUuid>

#include <cmath>

namespace RecordingWallpaper {

namespace {

// The stored choice is found under this key, so renaming it would make saved choices unreachable.
const QString kWallpaperKey = QStringLiteral("screencast.recordingWallpaper");
const QString kHideIconsKey = QStringLiteral("screencast.hideDesktopIcons");
// The base name that marks the imported picture; importCustom() writes it and customFilePath()
// searches for it, with any extension.
const QString kCustomName = QStringLiteral("custom");

qv::UserDefaults &defaults()
{
    return qv::UserDefaults::standard();
}

// A gradient of the angle drawn across the rectangle.
QLinearGradient linear(const Gradient &g, const QRectF &r)
{
    // At 0 degrees the gradient runs from bottom to top, at 90 from left to right and at 180 from
    // top to bottom.
    const double theta = g.angle * M_PI / 180.0;
    // Unit points with y up, turned into the rectangle with y down.
    const double sx = 0.5 - 0.5 * std::sin(theta), sy = 0.5 - 0.5 * std::cos(theta);
    // The ends lie on a circle of radius 0.5 around the centre. At 135 degrees they are about
    // (0.15, 0.85) and (0.85, 0.15), from upper left to lower right; the corners beyond them take
    // the end colours.
    const double ex = 0.5 + 0.5 * std::sin(theta), ey = 0.5 + 0.5 * std::cos(theta);
    QLinearGradient out(QPointF(r.left() + sx * r.width(), r.bottom() - sy * r.height()),
                        QPointF(r.left() + ex * r.width(), r.bottom() - ey * r.height()));
    for (const auto &[hex, location] : g.stops)
        out.setColorAt(location, colour(hex));
    return out;
}

// Scales by the larger ratio so no gap remains, and centres the picture. A 320 by 180 image in 20
// by 14 gets the factor 0.078 and becomes about 24.9 by 14; the surplus at the sides is left for
// the caller's clip to cut.
void drawToFill(QPainter &p, const QImage &image, const QRectF &bounds)
{
    if (image.isNull())
        return;
    const double s = std::max(bounds.width() / image.width(), bounds.height() / image.height());
    const QSizeF size(image.width() * s, image.height() * s);
    QRectF target(QPointF(), size);
    target.moveCenter(bounds.center());
    p.drawImage(target, image);
}

} // namespace

ImportError::ImportError(Code code, const QString &message)
    : std::runtime_error(message.toStdString())
    , m_code(code)
{ }

// fromRawValue() searches this list, so a look left out of it could be saved but not read back.
const std::vector<Look> &allLooks()
{
    static const std::vector<Look> looks{Look::original, Look::graphite, Look::blue,  Look::dusk,
                                         Look::mint,     Look::sand,     Look::ocean, Look::custom};
    return looks;
}

// Leaves out original and custom, the two looks without a gradient.
const std::vector<Look> &menuPresets()
{
    static const std::vector<Look> looks{Look::blue, Look::graphite, Look::dusk,
                                         Look::mint, Look::sand,     Look::ocean};
    return looks;
}

// These strings are written to the user defaults and also form the thumbnail image names. Changing
// one makes a choice saved under the old string unknown, and current() then falls back to
// original.
QString rawValue(Look look)
{
    switch (look) {
    case Look::original:
        return QStringLiteral("original");
    case Look::graphite:
        return QStringLiteral("graphite");
    case Look::blue:
        return QStringLiteral("blue");
    case Look::dusk:
        return QStringLiteral("dusk");
    case Look::mint:
        return QStringLiteral("mint");
    case Look::sand:
        return QStringLiteral("sand");
    case Look::ocean:
        return QStringLiteral("ocean");
    case Look::custom:
        break;
    }
    return QStringLiteral("custom");
}

std::optional<Look> fromRawValue(const QString &raw)
{
    for (Look look : allLooks())
        if (rawValue(look) == raw)
            return look;
    return std::nullopt;
}

// Text for display, separate from the stored name: original, for instance, is shown as "Default".
QString title(Look look)
{
    switch (look) {
    case Look::original:
        return QStringLiteral("Default");
    case Look::graphite:
        return QStringLiteral("Graphite");
    case Look::blue:
        return QStringLiteral("Quorvella");
    case Look::dusk:
        return QStringLiteral("Dusk");
    case Look::mint:
        return QStringLiteral("Mint");
    case Look::sand:
        return QStringLiteral("Sand");
    case Look::ocean:
        return QStringLiteral("Ocean");
    case Look::custom:
        break;
    }
    return QStringLiteral("Custom");
}

// Empty for original and custom, so a caller must rule those out before using the value. Stop
// positions run from 0 to 1 along the direction that linear() derives from the angle.
std::optional<Gradient> gradient(Look look)
{
    switch (look) {
    case Look::graphite:
        // Both stops have the same colour, which makes this a flat fill.
        return Gradient{180, {{"#2A2C31", 0}, {"#2A2C31", 1}}};
    case Look::blue:
        return Gradient{135, {{"#1D3FA8", 0}, {"#4A7CF7", 0.6}, {"#8FB4FF", 1}}};
    case Look::dusk:
        return Gradient{160, {{"#2B1F4A", 0}, {"#6A3D7A", 0.55}, {"#E08A6A", 1}}};
    case Look::mint:
        return Gradient{140, {{"#CDEEE0", 0}, {"#7FC8B0", 1}}};
    case Look::sand:
        return Gradient{165,
                        {{"#F8EEDD", 0}, {"#F1DDBB", 0.42}, {"#E4BE8E", 0.78}, {"#D6A877", 1}}};
    // Angle 0 puts the first stop at the bottom edge and the last at the top.
    case Look::ocean:
        return Gradient{0,
                        {{"#0B3A6B", 0},
                         {"#1F6FA3", 0.25},
                         {"#5FA8CC", 0.42},
                         {"#F6C9A8", 0.5},
                         {"#F8DCC8", 0.58},
                         {"#BFD3EA", 0.78},
                         {"#8FB0DA", 1}}};
    case Look::original:
    case Look::custom:
        break;
    }
    return std::nullopt;
}

// Blue alone has ridges; other looks get an empty list.
std::vector<Ridge> ridges(Look look)
{
    if (look != Look::blue)
        return {};
    return {Ridge{0.1, {{0.3, 0.34, 0.22}, {0.78, 0.2, 0.18}}, "#FFFFFF", 0.2, 0.04},
            Ridge{0.04, {{0.62, 0.3, 0.2}, {0.05, 0.18, 0.16}}, "#DCE8FF", 0.26, 0.05},
            Ridge{0, {{0.85, 0.22, 0.24}, {0.38, 0.1, 0.26}}, "#FFFFFF", 0.3, 0.08}};
}

QString thumbnailImageName(Look look)
{
    return QStringLiteral("wallpaper-thumb-") + rawValue(look);
}

// Falls back to original when the stored name is missing or unknown, or when custom is chosen but
// its file is gone. The stored value is not changed, so the custom look returns once a picture is
// there again.
Look current()
{
    const auto look = fromRawValue(defaults().stringForKey(kWallpaperKey));
    if (!look)
        return Look::original;
    if (*look == Look::custom && !customFilePath())
        return Look::original;
    return *look;
}

void save(Look look)
{
    defaults().setString(kWallpaperKey, rawValue(look));
}

bool hideDesktopIcons()
{
    return defaults().boolForKey(kHideIconsKey);
}

// Reads "#4A7CF7" as 74, 124, 247. Text that is not a hexadecimal number gives black, and the top
// byte of an eight-digit value is ignored. Short forms are not expanded: "#FFF" reads as 0, 15,
// 255.
QColor colour(const QString &hex)
{
    QString text = hex.trimmed();
    if (text.startsWith(QLatin1Char('#')))
        text.remove(0, 1);
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok)
        return QColor(0, 0, 0);
    return QColor((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

QImage thumbnail(Look look)
{
    const QSizeF points(20, 14);
    QImage image(40, 28, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // With 40 by 28 pixels at a ratio of 2, the drawing below works in 20 by 14 points.
    image.setDevicePixelRatio(2);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(QPointF(), points);
    QPainterPath rounded;
    // The half-point inset lets the one-point border, drawn centred on this path, reach exactly to
    // the edge of the image.
    rounded.addRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
    p.setClipPath(rounded);
    switch (look) {
    case Look::original:
        p.fillRect(bounds, linear(Gradient{135, {{"#F2994A", 0}, {"#EB5757", 1}}}, bounds));
        break;
    case Look::graphite:
        // If the art cannot be rendered, the flat graphite gradient takes its place.
        if (auto art = WallpaperArt::render(WallpaperArt::Kind::graphite, 320, 180, 7))
            drawToFill(p, *art, bounds);
        else
            p.fillRect(bounds, linear(*gradient(Look::graphite), bounds));
        break;
    case Look::custom:
        if (auto picture = customImage(64))
            drawToFill(p, *picture, bounds);
        else
            p.fillRect(bounds, QColor(142, 142, 147));
        break;
    // Reached only by looks that have a gradient. A new look without one needs its own case, since
    // the optional is used here without a check.
    default:
        p.fillRect(bounds, linear(*gradient(look), bounds));
        break;
    }
    // The clip follows the same path as the border and would cut away the outer half of its
    // stroke.
    p.setClipping(false);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.18), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(rounded);
    p.end();
    return image;
}

// Only builds the path; the folder is created by importCustom().
QString wallpapersDirectory()
{
    return qv::Paths::applicationSupportRoot() + QStringLiteral("/Quorvella/Wallpapers");
}

// Compares the name up to the last dot, so "custom.old.png" does not match. If several files
// match, the first by name wins.
std::optional<QString> customFilePath()
{
    const QDir folder(wallpapersDirectory());
    if (!folder.exists())
        return std::nullopt;
    for (const QFileInfo &entry : folder.entryInfoList(QDir::Files, QDir::Name))
        if (entry.completeBaseName() == kCustomName)
            return entry.absoluteFilePath();
    return std::nullopt;
}

// Limits the longer side to maxPixelSize while decoding, so a large photo need not be held in
// memory at full size by the caller. Smaller pictures are not enlarged, and one whose size the
// reader cannot tell is read unscaled.
std::optional<QImage> customImage(int maxPixelSize)
{
    const auto path = customFilePath();
    if (!path)
        return std::nullopt;
    QImageReader reader(*path);
    reader.setAutoTransform(true);
    if (!reader.canRead())
        return std::nullopt;
    QSize size = reader.size();
    // This flag is part of both quarter turns, 90 and 270 degrees. A 4000 by 3000 file with such a
    // turn counts as 3000 by 4000; for a limit of 64 that becomes 48 by 64, handed to the reader
    // as 64 by 48.
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        size.transpose();
    if (size.isValid() && std::max(size.width(), size.height()) > maxPixelSize) {
        const QSize scaled = size.scaled(maxPixelSize, maxPixelSize, Qt::KeepAspectRatio);
        // The reader scales before it turns the picture, so it wants the unturned size.
        reader.setScaledSize(reader.transformation() & QImageIOHandler::TransformationRotate90
                                 ? scaled.transposed()
                                 : scaled);
    }
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    return image;
}

std::optional<QDateTime> customFileStamp()
{
    const auto path = customFilePath();
    if (!path)
        return std::nullopt;
    const QDateTime stamp = QFileInfo(*path).lastModified();
    if (!stamp.isValid())
        return std::nullopt;
    return stamp;
}

// Checks the picture before touching the folder, then copies under a temporary name, removes older
// custom files and renames the copy. An empty folder argument means the standard directory.
// Failures are thrown as ImportError; on success the path of the new file is returned.
QString importCustom(const QString &picture, const QString &folder)
{
    const QString target = folder.isEmpty() ? wallpapersDirectory() : folder;
    if (target.isEmpty())
        throw ImportError(ImportError::Code::noFolder, QStringLiteral("No wallpaper folder."));
    QImageReader reader(picture);
    if (!reader.canRead())
        throw ImportError(ImportError::Code::unreadablePicture,
                          QStringLiteral("The file is not a picture that can be read."));
    if (!QDir().mkpath(target))
        throw ImportError(ImportError::Code::folderNotCreated,
                          QStringLiteral("The wallpaper folder could not be created."));
    // "Photo.JPG" is stored as "custom.jpg", and a file without an extension as "custom.img".
    const QString suffix = QFileInfo(picture).suffix().toLower();
    const QString name
        = kCustomName + QLatin1Char('.') + (suffix.isEmpty() ? QStringLiteral("img") : suffix);
    const QString destination = QDir(target).filePath(name);
    // The copy is complete before anything older goes.
    const QString partial = QDir(target).filePath(
        QStringLiteral(".import-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
    // The temporary file lies in the target folder, so the later rename stays within one
    // directory. Whatever a failed copy left behind is removed.
    if (!QFile::copy(picture, partial)) {
        QFile::remove(partial);
        throw ImportError(ImportError::Code::copyFailed,
                          QStringLiteral("The picture could not be copied."));
    }
    // The copy took the user's picture's mode; the program's folders are its user's alone.
    QFile::setPermissions(partial, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // Removes a custom picture of any extension: an old custom.jpg would otherwise be found before
    // a new custom.png. It also clears the destination, as QFile::rename() does not overwrite. The
    // temporary name does not match and survives.
    for (const QFileInfo &entry : QDir(target).entryInfoList(QDir::Files | QDir::Hidden))
        if (entry.completeBaseName() == kCustomName)
            QFile::remove(entry.absoluteFilePath());
    if (!QFile::rename(partial, destination)) {
        QFile::remove(partial);
        throw ImportError(ImportError::Code::copyFailed,
                          QStringLiteral("The picture could not be copied."));
    }
    return destination;
}

// Hiding the icons needs a cover even with the original look. A custom look whose file is gone
// counts as original and needs none by itself.
bool isCoverNeeded()
{
    return hideDesktopIcons() || current() != Look::original;
}

// Picks one of four image names, one for each combination of the two flags; the case of both being
// active has to be tested first.
QString desktopOptionsImageName(bool mouseActive, bool desktopActive)
{
    if (mouseActive && desktopActive)
        return QStringLiteral("recorder-desktop-options-active");
    if (mouseActive)
        return QStringLiteral("recorder-desktop-options-mouse-active");
    if (desktopActive)
        return QStringLiteral("recorder-desktop-options-desktop-active");
    return QStringLiteral("recorder-desktop-options-disabled");
}

} // namespace RecordingWallpaper
