#pragma once

// The floating camera window of a recording: a frameless, always-on-top window laid over the
// recording area (its container) that shows the camera in a bubble of the chosen shape and size,
// placed in a corner beside the recording's control bar or where the user dragged it, with a
// small control strip under the pointer and an effects pop-over beside it.
//
// The window is shaped to the camera and the strip (X Shape): everything else of the container
// lets clicks through to the windows below and, without a compositing manager, shows them.
// The recording window that hosts the camera gives it its container frame, the control bar's
// frame and the camera; the recorder captures the camera as the user sees it.
//
// Where the camera goes is decided by its CameraPositioner, and its animated changes (glide,
// change of shape, reveal, the loading indicator's fade) run in its CameraTransitions.
//
// One instance owns the camera device at a time (cameraOwner()); taking it stops the previous
// owner's camera first. Main thread only; callbacks from the camera arrive on the main queue.

#include "camera/window/camerageometry.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QWidget;
class QPainter;
class QPushButton;
class QFrame;
class QTimer;
class QWindow;

namespace qv::camera {

class CameraPreview;
class CameraDisplay;
class CameraBubble;
class CameraPositioner;
class CameraTransitions;

// The appearance the window shows; the appearance settings feed it (see setters below).
struct CameraWindowAppearance
{
    CameraLayout layout = CameraLayout::circle;
    int sizeRaw = 2; // 2 small, 3 large
    int stageDockSideRaw = 0; // 0 left, 1 right
    bool isFullscreenPresentation = false;
    bool flip = true;
    bool snapToCorner = false;
    bool showFrame = false;
    bool enableGlow = false;
    uint32_t frameColorHex = 0x006DDC;
    bool frameIsRainbow = false;
    bool touchUpEnabled = false;
    double touchUpLevel = 0.5;
    bool autoLightingEnabled = false;
    bool showProfilePicture = false;
    QImage profilePicture; // null: none available
};

class ScreencastWebcam : public QObject
{
    Q_OBJECT

public:
    struct Source
    {
        QString id;
        QString name;
        bool operator==(const Source &other) const = default;
    };

    struct PositionUpdate
    {
        bool animate = false;
        bool isInitial = false;
        bool preferRecordBarPlacement = false;
        PositionUpdateReason reason = PositionUpdateReason::automatic;
        std::function<void()> completion;
    };

    // The frame outline around the camera.
    struct FrameChromeState
    {
        bool cameraHidden = false;
        bool enableGlow = false;
        bool showFrame = false;
        uint32_t colorHex = 0;
        bool isRainbow = false;
        CameraChromeShape shape;
        QRectF frame; // widget coordinates
        double outlineInset = 1.0;
        double glowOutset = 0.0;
    };

    // The appearance at load; "defaultCameraStyle" and "screencast.flipvideo" are read here.
    explicit ScreencastWebcam(const CameraWindowAppearance &appearance = {},
                              std::shared_ptr<CameraPreview> preview = {},
                              QObject *parent = nullptr);
    ~ScreencastWebcam() override;
    ScreencastWebcam(const ScreencastWebcam &) = delete;
    ScreencastWebcam &operator=(const ScreencastWebcam &) = delete;

    // The instance that owns the camera device now, if any.
    static ScreencastWebcam *cameraOwner();

    // ---- The host (the recording window) ---------------------------------------------------
    QWidget *window() const;
    // The container: the window's frame in screen coordinates.
    void setFrame(const QRect &screenFrame);
    QRect frame() const;
    void setAlpha(double alpha); // 0 hides the camera, 1 shows it
    double alpha() const { return m_alpha; }
    void orderFront();
    void orderOut();
    bool isVisible() const;
    void setRecordBarScreenFrame(const QRectF &frame) { m_recordBarScreenFrame = frame; }
    QRectF recordBarScreenFrame() const { return m_recordBarScreenFrame; }
    void setPositionUpdatesEnabled(bool enabled, bool restore);
    bool allowsPositionUpdates() const { return m_allowsPositionUpdates; }
    void setSuppressVisibilityRestores(bool suppress) { m_suppressVisibilityRestores = suppress; }
    bool suppressVisibilityRestores() const { return m_suppressVisibilityRestores; }
    void setStartInFullscreen(bool fullscreen);
    // The camera to show; none lets the camera go.
    void setSource(const std::optional<Source> &source);
    const std::optional<Source> &source() const { return m_source; }
    // The recording window the camera is hosted by (compared only).
    const void *host = nullptr;
    std::function<void(QSizeF offset)> moved;
    std::function<void()> finishMoved;
    std::function<void(CameraType)> didChangeCamera;
    // Reads "screencast.snaptocorner" and places the camera again.
    void snapSettingChanged();
    // The pointer moved somewhere on the screen.
    void updateMouseOverCamera();

