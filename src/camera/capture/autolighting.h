#pragma once

// Studio lighting: the frame's mean luminance is measured at most every half second; while it is
// below 0.75 the frame gets an exposure change of (0.45 - L) x 2.5 EV and a fixed shadow lift.
// Frames are 8-bit BGRA (premultiplied; the camera's own frames are opaque).

#include <functional>
#include <opencv2/core/mat.hpp>

namespace qv::camera {

class AutoLightingProcessor
{
public:
    static constexpr double kAdjustmentInterval = 0.5;
    static constexpr double kShadowAmount = 0.4;

    // `now` gives seconds (the preview passes the program's clock, which tests move); a steady
    // clock by default.
    explicit AutoLightingProcessor(std::function<double()> now = {});

    // The corrected frame, or the frame itself (same data) when no correction applies.
    cv::Mat process(const cv::Mat &frame);
    // The same, writing a correction into `destination` (reused when it has the frame's size; it
    // may be the frame itself) and returning it.
    cv::Mat process(const cv::Mat &frame, cv::Mat &destination);
    // Whether process() measures the frame it is given now.
    bool sampleDue() const;
    // Measures the frame when process() would, without correcting it.
    void measureIfDue(const cv::Mat &frame);
    // The same for a frame whose mean colour (as cv::mean gives it) is known.
    void measureMeanIfDue(const cv::Scalar &mean);
    // The colour levels of the current correction (256 entries), or none when frames are left
    // unchanged. Measures nothing.
    const uchar *currentLevels();
    // Measures the frame and updates the cached decision and exposure.
    void sampleLuminance(const cv::Mat &frame);
    void sampleMean(const cv::Scalar &mean);

    bool cachedShouldBrighten() const { return m_shouldBrighten; }
    float cachedExposureEV() const { return m_exposureEV; }

    // Exposure change in EV (on linear light), then the shadow lift; alpha is kept.
    static cv::Mat correct(const cv::Mat &frame, float exposureEV, double shadowAmount);

private:
    std::function<double()> m_now;
    double m_lastSample = -1e300; // the distant past
    bool m_shouldBrighten = false;
    float m_exposureEV = 0;
    float m_lutExposure = 0;
    cv::Mat m_lut; // the correction for m_lutExposure, built on first need
    uchar m_levels[256] = {}; // its colour levels
};

} // namespace qv::camera
