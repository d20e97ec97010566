#include "camera/capture/imagevisuals.h"

#include "camera/capture/touchup.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace qv::camera {

namespace {

std::atomic<EffectsLogFunction> g_log{nullptr};

cv::Mat gaussianBlur(const cv::Mat &image, double radius)
{
    cv::Mat out;
    cv::GaussianBlur(image, out, cv::Size(), radius, radius, cv::BORDER_REPLICATE);
    return out;
}

} // namespace

void setEffectsLog(EffectsLogFunction log)
{
    g_log = log;
}

void effectsLog(const QString &message, LogType type)
{
    if (const EffectsLogFunction log = g_log.load()) {
        log(message, type);
    }
}

ImageVisuals::ImageVisuals(std::shared_ptr<PersonSegmenter> segmenter, std::function<double()> now)
    : m_segmenter(segmenter ? std::move(segmenter) : std::make_shared<NoPersonSegmenter>())
    , m_adjuster(std::move(now))
{ }

void ImageVisuals::setSegmenter(std::shared_ptr<PersonSegmenter> segmenter)
{
    m_segmenter = segmenter ? std::move(segmenter) : std::make_shared<NoPersonSegmenter>();
}

std::pair<cv::Size, double> ImageVisuals::visionSize(cv::Size frame)
{
    const int longer = std::max(frame.width, frame.height);
    if (longer <= kVisionMaxSide) {
        return {frame, 1.0};
    }
    const double scale = double(kVisionMaxSide) / longer;
    return {cv::Size(int(std::lround(frame.width * scale)), int(std::lround(frame.height * scale))),
            scale};
}

double ImageVisuals::outlineScale(double frameHeight, double displayHeight)
{
    const double k = displayHeight > 0 ? 2 * frameHeight / displayHeight : frameHeight / 240;
    return std::clamp(k, 1.0, 4.0);
}

std::array<double, 3> ImageVisuals::colorComponents(uint32_t hex)
{
    return {((hex >> 16) & 0xFF) / 255.0, ((hex >> 8) & 0xFF) / 255.0, (hex & 0xFF) / 255.0};
}

cv::Mat ImageVisuals::blendWithMask(const cv::Mat &a, const cv::Mat &b, const cv::Mat &mask)
{
    return touchup::blendWithMask(a, b, mask);
}

cv::Mat ImageVisuals::over(const cv::Mat &top, const cv::Mat &bottom)
{
    cv::Mat out(top.size(), CV_8UC4);
    for (int y = 0; y < top.rows; ++y) {
        const auto *pt = top.ptr<cv::Vec4b>(y);
        const auto *pb = bottom.ptr<cv::Vec4b>(y);
        auto *po = out.ptr<cv::Vec4b>(y);
        for (int x = 0; x < top.cols; ++x) {
            const int keep = 255 - pt[x][3];
            for (int c = 0; c < 4; ++c) {
                po[x][c] = uchar(std::min(255, pt[x][c] + (pb[x][c] * keep + 127) / 255));
            }
        }
    }
    return out;
}

cv::Mat ImageVisuals::takeOutput(cv::Size size)
{
    for (const cv::Mat &kept : m_outputs) {
        // Held by the pool alone: the last result in it has been rendered and let go.
        if (kept.size() == size && std::atomic_ref<int>(kept.u->refcount).load() == 1) {
            return kept;
        }
    }
    std::erase_if(m_outputs, [size](const cv::Mat &kept) { return kept.size() != size; });
    cv::Mat fresh(size, CV_8UC4);
    if (m_outputs.size() < kOutputPoolCapacity) {
        m_outputs.push_back(fresh);
    }
    return fresh;
}

void ImageVisuals::blurBackground(const cv::Mat &frame, cv::Mat &out)
{
    // A blur this wide comes out the same when computed at a quarter of the size across and down
    // (two halvings, each a 2 x 2 average), with a quarter of the kernel: about a millisecond
    // instead of tens per camera frame.
    const cv::Size size = frame.size();
    cv::resize(frame, m_halfFrame, cv::Size((size.width + 1) / 2, (size.height + 1) / 2), 0, 0,
               cv::INTER_AREA);
    cv::resize(m_halfFrame, m_quarterFrame,
               cv::Size((m_halfFrame.cols + 1) / 2, (m_halfFrame.rows + 1) / 2), 0, 0,
               cv::INTER_AREA);
    cv::GaussianBlur(m_quarterFrame, m_quarterFrame, cv::Size(), kBackgroundBlurRadius / 4,
                     kBackgroundBlurRadius / 4, cv::BORDER_REPLICATE);
    cv::resize(m_quarterFrame, out, size, 0, 0, cv::INTER_LINEAR);
}

