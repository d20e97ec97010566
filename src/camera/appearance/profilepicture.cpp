/*
 * Finds the picture that stands for the user: a chosen local file if it loads, else the avatar's
 * full image, its thumbnail, or a disc with its text. The avatar comes from a provider function
 * that is set from outside and guarded by a mutex. The last disc drawn is cached without a lock,
 * so the functions that touch that cache need to be called from one thread.
 */
#include "camera/appearance/profilepicture.h"

#include "platform/foundation/paths.h"
#include "platform/heif/heifimage.h"

#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QImageReader>
#include <QPainter>

#include <mutex>

namespace qv::camera::ProfilePicture {

namespace {

// Both limits are checked before Qt decodes the pixels, so an oversized file costs no large
// allocation.
constexpr qint64 kMaxPictureBytes = 100LL * 1024 * 1024;
constexpr int kMaxPictureSide = 16384;

std::mutex &providerMutex()
{
    static std::mutex mutex;
    return mutex;
}

AvatarProvider &provider()
{
    static AvatarProvider instance;
    return instance;
}

// Holds a single disc, the latest one; another text or colour replaces it.
struct InitialsCache
{
    QString key;
    QImage image;
};

InitialsCache &initialsCache()
{
    static InitialsCache cache;
    return cache;
}

// Seventeen significant digits keep different doubles apart in the key. A value of 1 becomes
// "1.0", while 0.5 and exponent forms stay as they are.
QString doubleText(double value)
{
    // Whole numbers keep one decimal ("1.0"), as a double's description does.
    QString text = QString::number(value, 'g', 17);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace

void setAvatarProvider(AvatarProvider newProvider)
{
    std::lock_guard lock(providerMutex());
    provider() = std::move(newProvider);
}

std::optional<AvatarSnapshot> currentAvatar()
{
    // The provider is copied under the lock and called after its release. It may thus take its
    // time or call setAvatarProvider() itself without a deadlock, but a provider that has just
    // been replaced can still run once more.
    AvatarProvider copy;
    {
        std::lock_guard lock(providerMutex());
        copy = provider();
    }
    if (!copy)
        return std::nullopt;
    return copy();
}

// Only builds the path; the folder need not exist.
QString folder()
{
    return qv::Paths::applicationSupportRoot() + QStringLiteral("/Quorvella/cam_profile");
}

QString localPicturePath()
{
    return folder() + QStringLiteral("/profile_picture.png");
}

bool isOwnPicturePath(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    if (info.fileName() != QLatin1String("profile_picture.png"))
        return false;
    // The folders are compared with links resolved, so another spelling of the same folder also
    // matches. A missing folder resolves to an empty string, and the test for that keeps two
    // missing folders from counting as equal. The file itself is not resolved: a link with the
    // right name in the folder counts as own, a real directory does not.
    const QString dir = QFileInfo(info.absolutePath()).canonicalFilePath();
    const QString own = QFileInfo(folder()).canonicalFilePath();
    return !dir.isEmpty() && dir == own && !(info.isDir() && !info.isSymLink());
}

QImage loadImage(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > kMaxPictureBytes)
        return {};
    // HEIC photos through libheif: Qt has no reader for them here.
    if (qv::heif::isHeifFile(path))
        return qv::heif::decodeFile(path, kMaxPictureSide).value_or(QImage());
    QImageReader reader(path);
    // The content decides the format, whatever the suffix says, and the orientation stored in a
    // photo is applied.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    // Asks for the size without decoding the picture. Some formats cannot tell it in advance; the
    // size is then invalid and the picture is read without this check.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > kMaxPictureSide || size.height() > kMaxPictureSide))
        return {};
    return reader.read();
}

// Checks the path by decoding the whole picture, and has a side effect: the program's own picture
// is deleted if it does not load, which includes being over the size limits.
std::optional<QString> validatedLocalImagePath(ProfilePictureSource source,
                                               const std::optional<QString> &path)
{
    if (source != ProfilePictureSource::localFile || !path || path->isEmpty())
        return std::nullopt;
    if (!loadImage(*path).isNull())
        return path;
    // A file named by the settings is removed only when it is the program's own picture; any
    // other path (edited, on a missing disk, of a format this build cannot read) is left alone.
    if (isOwnPicturePath(*path))
        QFile::remove(*path);
    return std::nullopt;
}

QImage image(ProfilePictureSource source, const std::optional<QString> &localImagePath)
{
    // A local file that fails to load is not an error here; the avatar is used instead, and
    // nothing is deleted. The result is null when the avatar has nothing to offer either.
    if (source == ProfilePictureSource::localFile && localImagePath) {
        QImage own = loadImage(*localImagePath);
        if (!own.isNull())
            return own;
    }
    const auto avatar = currentAvatar();
    if (!avatar)
        return {};
    if (!avatar->full.isNull())
        return avatar->full;
    if (!avatar->thumb.isNull())
        return avatar->thumb;
    if (avatar->text.isEmpty())
        return {};
    return initialsImage(avatar->text, avatar->color.value_or(QColor(61, 61, 73)));
}

// Pure red with the text "AB" gives "AB|1.0|0.0|0.0". An invalid colour is keyed as black.
QString initialsCacheKey(const QString &text, const QColor &color)
{
    QColor srgb = color.toRgb();
    if (!srgb.isValid())
        srgb = QColor(Qt::black);
    return text + QLatin1Char('|') + doubleText(srgb.redF()) + QLatin1Char('|')
        + doubleText(srgb.greenF()) + QLatin1Char('|') + doubleText(srgb.blueF());
}

QImage initialsImage(const QString &text, const QColor &color)
{
    if (text.isEmpty())
        return {};
    const QString key = initialsCacheKey(text, color);
    InitialsCache &cache = initialsCache();
    if (cache.key == key && !cache.image.isNull())
        return cache.image;
    constexpr int side = 1024;
    QImage disc(side, side, QImage::Format_ARGB32_Premultiplied);
    disc.setColorSpace(QColorSpace::SRgb);
    disc.fill(Qt::transparent);
    QPainter painter(&disc);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, side, side));
    QFont font;
    font.setWeight(QFont::Medium);
    // Gives 430 pixels for the 1024 disc.
    font.setPixelSize(std::max(12, int(side * 0.42)));
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QFontMetricsF metrics(font);
    const QRectF bounds = metrics.tightBoundingRect(text);
    // Centres the inked area rather than the font's line box. The bounds are relative to the
    // baseline start, so their offset is subtracted: with a top of -300 and a height of 300 the
    // baseline lies at 362 + 300 = 662, and the letters span 362 to 662.
    const QPointF origin((side - bounds.width()) / 2 - bounds.left(),
                         (side - bounds.height()) / 2 - bounds.top());
    painter.drawText(origin, text);
    // Painting has to end before the disc is shared between the cache and the caller.
    painter.end();
    cache.key = key;
    cache.image = disc;
    return disc;
}

// Frees the stored disc; the next initialsImage() call with a text draws a new one.
void clearInitialsCache()
{
    initialsCache() = {};
}

} // namespace qv::camera::ProfilePicture
