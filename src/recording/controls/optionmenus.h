#pragma once

// The pop-up menus behind the control bar's option buttons for one recording: the microphones
// (with "None" and "Use System Audio"), the cameras (with "None" and "Camera Settings") and the
// cursor and desktop menu (record the pointer, click tracking colour, hide the desktop icons, the
// recording wallpaper with a picture of the user's own). Choices are stored in the user
// defaults the recording reads, reach the view model at once (the microphone of the take, the
// active audio inputs, the cursor options) and are reported through the callbacks below. Main
// thread only.

#include "recording/controller/recordingwindow.h"
#include "recording/controls/controlsviewmodel.h"

#include <QObject>

#include <optional>
#include <vector>

class QAction;
class QMenu;
class QWidget;

class RecordingOptionMenus : public QObject
{
    Q_OBJECT

public:
    static const QString systemAudioKey; // "screencastsystemaudio"

    RecordingOptionMenus(ScreencastControlsViewModel *model, QWidget *menuParent);
    ~RecordingOptionMenus() override;

    QMenu *audioMenu() const { return m_audioMenu; }
    QMenu *videoMenu() const { return m_videoMenu; }
    QMenu *captureClicksMenu() const { return m_captureClicksMenu; }
    QMenu *wallpaperMenu() const { return m_wallpaperMenu; }
    QAction *hideDesktopIconsItem() const { return m_hideDesktopIconsItem; }
    QAction *customWallpaperItem() const { return m_customWallpaperItem; }
    QAction *defaultWallpaperItem() const { return m_defaultWallpaperItem; }
    QAction *wallpaperParentItem() const { return m_wallpaperParentItem; }
    const QList<QAction *> &desktopSectionItems() const { return m_desktopSectionItems; }
    QAction *systemAudioItem() const { return m_systemAudioItem; }
    QAction *cameraSettingsItem() const { return m_cameraSettingsItem; }

    // Rebuilds a device menu. None means the list is not known (the menu still offers "None");
    // an empty list says no device is attached.
    void buildAudioMenu(const std::optional<std::vector<AudioDevice>> &devices);
    void buildVideoMenu(const std::optional<std::vector<VideoDevice>> &devices);

    // Ticks the microphone the recording would use (none: "None") without asking the user.
    void selectAudio(const std::optional<AudioDevice> &device);
    // Ticks a camera of the menu; a camera the menu does not list changes nothing. None ticks
    // "None". Storing writes "screencast.video"; the switch is reported unless `device` is none.
    void selectVideo(const std::optional<VideoDevice> &device, bool store);

    // The chosen camera changed (none: no camera).
    std::function<void(const std::optional<VideoDevice> &)> videoSourceSwitched;
    // After a microphone (or None) was chosen in the microphone menu.
    std::function<void()> microphoneChosen;
    // Whether the microphone menu lists a device with this id.
    bool listsMicrophone(const QString &id) const;
    // "Camera Settings" with a camera on.
    std::function<void()> openCameraEffects;
    // "Camera Settings" with no camera on asks whether to turn one on; `done` gets the answer.
    // Installed by the control bar (an alert); unset means no.
    std::function<void(std::function<void(bool)> done)> askTurnOnCamera;

    // Turns on the first camera of the menu; false when the menu lists none.
    bool turnOnCamera();

    bool isVideoEnabled() const { return m_isVideoEnabled; }

    // The menu actions, as a click on an item runs them.
    void audioOptionChosen(QAction *item);
    void videoOptionChosen(QAction *item);
    void cameraSettings();
    void toggleSystemAudio();
    void toggleRecordCursor();
    void clickColourChosen(QAction *item);
    void toggleHideDesktopIcons();
    void wallpaperChosen(QAction *item);
    // "Choose Image…": a file dialog; its picture goes to importWallpaper.
    void chooseWallpaperImage();
    // Makes the picture the custom wallpaper and chooses it; false (logged, beep) on failure.
    bool importWallpaper(const QString &path);
    // Ticks and visibility of the desktop section, as when its menus open.
    void updateDesktopMenuStates();

private:
    void buildCursorMenu();
    void buildWallpaperMenu();
    void updateCustomWallpaperTitle();
    void updateAudioMenuStates();
    void updateCaptureMenuStates();
    void systemAudioSettingChanged();
    static void style(QMenu *menu);

    ScreencastControlsViewModel *m_model;
    QMenu *m_audioMenu;
    QMenu *m_videoMenu;
    QMenu *m_captureClicksMenu;
    QMenu *m_clickColourMenu;
    QAction *m_systemAudioItem;
    QAction *m_cameraSettingsItem;
    QAction *m_recordCursorItem = nullptr;
    QAction *m_clickTrackingItem = nullptr;
    QMenu *m_wallpaperMenu;
    QAction *m_hideDesktopIconsItem = nullptr;
    QAction *m_wallpaperParentItem = nullptr;
    QAction *m_customWallpaperItem = nullptr;
    QAction *m_defaultWallpaperItem = nullptr;
    QList<QAction *> m_desktopSectionItems;
    bool m_isVideoEnabled = false;
};
