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
};

// The image minus its blurred copy, around mid grey. `inputAmount` is the blur's sigma; a given
// blurred copy is used as it is.
struct HighpassFilter
{
    std::optional<cv::Mat> inputImage; // one grey channel
    std::optional<cv::Mat> blurInputImage;
    double inputAmount = 5.0;
    std::optional<cv::Mat> outputImage() const;
};

struct SkinSmoothingFilter
{
    std::optional<cv::Mat> inputImage;
    double inputAmount = 0.5;
    double inputSharpness = 0.3;
    double inputRadius = 8.0;

    // The high pass's blur sigma and the final luminance sharpening.
    double highpassSigma() const { return inputRadius; }
    double sharpness() const { return inputSharpness * inputAmount; }

    std::optional<cv::Mat> outputImage() const;
};

namespace touchup {
// Maps the colour channels of a BGRA frame through a table (alpha kept), on all rows at once.
cv::Mat applyToColour(const cv::Mat &frame, const uchar (&table)[256]);
// A where the mask (CV_8U) is white, B where it is black, mixed in between.
cv::Mat blendWithMask(const cv::Mat &a, const cv::Mat &b, const cv::Mat &mask);
// Runs body(first, last) over row ranges in parallel.
void forRows(int rows, const std::function<void(int, int)> &body);
// The tone curve's table: through (0, 0), (120/255, 146/255), (0.75, 0.75) and (1, 1).
const cv::Mat &toneCurve();
// Three hard-light passes of a grey level with itself.
uchar hardLightThrice(uchar level);
} // namespace touchup

} // namespace qv::camera
