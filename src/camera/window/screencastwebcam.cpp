/*
 * Runs the floating camera of a screen recording: a transparent window spans the area the camera
 * may move in, and the camera, its control strip and its outline are drawn or laid out inside it.
 * Changes of source, layout or size end in two central steps: configureAndStart brings the capture
 * session in line, and applyPositionUpdate asks the positioner for a place and hands the movement
 * to the transitions. m_cameraFrame holds the goal in container coordinates, whose y grows
 * upwards, while shownCameraFrame gives what is on screen during a glide. After a change of frame,
 * the strip, window shape and outline must be refreshed too. Callbacks that the shared preview may
 * run late check m_alive first.
 */
#include "camera/window/screencastwebcam.h"

#include "camera/capture/cameradisplay.h"
#include "camera/capture/camerapreview.h"
#include "camera/window/camerapositioner.h"
#include "camera/window/cameratransitions.h"
#include "core/log.h"
#include "platform/dispatch/dispatchqueue.h"
#include "platform/foundation/userdefaults.h"
#include "platform/screen/inputshape.h"
#include "platform/screen/screeninfo.h"
#include "ui/imagecatalogue.h"
#include "ui/windownames.h"

#include <QApplication>
#include <QCursor>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

namespace qv::camera {

namespace G = CameraGeometry;

namespace {

// The instance whose capture session counts as the running one. configureAndStart moves it over
// after stopping the previous owner's preview; the stop path and the destructor clear it if it
// still names them.
ScreencastWebcam *g_cameraOwner = nullptr; // main thread only

const QString kDefaultCameraKey = QStringLiteral("defaultCamera");
const QString kDefaultCameraShapeKey = QStringLiteral("defaultCameraStyle");
const QString kFlipKey = QStringLiteral("screencast.flipvideo");
const QString kSnapKey = QStringLiteral("screencast.snaptocorner");
const QString kPopoverTitle = QStringLiteral("com.quorvella.ScreenRecorder.CamBackgroundView");

// Reports without a person in a row before the cut-out shows its placeholder.
constexpr int kRequiredConsecutiveNoPersonFrames = 5;
// The symbols of the control strip, light on its dark ground.
const QColor kStripInk(0xe8, 0xe8, 0xea);
// The shadow: one point below the camera (window coordinates grow downwards), a 1.5-point soft
// edge, black at a quarter opacity.
constexpr QPointF kShadowOffset{0, 1};
// Used in two places that must agree: paint strokes the soft edge up to twice this wide, and
// updateInputRegion widens the window's shape to make room for it.
constexpr double kShadowRadius = 1.5;
constexpr double kShadowOpacity = 0.25;

void log(const QString &line)
{
    Logger::log(line, LogType::Recording);
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The address in hexadecimal tells several instances apart in the log; a null pointer, such as no
// camera owner, reads as nil.
QString identity(const void *object)
{
    return object ? QString::number(reinterpret_cast<quintptr>(object), 16) : QStringLiteral("nil");
}

// These two sizes float freely and follow the stored size setting, unlike the docked and
// fullscreen types.
bool isSmallOrBig(CameraType type)
{
    return type == CameraType::small || type == CameraType::big;
}

// The frames of these types are worked out from the container itself, so a resize of the window
// changes the size of the camera too.
bool isContainerSized(CameraType type)
{
    return type == CameraType::vertical || type == CameraType::fullscreen;
}

// The curves are flattened to a polygon with whole-number corners, so the region can differ from
// the painted outline by about a pixel. Winding fill keeps parts that are covered twice in the
// same direction inside, where odd-even filling would leave holes.
QRegion regionOf(const QPainterPath &path)
{
    return QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill);
}

} // namespace

// The camera's window: transparent, frameless, above other windows and on every desktop; it
// shows what its controller paints and hands it the pointer.
class CameraBubble : public QWidget
{
public:
    // The owner passes itself in while it is still being constructed, so the pointer is stored
    // here and not yet used.
    explicit CameraBubble(ScreencastWebcam *owner)
        : m_owner(owner)
    {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                       | Qt::X11BypassWindowManagerHint | Qt::NoDropShadowWindowHint);
        WindowNames::name(this, QStringLiteral("com.quorvella.ScreenRecorder.Camera"));
        // Gives the window an alpha channel, without which the transparent fill in paintEvent
        // could not let the desktop show through.
        setAttribute(Qt::WA_TranslucentBackground);
        // Showing the camera must not take the keyboard focus away from the application being
        // recorded.
        setAttribute(Qt::WA_ShowWithoutActivating);
        // Without tracking, move events come only while a button is held, and the strip would not
        // react to a pointer passing over the camera.
        setMouseTracking(true);
    }

    // The native window goes, and with it the backing store, a picture of the whole area the
    // camera may move in; showing it again makes both anew.
    void releaseNativeWindow() { destroy(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // Filling with transparent in the normal mode would change nothing. Source mode replaces
        // the pixels and so wipes the previous picture; the normal mode is back before the owner
        // paints.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        m_owner->paint(p);
    }
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            m_owner->mouseDown(event->position());
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        // A held left button makes the move a drag, even when the press was off the camera;
        // mouseDragged then finds no start point and does nothing.
        if (event->buttons() & Qt::LeftButton)
            m_owner->mouseDragged(event->position());
        else
            m_owner->updateHover(event->position());
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            m_owner->mouseUp(event->position());
    }
    void leaveEvent(QEvent *) override
    {
        // A leave event carries no position, so the pointer's real place is looked up. It usually
        // lies outside the window, and updateHover then hides the strip.
        m_owner->updateHover(QPointF(mapFromGlobal(QCursor::pos())));
    }
    // Qt holds back the resize and move events of a hidden widget until it is shown, so the owner
    // may hear of a new geometry only then.
    void resizeEvent(QResizeEvent *) override { m_owner->handleContainerResize(); }
    void moveEvent(QMoveEvent *) override { m_owner->handleWindowMove(); }

private:
    // Not owned: the owner holds this window in a unique_ptr.
    ScreencastWebcam *m_owner;
};

// ---- Construction and load
// -------------------------------------------------------------------------------

ScreencastWebcam::ScreencastWebcam(const CameraWindowAppearance &appearance,
                                   std::shared_ptr<CameraPreview> preview, QObject *parent)
    : QObject(parent)
    , m_appearance(appearance)
    , m_preview(preview ? std::move(preview) : CameraPreview::create())
    , m_window(std::make_unique<CameraBubble>(this))
    , m_positioner(std::make_unique<CameraPositioner>())
    , m_transitions(std::make_unique<CameraTransitions>())
{
    // The order below matters: the strip's buttons must exist before the first setCameraType,
    // because that restyles them through updateControlStripImages, which uses the small and big
    // buttons without a null check.
    auto &defaults = qv::UserDefaults::standard();

    // The strip: hidden until the pointer is over the camera.
    m_controls = new QFrame(m_window.get());
    // The style sheet below finds the frame by this name; renamed in one place only, the strip
    // would lose its background and border.
    m_controls->setObjectName(QStringLiteral("cameraControls"));
    // Light symbols on the dark strip; the chosen size, dock side or effects stand out by the
    // lighter box behind them.
    m_controls->setStyleSheet(QStringLiteral(
        "#cameraControls { background: #2b2b2e; border: 1px solid rgba(255,255,255,20);"
        " border-radius: 6px; }"
        "QPushButton { border: none; border-radius: 4px; padding: 3px; }"
        "QPushButton:hover { background: rgba(255,255,255,28); }"
        "QPushButton[active=\"true\"] { background: rgba(255,255,255,56); }"));
    auto *row = new QHBoxLayout(m_controls);
    row->setSpacing(4);
    // The object name is the key by which stripButton finds a button again. The action is a member
    // function pointer, called on this object when the button is clicked.
    const auto addButton
        = [this, row](const QString &name, const QString &image, const QString &tip, int tag,
                      void (ScreencastWebcam::*action)()) {
              auto *button = new QPushButton(m_controls);
              button->setObjectName(name);
              button->setFocusPolicy(Qt::NoFocus);
              button->setCursor(Qt::PointingHandCursor);
              button->setIcon(qv::images::icon(image, kStripInk));
              button->setIconSize(QSize(16, 16));
              button->setFixedSize(24, 24);
              button->setToolTip(tip);
              button->setAccessibleName(tip);
              if (tag > 0)
                  button->setProperty("tag", tag);
              connect(button, &QPushButton::clicked, this, [this, action] { (this->*action)(); });
              row->addWidget(button);
              return button;
          };
    // Kept in a member because applyControlStripState shows this button exactly when the others
    // are hidden.
    m_collapseExpandButton
        = addButton(QStringLiteral("more"), QStringLiteral("camera-bar-more"),
                    QStringLiteral("More"), 0, &ScreencastWebcam::collapseExpand);
    addButton(QStringLiteral("close"), QStringLiteral("camera-bar-close"), QStringLiteral("Close"),
              1, &ScreencastWebcam::closeCamera);
    addButton(QStringLiteral("small"), QStringLiteral("camera-bar-circle-small"),
              QStringLiteral("Small"), 2, &ScreencastWebcam::primaryControl);
    addButton(QStringLiteral("big"), QStringLiteral("camera-bar-circle-large"),
              QStringLiteral("Large"), 3, &ScreencastWebcam::secondaryControl);
    addButton(QStringLiteral("fullscreen"), QStringLiteral("camera-bar-fullscreen"),
              QStringLiteral("Full Screen"), 5, &ScreencastWebcam::toggleFullscreen);
    addButton(QStringLiteral("effects"), QStringLiteral("camera-bar-effects"),
              QStringLiteral("Effects"), 0, &ScreencastWebcam::effectsPressed);
    m_controls->hide();

    m_spinner = new QTimer(this);
    // One repaint every 40 ms, or 25 a second, turns the loading arc. Whether this timer runs is
    // also the record of whether the indicator shows: paint and isLoadingIndicatorShown ask it.
    m_spinner->setInterval(40);
    connect(m_spinner, &QTimer::timeout, m_window.get(), [this] { m_window->update(); });

    // Mirror: on unless the user turned it off.
    if (!defaults.contains(kFlipKey))
        defaults.setBool(kFlipKey, true);
    const QVariant flip = defaults.object(kFlipKey);
    // A stored value of another type than bool is not converted but counts as mirrored, like a
    // missing one.
    m_isFlipped = flip.typeId() == QMetaType::Bool ? flip.toBool() : true;
    m_appearance.flip = m_isFlipped;

    const CameraShape shape
        = cameraShapeFromRaw(static_cast<int>(defaults.integerForKey(kDefaultCameraShapeKey)));
    connectTransitions();
    // A container that was still taking its size is looked at again.
    m_positioner->recheck = [this](PositionUpdateReason reason) {
        // Dropping the memory of the last update comes first, since beginUpdate can turn a request
        // down and this one may look just like the one before.
        if (m_source && m_allowsPositionUpdates) {
            m_positioner->forgetLastUpdate();
            applyPositionUpdate({false, false, false, reason, {}});
        }
    };
    // Set directly rather than through applyLayoutToCameraType, which would also place the camera
    // with an animation and call didChangeCamera.
    setCameraType(m_startInFullscreen ? CameraType::fullscreen : wantedSizeType());
    setCameraShape(shape);
    m_appearance.isFullscreenPresentation = m_cameraType == CameraType::fullscreen;
    applyControlStripState();
    updateControlStripImages();
    // In these braces the first flag asks for animation and the second marks the initial
    // placement; then come the record bar preference, the reason and a completion.
    applyPositionUpdate({true, true, false, PositionUpdateReason::automatic, {}});
    // The stored touch-up and lighting show in the processed picture from the first frame on.
    if (m_appearance.touchUpEnabled)
        applyTouchUp(true, m_appearance.touchUpLevel);
    if (m_appearance.autoLightingEnabled)
        applyAutoLighting(true);

    // The cut-out layout's entry waits at most this long for a person before showing the camera.
    m_cutoutEnterTimeout = new QTimer(this);
    m_cutoutEnterTimeout->setSingleShot(true);
    m_cutoutEnterTimeout->setInterval(500);
    connect(m_cutoutEnterTimeout, &QTimer::timeout, this, [this] { resolveCutoutEnter(false); });
    // The preview is shared and may outlive this object. The handler therefore holds a weak
    // pointer to m_alive beside the raw this, and does nothing once that has expired.
    m_preview->cutoutPersonPresenceHandler
        = [this, alive = std::weak_ptr<bool>(m_alive)](bool present) {
              if (alive.lock())
                  handlePersonPresence(present);
          };

    // The effects pop-over: built once, shown and closed again and again.
    m_popupWindow = std::make_unique<QWidget>();
    m_popupWindow->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
                                  | Qt::X11BypassWindowManagerHint);
    WindowNames::name(m_popupWindow.get(), kPopoverTitle);
    // Only a starting geometry: positionEffectsPopover works out size and place anew whenever the
    // pop-over opens.
    m_popupWindow->setGeometry(400, 400, 200, 100);
    new QVBoxLayout(m_popupWindow.get());
    m_popupWindow->layout()->setContentsMargins(0, 0, 0, 0);

    const std::weak_ptr<bool> alive = m_alive;
    // Both displays report their frames, but just the one being shown causes a repaint. Otherwise
    // the window would be painted for frames nobody sees while effects are on.
    for (CameraDisplay *display : {m_preview->previewLayer(), m_preview->displayLayer()})
        connect(display, &CameraDisplay::frameShown, m_window.get(), [this, display] {
            if (display == shownDisplay())
                m_window->update();
        });
    // The size of the camera picture goes into the placement request, so a camera placed before
    // the size was known is looked at again when it changes.
    m_preview->resized = [this, alive] {
        if (alive.lock())
            applyPositionUpdate({});
    };
}

