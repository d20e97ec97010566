/*
 * Builds the pop-up menus of a screen recorder's control panel and turns each choice into three
 * things: a change in the shared view model, a stored setting and, for devices, a callback to the
 * owner. A click and a selection made by code meet in the same handlers, which reset the check
 * marks from the outcome instead of trusting the click. The device menus are rebuilt from device
 * lists and must be filled before a device can be selected, because selection searches the menu
 * entries. The cursor and desktop sections are built once, in that order, into one menu, and the
 * desktop part is refreshed each time it opens.
 */
#include "recording/controls/optionmenus.h"

#include "core/log.h"
#include "platform/foundation/userdefaults.h"
#include "recording/aids/recordingwallpaper.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

using namespace RecorderControls;

// The stored setting under this key decides whether system audio counts as on. A toggle writes the
// setting, and systemAudioSettingChanged copies it into the model's audioStates, from which the
// check mark is drawn.
const QString RecordingOptionMenus::systemAudioKey = QStringLiteral("screencastsystemaudio");

namespace {

qv::UserDefaults &defaults()
{
    return qv::UserDefaults::standard();
}

// A device item carries its kind, id and name.
QVariant deviceData(const QString &kind, const QString &id, const QString &name)
{
    return QStringList{kind, id, name};
}

// Reads back what deviceData stored, as id and name, but only for the wanted kind. An entry
// carrying {"audio", "mic1", "Desk Mic"} gives ("mic1", "Desk Mic") for kAudio and nullopt for
// kVideo.
std::optional<std::pair<QString, QString>> deviceOf(const QAction *item, const QString &kind)
{
    const QStringList data = item ? item->data().toStringList() : QStringList();
    // "None", separators and the settings entries carry no data, so their list is empty and they
    // are turned away here before at(0) is reached. A null item takes the same way out.
    if (data.size() != 3 || data.at(0) != kind)
        return std::nullopt;
    return std::make_pair(data.at(1), data.at(2));
}

const QString kAudio = QStringLiteral("audio");
const QString kVideo = QStringLiteral("video");

QAction *sectionHeader(QMenu *menu, const QString &title)
{
    QAction *header = menu->addAction(title);
    // Disabled, so the title can't be chosen; the menu style's disabled rule also gives it its
    // grey.
    header->setEnabled(false);
    QFont font = header->font();
    font.setPointSize(11);
    font.setWeight(QFont::DemiBold);
    header->setFont(font);
    return header;
}

} // namespace

// This object and the menus are all children of menuParent, which deletes them. The model is only
// borrowed: it is used without a null check, already during construction, and must stay alive as
// long as the menus can be used.
RecordingOptionMenus::RecordingOptionMenus(ScreencastControlsViewModel *model, QWidget *menuParent)
    : QObject(menuParent)
    , m_model(model)
    , m_audioMenu(new QMenu(menuParent))
    , m_videoMenu(new QMenu(menuParent))
    , m_captureClicksMenu(new QMenu(menuParent))
    , m_clickColourMenu(new QMenu(menuParent))
    , m_wallpaperMenu(new QMenu(menuParent))
{
    m_audioMenu->setObjectName(QStringLiteral("audioMenu"));
    m_videoMenu->setObjectName(QStringLiteral("videoMenu"));
    m_captureClicksMenu->setObjectName(QStringLiteral("captureClicksMenu"));
    m_wallpaperMenu->setObjectName(QStringLiteral("wallpaperMenu"));
    for (QMenu *menu :
         {m_audioMenu, m_videoMenu, m_captureClicksMenu, m_clickColourMenu, m_wallpaperMenu})
        style(menu);
    // These two entries belong to this object and not to a menu, so QMenu::clear() only takes them
    // out when a device menu is rebuilt, and the same action with its connection can be added
    // again.
    m_systemAudioItem = new QAction(QStringLiteral("Use System Audio"), this);
    m_systemAudioItem->setCheckable(true);
    connect(m_systemAudioItem, &QAction::triggered, this, [this] { toggleSystemAudio(); });
    m_cameraSettingsItem = new QAction(QStringLiteral("Camera Settings"), this);
    connect(m_cameraSettingsItem, &QAction::triggered, this, [this] { cameraSettings(); });
    // The system-audio switch may be flipped anywhere in the program.
    connect(&defaults(), &qv::UserDefaults::valueChanged, this, [this](const QString &key) {
        if (key == systemAudioKey)
            systemAudioSettingChanged();
    });
    // Needs m_systemAudioItem, so it comes after that item is made. The audio menu is still empty
    // here, so only the model's state and this one check mark are set. The cursor section must
    // then be built before the wallpaper section, as both append to m_captureClicksMenu.
    systemAudioSettingChanged();
    buildCursorMenu();
    buildWallpaperMenu();
}

