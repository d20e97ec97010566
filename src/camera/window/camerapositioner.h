#pragma once

// Where the floating camera (ScreencastWebcam) goes in its container, and what it remembers
// between two placements: the start corner until the camera is first placed, then the corner it
// snaps to or the origin the user dragged it to, the origin a change of size keeps, whether the
// camera fits its container, and the last update, container size and layout it placed for, so
// that a request equal to the last one changes nothing and a resize that changes nothing is
// ignored. It decides; the camera window applies what it decides (the rules themselves are
// CameraGeometry's). A container too small for the camera keeps it hidden, and one that is still
// taking its size (a few points wide) is looked at again a little later.
//
// Main thread only.

#include "camera/window/camerageometry.h"

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace qv::camera {

class CameraPositioner
{
public:
    // Every input of one position update: an update equal to the last one changes nothing.
    struct Request
    {
        bool animate = false;
        bool isInitial = false;
        bool preferRecordBarPlacement = false;
        PositionUpdateReason reason = PositionUpdateReason::automatic;
        QRect windowFrame;
        QSizeF container;
        CameraType cameraType = CameraType::small;
        bool isLeft = true;
        bool isBottom = true;
        CameraShape shape = CameraShape::circle;
        CameraLayout layout = CameraLayout::circle;
        int sizeRaw = 2;
        bool isFullscreenPresentation = false;
        std::optional<QPointF> pendingSizeChangeOrigin;
        bool shouldSnap = false;
        QRectF recordBarScreenFrame;
        std::optional<QString> sourceID;
        QSize previewSize;
        bool operator==(const Request &other) const = default;
    };

    // The appearance last mapped onto the window's type (also the configuration a size-change
    // placement was last asked for).
    struct LayoutState
    {
        CameraType cameraType = CameraType::small;
        CameraShape shape = CameraShape::circle;
        CameraLayout layout = CameraLayout::circle;
        int sizeRaw = 2;
        int stageDockSideRaw = 0;
        bool isFullscreenPresentation = false;
        bool operator==(const LayoutState &other) const = default;
    };

    CameraPositioner();
    ~CameraPositioner();
    CameraPositioner(const CameraPositioner &) = delete;
    CameraPositioner &operator=(const CameraPositioner &) = delete;

    // ---- Position updates ---------------------------------------------------------------------
    // Begins an update unless it equals the last one begun and nothing waits for it
    // (`hasCompletion`); answers whether to place the camera.
    bool beginUpdate(const Request &request, bool hasCompletion);
    void endUpdate();
    // The next update is placed even if it equals the last one.
    void forgetLastUpdate();
    // The origin of a small or large camera of `size` (container coordinates) for an update,
    // the placement moved on by it. `cameraFrame` is where the camera is before the update.
    QPointF placeCamera(PositionUpdateReason reason, bool isInitial, bool preferRecordBarPlacement,
                        QSizeF size, const QRectF &cameraFrame, CameraType type, bool snapToCorner,
                        const CameraGeometry::Surroundings &around);
    // Whether a camera of `size` and `type` fits `container`: a small or large one needs its
    // height and some room to spare.
    static bool fits(QSizeF size, CameraType type, QSizeF container);
    // After an update: the camera does not fit its container, and stays hidden. A container
    // still taking its size is looked at again later (`recheck`) while `mayLookAgain`.
    void cameraDoesNotFit(PositionUpdateReason reason, QSizeF container, bool mayLookAgain);
    // After an update: the camera fits.
    void cameraFits();
    bool isHiddenDueToSmallContainer() const { return m_isHiddenDueToSmallContainer; }
    // A container that was still taking its size may have it now: place the camera again with
    // `reason` while the camera is hidden for a small container.
    std::function<void(PositionUpdateReason)> recheck;

    // ---- The container ------------------------------------------------------------------------
    enum class ResizeAnswer {
        none, // nothing to do
        place, // a position update
        keepFreePlace, // keep the camera where the user put it, inside the container
    };
    // The container has `size` now; `containerSized` for a camera that takes the container's size
    // (stage and full size).
    ResizeAnswer containerResized(QSizeF size, bool containerSized, bool snapToCorner);
    // The origin of a freely placed camera kept inside the container; it is the placement now.
    QPointF keepInside(const QRectF &cameraFrame, const CameraGeometry::Surroundings &around);
    // The window moved: a freely placed camera keeps its origin in it.
    void windowMoved(const QRectF &cameraFrame, bool snapToCorner, bool containerSized);

    // ---- The placement ------------------------------------------------------------------------
    const CameraPlacement &placement() const { return m_placement; }
    bool isLeft() const { return m_isLeft; }
    bool isBottom() const { return m_isBottom; }
    // The stage's dock side.
    void setLeft(bool left) { m_isLeft = left; }
    // The user let the camera go at `cameraFrame`: its corner flags follow (a stage camera keeps
    // its height and so its bottom flag).
    void droppedAt(const QRectF &cameraFrame, QSizeF container, bool isVertical);
    bool hasCompletedInitialPosition() const { return m_hasCompletedInitialPosition; }
    // The camera's first place is settled (once): a free origin, or the corner it is nearest.
    void completeInitialPlacement(const QRectF &cameraFrame, QSizeF container, bool snapToCorner,
                                  bool isVertical);

    // ---- The origin a change of size keeps ----------------------------------------------------
    const std::optional<QPointF> &pendingOrigin() const { return m_pendingSizeChangeOrigin; }
    void holdOrigin(QPointF origin) { m_pendingSizeChangeOrigin = origin; }
    // Holds `origin` unless an origin is held already.
    void holdOriginIfNone(QPointF origin);
    void releaseOrigin() { m_pendingSizeChangeOrigin.reset(); }

    // ---- Layouts placed -----------------------------------------------------------------------
    // Notes the layout now applied: answers whether it differs from the one applied before.
    bool noteLayout(const LayoutState &state);
    void forgetLayout() { m_lastAppliedLayout.reset(); }
    // Notes a change of size to `state`: answers whether it differs from the last one placed.
    bool noteSizeChange(const LayoutState &state);
    void forgetSizeChange() { m_lastSizeChange.reset(); }

private:
    CameraPlacement m_placement;
    bool m_isLeft = true;
    bool m_isBottom = true;
    bool m_hasCompletedInitialPosition = false;
    std::optional<QPointF> m_pendingSizeChangeOrigin;
    std::optional<Request> m_lastRequest;
    std::optional<LayoutState> m_lastAppliedLayout;
    std::optional<LayoutState> m_lastSizeChange;
    std::optional<QSizeF> m_lastPositionedContainerSize;
    bool m_isUpdatingPosition = false;
    bool m_hasAppliedInitialContainerResize = false;
    bool m_isHiddenDueToSmallContainer = false;
    int m_degenerateRecheckAttempts = 0;
    bool m_degenerateRecheckScheduled = false;

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qv::camera