// The preview is stopped only if this object still owns the camera, as another instance may have
// taken over since. The resized callback is cleared because the shared preview can live on.
ScreencastWebcam::~ScreencastWebcam()
{
    // Running transitions end while the window they repaint still exists; the outline and an
    // update waiting for its glide go with the window.
    frameChromeUpdate = nullptr;
    m_transitions->dropGlideCompletion();
    m_transitions->finish();
    m_transitions->stopLoadingFade();
    if (g_cameraOwner == this) {
        g_cameraOwner = nullptr;
        m_preview->stop(true);
    }
    m_preview->resized = nullptr;
    if (m_popupWindow)
        m_popupWindow->close();
}

ScreencastWebcam *ScreencastWebcam::cameraOwner()
{
    return g_cameraOwner;
}

QWidget *ScreencastWebcam::window() const
{
    return m_window.get();
}

// Returns null for a name that no button of the strip carries.
QPushButton *ScreencastWebcam::stripButton(const QString &name) const
{
    return m_controls->findChild<QPushButton *>(name);
}

// ---- Host
// --------------------------------------------------------------------------------------------

void ScreencastWebcam::setFrame(const QRect &screenFrame)
{
    // This moves the area in which the camera lives, not the camera itself. The window's resize
    // and move events then reach the positioner through handleContainerResize and
    // handleWindowMove.
    if (m_window->geometry() != screenFrame)
        m_window->setGeometry(screenFrame);
}

QRect ScreencastWebcam::frame() const
{
    return m_window->geometry();
}

// At zero the camera also drops out of the input region, so clicks pass through where it was.
// restoreVisibility brings the value back to 1.
void ScreencastWebcam::setAlpha(double alpha)
{
    m_alpha = alpha;
    // Without a compositing manager a window's opacity shows nothing: a transparent camera is
    // left out of the window's shape instead.
    m_window->setWindowOpacity(alpha);
    updateInputRegion();
    updateFrameChrome();
    m_window->update();
}

void ScreencastWebcam::orderFront()
{
    m_windowShown = true;
    // Asked once per showing: whether the shadow's translucent edge can be shown at all.
    m_showsTranslucency = qv::compositorRunning();
    // Forgetting the last shape keeps updateInputRegion from taking its early return when there is
    // something to show, so the new native window gets its mask.
    m_shownRegion = QRegion();
    // The native window must exist before it is shown: watchWindowChanges needs its handle to
    // catch the first exposure, and the shape is to be in place by then.
    m_window->createWinId();
    watchWindowChanges();
    updateInputRegion();
    m_window->show();
    m_window->raise();
    // The native window is shown now: it takes the pointer only where the camera and strip are.
    qv::setInputShape(m_window->windowHandle(), m_inputRegion);
}

// Runs at each showing, because orderOut destroys the native window and a new one has a new
// handle. For a known handle it returns early, so the filter and the connection are not set up
// twice.
void ScreencastWebcam::watchWindowChanges()
{
    QWindow *handle = m_window->windowHandle();
    if (!handle || handle == m_watchedHandle)
        return;
    m_watchedHandle = handle;
    // A window that comes back into view or moves to another screen has its camera picture put
    // back in place.
    handle->installEventFilter(this);
    connect(handle, &QWindow::screenChanged, this, [this] { recoverCameraPicture(); });
}

bool ScreencastWebcam::eventFilter(QObject *watched, QEvent *event)
{
    // Only a window that comes into view counts: a new shape exposes parts of a window that was
    // in view all along.
    if (event->type() == QEvent::Expose && watched == m_watchedHandle) {
        const bool exposed = m_watchedHandle->isExposed();
        if (exposed && !m_wasExposed)
            recoverCameraPicture();
        // Remembering the state turns repeated expose events into a single step from covered to
        // visible; only that step asks for recovery.
        m_wasExposed = exposed;
    }
    return QObject::eventFilter(watched, event);
}

void ScreencastWebcam::recoverCameraPicture()
{
    if (m_source && !m_cameraHidden)
        m_preview->scheduleRecovery();
}

// Takes the window away but leaves the capture session alone: the camera keeps running until the
// source goes or a profile picture takes its place.
void ScreencastWebcam::orderOut()
{
    m_windowShown = false;
    m_window->hide();
    // The strip goes with the window: shown again, the window shows it only under the pointer.
    m_controls->hide();
    updateInputRegion();
    // Hidden, the window would keep its backing store from the first take on: a picture as large
    // as the recording area (32 MiB at 4K). orderFront makes a new native window.
    m_window->releaseNativeWindow();
    // The next native window starts unexposed, so its first exposure must count as coming into
    // view.
    m_wasExposed = false;
}

bool ScreencastWebcam::isVisible() const
{
    return m_window->isVisible();
}

// Uses the goal frame, not the shown one: during a glide this is where the camera will land, and
// the effects pop-over is placed beside that spot.
QRectF ScreencastWebcam::cameraScreenRect() const
{
    return G::toWidget(m_cameraFrame, containerSize().height())
        .translated(m_window->geometry().topLeft());
}

// Turning the flag off undoes only a fullscreen start asked for here before. If the flag was
// already off, a fullscreen camera the user chose from the strip stays as it is.
void ScreencastWebcam::setStartInFullscreen(bool fullscreen)
{
    const bool was = m_startInFullscreen;
    m_startInFullscreen = fullscreen;
    if (fullscreen && m_cameraType != CameraType::fullscreen) {
        m_appearance.isFullscreenPresentation = true;
        setCameraType(CameraType::fullscreen);
        applyPositionUpdate({});
    } else if (!fullscreen && was && m_cameraType == CameraType::fullscreen) {
        // The camera recording before this one put the camera over the whole screen: a recording
        // of the screen starts it at its own size again.
        m_appearance.isFullscreenPresentation = false;
        setCameraType(wantedSizeType());
        applyPositionUpdate({});
    }
}

// Switching updates off does not stop the camera. configureAndStart still runs and, with a source
// and no profile picture, keeps the session warm behind a hidden preview, so switching on again is
// quick.
void ScreencastWebcam::setPositionUpdatesEnabled(bool enabled, bool restore)
{
    const bool old = m_allowsPositionUpdates;
    log(QStringLiteral("WebcamCapture[") + identity(this)
        + QStringLiteral("]: setPositionUpdatesEnabled ") + boolText(old) + QStringLiteral(" -> ")
        + boolText(enabled) + QStringLiteral(", restore=") + boolText(restore)
        + QStringLiteral(", source=") + (m_source ? m_source->id : QStringLiteral("nil")));
    m_allowsPositionUpdates = enabled;
    if (!old && enabled) {
        // While updates were off the container may have changed, so nothing remembered from before
        // may stand in the way of the next placement.
        m_positioner->forgetLastUpdate();
        m_positioner->forgetSizeChange();
    }
    configureAndStart();
    if (enabled && restore) {
        // With updates on all along and the camera ready, making it visible is enough. In the
        // other cases the displays must be attached and the camera placed as well.
        if (old && m_readyCameraSourceID)
            restoreVisibility();
        else
            ensurePreviewUI();
    }
}

void ScreencastWebcam::setSource(const std::optional<Source> &source)
{
    const std::optional<Source> previous = m_source;
    // Stored before sourceDidChange runs, since the steps called from there read m_source; the
    // previous source is passed along for comparing the ids.
    m_source = source;
    sourceDidChange(previous);
}

void ScreencastWebcam::snapSettingChanged()
{
    m_appearance.snapToCorner = qv::UserDefaults::standard().boolForKey(kSnapKey);
    applyPositionUpdate({true, false, false, PositionUpdateReason::snapSettingChanged, {}});
}

void ScreencastWebcam::updateMouseOverCamera()
{
    if (!m_window->isVisible())
        return;
    const QPointF at = m_window->mapFromGlobal(QCursor::pos());
    updateHover(at);
}

// ---- Camera
// ------------------------------------------------------------------------------------------

bool ScreencastWebcam::profilePictureInUse() const
{
    // Both the setting and a real image are needed. While this holds the camera is not wanted, and
    // configureAndStart stops it.
    return m_appearance.showProfilePicture && !m_appearance.profilePicture.isNull();
}

// While one of the three is on, the processed display is wanted and the preview's video output
// must stay attached; the code that turns an effect off asks here before detaching it.
bool ScreencastWebcam::needsAppearanceProcessing() const
{
    return m_appearance.touchUpEnabled || m_appearance.autoLightingEnabled
        || m_backgroundEffectActive;
}

CameraDisplay *ScreencastWebcam::shownDisplay() const
{
    // The processed display takes over once it has a frame to show, so no frame goes missing.
    CameraDisplay *processed = m_preview->displayLayer();
    if (needsAppearanceProcessing() && processed->framesShown() > 0)
        return processed;
    return m_preview->previewLayer();
}

// Stricter than the test for running the camera in configureAndStart, which ignores the update and
// suppress flags: a camera may run without being allowed to show.
bool ScreencastWebcam::canShowCameraPreview() const
{
    return m_source && m_allowsPositionUpdates && !m_suppressVisibilityRestores
        && !profilePictureInUse();
}