RecordingOptionMenus::~RecordingOptionMenus() = default;

// Applied to each menu by itself: the submenus are children of menuParent, not of the menu that
// opens them, so they would not inherit a style sheet set on that menu.
void RecordingOptionMenus::style(QMenu *menu)
{
    menu->setStyleSheet(QStringLiteral(
        "QMenu { background: #222226; color: white; border: 1px solid #404040; padding: 4px; }"
        "QMenu::item { padding: 4px 20px 4px 24px; border-radius: 4px; }"
        "QMenu::item:selected { background: rgba(255,255,255,38); }"
        "QMenu::item:disabled { color: #8e8e93; }"
        "QMenu::separator { height: 1px; background: #404040; margin: 4px 6px; }"));
}

// --- Microphones ----------------------------------------------------------------------------

void RecordingOptionMenus::buildAudioMenu(const std::optional<std::vector<AudioDevice>> &devices)
{
    // Fills the audio menu anew for the model's current recording type, so it has to run again
    // when the type or the devices change. A missing list (nullopt) differs from an empty one:
    // only the empty list shows "No microphone detected". Microphone entries come out unchecked;
    // selectAudio or a click marks one.
    const auto type = m_model->type;
    // Deletes the old device entries, so a QAction pointer kept from an earlier build is dangling
    // after this.
    m_audioMenu->clear();
    if (devices) {
        for (const AudioDevice &device : *devices) {
            QAction *item = m_audioMenu->addAction(device.name);
            item->setCheckable(true);
            item->setData(deviceData(kAudio, device.id, device.name));
            connect(item, &QAction::triggered, this, [this, item] { audioOptionChosen(item); });
        }
    }
    if (devices && devices->empty()) {
        m_audioMenu->addAction(QStringLiteral("No microphone detected"))->setEnabled(false);
    } else if (type != Screencast::RecordingType::audio) {
        QAction *none = m_audioMenu->addAction(QStringLiteral("None"));
        none->setCheckable(true);
        connect(none, &QAction::triggered, this, [this, none] { audioOptionChosen(none); });
    }
    if (type == Screencast::RecordingType::video || type == Screencast::RecordingType::webcam) {
        m_audioMenu->addSeparator();
        m_audioMenu->addAction(m_systemAudioItem);
    }
    // Counts every action, separator and disabled notice included. Two microphones for a video
    // recording give 2 + None + separator + system audio = 5; an empty list for an audio recording
    // gives 1.
    m_model->audioMenuItems = static_cast<int>(m_audioMenu->actions().size());
    updateAudioMenuStates();
}

