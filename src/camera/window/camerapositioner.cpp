/*
 * Turns position requests, container resizes and user moves into an origin or an answer for the
 * caller, without moving a window itself. beginUpdate and endUpdate bracket one update, and while
 * the bracket is open containerResized records sizes but asks for nothing. Within it, placeCamera
 * feeds the remembered placement and corner flags through CameraGeometry::resolvePlacement and
 * stores what comes back, so each call builds on the one before. Several decisions depend on
 * m_hasCompletedInitialPosition, which completeInitialPlacement sets once and nothing here clears.
 */
#include "camera/window/camerapositioner.h"

#include "platform/dispatch/dispatchqueue.h"

#include <algorithm>
#include <cmath>

namespace qv::camera {

namespace G = CameraGeometry;

CameraPositioner::CameraPositioner() = default;

CameraPositioner::~CameraPositioner() = default;

// ---- Position updates
// -----------------------------------------------------------------------------------

bool CameraPositioner::beginUpdate(const Request &request, bool hasCompletion)
{
    // A request with a completion goes through even when it repeats the last one. Returning false
    // leaves m_isUpdatingPosition untouched, so a refused update needs no endUpdate.
    if (!hasCompletion && m_lastRequest && *m_lastRequest == request)
        return false;
    m_lastRequest = request;
    m_lastPositionedContainerSize = request.container;
    m_isUpdatingPosition = true;
    return true;
}

void CameraPositioner::endUpdate()
{
    m_isUpdatingPosition = false;
}

void CameraPositioner::forgetLastUpdate()
{
    // The container size is kept, so a resize to the size already placed for is still ignored.
    m_lastRequest.reset();
}

QPointF CameraPositioner::placeCamera(PositionUpdateReason reason, bool isInitial,
                                      bool preferRecordBarPlacement, QSizeF size,
                                      const QRectF &cameraFrame, CameraType type, bool snapToCorner,
                                      const G::Surroundings &around)
{
    // The initial flag replaces only an automatic reason; any other reason reaches
    // resolvePlacement as given.
    if (isInitial
        && (reason == PositionUpdateReason::automatic || reason == PositionUpdateReason::initial))
        reason = PositionUpdateReason::initial;
    G::PlacementInput in;
    in.reason = reason;
    in.snapToCorner = snapToCorner;
    // The held origin is only read here. It stays in force for later updates until releaseOrigin.
    in.pendingOrigin = m_pendingSizeChangeOrigin;
    in.hasCompletedInitialPosition = m_hasCompletedInitialPosition;
    in.cameraFrame = cameraFrame;
    in.container = around.container;
    in.isVertical = type == CameraType::vertical;
    const G::PlacementState next = G::resolvePlacement(in, {m_placement, m_isLeft, m_isBottom});
    m_placement = next.placement;
    m_isLeft = next.isLeft;
    m_isBottom = next.isBottom;
    // Beside the control bar, the camera starts in the bottom-left corner.
    if (preferRecordBarPlacement && !around.recordBarFrame.isEmpty()
        && !m_hasCompletedInitialPosition && m_placement.kind == CameraPlacement::Kind::initial) {
        // These flags do not reach placementOrigin below, which gets preferRecordBarPlacement
        // instead; they are kept for the next resolvePlacement and for isLeft and isBottom.
        m_isLeft = true;
        m_isBottom = true;
    }
    return G::placementOrigin(m_placement, preferRecordBarPlacement, size, around);
}

bool CameraPositioner::fits(QSizeF size, CameraType type, QSizeF container)
{
    // The height is held against the container's shorter side: in an 800 by 300 container, height
    // plus kFitSpare may be at most 300, and exactly 300 still fits. Other types fit any
    // container.
    const bool needsRoom = type == CameraType::small || type == CameraType::big;
    return !(needsRoom
             && size.height() + G::kFitSpare > std::min(container.width(), container.height()));
}

void CameraPositioner::cameraDoesNotFit(PositionUpdateReason reason, QSizeF container,
                                        bool mayLookAgain)
{
    m_isHiddenDueToSmallContainer = true;
    const bool degenerate
        = std::min(container.width(), container.height()) < G::kDegenerateThreshold;
    if (!degenerate || !mayLookAgain) {
        m_degenerateRecheckAttempts = 0;
        return;
    }
    // One recheck waits at a time, and the count limits a run of them. The count starts over once
    // the camera fits, the container is no longer degenerate, or the caller forbids another look.
    if (m_degenerateRecheckScheduled || m_degenerateRecheckAttempts >= G::kMaxDegenerateRechecks)
        return;
    ++m_degenerateRecheckAttempts;
    m_degenerateRecheckScheduled = true;
    // The queued block can outlive this object. m_alive dies with it, so a failed lock means
    // `this` must not be touched.
    const std::weak_ptr<bool> alive = m_alive;
    qv::DispatchQueue::main().asyncAfter(G::kDegenerateRecheckDelay, [this, alive, reason] {
        if (!alive.lock())
            return;
        // Cleared before the hook runs, so that a recheck which finds the container still too
        // small can schedule the next one.
        m_degenerateRecheckScheduled = false;
        if (m_isHiddenDueToSmallContainer && recheck)
            recheck(reason);
    });
}

void CameraPositioner::cameraFits()
{
    m_isHiddenDueToSmallContainer = false;
    m_degenerateRecheckAttempts = 0;
}

// ---- The container
// --------------------------------------------------------------------------------------

CameraPositioner::ResizeAnswer CameraPositioner::containerResized(QSizeF size, bool containerSized,
                                                                  bool snapToCorner)
{
    if (m_isUpdatingPosition) {
        m_lastPositionedContainerSize = size;
        return ResizeAnswer::none;
    }
    // Both dimensions must be within the delta to be ignored. The remembered size is not moved
    // then, so a series of tiny steps adds up until it counts.
    if (m_lastPositionedContainerSize
        && std::abs(size.width() - m_lastPositionedContainerSize->width())
            < G::kMeaningfulGeometryDelta
        && std::abs(size.height() - m_lastPositionedContainerSize->height())
            < G::kMeaningfulGeometryDelta)
        return ResizeAnswer::none;
    m_lastPositionedContainerSize = size;
    // Before the first placement is settled, one resize may place the camera and later ones are
    // only recorded. A container-sized camera skips this limit.
    if (!m_hasCompletedInitialPosition && !containerSized) {
        if (!m_hasAppliedInitialContainerResize) {
            m_hasAppliedInitialContainerResize = true;
            return ResizeAnswer::place;
        }
        return ResizeAnswer::none;
    }
    if (!snapToCorner && !containerSized)
        return ResizeAnswer::keepFreePlace;
    return ResizeAnswer::place;
}

QPointF CameraPositioner::keepInside(const QRectF &cameraFrame, const G::Surroundings &around)
{
    // The lower bound is applied first and the upper one last, so maxX and maxY win if the
    // container leaves no room and the bounds cross. With bounds 0 to 500, x = -20 becomes 0 and x
    // = 620 becomes 500.
    const G::Bounds b = G::placementBounds(true, cameraFrame.size(), around);
    const QPointF origin(std::min(b.maxX, std::max(cameraFrame.x(), b.minX)),
                         std::min(b.maxY, std::max(cameraFrame.y(), b.minY)));
    m_placement = CameraPlacement::freeform(origin);
    return origin;
}

void CameraPositioner::windowMoved(const QRectF &cameraFrame, bool snapToCorner,
                                   bool containerSized)
{
    // The container's size is left to the resize: Qt may report the move of a new frame before
    // its resize, which must still be answered.
    if (!snapToCorner && m_hasCompletedInitialPosition && !containerSized)
        m_placement = CameraPlacement::freeform(cameraFrame.topLeft());
}

// ---- The placement
// --------------------------------------------------------------------------------------

void CameraPositioner::droppedAt(const QRectF &cameraFrame, QSizeF container, bool isVertical)
{
    // Only the flags change; m_placement is left as it was.
    m_isLeft = G::isInLeftHalf(cameraFrame, container);
    if (!isVertical)
        m_isBottom = G::isInBottomHalf(cameraFrame, container);
}

void CameraPositioner::completeInitialPlacement(const QRectF &cameraFrame, QSizeF container,
                                                bool snapToCorner, bool isVertical)
{
    if (m_hasCompletedInitialPosition)
        return;
    m_hasCompletedInitialPosition = true;
    if (!snapToCorner) {
        m_placement = CameraPlacement::freeform(cameraFrame.topLeft());
        return;
    }
    const bool left = G::isInLeftHalf(cameraFrame, container);
    // A vertical camera's corner takes its bottom side from the flag, not from where the frame
    // lies.
    const bool bottom = isVertical ? m_isBottom : G::isInBottomHalf(cameraFrame, container);
    m_placement = CameraPlacement::corner(left, bottom);
}

void CameraPositioner::holdOriginIfNone(QPointF origin)
{
    // The first origin wins, so several size changes in a row all keep the place held before the
    // first, until releaseOrigin.
    if (!m_pendingSizeChangeOrigin)
        m_pendingSizeChangeOrigin = origin;
}

// ---- Layouts placed
// -------------------------------------------------------------------------------------

bool CameraPositioner::noteLayout(const LayoutState &state)
{
    // With nothing remembered, at the start or after forgetLayout, any layout counts as changed.
    const bool changed = !m_lastAppliedLayout || !(*m_lastAppliedLayout == state);
    m_lastAppliedLayout = state;
    return changed;
}

bool CameraPositioner::noteSizeChange(const LayoutState &state)
{
    if (m_lastSizeChange && *m_lastSizeChange == state)
        return false;
    m_lastSizeChange = state;
    return true;
}

} // namespace qv::camera