    // ---- The appearance settings (each applies on a later main-queue turn) ------------------
    const CameraWindowAppearance &appearance() const { return m_appearance; }
    void setStageDockSide(int raw);
    void setFlipped(bool flipped);
    void setSnapToCorner(bool snap);
    void setCameraLayout(int raw);
    void setCameraSize(int raw);
    void setFrameChrome(bool showFrame, bool enableGlow, uint32_t colorHex, bool isRainbow);
    void applyTouchUp(bool enabled, double level);
    void applyAutoLighting(bool enabled);
    void setProfilePicture(bool show, const QImage &picture);
    // Puts the camera's background effects into force for the current appearance (the chosen
    // blur or background, or the cut-out; without backgrounds available the plain picture) and
    // places the camera again when the cut-out was entered or left.
    void applyBackgroundProperties();
    // What the window writes back when the user changes the size, stage side or full size from
    // the strip or by a drag.
    std::function<void(int sizeRaw)> writeCameraSize;
    std::function<void(int dockSideRaw)> writeStageDockSide;
    std::function<void(bool)> writeFullscreenPresentation;
    // Draws the frame outline over the window (window coordinates); called whenever the camera's
    // frame or appearance changes, with `dragging` set on every step of a drag. Unset: the window
    // draws a plain outline itself.
    std::function<void(const FrameChromeState &, bool dragging)> frameChromeUpdate;
    // The effects pop-over was closed.
    std::function<void()> effectsPopoverClosed;
    // A camera could not be started (main thread).
    std::function<void(const Source &)> cameraFailedToStart;

    // ---- Placement ---------------------------------------------------------------------------
    void applyPositionUpdate(const PositionUpdate &update);
    void completeInitialPlacement();
    void applyLayoutToCameraType();
    bool syncCameraTypeWithSize();

    // ---- Control strip actions ---------------------------------------------------------------
    void collapseExpand();
    void primaryControl(); // small size, or the left stage side
    void secondaryControl(); // large size, or the right stage side
    void toggleFullscreen();
    void sizeHandler(int tag);
    void closeCamera();
    // The effects button: the pop-over when a panel is installed and backgrounds are
    // available, else the notice that camera backgrounds are unavailable.
    void effectsPressed();

    // ---- Background effects ------------------------------------------------------------------
    // The background the settings chose; supplied by the host and read whenever the background
    // properties are applied.
    struct BackgroundChoice
    {
        bool blur = false;
        QImage image; // a picture behind the person (null: none)
        std::optional<QColor> color; // else a colour behind the person
    };
    std::function<BackgroundChoice()> backgroundChoice;
    // Whether the camera's preview can find the person (its person model could be read): only
    // then do blur, replaced backgrounds and the cut-out apply.
    void setBackgroundsAvailable(bool available);
    bool backgroundsAvailable() const { return m_backgroundsAvailable; }
    // Blur, a background or the cut-out is in force on the camera's picture.
    bool backgroundEffectActive() const { return m_backgroundEffectActive; }
    // The cut-out layout's placeholder for "nobody in the picture" is up.
    bool isShowingCutoutPlaceholder() const;
    bool isCameraConcealed() const { return m_cameraConcealed; }

    // ---- Effects pop-over --------------------------------------------------------------------
    // The panel shown in the pop-over; the pop-over owns it.
    void setEffectsPanel(QWidget *panel);
    QWidget *popoverWindow() const;
    void toggleEffectsPopover(bool open);
    void closeEffectsPopover();
    bool isBackgroundOpen() const { return m_isBackgroundOpen; }
    void showBackgroundUnavailableAlert();