// The one path by which a microphone becomes chosen, used by clicks and by selectAudio. It updates
// the check marks, the model and the stored id, and calls microphoneChosen last, when all of these
// already agree.
void RecordingOptionMenus::audioOptionChosen(QAction *chosen)
{
    // Makes the entries exclusive by hand. Qt has already flipped the clicked item, so clicking
    // the chosen microphone again would uncheck it without this loop. System audio is an
    // independent switch and is left out. setChecked does not emit triggered, so the handlers
    // don't call themselves.
    for (QAction *item : m_audioMenu->actions())
        if (item != m_systemAudioItem)
            item->setChecked(item == chosen);
    auto &states = m_model->audioMeter.audioStates;
    if (chosen->text() != QLatin1String("None"))
        states.insert(AudioStates::microphone);
    else
        states.remove(AudioStates::microphone);
    // "None" carries no device data, so it clears the selected device and stores an empty id
    // below.
    const auto device = deviceOf(chosen, kAudio);
    m_model->selectedAudioDevice = device
        ? std::optional<AudioDevice>(AudioDevice{device->first, device->second})
        : std::nullopt;
    // Audio-only recordings remember their microphone under a key of their own, so a choice made
    // there leaves the one for the other recording types alone. Only the id is stored, not the
    // name.
    defaults().setString(m_model->type == Screencast::RecordingType::audio
                             ? QStringLiteral("screencast.audiorecord")
                             : QStringLiteral("screencast.audio"),
                         device ? device->first : QString());
    // The level shown belonged to the previous microphone, so the meter starts again from zero.
    m_model->audioMeter.audioLevel = 0;
    updateAudioMenuStates();
    if (microphoneChosen)
        microphoneChosen();
}

bool RecordingOptionMenus::listsMicrophone(const QString &id) const
{
    for (const QAction *item : m_audioMenu->actions()) {
        const auto device = deviceOf(item, kAudio);
        if (device && device->first == id)
            return true;
    }
    return false;
}

// Selects by id among the entries of the last buildAudioMenu. A match goes through
// audioOptionChosen and is therefore stored and reported. No device, or one that is not listed,
// falls back to no microphone without touching the stored id or calling microphoneChosen, so the
// remembered microphone survives while it is unplugged.
void RecordingOptionMenus::selectAudio(const std::optional<AudioDevice> &device)
{
    if (device) {
        for (QAction *item : m_audioMenu->actions()) {
            const auto carried = deviceOf(item, kAudio);
            if (carried && carried->first == device->id) {
                audioOptionChosen(item);
                m_systemAudioItem->setChecked(defaults().boolForKey(systemAudioKey));
                return;
            }
        }
    }
    m_model->audioMeter.audioStates.remove(AudioStates::microphone);
    for (QAction *item : m_audioMenu->actions())
        if (item != m_systemAudioItem)
            item->setChecked(item->text() == QLatin1String("None"));
    m_model->selectedAudioDevice.reset();
    m_model->audioMeter.audioLevel = 0;
    updateAudioMenuStates();
    m_systemAudioItem->setChecked(defaults().boolForKey(systemAudioKey));
}

// Redraws "None" and the system-audio mark from the model's audioStates and tells the model's
// listeners. The microphone entries are not touched: their marks are set where the choice is made.
void RecordingOptionMenus::updateAudioMenuStates()
{
    const auto &states = m_model->audioMeter.audioStates;
    for (QAction *item : m_audioMenu->actions())
        if (item->text() == QLatin1String("None")) {
            item->setChecked(!states.contains(AudioStates::microphone));
            break;
        }
    m_systemAudioItem->setChecked(states.contains(AudioStates::systemAudio));
    Q_EMIT m_model->changed();
}

void RecordingOptionMenus::toggleSystemAudio()
{
    // The new value comes from the stored setting, not from the check mark, which Qt has already
    // flipped by the time this runs.
    defaults().setBool(systemAudioKey, !defaults().boolForKey(systemAudioKey));
    // The defaults' change signal updates the states; make sure even without one.
    systemAudioSettingChanged();
}

// Can safely run twice for one change, as it does when the defaults signal and toggleSystemAudio
// both call it: it sets the state from the stored value instead of flipping it. The second run
// only repeats the changed signal.
void RecordingOptionMenus::systemAudioSettingChanged()
{
    auto &states = m_model->audioMeter.audioStates;
    if (defaults().boolForKey(systemAudioKey))
        states.insert(AudioStates::systemAudio);
    else
        states.remove(AudioStates::systemAudio);
    updateAudioMenuStates();
}

