#include "camera/capture/personmodel.h"

#include "platform/ml/tflitegraph.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace qv::camera {

namespace {

// Where the smoothed probability maps onto the mask: below kFloor is background, above kCeiling
// the person, a linear ramp between keeps the edge soft.
constexpr float kFloor = 0.25f;
constexpr float kCeiling = 0.75f;

} // namespace

ModelPersonSegmenter::ModelPersonSegmenter(std::unique_ptr<ml::Interpreter> net)
    : m_net(std::move(net))
{ }

ModelPersonSegmenter::~ModelPersonSegmenter() = default;

std::shared_ptr<ModelPersonSegmenter> ModelPersonSegmenter::load(const QString &path,
                                                                 QString *error)
{
    std::string why;
    std::unique_ptr<ml::Interpreter> net = ml::readMaskModel(path.toStdString(), &why);
    if (!net) {
        if (error) {
            *error = QString::fromStdString(why);
        }
        return nullptr;
    }
    return std::shared_ptr<ModelPersonSegmenter>(new ModelPersonSegmenter(std::move(net)));
}

cv::Size ModelPersonSegmenter::modelSize() const
{
    return {m_net->inputShape()[2], m_net->inputShape()[1]};
}

void ModelPersonSegmenter::reset()
{
    m_smoothed.release();
}

cv::Mat ModelPersonSegmenter::probabilities(const cv::Mat &frame)
{
    const cv::Size size = modelSize();
    if (frame.empty() || frame.type() != CV_8UC4) {
        return {};
    }
    cv::resize(frame, m_small, size, 0, 0, cv::INTER_AREA);
    // BGRA bytes to the network's RGB in 0..1.
    float *in = m_net->input();
    for (int y = 0; y < size.height; ++y) {
        const auto *p = m_small.ptr<cv::Vec4b>(y);
        for (int x = 0; x < size.width; ++x) {
            *in++ = float(p[x][2]) * (1.0f / 255);
            *in++ = float(p[x][1]) * (1.0f / 255);
            *in++ = float(p[x][0]) * (1.0f / 255);
        }
    }
    const float *out = m_net->run();
    return {size, CV_32F, const_cast<float *>(out)};
}

std::optional<cv::Mat> ModelPersonSegmenter::mask(const cv::Mat &frame)
{
    const cv::Mat p = probabilities(frame);
    if (p.empty()) {
        return std::nullopt;
    }
    if (m_smoothed.size() != p.size()) {
        p.copyTo(m_smoothed);
    } else {
        // Steady parts follow slowly (no flicker); a part that changes much, a moving person,
        // follows at once.
        for (int y = 0; y < p.rows; ++y) {
            const float *now = p.ptr<float>(y);
            float *kept = m_smoothed.ptr<float>(y);
            for (int x = 0; x < p.cols; ++x) {
                const float change = now[x] - kept[x];
                const float weight = std::min(1.0f, 0.35f + std::abs(change));
                kept[x] += weight * change;
            }
        }
    }
    m_mask.create(p.size(), CV_8U);
    for (int y = 0; y < p.rows; ++y) {
        const float *s = m_smoothed.ptr<float>(y);
        auto *m = m_mask.ptr<uchar>(y);
        for (int x = 0; x < p.cols; ++x) {
            const float v = (s[x] - kFloor) * (1.0f / (kCeiling - kFloor));
            m[x] = uchar(std::lround(std::clamp(v, 0.0f, 1.0f) * 255));
        }
    }
    return m_mask;
}

std::shared_ptr<PersonSegmenter> loadPersonSegmenter(const QString &path)
{
    if (path.isEmpty()) {
        effectsLog(QStringLiteral("Cam Background: no person segmentation model installed"),
                   LogType::Recording);
        return nullptr;
    }
    QString error;
    auto segmenter = ModelPersonSegmenter::load(path, &error);
    if (!segmenter) {
        effectsLog(QStringLiteral("Cam Background: cannot read the person segmentation model ")
                       + path + QStringLiteral(": ") + error,
                   LogType::Recording);
        return nullptr;
    }
    return segmenter;
}

} // namespace qv::camera