bool ImageVisuals::findPerson(const cv::Mat &frame, const cv::Mat *halfFrame)
{
    const auto [size, scale] = visionSize(frame.size());
    cv::Mat small = frame;
    if (scale != 1.0 && halfFrame && halfFrame->size() == size) {
        small = *halfFrame; // the same average of the same pixels
    } else if (scale != 1.0) {
        cv::resize(frame, m_visionFrame, size, 0, 0, cv::INTER_AREA);
        small = m_visionFrame;
    }
    m_visionMask.release();
    auto mask = m_segmenter->mask(small);
    if (!mask || mask->empty() || mask->type() != CV_8U) {
        return false;
    }
    m_visionMask = *mask;
    // A mask with next to nothing on it holds no person.
    return cv::mean(m_visionMask)[0] > 2.0;
}

std::optional<cv::Mat> ImageVisuals::foregroundMask(const cv::Mat &frame)
{
    if (!findPerson(frame)) {
        return std::nullopt;
    }
    if (m_visionMask.size() == frame.size()) {
        return m_visionMask;
    }
    cv::resize(m_visionMask, m_fullMask, frame.size(), 0, 0, cv::INTER_LINEAR);
    return m_fullMask;
}

std::optional<cv::Mat> ImageVisuals::touchUp(const cv::Mat &frame, const cv::Mat &mask)
{
    cv::Mat out;
    if (!touchUpInto(frame, mask, out)) {
        return std::nullopt;
    }
    return out;
}

SkinSmoothingFilter ImageVisuals::touchUpFilter(const cv::Mat &frame)
{
    SkinSmoothingFilter filter;
    filter.inputImage = frame;
    filter.inputAmount = inputAmount.load();
    filter.inputSharpness = inputSharpness;
    filter.inputRadius = inputRadius.load();
    filter.buffers = &m_touchUpBuffers;
    return filter;
}

bool ImageVisuals::touchUpInto(const cv::Mat &frame, const cv::Mat &mask, cv::Mat &out)
{
    SkinSmoothingFilter filter = touchUpFilter(frame);
    bool smoothed = false;
    try {
        smoothed = filter.render(m_smoothed);
    } catch (const cv::Exception &error) {
        smoothed = false;
        if (!m_touchUpFailureLogged) {
            m_touchUpFailureLogged = true;
            effectsLog(QStringLiteral("Cam Background: touch up skipped: ")
                           + QString::fromStdString(error.what()),
                       LogType::Recording);
        }
    }
    if (!smoothed) {
        if (!m_touchUpFailureLogged) {
            m_touchUpFailureLogged = true;
            effectsLog(QStringLiteral("Cam Background: touch up skipped: the frame is not BGRA"),
                       LogType::Recording);
        }
        return false;
    }
    touchup::blendWithMask(m_smoothed, frame, mask, out);
    return true;
}

bool ImageVisuals::renderOnePassMask(const cv::Mat &frame, const cv::Rect &personBounds)
{
    SkinSmoothingFilter filter = touchUpFilter(frame);
    if (filter.sharpness() > 0) {
        return false;
    }
    try {
        return filter.renderMask(m_touchUpBuffers.mask, personBounds);
    } catch (const cv::Exception &) {
        return false; // the step-by-step road reports it
    }
}

bool ImageVisuals::touchUpInOnePass(const cv::Mat &frame, const cv::Mat &mask,
                                    const cv::Rect &personBounds, bool light, cv::Mat &out)
{
    if (!renderOnePassMask(frame, personBounds)) {
        return false;
    }
    touchup::blendTouchUp(frame, m_touchUpBuffers.mask, mask, personBounds,
                          light ? m_adjuster.currentLevels() : nullptr, out);
    return true;
}

