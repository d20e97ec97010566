/*
 * Turns stored presets into editable models and writes them back through a shared StylingContext.
 * Loading copies a row's values into a PresetViewModel; edits stay in that model until store,
 * addPreset or writePreviousSettings copies them to a row and saves. An assignment raises the
 * model's changed flag, which travels by a queued connection to the window's own copy. Saving
 * through PresetsViewModel, or making a preset current, clears the flag again. Windows share a
 * static set of live models, so that a new window can tell which working presets are still in use.
 */
#include "annotation/styling/presetsviewmodel.h"

#include "annotation/styling/aspectratioviewmodel.h"
#include "annotation/styling/stylingcontext.h"
#include "core/log.h"

#include <QDebug>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

constexpr qint16 kCenter = qint16(AlignmentPosition::center);

// The windows' models that are alive: a new one leaves their working presets alone.
std::set<const PresetsViewModel *> &liveModels()
{
    // Holds plain pointers, valid because each model inserts itself in its constructor and erases
    // itself first thing in its destructor.
    static std::set<const PresetsViewModel *> models;
    return models;
}

// A missing alignment counts as centred, so writers have a position to store in every case.
AlignmentPosition positionOf(const std::shared_ptr<AlignmentPositionViewModel> &alignment)
{
    return alignment ? alignment->imagePosition() : AlignmentPosition::center;
}

} // namespace

namespace PresetDefaults {

std::shared_ptr<LayoutSetting> makeDefaultLayout(StylingContext &context)
{
    auto layout = context.insertLayoutSetting();
    // The numbers come from the struct's member initialisers, so changing them there changes new
    // presets too.
    const LayoutSettings defaults;
    layout->setPadding(defaults.padding);
    layout->setInset(defaults.inset);
    layout->setRounded(defaults.rounded);
    layout->setShadow(defaults.shadow);
    layout->setAutobalance(defaults.autobalance);
    return layout;
}

std::shared_ptr<ImageAlignment> makeDefaultAlignment(StylingContext &context)
{
    auto alignment = context.insertImageAlignment();
    alignment->setPosition(kCenter);
    return alignment;
}

std::shared_ptr<Preset> makeDefault(StylingContext &context)
{
    auto preset = context.insertPreset();
    preset->setImageAlignment(makeDefaultAlignment(context));
    preset->setLayoutSetting(makeDefaultLayout(context));
    preset->setAspectRatio(AspectRatioViewModel::aspectRatio(context, 1));
    return preset;
}

} // namespace PresetDefaults

// ---- PresetViewModel ------------------------------------------------------------------------

PresetViewModel::PresetViewModel(StylingContext &context, std::shared_ptr<Preset> preset,
                                 QObject *parent)
    : QObject(parent)
    , m_context(context)
{
    // Loading goes through the setters, so a model made from a preset starts out with its changed
    // flag raised. PresetsViewModel clears it in setCurrentPreset and save.
    load(preset);
}

void PresetViewModel::setHasChanges(bool value)
{
    // Repeated edits send the signal once, on the first change after a reset.
    if (m_hasChanges == value)
        return;
    m_hasChanges = value;
    Q_EMIT hasChangesChanged(value);
}

// The flag is raised before changed() goes out, so a listener to changed() already sees
// hasChanges() as true.
void PresetViewModel::assigned()
{
    setHasChanges(true);
    Q_EMIT changed();
}

void PresetViewModel::setName(const std::optional<QString> &name)
{
    m_name = name;
    assigned();
}

void PresetViewModel::setAspectRatio(const std::shared_ptr<AspectRatio> &ratio)
{
    m_aspectRatio = ratio;
    assigned();
}

void PresetViewModel::setBackground(const std::shared_ptr<Background> &background)
{
    m_background = background;
    assigned();
}

void PresetViewModel::setImageAlignment(
    const std::shared_ptr<AlignmentPositionViewModel> &alignment)
{
    m_imageAlignment = alignment;
    assigned();
}

void PresetViewModel::setLayoutSetting(const std::shared_ptr<LayoutSettingViewModel> &layout)
{
    m_layoutSetting = layout;
    assigned();
}

