#pragma once

// The one model of the camera's appearance: layout and size of the bubble, frame and glow with
// their colour, background (none, blur, a solid colour or an image), touch-up, studio lighting,
// mirroring, corner lock and the profile picture. The camera window and the effects panel read
// and write it; it keeps the settings in the dictionary "cam_background_settings" (rewritten whole
// on every save), mirroring and corner lock in "screencast.flipvideo" / "screencast.snaptocorner",
// and is the front of the camera background store.
//
// Every setter runs its value's change rule each time it is called (also with the value it already
// has) and then emits the value's signal; observers that only want real changes compare
// themselves. Main thread only.

#include "annotation/styling/stylingobjects.h"
#include "camera/appearance/appearancetypes.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QWidget;
class StylingContext;

namespace qv {
class UserDefaults;
}

namespace qv::camera {

class WebCamBackgroundDM;

class CamBackgroundsViewModel : public QObject
{
    Q_OBJECT

public:
    // Over the program's settings and camera background store.
    explicit CamBackgroundsViewModel(QObject *parent = nullptr);
    // Over given ones (tests).
    CamBackgroundsViewModel(qv::UserDefaults &defaults, WebCamBackgroundDM &store,
                            QObject *parent = nullptr);
    ~CamBackgroundsViewModel() override;

    static constexpr const char *settingsKey = "cam_background_settings";

    // ---- values -----------------------------------------------------------------------------
    QList<std::shared_ptr<Background>> solidColors() const { return m_solidColors; }
    QList<std::shared_ptr<Background>> backgroundImages() const { return m_backgroundImages; }

    bool touchUpEnabled() const { return m_touchUpEnabled; }
    void setTouchUpEnabled(bool value);
    bool autoLightingEnabled() const { return m_autoLightingEnabled; }
    void setAutoLightingEnabled(bool value);
    double touchUpLevel() const { return m_touchUpLevel; }
    void setTouchUpLevel(double value);
    bool flipCameraEnabled() const { return m_flipCameraEnabled; }
    void setFlipCameraEnabled(bool value);
    bool snapToCornerEnabled() const { return m_snapToCornerEnabled; }
    void setSnapToCornerEnabled(bool value);
    CameraEffectsTab selectedEffectsTab() const { return m_selectedEffectsTab; }
    void setSelectedEffectsTab(CameraEffectsTab value);
    // Set by dirty changes; the camera window clears it after applying them.
    bool hasChanges() const { return m_hasChanges; }
    void setHasChanges(bool value);
    bool none() const { return m_none; }
    void setNone(bool value);
    bool blur() const { return m_blur; }
    void setBlur(bool value);
    // A camera solid colour or camera image row, or none.
    std::shared_ptr<Background> selectedBackground() const { return m_selectedBackground; }
    void setSelectedBackground(const std::shared_ptr<Background> &value);
    CameraLayout cameraLayout() const { return m_cameraLayout; }
    void setCameraLayout(CameraLayout value);
    CameraSizeVariant cameraSize() const { return m_cameraSize; }
    void setCameraSize(CameraSizeVariant value);
    // Whether the camera window shows full screen (set by the window; not saved).
    bool isFullscreenPresentation() const { return m_isFullscreenPresentation; }
    void setIsFullscreenPresentation(bool value);
    StageDockSide stageDockSide() const { return m_stageDockSide; }
    void setStageDockSide(StageDockSide value);
    bool showFrame() const { return m_showFrame; }
    void setShowFrame(bool value);
    bool enableGlow() const { return m_enableGlow; }
    void setEnableGlow(bool value);
    WebcamFrameColor selectedFrameColor() const { return m_selectedFrameColor; }
    void setSelectedFrameColor(const WebcamFrameColor &value);
    FrameColorSource frameColorSource() const { return m_frameColorSource; }
    void setFrameColorSource(FrameColorSource value);
    quint32 customFrameColorHex() const { return m_customFrameColorHex; }
    void setCustomFrameColorHex(quint32 value);
    bool showProfilePicture() const { return m_showProfilePicture; }
    void setShowProfilePicture(bool value);
    std::optional<QString> profileImagePath() const { return m_profileImagePath; }
    void setProfileImagePath(const std::optional<QString> &value);
    ProfilePictureSource profilePictureSource() const { return m_profilePictureSource; }
    void setProfilePictureSource(ProfilePictureSource value);

    // The frame colour as drawn: the custom colour (never rainbow) or the selected preset.
    quint32 resolvedFrameColorHex() const;
    bool resolvedFrameColorIsRainbow() const;