    // ---- Observation -------------------------------------------------------------------------
    CameraType cameraType() const { return m_cameraType; }
    CameraShape cameraShape() const { return m_cameraShape; }
    // The camera's frame in the container (origin bottom left, y up) and on the screen. While
    // the camera glides to a new place, cameraFrame() already is the place it goes to and
    // shownCameraFrame() the place it is drawn at now (and takes the pointer at).
    QRectF cameraFrame() const { return m_cameraFrame; }
    QRectF shownCameraFrame() const;
    bool isCameraMoving() const;
    QRectF cameraScreenRect() const;
    bool isCameraHidden() const { return m_cameraHidden; }
    bool isHiddenDueToSmallContainer() const;
    CameraPlacement placement() const;
    bool isLeft() const;
    bool isBottom() const;
    bool isFlipped() const { return m_isFlipped; }
    bool hasCompletedInitialPosition() const;
    bool isControlBarExpanded() const { return m_isControlBarExpanded; }
    QFrame *controlStrip() const { return m_controls; }
    QPushButton *stripButton(const QString &name) const;
    // The part of the window that shows something and takes the pointer (window coordinates).
    QRegion inputRegion() const { return m_inputRegion; }
    bool isPointOnCamera(QPointF windowPoint) const;
    bool shouldIgnoreMouse(QPointF windowPoint) const;
    std::optional<QString> readyCameraSourceID() const { return m_readyCameraSourceID; }
    bool isWaitingForCameraPreview() const { return m_isWaitingForCameraPreview; }
    std::shared_ptr<CameraPreview> preview() const { return m_preview; }
    int positionUpdatesApplied() const { return m_positionUpdatesApplied; }

    // ---- Transitions -------------------------------------------------------------------------
    // The glide of the camera to a new place, the morph between two shapes, the scale-in after
    // the cut-out, the reveal of a camera that was hidden and the fade of the loading indicator;
    // once ended, or cut short by a newer change, each leaves the camera in its final state.
    bool isTransitionRunning() const;
    double cameraScale() const;
    double cameraOpacity() const;
    bool isLoadingIndicatorShown() const;
    double loadingIndicatorOpacity() const;
    // The outline the camera is drawn in now (window coordinates, before the scale).
    QPainterPath shownOutline() const;

    // ---- Shadow ------------------------------------------------------------------------------
    // A soft shadow lies behind the bubble at the camera's frame, in the camera's outline, one
    // point lower. It shows while the camera shows as a bubble (small, large) once its shape has
    // settled: not while the shape morphs, not for the full-size and stage types, and not in the
    // cut-out, which has no outline of its own.
    bool isShadowShown() const;
    // Where the shadow falls (window coordinates, before the scale); empty when it is not shown.
    QPainterPath shadowPath() const;
    // The part of the window that shows something: the input region and, where a compositing
    // manager shows translucent pixels, the shadow's soft edge (window coordinates).
    QRegion shownRegion() const { return m_shownRegion; }

Q_SIGNALS:
    // The camera's frame or visibility changed.
    void cameraChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class CameraBubble;

    // Window events.
    void paint(QPainter &painter);
    void mouseDown(QPointF at);
    void mouseDragged(QPointF at);
    void mouseUp(QPointF at);
    void handleContainerResize();
    void handleWindowMove();
    void watchWindowChanges();
    void recoverCameraPicture();
    void updateHover(QPointF at);

    // Camera.
    void configureAndStart();
    void sourceDidChange(const std::optional<Source> &previous);
    void startResult(bool success, const QString &id);
    void ensurePreviewUI();
    void restoreVisibility();
    bool canShowCameraPreview() const;
    bool profilePictureInUse() const;
    bool needsAppearanceProcessing() const;
    CameraDisplay *shownDisplay() const;
    void setWaitingForCameraPreview(bool waiting, bool resetFirstFrame);
    void armFirstFrameHandler(const QString &sourceID);
    void finishCameraLoading(const QString &sourceID);

