#pragma once

// The watermark of one editor window: a text or a logo, with its colour, opacity and shadow. The
// values are kept in the user settings ("WatermarkSettings") so that each new window starts with
// the last watermark; the user's own logo is one file, "watermark_local.png", in the assets
// folder.

#include <QColor>
#include <QObject>
#include <QStringList>

#include <optional>

namespace qv {
class UserDefaults;
}

enum class WatermarkMode {
    text,
    logo,
};

// "text" or "logo" exactly; none for anything else.
std::optional<WatermarkMode> watermarkModeFromString(const QString &raw);
QString watermarkModeString(WatermarkMode mode);

// The values the watermark panel edits locally.
struct WatermarkModel
{
    bool showWaterMark = true;
    QString text;
    QString image;
    bool isDefault = true;
    double padding = 20.0;
    double opacity = 1.0;
    double shadow = 3.0;
    bool isEditing = false;
};

class WatermarkViewModel : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *settingsKey = "WatermarkSettings";
    static constexpr const char *logoFileName = "watermark_local.png";
    static constexpr const char *builtInLogo = "Transparent Logo Bounding Box";

    // Uses the program's settings unless others are given (tests).
    WatermarkViewModel(bool showWaterMark, const QString &text, const QString &image,
                       WatermarkMode mode, qv::UserDefaults *defaults = nullptr,
                       QObject *parent = nullptr);

    QStringList colors;
    QColor customColor = Qt::white;
    bool showWaterMark = false;
    bool id = false;
    QString text;
    QString colorString;
    QString image = QString::fromLatin1(builtInLogo);
    bool isDefault = true;
    double padding = 20.0;
    double opacity = 1.0;
    double shadow = 1.0;
    WatermarkMode mode = WatermarkMode::logo;
    bool isEditing = false;
    bool isCustomColor = false;

    // Writers change the fields, then call this so the panel, title bar and canvas follow.
    void notifyChanged() { Q_EMIT changed(); }

    void setupColors();
    void saveSettings() const;
    void loadSettings();

    // Makes a copy of the chosen image the own logo (replacing the earlier one) and points the
    // model at it. False (nothing changed, the earlier logo kept) when the copy fails.
    bool replaceLogo(const QString &chosenFile, QString *error = nullptr);
    // The path of the own logo file (its folder is created when missing).
    static QString logoFilePath();
    // The logo to draw: the bundled asset or the own file; a null image when none is set.
    QImage logoImage() const;

Q_SIGNALS:
    void changed();

private:
    qv::UserDefaults &defaults() const;
    qv::UserDefaults *m_defaults = nullptr;
};
