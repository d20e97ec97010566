/*
 * Seeds the camera's built-in image and colour rows in the styling store, deletes the camera's
 * rows on request, and turns a row into a picture. Seeding compares the ids found in the store
 * with the expected ones and inserts what is missing, so it can run again at the next start. The
 * picture functions do not touch the store: a custom row's path goes to the profile picture
 * loader, and a built-in row's asset name goes to a painter that draws the scene from the number
 * in that name.
 */
#include "camera/appearance/webcambackgroundstore.h"

#include "annotation/styling/annotationdatamanager.h"
#include "annotation/styling/stylingcontext.h"
#include "annotation/styling/stylingprint.h"
#include "camera/appearance/profilepicture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QRegularExpression>
#include <QSet>

namespace qv::camera {

namespace {

// Filled in by the first shared() call, so that hasShared() can answer without creating the
// instance.
WebCamBackgroundDM *g_shared = nullptr;

} // namespace

WebCamBackgroundDM &WebCamBackgroundDM::shared()
{
    // The initialiser of a local static runs once, even when two threads make the first call
    // together. The instance is not deleted, so references to it hold until the program ends.
    static WebCamBackgroundDM *instance = [] {
        auto *store = new WebCamBackgroundDM(AnnotationDataManager::shared());
        g_shared = store;
        return store;
    }();
    return *instance;
}

bool WebCamBackgroundDM::hasShared()
{
    return g_shared != nullptr;
}

// The store's state is looked at once, here. A store that loads later does not change the pointer
// the context was given.
WebCamBackgroundDM::WebCamBackgroundDM(AnnotationDataManager &store)
    : m_context(std::make_unique<StylingContext>(store.isLoaded() ? &store.store() : nullptr))
{ }

WebCamBackgroundDM::~WebCamBackgroundDM() = default;

const std::array<quint32, 10> &WebCamBackgroundDM::builtInColors()
{
    static const std::array<quint32, 10> colors{0xEAEAEA, 0xF2E8CF, 0xFFE48C, 0x90DDD5, 0xBAF8B6,
                                                0xC8E7FC, 0xFFBEBE, 0xDFC9FF, 0xD0A7FF, 0xFFA4FF};
    return colors;
}

QString WebCamBackgroundDM::backgroundAssetName(int n)
{
    // Padded to two digits, so 7 gives "cam_background_07"; builtInCameraBackgroundArt() accepts
    // exactly two.
    return QStringLiteral("cam_background_%1").arg(n, 2, 10, QLatin1Char('0'));
}

QString WebCamBackgroundDM::thumbAssetName(int n)
{
    return QStringLiteral("cam_thumb_%1").arg(n, 2, 10, QLatin1Char('0'));
}

void WebCamBackgroundDM::populateBackgroundImages()
{
    // Images: built-in rows whose background names a built-in asset.
    if (const auto images = m_context->fetchBackgrounds(BackgroundKind::CamImage)) {
        QSet<qint64> present;
        for (const auto &row : *images) {
            if (!row->custom()
                && row->background().contains(QLatin1String("background_"), Qt::CaseInsensitive))
                present.insert(row->id());
        }
        // With ids 1 to 12 present, the loop skips those and inserts rows 13 and 14.
        if (present.size() < builtInImageCount) {
            for (int n = 1; n <= builtInImageCount; ++n) {
                if (present.contains(n))
                    continue;
                auto row = m_context->insertBackground(BackgroundKind::CamImage);
                row->setBackground(backgroundAssetName(n));
                row->setThumb(thumbAssetName(n));
                row->setId(n);
                row->setCustom(false);
            }
            m_context->save();
        }
    } else {
        StylingPrint::line(QStringLiteral("Camera backgrounds: the store cannot be counted; "
                                          "built-in images not checked"));
    }

    // Colours: a store holding more than nine colours (built-in or own) is left as it is.
    if (const auto colors = m_context->fetchBackgrounds(BackgroundKind::CamSolidColor)) {
        // An empty store gets ids 101 to 110. A store with 101 to 109 gets 110, and from ten
        // colours on nothing is added.
        if (colors->size() <= 9) {
            QSet<qint64> present;
            for (const auto &row : *colors)
                present.insert(row->id());
            for (size_t i = 0; i < builtInColors().size(); ++i) {
                // Index 0 becomes id 101 and index 9 becomes 110. The id alone decides whether a
                // colour is there, whatever its channels are.
                const qint64 id = firstColorId + qint64(i);
                if (present.contains(id))
                    continue;
                const quint32 hex = builtInColors()[i];
                auto row = m_context->insertBackground(BackgroundKind::CamSolidColor);
                // Channels are stored as fractions of 255: the red of 0xF2E8CF is 0xF2 = 242,
                // stored as about 0.949.
                row->setRed(float((hex >> 16) & 0xFF) / 255.0F);
                row->setGreen(float((hex >> 8) & 0xFF) / 255.0F);
                row->setBlue(float(hex & 0xFF) / 255.0F);
                row->setAlpha(1);
                row->setCustom(false);
                row->setId(id);
            }
            m_context->save();
        }
    } else {
        StylingPrint::line(QStringLiteral("Camera backgrounds: the store cannot be counted; "
                                          "built-in colours not checked"));
    }
}

void WebCamBackgroundDM::clearAllData()
{
    QString error;
    // A failed step is logged and the next still runs, so trouble with the colours does not keep
    // the images from being deleted.
    if (!m_context->clearBackgrounds(BackgroundKind::CamSolidColor, &error))
        StylingPrint::line(QStringLiteral("Error clearing entity CamSolidColor: ") + error);
    if (!m_context->clearBackgrounds(BackgroundKind::CamImage, &error))
        StylingPrint::line(QStringLiteral("Error clearing entity CamBackgroundImage: ") + error);
    if (!m_context->save(&error))
        StylingPrint::line(QStringLiteral("Error saving context after clearing data: ") + error);
}

QImage builtInCameraBackgroundArt(const QString &assetName)
{
    static const QRegularExpression pattern(QStringLiteral("^cam_(background|thumb)_(\\d\\d)$"));
    const auto match = pattern.match(assetName);
    if (!match.hasMatch())
        return {};
    const int n = match.captured(2).toInt();
    // Two digits also allow 00 and 15 to 99, which have no scene and give a null image.
    if (n < 1 || n > WebCamBackgroundDM::builtInImageCount)
        return {};
    const bool thumb = match.captured(1) == QLatin1String("thumb");
    const QSize size = thumb ? QSize(90, 90) : QSize(1280, 720);
    QImage art(size, QImage::Format_RGB32);
    QPainter painter(&art);
    painter.setRenderHint(QPainter::Antialiasing);
    // Each built-in scene: a soft two-colour sky with three blurred lights, its hues spread
    // around the colour wheel so that neighbouring tiles differ.
    const int hue = (n * 47) % 360;
    // The sky runs from the top left to the bottom right corner. Scene 8 starts at hue 376 % 360 =
    // 16 and ends at hue 76.
    QLinearGradient sky(0, 0, size.width(), size.height());
    sky.setColorAt(0, QColor::fromHsv(hue, 120, 235));
    sky.setColorAt(1, QColor::fromHsv((hue + 60) % 360, 170, 120));
    painter.fillRect(art.rect(), sky);
    const double w = size.width();
    const double h = size.height();
    const QList<QPointF> lights{
        {w * 0.2, h * 0.3}, {w * 0.7, h * 0.6}, {w * (0.3 + 0.04 * n), h * 0.8}};
    for (int i = 0; i < lights.size(); ++i) {
        // The three lights of a scene take the three radii 0.25, 0.33 and 0.41 of the shorter side
        // in some order; at 1280 x 720 that is 180, 237.6 and 295.2 pixels.
        const double radius = std::min(w, h) * (0.25 + 0.08 * ((n + i) % 3));
        QRadialGradient glow(lights[i], radius);
        QColor centre = QColor::fromHsv((hue + 120 * i) % 360, 60, 255, 150);
        glow.setColorAt(0, centre);
        // The edge has the centre's colour at zero alpha, so the light fades out without a visible
        // rim.
        centre.setAlpha(0);
        glow.setColorAt(1, centre);
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(lights[i], radius, radius);
    }
    painter.end();
    return art;
}

QImage cameraBackgroundImage(const Background &row)
{
    if (row.isSolidColor())
        return {};
    // The custom flag decides how background() is read: as a file path for an own image, as an
    // asset name otherwise.
    if (row.custom())
        return ProfilePicture::loadImage(row.background());
    return builtInCameraBackgroundArt(row.background());
}

QImage cameraBackgroundThumbnail(const Background &row)
{
    if (row.isSolidColor())
        return {};
    // A thumbnail that does not load gives a null image; the full picture is not tried in its
    // place.
    if (row.custom())
        return ProfilePicture::loadImage(row.thumb());
    return builtInCameraBackgroundArt(row.thumb());
}

} // namespace qv::camera