// Kept as a plain pointer that this class never deletes, so the watermark model must outlive its
// use here.
void PresetViewModel::setWatermark(WatermarkViewModel *watermark)
{
    m_watermark = watermark;
    assigned();
}

// Unlike the other setters, this one announces the change without marking the preset changed.
void PresetViewModel::setShowWatermark(std::optional<bool> show)
{
    m_showWatermark = show;
    Q_EMIT changed();
}

void PresetViewModel::load(const std::shared_ptr<Preset> &preset)
{
    // With a null preset only the link to the row is dropped: the id and the values stay as they
    // were, and store() then does nothing.
    m_preset = preset;
    if (!preset)
        return;
    m_id = preset->id();
    setName(preset->name());
    setAspectRatio(preset->aspectRatio());
    setBackground(preset->background());
    if (const auto alignment = preset->imageAlignment()) {
        // A stored number that matches no known position is read as centre.
        setImageAlignment(std::make_shared<AlignmentPositionViewModel>(
            alignmentPositionFromRaw(alignment->position()).value_or(AlignmentPosition::center)));
    } else {
        setImageAlignment(nullptr);
    }
    // The model is a copy, so layout edits do not touch the stored row until they are written
    // back.
    if (const auto layout = preset->layoutSetting())
        setLayoutSetting(std::make_shared<LayoutSettingViewModel>(*layout));
    else
        setLayoutSetting(nullptr);
}

void PresetViewModel::store()
{
    if (!m_preset)
        return;
    m_preset->setName(m_name);
    m_preset->setBackground(m_background);
    // An existing row is updated in place, and a new one is made only when the preset has none.
    // Without a layout model the stored layout is left as it is.
    if (m_layoutSetting) {
        if (const auto row = m_preset->layoutSetting())
            m_layoutSetting->store(*row);
        else
            m_preset->setLayoutSetting(m_layoutSetting->makeRow(m_context));
    }
    // Here a missing model does write: the stored position becomes centre.
    const qint16 position = qint16(positionOf(m_imageAlignment));
    if (const auto row = m_preset->imageAlignment()) {
        row->setPosition(position);
    } else {
        auto alignment = m_context.insertImageAlignment();
        alignment->setPosition(position);
        m_preset->setImageAlignment(alignment);
    }
    m_preset->setAspectRatio(m_aspectRatio);
    save();
}

// Leaves the changed flag alone, whether the save succeeds or fails.
bool PresetViewModel::save()
{
    QString error;
    if (!m_context.save(&error)) {
        qDebug().noquote() << "Error saving preset:" << error;
        return false;
    }
    return true;
}

void PresetViewModel::adaptLayout(QSizeF imageSize)
{
    const double w = imageSize.width();
    const double h = imageSize.height();
    // The padding grows with the geometric mean of the sides and stops at 240. An image of 1000 by
    // 1000 gives c = 130 and a padding of 104; from a mean of 3125 on, c reaches 300 and the cap
    // applies.
    const double c = std::sqrt(w * h) * 0.08 + 50;
    const double padding = c < 300 ? std::floor(c) * 0.8 : 240;
    // This is 9% of the shorter side, so smaller images get rounder corners: a side of 1000 gives
    // 90 and rounding 4, a side of 200 gives 18 and rounding 12, a side of 50 gives 4.5 and
    // rounding 50.
    const double m = std::min(w, h) * 0.3 * 0.3;
    const double rounded = m > 30 ? 4 : (m > 7.5 ? 12 : 50);
    if (!m_layoutSetting)
        return;
    // These setters belong to the layout model and send its changed(); they do not raise this
    // preset's changed flag.
    m_layoutSetting->setPadding(padding);
    m_layoutSetting->defaultPadding = padding;
    m_layoutSetting->setRounded(rounded);
    m_layoutSetting->setShadow(8);
    m_layoutSetting->setAutobalance(false);
    // The number goes up after the other values are in place, so whoever reacts to it finds the
    // complete new layout.
    m_layoutSetting->setNewId(m_layoutSetting->newId() + 1);
}