// Brings the session in line with the source and the profile picture: it starts, leaves alone or
// stops the camera. Two ids carry the progress: the loading id is set when a start is asked for,
// the ready id when it succeeds. Because a matching id ends the call early, it can be called again
// after any change of state.
void ScreencastWebcam::configureAndStart()
{
    const bool shouldRun = m_source && !profilePictureInUse();
    const QString id = identity(this);
    log(QStringLiteral("WebcamCapture[") + id + QStringLiteral("]: sync shouldRun=")
        + boolText(shouldRun) + QStringLiteral(" source=")
        + (m_source ? m_source->id : QStringLiteral("nil")) + QStringLiteral(" pos=")
        + boolText(m_allowsPositionUpdates) + QStringLiteral(" warm=true suppress=")
        + boolText(m_suppressVisibilityRestores) + QStringLiteral(" ready=")
        + m_readyCameraSourceID.value_or(QStringLiteral("nil")) + QStringLiteral(" loading=")
        + m_cameraLoadingSourceID.value_or(QStringLiteral("nil")) + QStringLiteral(" waiting=")
        + boolText(m_isWaitingForCameraPreview) + QStringLiteral(" owner=")
        + identity(g_cameraOwner));
    if (shouldRun) {
        const QString sourceID = m_source->id;
        // Another instance's session is stopped before this one is configured, so the two do not
        // compete for the camera.
        if (g_cameraOwner != this) {
            log(QStringLiteral("WebcamCapture[") + id + QStringLiteral("]: taking ownership from ")
                + identity(g_cameraOwner) + QStringLiteral(" \u2014 stopping previous session"));
            if (g_cameraOwner)
                g_cameraOwner->m_preview->stop(true);
            g_cameraOwner = this;
        }
        const bool canShowUI = m_allowsPositionUpdates && !m_suppressVisibilityRestores;
        // This test must come before the one for loading. The loading id stays set after a
        // successful start, so a ready source matches both, and only this branch brings up the
        // preview.
        if (m_readyCameraSourceID == sourceID) {
            log(QStringLiteral("WebcamCapture[") + id
                + QStringLiteral("]: skip start \u2014 already ready for ") + sourceID
                + QStringLiteral(", canShowUI=") + boolText(canShowUI));
            if (canShowUI)
                ensurePreviewUI();
            return;
        }
        // The start under way needs no second one. When it ends, startResult reads the flags as
        // they are then and decides whether the preview shows.
        if (m_cameraLoadingSourceID == sourceID) {
            log(QStringLiteral("WebcamCapture[") + id
                + QStringLiteral("]: skip start \u2014 already loading ") + sourceID
                + QStringLiteral(", canShowUI=") + boolText(canShowUI));
            return;
        }
        bool warmUp = false;
        m_cameraLoadingSourceID = sourceID;
        if (canShowUI) {
            // armFirstFrameHandler returns at once unless the loading id is set and the wait has
            // begun, so it has to come last of the three.
            setWaitingForCameraPreview(true, true);
            armFirstFrameHandler(sourceID);
        } else {
            // The camera runs behind a hidden window; the first frame is only noted.
            m_hasReceivedFirstCameraFrame = false;
            m_hasPreparedPreviewUI = false;
            setWaitingForCameraPreview(false, false);
            const std::weak_ptr<bool> alive = m_alive;
            m_preview->setFirstVideoFrameReadyHandler([this, alive, sourceID] {
                if (alive.lock() && m_source && m_source->id == sourceID) {
                    m_hasReceivedFirstCameraFrame = true;
                    m_hasPreparedPreviewUI = true;
                }
            });
            m_preview->attachVideoOutput();
            warmUp = true;
        }
        // The stored touch-up and lighting run from the first frame on.
        if (m_appearance.touchUpEnabled)
            m_preview->setTouchUp(true, m_appearance.touchUpLevel);
        if (m_appearance.autoLightingEnabled)
            m_preview->setAutoLighting(true);
        if (needsAppearanceProcessing())
            m_preview->attachVideoOutput();
        log(QStringLiteral("WebcamCapture[") + id + QStringLiteral("]: configureAndStart id=")
            + sourceID + QStringLiteral(" warmUp=") + boolText(warmUp));
        const std::weak_ptr<bool> alive = m_alive;
        // Whichever thread the result comes on, it is handled on the main queue, since startResult
        // touches widgets. The alive check is made there too, after the hop, when the object may
        // be gone.
        m_preview->configureAndStart(sourceID, 0, [this, alive, sourceID](bool success) {
            qv::DispatchQueue::main().async([this, alive, sourceID, success] {
                if (alive.lock())
                    startResult(success, sourceID);
            });
        });
        return;
    }
    // Both are read before the ids are cleared below, as they decide whether there is anything to
    // stop.
    const bool owned = g_cameraOwner == this;
    const bool hadSession = m_readyCameraSourceID || m_cameraLoadingSourceID;
    log(QStringLiteral("WebcamCapture[") + id + QStringLiteral("]: sync stop path owned=")
        + boolText(owned) + QStringLiteral(" hadSession=") + boolText(hadSession)
        + QStringLiteral(" source=") + (m_source ? m_source->id : QStringLiteral("nil"))
        + QStringLiteral(" pos=") + boolText(m_allowsPositionUpdates));
    setWaitingForCameraPreview(false, false);
    m_readyCameraSourceID.reset();
    m_cameraLoadingSourceID.reset();
    // An instance that neither owns the camera nor had a session returns here, so it does not stop
    // a preview that others may share.
    if (owned)
        g_cameraOwner = nullptr;
    else if (!hadSession)
        return;
    log(QStringLiteral("WebcamCapture[") + id
        + QStringLiteral("]: stopping/releasing device owned=") + boolText(owned)
        + QStringLiteral(" hadSession=") + boolText(hadSession));
    m_preview->stop(true);
}

// Handles the end of a start on the main thread. A success shows the preview if that is allowed
// now, not if it was allowed when the start was asked for.
void ScreencastWebcam::startResult(bool success, const QString &sourceID)
{
    log(QStringLiteral("WebcamCapture[") + identity(this)
        + QStringLiteral("]: configureAndStart finished success=") + boolText(success)
        + QStringLiteral(" id=") + sourceID + QStringLiteral(" pos=")
        + boolText(m_allowsPositionUpdates) + QStringLiteral(" suppress=")
        + boolText(m_suppressVisibilityRestores));
    if (success) {
        // The loading id is left set on purpose of the steps that follow: armFirstFrameHandler and
        // finishCameraLoading both compare against it while the first frame is awaited.
        m_readyCameraSourceID = sourceID;
        if (m_allowsPositionUpdates && !m_suppressVisibilityRestores) {
            ensurePreviewUI();
        } else {
            setWaitingForCameraPreview(false, false);
            if (m_source && !profilePictureInUse())
                syncCameraTypeWithSize();
        }
        return;
    }
    setWaitingForCameraPreview(false, false);
    // A late failure of a camera that has been replaced leaves the newer loading id alone, and
    // below it is not reported either. With the id cleared, a later configureAndStart can try
    // again.
    if (m_cameraLoadingSourceID == sourceID)
        m_cameraLoadingSourceID.reset();
    if (cameraFailedToStart && m_source && m_source->id == sourceID)
        cameraFailedToStart(*m_source);
}

// Does nothing unless a start is waiting for exactly this source and no frame has come yet.
// Callers can therefore arm it after every step that may have disturbed the handler.
void ScreencastWebcam::armFirstFrameHandler(const QString &sourceID)
{
    if (!m_isWaitingForCameraPreview || m_cameraLoadingSourceID != sourceID
        || m_hasReceivedFirstCameraFrame)
        return;
    const std::weak_ptr<bool> alive = m_alive;
    m_preview->setFirstVideoFrameReadyHandler([this, alive, sourceID] {
        if (!alive.lock() || !m_source || m_source->id != sourceID)
            return;
        m_hasReceivedFirstCameraFrame = true;
        m_hasPreparedPreviewUI = true;
        // The loading indicator stays a moment so the first frame is seen under it.
        qv::DispatchQueue::main().asyncAfter(0.18, [this, alive, sourceID] {
            // The source may have changed during the 0.18 seconds, so the id is compared again
            // before the indicator goes.
            if (alive.lock() && m_cameraLoadingSourceID == sourceID)
                finishCameraLoading(sourceID);
        });
    });
    // Attached after the handler is set, so that a frame arriving at once finds it.
    m_preview->attachVideoOutput();
}

// The central switch for the wait and its indicator. Resetting the first-frame flags is separate,
// because ending a wait must not forget that a frame has come.
void ScreencastWebcam::setWaitingForCameraPreview(bool waiting, bool resetFirstFrame)
{
    if (resetFirstFrame) {
        m_hasReceivedFirstCameraFrame = false;
        m_hasPreparedPreviewUI = false;
    }
    m_isWaitingForCameraPreview = waiting;
    // A new wait (or an end without the fade) takes the indicator back from a running fade.
    m_transitions->resetLoadingFade();
    // The cut-out gets no indicator: its outline is the whole rectangle, and the indicator's black
    // backdrop would fill all of it.
    const bool spin = waiting && m_source && m_allowsPositionUpdates
        && m_appearance.layout != CameraLayout::cutout && !profilePictureInUse();
    if (spin && !m_spinner->isActive())
        m_spinner->start();
    else if (!spin)
        m_spinner->stop();
    m_window->update();
}

// Ends the wait once the first frame has been seen. The timer keeps running through the fade so
// the arc goes on turning; the loadingFaded callback stops it, provided no new wait has begun.
void ScreencastWebcam::finishCameraLoading(const QString &sourceID)
{
    if (!m_isWaitingForCameraPreview || m_cameraLoadingSourceID != sourceID)
        return;
    m_isWaitingForCameraPreview = false;
    if (!m_spinner->isActive())
        return;
    // The indicator fades out over the first frame; a newer wait stops the fade (above).
    m_transitions->startLoadingFade();
}

// Makes the running camera visible: it matches the type to the chosen size, attaches the displays,
// shows the camera, arms the first-frame handler and then places it. The type comes first because
// the placement depends on it.
void ScreencastWebcam::ensurePreviewUI()
{
    if (!m_source || !m_allowsPositionUpdates || profilePictureInUse())
        return;
    const bool typeChanged = syncCameraTypeWithSize();
    m_preview->previewLayer()->setAttached(true);
    if (needsAppearanceProcessing())
        m_preview->displayLayer()->setAttached(true);
    restoreVisibility();
    m_hasPreparedPreviewUI = true;
    armFirstFrameHandler(m_source->id);
    // A new type, or a camera hidden for want of room, needs a placement worked out afresh rather
    // than measured against the last one.
    if (typeChanged || m_positioner->isHiddenDueToSmallContainer())
        m_positioner->forgetLastUpdate();
    applyPositionUpdate({});
}

void ScreencastWebcam::restoreVisibility()
{
    if (!m_allowsPositionUpdates || !m_source || m_suppressVisibilityRestores)
        return;
    // Taken before the alpha and the hidden flag change below, since the transition must know
    // whether the camera was out of sight until now.
    const bool wasConcealed = m_cameraHidden || m_alpha <= 0;
    if (m_alpha < 1.0)
        setAlpha(1.0);
    // A camera that does not fit its container stays hidden even with its alpha restored;
    // applyPositionUpdate shows it again once it fits.
    if (m_positioner->isHiddenDueToSmallContainer())
        return;
    m_cameraHidden = false;
    m_transitions->revealIfConcealed(wasConcealed);
    updateInputRegion();
    updateFrameChrome();
    m_window->update();
    Q_EMIT cameraChanged();
}

