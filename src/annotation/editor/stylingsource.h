#pragma once

// What the canvas reads of the styling sidebar: a preset's background, layout, alignment and
// aspect ratio, and the alignment's corner rule. The sidebar's preset model implements
// PresetSource; PresetValues holds the same values plainly (the canvas's own default, and what
// tests hand it).

#include <QColor>
#include <QImage>
#include <QSizeF>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace qv::editor {

// Where the image sits on its background.
enum class AlignmentPosition {
    topLeading = 0,
    top = 1,
    topTrailing = 2,
    leading = 3,
    center = 4,
    trailing = 5,
    bottomLeading = 6,
    bottom = 7,
    bottomTrailing = 8
};

// None for a number outside 0-8.
std::optional<AlignmentPosition> alignmentPosition(int raw);

// The radii of the image's corners for an alignment: top-left, top-right, bottom-right,
// bottom-left; a corner that touches the background's edge is square (0).
std::array<qreal, 4> cornerRadii(AlignmentPosition position, qreal radius);

// Column and row of an alignment: -1 leading/top, 0 centre/middle, +1 trailing/bottom.
int alignmentColumn(AlignmentPosition position);
int alignmentRow(AlignmentPosition position);

// The layout sliders of a preset.
struct LayoutSetting
{
    double padding = 0;
    double inset = 0;
    double rounded = 0; // 0-100: percent of 0.3 × the image's smaller side
    double shadow = 0; // 0-50
    bool autobalance = false;
};

// A preset's background: a picture (a file when custom, else a bundled picture's name) or an
// sRGB colour.
struct PresetBackground
{
    enum class Kind { image, color };
    Kind kind = Kind::color;
    bool custom = false;
    QString background;
    QColor color;

    static PresetBackground solid(const QColor &color);
    static PresetBackground picture(const QString &background, bool custom);
};

// The picture of a background: the file when custom (through the own-picture reader below, else
// Qt's readers), else the bundled picture of that name (through the resolver below). Null when
// it cannot be read.
QImage backgroundPicture(const PresetBackground &background);
// How a bundled background name becomes a picture; the styling library installs its own.
void setBackgroundPictureResolver(std::function<QImage(const QString &name)> resolver);
// How the user's own background file becomes a picture (HEIC photos included, within the size
// limits of pictures from outside); the styling library installs its own.
void setOwnPictureReader(std::function<QImage(const QString &path)> reader);

// One preset as the canvas sees it.
class PresetSource
{
public:
    virtual ~PresetSource() = default;
    // -1 for the plain preset.
    virtual qint32 presetId() const = 0;
    // None for the plain preset (no background: the bare image).
    virtual std::optional<PresetBackground> background() const = 0;
    virtual std::optional<LayoutSetting> layoutSetting() const = 0;
    virtual std::optional<AlignmentPosition> imageAlignment() const = 0;
    // (width, height); none or 0 × 0 for the Auto ratio.
    virtual std::optional<QSizeF> aspectRatio() const = 0;
    // Told that the canvas has applied the preset's layout.
    virtual void setHasChanges(bool changed) = 0;
};

class PresetValues : public PresetSource
{
public:
    qint32 id = -1;
    std::optional<PresetBackground> backgroundValue;
    std::optional<LayoutSetting> layout;
    std::optional<AlignmentPosition> alignment;
    std::optional<QSizeF> ratio;
    bool hasChanges = false;

    qint32 presetId() const override { return id; }
    std::optional<PresetBackground> background() const override { return backgroundValue; }
    std::optional<LayoutSetting> layoutSetting() const override { return layout; }
    std::optional<AlignmentPosition> imageAlignment() const override { return alignment; }
    std::optional<QSizeF> aspectRatio() const override { return ratio; }
    void setHasChanges(bool changed) override { hasChanges = changed; }
};

// The watermark settings the canvas draws from: a text or a logo (already read from its asset or
// file; null when it could not be), with its fill colour, opacity and shadow.
struct WatermarkSettings
{
    enum class Mode { text, logo };
    Mode mode = Mode::logo;
    bool showWaterMark = false;
    QString text;
    // An asset name when `isDefault`, else a file path.
    QString image;
    bool isDefault = true;
    QImage logo;
    bool isCustomColor = false;
    QColor customColor = Qt::white;
    // "#" and six hexadecimal digits; empty for no fill.
    QString colorString;
    double shadow = 0;
    double opacity = 0;
};

} // namespace qv::editor