// ---- PresetsViewModel -----------------------------------------------------------------------

PresetsViewModel::PresetsViewModel(StylingContext &context, QObject *parent)
    : QObject(parent)
    , m_context(context)
{
    // Working presets of windows that are gone are scratch: each new window replaces them
    // rather than adding one more.
    std::set<const Preset *> inUse;
    // Rows are compared by address, as several windows can each have a working preset with id 0.
    // Models on another context have no rows in this one and are skipped.
    for (const PresetsViewModel *model : liveModels()) {
        if (&model->m_context == &context && model->m_currentPreset)
            inUse.insert(model->m_currentPreset->preset().get());
    }
    if (const auto presets = context.fetchPresets()) {
        for (const auto &preset : *presets) {
            if (preset->id() == workingPresetId && !inUse.count(preset.get()))
                context.deleteObject(preset);
        }
    }
    liveModels().insert(this);

    // Must come after the sweep above: this row also has id 0 and is not in inUse, so the sweep
    // would delete it.
    m_currentPreset
        = std::make_shared<PresetViewModel>(context, PresetDefaults::makeDefault(context));
    m_lastPreset = fetchOrCreatePreset(previousSettingsId, true, QStringLiteral("None"));
    // With the current preset already set, a successful save also clears the flag that loading
    // raised.
    save();
    loadUserPresets();
    connect(&context, &StylingContext::backgroundDeleted, this,
            &PresetsViewModel::backgroundDeleted);
}

PresetsViewModel::~PresetsViewModel()
{
    // Done first, so that no later window looks at a model that is going away.
    liveModels().erase(this);
    // Writing the previous settings ends in save(), which resets the changed flag; cutting the
    // link beforehand keeps that from queueing a call to this object.
    disconnect(m_mirror);
    if (m_currentPreset && m_currentPreset->background())
        writePreviousSettings();
}

void PresetsViewModel::writePreviousSettings()
{
    const auto &current = *m_currentPreset;
    auto preset = fetchOrCreatePreset(previousSettingsId, false);
    // A null result means either no such preset or a failed fetch; both lead to a new default row.
    if (!preset) {
        preset = PresetDefaults::makeDefault(m_context);
        preset->setId(previousSettingsId);
    }
    preset->setName(current.name());
    preset->setAspectRatio(current.aspectRatio() ? current.aspectRatio()
                                                 : AspectRatioViewModel::aspectRatio(m_context, 1));
    preset->setBackground(current.background());
    // The values go into the previous-settings preset's own layout and alignment rows, so it
    // shares neither with the preset that was current. Ratio and background are shared rows.
    if (const auto layout = current.layoutSetting()) {
        if (const auto row = preset->layoutSetting())
            layout->store(*row);
        else
            preset->setLayoutSetting(layout->makeRow(m_context));
    }
    const qint16 position = qint16(positionOf(current.imageAlignment()));
    if (const auto row = preset->imageAlignment()) {
        row->setPosition(position);
    } else {
        auto alignment = m_context.insertImageAlignment();
        alignment->setPosition(position);
        preset->setImageAlignment(alignment);
    }
    save();
}

std::shared_ptr<Preset> PresetsViewModel::fetchOrCreatePreset(qint32 id, bool create,
                                                              const std::optional<QString> &name)
{
    const auto presets = m_context.fetchPresets();
    // A failed fetch gives null even with create set, since it cannot be known whether the preset
    // exists.
    if (!presets) {
        qDebug() << "Error fetching preset with id" << id;
        return nullptr;
    }
    std::shared_ptr<Preset> preset;
    for (const auto &p : *presets) {
        if (p->id() == id) {
            preset = p;
            break;
        }
    }
    if (!preset) {
        if (!create)
            return nullptr;
        // The default preset brings its own layout and alignment rows.
        preset = PresetDefaults::makeDefault(m_context);
        preset->setId(id);
        if (name)
            preset->setName(name);
    }
    // Applies to presets found in the store as well, so callers can count on a layout and an
    // alignment.
    if (!preset->layoutSetting())
        preset->setLayoutSetting(PresetDefaults::makeDefaultLayout(m_context));
    if (!preset->imageAlignment())
        preset->setImageAlignment(PresetDefaults::makeDefaultAlignment(m_context));
    if (!preset->aspectRatio())
        preset->setAspectRatio(AspectRatioViewModel::aspectRatio(m_context, 1));
    return preset;
}