// Three cases: the same id only syncs the session, a new id starts over, and no source takes the
// camera down. The id decides, not the rest of the source.
void ScreencastWebcam::sourceDidChange(const std::optional<Source> &previous)
{
    const QString id = identity(this);
    if (m_source && previous && m_source->id == previous->id) {
        log(QStringLiteral("WebcamCapture[") + id + QStringLiteral("]: source unchanged ")
            + m_source->id + QStringLiteral(" \u2014 resync only"));
        configureAndStart();
        return;
    }
    if (m_source) {
        log(QStringLiteral("WebcamCapture[") + id + QStringLiteral("]: source ")
            + (previous ? previous->id : QStringLiteral("nil")) + QStringLiteral(" -> ")
            + m_source->id + QStringLiteral(" (clears ready/loading)"));
        // Without this, going from camera A to B and quickly back to A would find A still marked
        // ready and skip the start, although B had been started in between.
        m_readyCameraSourceID.reset();
        m_cameraLoadingSourceID.reset();
        log(QStringLiteral("Camera changed source: ") + m_source->id);
        if (didChangeCamera)
            didChangeCamera(m_cameraType);
        configureAndStart();
        if (m_allowsPositionUpdates && !m_suppressVisibilityRestores) {
            syncCameraTypeWithSize();
            applyPositionUpdate({true, false, false, PositionUpdateReason::automatic, {}});
            restoreVisibility();
        } else {
            const std::weak_ptr<bool> alive = m_alive;
            // Without permission to show, only the type is matched, on a later pass of the main
            // queue. By then the source may be gone, so it is checked again.
            qv::DispatchQueue::main().async([this, alive] {
                if (alive.lock() && m_source && !profilePictureInUse())
                    syncCameraTypeWithSize();
            });
        }
        return;
    }
    log(QStringLiteral("WebcamCapture[") + id + QStringLiteral("]: source ")
        + (previous ? previous->id : QStringLiteral("nil")) + QStringLiteral(" -> nil"));
    log(QStringLiteral("Camera changed source: nil"));
    // With both ids cleared, the stop path finds no session, so the preview is stopped there only
    // if this object owns the camera.
    m_readyCameraSourceID.reset();
    m_cameraLoadingSourceID.reset();
    configureAndStart();
    closeEffectsPopover();
    // Set before the region and outline are updated below, as both read it: the window's shape
    // then no longer includes the camera.
    m_cameraHidden = true;
    m_transitions->finish();
    m_preview->previewLayer()->setAttached(false);
    m_preview->displayLayer()->setAttached(false);
    setWaitingForCameraPreview(false, false);
    m_positioner->forgetLastUpdate();
    m_positioner->forgetSizeChange();
    updateInputRegion();
    updateFrameChrome();
    m_window->update();
    Q_EMIT cameraChanged();
}

// ---- Appearance
// --------------------------------------------------------------------------------------

void ScreencastWebcam::setStageDockSide(int raw)
{
    // 0 docks left and 1 docks right. In other layouts the value is just kept until the stage is
    // chosen. writeStageDockSide is not called here; the strip's buttons and the end of a drag do
    // that themselves.
    m_appearance.stageDockSideRaw = raw;
    updateControlStripImages();
    if (m_appearance.layout == CameraLayout::stage)
        applyLayoutToCameraType();
}

// Keeps both copies equal: paint and the cut-out hit test read m_isFlipped. The setting is not
// written to the user defaults here.
void ScreencastWebcam::setFlipped(bool flipped)
{
    m_appearance.flip = flipped;
    m_isFlipped = flipped;
    m_window->update();
}

void ScreencastWebcam::setSnapToCorner(bool snap)
{
    if (m_appearance.snapToCorner == snap)
        return;
    m_appearance.snapToCorner = snap;
    applyPositionUpdate({true, false, false, PositionUpdateReason::snapSettingChanged, {}});
}

void ScreencastWebcam::setCameraLayout(int raw)
{
    const auto layout = cameraLayoutFromRaw(raw);
    if (!layout || *layout == m_appearance.layout)
        return;
    const CameraLayout from = m_appearance.layout;
    // Stored before cameraLayoutDidChange, since everything called from there reads the layout
    // from m_appearance; the old one is passed along for telling which way the change goes.
    m_appearance.layout = *layout;
    cameraLayoutDidChange(from, *layout);
}

void ScreencastWebcam::setCameraSize(int raw)
{
    // 2 is small and 3 is large; other numbers are ignored, and so is the size already chosen.
    if ((raw != 2 && raw != 3) || raw == m_appearance.sizeRaw)
        return;
    m_appearance.sizeRaw = raw;
    cameraSizeDidChange();
}

void ScreencastWebcam::setFrameChrome(bool showFrame, bool enableGlow, uint32_t colorHex,
                                      bool isRainbow)
{
    m_appearance.showFrame = showFrame;
    m_appearance.enableGlow = enableGlow;
    m_appearance.frameColorHex = colorHex;
    m_appearance.frameIsRainbow = isRainbow;
    // In the cut-out the outline is drawn around the person in the picture itself.
    CutoutFrameSettings settings;
    // The settings go to the preview in every layout. Outside the cut-out they carry a false here,
    // which turns off an outline left in the picture by the cut-out.
    settings.showFrame = m_appearance.layout == CameraLayout::cutout && showFrame;
    settings.colorHex = colorHex;
    settings.isRainbow = isRainbow;
    settings.enableGlow = enableGlow;
    settings.displaySize = m_cameraFrame.size();
    m_preview->setCutoutFrameSettings(settings);
    updateFrameChrome();
    m_window->update();
}

// The flag is stored before anything else, because needsAppearanceProcessing must already see the
// new state when the effect is switched off below.
void ScreencastWebcam::applyTouchUp(bool enabled, double level)
{
    m_appearance.touchUpEnabled = enabled;
    m_appearance.touchUpLevel = level;
    if (enabled) {
        m_preview->attachVideoOutput();
        m_preview->displayLayer()->setAttached(true);
        m_preview->setTouchUp(true, level);
    } else {
        m_preview->setTouchUp(false, level);
        // The video output is shared by the effects. With lighting or a background still on it
        // stays attached.
        if (!needsAppearanceProcessing())
            m_preview->detachVideoOutputIfUnneeded();
    }
    m_window->update();
}

// Works in the same order as applyTouchUp: store the flag, then switch the effect, then let go of
// the output if nothing else needs it.
void ScreencastWebcam::applyAutoLighting(bool enabled)
{
    m_appearance.autoLightingEnabled = enabled;
    if (enabled) {
        m_preview->attachVideoOutput();
        m_preview->displayLayer()->setAttached(true);
        m_preview->setAutoLighting(true);
    } else {
        m_preview->setAutoLighting(false);
        if (!needsAppearanceProcessing())
            m_preview->detachVideoOutputIfUnneeded();
    }
    m_window->update();
}

void ScreencastWebcam::setProfilePicture(bool show, const QImage &picture)
{
    m_appearance.showProfilePicture = show;
    m_appearance.profilePicture = picture;
    // Stops the camera when a picture takes over and starts it when the picture goes. Only after
    // that is it worth asking whether the preview can show.
    configureAndStart();
    if (canShowCameraPreview())
        ensurePreviewUI();
    m_window->update();
}

CameraType ScreencastWebcam::wantedSizeType() const
{
    return m_appearance.sizeRaw == 3 ? CameraType::big : CameraType::small;
}

// Changes the type and the strip but does not place the camera; callers follow up with
// applyPositionUpdate where the frame must change. Only small and big are written to the defaults,
// so a docked or fullscreen camera leaves the stored size untouched.
void ScreencastWebcam::setCameraType(CameraType type)
{
    m_cameraType = type;
    if (isSmallOrBig(type))
        qv::UserDefaults::standard().setInteger(kDefaultCameraKey, static_cast<int>(type));
    updateControlStripImages();
}

void ScreencastWebcam::setCameraShape(CameraShape shape)
{
    m_cameraShape = shape;
    qv::UserDefaults::standard().setInteger(kDefaultCameraShapeKey, static_cast<int>(shape));
    updateControlStripImages();
}

// Remembers where the camera stood before a change of layout or size; the placement request
// carries it along until releaseOrigin. An origin already held, as by sizeHandler, is kept.
void ScreencastWebcam::capturePendingOrigin()
{
    m_positioner->holdOriginIfNone(m_cameraFrame.topLeft());
}

// Holds the origin around the whole change. For the cut-out, the entry conceals the camera before
// the shape and frame change, so the switch is not seen, and the background effects come last
// because they may place the camera again.
void ScreencastWebcam::cameraLayoutDidChange(CameraLayout from, CameraLayout to)
{
    capturePendingOrigin();
    if (from == CameraLayout::cutout || to == CameraLayout::cutout) {
        if (m_backgroundsAvailable) {
            if (to == CameraLayout::cutout)
                beginCutoutEnter();
            else
                cancelCutoutEnter();
        }
        // The camera's shape follows the new layout too: leaving the cut-out for the circle
        // must not keep the cut-out's outline.
        applyLayoutToCameraType();
        applyBackgroundProperties();
    } else {
        applyLayoutToCameraType();
    }
    m_positioner->releaseOrigin();
    m_window->update();
}

void ScreencastWebcam::setBackgroundsAvailable(bool available)
{
    m_backgroundsAvailable = available;
}

// Sets up the one background effect that fits the layout and the user's choice. It clears the old
// effect first and then switches on what is wanted, so effects do not pile up.
void ScreencastWebcam::applyBackgroundProperties()
{
    const bool isCutout = m_appearance.layout == CameraLayout::cutout;
    m_preview->clearBackground();
    m_backgroundEffectActive = false;
    if (!m_backgroundsAvailable) {
        // Nobody can be told from the background here: the camera shows its plain picture (the
        // cut-out in its rectangle).
        log(QStringLiteral("Background effects unavailable: setting default"));
    } else {
        const BackgroundChoice choice = backgroundChoice ? backgroundChoice() : BackgroundChoice{};
        // The first match wins: the cut-out layout beats the user's choice, and blur beats an
        // image or colour. A choice with both blur and an image gives blur.
        if (isCutout) {
            m_preview->setCutout(true);
            m_backgroundEffectActive = true;
        } else if (choice.blur) {
            m_preview->setBlur(true);
            m_backgroundEffectActive = true;
        } else if (!choice.image.isNull() || choice.color) {
            m_preview->setStoredBackground(choice.image, choice.color);
            m_backgroundEffectActive = true;
        }
        if (m_backgroundEffectActive) {
            m_preview->attachVideoOutput();
            m_preview->displayLayer()->setAttached(true);
        }
        log(QStringLiteral("Cam Background: applied ")
            + (isCutout                     ? QStringLiteral("cut-out")
                   : choice.blur            ? QStringLiteral("blur")
                   : !choice.image.isNull() ? QStringLiteral("background image")
                   : choice.color           ? QStringLiteral("background colour")
                                            : QStringLiteral("no background")));
    }
    // Clearing the background leaves the processed picture; touch-up and studio lighting keep
    // it when they are on.
    if (m_appearance.touchUpEnabled)
        m_preview->setTouchUp(true, m_appearance.touchUpLevel);
    if (m_appearance.autoLightingEnabled)
        m_preview->setAutoLighting(true);
    if (!needsAppearanceProcessing())
        m_preview->detachVideoOutputIfUnneeded();
    // Compared with the layout last applied here, not the previous setting, so a repeated call
    // with the same layout does not place the camera again.
    if (isCutout != m_lastAppliedCutoutLayout) {
        // Leaving the cut-out plays its exit; entering it cuts straight to the rectangle.
        const bool leaving = m_lastAppliedCutoutLayout;
        m_lastAppliedCutoutLayout = isCutout;
        m_positioner->forgetLastUpdate();
        applyPositionUpdate({leaving, false, false, PositionUpdateReason::automatic, {}});
    }
    m_positioner->releaseOrigin();
    if (m_source)
        armFirstFrameHandler(m_source->id);
}

void ScreencastWebcam::cameraSizeDidChange()
{
    capturePendingOrigin();
    applyLayoutToCameraType();
    m_positioner->releaseOrigin();
}

// ---- Placement
// ---------------------------------------------------------------------------------------

QSizeF ScreencastWebcam::containerSize() const
{
    return QSizeF(m_window->size());
}

