/*
 * Runs five Qt animations and keeps the current value of each in a plain member that the drawing
 * code reads through accessors. Every step writes its member and then calls the repaint hook, and
 * so does every stop of a running animation, which writes the end value. Code that restarts an
 * animation therefore stops it first and sets the start value afterwards. The glide also carries
 * one completion, run by the finished signal at a natural end and by endGlide when it is cut
 * short.
 */
#include "camera/window/cameratransitions.h"

#include "camera/window/camerageometry.h"
#include "platform/dispatch/dispatchqueue.h"

#include <QVariantAnimation>

#include <utility>

namespace qv::camera {

namespace {

// Durations in milliseconds.
constexpr int kGlideMs = 280;
constexpr int kMorphMs = 280;
constexpr int kCutoutExitMs = 280;
constexpr double kCutoutExitStartScale = 0.85;
constexpr int kRevealMs = 220;
constexpr double kRevealStartScale = 0.98;
constexpr int kLoadingFadeMs = 140;

// Every outline is built with the same segment count, which lets a morph pair the points of two
// outlines by index.
QPolygonF unitOutline(double exponent)
{
    return CameraGeometry::superellipsePoints(QRectF(0, 0, 1, 1), exponent,
                                              CameraGeometry::kMaskSegments);
}

} // namespace

CameraTransitions::CameraTransitions()
{
    // The strip, the pointer's shape and the outline go along with the gliding camera.
    m_glide = makeAnimation(kGlideMs, QEasingCurve::InQuad, 0.0, 1.0, [this](double v) {
        // Stored before the hook runs, so that shownFrame already gives the new frame inside
        // glideStepped.
        m_glideProgress = v;
        if (glideStepped)
            glideStepped();
    });
    connect(m_glide, &QVariantAnimation::finished, this, [this] {
        // The completion is taken out before it is called, so it runs once and may itself set the
        // completion of a following glide.
        if (std::function<void()> done = std::exchange(m_glideCompletion, nullptr))
            done();
    });
    m_morph = makeAnimation(kMorphMs, QEasingCurve::InOutQuad, 0.0, 1.0,
                            [this](double v) { m_morphProgress = v; });
    // The shadow waits for the shape to settle, then takes it.
    connect(m_morph, &QVariantAnimation::stateChanged, this,
            [this](QAbstractAnimation::State now, QAbstractAnimation::State before) {
                // One side of the change must be Stopped, which picks out begin and end.
                // makeAnimation connected its own handler earlier, so at the end m_morphProgress
                // is already 1.0 when the hook is called.
                if ((now == QAbstractAnimation::Stopped || before == QAbstractAnimation::Stopped)
                    && morphStartedOrEnded)
                    morphStartedOrEnded();
            });
    m_cutoutExit = makeAnimation(kCutoutExitMs, QEasingCurve::InOutQuad, kCutoutExitStartScale, 1.0,
                                 [this](double v) { m_exitScale = v; });
    m_reveal = makeAnimation(kRevealMs, QEasingCurve::InQuad, 0.0, 1.0, [this](double v) {
        m_opacity = v;
        // Opacity and scale share one eased value: at v = 0.5 the opacity is 0.5 and the scale
        // 0.98 + 0.02 * 0.5 = 0.99.
        m_revealScale = kRevealStartScale + (1.0 - kRevealStartScale) * v;
    });
    m_loadingFade = makeAnimation(kLoadingFadeMs, QEasingCurve::OutQuad, 1.0, 0.0,
                                  [this](double v) { m_loadingOpacity = v; });
    connect(m_loadingFade, &QVariantAnimation::finished, this, [this] {
        if (loadingFaded)
            loadingFaded();
        // The stop has just left the opacity at 0.0. It returns to 1.0 only after loadingFaded, so
        // the hook can put the indicator away before it would be drawn fully shown again.
        m_loadingOpacity = 1.0;
        changed();
    });
}

CameraTransitions::~CameraTransitions() = default;

// The animation is a child of this object and is deleted with it. `apply` runs on each new value
// and, synchronously inside stop(), once more with `to`; stopping an animation that is not running
// changes nothing.
QVariantAnimation *CameraTransitions::makeAnimation(int ms, QEasingCurve::Type curve, double from,
                                                    double to, std::function<void(double)> apply)
{
    auto *animation = new QVariantAnimation(this);
    animation->setDuration(ms);
    animation->setEasingCurve(curve);
    animation->setStartValue(from);
    animation->setEndValue(to);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this, apply](const QVariant &value) {
                apply(value.toDouble());
                changed();
            });
    // Stopped early or run to its end, the animated value ends at its final state.
    connect(animation, &QVariantAnimation::stateChanged, this,
            [this, apply, to](QAbstractAnimation::State now) {
                if (now == QAbstractAnimation::Stopped) {
                    apply(to);
                    changed();
                }
            });
    return animation;
}