    // Type, shape and appearance.
    void setCameraType(CameraType type);
    void setCameraShape(CameraShape shape);
    CameraType wantedSizeType() const;
    void cameraLayoutDidChange(CameraLayout from, CameraLayout to);
    void cameraSizeDidChange();
    void capturePendingOrigin();

    // Cut-out entry and the no-person placeholder.
    void setCameraConcealed(bool concealed);
    void beginCutoutEnter();
    void resolveCutoutEnter(bool personDetected);
    void cancelCutoutEnter();
    void handlePersonPresence(bool present);
    void paintNoPersonPlaceholder(QPainter &p, const QRectF &frame);

    // Placement.
    CameraGeometry::Surroundings surroundings() const;
    QSizeF containerSize() const;
    QSize previewSize() const;
    // Sets the camera's frame; `glide` moves it there from where it shows now. Answers whether
    // a glide began.
    bool setCameraFrame(const QRectF &frame, bool glide = false);
    void clampFreePlacement();

    // Layers.
    void refreshLayerLayout();
    void updateControlStripImages();
    void applyControlStripState();
    void updateInputRegion();
    void positionEffectsPopover();
    FrameChromeState frameChromeState() const;
    void updateFrameChrome(bool dragging = false);
    void followShownFrame();

    // Transitions.
    void connectTransitions();

    CameraWindowAppearance m_appearance;
    std::shared_ptr<CameraPreview> m_preview;
    std::unique_ptr<CameraBubble> m_window;
    std::unique_ptr<CameraPositioner> m_positioner;
    std::unique_ptr<CameraTransitions> m_transitions;
    QFrame *m_controls = nullptr; // owned by the window
    QPushButton *m_collapseExpandButton = nullptr;
    std::unique_ptr<QWidget> m_popupWindow;
    QPointer<QWidget> m_effectsPanel;
    QTimer *m_spinner = nullptr;

    CameraType m_cameraType = CameraType::small;
    CameraShape m_cameraShape = CameraShape::circle;
    bool m_startInFullscreen = false;
    bool m_isFlipped = false;
    std::optional<Source> m_source;
    double m_alpha = 1.0;
    bool m_windowShown = false;

    // Camera state.
    std::optional<QString> m_readyCameraSourceID;
    std::optional<QString> m_cameraLoadingSourceID;
    bool m_isWaitingForCameraPreview = false;
    bool m_hasReceivedFirstCameraFrame = false;
    bool m_hasPreparedPreviewUI = false;

    // Placement state (what the placement remembers is the positioner's).
    QRectF m_cameraFrame{100, 100, 250, 250};
    bool m_cameraHidden = true;
    std::optional<QPointF> m_start; // window coordinates of a press on the camera
    bool m_isDraggingCamera = false;
    QRectF m_recordBarScreenFrame;
    bool m_allowsPositionUpdates = true;
    bool m_suppressVisibilityRestores = false;
    int m_positionUpdatesApplied = 0;

    // Strip and pointer.
    bool m_isControlBarExpanded = false;
    bool m_isMouseOverCamera = false;
    QRegion m_inputRegion;
    QRegion m_shownRegion;
    bool m_showsTranslucency = false; // a compositing manager runs
    QPointer<QWindow> m_watchedHandle;
    bool m_wasExposed = false;

    // Pop-over.
    bool m_isBackgroundOpen = false;

    // Appearance.
    bool m_lastAppliedCutoutLayout = false;
    bool m_backgroundsAvailable = false;
    bool m_backgroundEffectActive = false; // blur, a background or the cut-out runs

    // Cut-out entry and presence: on entering the cut-out the camera stays concealed until the
    // first person is seen (at most 0.5 s); five reports without a person in a row bring up the
    // placeholder.
    bool m_cameraConcealed = false;
    bool m_isResolvingCutoutEnter = false;
    bool m_cutoutHasDetectedPerson = true;
    int m_consecutiveNoPersonMissFrames = 0;
    int m_cutoutEnterGeneration = 0;
    QTimer *m_cutoutEnterTimeout = nullptr;

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qv::camera