// --- Cameras --------------------------------------------------------------------------------

void RecordingOptionMenus::buildVideoMenu(const std::optional<std::vector<VideoDevice>> &devices)
{
    // As with the audio menu, this deletes the old camera entries. Unlike there, no check marks
    // are set afterwards, so selectVideo has to follow to show the current camera or "None".
    m_videoMenu->clear();
    if (devices) {
        for (const VideoDevice &device : *devices) {
            QAction *item = m_videoMenu->addAction(device.name);
            item->setCheckable(true);
            item->setData(deviceData(kVideo, device.id, device.name));
            connect(item, &QAction::triggered, this, [this, item] { videoOptionChosen(item); });
        }
    }
    if (devices && devices->empty()) {
        // With an empty list the menu holds this notice alone; "Camera Settings" is left out
        // together with "None".
        m_videoMenu->addAction(QStringLiteral("No webcam detected"))->setEnabled(false);
    } else {
        QAction *none = m_videoMenu->addAction(QStringLiteral("None"));
        none->setCheckable(true);
        connect(none, &QAction::triggered, this, [this, none] { videoOptionChosen(none); });
        m_videoMenu->addSeparator();
        m_videoMenu->addAction(m_cameraSettingsItem);
    }
    // Separator and settings entry count too: one camera gives 1 + None + separator + Camera
    // Settings = 4, an empty list gives 1.
    m_model->videoMenuItems = static_cast<int>(m_videoMenu->actions().size());
}

// Counterpart of audioOptionChosen for cameras: exclusive marks, enabled flag, stored id, then the
// signal and the callback. "None" stores an empty id and passes nullopt to videoSourceSwitched.
// The callback comes last so that it sees the finished state.
void RecordingOptionMenus::videoOptionChosen(QAction *chosen)
{
    for (QAction *item : m_videoMenu->actions())
        if (item != m_cameraSettingsItem)
            item->setChecked(item == chosen);
    m_isVideoEnabled = chosen->text() != QLatin1String("None");
    m_model->isVideoEnabled = m_isVideoEnabled;
    const auto device = deviceOf(chosen, kVideo);
    const std::optional<VideoDevice> camera = device
        ? std::optional<VideoDevice>(VideoDevice{device->first, device->second})
        : std::nullopt;
    defaults().setString(QStringLiteral("screencast.video"), camera ? camera->id : QString());
    Q_EMIT m_model->changed();
    if (videoSourceSwitched)
        videoSourceSwitched(camera);
}

// Selects a camera by id among the built entries. With store the choice takes the same path as a
// click; without it, marks, flags and callback are handled here and the stored id stays as it was.
// An id that is not listed changes nothing at all.
void RecordingOptionMenus::selectVideo(const std::optional<VideoDevice> &device, bool store)
{
    // Turning the camera off this way neither stores anything nor calls videoSourceSwitched,
    // unlike a click on "None".
    if (!device) {
        for (QAction *item : m_videoMenu->actions())
            if (item != m_cameraSettingsItem)
                item->setChecked(item->text() == QLatin1String("None"));
        m_isVideoEnabled = false;
        m_model->isVideoEnabled = false;
        Q_EMIT m_model->changed();
        return;
    }
    for (QAction *item : m_videoMenu->actions()) {
        const auto carried = deviceOf(item, kVideo);
        if (!carried || carried->first != device->id)
            continue;
        if (store) {
            videoOptionChosen(item);
            return;
        }
        for (QAction *other : m_videoMenu->actions())
            if (other != m_cameraSettingsItem)
                other->setChecked(other == item);
        m_isVideoEnabled = true;
        m_model->isVideoEnabled = true;
        Q_EMIT m_model->changed();
        if (videoSourceSwitched)
            videoSourceSwitched(device);
        return;
    }
}