bool ImageVisuals::touchUpOverBackground(const cv::Mat &frame, const cv::Mat &mask,
                                         const cv::Rect &personBounds, bool light,
                                         const cv::Mat &background, cv::Mat &out)
{
    if (!renderOnePassMask(frame, personBounds)) {
        return false;
    }
    if (light && m_adjuster.sampleDue()) {
        // The lighting measures the touched-up frame, so a frame it measures has that frame's
        // mean colour taken first (without storing the frame).
        m_adjuster.measureMeanIfDue(
            touchup::touchedMean(frame, m_touchUpBuffers.mask, mask, personBounds));
    }
    touchup::blendTouchUpOver(frame, m_touchUpBuffers.mask, mask, personBounds,
                              light ? m_adjuster.currentLevels() : nullptr, background, out);
    return true;
}

cv::Mat ImageVisuals::lit(const cv::Mat &frame, cv::Mat &into)
{
    cv::Mat out = m_adjuster.process(frame, into);
    return out.empty() ? frame : out;
}

std::optional<cv::Mat> ImageVisuals::process(const cv::Mat &frame, bool blur, bool cutout,
                                             bool background, const cv::Mat &backgroundImg)
{
    if (frame.empty() || frame.type() != CV_8UC4) {
        return std::nullopt;
    }
    if (cutout) {
        return processCutout(frame);
    }
    const bool touch = shouldtouchUp.load();
    const bool light = shouldAutoLight.load();
    const bool hasBackground
        = background && backgroundImg.size() == frame.size() && backgroundImg.type() == CV_8UC4;
    const cv::Size size = frame.size();
    cv::Mat base;
    if (blur) {
        base = takeOutput(size);
        blurBackground(frame, base);
    } else if (hasBackground) {
        base = backgroundImg;
    } else if (touch) {
        base = frame;
    } else if (light) {
        // Nothing needs the person: no mask is computed.
        cv::Mat out = takeOutput(size);
        return lit(frame, out);
    } else {
        return frame;
    }
    // The mask is softened at the size the segmenter saw, then scaled to the frame once. With a
    // blurred background the segmenter's copy may be the blur's first halving.
    if (!findPerson(frame, blur ? &m_halfFrame : nullptr)) {
        // Nobody found: the background fills the frame. When that background is the frame itself
        // (touch-up alone), the lighting still applies to it, as it would without touch-up.
        if (light && !blur && !hasBackground) {
            cv::Mat out = takeOutput(size);
            return lit(frame, out);
        }
        return base;
    }
    if (m_visionMask.size() == size) {
        cv::GaussianBlur(m_visionMask, m_refined, cv::Size(), kRefineRadius, kRefineRadius,
                         cv::BORDER_REPLICATE);
    } else {
        // The mask came from a smaller copy of the frame: it is softened there, with the
        // radius scaled alike, and scaled up once (a fourth of the pixels to blur).
        const double radius = kRefineRadius * m_visionMask.cols / size.width;
        cv::GaussianBlur(m_visionMask, m_visionRefined, cv::Size(), radius, radius,
                         cv::BORDER_REPLICATE);
        cv::resize(m_visionRefined, m_refined, size, 0, 0, cv::INTER_LINEAR);
    }
    const cv::Mat &refined = m_refined;
    // The touch-up's work is confined to the person's part of the frame.
    const cv::Rect personBounds = touch ? touchup::nonZeroBounds(refined) : cv::Rect();
    if (touch && !blur && !hasBackground && !(light && m_adjuster.sampleDue())) {
        // The common case in one pass: touch-up through the person mask, then the lighting's
        // current correction. (A frame the lighting measures takes the steps one by one below:
        // the measurement is of the touched-up frame.)
        cv::Mat out = takeOutput(size);
        if (touchUpInOnePass(frame, refined, personBounds, light, out)) {
            return out;
        }
    }
    if (touch && (blur || hasBackground)) {
        // The blurred background is the engine's own image: the person is laid over it in
        // place, and where nobody is, nothing is written.
        cv::Mat out = blur ? base : takeOutput(size);
        if (touchUpOverBackground(frame, refined, personBounds, light, base, out)) {
            return out;
        }
    }
    // The foreground is the frame, or one of the engine's own images, which later steps may
    // then overwrite in place.
    cv::Mat foreground = frame;
    bool ownForeground = false;
    if (touch) {
        cv::Mat touched = takeOutput(size);
        if (touchUpInto(frame, refined, touched)) {
            foreground = touched;
            ownForeground = true;
        }
    }
    if (light) {
        if (!blur && !hasBackground) {
            cv::Mat out = ownForeground ? foreground : takeOutput(size);
            return lit(foreground, out);
        }
        cv::Mat lighting = takeOutput(size);
        const cv::Mat lighted = lit(foreground, lighting);
        cv::Mat mixed = ownForeground ? foreground : takeOutput(size);
        touchup::blendWithMask(lighted, foreground, refined, mixed);
        foreground = mixed;
        ownForeground = true;
    }
    cv::Mat out = ownForeground ? foreground : takeOutput(size);
    touchup::blendWithMask(foreground, base, refined, out);
    return out;
}

