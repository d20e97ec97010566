/*
 * Translates the row and model objects held by a PresetViewModel into the plain value types the
 * canvas works with. Each getter returns no value when the preset, or that part of it, is missing,
 * so the canvas needs no null checks of its own. Only setHasChanges passes anything back to the
 * preset. The picture functions are installed separately and do not depend on an instance.
 */
#include "annotation/styling/editorpresetsource.h"

#include "annotation/styling/picturedecoding.h"
#include "annotation/styling/presetsviewmodel.h"
#include "ui/imagehelpers.h"

EditorPresetSource::EditorPresetSource(std::shared_ptr<PresetViewModel> preset)
    : m_preset(std::move(preset))
{ }

qint32 EditorPresetSource::presetId() const
{
    // -1 lies outside the ids in use, which start at 0.
    return m_preset ? m_preset->id() : -1;
}

std::optional<qv::editor::PresetBackground> EditorPresetSource::background() const
{
    // Both arms give a shared pointer, so the one test below covers a missing preset and a missing
    // background alike.
    const auto row = m_preset ? m_preset->background() : nullptr;
    if (!row)
        return std::nullopt;
    if (row->isSolidColor())
        return qv::editor::PresetBackground::solid(row->color());
    return qv::editor::PresetBackground::picture(row->background(), row->custom());
}

std::optional<qv::editor::LayoutSetting> EditorPresetSource::layoutSetting() const
{
    const auto layout = m_preset ? m_preset->layoutSetting() : nullptr;
    if (!layout)
        return std::nullopt;
    qv::editor::LayoutSetting values;
    values.padding = layout->padding();
    values.inset = layout->inset();
    values.rounded = layout->rounded();
    values.shadow = layout->shadow();
    values.autobalance = layout->autobalance();
    return values;
}

std::optional<qv::editor::AlignmentPosition> EditorPresetSource::imageAlignment() const
{
    const auto alignment = m_preset ? m_preset->imageAlignment() : nullptr;
    if (!alignment)
        return std::nullopt;
    // The two enums are separate types, so the position crosses over as its number.
    return qv::editor::alignmentPosition(int(alignment->imagePosition()));
}

std::optional<QSizeF> EditorPresetSource::aspectRatio() const
{
    const auto ratio = m_preset ? m_preset->aspectRatio() : nullptr;
    if (!ratio)
        return std::nullopt;
    // The sides are passed on undivided: a row of 16 by 9 gives QSizeF(16, 9).
    return QSizeF(ratio->width(), ratio->height());
}

void EditorPresetSource::setHasChanges(bool changed)
{
    if (m_preset)
        m_preset->setHasChanges(changed);
}

void EditorPresetSource::installBackgroundPictures()
{
    // A background named "dunes" is looked up as ":/styling/dunes.png".
    qv::editor::setBackgroundPictureResolver([](const QString &name) {
        return qv::image::bundledPng(QStringLiteral(":/styling/") + name + QStringLiteral(".png"));
    });
    // Own pictures are kept as the user's files: read them as they were read when added.
    qv::editor::setOwnPictureReader(
        [](const QString &path) { return decodeImportedPicture(path).value_or(QImage()); });
}