// Opens the camera effects at once when a camera is on. Otherwise the user is asked first, and the
// effects open only after a yes and only if a camera could be turned on.
void RecordingOptionMenus::cameraSettings()
{
    if (m_isVideoEnabled) {
        if (openCameraEffects)
            openCameraEffects();
        return;
    }
    if (!askTurnOnCamera)
        return;
    // The answer may arrive after this object is gone, so the QPointer is tested first; the
    // captured this is used only once self is known to be alive.
    askTurnOnCamera([this, self = QPointer<RecordingOptionMenus>(this)](bool turnOn) {
        if (self && turnOn && turnOnCamera() && openCameraEffects)
            openCameraEffects();
    });
}

// Chooses the first camera listed as if it had been clicked, so it is also stored and reported.
// False means the menu lists no camera.
bool RecordingOptionMenus::turnOnCamera()
{
    for (QAction *item : m_videoMenu->actions())
        if (deviceOf(item, kVideo)) {
            videoOptionChosen(item);
            return true;
        }
    return false;
}

// --- Cursor ---------------------------------------------------------------------------------

void RecordingOptionMenus::buildCursorMenu()
{
    sectionHeader(m_captureClicksMenu, QStringLiteral("Cursor"));
    const bool recordCursor = defaults().boolForKey(QStringLiteral("screencast.recordCursor"));
    const QString key = QStringLiteral("screencast.clickhighlight");
    // Passes nullopt when nothing is stored, which keeps "no stored value" apart from a stored
    // name for clickHighlightFromStoredName to decide.
    const ClickHighlightColor current = clickHighlightFromStoredName(
        defaults().contains(key) ? std::optional<QString>(defaults().stringForKey(key))
                                 : std::nullopt);
    m_recordCursorItem = m_captureClicksMenu->addAction(QStringLiteral("Record Cursor"));
    m_recordCursorItem->setCheckable(true);
    connect(m_recordCursorItem, &QAction::triggered, this, [this] { toggleRecordCursor(); });
    // addMenu returns the submenu's own action, so the entry that opens the colour list can also
    // carry a check mark showing whether click tracking is on.
    m_clickTrackingItem = m_captureClicksMenu->addMenu(m_clickColourMenu);
    m_clickTrackingItem->setText(QStringLiteral("Click Tracking"));
    m_clickTrackingItem->setCheckable(true);
    for (ClickHighlightColor colour :
         {ClickHighlightColor::yellow, ClickHighlightColor::pink, ClickHighlightColor::red,
          ClickHighlightColor::blue, ClickHighlightColor::orange, ClickHighlightColor::green,
          ClickHighlightColor::none}) {
        // The entry's text is the colour's raw value, and clickColourChosen turns that text back
        // into the colour. Changing or translating the text alone would break the choice.
        QAction *item = m_clickColourMenu->addAction(rawValue(colour));
        item->setCheckable(true);
        item->setChecked(colour == current);
        connect(item, &QAction::triggered, this, [this, item] { clickColourChosen(item); });
    }
    auto &options = m_model->mouseCaptureOptions;
    // Starts from an empty set so that the options hold exactly what the stored settings say.
    options = CaptureOption();
    if (recordCursor)
        options.insert(CaptureOption::recordCursor);
    if (current != ClickHighlightColor::none)
        options.insert(CaptureOption::highlightClicks);
    // Both menu items must exist by now, because the marks are copied from the options onto them.
    updateCaptureMenuStates();
}

void RecordingOptionMenus::updateCaptureMenuStates()
{
    const auto &options = m_model->mouseCaptureOptions;
    m_clickTrackingItem->setChecked(options.contains(CaptureOption::highlightClicks));
    m_recordCursorItem->setChecked(options.contains(CaptureOption::recordCursor));
    Q_EMIT m_model->changed();
}

void RecordingOptionMenus::toggleRecordCursor()
{
    auto &options = m_model->mouseCaptureOptions;
    if (options.contains(CaptureOption::recordCursor))
        options.remove(CaptureOption::recordCursor);
    else
        options.insert(CaptureOption::recordCursor);
    updateCaptureMenuStates();
    // Stores the state the model ended up with, so the setting and the model can't drift apart.
    defaults().setBool(QStringLiteral("screencast.recordCursor"),
                       options.contains(CaptureOption::recordCursor));
}