cv::Mat ImageVisuals::processCutout(const cv::Mat &frame)
{
    const cv::Mat transparent = cv::Mat::zeros(frame.size(), CV_8UC4);
    const bool touch = shouldtouchUp.load();
    const bool light = shouldAutoLight.load();
    const auto mask = foregroundMask(frame);
    if (!mask) {
        didDetectPersonInLastCutout = false;
        return transparent;
    }
    didDetectPersonInLastCutout = true;
    if (!touch && !light && !cutoutFrameEnabled) {
        // Nothing else to do: the frame over transparency through the unrefined mask.
        return blendWithMask(frame, transparent, *mask);
    }
    cv::Mat refined = gaussianBlur(*mask, kRefineRadius);
    cv::Mat foreground = frame;
    if (touch) {
        if (auto smoothed = touchUp(frame, refined)) {
            foreground = *smoothed;
        }
    }
    if (light) {
        cv::Mat lighting;
        foreground = lit(foreground, lighting);
    }
    cv::Mat out = blendWithMask(foreground, transparent, refined);
    if (cutoutFrameEnabled) {
        if (auto framed = applyCutoutFrame(out, *mask)) {
            return *framed;
        }
    }
    return out;
}

std::optional<cv::Mat> ImageVisuals::frameEdge(const cv::Mat &mask, double k)
{
    const int radius = std::max(1, int(std::lround(k)));
    cv::Mat dilated;
    cv::dilate(
        mask, dilated,
        cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * radius + 1, 2 * radius + 1)));
    // The ring just outside the person.
    cv::Mat edge;
    cv::subtract(dilated, mask, edge);
    return gaussianBlur(edge, 0.45);
}

cv::Mat ImageVisuals::colorizeFrameEdge(const cv::Mat &edge, double opacity)
{
    cv::Mat out(edge.size(), CV_8UC4);
    const auto [r, g, b] = colorComponents(cutoutFrameColorHex);
    const double cx = edge.cols / 2.0;
    const double cy = edge.rows / 2.0;
    for (int y = 0; y < edge.rows; ++y) {
        const auto *pe = edge.ptr<uchar>(y);
        auto *po = out.ptr<cv::Vec4b>(y);
        for (int x = 0; x < edge.cols; ++x) {
            const double alpha = pe[x] / 255.0 * opacity;
            double cr = r;
            double cg = g;
            double cb = b;
            if (cutoutFrameIsRainbow && pe[x] > 0) {
                // The hue turns once around the frame's centre.
                const double hue = (std::atan2(y - cy, x - cx) / (2 * std::numbers::pi) + 0.5) * 6;
                const auto channel = [hue](double offset) {
                    const double d = std::fmod(hue + offset, 6.0);
                    return std::clamp(std::abs(d - 3) - 1, 0.0, 1.0);
                };
                cr = channel(0);
                cg = channel(4);
                cb = channel(2);
            }
            po[x] = cv::Vec4b(
                uchar(std::lround(cb * alpha * 255)), uchar(std::lround(cg * alpha * 255)),
                uchar(std::lround(cr * alpha * 255)), uchar(std::lround(alpha * 255)));
        }
    }
    return out;
}

std::optional<cv::Mat> ImageVisuals::applyCutoutFrame(const cv::Mat &image, const cv::Mat &mask)
{
    const double k = outlineScale(image.rows, cutoutFrameDisplaySize.height());
    const auto edge = frameEdge(mask, k);
    if (!edge) {
        return image;
    }
    cv::Mat composed = image;
    if (cutoutFrameGlowEnabled) {
        const cv::Mat glow = colorizeFrameEdge(gaussianBlur(*edge, k * 2.8), 0.75);
        composed = over(image, glow);
    }
    const cv::Mat ring = colorizeFrameEdge(*edge, 1.0);
    // A rainbow ring stays behind the person; a coloured one is drawn over the person's edge.
    return cutoutFrameIsRainbow ? over(composed, ring) : over(ring, composed);
}

} // namespace qv::camera