void CameraTransitions::changed()
{
    if (repaint)
        repaint();
}

bool CameraTransitions::isRunning() const
{
    // The loading fade counts too, so this can still be true right after finish().
    for (const QVariantAnimation *animation :
         {m_glide, m_morph, m_cutoutExit, m_reveal, m_loadingFade})
        if (animation->state() == QAbstractAnimation::Running)
            return true;
    return false;
}

void CameraTransitions::finish()
{
    endGlide(true);
    for (QVariantAnimation *animation : {m_morph, m_cutoutExit, m_reveal})
        animation->stop();
}

// ---- The glide
// ----------------------------------------------------------------------------------------

void CameraTransitions::startGlide(const QRectF &from)
{
    m_glideFrom = from;
    // Set by hand because the last glide left 1.0, which would show the camera at its target. No
    // glide may be running here: start() ignores a running animation, which would go on from its
    // elapsed time.
    m_glideProgress = 0.0;
    m_glide->start();
}

bool CameraTransitions::isGliding() const
{
    return m_glide->state() == QAbstractAnimation::Running;
}

QRectF CameraTransitions::shownFrame(const QRectF &target) const
{
    if (!isGliding())
        return target;
    // The progress is already eased, so the mix is linear: from x = 100 to 300 at t = 0.25 gives
    // 150. The target is passed in on each call, so one that changes during the glide is still
    // reached at t = 1.
    const double t = m_glideProgress;
    const auto mix = [t](double from, double to) { return from + (to - from) * t; };
    return {mix(m_glideFrom.x(), target.x()), mix(m_glideFrom.y(), target.y()),
            mix(m_glideFrom.width(), target.width()), mix(m_glideFrom.height(), target.height())};
}

void CameraTransitions::setGlideCompletion(std::function<void()> completion)
{
    m_glideCompletion = std::move(completion);
}

void CameraTransitions::dropGlideCompletion()
{
    m_glideCompletion = nullptr;
}

void CameraTransitions::endGlide(bool completeLater)
{
    if (!isGliding())
        return;
    // Qt does not emit finished for an animation stopped before its end, so the completion has to
    // be run from here. It is taken out before stop(), whose final step calls glideStepped.
    std::function<void()> done = std::exchange(m_glideCompletion, nullptr);
    m_glide->stop();
    if (!done)
        return;
    if (!completeLater) {
        done();
        return;
    }
    // The queued completion is dropped if this object is gone by the time its turn comes.
    const std::weak_ptr<bool> alive = m_alive;
    qv::DispatchQueue::main().async([alive, done = std::move(done)] {
        if (alive.lock())
            done();
    });
}

// ---- The outline
// --------------------------------------------------------------------------------------

bool CameraTransitions::isMorphing() const
{
    return m_morph->state() == QAbstractAnimation::Running;
}

bool CameraTransitions::crossesCutout(bool isCutout) const
{
    // Before any mask has been shown there is nothing to cross, so the answer is false.
    return m_hasShownMask && m_shownMaskIsCutout != isCutout;
}