void RecordingOptionMenus::clickColourChosen(QAction *chosen)
{
    const auto colour = clickHighlightFromRaw(chosen->text());
    if (!colour)
        return;
    const QString key = QStringLiteral("screencast.clickhighlight");
    auto &options = m_model->mouseCaptureOptions;
    // "none" is not stored as a name: its key is removed, and the next start sees no stored value.
    if (*colour == ClickHighlightColor::none) {
        defaults().removeObject(key);
        options.remove(CaptureOption::highlightClicks);
    } else {
        defaults().setString(key, rawValue(*colour));
        options.insert(CaptureOption::highlightClicks);
    }
    updateCaptureMenuStates();
    // Keeps exactly one colour checked, including when the current one is clicked again and Qt has
    // just unchecked it.
    for (QAction *item : m_clickColourMenu->actions())
        item->setChecked(item == chosen);
}

// --- Desktop ---------------------------------------------------------------------------------

namespace {

QIcon wallpaperIcon(RecordingWallpaper::Look look)
{
    return QIcon(QPixmap::fromImage(RecordingWallpaper::thumbnail(look)));
}

} // namespace

void RecordingOptionMenus::buildWallpaperMenu()
{
    using RecordingWallpaper::Look;
    // Collects the whole desktop section, separator and header included, so that
    // updateDesktopMenuStates can show or hide it as one block.
    QList<QAction *> section;
    section << m_captureClicksMenu->addSeparator();
    section << sectionHeader(m_captureClicksMenu, QStringLiteral("Desktop"));
    m_hideDesktopIconsItem = m_captureClicksMenu->addAction(QStringLiteral("Hide Desktop Icons"));
    m_hideDesktopIconsItem->setCheckable(true);
    connect(m_hideDesktopIconsItem, &QAction::triggered, this,
            [this] { toggleHideDesktopIcons(); });
    section << m_hideDesktopIconsItem;
    m_wallpaperParentItem = m_captureClicksMenu->addMenu(m_wallpaperMenu);
    m_wallpaperParentItem->setText(QStringLiteral("Wallpaper"));
    m_wallpaperParentItem->setCheckable(true);
    section << m_wallpaperParentItem;
    m_desktopSectionItems = section;

    const auto addLook = [this](Look look, const QString &title) {
        QAction *item = m_wallpaperMenu->addAction(title);
        item->setCheckable(true);
        // The look travels as its raw value in the item's data, from which wallpaperChosen and
        // updateDesktopMenuStates read it back; the title is only for display.
        item->setData(RecordingWallpaper::rawValue(look));
        connect(item, &QAction::triggered, this, [this, item] { wallpaperChosen(item); });
        return item;
    };
    for (Look look : RecordingWallpaper::menuPresets()) {
        QAction *item = addLook(look, RecordingWallpaper::title(look));
        item->setIcon(wallpaperIcon(look));
    }
    // Added even when there is no custom image; updateDesktopMenuStates hides it until a file
    // exists.
    m_customWallpaperItem = addLook(Look::custom, RecordingWallpaper::title(Look::custom));
    updateCustomWallpaperTitle();
    m_wallpaperMenu->addSeparator();
    QAction *choose = m_wallpaperMenu->addAction(QStringLiteral("Choose Image\u2026"));
    connect(choose, &QAction::triggered, this, [this] { chooseWallpaperImage(); });
    m_defaultWallpaperItem = addLook(Look::original, RecordingWallpaper::title(Look::original));
    // The look, the hidden-icons setting and the recording type can change while the menus are
    // closed, so the marks and visibility are worked out afresh on each opening.
    for (QMenu *menu : {m_captureClicksMenu, m_wallpaperMenu})
        connect(menu, &QMenu::aboutToShow, this, [this] { updateDesktopMenuStates(); });
    updateDesktopMenuStates();
}

