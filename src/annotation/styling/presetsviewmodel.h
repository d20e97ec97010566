#pragma once

// Presets: named, stored bundles of screenshot styling (aspect ratio, background, alignment and
// layout). PresetViewModel is the editable state of one stored preset; PresetsViewModel (one per
// editor window) owns the current one, the list of the user's presets and every store operation
// on presets, and keeps the last settings as preset 1 when the window goes away.
//
// Preset ids: 0 and 1 are the working presets (1 also holds the previous settings); the user's
// own presets take ids from 100 up (everything above 9 is listed).

#include "annotation/styling/alignmentposition.h"
#include "annotation/styling/layoutsettingviewmodel.h"
#include "annotation/styling/stylingobjects.h"

#include <QList>
#include <QObject>
#include <QSizeF>

#include <functional>
#include <memory>
#include <optional>

class StylingContext;
class WatermarkViewModel;

namespace PresetDefaults {
// A new preset in the context with a centred alignment, the default layout (50, 0, 10, 20, off)
// and the "Auto" aspect ratio (none when that row is missing); id 0, no name.
std::shared_ptr<Preset> makeDefault(StylingContext &context);
std::shared_ptr<LayoutSetting> makeDefaultLayout(StylingContext &context);
std::shared_ptr<ImageAlignment> makeDefaultAlignment(StylingContext &context);
} // namespace PresetDefaults

class PresetViewModel : public QObject
{
    Q_OBJECT

public:
    PresetViewModel(StylingContext &context, std::shared_ptr<Preset> preset,
                    QObject *parent = nullptr);

    std::shared_ptr<Preset> preset() const { return m_preset; }
    qint32 id() const { return m_id; }

    bool hasChanges() const { return m_hasChanges; }
    void setHasChanges(bool value);

    std::optional<QString> name() const { return m_name; }
    std::shared_ptr<AspectRatio> aspectRatio() const { return m_aspectRatio; }
    std::shared_ptr<Background> background() const { return m_background; }
    std::shared_ptr<AlignmentPositionViewModel> imageAlignment() const { return m_imageAlignment; }
    std::shared_ptr<LayoutSettingViewModel> layoutSetting() const { return m_layoutSetting; }
    WatermarkViewModel *watermark() const { return m_watermark; }
    std::optional<bool> showWatermark() const { return m_showWatermark; }

    // Each assignment marks the preset changed.
    void setName(const std::optional<QString> &name);
    void setAspectRatio(const std::shared_ptr<AspectRatio> &ratio);
    void setBackground(const std::shared_ptr<Background> &background);
    void setImageAlignment(const std::shared_ptr<AlignmentPositionViewModel> &alignment);
    void setLayoutSetting(const std::shared_ptr<LayoutSettingViewModel> &layout);
    void setWatermark(WatermarkViewModel *watermark);
    void setShowWatermark(std::optional<bool> show);

    // Makes the preset the edited one and copies its values (new alignment and layout models).
    void load(const std::shared_ptr<Preset> &preset);
    // Writes the values back into the stored preset, then saves.
    void store();
    bool save();
    // Padding, rounding and shadow that suit an image of this size (points).
    void adaptLayout(QSizeF imageSize);

Q_SIGNALS:
    void hasChangesChanged(bool hasChanges);
    // Any of the values changed (name, ratio, background, alignment, layout, watermark).
    void changed();

private:
    void assigned();

    StylingContext &m_context;
    std::shared_ptr<Preset> m_preset;
    qint32 m_id = -1;
    bool m_hasChanges = false;
    std::optional<QString> m_name;
    std::shared_ptr<AspectRatio> m_aspectRatio;
    std::shared_ptr<Background> m_background;
    std::shared_ptr<AlignmentPositionViewModel> m_imageAlignment;
    std::shared_ptr<LayoutSettingViewModel> m_layoutSetting;
    WatermarkViewModel *m_watermark = nullptr;
    std::optional<bool> m_showWatermark;
};

class PresetsViewModel : public QObject
{
    Q_OBJECT

public:
    static constexpr qint32 workingPresetId = 0;
    static constexpr qint32 previousSettingsId = 1;
    static constexpr qint32 firstUserPresetId = 100;

    explicit PresetsViewModel(StylingContext &context, QObject *parent = nullptr);
    // Keeps the current settings as the previous-settings preset (when it has a background).
    ~PresetsViewModel() override;

    QSizeF currImgSize() const { return m_currImgSize; }
    bool shouldAddInset() const { return m_shouldAddInset; }
    std::function<void()> onLayoutEditingEnded;

    QList<std::shared_ptr<PresetViewModel>> userPresets() const { return m_userPresets; }
    std::shared_ptr<Preset> lastPreset() const { return m_lastPreset; }
    std::shared_ptr<PresetViewModel> currentPreset() const { return m_currentPreset; }
    bool showDelete() const { return m_showDelete; }
    bool hasChanges() const { return m_hasChanges; }

    // The first preset with this id; with create, a default one (id and name set) when none
    // exists. Missing layout, alignment or ratio are filled in. Not saved.
    std::shared_ptr<Preset> fetchOrCreatePreset(qint32 id, bool create,
                                                const std::optional<QString> &name = {});
    void loadUserPresets();
    void setCurrentPreset(const std::shared_ptr<PresetViewModel> &preset);
    void updateImageSize(QSizeF size);
    void setShouldAddInset(bool value);
    // Stores the current settings as a new user preset and makes it current (queued).
    void addPreset(const QString &name);
    // Deletes the first preset with this id (with its own layout and alignment rows).
    void deletePreset(qint64 id);
    void resetToDefault();
    // Makes the previous settings (preset 1) current, without their background; nothing happens
    // when there are none.
    void applyPreviousSettings();
    bool save();

Q_SIGNALS:
    void userPresetsChanged();
    void currentPresetChanged();
    void showDeleteChanged(bool showDelete);
    void hasChangesChanged(bool hasChanges);

private:
    void observeCurrentPreset();
    void setHasChangesMirror(bool value);
    void writePreviousSettings();
    void backgroundDeleted(const Background *background);

    StylingContext &m_context;
    QMetaObject::Connection m_mirror;
    QSizeF m_currImgSize;
    bool m_shouldAddInset = false;
    QList<std::shared_ptr<PresetViewModel>> m_userPresets;
    std::shared_ptr<Preset> m_lastPreset;
    std::shared_ptr<PresetViewModel> m_currentPreset;
    bool m_showDelete = false;
    bool m_hasChanges = false;
};
