#include "camera/capture/touchup.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace qv::camera {

namespace {

bool isFrame(const std::optional<cv::Mat> &image)
{
    return image && !image->empty() && image->type() == CV_8UC4;
}

double hardLight(double a)
{
    return a < 0.5 ? 2 * a * a : 1 - 2 * (1 - a) * (1 - a);
}

// Monotone cubic interpolation (Fritsch-Carlson) through the points.
cv::Mat curveTable(const std::vector<std::pair<double, double>> &points)
{
    const size_t n = points.size();
    std::vector<double> slopes(n - 1);
    std::vector<double> tangents(n);
    for (size_t i = 0; i + 1 < n; ++i) {
        slopes[i]
            = (points[i + 1].second - points[i].second) / (points[i + 1].first - points[i].first);
    }
    tangents[0] = slopes[0];
    tangents[n - 1] = slopes[n - 2];
    for (size_t i = 1; i + 1 < n; ++i) {
        tangents[i] = slopes[i - 1] * slopes[i] <= 0 ? 0 : (slopes[i - 1] + slopes[i]) / 2;
    }
    for (size_t i = 0; i + 1 < n; ++i) {
        if (slopes[i] == 0) {
            tangents[i] = tangents[i + 1] = 0;
            continue;
        }
        const double a = tangents[i] / slopes[i];
        const double b = tangents[i + 1] / slopes[i];
        const double h = a * a + b * b;
        if (h > 9) {
            const double t = 3 / std::sqrt(h);
            tangents[i] = t * a * slopes[i];
            tangents[i + 1] = t * b * slopes[i];
        }
    }
    cv::Mat lut(1, 256, CV_8UC4);
    for (int v = 0; v < 256; ++v) {
        const double x = v / 255.0;
        size_t i = 0;
        while (i + 2 < n && x > points[i + 1].first) {
            ++i;
        }
        const double x0 = points[i].first;
        const double x1 = points[i + 1].first;
        const double h = x1 - x0;
        const double t = (x - x0) / h;
        const double t2 = t * t;
        const double t3 = t2 * t;
        const double y = (2 * t3 - 3 * t2 + 1) * points[i].second
            + (t3 - 2 * t2 + t) * h * tangents[i] + (-2 * t3 + 3 * t2) * points[i + 1].second
            + (t3 - t2) * h * tangents[i + 1];
        const auto level = uchar(std::lround(std::clamp(y, 0.0, 1.0) * 255));
        lut.at<cv::Vec4b>(0, v) = cv::Vec4b(level, level, level, uchar(v));
    }
    return lut;
}

} // namespace

namespace touchup {

void forRows(int rows, const std::function<void(int, int)> &body)
{
    cv::parallel_for_(cv::Range(0, rows),
                      [&body](const cv::Range &range) { body(range.start, range.end); });
}

cv::Mat blendWithMask(const cv::Mat &a, const cv::Mat &b, const cv::Mat &mask)
{
    cv::Mat weight;
    mask.convertTo(weight, CV_32F, 1.0 / 255);
    cv::Mat rest;
    cv::subtract(cv::Scalar(1.0), weight, rest);
    cv::Mat out;
    cv::blendLinear(a, b, weight, rest, out);
    return out;
}

cv::Mat applyToColour(const cv::Mat &frame, const uchar (&table)[256])
{
    cv::Mat out(frame.size(), CV_8UC4);
    forRows(frame.rows, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const uchar *in = frame.ptr<uchar>(y);
            uchar *o = out.ptr<uchar>(y);
            for (int x = 0; x < frame.cols * 4; x += 4) {
                o[x] = table[in[x]];
                o[x + 1] = table[in[x + 1]];
                o[x + 2] = table[in[x + 2]];
                o[x + 3] = in[x + 3];
            }
        }
    });
    return out;
}

const cv::Mat &toneCurve()
{
    // The curve's two set points and its end, with the filter's own default point at 0.75 for the
    // two points left unset (the default at 1.0 coincides with the end).
    static const cv::Mat table
        = curveTable({{0.0, 0.0}, {120.0 / 255, 146.0 / 255}, {0.75, 0.75}, {1.0, 1.0}});
    return table;
}

uchar hardLightThrice(uchar level)
{
    double v = level / 255.0;
    for (int i = 0; i < 3; ++i) {
        v = hardLight(v);
    }
    return uchar(std::lround(v * 255));
}

} // namespace touchup