// Changes only the icon, not the text. It runs again after an import so that the thumbnail shows
// the new image; with no custom file the icon stays as it is.
void RecordingOptionMenus::updateCustomWallpaperTitle()
{
    if (RecordingWallpaper::customFilePath())
        m_customWallpaperItem->setIcon(wallpaperIcon(RecordingWallpaper::Look::custom));
}

void RecordingOptionMenus::updateDesktopMenuStates()
{
    using RecordingWallpaper::Look;
    const Look current = RecordingWallpaper::current();
    m_hideDesktopIconsItem->setChecked(RecordingWallpaper::hideDesktopIcons());
    for (QAction *item : m_wallpaperMenu->actions()) {
        const auto look = RecordingWallpaper::fromRawValue(item->data().toString());
        // Entries that stand for no look, such as the separator and "Choose Image…", are passed
        // over.
        if (look)
            item->setChecked(*look == current);
    }
    m_customWallpaperItem->setVisible(RecordingWallpaper::customFilePath().has_value());
    // The parent entry is checked for any look other than the original desktop.
    m_wallpaperParentItem->setChecked(current != Look::original);
    // The desktop is covered only for screen recordings.
    const bool screen = m_model->type == Screencast::RecordingType::video
        || m_model->type == Screencast::RecordingType::gif;
    for (QAction *item : m_desktopSectionItems)
        item->setVisible(screen);
}

// Flips the value in force, not the check mark, and then sets the mark from what
// RecordingWallpaper reports.
void RecordingOptionMenus::toggleHideDesktopIcons()
{
    defaults().setBool(QStringLiteral("screencast.hideDesktopIcons"),
                       !RecordingWallpaper::hideDesktopIcons());
    updateDesktopMenuStates();
}

void RecordingOptionMenus::wallpaperChosen(QAction *item)
{
    const auto look = RecordingWallpaper::fromRawValue(item ? item->data().toString() : QString());
    if (!look)
        return;
    RecordingWallpaper::save(*look);
    updateDesktopMenuStates();
}

// Opens the file dialog without blocking; the result comes later through fileSelected, and
// cancelling changes nothing. The dialog has no parent and frees itself on closing.
void RecordingOptionMenus::chooseWallpaperImage()
{
    auto *dialog = new QFileDialog(nullptr, QStringLiteral("Choose Wallpaper"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    dialog->setMimeTypeFilters({QStringLiteral("image/png"), QStringLiteral("image/jpeg"),
                                QStringLiteral("image/gif"), QStringLiteral("image/bmp"),
                                QStringLiteral("image/webp"), QStringLiteral("image/tiff")});
    // Must come before show(): changing a window flag hides a widget that is already visible.
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
    QPointer<RecordingOptionMenus> self(this);
    // The dialog is the context object, so the connection lasts as long as the dialog, which can
    // outlive these menus; self covers that case.
    connect(dialog, &QFileDialog::fileSelected, dialog, [self](const QString &file) {
        if (self)
            self->importWallpaper(file);
    });
    dialog->show();
    dialog->activateWindow();
}

// Imports the image first and makes it the current look only if that worked, so a file that can't
// be used leaves the look that was saved before. An ImportError is logged with the bare file name,
// sounds a beep and returns false; other exceptions pass through to the caller.
bool RecordingOptionMenus::importWallpaper(const QString &path)
{
    try {
        RecordingWallpaper::importCustom(path);
    } catch (const RecordingWallpaper::ImportError &error) {
        Logger::log(QStringLiteral("Desktop wallpaper: could not use ") + QFileInfo(path).fileName()
                        + QStringLiteral(": ") + QString::fromStdString(error.what()),
                    LogType::Recording);
        QApplication::beep();
        return false;
    }
    RecordingWallpaper::save(RecordingWallpaper::Look::custom);
    updateCustomWallpaperTitle();
    updateDesktopMenuStates();
    return true;
}