    // Called after a live custom colour change (not a signal: the panel's colour dialog reports
    // many per second and the frame outline follows them directly).
    std::function<void()> frameChromeLiveUpdateHandler;
    // The window the profile picture chooser opens on (the effects pop-over).
    QPointer<QWidget> modalParentWindow;

    // ---- operations -------------------------------------------------------------------------
    void saveSettings();
    void loadSettings();
    void migrateDefaultCameraStyle();
    void loadMirrorAndCornerLock();
    void applyCutoutLayout();
    void hideProfilePictureForCutout();
    // Runs 0.1 s after a change of the selected background (on the event loop).
    void backgroundSelectionDidChange();

    void selectPresetFrameColor(const WebcamFrameColor &color);
    // One colour reported by the custom colour dialog: applied live, not saved.
    void applyLiveCustomFrameColor(quint32 hex);

    // Asks for a picture file (JPEG, PNG and, where this build reads it, HEIC) and keeps it.
    void chooseProfilePicture();
    // Decodes the picked file and stores it as the program's own PNG picture; false (logged) when
    // it cannot be read or written, the settings then stay as they were.
    bool saveProfilePicture(const QString &file);
    void removeProfilePicture();
    // Checks the stored picture setting (a local picture that no longer loads falls back to the
    // account's) and returns the picture to show; null when there is none.
    QImage reconcileProfilePicture();

    void fetchSolidColors();
    void fetchBackgroundImages();
    // Adds an own image (both full paths) with the next id from 1000 and saves.
    std::shared_ptr<Background> addBackgroundImage(const QString &file, const QString &thumb);
    // Deletes an own image with its two files (only files inside the backgrounds folder); a
    // built-in image is never deleted.
    void deleteBackgroundImage(qint64 id);
    void saveContext();

    StylingContext &viewContext();

Q_SIGNALS:
    void solidColorsChanged();
    void backgroundImagesChanged();
    void touchUpEnabledChanged(bool value);
    void autoLightingEnabledChanged(bool value);
    void touchUpLevelChanged(double value);
    void flipCameraEnabledChanged(bool value);
    void snapToCornerEnabledChanged(bool value);
    void selectedEffectsTabChanged(qv::camera::CameraEffectsTab value);
    void hasChangesChanged(bool value);
    void noneChanged(bool value);
    void blurChanged(bool value);
    void selectedBackgroundChanged();
    void cameraLayoutChanged(qv::camera::CameraLayout value);
    void cameraSizeChanged(qv::camera::CameraSizeVariant value);
    void isFullscreenPresentationChanged(bool value);
    void stageDockSideChanged(qv::camera::StageDockSide value);
    void showFrameChanged(bool value);
    void enableGlowChanged(bool value);
    void selectedFrameColorChanged();
    void frameColorSourceChanged(qv::camera::FrameColorSource value);
    void customFrameColorHexChanged(quint32 value);
    void showProfilePictureChanged(bool value);
    void profileImagePathChanged();
    void profilePictureSourceChanged(qv::camera::ProfilePictureSource value);

private:
    void create();
    void applySettings(const QVariantMap &settings);
    void endDirty();
    void setSize(qint64 defaultCamera);
    void normaliseProfilePicture();

    qv::UserDefaults &m_defaults;
    WebCamBackgroundDM &m_store;

    QList<std::shared_ptr<Background>> m_solidColors;
    QList<std::shared_ptr<Background>> m_backgroundImages;
    bool m_touchUpEnabled = false;
    bool m_autoLightingEnabled = false;
    double m_touchUpLevel = 0.5;
    bool m_flipCameraEnabled = true;
    bool m_snapToCornerEnabled = false;
    CameraEffectsTab m_selectedEffectsTab = CameraEffectsTab::shapes;
    bool m_hasChanges = false;
    bool m_none = true;
    bool m_blur = false;
    std::shared_ptr<Background> m_selectedBackground;
    CameraLayout m_cameraLayout = CameraLayout::circle;
    CameraSizeVariant m_cameraSize = CameraSizeVariant::small;
    bool m_isFullscreenPresentation = false;
    StageDockSide m_stageDockSide = StageDockSide::left;
    bool m_showFrame = false;
    bool m_enableGlow = false;
    WebcamFrameColor m_selectedFrameColor = WebcamFrameColor::defaultColor();
    FrameColorSource m_frameColorSource = FrameColorSource::preset;
    quint32 m_customFrameColorHex = 0x4F9CFD;
    bool m_showProfilePicture = false;
    std::optional<QString> m_profileImagePath;
    ProfilePictureSource m_profilePictureSource = ProfilePictureSource::accountAvatar;

    bool m_isLiveFrameColorUpdate = false;
    bool m_isUpdatingShowProfilePicture = false;
    bool m_isBatchUpdatingSettings = false;
};

} // namespace qv::camera