// Zero by zero as long as the preview knows no picture size; its resized callback leads to another
// placement later.
QSize ScreencastWebcam::previewSize() const
{
    return {m_preview->width().value_or(0), m_preview->height().value_or(0)};
}

// Collects what the positioner has to respect: the container, the window's place, the usable part
// of the screen, the record bar and the layout. The work area keeps its default value if there is
// no screen at all.
G::Surroundings ScreencastWebcam::surroundings() const
{
    G::Surroundings around;
    around.container = containerSize();
    const QRect frame = m_window->geometry();
    around.windowFrame = QRectF(frame);
    const QScreen *screen = m_window->screen();
    // The screen Qt names for the window may not touch its frame. In that case the first screen
    // that does is taken, and the primary one if none does.
    if (!screen || !screen->geometry().intersects(frame)) {
        screen = nullptr;
        for (QScreen *candidate : QGuiApplication::screens())
            if (candidate->geometry().intersects(frame)) {
                screen = candidate;
                break;
            }
    }
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen)
        around.workArea = QRectF(screen->availableGeometry());
    around.recordBarFrame = m_recordBarScreenFrame;
    around.layout = m_appearance.layout;
    return around;
}

// Returns true only if a glide was started, which tells applyPositionUpdate to hold back its
// completion. An unchanged goal returns false and leaves a running glide alone.
bool ScreencastWebcam::setCameraFrame(const QRectF &frame, bool glide)
{
    // A glide already heading for this frame goes on.
    if (frame == m_cameraFrame)
        return false;
    // Read before the glide is ended, because the shown frame depends on the glide still running.
    const QRectF shown = shownCameraFrame();
    // A newer frame cuts a running glide short; a new glide starts where the camera shows now.
    m_transitions->endGlide(true);
    // The goal counts at once, whether or not the camera glides there; only shownCameraFrame lags
    // behind it.
    m_cameraFrame = frame;
    if (glide && shown != frame) {
        m_transitions->startGlide(shown);
        return true;
    }
    m_window->update();
    return false;
}

// Painting, hit tests, the strip and the window's shape all use this frame, so they agree with
// what the user sees while m_cameraFrame already holds the goal.
QRectF ScreencastWebcam::shownCameraFrame() const
{
    return m_transitions->shownFrame(m_cameraFrame);
}

bool ScreencastWebcam::isCameraMoving() const
{
    return m_transitions->isGliding();
}

bool ScreencastWebcam::isHiddenDueToSmallContainer() const
{
    return m_positioner->isHiddenDueToSmallContainer();
}

CameraPlacement ScreencastWebcam::placement() const
{
    return m_positioner->placement();
}

bool ScreencastWebcam::isLeft() const
{
    return m_positioner->isLeft();
}

bool ScreencastWebcam::isBottom() const
{
    return m_positioner->isBottom();
}

bool ScreencastWebcam::hasCompletedInitialPosition() const
{
    return m_positioner->hasCompletedInitialPosition();
}

// The one path by which the camera gets a worked-out place. It gathers the state into a request,
// lets the positioner accept or refuse it, computes the frame for the type, decides on visibility
// and then refreshes all that hangs on the frame. With updates switched off it returns at once,
// without calling the completion.
void ScreencastWebcam::applyPositionUpdate(const PositionUpdate &update)
{
    if (!m_allowsPositionUpdates)
        return;
    const QSizeF container = containerSize();
    CameraPositioner::Request request;
    request.animate = update.animate;
    request.isInitial = update.isInitial;
    request.preferRecordBarPlacement = update.preferRecordBarPlacement;
    request.reason = update.reason;
    request.windowFrame = m_window->geometry();
    request.container = container;
    request.cameraType = m_cameraType;
    request.isLeft = m_positioner->isLeft();
    request.isBottom = m_positioner->isBottom();
    request.shape = m_cameraShape;
    request.layout = m_appearance.layout;
    request.sizeRaw = m_appearance.sizeRaw;
    request.isFullscreenPresentation = m_appearance.isFullscreenPresentation;
    request.pendingSizeChangeOrigin = m_positioner->pendingOrigin();
    request.shouldSnap = m_appearance.snapToCorner;
    request.recordBarScreenFrame = m_recordBarScreenFrame;
    request.sourceID = m_source ? std::optional<QString>(m_source->id) : std::nullopt;
    request.previewSize = previewSize();
    // A refusal returns without calling the completion, which is why the positioner is told
    // whether one is waiting. An accepted update must reach endUpdate below.
    if (!m_positioner->beginUpdate(request, bool(update.completion)))
        return;
    ++m_positionUpdatesApplied;
    // Read before the steps below change the hidden flag. Without a source nothing counts as
    // concealed, so there is no reveal to play.
    const bool wasConcealed = m_source && (m_cameraHidden || m_alpha <= 0);
    // An animated update glides a camera that shows to its new frame, unless the camera enters
    // the cut-out (it cuts straight to it) or leaves it (it scales in where it lands instead).
    const bool isCutout = m_appearance.layout == CameraLayout::cutout;
    const bool glide = update.animate && !m_transitions->crossesCutout(isCutout) && !m_cameraHidden
        && m_alpha > 0;
    bool glided = false;
    m_transitions->showMask(G::maskExponent(m_cameraType, m_cameraShape, m_appearance.layout),
                            isCutout, update.animate);

    const double W = container.width();
    const double H = container.height();
    if (m_cameraType == CameraType::fullscreen) {
        glided = setCameraFrame(QRectF(0, 0, W, H), glide);
    } else if (m_cameraType == CameraType::vertical) {
        // The docked camera takes a third of the width at full height. In a container 1500 wide it
        // spans 0 to 500 on the left or 1000 to 1500 on the right.
        glided = setCameraFrame(QRectF(m_positioner->isLeft() ? 0 : W * 2 / 3, 0, W / 3, H), glide);
    } else {
        // A floating camera takes its size from its type, shape, layout and picture; the
        // positioner then finds the origin for that size, knowing the old frame.
        const QSizeF size
            = G::cameraContentSize(m_cameraType, m_cameraShape, m_appearance.layout, previewSize());
        const QPointF origin = m_positioner->placeCamera(
            update.reason, update.isInitial, update.preferRecordBarPlacement, size, m_cameraFrame,
            m_cameraType, m_appearance.snapToCorner, surroundings());
        glided = setCameraFrame(QRectF(origin, size), glide);
        if (m_source) {
            // Only floating sizes are tested: the two types above are cut from the container and
            // so fit by construction.
            if (!CameraPositioner::fits(size, m_cameraType, container)) {
                m_cameraHidden = true;
                m_transitions->finish();
                m_positioner->cameraDoesNotFit(update.reason, container,
                                               m_source && m_allowsPositionUpdates);
            } else {
                // A camera that fits is shown here only if showing is allowed, so a camera warming
                // up in the background stays out of sight while its place is already worked out.
                if (m_allowsPositionUpdates && !m_suppressVisibilityRestores) {
                    m_cameraHidden = false;
                    m_transitions->revealIfConcealed(wasConcealed && m_alpha > 0);
                }
                m_positioner->cameraFits();
            }
        }
    }
    // Comes after the frame and the hidden flag are settled, because the strip, the window's shape
    // and the outline are derived from both.
    refreshLayerLayout();
    m_positioner->endUpdate();
    if (update.completion) {
        // An update that glides completes when its glide ends (or is cut short).
        if (glided && isCameraMoving())
            m_transitions->setGlideCompletion(update.completion);
        else
            update.completion();
    }
    Q_EMIT cameraChanged();
}

// The positioner decides what a new size means: nothing, a full placement, or keeping the place
// the user chose and only pushing it back inside.
void ScreencastWebcam::handleContainerResize()
{
    switch (m_positioner->containerResized(containerSize(), isContainerSized(m_cameraType),
                                           m_appearance.snapToCorner)) {
    case CameraPositioner::ResizeAnswer::none:
        return;
    case CameraPositioner::ResizeAnswer::place:
        applyPositionUpdate({});
        return;
    case CameraPositioner::ResizeAnswer::keepFreePlace:
        clampFreePlacement();
        return;
    }
}

void ScreencastWebcam::clampFreePlacement()
{
    const QPointF origin = m_positioner->keepInside(m_cameraFrame, surroundings());
    if (origin != m_cameraFrame.topLeft()) {
        setCameraFrame(QRectF(origin, m_cameraFrame.size()));
        // The frame no longer matches the one the last update gave, so that update must not count
        // as still in force.
        m_positioner->forgetLastUpdate();
    }
    // Needed even if the origin stayed the same: the container's y grows upwards, so a new height
    // moves the camera within the window although its frame is unchanged.
    refreshLayerLayout();
    Q_EMIT cameraChanged();
}

void ScreencastWebcam::handleWindowMove()
{
    m_positioner->windowMoved(m_cameraFrame, m_appearance.snapToCorner,
                              isContainerSized(m_cameraType));
}

void ScreencastWebcam::completeInitialPlacement()
{
    m_positioner->completeInitialPlacement(m_cameraFrame, containerSize(),
                                           m_appearance.snapToCorner,
                                           m_cameraType == CameraType::vertical);
}

// Derives the camera's type, shape and dock side from the layout settings and places the camera if
// something changed. didChangeCamera is called at the end, and only when the type really differs
// from the one at the start.
void ScreencastWebcam::applyLayoutToCameraType()
{
    const CameraType before = m_cameraType;
    CameraPositioner::LayoutState state;
    state.layout = m_appearance.layout;
    state.sizeRaw = m_appearance.sizeRaw;
    state.stageDockSideRaw = m_appearance.stageDockSideRaw;
    state.isFullscreenPresentation = m_appearance.isFullscreenPresentation;
    // noteLayout stands first so that it runs in any case and takes in the new state. A held
    // origin counts as a change as well, even when the settings are the same.
    const bool stateChanged
        = m_positioner->noteLayout(state) || m_positioner->pendingOrigin().has_value();
    const PositionUpdate animated{true, false, false, PositionUpdateReason::automatic, {}};

    if (m_appearance.layout == CameraLayout::stage) {
        // The stage has no fullscreen camera, so choosing it or docking on it ends the fullscreen
        // presentation.
        m_appearance.isFullscreenPresentation = false;
        m_positioner->setLeft(m_appearance.stageDockSideRaw == 0);
        if (m_cameraType == CameraType::vertical) {
            if (stateChanged)
                applyPositionUpdate(animated);
        } else {
            setCameraType(CameraType::vertical);
            applyPositionUpdate(animated);
        }
    } else {
        const CameraShape shape = shapeForLayout(m_appearance.layout);
        if (shape != m_cameraShape)
            setCameraShape(shape);
        const CameraType wanted = wantedSizeType();
        // A fullscreen presentation outlasts a change of layout or size. The new shape is already
        // set above and shows once the camera leaves fullscreen.
        if (m_cameraType == CameraType::fullscreen && m_appearance.isFullscreenPresentation) {
            if (stateChanged)
                applyPositionUpdate(animated);
        } else if (m_cameraType == wanted) {
            if (stateChanged)
                applyPositionUpdate(animated);
        } else {
            // This branch only switches the type. The placement follows in the block below, so
            // that the camera is not placed twice for one change.
            capturePendingOrigin();
            m_positioner->forgetSizeChange();
            setCameraType(wanted);
        }
        // In this half of the method, the type differs here only if the last branch switched it.
        // noteSizeChange then decides whether the change still needs a placement.
        if (m_cameraType != before) {
            CameraPositioner::LayoutState sized = state;
            sized.cameraType = m_cameraType;
            sized.shape = m_cameraShape;
            if (m_positioner->noteSizeChange(sized))
                applyPositionUpdate({true, false, false, PositionUpdateReason::sizeChanged, {}});
        }
    }
    updateControlStripImages();
    if (m_cameraType != before && didChangeCamera)
        didChangeCamera(m_cameraType);
}

