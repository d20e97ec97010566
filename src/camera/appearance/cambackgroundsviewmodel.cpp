/*
 * Holds the camera's appearance settings, keeps them consistent with one another and stores them
 * in the user defaults. A setter stores its value, emits a signal and, for settings that persist,
 * saves; loading runs through the same setters, so the same rules apply to stored values. The
 * central rule is that the cutout layout excludes a chosen background, blur and the profile
 * picture, and whichever was chosen later wins. The background lists are fetched before the
 * settings are read, because a saved background is looked up in them. Background rows live in the
 * store's context, apart from the settings.
 */
#include "camera/appearance/cambackgroundsviewmodel.h"

#include "annotation/styling/backgroundsviewmodel.h"
#include "annotation/styling/stylingcontext.h"
#include "annotation/styling/stylingprint.h"
#include "camera/appearance/framechrome.h"
#include "camera/appearance/profilepicture.h"
#include "camera/appearance/webcambackgroundstore.h"
#include "core/datahelper.h"
#include "core/log.h"
#include "platform/foundation/paths.h"
#include "platform/foundation/userdefaults.h"
#include "platform/foundation/variantnumber.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QImageWriter>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <algorithm>

namespace qv::camera {

namespace {

// These two settings have keys of their own and are not part of the map that saveSettings()
// writes.
const QString kFlipVideo = QStringLiteral("screencast.flipvideo");
const QString kSnapToCorner = QStringLiteral("screencast.snaptocorner");

template<typename T>
void sortById(QList<std::shared_ptr<T>> &rows)
{
    // Ascending by id; rows that share an id keep the order in which they were fetched.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto &a, const auto &b) { return a->id() < b->id(); });
}

bool isBool(const QVariant &v)
{
    // Checks the stored type itself. QVariant::toBool() would also turn a number or a text into a
    // bool, and a damaged entry would then pass as a setting.
    return v.typeId() == QMetaType::Bool;
}

bool isString(const QVariant &v)
{
    return v.typeId() == QMetaType::QString;
}

// The camera shapes of the recording controls (circle 0, square 1, portrait 2, landscape 3,
// cutout 4) as layouts.
std::optional<CameraLayout> layoutFromCameraStyle(qint64 style)
{
    // These numbers are not the raw values of CameraLayout: style 2 is portrait, while layout 2 is
    // cutout. A plain cast would swap shapes.
    switch (style) {
    case 0:
        return CameraLayout::circle;
    case 1:
        return CameraLayout::squircle;
    case 2:
        return CameraLayout::portrait;
    case 3:
        return CameraLayout::landscape;
    case 4:
        return CameraLayout::cutout;
    default:
        return std::nullopt;
    }
}

} // namespace

CamBackgroundsViewModel::CamBackgroundsViewModel(QObject *parent)
    : CamBackgroundsViewModel(qv::UserDefaults::standard(), WebCamBackgroundDM::shared(), parent)
{ }

CamBackgroundsViewModel::CamBackgroundsViewModel(qv::UserDefaults &defaults,
                                                 WebCamBackgroundDM &store, QObject *parent)
    : QObject(parent)
    , m_defaults(defaults)
    , m_store(store)
{
    create();
}

CamBackgroundsViewModel::~CamBackgroundsViewModel() = default;

void CamBackgroundsViewModel::create()
{
    // Both lists must be filled before loadSettings(), which searches them for the saved
    // background; with empty lists the selection would come up as none.
    fetchSolidColors();
    fetchBackgroundImages();
    loadSettings();
    loadMirrorAndCornerLock();
}

StylingContext &CamBackgroundsViewModel::viewContext()
{
    // The fetches, inserts, deletions and saves below share this one context, so a save covers the
    // rows changed through it.
    return m_store.viewContext();
}

// ---- setters ---------------------------------------------------------------------------------

void CamBackgroundsViewModel::setTouchUpEnabled(bool value)
{
    // The pattern of the setters: the member changes first, so a slot that reads it during the
    // signal sees the new value, and the save comes last. Equal values are not filtered out, so a
    // directly connected slot must not call the same setter back, or the two would call each other
    // without end.
    m_touchUpEnabled = value;
    Q_EMIT touchUpEnabledChanged(value);
    saveSettings();
}

void CamBackgroundsViewModel::setAutoLightingEnabled(bool value)
{
    m_autoLightingEnabled = value;
    Q_EMIT autoLightingEnabledChanged(value);
    saveSettings();
}

void CamBackgroundsViewModel::setTouchUpLevel(double value)
{
    m_touchUpLevel = value;
    Q_EMIT touchUpLevelChanged(value);
    saveSettings();
}

void CamBackgroundsViewModel::setFlipCameraEnabled(bool value)
{
    m_flipCameraEnabled = value;
    Q_EMIT flipCameraEnabledChanged(value);
    // Written under its own key; saveSettings() would not include it.
    m_defaults.setBool(kFlipVideo, value);
}

void CamBackgroundsViewModel::setSnapToCornerEnabled(bool value)
{
    m_snapToCornerEnabled = value;
    Q_EMIT snapToCornerEnabledChanged(value);
    m_defaults.setBool(kSnapToCorner, value);
}

void CamBackgroundsViewModel::setSelectedEffectsTab(CameraEffectsTab value)
{
    // The open tab is announced but not stored, so it is not restored at the next start.
    m_selectedEffectsTab = value;
    Q_EMIT selectedEffectsTabChanged(value);
}

void CamBackgroundsViewModel::setHasChanges(bool value)
{
    m_hasChanges = value;
    Q_EMIT hasChangesChanged(value);
}

void CamBackgroundsViewModel::setNone(bool value)
{
    m_none = value;
    Q_EMIT noneChanged(value);
    saveSettings();
}

void CamBackgroundsViewModel::setBlur(bool value)
{
    m_blur = value;
    Q_EMIT blurChanged(value);
    saveSettings();
}

void CamBackgroundsViewModel::setSelectedBackground(const std::shared_ptr<Background> &value)
{
    // Null means that no background is chosen. Nothing is saved here: the follow-up rules run
    // after a delay and save at their end.
    m_selectedBackground = value;
    Q_EMIT selectedBackgroundChanged();
    backgroundSelectionDidChange();
}

void CamBackgroundsViewModel::setCameraLayout(CameraLayout value)
{
    m_cameraLayout = value;
    Q_EMIT cameraLayoutChanged(value);
    // The layout must already be cutout at this point, because hideProfilePictureForCutout() tests
    // the member. The rules run before the save below, so the last map written holds the settled
    // state.
    if (value == CameraLayout::cutout)
        applyCutoutLayout();
    saveSettings();
}

void CamBackgroundsViewModel::setCameraSize(CameraSizeVariant value)
{
    m_cameraSize = value;
    Q_EMIT cameraSizeChanged(value);
    saveSettings();
}

void CamBackgroundsViewModel::setIsFullscreenPresentation(bool value)
{
    m_isFullscreenPresentation = value;
    Q_EMIT isFullscreenPresentationChanged(value);
}

void CamBackgroundsViewModel::setStageDockSide(StageDockSide value)
{
    m_stageDockSide = value;
    Q_EMIT stageDockSideChanged(value);
    // Marks the settings as changed besides saving them; the setters that call saveSettings()
    // directly leave that mark alone.
    endDirty();
}

void CamBackgroundsViewModel::setShowFrame(bool value)
{
    m_showFrame = value;
    Q_EMIT showFrameChanged(value);
    // During applyLiveCustomFrameColor() the change is signalled but not written; it reaches the
    // defaults with the next save.
    if (!m_isLiveFrameColorUpdate)
        saveSettings();
}

void CamBackgroundsViewModel::setEnableGlow(bool value)
{
    m_enableGlow = value;
    Q_EMIT enableGlowChanged(value);
    saveSettings();
}

void CamBackgroundsViewModel::setSelectedFrameColor(const WebcamFrameColor &value)
{
    m_selectedFrameColor = value;
    Q_EMIT selectedFrameColorChanged();
    saveSettings();
}

void CamBackgroundsViewModel::setFrameColorSource(FrameColorSource value)
{
    m_frameColorSource = value;
    Q_EMIT frameColorSourceChanged(value);
    if (!m_isLiveFrameColorUpdate)
        saveSettings();
}

void CamBackgroundsViewModel::setCustomFrameColorHex(quint32 value)
{
    // Drops the top byte, so 0xFF006DDC is kept as 0x006DDC. The signal carries the masked number,
    // not the argument.
    m_customFrameColorHex = value & 0xFFFFFF;
    Q_EMIT customFrameColorHexChanged(m_customFrameColorHex);
    if (!m_isLiveFrameColorUpdate)
        saveSettings();
}

void CamBackgroundsViewModel::setShowProfilePicture(bool value)
{
    m_showProfilePicture = value;
    Q_EMIT showProfilePictureChanged(value);
    // The picture and the cutout exclude each other: switching the picture on in cutout moves the
    // layout to circle, while switching it off leaves the layout alone.
    if (!m_isUpdatingShowProfilePicture && m_cameraLayout == CameraLayout::cutout && value)
        setCameraLayout(CameraLayout::circle);
    endDirty();
}

void CamBackgroundsViewModel::setProfileImagePath(const std::optional<QString> &value)
{
    // An empty optional stands for having no local picture.
    m_profileImagePath = value;
    Q_EMIT profileImagePathChanged();
    endDirty();
}

void CamBackgroundsViewModel::setProfilePictureSource(ProfilePictureSource value)
{
    m_profilePictureSource = value;
    Q_EMIT profilePictureSourceChanged(value);
    endDirty();
}

void CamBackgroundsViewModel::endDirty()
{
    // Raises the mark before saving; taking it down again is left to whoever calls
    // setHasChanges(false).
    setHasChanges(true);
    saveSettings();
}

quint32 CamBackgroundsViewModel::resolvedFrameColorHex() const
{
    // With the rainbow preset this gives that preset's plain number, so a caller that can draw the
    // gradient must ask resolvedFrameColorIsRainbow() as well.
    return m_frameColorSource == FrameColorSource::custom ? m_customFrameColorHex
                                                          : m_selectedFrameColor.hex;
}

bool CamBackgroundsViewModel::resolvedFrameColorIsRainbow() const
{
    // A rainbow preset stays selected while a custom colour is in use, so the source has to be
    // tested too.
    return m_frameColorSource == FrameColorSource::preset && m_selectedFrameColor.isRainbow;
}

// ---- rules -------------------------------------------------------------------------------------

void CamBackgroundsViewModel::backgroundSelectionDidChange()
{
    QPointer<CamBackgroundsViewModel> weak(this);
    // The rules run 100 ms later and read the selection as it is then. If a background is picked
    // and cutout chosen within that time, the selection is already null when the timer fires, and
    // the cutout stays.
    QTimer::singleShot(100, this, [weak] {
        if (!weak)
            return;
        // A chosen background replaces blur and None, and moves a cutout to circle. A cleared
        // selection changes none of these; it is just marked and saved.
        if (weak->m_selectedBackground) {
            weak->setBlur(false);
            weak->setNone(false);
            if (weak->m_cameraLayout == CameraLayout::cutout)
                weak->setCameraLayout(CameraLayout::circle);
        }
        weak->endDirty();
    });
}

void CamBackgroundsViewModel::applyCutoutLayout()
{
    setBlur(false);
    setNone(true);
    // Tested first because setting the selection, even to null, emits a signal and starts the
    // delayed rules again.
    if (m_selectedBackground)
        setSelectedBackground(nullptr);
    hideProfilePictureForCutout();
}

void CamBackgroundsViewModel::hideProfilePictureForCutout()
{
    // Does nothing outside cutout or when the picture is already off, so no needless signal or
    // save follows.
    if (m_cameraLayout != CameraLayout::cutout || !m_showProfilePicture)
        return;
    m_isUpdatingShowProfilePicture = true;
    setShowProfilePicture(false);
    m_isUpdatingShowProfilePicture = false;
}

void CamBackgroundsViewModel::selectPresetFrameColor(const WebcamFrameColor &color)
{
    // The panel is dismissed first, so anything it sets while closing is overridden by the preset
    // below.
    FrameCustomColorPanelController::shared().dismiss(true);
    setFrameColorSource(FrameColorSource::preset);
    setSelectedFrameColor(color);
    // Picking a colour also switches the frame on, so the choice is visible at once.
    setShowFrame(true);
}

void CamBackgroundsViewModel::applyLiveCustomFrameColor(quint32 hex)
{
    // The three setters below test this flag and skip their saves, so a stream of colours does not
    // rewrite the whole map three times for each one. Their signals still go out. A new setter
    // added between the two flag lines must test it as well.
    m_isLiveFrameColorUpdate = true;
    setFrameColorSource(FrameColorSource::custom);
    setCustomFrameColorHex(hex);
    setShowFrame(true);
    m_isLiveFrameColorUpdate = false;
    // Called with the flag already lowered, so a setter used inside the handler saves as usual.
    // The handler is optional.
    if (frameChromeLiveUpdateHandler)
        frameChromeLiveUpdateHandler();
}

// ---- persistence -------------------------------------------------------------------------------

void CamBackgroundsViewModel::saveSettings()
{
    // While the batch flag is up nothing is written, so whoever raises it must save after lowering
    // it.
    if (m_isBatchUpdatingSettings)
        return;
    QVariantMap d;
    d.insert(QStringLiteral("autoLightingEnabled"), m_autoLightingEnabled);
    d.insert(QStringLiteral("touchUpEnabled"), m_touchUpEnabled);
    d.insert(QStringLiteral("touchUpLevel"), m_touchUpLevel);
    d.insert(QStringLiteral("noneSelected"), m_none);
    d.insert(QStringLiteral("blurSelected"), m_blur);
    // Enumerations are stored as whole numbers, which is the type applySettings() insists on when
    // it reads them back.
    d.insert(QStringLiteral("cameraLayout"), qint64(m_cameraLayout));
    d.insert(QStringLiteral("cameraSize"), qint64(m_cameraSize));
    d.insert(QStringLiteral("stageDockSide"), qint64(m_stageDockSide));
    d.insert(QStringLiteral("showFrame"), m_showFrame);
    d.insert(QStringLiteral("enableGlow"), m_enableGlow);
    d.insert(QStringLiteral("selectedFrameColorId"), m_selectedFrameColor.id);
    d.insert(QStringLiteral("frameColorSource"), qint64(m_frameColorSource));
    d.insert(QStringLiteral("customFrameColorHex"), qint64(m_customFrameColorHex));
    d.insert(QStringLiteral("showProfilePicture"), m_showProfilePicture);
    d.insert(QStringLiteral("profilePictureSource"),
             profilePictureSourceRaw(m_profilePictureSource));
    // Without a path the key is left out. As the whole map is replaced, a path saved earlier
    // disappears with it.
    if (m_profileImagePath)
        d.insert(QStringLiteral("profileImagePath"), *m_profileImagePath);
    // "none" is stored without an id. applySettings() looks for a background when both type and id
    // are present, so the selection then stays empty.
    if (!m_selectedBackground) {
        d.insert(QStringLiteral("selectedBackgroundType"), QStringLiteral("none"));
    } else if (m_selectedBackground->kind() == BackgroundKind::CamSolidColor) {
        d.insert(QStringLiteral("selectedBackgroundType"), QStringLiteral("solidColor"));
        d.insert(QStringLiteral("selectedBackgroundId"), m_selectedBackground->id());
    } else if (m_selectedBackground->kind() == BackgroundKind::CamImage) {
        d.insert(QStringLiteral("selectedBackgroundType"), QStringLiteral("backgroundImage"));
        d.insert(QStringLiteral("selectedBackgroundId"), m_selectedBackground->id());
    }
    // Replaces the stored map as a whole. Keys not inserted above, such as the older
    // "cutoutSelected", are gone after the first save.
    m_defaults.setObject(QString::fromLatin1(settingsKey), d);
}

void CamBackgroundsViewModel::loadSettings()
{
    const QVariant stored = m_defaults.object(QString::fromLatin1(settingsKey));
    // With no stored map, or a value of another type, the starting point comes from the older
    // camera keys.
    if (stored.typeId() != QMetaType::QVariantMap)
        migrateDefaultCameraStyle();
    else
        applySettings(stored.toMap());
    // Writes the result back at once, so migrated or corrected values are stored in the present
    // form.
    saveSettings();
}

void CamBackgroundsViewModel::applySettings(const QVariantMap &s)
{
    // A missing key gives an invalid QVariant, which fails the type checks below, and the member
    // keeps the value it has. The map passed in must be separate from the stored one, because the
    // setters called here save while it is still being read.
    auto value = [&s](const char *key) { return s.value(QString::fromLatin1(key)); };
    if (const QVariant v = value("autoLightingEnabled"); isBool(v))
        setAutoLightingEnabled(v.toBool());
    if (const QVariant v = value("touchUpEnabled"); isBool(v))
        setTouchUpEnabled(v.toBool());
    // Kept within 0 to 1: a stored 1.7 becomes 1.0.
    if (const QVariant v = value("touchUpLevel"); qv::variantIsNumber(v))
        setTouchUpLevel(std::clamp(v.toDouble(), 0.0, 1.0));
    if (const QVariant v = value("noneSelected"); isBool(v))
        setNone(v.toBool());
    if (const QVariant v = value("blurSelected"); isBool(v))
        setBlur(v.toBool());

    const QVariant cutoutSelected = value("cutoutSelected");
    // An older way of storing the cutout as a bool of its own; it counts when it is present and
    // true.
    const bool legacyCutout = isBool(cutoutSelected) && cutoutSelected.toBool();
    const QVariant layoutValue = value("cameraLayout");
    const bool storedStage = qv::variantIsWholeNumber(layoutValue) && layoutValue.toLongLong() == 5;
    if (qv::variantIsWholeNumber(layoutValue)) {
        // Raw values 0 to 4 are taken as they are. A stored 5, the stage, is not restored as such:
        // it becomes circle, or cutout when the older flag is set. Other numbers leave the layout
        // unchanged.
        const qint64 raw = layoutValue.toLongLong();
        if (raw >= 0 && raw <= 4)
            setCameraLayout(CameraLayout(int(raw)));
        else if (raw == 5)
            setCameraLayout(legacyCutout ? CameraLayout::cutout : CameraLayout::circle);
    } else {
        // Without a usable layout number the shape of the recording controls decides; a style
        // outside 0 to 4 changes nothing.
        const qint64 style = m_defaults.integerForKey(QStringLiteral("defaultCameraStyle"));
        if (const auto layout = layoutFromCameraStyle(style))
            setCameraLayout(*layout);
    }
    // The older flag outranks a stored layout from 0 to 4: layout 0 with the flag set is circle
    // for a moment and then cutout. A stored 5 has already taken the flag into account above.
    if (legacyCutout && !storedStage)
        setCameraLayout(CameraLayout::cutout);

    const QVariant sizeValue = value("cameraSize");
    // Sizes 2 and 3 are accepted; anything else falls back to the camera window's type in
    // "defaultCamera".
    const auto size = qv::variantIsWholeNumber(sizeValue)
        ? cameraSizeVariantFromRaw(sizeValue.toLongLong())
        : std::nullopt;
    if (size)
        setCameraSize(*size);
    else
        setSize(m_defaults.integerForKey(QStringLiteral("defaultCamera")));

    if (const QVariant v = value("stageDockSide"); qv::variantIsWholeNumber(v)) {
        if (const auto side = stageDockSideFromRaw(v.toLongLong()))
            setStageDockSide(*side);
    }
    if (const QVariant v = value("showFrame"); isBool(v))
        setShowFrame(v.toBool());
    if (const QVariant v = value("enableGlow"); isBool(v))
        setEnableGlow(v.toBool());
    if (const QVariant v = value("selectedFrameColorId"); isString(v)) {
        // An id that is not among the presets leaves the current colour in place.
        if (const auto preset = WebcamFrameColor::presetWithId(v.toString()))
            setSelectedFrameColor(*preset);
    }
    if (const QVariant v = value("frameColorSource"); qv::variantIsWholeNumber(v)) {
        if (const auto source = frameColorSourceFromRaw(v.toLongLong()))
            setFrameColorSource(*source);
    }
    if (const QVariant v = value("customFrameColorHex"); qv::variantIsWholeNumber(v)) {
        const qint64 hex = v.toLongLong();
        // Numbers of up to 32 bits pass, and the setter then drops the top byte. Negative or
        // larger ones are refused before the cast could wrap them.
        if (hex >= 0 && hex <= 0xFFFFFFFFLL)
            setCustomFrameColorHex(quint32(hex));
    }
    // A stored true together with cutout ends in circle, because the setter leaves cutout when the
    // picture is switched on.
    if (const QVariant v = value("showProfilePicture"); isBool(v))
        setShowProfilePicture(v.toBool());
    const QVariant pathValue = value("profileImagePath");
    if (isString(pathValue))
        setProfileImagePath(pathValue.toString());

    const QVariant sourceValue = value("profilePictureSource");
    std::optional<ProfilePictureSource> source = isString(sourceValue)
        ? profilePictureSourceFromRaw(sourceValue.toString())
        : std::nullopt;
    // Settings without a readable source take it from the path: a stored path means a local file,
    // none means the account's picture.
    if (!source)
        source = isString(pathValue) ? ProfilePictureSource::localFile
                                     : ProfilePictureSource::accountAvatar;
    setProfilePictureSource(*source);
    // Runs once source and path are both loaded, since it judges them as a pair.
    normaliseProfilePicture();

    const QVariant typeValue = value("selectedBackgroundType");
    const QVariant idValue = value("selectedBackgroundId");
    if (isString(typeValue) && qv::variantIsWholeNumber(idValue)) {
        const qint64 id = idValue.toLongLong();
        const QString type = typeValue.toString();
        const QList<std::shared_ptr<Background>> *list = nullptr;
        // The type picks the list and the id is compared within it, so a colour and an image may
        // share an id. An unknown type leaves the list null and the selection empty.
        if (type == QLatin1String("solidColor"))
            list = &m_solidColors;
        else if (type == QLatin1String("backgroundImage"))
            list = &m_backgroundImages;
        std::shared_ptr<Background> found;
        if (list) {
            for (const auto &row : *list) {
                if (row->id() == id) {
                    found = row;
                    break;
                }
            }
        }
        setSelectedBackground(found);
    }

    // Settles a stored conflict between background and cutout at once, in favour of the
    // background; the selection's own rules come 100 ms later.
    if (m_selectedBackground && m_cameraLayout == CameraLayout::cutout)
        setCameraLayout(CameraLayout::circle);
    else if (m_cameraLayout == CameraLayout::cutout)
        applyCutoutLayout();

    // At least one of None, blur, cutout and a background has to be active. For example, a saved
    // image whose id is no longer in the list leaves all four off, and None is switched on.
    if (!m_none && !m_blur && m_cameraLayout != CameraLayout::cutout && !m_selectedBackground) {
        Logger::log(QStringLiteral("Cam Background: persisted settings had no active background "
                                   "mode, restoring None"),
                    LogType::Recording);
        setNone(true);
    }
}

void CamBackgroundsViewModel::setSize(qint64 defaultCamera)
{
    // The camera window's types: 1 closed, 2 small, 3 big, 4 vertical, 5 full screen.
    if (defaultCamera < 1 || defaultCamera > 5)
        return;
    // Type 3 gives large, the other four give small. A number outside 1 to 5, such as 0, has
    // already returned and leaves the size as it was.
    setCameraSize(defaultCamera == 3 ? CameraSizeVariant::large : CameraSizeVariant::small);
}

void CamBackgroundsViewModel::migrateDefaultCameraStyle()
{
    // An unknown style keeps the layout the object was created with.
    if (const auto layout
        = layoutFromCameraStyle(m_defaults.integerForKey(QStringLiteral("defaultCameraStyle"))))
        setCameraLayout(*layout);
    setSize(m_defaults.integerForKey(QStringLiteral("defaultCamera")));
}

void CamBackgroundsViewModel::loadMirrorAndCornerLock()
{
    // Mirroring is on unless the user has chosen otherwise, and the key exists from here on.
    if (!m_defaults.contains(kFlipVideo))
        m_defaults.setBool(kFlipVideo, true);
    const QVariant flip = m_defaults.object(kFlipVideo);
    // A stored value that is not a bool counts as on, and the setter writes a proper bool over it.
    setFlipCameraEnabled(isBool(flip) ? flip.toBool() : true);
    setSnapToCornerEnabled(m_defaults.boolForKey(kSnapToCorner));
}

void CamBackgroundsViewModel::normaliseProfilePicture()
{
    // Afterwards the source is the local file exactly when a validated path is set. Without one,
    // the source goes back to the account's picture and the stale path is cleared.
    const auto path
        = ProfilePicture::validatedLocalImagePath(m_profilePictureSource, m_profileImagePath);
    const ProfilePictureSource source
        = path ? ProfilePictureSource::localFile : ProfilePictureSource::accountAvatar;
    // Compared first, because the setters signal, mark and save even when nothing differs.
    if (source != m_profilePictureSource || path != m_profileImagePath) {
        setProfilePictureSource(source);
        setProfileImagePath(path);
    }
}

// ---- profile picture ---------------------------------------------------------------------------

void CamBackgroundsViewModel::chooseProfilePicture()
{
    QStringList patterns{QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"),
                         QStringLiteral("*.png")};
    // HEIC is offered where an installed Qt image plugin can read it; otherwise the user could
    // pick a file that fails to load.
    if (QImageReader::supportedImageFormats().contains("heic"))
        patterns << QStringLiteral("*.heic");
    const QString filter
        = QStringLiteral("Pictures (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    auto *dialog = new QFileDialog(modalParentWindow, QStringLiteral("Choose a profile picture"),
                                   QDir::homePath(), filter);
    dialog->setObjectName(QStringLiteral("profilePictureChooser"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    // The dialog deletes itself when it closes, so no pointer to it is kept.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<CamBackgroundsViewModel> weak(this);
    connect(dialog, &QFileDialog::fileSelected, this, [weak](const QString &file) {
        if (!weak || file.isEmpty())
            return;
        // Queued, so loading and writing the picture start after the dialog's signal has returned.
        // This object may be gone by then, hence the second check.
        QMetaObject::invokeMethod(
            weak,
            [weak, file] {
                if (weak)
                    weak->saveProfilePicture(file);
            },
            Qt::QueuedConnection);
    });
    if (modalParentWindow)
        dialog->setWindowModality(Qt::WindowModal);
    // Returns at once. The choice arrives through fileSelected, which is not emitted when the user
    // cancels.
    dialog->open();
}

// Decodes the chosen file and writes it as PNG to the program's own fixed path, so the original
// may later be moved or deleted. Returns true once the new picture is in place and the settings
// point to it. The settings are untouched on failure.
bool CamBackgroundsViewModel::saveProfilePicture(const QString &file)
{
    auto fail = [](const QString &why) {
        Logger::log(QStringLiteral("Error saving profile picture: ") + why, LogType::General);
        return false;
    };
    if (qv::Paths::applicationSupportRoot().isEmpty())
        return false; // no data folder: choosing a picture has no effect
    const QString folder = ProfilePicture::folder();
    // Read into memory before any file changes, so choosing the program's own current picture
    // works as well.
    const QImage picture = ProfilePicture::loadImage(file);
    if (picture.isNull())
        return fail(QStringLiteral("the file is not a picture this program can read: ") + file);
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot create ") + folder);
    const QString target = ProfilePicture::localPicturePath();
    // Written beside the target and moved over it, so a failed write keeps the old picture.
    const QString partial = folder + QStringLiteral("/.profile_picture-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".png");
    QImageWriter writer(partial, "png");
    if (!writer.write(picture)) {
        QFile::remove(partial);
        return fail(writer.errorString());
    }
    // QFile::rename() does not replace an existing file, so the target has to be out of the way
    // first.
    QFile::remove(target);
    if (!QFile::rename(partial, target)) {
        QFile::remove(partial);
        return fail(QStringLiteral("cannot write ") + target);
    }
    // The path is the same for every picture saved here. Views learn of new contents from the
    // signal, which the setter emits for an equal path too.
    setProfileImagePath(target);
    setProfilePictureSource(ProfilePictureSource::localFile);
    // In cutout the picture is stored but not shown, because switching it on would change the
    // layout.
    if (m_cameraLayout != CameraLayout::cutout)
        setShowProfilePicture(true);
    return true;
}

void CamBackgroundsViewModel::removeProfilePicture()
{
    // Deletes the file when it is the program's own copy; a picture elsewhere on the disk is
    // merely forgotten.
    if (m_profileImagePath && ProfilePicture::isOwnPicturePath(*m_profileImagePath))
        QFile::remove(*m_profileImagePath);
    setProfileImagePath(std::nullopt);
    setProfilePictureSource(ProfilePictureSource::accountAvatar);
}

QImage CamBackgroundsViewModel::reconcileProfilePicture()
{
    // May change, signal and save the settings before the image is returned: a local picture that
    // no longer passes validation gives way to the account's.
    normaliseProfilePicture();
    return ProfilePicture::image(m_profilePictureSource, m_profileImagePath);
}

// ---- store -------------------------------------------------------------------------------------

void CamBackgroundsViewModel::fetchSolidColors()
{
    auto rows = viewContext().fetchBackgrounds(BackgroundKind::CamSolidColor);
    // A failed fetch keeps the list shown so far and emits nothing; an empty result is a valid
    // list.
    if (!rows) {
        StylingPrint::line(QStringLiteral("DEBUG: Some error occured while fetching"));
        return;
    }
    sortById(*rows);
    m_solidColors = *rows;
    Q_EMIT solidColorsChanged();
}

void CamBackgroundsViewModel::fetchBackgroundImages()
{
    auto rows = viewContext().fetchBackgrounds(BackgroundKind::CamImage);
    if (!rows) {
        StylingPrint::line(QStringLiteral("DEBUG: Some error occured while fetching"));
        return;
    }
    // Sorted before it is published, so slots on the signal see the images in id order.
    sortById(*rows);
    m_backgroundImages = *rows;
    Q_EMIT backgroundImagesChanged();
}

std::shared_ptr<Background> CamBackgroundsViewModel::addBackgroundImage(const QString &file,
                                                                        const QString &thumb)
{
    // Starting one below the first own id makes that id the result when no own images exist. If
    // the first own id were 1000 and the highest in the list 1004, the new row would get 1005.
    // Lower ids do not count.
    qint64 largest = WebCamBackgroundDM::firstOwnImageId - 1;
    for (const auto &row : std::as_const(m_backgroundImages))
        largest = std::max(largest, row->id());
    const qint64 id = std::max(largest + 1, WebCamBackgroundDM::firstOwnImageId);
    auto row = viewContext().insertBackground(BackgroundKind::CamImage);
    row->setBackground(file);
    row->setThumb(thumb);
    row->setCustom(true);
    row->setId(id);
    // A failed save is logged and the row is returned all the same.
    saveContext();
    QPointer<CamBackgroundsViewModel> weak(this);
    // The list is fetched again from the event loop, so the caller has the returned row before
    // backgroundImagesChanged goes out.
    QMetaObject::invokeMethod(
        this,
        [weak] {
            if (weak)
                weak->fetchBackgroundImages();
        },
        Qt::QueuedConnection);
    return row;
}

void CamBackgroundsViewModel::deleteBackgroundImage(qint64 id)
{
    // Searches the store afresh and not the published list, which may be waiting for a queued
    // fetch.
    const auto rows = viewContext().fetchBackgrounds(BackgroundKind::CamImage);
    if (!rows) {
        StylingPrint::line(QStringLiteral("Error deleting background image: the store cannot be "
                                          "read"));
        return;
    }
    const auto match = std::find_if(rows->begin(), rows->end(),
                                    [id](const auto &row) { return row->id() == id; });
    if (match == rows->end())
        return;
    const std::shared_ptr<Background> &row = *match;
    if (!row->custom()) {
        Logger::log(QStringLiteral("Cam Background: a built-in background is never deleted (id ")
                        + QString::number(id) + QLatin1Char(')'),
                    LogType::Recording);
        return;
    }
    // The row's files are deleted when they lie inside the backgrounds folder. A row may name a
    // file elsewhere, and that one stays.
    for (const QString &path : {row->thumb(), row->background()}) {
        if (!path.isEmpty() && BackgroundsViewModel::isInsideBackgroundsFolder(path))
            DataHelper::removeItem(path);
    }
    // The row is a reference into the fetched list, so that list must stay unchanged until this
    // call is done.
    viewContext().deleteObject(row);
    saveContext();
    QPointer<CamBackgroundsViewModel> weak(this);
    // Queued as after adding: the published list still contains the deleted row until the event
    // loop runs.
    QMetaObject::invokeMethod(
        this,
        [weak] {
            if (weak)
                weak->fetchBackgroundImages();
        },
        Qt::QueuedConnection);
}

void CamBackgroundsViewModel::saveContext()
{
    // Failure is logged and not reported, so callers carry on as if the rows were stored.
    if (!viewContext().save())
        Logger::log(QStringLiteral("Error saving BackgroundImage context"), LogType::General);
}

} // namespace qv::camera