QPolygonF CameraTransitions::shownUnitOutline() const
{
    // Each point travels straight to its counterpart: 0.2 to 0.6 at half progress gives 0.4.
    // Outlines of unequal size cannot be paired and fall through to the settled shape.
    if (isMorphing() && m_morphFrom.size() == m_morphTo.size()) {
        QPolygonF points(m_morphTo.size());
        for (qsizetype i = 0; i < points.size(); ++i)
            points[i] = m_morphFrom[i] + (m_morphTo[i] - m_morphFrom[i]) * m_morphProgress;
        return points;
    }
    return unitOutline(m_shownMaskExponent.value_or(0.0));
}

QPainterPath CameraTransitions::morphedOutline(const QRectF &frame) const
{
    QPolygonF points = shownUnitOutline();
    // Scales unit coordinates to the frame: (0.5, 1) in a 200 by 100 frame at (100, 50) becomes
    // (200, 150).
    for (QPointF &point : points)
        point = QPointF(frame.left() + point.x() * frame.width(),
                        frame.top() + point.y() * frame.height());
    QPainterPath path;
    path.addPolygon(points);
    path.closeSubpath();
    return path;
}

void CameraTransitions::showMask(std::optional<double> exponent, bool isCutout, bool animate)
{
    const bool leavingCutout = m_hasShownMask && m_shownMaskIsCutout && !isCutout;
    const bool changedMask
        = !m_hasShownMask || exponent != m_shownMaskExponent || isCutout != m_shownMaskIsCutout;
    const bool first = !m_hasShownMask;
    // Taken before the fields below are overwritten and before the morph is stopped, since either
    // would lose the half-morphed outline on screen. A new change can thus start from the middle
    // of a running one.
    const QPolygonF from = leavingCutout ? unitOutline(0.0) : shownUnitOutline();
    const bool hadMask = m_shownMaskExponent.has_value() || leavingCutout;
    m_hasShownMask = true;
    m_shownMaskExponent = exponent;
    m_shownMaskIsCutout = isCutout;
    // Repeating the current mask leaves a running morph alone, and the very first mask appears
    // without animation.
    if (!changedMask || first)
        return;
    if (!animate) {
        // A change placed without animation ends any running shape transition at once.
        m_morph->stop();
        m_cutoutExit->stop();
        return;
    }
    // The mask morphs from what is shown (the full rectangle after the cut-out) to the new
    // shape; shapes without a mask (rounded rectangles) take their corners at once.
    if (exponent && hadMask) {
        // Stopping sets m_morphProgress to 1.0, so the reset to 0.0 must come after it.
        m_morph->stop();
        m_morphFrom = from;
        m_morphTo = unitOutline(*exponent);
        m_morphProgress = 0.0;
        m_morph->start();
    } else {
        m_morph->stop();
    }
    if (leavingCutout) {
        m_cutoutExit->stop();
        // Must follow stop(), which puts the scale at 1.0; the camera then grows from 0.85 to full
        // size alongside any morph.
        m_exitScale = kCutoutExitStartScale;
        m_cutoutExit->start();
    }
}

// ---- The reveal and the loading indicator
// ------------------------------------------------------------------

void CameraTransitions::revealIfConcealed(bool wasConcealed)
{
    if (!wasConcealed || m_reveal->state() == QAbstractAnimation::Running)
        return;
    // Both values are set before the start, so that no draw shows the camera at full opacity
    // first.
    m_opacity = 0.0;
    m_revealScale = kRevealStartScale;
    m_reveal->start();
}

void CameraTransitions::startLoadingFade()
{
    // start() has no effect on a running animation, so a fade under way is stopped to begin again.
    m_loadingFade->stop();
    m_loadingFade->start();
}

void CameraTransitions::resetLoadingFade()
{
    m_loadingFade->stop();
    // Stopping a running fade leaves 0.0, so full opacity is restored afterwards. loadingFaded is
    // not called, as an early stop emits no finished signal.
    m_loadingOpacity = 1.0;
}

void CameraTransitions::stopLoadingFade()
{
    // Unlike resetLoadingFade, this leaves the indicator at opacity 0.0 if a fade was running.
    m_loadingFade->stop();
}

} // namespace qv::camera