std::optional<cv::Mat> ColorOverlayBlendFilter::outputImage() const
{
    if (!isFrame(inputImage)) {
        return std::nullopt;
    }
    // Overlay of blue (top) on green (base): 2ab for dark bases, 1 - 2(1-a)(1-b) for light ones.
    static const cv::Mat table = [] {
        cv::Mat t(256, 256, CV_8U);
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                const double base = g / 255.0;
                const double top = b / 255.0;
                const double v = base < 0.5 ? 2 * base * top : 1 - 2 * (1 - base) * (1 - top);
                t.at<uchar>(g, b) = uchar(std::lround(v * 255));
            }
        }
        return t;
    }();
    const cv::Mat &in = *inputImage;
    cv::Mat out(in.size(), CV_8U);
    const uchar *lookup = table.ptr<uchar>(0);
    touchup::forRows(in.rows, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const uchar *src = in.ptr<uchar>(y);
            uchar *dst = out.ptr<uchar>(y);
            for (int x = 0; x < in.cols; ++x) {
                dst[x] = lookup[src[4 * x + 1] * 256 + src[4 * x]];
            }
        }
    });
    return out;
}

std::optional<cv::Mat> HighpassFilter::outputImage() const
{
    if (!inputImage || inputImage->empty() || inputImage->type() != CV_8U) {
        return std::nullopt;
    }
    cv::Mat blurred;
    if (blurInputImage && blurInputImage->size() == inputImage->size()
        && blurInputImage->type() == CV_8U) {
        blurred = *blurInputImage;
    } else if (inputAmount > 0) {
        cv::GaussianBlur(*inputImage, blurred, cv::Size(), inputAmount, inputAmount,
                         cv::BORDER_REPLICATE);
    } else {
        blurred = *inputImage;
    }
    cv::Mat out;
    // image - blurred + 0.5, in 8 bits
    cv::addWeighted(*inputImage, 1.0, blurred, -1.0, 128.0, out, CV_8U);
    return out;
}

std::optional<cv::Mat> SkinSmoothingFilter::outputImage() const
{
    if (!isFrame(inputImage)) {
        return std::nullopt;
    }
    const cv::Mat &input = *inputImage;
    ColorOverlayBlendFilter overlay{input};
    auto overlaid = overlay.outputImage();
    if (!overlaid) {
        return std::nullopt;
    }
    HighpassFilter highpass{*overlaid, std::nullopt, highpassSigma()};
    auto high = highpass.outputImage();
    if (!high) {
        return std::nullopt;
    }
    static const cv::Mat hardLightTable = [] {
        cv::Mat t(1, 256, CV_8U);
        for (int i = 0; i < 256; ++i) {
            t.at<uchar>(0, i) = touchup::hardLightThrice(uchar(i));
        }
        return t;
    }();
    cv::Mat mask;
    cv::LUT(*high, hardLightTable, mask);
    uchar curve[256];
    for (int i = 0; i < 256; ++i) {
        curve[i] = touchup::toneCurve().at<cv::Vec4b>(0, i)[0];
    }
    // The input where the mask is white, the brightened copy (tone curve) where it is black.
    cv::Mat blended = touchup::blendWithMask(input, touchup::applyToColour(input, curve), mask);
    const double amount = sharpness();
    if (amount <= 0) {
        return blended;
    }
    // Luminance sharpening: the luminance's difference from its blurred copy, scaled by the
    // sharpness, is added to every colour channel.
    cv::Mat luma;
    cv::cvtColor(blended, luma, cv::COLOR_BGRA2GRAY);
    cv::Mat soft;
    cv::GaussianBlur(luma, soft, cv::Size(), 1.69, 1.69, cv::BORDER_REPLICATE);
    cv::Mat detail;
    cv::subtract(luma, soft, detail, cv::noArray(), CV_16S);
    for (int y = 0; y < blended.rows; ++y) {
        auto *o = blended.ptr<cv::Vec4b>(y);
        const auto *d = detail.ptr<short>(y);
        for (int x = 0; x < blended.cols; ++x) {
            const int add = int(std::lround(d[x] * amount));
            for (int c = 0; c < 3; ++c) {
                o[x][c] = cv::saturate_cast<uchar>(o[x][c] + add);
            }
        }
    }
    return blended;
}

} // namespace qv::camera
