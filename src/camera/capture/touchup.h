#pragma once

// Skin smoothing ("touch-up"). A mask is derived from the frame (green/blue overlay, high pass,
// three hard-light passes); a brightened copy is made with a tone curve; the frame and the copy
// are blended through the mask (the frame where the mask is white) and the luminance is
// sharpened. Frames are 8-bit BGRA; every filter yields none for a missing or non-BGRA input.

#include <functional>
#include <opencv2/core/mat.hpp>
#include <optional>

namespace qv::camera {

// Overlay of the green channel with the blue one: one grey channel.
struct ColorOverlayBlendFilter
{
    std::optional<cv::Mat> inputImage;
    std::optional<cv::Mat> outputImage() const;
    // Writes the output into `out` (reused when it has the right size); false when there is none.
    bool render(cv::Mat &out) const;
};

// The image minus its blurred copy, around mid grey. `inputAmount` is the blur's sigma; a given
// blurred copy is used as it is.
struct HighpassFilter
{
    std::optional<cv::Mat> inputImage; // one grey channel
    std::optional<cv::Mat> blurInputImage;
    double inputAmount = 5.0;
    std::optional<cv::Mat> outputImage() const;
    // Writes the output into `out` (its buffer is reused when it has the right size); false when
    // there is no output.
    bool render(cv::Mat &out) const;
};

namespace touchup {
// The chain's working images, kept from frame to frame by their owner so that a steady stream of
// frames of one size allocates nothing.
struct Buffers
{
    cv::Mat overlay;
    cv::Mat halfOverlay;
    cv::Mat halfBlurred;
    cv::Mat blurred;
    cv::Mat mask;
};
} // namespace touchup

struct SkinSmoothingFilter
{
    std::optional<cv::Mat> inputImage;
    double inputAmount = 0.5;
    double inputSharpness = 0.3;
    double inputRadius = 8.0;

    // The high pass's blur sigma and the final luminance sharpening.
    double highpassSigma() const { return inputRadius; }
    double sharpness() const { return inputSharpness * inputAmount; }

    // Working images to reuse; none: the chain makes its own.
    touchup::Buffers *buffers = nullptr;

    std::optional<cv::Mat> outputImage() const;
    // Writes the output into `out` (reused when it has the input's size); false when there is no
    // output.
    bool render(cv::Mat &out) const;
    // The chain's mask alone (white keeps the input, black takes the brightened copy).
    bool renderMask(cv::Mat &mask) const;
    // The same for a caller that reads the mask inside `within` only: those pixels come out as
    // renderMask gives them, the others are left as they were (the mask is made at the input's
    // size when it has another size). The work is done on that part of the frame and the reach
    // of the high pass's blur around it.
    bool renderMask(cv::Mat &mask, const cv::Rect &within) const;
};

namespace touchup {
// Maps the colour channels of a BGRA frame through a table (alpha kept), on all rows at once.
cv::Mat applyToColour(const cv::Mat &frame, const uchar (&table)[256]);
// The same into `out`, whose buffer is reused when it has the frame's size; `out` may be the
// frame itself.
void applyToColour(const cv::Mat &frame, const uchar (&table)[256], cv::Mat &out);
// A where the mask (CV_8U) is white, B where it is black, mixed in between.
cv::Mat blendWithMask(const cv::Mat &a, const cv::Mat &b, const cv::Mat &mask);
// The same into `out`, whose buffer is reused when it has the right size; `out` may share the
// pixels of A or B.
void blendWithMask(const cv::Mat &a, const cv::Mat &b, const cv::Mat &mask, cv::Mat &out);
// The Gaussian blur of a grey image with the given sigma. Large sigmas are blurred on a copy of
// half the size and scaled back: the result differs from the full-size blur by a level or two and
// costs an eighth of it.
void blurGrey(const cv::Mat &image, double sigma, cv::Mat &out, Buffers *buffers = nullptr);
// The smallest rectangle that holds every pixel of a grey mask (CV_8U) that is not black; empty
// when the mask is black.
cv::Rect nonZeroBounds(const cv::Mat &mask);
// The frame touched up through a skin mask (SkinSmoothingFilter::renderMask, without sharpening),
// laid over the frame through a person mask, then mapped through a table of colour levels (none:
// kept as it is), in one pass over the frame. The person mask is black outside `personBounds`
// (nonZeroBounds), where the skin mask is not read. `out` is reused when it has the frame's size
// and must not share the frame's pixels.
void blendTouchUp(const cv::Mat &frame, const cv::Mat &skinMask, const cv::Mat &personMask,
                  const cv::Rect &personBounds, const uchar *levels, cv::Mat &out);
// The mean colour of blendTouchUp's output without levels (the touched-up frame), as cv::mean
// gives it, computed without storing that frame.
cv::Scalar touchedMean(const cv::Mat &frame, const cv::Mat &skinMask, const cv::Mat &personMask,
                       const cv::Rect &personBounds);

// The frame touched up through a skin mask and mapped through colour levels as blendTouchUp does,
// that lit copy laid over the touched-up one through the person mask, and the result laid over
// `background` through the person mask again: what the effect chain's separate steps give for a
// replaced or blurred background with touch-up and lighting, in one pass; the person mask is black
// outside `personBounds`, as for blendTouchUp. `out` is reused when it has the frame's size, may
// be the background itself (then only the person's pixels are written) and must not share the
// frame's pixels.
void blendTouchUpOver(const cv::Mat &frame, const cv::Mat &skinMask, const cv::Mat &personMask,
                      const cv::Rect &personBounds, const uchar *levels, const cv::Mat &background,
                      cv::Mat &out);
// Runs body(first, last) over row ranges in parallel.
void forRows(int rows, const std::function<void(int, int)> &body);
// The tone curve's table: through (0, 0), (120/255, 146/255), (0.75, 0.75) and (1, 1).
const cv::Mat &toneCurve();
// Three hard-light passes of a grey level with itself.
uchar hardLightThrice(uchar level);
} // namespace touchup

} // namespace qv::camera