// Brings a floating camera to the chosen size and says whether it had to. Docked and fullscreen
// types are left alone. It does not place the camera; that is up to the caller.
bool ScreencastWebcam::syncCameraTypeWithSize()
{
    if (!isSmallOrBig(m_cameraType))
        return false;
    const CameraType wanted = wantedSizeType();
    if (wanted == m_cameraType)
        return false;
    // The three memories of the positioner belong to the old type, and none of them may hold back
    // the placement for the new one.
    m_positioner->forgetSizeChange();
    m_positioner->forgetLayout();
    m_positioner->forgetLastUpdate();
    setCameraType(wanted);
    return true;
}

// ---- Pointer
// -----------------------------------------------------------------------------------------

bool ScreencastWebcam::isPointOnCamera(QPointF at) const
{
    // The point is in window coordinates and is tested against the shown frame, so a gliding
    // camera can be grabbed where it appears.
    const QRectF frame = G::toWidget(shownCameraFrame(), containerSize().height());
    if (m_appearance.layout == CameraLayout::cutout) {
        if (!frame.contains(at))
            return false;
        // Only the person's pixels count; without a person mask the whole picture does.
        const QPointF local(at.x() - frame.left(), frame.bottom() - at.y());
        // The preview takes the point from the lower left corner of the frame, with y upwards.
        // With the frame's bottom edge at 900, a pointer at y 850 gives 50.
        return m_preview
            ->cutoutHitTest(m_isFlipped, local.x(), local.y(), frame.width(), frame.height())
            .value_or(true);
    }
    return G::shapePath(frame, m_cameraType, m_cameraShape).contains(at);
}

// A running drag keeps the pointer even if it gets ahead of the camera, and the visible strip
// takes it whether or not it lies over the camera.
bool ScreencastWebcam::shouldIgnoreMouse(QPointF at) const
{
    if (m_isDraggingCamera)
        return false;
    if (m_controls->isVisible() && m_controls->geometry().contains(at.toPoint()))
        return false;
    if (m_source && !m_cameraHidden)
        return !isPointOnCamera(at);
    return true;
}

// A press off the camera leaves m_start empty, and mouseDragged then ignores the moves that
// follow.
void ScreencastWebcam::mouseDown(QPointF at)
{
    if (isPointOnCamera(at))
        m_start = at;
}

// Moves the camera by the distance since the last event, not since the press, because m_start
// follows the pointer. Dragging 10 right and 5 down adds 10 to x and takes 5 from the upward y.
void ScreencastWebcam::mouseDragged(QPointF at)
{
    if (!m_start)
        return;
    if (isCameraMoving()) {
        // The user takes the camera where it shows: the glide gives way and is not resumed.
        m_cameraFrame = shownCameraFrame();
        m_positioner->forgetLastUpdate();
        m_transitions->endGlide(false);
    }
    m_isDraggingCamera = true;
    QPointF d = at - *m_start;
    // A fullscreen camera does not move by itself. The callback gets the whole distance since the
    // press, as this branch returns before m_start is moved on.
    if (m_cameraType == CameraType::fullscreen) {
        if (moved)
            moved(QSizeF(d.x(), d.y()));
        return;
    }
    // A docked camera fills the height, so it can only be pulled sideways to the other side.
    if (m_cameraType == CameraType::vertical)
        d.setY(0);
    // The container's y grows upwards.
    setCameraFrame(m_cameraFrame.translated(d.x(), -d.y()));
    m_positioner->forgetLastUpdate();
    // The true marks a drag, so the outline can follow a frame that changes its place but not its
    // size.
    updateFrameChrome(true);
    refreshLayerLayout();
    m_start = at;
    Q_EMIT cameraChanged();
}

void ScreencastWebcam::mouseUp(QPointF)
{
    m_start.reset();
    // Saved before it is cleared, since it tells a drag from a plain click. finishMoved is called
    // for both; the placement below is for drags only.
    const bool dragged = m_isDraggingCamera;
    m_isDraggingCamera = false;
    if (finishMoved)
        finishMoved();
    if (m_cameraType == CameraType::fullscreen || !dragged)
        return;
    // Set again for the glide that follows: updateHover keeps the strip hidden as long as this is
    // true, and the completion clears it.
    m_isDraggingCamera = true;
    // Must come before isLeft is asked below, because the drop decides which side the camera now
    // belongs to.
    m_positioner->droppedAt(m_cameraFrame, containerSize(), m_cameraType == CameraType::vertical);
    if (m_appearance.layout == CameraLayout::stage) {
        // On the stage the drop may change the docked side. It is stored and reported only if it
        // did, so a drop back on the same side writes nothing.
        const int side = m_positioner->isLeft() ? 0 : 1;
        if (m_appearance.stageDockSideRaw != side) {
            m_appearance.stageDockSideRaw = side;
            if (writeStageDockSide)
                writeStageDockSide(side);
        }
    }
    const std::weak_ptr<bool> alive = m_alive;
    applyPositionUpdate({true, false, false, PositionUpdateReason::userDragEnded, [this, alive] {
                             if (!alive.lock())
                                 return;
                             m_isDraggingCamera = false;
                             updateHover(QPointF(m_window->mapFromGlobal(QCursor::pos())));
                             completeInitialPlacement();
                         }});
    // The strip comes back once the camera has glided to its place, but the place counts at
    // once: an automatic placement meanwhile (the camera starting, its picture size) must not
    // take the camera back to its start corner.
    if (m_allowsPositionUpdates)
        completeInitialPlacement();
}

// Decides whether the strip shows and in which form. It is hidden while there is no visible camera
// or a drag is on; over the camera it appears collapsed, and near or on the strip it opens.
void ScreencastWebcam::updateHover(QPointF at)
{
    if (m_cameraHidden || !m_source || m_isDraggingCamera) {
        if (m_controls->isVisible()) {
            m_controls->hide();
            updateInputRegion();
        }
        return;
    }
    const bool overCamera = isPointOnCamera(at);
    // The strip counts only while it is visible. That keeps it open when the pointer moves from
    // the camera onto the part of it that sticks out.
    const bool overStrip = m_controls->isVisible() && m_controls->geometry().contains(at.toPoint());
    m_isMouseOverCamera = overCamera || overStrip;
    if (!m_isMouseOverCamera) {
        if (m_controls->isVisible()) {
            m_controls->hide();
            updateInputRegion();
        }
        return;
    }
    const double H = containerSize().height();
    const QRectF zone = G::toWidget(G::hoverZone(shownCameraFrame()), H);
    // Worked out anew at each move, so an open strip closes to its single button again when the
    // pointer leaves the zone but stays on the camera.
    const bool expand = overStrip || zone.contains(at);
    m_isControlBarExpanded = expand;
    m_controls->show();
    applyControlStripState();
    refreshLayerLayout();
}

// ---- Control strip
// -----------------------------------------------------------------------------------

void ScreencastWebcam::applyControlStripState()
{
    // Shows either the single More button or all the others. Hidden buttons take no room in the
    // layout, so the strip's size follows from this choice.
    const bool expanded = m_isControlBarExpanded;
    for (QPushButton *button : m_controls->findChildren<QPushButton *>())
        button->setVisible(button == m_collapseExpandButton ? !expanded : expanded);
    if (expanded)
        m_controls->layout()->setContentsMargins(8, 5, 10, 5);
    else
        m_controls->layout()->setContentsMargins(7, 5, 7, 7);
    // The last step, since the size depends on the visible buttons and the margins set above. The
    // place is set separately by refreshLayerLayout.
    m_controls->adjustSize();
}

void ScreencastWebcam::updateControlStripImages()
{
    const bool stage = m_appearance.layout == CameraLayout::stage;
    const bool full = m_cameraType == CameraType::fullscreen;
    const auto setActive = [this](const QString &name, bool active) {
        if (QPushButton *button = stripButton(name)) {
            // Qt does not look at property selectors again when a property changes. Taking the
            // style off and putting it back makes the active rule in the style sheet take effect.
            button->setProperty("active", active);
            button->style()->unpolish(button);
            button->style()->polish(button);
        }
    };
    // Both pointers are used below without a check: the constructor creates the buttons under
    // these names before the first call.
    QPushButton *small = stripButton(QStringLiteral("small"));
    QPushButton *big = stripButton(QStringLiteral("big"));
    // On the stage the two buttons dock the camera left or right; else they are the small and
    // large sizes, a small and a large dot.
    small->setIcon(qv::images::icon(stage ? QStringLiteral("camera-bar-stage-left")
                                          : QStringLiteral("camera-bar-circle-small"),
                                    kStripInk));
    small->setToolTip(stage ? QStringLiteral("Dock Left") : QStringLiteral("Small"));
    small->setAccessibleName(small->toolTip());
    big->setIcon(qv::images::icon(stage ? QStringLiteral("camera-bar-stage-right")
                                        : QStringLiteral("camera-bar-circle-large"),
                                  kStripInk));
    big->setToolTip(stage ? QStringLiteral("Dock Right") : QStringLiteral("Large"));
    big->setAccessibleName(big->toolTip());
    small->setIconSize(stage ? QSize(16, 16) : QSize(9, 9));
    setActive(QStringLiteral("fullscreen"), full);
    if (stage) {
        // In fullscreen neither button is marked, because the camera then shows neither the docked
        // side nor the size, even though both are still remembered.
        setActive(QStringLiteral("small"), !full && m_appearance.stageDockSideRaw == 0);
        setActive(QStringLiteral("big"), !full && m_appearance.stageDockSideRaw == 1);
    } else {
        setActive(QStringLiteral("small"), !full && m_appearance.sizeRaw == 2);
        setActive(QStringLiteral("big"), !full && m_appearance.sizeRaw == 3);
    }
    setActive(QStringLiteral("effects"), m_isBackgroundOpen);
}

// Despite its name this only opens the strip; updateHover closes it again when the pointer moves
// away from it.
void ScreencastWebcam::collapseExpand()
{
    if (!m_isControlBarExpanded)
        m_isControlBarExpanded = true;
    m_controls->show();
    applyControlStripState();
    refreshLayerLayout();
}

// On the stage this button docks left: the choice is written out first and then applied. In the
// other layouts it selects the small size.
void ScreencastWebcam::primaryControl()
{
    if (m_appearance.layout == CameraLayout::stage) {
        if (writeStageDockSide)
            writeStageDockSide(0);
        setStageDockSide(0);
        return;
    }
    sizeHandler(2);
}

// The counterpart of primaryControl: it docks right on the stage and selects the large size
// elsewhere.
void ScreencastWebcam::secondaryControl()
{
    if (m_appearance.layout == CameraLayout::stage) {
        if (writeStageDockSide)
            writeStageDockSide(1);
        setStageDockSide(1);
        return;
    }
    sizeHandler(3);
}

void ScreencastWebcam::toggleFullscreen()
{
    if (m_cameraType == CameraType::fullscreen) {
        // Cleared before applyLayoutToCameraType runs, as that method keeps a fullscreen camera
        // fullscreen while the flag is set. It also reports the new type, so nothing is reported
        // here.
        m_appearance.isFullscreenPresentation = false;
        if (writeFullscreenPresentation)
            writeFullscreenPresentation(false);
        applyLayoutToCameraType();
        return;
    }
    m_appearance.isFullscreenPresentation = true;
    if (writeFullscreenPresentation)
        writeFullscreenPresentation(true);
    setCameraType(CameraType::fullscreen);
    // On this way nothing else reports the change, so the callback is called here, before the
    // placement starts.
    if (didChangeCamera)
        didChangeCamera(m_cameraType);
    applyPositionUpdate({true, false, false, PositionUpdateReason::automatic, {}});
}

