/*
 * Holds one window's watermark settings, stores them in the user defaults and manages the user's
 * own logo file. Callers write the public fields directly and then announce the change, so several
 * fields can change under one signal. Saving is a separate step: neither loading nor replacing the
 * logo calls saveSettings. The isDefault flag decides how the image string is read, as the name of
 * a bundled picture or as a file path, and replaceLogo sets both together.
 */
#include "annotation/styling/watermarkviewmodel.h"

#include "annotation/styling/picturedecoding.h"
#include "annotation/styling/stylingprint.h"
#include "core/datahelper.h"
#include "platform/foundation/userdefaults.h"
#include "ui/imagehelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QUuid>

#include <cstdio>

// Exact, case-sensitive match on the strings that watermarkModeString writes. Anything else gives
// nullopt, on which loadSettings keeps the mode it had.
std::optional<WatermarkMode> watermarkModeFromString(const QString &raw)
{
    if (raw == QStringLiteral("text"))
        return WatermarkMode::text;
    if (raw == QStringLiteral("logo"))
        return WatermarkMode::logo;
    return std::nullopt;
}

QString watermarkModeString(WatermarkMode mode)
{
    return mode == WatermarkMode::logo ? QStringLiteral("logo") : QStringLiteral("text");
}

// Takes the given values without reading the stored ones; that is left to loadSettings. The
// palette is filled here because the panel builds its cells from it once, in its own constructor.
WatermarkViewModel::WatermarkViewModel(bool showWaterMark_, const QString &text_,
                                       const QString &image_, WatermarkMode mode_,
                                       qv::UserDefaults *defaults, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
{
    showWaterMark = showWaterMark_;
    text = text_;
    image = image_;
    mode = mode_;
    setupColors();
}

qv::UserDefaults &WatermarkViewModel::defaults() const
{
    return m_defaults ? *m_defaults : qv::UserDefaults::standard();
}

void WatermarkViewModel::setupColors()
{
    // The order is the order of the panel's cells. Entries are compared with colorString as text,
    // so respelling one, even in letter case, would leave a stored choice without a ring. The last
    // entry is a marker and not a colour.
    colors = {QString(),
              QStringLiteral("#157EFB"),
              QStringLiteral("#8744F4"),
              QStringLiteral("#DE3A43"),
              QStringLiteral("#65B84D"),
              QStringLiteral("#DDDDDD"),
              QStringLiteral("#B2D0A9"),
              QStringLiteral("#B2D5FF"),
              QStringLiteral("#CFB8F6"),
              QStringLiteral("#E5A3A6"),
              QStringLiteral("#FFFFFF"),
              QStringLiteral("custom")};
}

void WatermarkViewModel::saveSettings() const
{
    // All values go into one map under one key. The names must match those in loadSettings, where
    // a name not found silently yields the fallback.
    QVariantMap settings;
    settings.insert(QStringLiteral("showWaterMark"), showWaterMark);
    settings.insert(QStringLiteral("text"), text);
    settings.insert(QStringLiteral("image"), image);
    settings.insert(QStringLiteral("colorString"), colorString);
    settings.insert(QStringLiteral("isDefault"), isDefault);
    settings.insert(QStringLiteral("padding"), padding);
    settings.insert(QStringLiteral("opacity"), opacity);
    settings.insert(QStringLiteral("shadow"), shadow);
    settings.insert(QStringLiteral("mode"), watermarkModeString(mode));
    settings.insert(QStringLiteral("isCustomColor"), isCustomColor);
    defaults().setObject(QString::fromLatin1(settingsKey), settings);
}

void WatermarkViewModel::loadSettings()
{
    const QVariant stored = defaults().object(QString::fromLatin1(settingsKey));
    // With nothing stored, or something other than a map, the fields stay as they are and no
    // change is announced.
    if (stored.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap s = stored.toMap();
    auto boolOr = [&](const char *key, bool fallback) {
        const QVariant v = s.value(QString::fromLatin1(key));
        // Types are checked and not converted: a stored 1 or "true" is no bool here and gives the
        // fallback.
        return v.typeId() == QMetaType::Bool ? v.toBool() : fallback;
    };
    auto realOr = [&](const char *key, double fallback) {
        const QVariant v = s.value(QString::fromLatin1(key));
        // Integers count as numbers too, so a stored 20 reads as 20.0, while the string "20" gives
        // the fallback.
        switch (v.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong:
            return v.toDouble();
        default:
            return fallback;
        }
    };
    auto textOr = [&](const char *key, const QString &fallback) {
        const QVariant v = s.value(QString::fromLatin1(key));
        return v.typeId() == QMetaType::QString ? v.toString() : fallback;
    };
    showWaterMark = boolOr("showWaterMark", false);
    // A missing text, image or mode keeps the present value; the other fields go back to fixed
    // defaults, such as 20 for padding and 1 for opacity.
    text = textOr("text", text);
    image = textOr("image", image);
    colorString = textOr("colorString", QString());
    isDefault = boolOr("isDefault", true);
    padding = realOr("padding", 20.0);
    opacity = realOr("opacity", 1.0);
    shadow = realOr("shadow", 1.0);
    isCustomColor = boolOr("isCustomColor", false);
    const QVariant storedMode = s.value(QStringLiteral("mode"));
    if (storedMode.typeId() == QMetaType::QString) {
        if (const auto m = watermarkModeFromString(storedMode.toString()))
            mode = *m;
    }
    // Announced once, after every field is set, so a listener does not see a half-loaded mix.
    Q_EMIT changed();
}

QString WatermarkViewModel::logoFilePath()
{
    // One fixed path whatever the chosen file is called, so each new logo takes the place of the
    // last.
    return DataHelper::getAssetsDirectory() + QLatin1Char('/') + QString::fromLatin1(logoFileName);
}

bool WatermarkViewModel::replaceLogo(const QString &chosenFile, QString *error)
{
    const QString destination = logoFilePath();
    // Logs the reason, hands it to the caller if asked for, and returns false so that each failure
    // can leave in one statement. The model is untouched at all of these points.
    auto fail = [&](const QString &why) {
        StylingPrint::line(QStringLiteral("Error copying file: ") + why);
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo chosen(chosenFile);
    const QFileInfo current(destination);
    // Choosing the logo in use again is a copy onto itself: nothing to do, and nothing to lose.
    const bool sameFile = current.exists() && chosen.exists()
        && chosen.canonicalFilePath() == current.canonicalFilePath();
    if (!sameFile) {
        QFile source(chosenFile);
        if (!source.exists())
            return fail(QStringLiteral("no such file: ") + chosenFile);
        // The copy goes beside the logo and replaces it in one rename, so a failed copy leaves
        // the earlier logo whole.
        const QString partial = destination + QStringLiteral(".")
            + QUuid::createUuid().toString(QUuid::Id128) + QStringLiteral(".partial");
        if (!source.copy(partial)) {
            QFile::remove(partial);
            return fail(source.errorString());
        }
        // On POSIX systems std::rename replaces an existing file, which QFile::rename refuses to
        // do. The partial file lies in the same folder, so the rename stays within one file
        // system.
        if (std::rename(QFile::encodeName(partial).constData(),
                        QFile::encodeName(destination).constData())
            != 0) {
            QFile::remove(partial);
            return fail(QStringLiteral("could not replace ") + destination);
        }
    }
    // Makes logoImage read the image string as a file path and not as a bundled name.
    isDefault = false;
    if (!destination.isEmpty())
        image = destination;
    // Needed even when the path is the same as before, since the picture behind it may be new.
    Q_EMIT changed();
    return true;
}

QImage WatermarkViewModel::logoImage() const
{
    if (image.isEmpty())
        return {};
    // For a bundled logo the image string is a bare name: "mark" would be looked up as
    // ":/styling/mark.png".
    if (isDefault)
        return qv::image::bundledPng(QStringLiteral(":/styling/") + image + QStringLiteral(".png"));
    // The user's own file: HEIC as well, and within the size limits of any chosen picture.
    return decodeImportedPicture(image).value_or(QImage());
}
