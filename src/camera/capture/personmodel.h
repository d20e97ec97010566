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
    // Forgets the frames before: the next mask is that frame's alone.
    void reset();

private:
    explicit ModelPersonSegmenter(std::unique_ptr<ml::Interpreter> net);

    std::unique_ptr<ml::Interpreter> m_net;
    cv::Mat m_small;
    cv::Mat m_smoothed;
    cv::Mat m_mask;
};

// The installed model: $QUORVELLA_SEGMENTER_MODEL when set, else the first existing file among
// the share/quorvella/models folder of the program's installation prefix and the folder the
// build was configured with. Empty when none exists.
QString personModelPath();

// A segmenter over the installed model, or null when the model is missing or unreadable (the
// camera's backgrounds are then unavailable).
std::shared_ptr<PersonSegmenter> loadProgramPersonSegmenter();

} // namespace qv::camera