// For 1, 4 and 5 the tag is itself the number of a camera type and is applied directly. 2 and 3
// are sizes, which go through the layout logic instead, and other tags do nothing.
void ScreencastWebcam::sizeHandler(int tag)
{
    switch (tag) {
    case 1:
    case 4:
    case 5:
        setCameraType(static_cast<CameraType>(tag));
        if (didChangeCamera)
            didChangeCamera(m_cameraType);
        applyPositionUpdate({true, false, false, PositionUpdateReason::automatic, {}});
        return;
    case 2:
    case 3: {
        const bool wasFullscreen = m_cameraType == CameraType::fullscreen;
        // Held before anything changes, so that the new size can be placed with regard to where
        // the camera stood.
        m_positioner->holdOrigin(m_cameraFrame.topLeft());
        if (m_appearance.isFullscreenPresentation) {
            m_appearance.isFullscreenPresentation = false;
            if (writeFullscreenPresentation)
                writeFullscreenPresentation(false);
        }
        if (writeCameraSize)
            writeCameraSize(tag);
        // A new size runs the whole change. The same size matters only when it brings the camera
        // back from fullscreen; otherwise the camera already has it and stays where it is.
        if (m_appearance.sizeRaw != tag) {
            m_appearance.sizeRaw = tag;
            cameraSizeDidChange();
        } else if (wasFullscreen) {
            applyLayoutToCameraType();
        }
        m_positioner->releaseOrigin();
        return;
    }
    default:
        return;
    }
}

// Hides the strip and reports the camera as closed, but neither stops the session nor changes
// m_cameraType. Taking the source away is left to whoever receives the callback.
void ScreencastWebcam::closeCamera()
{
    m_controls->hide();
    updateInputRegion();
    closeEffectsPopover();
    if (didChangeCamera)
        didChangeCamera(CameraType::closed);
}

// ---- Layers
// ------------------------------------------------------------------------------------------

void ScreencastWebcam::refreshLayerLayout()
{
    // Brings the strip, the window's shape, the outline and an open pop-over in line with the
    // shown frame. The strip comes first because the window's shape includes its rectangle.
    const double H = containerSize().height();
    const QSizeF strip = m_controls->sizeHint();
    const QPointF origin = G::stripOrigin(strip, shownCameraFrame());
    m_controls->setGeometry(G::toWidget(QRectF(origin, strip), H).toRect());
    m_controls->raise();
    updateInputRegion();
    updateFrameChrome();
    if (m_isBackgroundOpen)
        positionEffectsPopover();
    m_window->update();
}

// Works out two shapes: the region that takes the pointer, made of the camera and the strip, and
// the region that is visible, which adds the shadow. Everything outside them belongs to the
// windows below.
void ScreencastWebcam::updateInputRegion()
{
    QRegion region;
    if (!m_cameraHidden && m_alpha > 0) {
        const QRectF frame = G::toWidget(shownCameraFrame(), containerSize().height());
        if (m_appearance.layout == CameraLayout::cutout)
            region = QRegion(frame.toAlignedRect());
        else
            region = regionOf(G::shapePath(frame, m_cameraType, m_cameraShape));
    }
    if (m_controls->isVisible())
        region += m_controls->geometry();
    QRegion shown = region;
    if (m_showsTranslucency && isShadowShown()) {
        // The shadow's soft edge shows too, but takes no pointer.
        QPainterPathStroker edge;
        // Gives a stroke 4 wide, so 2 on either side of the outline: the 1.5 of the soft edge and
        // half a pixel for rounding.
        edge.setWidth(2 * kShadowRadius + 1);
        const QPainterPath shadow = shadowPath();
        shown += regionOf(shadow) + regionOf(edge.createStroke(shadow));
    }
    // Runs at every step of a glide or drag, so an unchanged shape is not set again. The
    // empty-mask test makes sure a window without a mask gets one even if both regions are empty.
    if (region == m_inputRegion && shown == m_shownRegion && !m_window->mask().isEmpty())
        return;
    m_inputRegion = region;
    m_shownRegion = shown;
    // An empty mask would mean no shape at all: a region outside the window shows nothing and
    // lets every click through.
    m_window->setMask(shown.isEmpty() ? QRegion(-2, -2, 1, 1) : shown);
    // Set after the mask, which includes the shadow: by itself the mask would let the shadow's
    // edge catch clicks meant for the window below.
    qv::setInputShape(m_window->windowHandle(), region);
}

// paint and updateInputRegion both ask here, so the window has room for the shadow exactly when it
// is drawn. While the shape is changing there is none.
bool ScreencastWebcam::isShadowShown() const
{
    return (isSmallOrBig(m_cameraType) || m_cameraType == CameraType::closed)
        && m_appearance.layout != CameraLayout::cutout && !m_cameraHidden && m_alpha > 0
        && !m_transitions->isMorphing();
}

QPainterPath ScreencastWebcam::shadowPath() const
{
    if (!isShadowShown())
        return {};
    return shownOutline().translated(kShadowOffset);
}

// Paints from back to front: the shadow, the picture clipped to the outline, the loading indicator
// and last the frame. A hidden camera paints nothing, and the window is already cleared to
// transparent.
void ScreencastWebcam::paint(QPainter &p)
{
    if (m_cameraHidden || m_alpha <= 0)
        return;
    const QRectF frame = G::toWidget(shownCameraFrame(), containerSize().height());
    const QPainterPath outline = shownOutline();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const double scale = cameraScale();
    // Moving the origin to the camera's centre and back makes the camera grow or shrink in place
    // instead of from the window's corner.
    if (scale != 1.0) {
        p.translate(frame.center());
        p.scale(scale, scale);
        p.translate(-frame.center());
    }
    p.setOpacity(m_transitions->opacity());
    if (isShowingCutoutPlaceholder()) {
        // Nobody in the cut-out: the placeholder takes the camera's rectangle.
        paintNoPersonPlaceholder(p, frame);
        return;
    }
    if (m_cameraConcealed)
        return;
    if (isShadowShown()) {
        // Behind the camera: only its soft edge shows around the outline.
        const QPainterPath shadow = shadowPath();
        // Three strokes, 3, 2 and 1 wide with alpha 21 each, lie on top of each other. Half of
        // each falls outside the outline, so the edge darkens inwards in steps of half a point
        // before the fill with alpha 63.
        const int steps = 3;
        for (int i = steps; i >= 1; --i) {
            QPen edge(QColor(0, 0, 0, int(255 * kShadowOpacity / steps)),
                      2 * kShadowRadius * i / steps);
            edge.setJoinStyle(Qt::RoundJoin);
            p.strokePath(shadow, edge);
        }
        p.fillPath(shadow, QColor(0, 0, 0, int(255 * kShadowOpacity)));
    }
    p.save();
    p.setClipPath(outline);
    // A profile picture goes before the camera. With neither a picture nor a source the image is
    // null and only the black ground is left.
    const QImage picture = profilePictureInUse()
        ? m_appearance.profilePicture
        : (m_source ? shownDisplay()->currentFrame() : QImage());
    // In the cut-out the ground stays clear so the desktop shows around the person; it is black
    // there only as long as there is no picture at all.
    if (m_appearance.layout != CameraLayout::cutout || picture.isNull())
        p.fillRect(frame, Qt::black);
    if (!picture.isNull()) {
        // Aspect fill: the picture covers the camera, cut evenly on the long side.
        const double scale
            = std::max(frame.width() / picture.width(), frame.height() / picture.height());
        // With a frame of 200 by 200 and a picture of 1280 by 720 the larger factor is 0.278. The
        // picture is drawn about 356 by 200 and loses some 78 on the left and on the right.
        const QSizeF drawn(picture.width() * scale, picture.height() * scale);
        QRectF target(QPointF(0, 0), drawn);
        target.moveCenter(frame.center());
        // Mirrors around the vertical line through the camera's centre, so the picture stays in
        // its place. A profile picture is not mirrored.
        if (m_isFlipped && !profilePictureInUse()) {
            p.translate(frame.center().x(), 0);
            p.scale(-1, 1);
            p.translate(-frame.center().x(), 0);
        }
        p.drawImage(target, picture);
    }
    // Drops the clip and the mirroring, so that the indicator and the frame are not drawn through
    // them.
    p.restore();
    if (m_spinner->isActive()) {
        // The loading indicator: a black backdrop and a turning arc (fading out at the end).
        p.save();
        p.setOpacity(m_transitions->opacity() * m_transitions->loadingOpacity());
        p.setClipPath(outline);
        p.fillRect(frame, Qt::black);
        // A third of the shorter side, less for the small camera, kept between 28 and 72. A small
        // camera 160 wide gives 160 × 0.32 × 0.6, about 31; a large one of 300 gives 96 and is
        // held at 72.
        const double d = std::clamp(std::min(frame.width(), frame.height()) * 0.32
                                        * (m_cameraType == CameraType::small ? 0.6 : 1.0),
                                    28.0, 72.0);
        const double line = std::clamp(0.1 * d, 4.0, 7.0);
        // Half the line lies outside the arc's radius, so that much is taken off to keep the whole
        // arc within the diameter.
        const double radius = std::max(0.0, d / 2 - line / 2);
        QPen pen(Qt::white, line);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Qt counts angles in sixteenths of a degree, so 5760 is a full turn, made each time the
        // clock moves on by 0.85. The minus sign below turns the arc clockwise, and 0.72 of a turn
        // is about 259 degrees.
        const int turn = static_cast<int>(std::fmod(qv::DispatchClock::now() / 0.85, 1.0) * 5760);
        p.drawArc(QRectF(frame.center() - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius)),
                  -turn, static_cast<int>(0.72 * 5760));
        p.restore();
    }
    const FrameChromeState chrome = frameChromeState();
    // The frame is drawn either by the callback or here, never by both. The version here is a
    // plain line without glow or rainbow.
    if (!frameChromeUpdate && chrome.showFrame) {
        p.setPen(QPen(QColor::fromRgb(chrome.colorHex | 0xFF000000u), 3));
        p.setBrush(Qt::NoBrush);
        p.drawPath(outline);
    }
}

// A snapshot for whoever draws the outline. In the cut-out the frame is reported as off, because
// setFrameChrome has the preview draw it into the picture.
ScreencastWebcam::FrameChromeState ScreencastWebcam::frameChromeState() const
{
    FrameChromeState chrome;
    chrome.cameraHidden = m_cameraHidden || m_alpha <= 0;
    chrome.enableGlow = m_appearance.enableGlow;
    chrome.showFrame = m_appearance.showFrame && m_appearance.layout != CameraLayout::cutout;
    chrome.colorHex = m_appearance.frameColorHex;
    chrome.isRainbow = m_appearance.frameIsRainbow;
    chrome.shape = G::frameChromeShape(m_cameraType, m_cameraShape, m_appearance.layout);
    chrome.frame = G::toWidget(shownCameraFrame(), containerSize().height());
    return chrome;
}

void ScreencastWebcam::updateFrameChrome(bool dragging)
{
    if (frameChromeUpdate)
        frameChromeUpdate(frameChromeState(), dragging);
}

// The lighter form of refreshLayerLayout for the steps of a glide. An open pop-over is not moved
// here, as it is already placed beside the goal frame.
void ScreencastWebcam::followShownFrame()
{
    const double H = containerSize().height();
    const QSizeF strip = m_controls->sizeHint();
    m_controls->setGeometry(
        G::toWidget(QRectF(G::stripOrigin(strip, shownCameraFrame()), strip), H).toRect());
    updateInputRegion();
    // While only the place changes the outline follows as in a drag; a change of size (and the
    // glide's end) lays it out anew.
    updateFrameChrome(isCameraMoving()
                      && m_transitions->glideStart().size() == m_cameraFrame.size());
    m_window->update();
}

