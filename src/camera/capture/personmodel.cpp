#include "camera/capture/personmodel.h"

#include "platform/ml/tflitegraph.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <opencv2/imgproc.hpp>

namespace qv::camera {

namespace {

// Where the smoothed probability maps onto the mask: below kFloor is background, above kCeiling
// the person, a linear ramp between keeps the edge soft.
constexpr float kFloor = 0.25f;
constexpr float kCeiling = 0.75f;

// The area average of a BGRA frame 5/2 times the size of `out` each way. Each output pixel
// covers two and a half source pixels across: whole, whole, half (even columns) or half, whole,
// whole (odd ones), so weights 2, 2, 1 or 1, 2, 2 in fifths; the same down. The 25ths sum is
// rounded to the nearest level, which is never a tie (twice the sum would have to be an odd
// multiple of 25), so OpenCV's floating-point weights round to the same level.
void shrinkByFiveHalves(const cv::Mat &frame, cv::Mat &out)
{
    // Every five source pixels give two output pixels, every five rows two rows: the five rows'
    // sums across (at most 5 x 255) are made once for both.
    const size_t values = size_t(out.cols) * 4;
    cv::AutoBuffer<uint16_t, 5 * 4 * 512> buffer(5 * values); // on the stack up to 512 wide
    for (int y = 0; y < out.rows; y += 2) {
        std::array<uint16_t *, 5> across{};
        for (int r = 0; r < 5; ++r) {
            across[size_t(r)] = buffer.data() + size_t(r) * values;
            const uchar *p = frame.ptr<uchar>(5 * (y / 2) + r);
            uint16_t *h = across[size_t(r)];
            for (size_t i = 0; i < values; i += 8, p += 20) {
                for (int c = 0; c < 4; ++c) {
                    h[i + size_t(c)] = uint16_t(2 * p[c] + 2 * p[4 + c] + p[8 + c]);
                    h[i + 4 + size_t(c)] = uint16_t(p[8 + c] + 2 * p[12 + c] + 2 * p[16 + c]);
                }
            }
        }
        uchar *even = out.ptr<uchar>(y);
        uchar *odd = out.ptr<uchar>(y + 1);
        for (size_t i = 0; i < values; ++i) {
            const int middle = across[2][i];
            const int top = 2 * (across[0][i] + across[1][i]) + middle;
            const int bottom = middle + 2 * (across[3][i] + across[4][i]);
            even[i] = uchar((2 * top + 25) / 50);
            odd[i] = uchar((2 * bottom + 25) / 50);
        }
    }
}

} // namespace

void ModelPersonSegmenter::shrink(const cv::Mat &frame, cv::Size size, cv::Mat &out)
{
    if (frame.type() == CV_8UC4 && frame.cols * 2 == size.width * 5
        && frame.rows * 2 == size.height * 5) {
        out.create(size, CV_8UC4);
        shrinkByFiveHalves(frame, out);
        return;
    }
    cv::resize(frame, out, size, 0, 0, cv::INTER_AREA);
}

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
    shrink(frame, size, m_small);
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
