#pragma once

// The program's person segmenter: a small segmentation network (a TFLite model installed beside
// the program) run on every camera frame that needs the person, with its mask smoothed over
// time so that the person's edge does not flicker from frame to frame.

#include "camera/capture/imagevisuals.h"

#include <QString>

#include <memory>

namespace qv::ml {
class Interpreter;
}

namespace qv::camera {

class ModelPersonSegmenter : public PersonSegmenter
{
public:
    // The model at `path`; null (and `error` set) when it is missing or cannot be read.
    static std::shared_ptr<ModelPersonSegmenter> load(const QString &path,
                                                      QString *error = nullptr);
    ~ModelPersonSegmenter() override;

    // The person mask at the model's resolution (the engine scales it to the frame), smoothed
    // with the masks of the frames before.
    std::optional<cv::Mat> mask(const cv::Mat &frame) override;

    // The network's own answer for one BGRA frame: the person's probability per pixel (CV_32F,
    // the model's size), without smoothing.
    cv::Mat probabilities(const cv::Mat &frame);
    cv::Size modelSize() const;
    // The BGRA frame scaled down to `size` by area averaging into `out`: what cv::resize with
    // INTER_AREA gives, to the bit. A frame two and a half times the size each way (the engine's
    // 640x360 copy of a 16:9 camera for a 256x144 network) is averaged in whole numbers, several
    // times faster than OpenCV's general fractional road.
    static void shrink(const cv::Mat &frame, cv::Size size, cv::Mat &out);
    // Forgets the frames before: the next mask is that frame's alone.
    void reset();

private:
    explicit ModelPersonSegmenter(std::unique_ptr<ml::Interpreter> net);

    std::unique_ptr<ml::Interpreter> m_net;
    cv::Mat m_small;
    cv::Mat m_smoothed;
    cv::Mat m_mask;
};

// A segmenter over the person model at `path` (personModelPath() in effectsengine.h), or null
// when it is missing or unreadable, which is logged (the camera's backgrounds then find nobody).
std::shared_ptr<PersonSegmenter> loadPersonSegmenter(const QString &path);

} // namespace qv::camera
