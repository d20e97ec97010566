#pragma once

// The editor canvas reads a preset through its own small interface; this gives it the current
// values of a preset being edited, read afresh at each call.

#include "annotation/editor/stylingsource.h"

#include <memory>

class PresetViewModel;

class EditorPresetSource : public qv::editor::PresetSource
{
public:
    explicit EditorPresetSource(std::shared_ptr<PresetViewModel> preset);

    qint32 presetId() const override;
    std::optional<qv::editor::PresetBackground> background() const override;
    std::optional<qv::editor::LayoutSetting> layoutSetting() const override;
    std::optional<qv::editor::AlignmentPosition> imageAlignment() const override;
    std::optional<QSizeF> aspectRatio() const override;
    void setHasChanges(bool changed) override;

    // Lets the canvas draw the bundled background pictures by their names, and the user's own
    // pictures (HEIC included) from their files.
    static void installBackgroundPictures();

private:
    std::shared_ptr<PresetViewModel> m_preset;
};
