#pragma once

// The per-frame effect engine of one camera preview. It finds the person (through a person
// segmenter), and with that mask blurs or replaces the background, cuts the person out onto
// transparency with an optional outline and glow, smooths the skin inside the person and
// corrects the lighting. Frames are 8-bit BGRA, premultiplied (cv::Mat, CV_8UC4). The engine is
// used on its preview's processing queue only; the values the preview's owner sets on the main
// thread are atomics.

#include "camera/capture/autolighting.h"
#include "camera/capture/effectsengine.h"
#include "camera/capture/touchup.h"

#include <QSizeF>

#include <atomic>
#include <cstdint>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <vector>

namespace qv::camera {

// The engine's log: none until set; the module sets the program's (effectsengine.h).
using EffectsLogFunction = void (*)(const QString &message, LogType type);
void setEffectsLog(EffectsLogFunction log);
void effectsLog(const QString &message, LogType type);

// Finds the person in a frame: a mask (CV_8U, 255 on the person) of the frame's size or of a
// smaller size of the same shape, which the engine scales to the frame; or none when it finds
// nobody or cannot tell.
class PersonSegmenter
{
public:
    virtual ~PersonSegmenter() = default;
    virtual std::optional<cv::Mat> mask(const cv::Mat &frame) = 0;
};

// A segmenter that never finds a mask: the engine's no-mask paths apply (the program uses it
// when its person model is missing; see personmodel.h).
class NoPersonSegmenter : public PersonSegmenter
{
public:
    std::optional<cv::Mat> mask(const cv::Mat &) override { return std::nullopt; }
};

class ImageVisuals
{
public:
    static constexpr int kVisionMaxSide = 640;
    static constexpr double kRefineRadius = 3.0;
    static constexpr double kBackgroundBlurRadius = 8.0;
    // Frame-size images the engine keeps for its results (see takeOutput).
    static constexpr size_t kOutputPoolCapacity = 5;

    explicit ImageVisuals(std::shared_ptr<PersonSegmenter> segmenter = {},
                          std::function<double()> now = {});

    // The processed frame (the frame's size); none only for an empty frame. Sets
    // didDetectPersonInLastCutout for cut-out frames.
    std::optional<cv::Mat> process(const cv::Mat &frame, bool blur, bool cutout, bool background,
                                   const cv::Mat &backgroundImage);
    // The blurred background of a frame (a Gaussian of kBackgroundBlurRadius, computed small),
    // into `out`, whose buffer is reused when it has the frame's size.
    void blurBackground(const cv::Mat &frame, cv::Mat &out);

    std::atomic<double> inputAmount{1.0};
    std::atomic<double> inputRadius{1.0};
    double inputSharpness = 0.0;
    std::atomic<bool> shouldtouchUp{false};
    std::atomic<bool> shouldAutoLight{false};

    // Cut-out outline settings: processing queue only.
    bool cutoutFrameEnabled = false;
    uint32_t cutoutFrameColorHex = 0x4F9CFD;
    bool cutoutFrameIsRainbow = false;
    bool cutoutFrameGlowEnabled = false;
    QSizeF cutoutFrameDisplaySize;

    bool didDetectPersonInLastCutout = false;
    cv::Mat backgroundImage; // the replacement background at the frame's size

    AutoLightingProcessor &adjuster() { return m_adjuster; }
    void setSegmenter(std::shared_ptr<PersonSegmenter> segmenter);

    // The copy the segmenter sees: the longer side at most 640 pixels. Returns the size and scale.
    static std::pair<cv::Size, double> visionSize(cv::Size frame);
    // The outline's scale k for a frame height and the display height (0 when unknown).
    static double outlineScale(double frameHeight, double displayHeight);
    // The outline colour's channels in 0..1 (red, green, blue).
    static std::array<double, 3> colorComponents(uint32_t hex);

    // Composites: A where the mask is white, B where it is black.
    static cv::Mat blendWithMask(const cv::Mat &a, const cv::Mat &b, const cv::Mat &mask);
    // Premultiplied source-over.
    static cv::Mat over(const cv::Mat &top, const cv::Mat &bottom);

    // Steps, for the preview and tests. The mask is the engine's own buffer, valid until the next
    // frame.
    std::optional<cv::Mat> foregroundMask(const cv::Mat &frame);
    std::optional<cv::Mat> touchUp(const cv::Mat &frame, const cv::Mat &mask);
    std::optional<cv::Mat> applyCutoutFrame(const cv::Mat &image, const cv::Mat &mask);

private:
    // Runs the segmenter on the frame (scaled down for it where large): true when the mask it
    // leaves in m_visionMask, at that size, holds a person. `halfFrame`, when given, is the frame
    // scaled to half its size by area averaging (blurBackground's first step), which serves as
    // the segmenter's copy when that has its size.
    bool findPerson(const cv::Mat &frame, const cv::Mat *halfFrame = nullptr);
    cv::Mat processCutout(const cv::Mat &frame);
    // The lit frame (written into `into`), or the frame itself when no correction applies.
    cv::Mat lit(const cv::Mat &frame, cv::Mat &into);
    bool touchUpInto(const cv::Mat &frame, const cv::Mat &mask, cv::Mat &out);
    // The smoothing filter over `frame` with the current settings and this pipeline's buffers.
    SkinSmoothingFilter touchUpFilter(const cv::Mat &frame);
    // The skin mask of the one-pass touch-up in m_touchUpBuffers.mask, made inside the person's
    // bounds (touchup::nonZeroBounds of the person mask) only; false when sharpening is asked
    // for (the one pass does not sharpen) or the mask cannot be made.
    bool renderOnePassMask(const cv::Mat &frame, const cv::Rect &personBounds);
    // Touch-up through the person mask and the lighting's current correction in one pass; false
    // when that cannot be done (sharpening asked for, or the touch-up fails).
    bool touchUpInOnePass(const cv::Mat &frame, const cv::Mat &mask, const cv::Rect &personBounds,
                          bool light, cv::Mat &out);
    // The same laid over a replaced or blurred background through the person mask, the lighting
    // measured on the touched-up frame when it is due; false as above.
    bool touchUpOverBackground(const cv::Mat &frame, const cv::Mat &mask,
                               const cv::Rect &personBounds, bool light, const cv::Mat &background,
                               cv::Mat &out);
    // A frame-size BGRA image for a result: a kept one that nobody else holds any more (the
    // preview renders each result before it asks for the next), else a new one. Steady frames
    // thus reuse the same few buffers instead of allocating several megabytes each.
    cv::Mat takeOutput(cv::Size size);
    std::optional<cv::Mat> frameEdge(const cv::Mat &mask, double k);
    cv::Mat colorizeFrameEdge(const cv::Mat &edge, double opacity);

    std::shared_ptr<PersonSegmenter> m_segmenter;
    AutoLightingProcessor m_adjuster;
    bool m_touchUpFailureLogged = false;
    std::vector<cv::Mat> m_outputs;
    touchup::Buffers m_touchUpBuffers;
    cv::Mat m_smoothed;
    cv::Mat m_visionFrame;
    cv::Mat m_halfFrame;
    cv::Mat m_quarterFrame;
    cv::Mat m_fullMask;
    cv::Mat m_visionMask; // the segmenter's last mask, at the size it saw the frame
    cv::Mat m_visionRefined;
    cv::Mat m_refined;
};

} // namespace qv::camera
