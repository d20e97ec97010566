/*
 * Brightens dim camera frames by sending the colour channels through one lookup table. A
 * measurement of the frame's mean colour sets the decision and the exposure, and the frames after
 * it reuse both until the next one is due. The table is rebuilt when levels are asked for and the
 * exposure has changed since it was built. Nothing here is locked, so calls on one instance must
 * not overlap.
 */
#include "camera/capture/autolighting.h"

#include "camera/capture/touchup.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <opencv2/core.hpp>

namespace qv::camera {

namespace {

// The sRGB curve to linear light, where a change of exposure is a plain multiplication;
// toEncoded() is its inverse.
double toLinear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double toEncoded(double v)
{
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

cv::Mat correctionTable(float exposureEV, double shadowAmount)
{
    cv::Mat lut(1, 256, CV_8UC4);
    const double gain = std::pow(2.0, double(exposureEV));
    for (int i = 0; i < 256; ++i) {
        double v
            = std::clamp(toEncoded(std::clamp(toLinear(i / 255.0) * gain, 0.0, 1.0)), 0.0, 1.0);
        // Shadow lift: strongest around a third of full level, nothing at black or white.
        v = std::clamp(v + shadowAmount * 1.5 * v * (1 - v) * (1 - v), 0.0, 1.0);
        const auto level = uchar(std::lround(v * 255));
        // The fourth channel maps to itself, which is what keeps alpha unchanged when cv::LUT
        // applies the table.
        lut.at<cv::Vec4b>(0, i) = cv::Vec4b(level, level, level, uchar(i));
    }
    return lut;
}

} // namespace

AutoLightingProcessor::AutoLightingProcessor(std::function<double()> now)
    : m_now(now ? std::move(now) : [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    })
{ }

cv::Mat AutoLightingProcessor::process(const cv::Mat &frame)
{
    cv::Mat destination;
    return process(frame, destination);
}

void AutoLightingProcessor::measureIfDue(const cv::Mat &frame)
{
    const double now = m_now();
    if (now - m_lastSample >= kAdjustmentInterval) {
        m_lastSample = now;
        sampleLuminance(frame);
    }
}

void AutoLightingProcessor::measureMeanIfDue(const cv::Scalar &mean)
{
    const double now = m_now();
    if (now - m_lastSample >= kAdjustmentInterval) {
        m_lastSample = now;
        sampleMean(mean);
    }
}

cv::Mat AutoLightingProcessor::process(const cv::Mat &frame, cv::Mat &destination)
{
    // Measuring comes before the frame is checked, so an empty frame uses up the interval too and
    // counts as black.
    measureIfDue(frame);
    if (frame.empty() || frame.type() != CV_8UC4) {
        return frame;
    }
    if (!currentLevels()) {
        return frame;
    }
    touchup::applyToColour(frame, m_levels, destination);
    return destination;
}

bool AutoLightingProcessor::sampleDue() const
{
    return m_now() - m_lastSample >= kAdjustmentInterval;
}

const uchar *AutoLightingProcessor::currentLevels()
{
    if (!m_shouldBrighten) {
        return nullptr;
    }
    // Both exposures start at 0, so the empty table is what triggers the first build. Later the
    // exact comparison works because one value is a copy of the other.
    if (m_lut.empty() || m_lutExposure != m_exposureEV) {
        m_lut = correctionTable(m_exposureEV, kShadowAmount);
        m_lutExposure = m_exposureEV;
        for (int i = 0; i < 256; ++i) {
            m_levels[i] = m_lut.at<cv::Vec4b>(0, i)[0];
        }
    }
    return m_levels;
}

void AutoLightingProcessor::sampleLuminance(const cv::Mat &frame)
{
    // Nothing to measure counts as black.
    sampleMean(!frame.empty() && frame.channels() >= 3 ? cv::mean(frame) : cv::Scalar::all(0));
}

void AutoLightingProcessor::sampleMean(const cv::Scalar &mean)
{
    // The mean colour as one 8-bit pixel, as a one-pixel render would give it.
    const double b = std::lround(mean[0]) / 255.0;
    const double g = std::lround(mean[1]) / 255.0;
    const double r = std::lround(mean[2]) / 255.0;
    const double luminance = 0.299 * r + 0.587 * g + 0.114 * b;
    m_shouldBrighten = luminance < 0.75;
    // A luminance of 0.25 gives +0.5 EV, a gain of about 1.41. Between 0.45 and 0.75 the exposure
    // is negative: 0.65 gives -0.5 EV, a gain of about 0.71.
    m_exposureEV = m_shouldBrighten ? float((0.45 - luminance) * 2.5) : 0.0F;
}

cv::Mat AutoLightingProcessor::correct(const cv::Mat &frame, float exposureEV, double shadowAmount)
{
    cv::Mat out;
    cv::LUT(frame, correctionTable(exposureEV, shadowAmount), out);
    return out;
}

} // namespace qv::camera