void PresetsViewModel::loadUserPresets()
{
    auto presets = m_context.fetchPresets();
    // On a failed fetch the list already shown stays.
    if (!presets)
        return;
    QList<std::shared_ptr<Preset>> listed;
    for (const auto &p : *presets) {
        if (p->id() > 9)
            listed.append(p);
    }
    // The sort is stable, so presets with equal ids keep the order in which they were fetched.
    std::stable_sort(listed.begin(), listed.end(),
                     [](const auto &a, const auto &b) { return a->id() < b->id(); });
    QList<std::shared_ptr<PresetViewModel>> models;
    // Every reload builds new models; those from the previous list are no longer updated by this
    // one. The current preset keeps its own model, separate from the listed one with the same id.
    for (const auto &p : listed)
        models.append(std::make_shared<PresetViewModel>(m_context, p));
    m_userPresets = models;
    Q_EMIT userPresetsChanged();
}

void PresetsViewModel::setCurrentPreset(const std::shared_ptr<PresetViewModel> &preset)
{
    // Refusing null here keeps m_currentPreset set from construction on, which the methods that
    // use it unchecked rely on.
    if (!preset)
        return;
    m_currentPreset = preset;
    observeCurrentPreset();
    Q_EMIT currentPresetChanged();
    // Comes after the connection is made, so that the reset of a freshly loaded model reaches the
    // mirror.
    preset->setHasChanges(false);
}

void PresetsViewModel::observeCurrentPreset()
{
    // Working presets 0 and 1 cannot be offered for deletion; a listed preset, such as 100, can.
    const bool showDelete = m_currentPreset->id() > 9;
    if (m_showDelete != showDelete) {
        m_showDelete = showDelete;
        Q_EMIT showDeleteChanged(showDelete);
    }
    // Without this the former preset would go on feeding its flag into the mirror.
    disconnect(m_mirror);
    // Queued: each value reaches the mirror on a later turn of the event loop, in order; the
    // connection dies with this model.
    m_mirror = connect(m_currentPreset.get(), &PresetViewModel::hasChangesChanged, this,
                       &PresetsViewModel::setHasChangesMirror, Qt::QueuedConnection);
}

void PresetsViewModel::setHasChangesMirror(bool value)
{
    if (m_hasChanges == value)
        return;
    m_hasChanges = value;
    Q_EMIT hasChangesChanged(value);
}

void PresetsViewModel::updateImageSize(QSizeF size)
{
    const qint32 id = m_currentPreset->id();
    // A user's preset keeps its stored layout whatever the image size. The size is not remembered
    // then either, so m_currImgSize is the last one received while a working preset was current.
    if (id != workingPresetId && id != previousSettingsId)
        return;
    m_currImgSize = size;
    m_currentPreset->adaptLayout(size);
}

void PresetsViewModel::setShouldAddInset(bool value)
{
    const qint32 id = m_currentPreset->id();
    if (id != workingPresetId && id != previousSettingsId)
        return;
    // Remembered here as well as in the layout, because a reset builds a new layout model whose
    // own flag starts as false.
    m_shouldAddInset = value;
    if (const auto layout = m_currentPreset->layoutSetting())
        layout->shouldAddInset = value;
}