// ---- Transitions
// ---------------------------------------------------------------------------------------

void ScreencastWebcam::connectTransitions()
{
    // These callbacks hold a plain this, unlike those given to the shared preview: the transitions
    // belong to this object, and the destructor ends them while the window still exists.
    m_transitions->repaint = [this] { m_window->update(); };
    // The strip, the pointer's shape and the outline go along with the gliding camera.
    m_transitions->glideStepped = [this] { followShownFrame(); };
    // The shadow waits for the shape to settle, then takes it.
    m_transitions->morphStartedOrEnded = [this] { updateInputRegion(); };
    m_transitions->loadingFaded = [this] {
        // Faded out: the indicator goes, unless a newer camera began to load meanwhile.
        if (!m_isWaitingForCameraPreview)
            m_spinner->stop();
    };
}

bool ScreencastWebcam::isTransitionRunning() const
{
    return m_transitions->isRunning();
}

double ScreencastWebcam::cameraScale() const
{
    return m_transitions->scale();
}

double ScreencastWebcam::cameraOpacity() const
{
    return m_transitions->opacity();
}

double ScreencastWebcam::loadingIndicatorOpacity() const
{
    return m_transitions->loadingOpacity();
}

bool ScreencastWebcam::isLoadingIndicatorShown() const
{
    return m_spinner->isActive();
}

// The clip, the shadow and the frame all take this outline, so they change shape together. The
// cut-out uses its plain rectangle, as the person's outline is in the picture itself.
QPainterPath ScreencastWebcam::shownOutline() const
{
    const QRectF frame = G::toWidget(shownCameraFrame(), containerSize().height());
    if (m_appearance.layout == CameraLayout::cutout) {
        QPainterPath path;
        path.addRect(frame);
        return path;
    }
    if (!m_transitions->isMorphing())
        return G::shapePath(frame, m_cameraType, m_cameraShape);
    return m_transitions->morphedOutline(frame);
}

// ---- Effects pop-over
// --------------------------------------------------------------------------------

void ScreencastWebcam::setEffectsPanel(QWidget *panel)
{
    // Deleted later rather than at once, since the old panel may be in the middle of handling an
    // event of its own. The new one becomes a child of the pop-over through the layout; null only
    // takes the old one away.
    if (m_effectsPanel)
        m_effectsPanel->deleteLater();
    m_effectsPanel = panel;
    if (panel) {
        m_popupWindow->layout()->addWidget(panel);
        m_popupWindow->adjustSize();
    }
}

QWidget *ScreencastWebcam::popoverWindow() const
{
    return m_popupWindow.get();
}

// Opening an open pop-over again just raises and places it; closing a closed one does nothing and
// does not call the callback.
void ScreencastWebcam::toggleEffectsPopover(bool open)
{
    if (open) {
        m_isBackgroundOpen = true;
        updateControlStripImages();
        m_popupWindow->show();
        m_popupWindow->raise();
        m_popupWindow->activateWindow();
        positionEffectsPopover();
        return;
    }
    if (!m_isBackgroundOpen)
        return;
    // Cleared before the callback runs: should that ask for closing again, the check above ends
    // the second call at once.
    m_isBackgroundOpen = false;
    updateControlStripImages();
    if (effectsPopoverClosed)
        effectsPopoverClosed();
    m_popupWindow->close();
}

// Without a panel or without background support there is nothing to open, so the user gets a
// message instead of a button that does nothing.
void ScreencastWebcam::effectsPressed()
{
    if (m_effectsPanel && m_backgroundsAvailable)
        toggleEffectsPopover(!m_isBackgroundOpen);
    else
        showBackgroundUnavailableAlert();
}

// The pop-over stays open while a modal dialog is up, so that a dialog belonging to it does not
// lose the window below.
void ScreencastWebcam::closeEffectsPopover()
{
    if (!m_isBackgroundOpen || QApplication::activeModalWidget())
        return;
    toggleEffectsPopover(false);
}

// In fullscreen the pop-over sits above the strip, as there is no room beside the camera.
// Otherwise it goes to the right of the camera, or to the left if the screen ends there.
void ScreencastWebcam::positionEffectsPopover()
{
    // The panel's own size counts, but not below 200 by 100, which also gives a sensible size when
    // there is no panel yet.
    const QSize size = m_popupWindow->sizeHint().expandedTo(QSize(200, 100));
    const QRect window = m_window->geometry();
    const QScreen *screen
        = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    const QRectF work = screen ? QRectF(screen->availableGeometry()) : QRectF(window);
    QPointF origin;
    if (m_cameraType == CameraType::fullscreen) {
        const QRectF anchor = QRectF(m_controls->geometry()).translated(window.topLeft());
        origin = QPointF(std::max<double>(window.left(), anchor.center().x() - size.width() / 2.0),
                         anchor.top() - 15 - size.height());
    } else {
        const QRectF anchor = cameraScreenRect();
        double x = anchor.right() + 15;
        // With a work area ending at 1920, a camera from 1500 to 1700 and a pop-over 300 wide, the
        // right side would reach 2015. It therefore goes to the left, at 1500 - 15 - 300 = 1185.
        if (x + size.width() > work.right())
            x = anchor.left() - 15 - size.width();
        // The lower edges line up. A tall pop-over beside a camera near the top would reach above
        // the work area and is moved down to its top edge.
        double y = anchor.bottom() - size.height();
        if (y < work.top())
            y = work.top();
        origin = QPointF(x, y);
    }
    m_popupWindow->setGeometry(QRect(origin.toPoint(), size));
}

// ---- Cut-out entry and presence
// ---------------------------------------------------------------------------

void ScreencastWebcam::setCameraConcealed(bool concealed)
{
    if (m_cameraConcealed == concealed)
        return;
    // Concealed is not hidden: paint leaves the camera out, but its frame, its input region and
    // its session stay as they are.
    m_cameraConcealed = concealed;
    updateFrameChrome();
    m_window->update();
}

// True only when the entry is settled and no person has been found. While the entry is still being
// resolved the camera is concealed instead, so the placeholder does not flash up.
bool ScreencastWebcam::isShowingCutoutPlaceholder() const
{
    return m_backgroundsAvailable && m_appearance.layout == CameraLayout::cutout
        && !m_isResolvingCutoutEnter && !m_cutoutHasDetectedPerson && !profilePictureInUse();
}

// Conceals the camera until a person is found or half a second has passed. A second call during
// that time does not restart the timer, so repeated changes cannot stretch the wait.
void ScreencastWebcam::beginCutoutEnter()
{
    if (m_isResolvingCutoutEnter) {
        setCameraConcealed(true);
        return;
    }
    m_consecutiveNoPersonMissFrames = 0;
    m_isResolvingCutoutEnter = true;
    m_cutoutHasDetectedPerson = false;
    // Marks this entry, so that a reveal still queued from an earlier one can tell that it is out
    // of date.
    ++m_cutoutEnterGeneration;
    m_preview->resetPersonPresence();
    setCameraConcealed(true);
    m_cutoutEnterTimeout->start();
    m_window->update();
}

// Reached from the timer and from a presence report. The first of them ends the entry, and the
// other finds the flag cleared and returns.
void ScreencastWebcam::resolveCutoutEnter(bool personDetected)
{
    if (!m_isResolvingCutoutEnter)
        return;
    m_cutoutEnterTimeout->stop();
    m_isResolvingCutoutEnter = false;
    m_consecutiveNoPersonMissFrames = 0;
    // A timeout shows the camera as a person would; the presence reports that follow decide
    // whether the placeholder comes up.
    m_cutoutHasDetectedPerson = true;
    // The camera is revealed on a later turn of the event loop. If another entry has begun by
    // then, the number or the flag differs and the camera stays concealed for that one.
    const int generation = m_cutoutEnterGeneration;
    QTimer::singleShot(0, this, [this, generation, personDetected] {
        if (generation != m_cutoutEnterGeneration || m_isResolvingCutoutEnter)
            return;
        log(QStringLiteral("WebcamCapture: cut-out shown ")
            + (personDetected ? QStringLiteral("with a person") : QStringLiteral("after waiting")));
        setCameraConcealed(false);
        m_window->update();
    });
}

// Ends a pending entry at once and reveals the camera without the delay. Counting a person as
// found keeps the placeholder away until the next entry starts the search anew.
void ScreencastWebcam::cancelCutoutEnter()
{
    m_cutoutEnterTimeout->stop();
    m_consecutiveNoPersonMissFrames = 0;
    if (m_isResolvingCutoutEnter) {
        m_isResolvingCutoutEnter = false;
        setCameraConcealed(false);
    }
    m_cutoutHasDetectedPerson = true;
    m_window->update();
}

// Shows the placeholder slowly and takes it away quickly: a single report with a person is enough
// to bring the camera back.
void ScreencastWebcam::handlePersonPresence(bool present)
{
    if (present) {
        m_consecutiveNoPersonMissFrames = 0;
        resolveCutoutEnter(true);
        if (!m_cutoutHasDetectedPerson) {
            m_cutoutHasDetectedPerson = true;
            m_window->update();
        }
        return;
    }
    // Reports without a person do not count during the entry, which has its own time limit.
    if (m_isResolvingCutoutEnter)
        return;
    ++m_consecutiveNoPersonMissFrames;
    // Four misses, a hit and four more misses change nothing, because a hit sets the count back to
    // zero. The second condition lets the switch, and its repaint, happen once and not at every
    // further miss.
    if (m_consecutiveNoPersonMissFrames >= kRequiredConsecutiveNoPersonFrames
        && m_cutoutHasDetectedPerson) {
        m_cutoutHasDetectedPerson = false;
        m_window->update();
    }
}

void ScreencastWebcam::paintNoPersonPlaceholder(QPainter &p, const QRectF &frame)
{
    p.save();
    QPainterPath backdrop;
    backdrop.addRoundedRect(frame, 12, 12);
    p.fillPath(backdrop, QColor::fromRgbF(0, 0, 0, 0.9));
    const qreal dpr = m_window->devicePixelRatioF();
    const QImage image
        = images::image(QStringLiteral("cam-layout-no-person"), QSize(263, 49), dpr, Qt::white);
    // The image comes in device pixels. At a ratio of 2 an image of 526 by 98 counts as 263 by 49,
    // the size also assumed when no image could be loaded.
    const QSizeF natural = image.isNull() ? QSizeF(263, 49) : QSizeF(image.size()) / dpr;
    if (natural.width() > 0 && natural.height() > 0 && frame.width() > 0 && frame.height() > 0) {
        // The image takes at most 70 percent of the width and is never enlarged. In a frame 300
        // wide the factor is 210 / 263, about 0.8; from about 376 on it keeps its natural size.
        const double scale = std::min(frame.width() * 0.7 / natural.width(), 1.0);
        QRectF target(QPointF(0, 0), natural * scale);
        target.moveCenter(frame.center());
        if (!image.isNull())
            p.drawImage(target, image);
    }
    p.restore();
}

void ScreencastWebcam::showBackgroundUnavailableAlert()
{
    auto *alert = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Camera Background is Unavailable"),
        QStringLiteral("Camera Background is Unavailable"), QMessageBox::NoButton, m_window.get());
    alert->setInformativeText(QStringLiteral("This feature isn't available on this computer."));
    alert->addButton(QStringLiteral("Okay, got it"), QMessageBox::AcceptRole);
    alert->setObjectName(QStringLiteral("cameraBackgroundUnavailable"));
    alert->setWindowFlag(Qt::WindowStaysOnTopHint);
    // open returns at once, so the box cannot live on the stack; it deletes itself when the user
    // closes it.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->open();
}

} // namespace qv::camera
