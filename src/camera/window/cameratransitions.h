#pragma once

// The animated changes of the floating camera (ScreencastWebcam): the glide of its frame to a new
// place or size, the morph of its outline from one shape to the next, the scale-in after it left
// the cut-out, the reveal of a camera that was hidden, and the fade of the loading indicator.
// Each drives one value the camera is drawn with; stopped early or run to its end, each leaves
// its value at its final state. The camera window says when one begins and hears of every step
// through the hooks below (to repaint, and to move what goes along with the camera).
//
// Main thread only: the animations run on the main event loop, and the hooks are called there.

#include <QEasingCurve>
#include <QObject>
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

class QVariantAnimation;

namespace qv::camera {

class CameraTransitions : public QObject
{
public:
    CameraTransitions();
    ~CameraTransitions() override;
    CameraTransitions(const CameraTransitions &) = delete;
    CameraTransitions &operator=(const CameraTransitions &) = delete;

    // A value changed: the camera is to be drawn again.
    std::function<void()> repaint;
    // The glide moved the shown frame (also once more when it ends or is cut short).
    std::function<void()> glideStepped;
    // The morph of the outline began or ended.
    std::function<void()> morphStartedOrEnded;
    // The loading indicator has faded out.
    std::function<void()> loadingFaded;

    // Any of them runs.
    bool isRunning() const;
    // Ends the glide, the morph, the scale-in and the reveal now, each at its final state (what
    // waits for the glide hears of it on a later main-queue turn); a fade of the loading
    // indicator goes on.
    void finish();

    // ---- The glide ----------------------------------------------------------------------------
    // Glides the camera from `from` (where it shows now) to the frame it has been given.
    void startGlide(const QRectF &from);
    bool isGliding() const;
    // Where the camera shows now on its way to `target`, its frame: `target` itself when no glide
    // runs.
    QRectF shownFrame(const QRectF &target) const;
    // Where the running glide began.
    QRectF glideStart() const { return m_glideFrom; }
    // Runs once when the running glide ends or is cut short.
    void setGlideCompletion(std::function<void()> completion);
    void dropGlideCompletion();
    // Cuts a running glide short. What waited for it is told at once, or with `completeLater` on
    // a later main-queue turn (the caller may be placing the camera right now).
    void endGlide(bool completeLater);

    // ---- The outline --------------------------------------------------------------------------
    // The mask the camera is to show now: a superellipse of `exponent` (none: no mask of that
    // kind), or the cut-out. With `animate` the outline morphs from what is shown to it (from the
    // full rectangle after the cut-out, which also scales in); without, a running change of
    // shape ends at once.
    void showMask(std::optional<double> exponent, bool isCutout, bool animate);
    // Whether showing the cut-out (or not) now enters or leaves it.
    bool crossesCutout(bool isCutout) const;
    bool isMorphing() const;
    // The outline while it morphs, laid into `frame`.
    QPainterPath morphedOutline(const QRectF &frame) const;

    // ---- The reveal ---------------------------------------------------------------------------
    // Fades and scales in a camera that was concealed (unless its reveal runs already).
    void revealIfConcealed(bool wasConcealed);

    // ---- The loading indicator ----------------------------------------------------------------
    void startLoadingFade();
    // Takes the indicator back from a running fade, fully shown.
    void resetLoadingFade();
    void stopLoadingFade();

    // ---- The values the camera is drawn with ---------------------------------------------------
    double scale() const { return m_exitScale * m_revealScale; }
    double opacity() const { return m_opacity; }
    double loadingOpacity() const { return m_loadingOpacity; }

private:
    QVariantAnimation *makeAnimation(int ms, QEasingCurve::Type curve, double from, double to,
                                     std::function<void(double)> apply);
    QPolygonF shownUnitOutline() const;
    void changed();

    // The mask as last shown, and the morph's end points in a unit square.
    std::optional<double> m_shownMaskExponent;
    bool m_shownMaskIsCutout = false;
    bool m_hasShownMask = false;
    QPolygonF m_morphFrom;
    QPolygonF m_morphTo;
    double m_morphProgress = 1.0;
    double m_exitScale = 1.0;
    double m_revealScale = 1.0;
    double m_opacity = 1.0;
    double m_loadingOpacity = 1.0;
    QRectF m_glideFrom;
    double m_glideProgress = 1.0;
    std::function<void()> m_glideCompletion; // of the update whose glide runs
    QVariantAnimation *m_glide = nullptr;
    QVariantAnimation *m_morph = nullptr;
    QVariantAnimation *m_cutoutExit = nullptr;
    QVariantAnimation *m_reveal = nullptr;
    QVariantAnimation *m_loadingFade = nullptr;

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qv::camera