void PresetsViewModel::addPreset(const QString &name)
{
    const auto &current = *m_currentPreset;
    const auto background = current.background();
    const auto ratio = current.aspectRatio();
    const auto layout = current.layoutSetting();
    const auto alignment = current.imageAlignment();
    // A preset is stored complete or not at all; without a background, for instance, the call does
    // nothing.
    if (!background || !ratio || !layout || !alignment)
        return;
    // Starting at 99 makes 100 the first id, even when the list holds only lower ids such as 12.
    // With 100 and 103 listed the new id is 104: gaps are not filled.
    qint32 largest = firstUserPresetId - 1;
    for (const auto &p : std::as_const(m_userPresets))
        largest = std::max(largest, p->id());
    const qint32 id = std::max(largest + 1, firstUserPresetId);

    // Ratio and background are shared rows; alignment and layout are copies of its own.
    auto preset = m_context.insertPreset();
    preset->setId(id);
    preset->setName(name);
    preset->setAspectRatio(ratio);
    preset->setBackground(background);
    auto row = m_context.insertImageAlignment();
    row->setPosition(qint16(alignment->imagePosition()));
    preset->setImageAlignment(row);
    preset->setLayoutSetting(layout->makeRow(m_context));
    save();
    QPointer<PresetsViewModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, preset] {
            // The lambda holds the row by shared pointer but the window only weakly, so a pending
            // call does not keep the window alive.
            if (!self)
                return;
            self->loadUserPresets();
            self->setCurrentPreset(std::make_shared<PresetViewModel>(self->m_context, preset));
        },
        Qt::QueuedConnection);
}

void PresetsViewModel::deletePreset(qint64 id)
{
    const auto presets = m_context.fetchPresets();
    if (!presets) {
        qDebug() << "Error fetching preset with id" << id;
        return;
    }
    const auto match = std::find_if(presets->begin(), presets->end(),
                                    [id](const auto &p) { return p->id() == id; });
    // An unknown id is ignored, with no save and no reload.
    if (match == presets->end())
        return;
    m_context.deleteObject(*match);
    save();
    // Only the list is refreshed. The current preset is not switched, even when its row is the one
    // deleted.
    QMetaObject::invokeMethod(this, &PresetsViewModel::loadUserPresets, Qt::QueuedConnection);
}

void PresetsViewModel::resetToDefault()
{
    // Read before the deletions, as it decides the id of the replacement: a reset from 0 gives
    // preset 1, and a reset from 1 or from a user's preset gives preset 0.
    const qint32 replaced = m_currentPreset->id();
    deletePreset(workingPresetId);
    deletePreset(previousSettingsId);
    auto preset
        = fetchOrCreatePreset(replaced == workingPresetId ? previousSettingsId : workingPresetId,
                              true, QStringLiteral("None"));
    if (!preset)
        return;
    auto model = std::make_shared<PresetViewModel>(m_context, preset);
    // The layout is fitted and the inset flag set before the model becomes current, so listeners
    // to currentPresetChanged find it ready.
    model->adaptLayout(m_currImgSize);
    if (const auto layout = model->layoutSetting())
        layout->shouldAddInset = m_shouldAddInset;
    setCurrentPreset(model);
}

void PresetsViewModel::applyPreviousSettings()
{
    auto preset = fetchOrCreatePreset(previousSettingsId, false);
    if (!preset)
        return;
    // This clears the background on the row itself, before the model copies it; nothing is saved
    // at this point.
    preset->setBackground(nullptr);
    setCurrentPreset(std::make_shared<PresetViewModel>(m_context, preset));
}

bool PresetsViewModel::save()
{
    QString error;
    if (!m_context.save(&error)) {
        Logger::log(QStringLiteral("Error saving presets: ") + error, LogType::General);
        return false;
    }
    qDebug() << "Presets saved";
    // Reached only on success: after a failed save the preset still counts as changed.
    if (m_currentPreset)
        m_currentPreset->setHasChanges(false);
    return true;
}

// The setter also marks each affected model as changed and sends its changed().
void PresetsViewModel::backgroundDeleted(const Background *background)
{
    // A deleted background must not stay in use: the current preset and the listed ones drop it.
    if (m_currentPreset && m_currentPreset->background().get() == background)
        m_currentPreset->setBackground(nullptr);
    for (const auto &p : std::as_const(m_userPresets)) {
        if (p->background().get() == background)
            p->setBackground(nullptr);
    }
}
